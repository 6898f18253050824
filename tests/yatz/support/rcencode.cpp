/*
 * Runs the command-line encoder on a clip and checks its stream against a second decoder, with
 * helpers that find or lengthen the clip beforehand and pick lines from the log afterwards. Failed
 * checks are recorded in the running test without ending it, so the functions still return a
 * result and callers must expect an empty stream or the path of a missing file.
 */
#include "tests/yatz/support/rcencode.h"

#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace yatztest {

std::string require_clip(const std::string& name)
{
    const std::string path = std::string(SUITE_CLIPS_DIR) + "/" + name;
    if (access(path.c_str(), R_OK) != 0)
        ADD_FAILURE() << "missing clip " << path << " (scripts/setup.sh writes it)";
    return path;
}

Encode encode_checked(const std::string& clip, const std::vector<std::string>& settings, const std::string& tag,
                      const CliRunOptions& options)
{
    Encode e;
    const std::string out = testsupport::tempPath("rc_" + tag + ".264");
    const std::string dump = testsupport::tempPath("rc_" + tag + ".yuv");
    // The same stream on every processor, as the portable kernels give it,
    // at the speed of the processor's own.
    std::vector<std::string> args = { "--threads", "1", "--cpu-independent" };
    // The settings follow the defaults so that they can override them; the output options and the
    // clip come last.
    args.insert(args.end(), settings.begin(), settings.end());
    args.insert(args.end(), { "--dump-yuv", dump, "-o", out, clip });
    e.run = run_cli(args, options);
    EXPECT_EQ(e.run.status, 0) << e.run.err;
    e.stream = testsupport::readFile(out);
    EXPECT_FALSE(e.stream.empty());
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(streamcheck::decodeRaw(out, decoded));
    // Compares whole files, so a difference in length or picture order fails as well as one in a
    // sample.
    const std::string dumped = testsupport::readFile(dump);
    EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == dumped) << "decoded pictures differ from the dump";
    unlink(out.c_str());
    unlink(dump.c_str());
    return e;
}

std::string looped_clip(const std::string& clip, int frames, double* fps, bool back_and_forth)
{
    const std::string bytes = testsupport::readFile(clip);
    const size_t header_end = bytes.find('\n');
    const std::string header = bytes.substr(0, header_end + 1);
    // These stand when the header has no frame rate field. A header with F30000:1001 gives about
    // 29.97.
    unsigned num = 25, den = 1;
    const size_t f = header.find(" F");
    if (f != std::string::npos)
        sscanf(header.c_str() + f + 2, "%u:%u", &num, &den);
    *fps = (double)num / den;
    std::vector<std::string> pictures;
    // Each piece keeps its own FRAME line, so pieces can be joined in any order behind the header.
    // The search starts 5 bytes on to pass the marker at pos itself.
    for (size_t pos = header_end + 1; pos < bytes.size();)
    {
        const size_t next = bytes.find("FRAME", pos + 5);
        const size_t end = next == std::string::npos ? bytes.size() : next;
        pictures.push_back(bytes.substr(pos, end - pos));
        pos = end;
    }
    std::vector<size_t> order;
    for (size_t i = 0; i < pictures.size(); i++)
        order.push_back(i);
    // Four pictures give the order 0 1 2 3 2 1; both end pictures are left out of the way back, as
    // the next round starts with 0 and neither should show twice in a row.
    if (back_and_forth)
        for (size_t i = pictures.size() - 2; i > 0; i--)
            order.push_back(i);
    std::string out = header;
    // Wraps around the order, and also shortens the clip when frames is less than its length.
    for (int i = 0; i < frames; i++)
        out += pictures[order[i % order.size()]];
    const std::string path = testsupport::tempPath("looped.y4m");
    testsupport::writeFile(path, out);
    return path;
}

std::vector<std::string> log_lines(const CliRun& run, const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(run.err);
    std::string line;
    while (std::getline(in, line))
    {
        // Progress output rewrites its line with carriage returns, so a message can follow it on
        // the same line. Cutting before the search keeps text that stood only in the progress part
        // from matching.
        const size_t cr = line.rfind('\r');
        if (cr != std::string::npos)
            line = line.substr(cr + 1);
        const size_t tag = line.find("yatz [");
        if (tag != std::string::npos)
            line = line.substr(tag);
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

} // namespace yatztest
