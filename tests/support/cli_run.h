// Runs a program of the build as a child process and keeps what it left:
// exit status, standard output and standard error. Its standard input is a
// file or a pipe the test feeds while the child runs; its standard output
// may go to a file of the test's choosing instead of being kept.
#ifndef TESTS_SUPPORT_CLI_RUN_H
#define TESTS_SUPPORT_CLI_RUN_H

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildInput
{
    int pid;
    int stdinFd;         // the write end of the child's standard input, or -1
    std::string errPath; // where the child's standard error goes
};

struct CliRunOptions
{
    std::vector<std::string> env; // "NAME=value" added to the child's
    std::string stdinPath;        // the child's standard input (else /dev/null)
    bool stdinPipe = false;       // feed standard input through `whileRunning`
    std::string stdoutPath;       // where standard output goes (else kept in `out`)
    std::string cwd;              // the child's working folder (else the test's)
    // Called while the child runs; the test may write to stdinFd (closed
    // afterwards) and send signals.
    std::function<void(const ChildInput&)> whileRunning;
};

struct CliRun
{
    int status = -1; // exit status, -1 when the child did not exit
    std::string out; // standard output (unless redirected)
    std::string err;
    bool has(const std::string& text) const { return err.find(text) != std::string::npos; }
};

// Runs program with args (without the program word). A child that could
// not be started exits with 127, which fails the calling test.
CliRun runProgram(const std::string& program, const std::vector<std::string>& args,
                  const CliRunOptions& options = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// A fresh path in the test's temporary folder, named after the test
// program, its process and the running test; the file is removed when the
// test passes.
std::string tempPath(const std::string& name);
// Writes all of bytes to fd; false when it could not.
bool writeAll(int fd, const std::string& bytes);

} // namespace testsupport

#endif
