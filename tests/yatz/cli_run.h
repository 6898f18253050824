// Runs a yatz program of the build (main over the encoder double, or over
// the real encoder) as a child process and inspects what it left: exit
// status, standard output
// and error, and the NAL units of its output file, read directly from a raw
// stream or through mkvextract from a Matroska file.
#ifndef TESTS_YATZ_CLI_RUN_H
#define TESTS_YATZ_CLI_RUN_H

#include <functional>
#include <string>
#include <vector>

struct CliUnit
{
    int type;
    std::string payload; // after the unit's header byte
};

struct CliRunOptions
{
    std::vector<std::string> env; // "NAME=value" added to the child's
    std::string stdin_path;       // the child's standard input, or none
    std::string stdout_path;      // where standard output goes (else captured)
    std::string cwd;              // the child's working folder, or the test's
    // Called with the child's pid while it runs (a test sends it signals).
    std::function<void(int pid)> while_running;
};

struct CliRun
{
    int status = -1;    // exit status, -1 when the child did not exit
    std::string out;    // standard output (unless redirected)
    std::string err;    // standard error
    std::vector<CliUnit> units; // of the output file named by "-o"
    bool has(const std::string& text) const { return err.find(text) != std::string::npos; }
};

// The program under test, which the build names for each test program
// (its PROGRAM: the installed program, the portable test program or main
// over the encoder double, of the test's width).
extern const char suite_program_under_test[];
std::string cli_program();

// Runs the program with these arguments (without the program word). After
// a successful run the output file "-o" names is read: through mkvextract
// when its name ends in ".mkv", else as an Annex-B stream.
CliRun run_cli(const std::vector<std::string>& args, const CliRunOptions& options = {});

// The units of an Annex-B byte stream (4- or 3-byte start codes).
std::vector<CliUnit> annexb_units(const std::string& bytes);

std::string cli_read_file(const std::string& path);
// What a shell command writes to standard output; its status (as pclose
// gives it) into *status when wanted.
std::string cli_command_output(const std::string& command, int* status = nullptr);
void cli_write_file(const std::string& path, const std::string& bytes);
// A fresh path in the test's temporary folder.
std::string cli_temp_path(const std::string& name);

#endif
