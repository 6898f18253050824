// The SIMD kernels end to end: a natural clip encoded through the SIMD test
// program (the product set-ups, no stand-ins) with the portable kernels
// alone (--asm 0), at every cumulative instruction set level the processor
// has and at the cache line sizes gives the same stream byte for byte, and
// each stream decodes with the reference decoder to the program's
// reconstruction.
// --cpu-independent keeps the kernels whose results may differ from the
// portable ones (the macroblock-tree members) out of the encode; without it
// the streams of a few levels still decode to their reconstructions. The
// coding modes (progressive and interlaced, CAVLC and CABAC, 4:2:0, 4:2:2
// and 4:4:4, sliced threads) run both ways, a few of them at every level,
// and the SSE2, SSSE3 and SSE4.1 levels also under qemu-user's emulated
// processors.
#include "tests/yatz/cli_run.h"
#include "tests/support/streamcheck.h"
#include "tests/support/clips.h"
#include "tests/support/tempfiles.h"

#include "yatz/common/cpu.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct StreamRow
{
    const char* name;
    const char* clip; // in the clips folder; "%d" takes the build's depth suffix
    int frames;
    std::vector<std::string> args;
    int chroma = 0; // 2 or 3: the clip's chroma repeated to 4:2:2 or 4:4:4 first
};

std::ostream& operator<<(std::ostream& os, const StreamRow& r)
{
    return os << r.name;
}

// The levels, lowest first: the capability each needs of the processor and
// the last name of the program's capability line at that level. The
// high-depth encoder's open clears AVX-512, so its last level is AVX2.
struct Level
{
    const char* asmValue;
    uint32_t needs;
    const char* lastName;
};
const Level kLevels[] = {
    {"0", 0, "none!"},
    {"MMX2", YATZ_CPU_MMX2, "MMX2"},
    {"SSE2", YATZ_CPU_SSE2, "SSE2"},
    {"SSSE3", YATZ_CPU_SSSE3, "SSSE3"},
    {"SSE4", YATZ_CPU_SSE4, "SSE4.1"},
    {"AVX", YATZ_CPU_AVX, "AVX"},
    {"AVX2", YATZ_CPU_AVX2, "AVX2"},
#if YATZ_BIT_DEPTH == 8
    {"AVX512", YATZ_CPU_AVX512, "AVX512"},
#endif
    // The line sizes that install the cache-line-split SAD members (8-bit).
    {"MMX2,Cache32", YATZ_CPU_MMX2, "Cache32"},
    {"MMX2,Cache64", YATZ_CPU_MMX2, "Cache64"},
    {"SSE2,Cache64", YATZ_CPU_SSE2, "Cache64"},
    {"SSSE3,Cache64", YATZ_CPU_SSSE3, "Cache64"},
};

std::string clipPath(const char* clip)
{
    std::string name = clip;
    const size_t depth = name.find("%d");
    if (depth != std::string::npos)
        name.replace(depth, 2, YATZ_BIT_DEPTH > 8 ? "_10bit" : "");
    return std::string(SUITE_CLIPS_DIR) + "/" + name;
}

std::string tempPath(const StreamRow& r, const std::string& level, const char* ending)
{
    std::string dir = testing::TempDir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "yatz" + std::to_string(YATZ_BIT_DEPTH) + "_simd_" + std::to_string(getpid()) + "_" + r.name + "_" +
           level + ending;
}

// The program's own line naming the capabilities it set its kernels up with.
std::string capabilityLine(const std::string& err)
{
    const size_t at = err.find("using cpu capabilities:");
    if (at == std::string::npos)
        return std::string();
    return err.substr(at, err.find('\n', at) - at);
}

size_t firstDifference(const std::string& a, const std::string& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return i;
}

// The stream a run wrote, after checking that the reference decoder's
// pictures equal the run's reconstruction dump; both files are removed.
std::string decodedStream(const std::string& out, const std::string& dump)
{
    const std::string stream = testsupport::readFile(out), recon = testsupport::readFile(dump);
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(streamcheck::decodeRaw(out, decoded));
    unlink(out.c_str());
    unlink(dump.c_str());
    const std::string got(decoded.begin(), decoded.end());
    EXPECT_TRUE(got == recon) << "decoded and reconstructed pictures differ from byte " << firstDifference(got, recon)
                              << " (" << got.size() << " and " << recon.size() << " bytes)";
    return stream;
}

