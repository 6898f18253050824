// Runs a yatz program of the build (main over the encoder double, or over
// the real encoder) through the shared program runner and inspects the NAL
// units of its output file, read directly from a raw stream or through
// mkvextract from a Matroska file.
#ifndef TESTS_YATZ_CLI_RUN_H
#define TESTS_YATZ_CLI_RUN_H

#include "tests/support/cli_run.h"

#include <string>
#include <vector>

struct CliUnit
{
    int type;
    std::string payload; // after the unit's header byte
};

using testsupport::CliRunOptions;

struct CliRun : testsupport::CliRun
{
    std::vector<CliUnit> units; // of the output file named by "-o"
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

// What a shell command writes to standard output; its status (as pclose
// gives it) into *status when wanted.
std::string cli_command_output(const std::string& command, int* status = nullptr);

#endif
