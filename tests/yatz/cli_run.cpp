#include "tests/yatz/cli_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

std::string cli_program() { return suite_program_under_test; }

std::string cli_command_output(const std::string& command, int* status)
{
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    int s = pclose(p);
    if (status)
        *status = s;
    return text;
}

std::string cli_read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void cli_write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string cli_temp_path(const std::string& name)
{
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = testing::TempDir();
    // Parameterised tests have "/" in their names.
    std::string test = std::string(t->test_suite_name()) + "_" + t->name();
    for (char& c : test)
        if (c == '/')
            c = '_';
    return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + "yatz" + std::to_string(YATZ_BIT_DEPTH) + "_" +
           std::to_string(getpid()) + "_" + test + "_" + name;
}

std::vector<CliUnit> annexb_units(const std::string& b)
{
    std::vector<CliUnit> units;
    std::vector<size_t> starts, ends;
    for (size_t i = 0; i + 3 <= b.size(); i++) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            ends.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            starts.push_back(i + 3);
            i += 2;
        }
    }
    ends.push_back(b.size());
    for (size_t k = 0; k < starts.size(); k++) {
        size_t s = starts[k], e = ends[k + 1];
        if (s < e)
            units.push_back({b[s] & 0x1f, b.substr(s + 1, e - s - 1)});
    }
    return units;
}

CliRun run_cli(const std::vector<std::string>& args, const CliRunOptions& options)
{
    CliRun run;
    std::string out_path = cli_temp_path("stdout"), err_path = cli_temp_path("stderr");
    std::string program = cli_program();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY);
        const std::string& o = options.stdout_path.empty() ? out_path : options.stdout_path;
        int out = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()))
            _exit(120);
        for (const std::string& e : options.env)
            putenv(strdup(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(strdup(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(strdup(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    EXPECT_GT(pid, 0) << "fork failed";
    if (pid <= 0)
        return run;
    if (options.while_running)
        options.while_running(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_NE(run.status, 121) << "cannot run " << program;
    if (options.stdout_path.empty())
        run.out = cli_read_file(out_path);
    run.err = cli_read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());

    std::string output;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "-o" || args[i] == "--output")
            output = args[i + 1];
    if (!output.empty() && output[0] != '/' && !options.cwd.empty())
        output = options.cwd + "/" + output;
    if (run.status != 0 || output.empty() || output == "-" || access(output.c_str(), R_OK))
        return run;
    if (output.size() > 4 && output.compare(output.size() - 4, 4, ".mkv") == 0) {
        std::string track = output + ".h264";
        std::string cmd = "mkvextract '" + output + "' tracks '0:" + track + "' >/dev/null 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << "mkvextract failed on " << output;
        run.units = annexb_units(cli_read_file(track));
        unlink(track.c_str());
    } else
        run.units = annexb_units(cli_read_file(output));
    return run;
}