// The file the row's encodes read: the clip, or for another chroma format
// its first pictures written as a Y4M of that format (once per row; empty
// when that fails).
std::string rowInput(const StreamRow& row)
{
    if (!row.chroma)
        return clipPath(row.clip);
    const std::string path = tempPath(row, "source", ".y4m");
    if (access(path.c_str(), R_OK) == 0)
        return path;
    zorv_test::Clip source;
    std::string error;
    std::string name = clipPath(row.clip);
    name = name.substr(name.rfind('/') + 1);
    if (!zorv_test::loadClip(name, 0, row.frames, source, error)) {
        ADD_FAILURE() << error;
        return std::string();
    }
    if (!zorv_test::writeY4M(path, zorv_test::withChroma(source, row.chroma))) {
        ADD_FAILURE() << "cannot write " << path;
        return std::string();
    }
    testsupport::removeWhenPassed(path);
    return path;
}

// The arguments of one encode of the row on one thread with these options
// before the row's own (a row's --threads comes later and wins).
std::vector<std::string> encodeArgs(const StreamRow& row, const std::vector<std::string>& options,
                                    const std::string& dump, const std::string& out)
{
    std::vector<std::string> args = {"--threads", "1"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--frames", std::to_string(row.frames)});
    args.insert(args.end(), row.args.begin(), row.args.end());
    if (row.chroma)
        args.insert(args.end(), {"--output-csp", row.chroma == 2 ? "i422" : "i444"});
    args.insert(args.end(), {"--dump-yuv", dump, "-o", out, rowInput(row)});
    return args;
}

// The row's clip encoded with these options: the stream, checked to decode to
// the run's reconstruction (empty when the run failed), and the program's
// capability line into *line.
std::string encodedStream(const StreamRow& row, const std::string& tag, const std::vector<std::string>& options,
                          std::string* line)
{
    const std::string out = tempPath(row, tag, ".264");
    const std::string dump = tempPath(row, tag, ".yuv");
    const CliRun run = run_cli(encodeArgs(row, options, dump, out));
    EXPECT_EQ(run.status, 0) << run.err;
    *line = capabilityLine(run.err);
    if (run.status != 0)
        return std::string();
    return decodedStream(out, dump);
}

// The stream against the portable one, naming where they part.
testing::AssertionResult isPortableStream(const std::string& stream, const std::string& portable,
                                          const std::string& line)
{
    if (stream == portable)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the stream differs from the portable one from byte "
                                       << firstDifference(stream, portable) << " (" << stream.size() << " bytes, "
                                       << portable.size() << " portable); " << line;
}

class SimdStreams : public ::testing::TestWithParam<StreamRow>
{
};

TEST_P(SimdStreams, EveryLevelWritesThePortableStream)
{
    const StreamRow& row = GetParam();
    const std::string clip = clipPath(row.clip);
    ASSERT_EQ(access(clip.c_str(), R_OK), 0) << "missing clip " << clip << " (scripts/setup.sh writes it)";
    const uint32_t host = yatz_cpu_detect();
    std::string portable;
    for (const Level& level : kLevels) {
        if ((host & level.needs) != level.needs) {
            std::cout << "[ note ] the processor lacks " << level.asmValue << "; that level is left out\n";
            continue;
        }
        SCOPED_TRACE(std::string("--asm ") + level.asmValue);
        std::string line;
        const std::string stream =
            encodedStream(row, level.asmValue, {"--cpu-independent", "--asm", level.asmValue}, &line);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), level.lastName) << line;
        if (portable.empty())
            portable = stream;
        else
            EXPECT_TRUE(isPortableStream(stream, portable, line));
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

// An --asm value naming an instruction set this processor lacks (XOP here)
// on top of its own: the program warns that the set's kernels are left out,
// installs none of them (their instructions would stop the program) and so
// writes the stream of the processor's own level.
TEST(SimdStreamsUnreportedSet, AMaskNamingASetTheProcessorLacksWritesTheStreamOfItsOwnLevel)
{
    const uint32_t host = yatz_cpu_detect();
    if (host & YATZ_CPU_XOP)
        GTEST_SKIP() << "this processor has XOP";
    const Level* own = nullptr;
    for (const Level& level : kLevels)
        if (level.needs && (host & level.needs) == level.needs && !strchr(level.asmValue, ','))
            own = &level;
    ASSERT_NE(own, nullptr);
    const std::string clip = clipPath("dog_352x288_41f%d.y4m");
    ASSERT_EQ(access(clip.c_str(), R_OK), 0) << "missing clip " << clip << " (scripts/setup.sh writes it)";
    const StreamRow names = {"unreported", "", 0, {}};
    std::string streams[2];
    const std::string values[2] = {own->asmValue, std::string(own->asmValue) + ",XOP"};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("--asm " + values[i]);
        const std::string out = tempPath(names, std::to_string(i), ".264");
        const std::string dump = tempPath(names, std::to_string(i), ".yuv");
        const CliRun run = run_cli({"--threads", "1", "--cpu-independent", "--asm", values[i], "--frames", "6",
                                    "--bframes", "2", "--dump-yuv", dump, "-o", out, clip});
        ASSERT_EQ(run.status, 0) << run.err;
        const bool warned = run.err.find("are not reported by this processor; their kernels will not be used") !=
                            std::string::npos;
        EXPECT_EQ(warned, i == 1) << run.err;
        const std::string line = capabilityLine(run.err);
        EXPECT_EQ(line.find("XOP"), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), own->lastName) << line;
        streams[i] = decodedStream(out, dump);
        ASSERT_FALSE(streams[i].empty());
    }
    EXPECT_TRUE(streams[0] == streams[1]) << "the streams differ from byte " << firstDifference(streams[0], streams[1]);
}

