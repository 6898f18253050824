/*
 * Turns clips into encoder input and cross-checks each encode by decoding its stream and comparing
 * the pictures byte for byte with the encoder's dump. Failures are recorded through non-fatal
 * gtest checks, so the functions still return, and a caller can receive the path of a missing clip
 * or an empty stream.
 */
#include "tests/yatz/support/cliencode.h"

#include "tests/zorv/streamcheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace yatztest {

std::string require_clip(const std::string& name)
{
    const std::string path = std::string(SUITE_CLIPS_DIR) + "/" + name;
    if (access(path.c_str(), R_OK) != 0)
        ADD_FAILURE() << "missing clip " << path << " (scripts/setup.sh writes it)";
    return path;
}

std::string looped_clip(const std::string& clip, int frames, double* fps, const std::string& name)
{
    const std::string bytes = cli_read_file(clip);
    const size_t header_end = bytes.find('\n');
    const std::string header = bytes.substr(0, header_end + 1);
    unsigned num = 25, den = 1;
    // Without a rate field the 25:1 set above stands; "F30000:1001" gives about 29.97.
    const size_t f = header.find(" F");
    if (f != std::string::npos)
        sscanf(header.c_str() + f + 2, "%u:%u", &num, &den);
    *fps = (double)num / den;
    std::vector<std::string> pictures;
    for (size_t pos = header_end + 1; pos < bytes.size();)
    {
        // Starting five bytes on skips the marker at pos itself; each piece keeps its own FRAME
        // line, so pieces can be joined unchanged.
        const size_t next = bytes.find("FRAME", pos + 5);
        const size_t end = next == std::string::npos ? bytes.size() : next;
        pictures.push_back(bytes.substr(pos, end - pos));
        pos = end;
    }
    std::string out = header;
    // Three pictures and frames = 7 give 0 1 2 0 1 2 0; the clip must hold at least one picture.
    for (int i = 0; i < frames; i++)
        out += pictures[i % pictures.size()];
    const std::string path = cli_temp_path(name);
    cli_write_file(path, out);
    return path;
}

CliEncode encode_checked(const std::string& clip, const std::vector<std::string>& settings, const std::string& tag,
                         const CliRunOptions& options)
{
    CliEncode e;
    const std::string out = cli_temp_path(tag + ".264");
    const std::string dump = cli_temp_path(tag + ".yuv");
    std::vector<std::string> args = settings;
    args.insert(args.end(), { "--dump-yuv", dump, "-o", out, clip });
    e.run = run_cli(args, options);
    EXPECT_EQ(e.run.status, 0) << e.run.err;
    e.stream = cli_read_file(out);
    EXPECT_FALSE(e.stream.empty());
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(streamcheck::decodeRaw(out, decoded));
    const std::string dumped = cli_read_file(dump);
    // Compared as a bool so that a mismatch doesn't print both raw buffers.
    EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == dumped) << "decoded pictures differ from the dump";
    unlink(out.c_str());
    unlink(dump.c_str());
    return e;
}

} // namespace yatztest
