// The SIMD kernels end to end: one encode of a natural clip through the zorv
// program with the portable kernels alone (--asm 0) and at every instruction
// set level up to the processor's gives the same stream byte for byte, and
// each stream decodes with the reference decoder to the program's recon.
// Intra-only, default-preset and chroma-format encodes at every level; the
// coding modes (every preset, every RD level, the chroma formats, transform
// skip, lossless, weighted prediction, SAO, the CTU sizes) with the
// processor's kernels against --no-asm; and under qemu-user's emulated
// processors at SSE2, SSSE3 and SSE4.1. The CIF rows always run; the 720p
// rows carry the label "long" (ZORV_SIMD_STREAMS_LONG).
#include "tests/zorv/support/clips.h"
#include "tests/zorv/support/encodecheck.h"

#include "zorv/common/cpu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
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
    int csp = 1;           // the clip's 4:2:0 turned into this chroma format
    bool lossless = false;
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

// The row's pictures, and the file the program reads them from: the clip
// itself, or for another chroma format a Y4M written in the test's folder.
struct RowInput
{
    Clip clip;
    std::string path;
};

::testing::AssertionResult prepareInput(const StreamRow& row, RowInput& input)
{
    std::string error;
    Clip source;
    if (!loadClip(row.clip, 0, row.pictures, source, error))
        return ::testing::AssertionFailure() << error;
    if (row.csp == 1)
    {
        input.clip = source;
        input.path = std::string(SUITE_CLIPS_DIR) + "/" + row.clip;
        return ::testing::AssertionSuccess();
    }
    input.clip = withChroma(source, row.csp);
    input.path = tempPath(row.name + "_input.y4m");
    if (!writeY4M(input.path, input.clip))
        return ::testing::AssertionFailure() << "cannot write " << input.path;
    return ::testing::AssertionSuccess();
}

// One checked encode of the row's input with these options on top of the
// row's own.
::testing::AssertionResult encodeRow(const std::string& program, const StreamRow& row, const RowInput& input,
                                     const std::vector<std::string>& extra, const std::string& tag,
                                     EncodeResult& result)
{
    EncodeJob job;
    job.options = row.options;
    // The info SEI would carry the options text, --asm included.
    job.options.insert(job.options.end(), extra.begin(), extra.end());
    job.options.insert(job.options.end(), { "--no-info", "--no-progress", "--log-level", "info", "--frames",
                                            std::to_string(row.pictures) });
    job.source = &input.clip;
    job.input = input.path;
    job.lossless = row.lossless;
    return encodeAndCheck(program, job, row.name + "_" + tag, result);
}