// Intra only; P and B pictures with subpixel refinement 7 and trellis on
// the final encode (the 8x8 transform on, as the default); P and B with
// trellis in every decision, weighted prediction and the 4x4 transform
// alone; the scene cut clip with the default settings from four pictures
// before its cut (which makes an I picture inside the run); exhaustive
// search (successive elimination) with noise reduction, and its
// transformed form.
const StreamRow kRows[] = {
    {"cif_intra", "dog_352x288_41f%d.y4m", 4, {"--keyint", "1"}},
    {"cif_pb_subme7", "dog_352x288_41f%d.y4m", 8, {"--bframes", "3", "--subme", "7", "--trellis", "1"}},
    {"cif_pb_trellis2_4x4", "dog_352x288_41f%d.y4m", 6,
     {"--bframes", "2", "--subme", "7", "--trellis", "2", "--no-8x8dct", "--weightp", "2"}},
    {"cut_default", "cut_640x360_60f.y4m", 8, {"--seek", "26"}},
    {"cif_esa_nr", "dog_352x288_41f%d.y4m", 5, {"--bframes", "2", "--me", "esa", "--nr", "400"}},
    {"cif_tesa", "dog_352x288_41f%d.y4m", 4, {"--bframes", "1", "--me", "tesa", "--merange", "12"}},
};

INSTANTIATE_TEST_SUITE_P(Clips, SimdStreams, ::testing::ValuesIn(kRows), rowName);

// Interlaced CAVLC 4:2:2 and sliced-threads interlaced CABAC 4:4:4, with B
// pictures, at every level.
const StreamRow kModeRowsAtEveryLevel[] = {
    {"cif_interlaced_cavlc_i422", "dog_352x288_41f%d.y4m", 5,
     {"--interlaced", "--no-cabac", "--bframes", "2", "--weightp", "2"}, 2},
    {"cif_sliced_interlaced_cabac_i444", "dog_352x288_41f%d.y4m", 5,
     {"--threads", "4", "--sliced-threads", "--interlaced", "--bframes", "1"}, 3},
};

INSTANTIATE_TEST_SUITE_P(Modes, SimdStreams, ::testing::ValuesIn(kModeRowsAtEveryLevel), rowName);

// ---- The processor's kernels against the portable ones, mode by mode --------------------------

class SimdModeStreams : public ::testing::TestWithParam<StreamRow>
{
};

// At the processor's own capabilities: with --cpu-independent the stream of
// the portable kernels; without it a stream that decodes to its own
// reconstruction (checked by encodedStream).
TEST_P(SimdModeStreams, TheProcessorsKernelsWriteThePortableStreamWhenCpuIndependent)
{
    const StreamRow& row = GetParam();
    std::string line;
    const std::string portable = encodedStream(row, "portable", {"--cpu-independent", "--asm", "0"}, &line);
    ASSERT_FALSE(portable.empty());
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "none!") << line;
    const std::string independent = encodedStream(row, "independent", {"--cpu-independent"}, &line);
    ASSERT_FALSE(independent.empty());
    EXPECT_EQ(line.find("none!"), std::string::npos) << line;
    EXPECT_TRUE(isPortableStream(independent, portable, line));
    const std::string own = encodedStream(row, "own", {}, &line);
    EXPECT_FALSE(own.empty());
}

