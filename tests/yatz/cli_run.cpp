/*
 * Runs the program under test and splits the output it leaves into NAL units. run_cli finds the
 * output path in the arguments, demuxes Matroska to a temporary raw stream first, and hands the
 * bytes to annexb_units.
 */
#include "tests/yatz/cli_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

std::string cli_program() { return suite_program_under_test; }

std::string cli_command_output(const std::string& command, int* status)
{
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    // On this path *status is left untouched, so callers should initialise it.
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

std::vector<CliUnit> annexb_units(const std::string& b)
{
    std::vector<CliUnit> units;
    // ends[0] closes the bytes before the first start code, so unit k ends at ends[k + 1]. For 00
    // 00 00 01 67 AA 00 00 01 68, starts is {4, 9} and ends {0, 6, 10}: types 7 and 8.
    std::vector<size_t> starts, ends;
    for (size_t i = 0; i + 3 <= b.size(); i++) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // A zero just before the match belongs to a 4-byte start code, not to the previous
            // unit.
            ends.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            starts.push_back(i + 3);
            i += 2;
        }
    }
    ends.push_back(b.size());
    for (size_t k = 0; k < starts.size(); k++) {
        size_t s = starts[k], e = ends[k + 1];
        // Adjacent or trailing start codes enclose no header byte to read.
        if (s < e)
            units.push_back({b[s] & 0x1f, b.substr(s + 1, e - s - 1)});
    }
    return units;
}

CliRun run_cli(const std::vector<std::string>& args, const CliRunOptions& options)
{
    CliRun run;
    static_cast<testsupport::CliRun&>(run) = testsupport::runProgram(cli_program(), args, options);

    std::string output;
    // The last occurrence wins; an option without a value is ignored.
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "-o" || args[i] == "--output")
            output = args[i + 1];
    // A relative name is resolved against the child's working directory, not the test's.
    if (!output.empty() && output[0] != '/' && !options.cwd.empty())
        output = options.cwd + "/" + output;
    if (run.status != 0 || output.empty() || output == "-" || access(output.c_str(), R_OK))
        return run;
    if (output.size() > 4 && output.compare(output.size() - 4, 4, ".mkv") == 0) {
        std::string track = output + ".h264";
        std::string cmd = "mkvextract '" + output + "' tracks '0:" + track + "' >/dev/null 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << "mkvextract failed on " << output;
        run.units = annexb_units(testsupport::readFile(track));
        unlink(track.c_str());
    } else
        run.units = annexb_units(testsupport::readFile(output));
    return run;
}
