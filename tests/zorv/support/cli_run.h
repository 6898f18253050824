// Runs a zorv program as a child process and keeps what it left: exit
// status, standard output and standard error. Its standard input is a file,
// or a pipe the test feeds while the child runs.
#ifndef TESTS_ZORV_SUPPORT_CLI_RUN_H
#define TESTS_ZORV_SUPPORT_CLI_RUN_H

#include <functional>
#include <string>
#include <vector>

namespace zorv_test {

struct ChildInput
{
    int pid;
    int stdinFd;      // the write end of the child's standard input, or -1
    std::string errPath; // where the child's standard error goes
};

struct CliRunOptions
{
    std::vector<std::string> env;   // "NAME=value" added to the child's
    std::string stdinPath;          // the child's standard input (else /dev/null)
    bool stdinPipe = false;         // feed standard input through `whileRunning`
    // Called while the child runs; the test may write to stdinFd (closed
    // afterwards) and send signals.
    std::function<void(const ChildInput&)> whileRunning;
};

struct CliRun
{
    int status = -1;   // exit status, -1 when the child did not exit
    std::string out;
    std::string err;
    bool has(const std::string& text) const { return err.find(text) != std::string::npos; }
};

CliRun runProgram(const std::string& program, const std::vector<std::string>& args,
                  const CliRunOptions& options = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// A fresh path in the test's temporary folder, named after the test.
std::string tempPath(const std::string& name);
// Writes all of bytes to fd; false when it could not.
bool writeAll(int fd, const std::string& bytes);

} // namespace zorv_test

#endif