// Progressive and interlaced (MBAFF), CAVLC and CABAC, the three chroma
// formats, sliced threads; the encode matrix's --no-asm rows already take
// progressive and MBAFF CABAC 4:2:0 and CABAC 4:4:4.
const StreamRow kModeRows[] = {
    {"progressive_cavlc", "dog_352x288_41f%d.y4m", 6, {"--no-cabac", "--bframes", "2"}},
    {"interlaced_cavlc", "dog_352x288_41f%d.y4m", 6, {"--interlaced", "--no-cabac", "--bframes", "2"}},
    {"interlaced_cabac_tff", "dog_352x288_41f%d.y4m", 6, {"--tff", "--bframes", "2", "--weightp", "2"}},
    {"i422_cabac", "dog_352x288_41f%d.y4m", 6, {"--bframes", "2"}, 2},
    {"i422_cavlc_interlaced", "dog_352x288_41f%d.y4m", 6, {"--interlaced", "--no-cabac", "--bframes", "1"}, 2},
    {"i444_cavlc", "dog_352x288_41f%d.y4m", 6, {"--no-cabac", "--bframes", "2"}, 3},
    {"i444_cabac_interlaced", "dog_352x288_41f%d.y4m", 6, {"--interlaced", "--bframes", "1"}, 3},
    {"sliced_threads_cabac", "dog_352x288_41f%d.y4m", 6, {"--threads", "4", "--sliced-threads", "--bframes", "2"}},
    {"sliced_threads_interlaced_cavlc_i422", "dog_352x288_41f%d.y4m", 6,
     {"--threads", "3", "--sliced-threads", "--interlaced", "--no-cabac", "--bframes", "1"}, 2},
};

INSTANTIATE_TEST_SUITE_P(Modes, SimdModeStreams, ::testing::ValuesIn(kModeRows), rowName);

// ---- Under emulated processors --------------------------------------------------------------

struct EmulatedLevel
{
    const char* model;    // qemu-i386 -cpu
    const char* asmValue;
    const char* lastName; // of the capability line
};

// SSE2 without SSE3, SSSE3 and SSE4.1 on the models the kernel checker uses.
const EmulatedLevel kEmulatedLevels[] = {
    {"qemu32,-sse3", "SSE2", "SSE2"},
    {"core2duo", "SSSE3", "SSSE3"},
    {"Penryn", "SSE4", "SSE4.1"},
};

// With --cpu-independent each level under its model writes the portable
// stream, decoding to its reconstruction, and warns of no instruction set.
TEST(SimdEmulatedStreams, EachEmulatedLevelWritesThePortableStream)
{
    ASSERT_EQ(system("command -v qemu-i386 >/dev/null 2>&1"), 0) << "qemu-i386 is missing (package qemu-user)";
    const StreamRow row = {"emulated", "dog_352x288_41f%d.y4m", 4, {"--interlaced", "--bframes", "2"}};
    std::string line;
    const std::string portable = encodedStream(row, "portable", {"--cpu-independent", "--asm", "0"}, &line);
    ASSERT_FALSE(portable.empty());
    for (const EmulatedLevel& level : kEmulatedLevels) {
        SCOPED_TRACE(std::string(level.model) + ", --asm " + level.asmValue);
        std::string tag = level.model;
        std::replace(tag.begin(), tag.end(), ',', '_');
        const std::string out = tempPath(row, tag, ".264");
        const std::string dump = tempPath(row, tag, ".yuv");
        const std::string err = tempPath(row, tag, ".err");
        std::string command = "qemu-i386 -cpu " + std::string(level.model) + " " + streamcheck::quote(cli_program());
        for (const std::string& a : encodeArgs(row, {"--cpu-independent", "--asm", level.asmValue}, dump, out))
            command += " " + streamcheck::quote(a);
        int status = -1;
        cli_command_output(command + " 2>" + streamcheck::quote(err), &status);
        const std::string messages = testsupport::readFile(err);
        unlink(err.c_str());
        ASSERT_EQ(status, 0) << messages;
        EXPECT_EQ(messages.find("will not be used"), std::string::npos) << messages;
        line = capabilityLine(messages);
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), level.lastName) << line;
        EXPECT_TRUE(isPortableStream(decodedStream(out, dump), portable, line));
    }
}

