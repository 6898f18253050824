/*
 * Starts a child with fork and execv, points its three standard descriptors at files or a pipe,
 * waits for it and reads the captured files back. Captured output goes through files rather than
 * pipes, so the child cannot block on output that nobody is reading yet. The capture paths come
 * from tempPath, which ties runProgram to a running test.
 */
#include "tests/support/cli_run.h"

#include "tests/support/tempfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string tempPath(const std::string& name)
{
    // googletest returns null here outside a running test, so tempPath must be called from within
    // one.
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = testing::TempDir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    // Parameterised tests have "/" in their names.
    std::string test = std::string(t->test_suite_name()) + "_" + t->name();
    for (char& c : test)
        if (c == '/')
            c = '_';
    // The process id keeps test processes running side by side apart. Test "C/0" of suite "A/B"
    // contributes "A_B_C_0".
    std::string path = dir + program_invocation_short_name + "_" + std::to_string(getpid()) + "_" + test + "_" + name;
    removeWhenPassed(path);
    return path;
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal may interrupt the write before any byte is taken; that is retried, and a short
        // write continues from done.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

CliRun runProgram(const std::string& program, const std::vector<std::string>& args, const CliRunOptions& options)
{
    CliRun run;
    const std::string outPath = options.stdoutPath.empty() ? tempPath("stdout") : options.stdoutPath;
    const std::string errPath = tempPath("stderr");
    int in[2] = {-1, -1};
    if (options.stdinPipe && pipe(in))
    {
        ADD_FAILURE() << "no pipe for the standard input of " << program;
        return run;
    }

    // A child whose reader stops early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0)
    {
        int fd0 = options.stdinPipe ? in[0]
                                    : open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(),
                                           O_RDONLY);
        int fd1 = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fd2 = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and stdio buffers that the child inherited from the test
        // program.
        if (fd0 < 0 || fd1 < 0 || fd2 < 0)
            _exit(127);
        dup2(fd0, 0);
        dup2(fd1, 1);
        dup2(fd2, 2);
        // If the child kept its own copy of the write end, it would never see end of file on its
        // input.
        if (options.stdinPipe)
            close(in[1]);
        // The files are already open, so relative stdin and stdout paths resolve against the
        // test's folder, but a relative program path resolves against cwd.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()))
            _exit(127);
        // An ignored signal stays ignored across execv, so the default is put back for the program
        // under test.
        signal(SIGPIPE, SIG_DFL);
        // putenv keeps the pointer instead of copying; the strings in options outlive the execv.
        for (const std::string& e : options.env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // With the parent's read end closed, writing after the child has gone fails with EPIPE instead
    // of filling the pipe and blocking.
    if (options.stdinPipe)
        close(in[0]);
    EXPECT_GT(pid, 0) << "fork failed";
    if (pid > 0 && options.whileRunning)
        options.whileRunning(ChildInput{pid, options.stdinPipe ? in[1] : -1, errPath});
    // This must come before waitpid: a child that reads to end of file would otherwise never exit.
    // The callback must leave stdinFd open.
    if (options.stdinPipe)
        close(in[1]);
    int status = 0;
    // A child killed by a signal fails WIFEXITED, so status stays -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    EXPECT_NE(run.status, 127) << "cannot run " << program;
    if (options.stdoutPath.empty())
    {
        run.out = readFile(outPath);
        unlink(outPath.c_str());
    }
    run.err = readFile(errPath);
    unlink(errPath.c_str());
    return run;
}

} // namespace testsupport
