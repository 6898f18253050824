// The SIMD kernels end to end: one encode of a natural clip through the zorv
// program with the portable kernels alone (--asm 0) and at every instruction
// set level up to the processor's gives the same stream byte for byte, and
// each stream decodes with the reference decoder to the program's recon.
// Intra-only and default-preset encodes, 64x64 CTUs. The CIF rows always
// run; the 720p rows carry the label "long" (ZORV_SIMD_STREAMS_LONG).
#include "tests/zorv/support/clips.h"
#include "tests/zorv/support/encodecheck.h"

#include "zorv/common/cpu.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace zorv_test;

namespace {

const char* const program = ZORV_PROGRAM;

struct StreamRow
{
    std::string name;
    const char* clip;
    int pictures;
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& os, const StreamRow& r)
{
    return os << r.name;
}

// The levels, lowest first, with the capability each needs of the processor
// and the last name of the program's capability line at that level (SSE3 is
// named only together with the 64-byte cache line flag); "auto" takes
// whatever the processor reports.
struct Level
{
    const char* asmValue;
    uint32_t needs;
    const char* lastName;
};
const Level levels[] = {
    { "0", 0, "none!" },
    { "SSE2", ZORV_CPU_SSE2, "SSE2" },
    { "SSE3", ZORV_CPU_SSE3, "SSE2" },
    { "SSSE3", ZORV_CPU_SSSE3, "SSSE3" },
    { "SSE4.1", ZORV_CPU_SSE4, "SSE4.1" },
    { "AVX", ZORV_CPU_AVX, "AVX" },
    { "auto", 0, nullptr },
};

// The program's own line naming the capabilities it set its kernels up with.
std::string capabilityLine(const std::string& err)
{
    const size_t at = err.find("using cpu capabilities:");
    if (at == std::string::npos)
        return std::string();
    return err.substr(at, err.find('\n', at) - at);
}

class SimdStreams : public ::testing::TestWithParam<StreamRow>
{
};

TEST_P(SimdStreams, EveryLevelWritesThePortableStream)
{
    const StreamRow& row = GetParam();
    Clip clip;
    std::string error;
    ASSERT_TRUE(loadClip(row.clip, 0, row.pictures, clip, error)) << error;

    const uint32_t host = zorv::cpu_detect();
    std::vector<uint8_t> portable;
    int run = 0;
    for (const Level& level : levels)
    {
        if ((host & level.needs) != level.needs)
        {
            // The set-up would fall back to a lower level: nothing new to compare.
            std::cout << "[ note ] the processor lacks " << level.asmValue << "; that level is left out\n";
            continue;
        }
        SCOPED_TRACE(std::string("--asm ") + level.asmValue);
        EncodeJob job;
        job.options = row.options;
        // The info SEI would carry the options text, --asm included.
        job.options.insert(job.options.end(), { "--asm", level.asmValue, "--no-info", "--no-progress", "--log-level",
                                                "info", "--frames", std::to_string(row.pictures) });
        job.source = &clip;
        job.input = std::string(SUITE_CLIPS_DIR) + "/" + row.clip;
        EncodeResult result;
        ASSERT_TRUE(encodeAndCheck(program, job, row.name + "_" + std::to_string(run++), result));

        // The program set its kernels up for that level.
        const std::string line = capabilityLine(result.run.err);
        ASSERT_FALSE(line.empty()) << "no capability line in:\n" << result.run.err;
        if (level.lastName)
        {
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), level.lastName) << line;
        }
        if (portable.empty())
            portable = result.stream;
        else
        {
            EXPECT_TRUE(result.stream == portable)
                << "the stream differs from the portable one (" << result.stream.size() << " bytes, "
                << portable.size() << " portable); " << line;
        }
    }
}

std::string rowName(const ::testing::TestParamInfo<StreamRow>& info)
{
    std::string n = info.param.name;
    for (char& c : n)
        if (!isalnum((unsigned char)c))
            c = '_';
    return n;
}

// Intra-only (every picture a key picture) and the default preset with fast
// intra on and off (it only steers intra CUs of inter pictures, where the
// 64x64 check halves the block).
std::vector<StreamRow> rowsOf(const std::string& size, const char* clip, int intraPictures, int defaultPictures)
{
    std::vector<StreamRow> rows = { { size + "_intra", clip, intraPictures,
                                      { "--keyint", "1", "--ctu", "64" } } };
    for (const char* fast : { "--fast-intra", "--no-fast-intra" })
        rows.push_back({ size + "_default" + (fast[2] == 'n' ? "_nofastintra" : "_fastintra"), clip, defaultPictures,
                         { "--ctu", "64", fast } });
    return rows;
}

#if ZORV_SIMD_STREAMS_LONG
INSTANTIATE_TEST_SUITE_P(Hd, SimdStreams, ::testing::ValuesIn(rowsOf("720p", "pan_1280x720_60f.y4m", 2, 3)), rowName);
#else
INSTANTIATE_TEST_SUITE_P(Cif, SimdStreams, ::testing::ValuesIn(rowsOf("cif", "dog_352x288_41f.y4m", 3, 6)), rowName);
#endif

} // namespace