// The encodes without --cpu-independent run at these levels of kLevels and
// at the processor's own capabilities (no --asm, the empty name).
const char* const kLevelsWithoutOption[] = {"SSE2", "SSSE3", "AVX2", ""};

class SimdStreamsWithoutCpuIndependent : public ::testing::TestWithParam<StreamRow>
{
};

// Without --cpu-independent every stream decodes to its reconstruction. The
// high-depth build then differs from the portable kernels only in the
// macroblock-tree members, so without the tree its streams are the portable
// stream. The 8-bit build also has the nine-mode intra members (SSSE3 on):
// they weigh all nine modes of a block in one call, where the portable
// table's mode-by-mode loop leaves some directional modes out and stops
// early, so its blocks may take other modes and only the decode is checked.
TEST_P(SimdStreamsWithoutCpuIndependent, EveryLevelDecodesToItsReconstruction)
{
    const StreamRow& row = GetParam();
    const std::string clip = clipPath(row.clip);
    ASSERT_EQ(access(clip.c_str(), R_OK), 0) << "missing clip " << clip << " (scripts/setup.sh writes it)";
    const bool mbtree = std::find(row.args.begin(), row.args.end(), "--no-mbtree") == row.args.end();
    const bool portableExpected = YATZ_BIT_DEPTH > 8 && !mbtree;
    std::string line;
    const std::string portable = encodedStream(row, "0", {"--asm", "0"}, &line);
    ASSERT_FALSE(portable.empty());
    const uint32_t host = yatz_cpu_detect();
    for (const char* value : kLevelsWithoutOption) {
        const Level* level = std::find_if(std::begin(kLevels), std::end(kLevels),
                                          [&](const Level& l) { return !strcmp(l.asmValue, value); });
        const bool own = !*value;
        ASSERT_TRUE(own || level != std::end(kLevels)) << value;
        if (!own && (host & level->needs) != level->needs) {
            std::cout << "[ note ] the processor lacks " << value << "; that level is left out\n";
            continue;
        }
        SCOPED_TRACE(own ? std::string("the processor's own capabilities") : std::string("--asm ") + value);
        const std::vector<std::string> options =
            own ? std::vector<std::string>{} : std::vector<std::string>{"--asm", value};
        const std::string stream = encodedStream(row, own ? "own" : value, options, &line);
        ASSERT_FALSE(stream.empty());
        if (own) {
            EXPECT_EQ(line.find("none!"), std::string::npos) << line;
        } else {
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), level->lastName) << line;
        }
        if (portableExpected) {
            EXPECT_TRUE(isPortableStream(stream, portable, line));
        }
    }
}

// P and B pictures with the macroblock tree; without it, at subpixel
// refinement 7 (SATD, the nine-mode 4x4 SATD member in the 8-bit build) and
// at 1 (SAD, the nine-mode 4x4 and 8x8 SAD members).
const StreamRow kRowsWithoutOption[] = {
    {"cif_pb_mbtree", "dog_352x288_41f%d.y4m", 8, {"--bframes", "3", "--subme", "7"}},
    {"cif_pb_satd_no_mbtree", "dog_352x288_41f%d.y4m", 6, {"--bframes", "2", "--subme", "7", "--no-mbtree"}},
    {"cif_pb_sad_no_mbtree", "dog_352x288_41f%d.y4m", 6, {"--bframes", "2", "--subme", "1", "--no-mbtree"}},
};

INSTANTIATE_TEST_SUITE_P(Clips, SimdStreamsWithoutCpuIndependent, ::testing::ValuesIn(kRowsWithoutOption), rowName);

// Columns A, B, A, A, B, A of the vertical patterns A = max, 0, max, max, 0,
// max and B = max - A, tiled both ways: the centre half-sample filter's sums
// reach their extremes over it (j = max where the columns line up).
int columnPattern(int x, int y)
{
    static const bool high[6] = {true, false, true, true, false, true};
    return high[((x % 6) + 6) % 6] == high[((y % 6) + 6) % 6] ? (1 << YATZ_BIT_DEPTH) - 1 : 0;
}