TEST_P(SimdStreams, EveryLevelWritesThePortableStream)
{
    const StreamRow& row = GetParam();
    RowInput input;
    ASSERT_TRUE(prepareInput(row, input));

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
        EncodeResult result;
        ASSERT_TRUE(encodeRow(program, row, input, { "--asm", level.asmValue }, std::to_string(run++), result));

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
// The chroma kernels of the other formats at every level: 4:2:2 with
// transform skip, weighted P and B prediction and 32x32 CTUs; 4:4:4 with
// full RDO and 16x16 CTUs; 4:0:0 intra only.
std::vector<StreamRow> chromaRowsAtEveryLevel()
{
    const char* clip = "dog_352x288_41f.y4m";
    return {
        { "cif_i422_tskip_weighted", clip, 5,
          { "--preset", "fast", "--ctu", "32", "--tskip", "--weightp", "--weightb", "--bframes", "2" }, 2 },
        { "cif_i444_rd6", clip, 4, { "--preset", "fast", "--rd", "6", "--ctu", "16", "--bframes", "1" }, 3 },
        { "cif_i400_intra", clip, 3, { "--preset", "fast", "--keyint", "1" }, 0 },
    };
}

INSTANTIATE_TEST_SUITE_P(Cif, SimdStreams, ::testing::ValuesIn(rowsOf("cif", "dog_352x288_41f.y4m", 3, 6)), rowName);
INSTANTIATE_TEST_SUITE_P(CifChroma, SimdStreams, ::testing::ValuesIn(chromaRowsAtEveryLevel()), rowName);

// ---- The processor's kernels against none, mode by mode -------------------------------------

class SimdModeStreams : public ::testing::TestWithParam<StreamRow>
{
};

TEST_P(SimdModeStreams, TheProcessorsKernelsWriteTheStreamOfNone)
{
    const StreamRow& row = GetParam();
    RowInput input;
    ASSERT_TRUE(prepareInput(row, input));
    EncodeResult portable, simd;
    ASSERT_TRUE(encodeRow(program, row, input, { "--no-asm" }, "noasm", portable));
    EXPECT_NE(std::string::npos, capabilityLine(portable.run.err).find("none!")) << portable.run.err;
    ASSERT_TRUE(encodeRow(program, row, input, {}, "asm", simd));
    const std::string line = capabilityLine(simd.run.err);
    EXPECT_EQ(std::string::npos, line.find("none!")) << line;
    EXPECT_TRUE(simd.stream == portable.stream)
        << "the stream differs from the one without SIMD (" << simd.stream.size() << " bytes, "
        << portable.stream.size() << " without); " << line;
}

std::vector<StreamRow> modeRows()
{
    const char* clip = "dog_352x288_41f.y4m";
    std::vector<StreamRow> rows;
    // Every preset, placebo (the slowest by far) on fewer pictures.
    for (const char* preset : { "ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower",
                                "veryslow", "placebo" })
        rows.push_back({ std::string("preset_") + preset, clip, strcmp(preset, "placebo") ? 6 : 4,
                         { "--preset", preset } });
    // Every RD level, each with the partitions and RDOQ it reaches.
    for (int rd = 1; rd <= 6; rd++)
        rows.push_back({ "rd" + std::to_string(rd), clip, 5,
                         { "--preset", "fast", "--rd", std::to_string(rd), "--rect", "--amp", "--rdoq-level", "2" } });
    const StreamRow more[] = {
        { "i400", clip, 5, { "--preset", "fast" }, 0 },
        { "i422", clip, 5, { "--preset", "medium" }, 2 },
        { "i444", clip, 5, { "--preset", "medium" }, 3 },
        { "tskip", clip, 5, { "--preset", "medium", "--tskip" } },
        { "lossless", clip, 4, { "--preset", "fast", "--lossless" }, 1, true },
        { "weightp_weightb", clip, 6, { "--preset", "fast", "--weightp", "--weightb", "--bframes", "3" } },
        { "sao", clip, 5, { "--preset", "fast", "--sao" } },
        { "no_sao", clip, 5, { "--preset", "fast", "--no-sao" } },
        { "ctu16", clip, 5, { "--preset", "fast", "--ctu", "16" } },
        { "ctu32", clip, 5, { "--preset", "fast", "--ctu", "32" } },
        { "ctu64", clip, 5, { "--preset", "fast", "--ctu", "64" } },
    };
    rows.insert(rows.end(), std::begin(more), std::end(more));
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cif, SimdModeStreams, ::testing::ValuesIn(modeRows()), rowName);

// ---- Under emulated processors ----------------------------------------------------------------

// A script in the test's folder that runs the program under qemu-user's
// processor model; empty without qemu-i386.
std::string emulatedProgram(const std::string& model)
{
    if (system("command -v qemu-i386 >/dev/null 2>&1") != 0)
        return std::string();
    std::string name = "emulated_" + model;
    for (char& c : name)
        if (!isalnum((unsigned char)c))
            c = '_';
    const std::string path = tempPath(name + ".sh");
    writeFile(path, "#!/bin/sh\nexec qemu-i386 -cpu " + model + " " + program + " \"$@\"\n");
    chmod(path.c_str(), 0755);
    return path;
}

struct EmulatedLevel
{
    const char* model;    // qemu-i386 -cpu
    const char* asmValue;
    const char* lastName; // of the capability line
};

// SSE2 without SSE3, SSSE3 and SSE4.1 on the models the kernel checker
// uses, and SSE2 on the Core Duo (an Intel family 6 model 14, whose detected
// capabilities leave SSE2 out as slow, although the processor has it).
const EmulatedLevel emulatedLevels[] = {
    { "qemu32,-sse3", "SSE2", "SSE2" },
    { "coreduo", "SSE2", "SSE2" },
    { "core2duo", "SSSE3", "SSSE3" },
    { "Penryn", "SSE4.1", "SSE4.1" },
};

// Each level under its model writes the stream of the portable kernels and
// warns of no instruction set: every set it names is the emulated
// processor's.
TEST(SimdEmulatedStreams, EachEmulatedLevelWritesThePortableStreamWithoutWarning)
{
    const StreamRow row = { "emulated", "dog_352x288_41f.y4m", 4, { "--preset", "fast", "--bframes", "2" } };
    RowInput input;
    ASSERT_TRUE(prepareInput(row, input));
    EncodeResult portable;
    ASSERT_TRUE(encodeRow(program, row, input, { "--asm", "0" }, "portable", portable));
    for (const EmulatedLevel& level : emulatedLevels)
    {
        SCOPED_TRACE(std::string(level.model) + ", --asm " + level.asmValue);
        const std::string emulated = emulatedProgram(level.model);
        ASSERT_FALSE(emulated.empty()) << "qemu-i386 is missing (package qemu-user)";
        EncodeResult result;
        ASSERT_TRUE(encodeRow(emulated, row, input, { "--asm", level.asmValue }, level.model, result));
        EXPECT_FALSE(result.run.has("will not be used")) << result.run.err;
        const std::string line = capabilityLine(result.run.err);
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), level.lastName) << line;
        EXPECT_TRUE(result.stream == portable.stream)
            << "the stream differs from the portable one (" << result.stream.size() << " bytes, "
            << portable.stream.size() << " portable); " << line;
    }
}
#endif

} // namespace