// The H.264 centre sample j between (x, y) and (x + 1, y + 1) of the tiled
// pattern: the six-tap filter down the columns, then across the sums,
// rounded by 512, shifted by 10 and clipped.
int centreOfPattern(int x, int y)
{
    static const int taps[6] = {1, -5, 20, 20, -5, 1};
    int sum = 0;
    for (int i = 0; i < 6; i++)
        for (int k = 0; k < 6; k++)
            sum += taps[i] * taps[k] * columnPattern(x - 2 + k, y - 2 + i);
    const int j = (sum + 512) >> 10;
    return j < 0 ? 0 : j > (1 << YATZ_BIT_DEPTH) - 1 ? (1 << YATZ_BIT_DEPTH) - 1 : j;
}

// A clip of the pattern moving by half a sample right and down from picture
// to picture: even pictures hold the pattern moved by whole samples, odd ones
// the centre plane of the picture before them, so that picture predicts best
// through half-sample vectors in both directions. Chroma is flat grey.
std::string writeMovingPatternClip(const std::string& path, int width, int height, int frames)
{
    const int bytes = YATZ_BIT_DEPTH > 8 ? 2 : 1;
    std::string y4m = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 C420" +
                      (YATZ_BIT_DEPTH > 8 ? "p10" : "") + "\n";
    auto put = [&](int v) {
        y4m += (char)(v & 255);
        if (bytes == 2)
            y4m += (char)(v >> 8);
    };
    for (int f = 0; f < frames; f++) {
        y4m += "FRAME\n";
        const int whole = f / 2;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                put(f % 2 ? centreOfPattern(x - whole - 1, y - whole - 1) : columnPattern(x - whole, y - whole));
        for (int i = 0; i < width * height / 2; i++)
            put(1 << (YATZ_BIT_DEPTH - 1));
    }
    testsupport::writeFile(path, y4m);
    return path;
}

struct PatternRow
{
    const char* name;
    std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& os, const PatternRow& r)
{
    return os << r.name;
}

class SimdHalfSampleStreams : public ::testing::TestWithParam<PatternRow>
{
};

// The moving pattern at the processor's own capabilities (as an encode on
// this machine runs), and with --cpu-independent at those capabilities and
// with the portable kernels alone: every stream decodes to its
// reconstruction, and the last two are the same stream.
TEST_P(SimdHalfSampleStreams, ExtremeColumnsMovingByHalfSamplesDecodeToTheReconstruction)
{
    const PatternRow& row = GetParam();
    const StreamRow names = {row.name, "", 0, {}};
    const std::string clip = writeMovingPatternClip(tempPath(names, "clip", ".y4m"), 64, 64, 6);
    struct Run
    {
        const char* name;
        std::vector<std::string> args;
    };
    const Run runs[] = {
        {"host", {}},
        {"host_independent", {"--cpu-independent"}},
        {"portable_independent", {"--cpu-independent", "--asm", "0"}},
    };
    std::string independent;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        const std::string out = tempPath(names, r.name, ".264");
        const std::string dump = tempPath(names, r.name, ".yuv");
        // The diamond search: on this pattern the hexagon searches settle
        // on whole-sample vectors and leave the centre positions unused.
        std::vector<std::string> args = {"--threads", "1", "--bframes", "0", "--ref", "2", "--subme", "7",
                                         "--me", "dia", "--no-scenecut", "--weightp", "0", "--no-psy",
                                         "--aq-mode", "0", "--no-mbtree"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {"--dump-yuv", dump, "-o", out, clip});
        const CliRun run = run_cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        if (r.args.empty()) {
            EXPECT_EQ(capabilityLine(run.err).find("none!"), std::string::npos) << capabilityLine(run.err);
        }

        const std::string stream = decodedStream(out, dump);
        ASSERT_FALSE(stream.empty());
        if (r.args.empty())
            continue;
        if (independent.empty()) {
            independent = stream;
        } else {
            EXPECT_TRUE(stream == independent) << "the portable stream differs from byte "
                                               << firstDifference(stream, independent);
        }
    }
    unlink(clip.c_str());
}

// Lossless, so the references hold the pattern's extremes exactly; and a
// low quantiser, where the references are near them.
const PatternRow kPatternRows[] = {
    {"lossless", {"--qp", "0"}},
    {"qp10", {"--qp", "10"}},
};

INSTANTIATE_TEST_SUITE_P(MovingPattern, SimdHalfSampleStreams, ::testing::ValuesIn(kPatternRows),
                         [](const ::testing::TestParamInfo<PatternRow>& info) { return std::string(info.param.name); });

} // namespace
