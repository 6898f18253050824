// The zorv program run as a child process over the pass-through encoder
// double: help and version, every refusal of the command line with its
// status, the info lines, seek and frame counting, standard streams, the QP
// file, the status line, Ctrl-C, writer failures, the player pipe.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_run.h"

using testsupport::ChildInput;
using testsupport::CliRun;
using testsupport::CliRunOptions;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::tempPath;
using testsupport::writeAll;
using testsupport::writeFile;

namespace {

// 64x64 luma samples plus two quarter-size chroma planes give 6144 samples a frame. The options in
// with(), the y4m header and the expected info lines repeat the 64x64 as text, so a new size must
// be changed there too.
const int W = 64, H = 64;
const int FRAME = W * H * 3 / 2;

// Frame f of the clip: every byte differs between frames and planes.
std::string clipFrames(int first, int count, int bytesPerSample = 1)
{
    // The factor 37 is odd, so frames less than 256 apart differ at every position. That lets a
    // byte comparison notice a skipped, repeated or reordered picture. The 101 is needed because
    // 4096 * 7 is a multiple of 256: without it the first chroma plane would start out just as the
    // luma plane does.
    std::string s;
    for (int f = first; f < first + count; f++)
        for (int i = 0; i < FRAME; i++)
        {
            int v = (f * 37 + i * 7 + (i >= W * H ? 101 : 0)) & 0xff;
            if (bytesPerSample == 1)
                s += (char)v;
            else
            {
                // The sample is stored low byte first. For v = 101 this gives 407, or 0x197,
                // written as 0x97 0x01; v = 255 gives 1023, the largest 10-bit value.
                int deep = v << 2 | 3; // 10 bits
                s += (char)(deep & 0xff);
                s += (char)(deep >> 8);
            }
        }
    return s;
}

struct Unit
{
    // The six bits after the top bit of the first header byte: 0x40 gives 32.
    int type;
    std::string payload; // after the two header bytes
};

// Splits a byte stream at its 00 00 01 start codes. In 00 00 00 01 40 01 AA 00 00 01 the first
// code is found at offset 1, so the unit starts at 4 and ends at 7: type 32, payload AA. Bytes
// before the first start code are ignored, and a stream without one gives an empty list.
std::vector<Unit> units(const std::string& b)
{
    // The first start code also pushes an end, for the bytes before it, so ends has one entry more
    // than starts and unit k runs from starts[k] to ends[k + 1].
    std::vector<size_t> starts, ends;
    // Written as a sum because b.size() - 3 would wrap around for a stream shorter than three
    // bytes.
    for (size_t i = 0; i + 3 <= b.size(); i++)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
        {
            // A zero right before the code belongs to the four-byte form 00 00 00 01 and is kept
            // out of the unit before it.
            ends.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            starts.push_back(i + 3);
            // With the loop's own increment this moves past the whole start code.
            i += 2;
        }
    // Closes the last unit, which has no start code after it.
    ends.push_back(b.size());
    std::vector<Unit> u;
    // A unit too short for its two header bytes is dropped; otherwise the payload length below
    // would wrap around.
    for (size_t k = 0; k < starts.size(); k++)
        if (starts[k] + 2 <= ends[k + 1])
            u.push_back({ ((unsigned char)b[starts[k]] >> 1) & 0x3f,
                          b.substr(starts[k] + 2, ends[k + 1] - starts[k] - 2) });
    return u;
}

// What the double wrote for each picture: POC, slice type, forced QP.
struct Coded
{
    int poc, sliceType, forceQp;
    bool operator==(const Coded& o) const { return poc == o.poc && sliceType == o.sliceType && forceQp == o.forceQp; }
};
// GoogleTest finds this operator by argument-dependent lookup and uses it to print both values
// when a comparison of Coded fails.
std::ostream& operator<<(std::ostream& os, const Coded& c)
{
    return os << "{" << c.poc << "," << c.sliceType << "," << c.forceQp << "}";
}

// Picks out the units of type 1 with a payload of exactly four bytes and reads the first three,
// each stored with 0x40 added: 0x45 0x44 0x5f reads as {5,4,31}. The fourth byte counts only
// towards the length. The parameter sets and other units are passed over, so the result has one
// entry for each picture, in stream order.
std::vector<Coded> codedPictures(const std::string& stream)
{
    std::vector<Coded> c;
    for (const Unit& u : units(stream))
        if (u.type == 1 && u.payload.size() == 4)
            c.push_back({ (unsigned char)u.payload[0] - 0x40, (unsigned char)u.payload[1] - 0x40,
                          (unsigned char)u.payload[2] - 0x40 });
    return c;
}

// The search resumes one character after each hit, so overlapping matches count too. The tests use
// it with a newline to count the rows of a log.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// GoogleTest builds a new object for each test, so every test starts with its own ten-picture clip
// and may overwrite it. The files go away in TearDown, which also runs after a failed ASSERT has
// left the test body early.
class Program : public testing::Test
{
protected:
    std::string in, out, recon;
    std::vector<std::string> cleanup;

    void SetUp() override
    {
        in = path("in.yuv");
        out = path("out.hevc");
        recon = path("recon.yuv");
        writeFile(in, clipFrames(0, 10));
    }
    void TearDown() override
    {
        // The result of unlink is ignored because many tests end without the stream or the
        // reconstruction ever being created.
        for (const std::string& p : cleanup)
            unlink(p.c_str());
    }
    // Notes the name for removal before anything creates the file, so a file written by the child
    // program is cleaned up as well. Take every temporary path from here.
    std::string path(const std::string& name)
    {
        cleanup.push_back(tempPath(name));
        return cleanup.back();
    }
    // The options every encode of the clip needs.
    static std::vector<std::string> with(std::vector<std::string> args)
    {
        // Raw video has no header, so size and rate must come from the command line. The test's
        // own arguments go last, which lets them end with the input and output names.
        std::vector<std::string> a = { "--input-res", "64x64", "--fps", "25/1", "--frame-threads", "1",
                                       "--no-wpp", "--preset", "ultrafast" };
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }
    // The setting is two numbers. As the tests use them, the first is how many pictures the
    // encoder holds back and the second the encode call that fails, counted from 1, with 0 for no
    // failure.
    static CliRunOptions withDouble(const std::string& setting)
    {
        CliRunOptions o;
        o.env = { "ZORV_DOUBLE=" + setting };
        return o;
    }
    CliRun run(const std::vector<std::string>& args, const CliRunOptions& options = {})
    {
        return runProgram(ZORV_DOUBLE_PROGRAM, args, options);
    }
};

// ---- Help and version

TEST_F(Program, HelpShortOrFullByArgumentOrder)
{
    // Options are handled from left to right and --help ends the run, so a log level after it
    // comes too late to lengthen the listing.
    CliRun shortHelp = run({ "--help", "--log-level", "full" });
    EXPECT_EQ(shortHelp.status, 1);
    // rfind with position 0 tests only the very start of the text, so nothing may be printed to
    // standard output ahead of the syntax line.
    EXPECT_EQ(shortHelp.out.rfind("Syntax: zorv [options] infile [-o] outfile\n", 0), 0u);
    EXPECT_NE(shortHelp.out.find("Use --log-level full --help for a full listing"), std::string::npos);
    EXPECT_EQ(shortHelp.out.find("Executable return codes"), std::string::npos);
    EXPECT_EQ(shortHelp.out.find("--qpfile"), std::string::npos);
    EXPECT_TRUE(shortHelp.has("zorv [info]: HEVC encoder version "));
    EXPECT_TRUE(shortHelp.has("zorv [info]: build info "));

    CliRun full = run({ "--log-level", "full", "-h" });
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.out.find("Executable return codes:"), std::string::npos);
    EXPECT_NE(full.out.find("Reconstructed video options (debugging):"), std::string::npos);
    EXPECT_NE(full.out.find("--qpfile"), std::string::npos);
    EXPECT_EQ(full.out.find("Use --log-level full --help"), std::string::npos);
    // The sections in their order.
    size_t at = 0;
    for (const char* section :
         { "Executable Options:", "Output Options:", "Input Options:", "Quality reporting metrics:",
           "Profile, Level, Tier:", "Threading, performance:", "Presets:", "Quad-Tree size and depth:", "Analysis:",
           "Coding tools:", "Temporal / motion search options:", "Spatial / intra options:",
           "Slice decision options:", "Rate control, Adaptive Quantization:", "Loop filters (deblock and SAO):",
           "VUI options:", "Bitstream options:", "Reconstructed video options (debugging):",
           "Executable return codes:" })
    {
        // The search starts from the previous heading, so a heading that exists but stands too
        // early is not found. The ASSERT has to stop the test here: npos + 1 is 0 and the next
        // search would begin again at the top.
        size_t next = full.out.find(std::string("\n\n") + section + "\n", at);
        ASSERT_NE(next, std::string::npos) << section;
        at = next + 1;
    }
}

TEST_F(Program, ExpertOptionsOnlyInTheFullListing)
{
    CliRun shortHelp = run({ "--help" });
    CliRun full = run({ "--log-level", "debug", "--help" });
    // The space after each name keeps it from matching a longer one: "--qp " does not match
    // --qpmin, nor "--recon " --recon-depth.
    for (const char* option :
         { "--y4m ", "--input-depth ", "--input-csp ", "--[no-]interlace ", "--dither ", "--[no-]tskip-fast ",
           "--[no-]splitrd-skip ", "--nr-intra ", "--nr-inter ", "--[no-]tskip ", "--[no-]temporal-mvp ",
           "--scenecut-bias ", "--lookahead-slices ", "--bframe-bias ", "--qpfile ", "--force-flush ", "--qp ",
           "--[no-]lossless ", "--crf-max ", "--crf-min ", "--ipratio ", "--pbratio ", "--qcomp ", "--qpstep ",
           "--qpmin ", "--qpmax ", "--cbqpoffs ", "--crqpoffs ", "--scaling-list ", "--zones ", "--lambda-file ",
           "--[no-]sao-non-deblock ", "--display-window ", "--overscan ", "--colormatrix ", "--chromaloc ", "--hash ",
           "--recon ", "--recon-depth ", "--recon-y4m-exec " })
    {
        EXPECT_EQ(shortHelp.out.find(option), std::string::npos) << option;
        EXPECT_NE(full.out.find(option), std::string::npos) << option;
    }
    for (const char* option : { "--ctu ", "--rd ", "--[no-]weightp ", "--bitrate ", "--[no-]sao ", "--sar ", "--[no-]aud " })
    {
        EXPECT_NE(shortHelp.out.find(option), std::string::npos) << option;
        EXPECT_NE(full.out.find(option), std::string::npos) << option;
    }
}

// The listing prints the parameters as they stand when --help is reached: 16 comes from --ctu and
// the 3 b-frames from the preset.
TEST_F(Program, HelpShowsTheValuesOfPresetAndEarlierOptions)
{
    CliRun r = run({ "--preset", "ultrafast", "--ctu", "16", "--help" });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Maximum CU size (WxH). Default 16\n"), std::string::npos);
    EXPECT_NE(r.out.find("Maximum number of consecutive b-frames. Default 3\n"), std::string::npos);
}

TEST_F(Program, VersionLinesAndCapabilitiesExitZero)
{
    CliRun r = run({ "-V" });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("zorv [info]: HEVC encoder version "));
    EXPECT_TRUE(r.has("zorv [info]: build info "));
    // With standard output empty, the version lines found above must have gone to standard error.
    EXPECT_EQ(r.out, "");
}

// ---- Refusals

struct Refusal
{
    // Becomes part of the test's name, so it has to be unique within the suite and made of letters
    // and digits.
    const char* name;
    std::vector<std::string> args; // "IN" and "OUT" stand for the files
    int status;
    // Pieces of text that must all appear in the program's messages; further output is allowed.
    std::vector<std::string> messages;
    // Whether standard output starts with the help text. It is checked both ways, so a case with
    // false fails if help does appear.
    bool help;
};

class ProgramRefusal : public Program, public testing::WithParamInterface<Refusal>
{
};

TEST_P(ProgramRefusal, EndsWithItsMessageAndStatus)
{
    const Refusal& c = GetParam();
    std::vector<std::string> args;
    // The cases are built before any fixture exists, while the temporary paths are known only
    // after SetUp, so the placeholders are replaced here.
    for (const std::string& a : c.args)
        args.push_back(a == "IN" ? in : a == "OUT" ? out : a);
    CliRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& m : c.messages)
        EXPECT_TRUE(r.has(m)) << m << "\n" << r.err;
    EXPECT_EQ(r.out.find("Syntax: zorv") == 0, c.help) << r.out;
}

// Only failures of the option syntax itself print the help: an unknown option, a missing argument,
// an ambiguous abbreviation. A bad value or a file that cannot be used ends with its message
// alone. All of these give status 1. The last case gets past the command line and the files, then
// fails in the encoder with status 2, because a smallest CU of 32 does not fit in a CTU of 16.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ProgramRefusal,
    testing::Values(
        Refusal{ "NoArguments", {}, 1, { "zorv [error]: No input file. Run zorv --help for a list of options.\n" }, false },
        Refusal{ "InputOnly", { "IN" }, 1, { "zorv [error]: input or output file not specified, try --help for help\n" }, false },
        Refusal{ "ExtraWord", { "--input-res", "64x64", "IN", "OUT", "third" }, 1,
                 { "zorv [warning]: extra unused command arguments given <third>\n" }, false },
        Refusal{ "UnknownOptionAfterValidOnes", { "--ctu", "32", "--bogus", "IN", "OUT" }, 1,
                 { "unrecognized option", "HEVC encoder version" }, true },
        Refusal{ "MissingArgument", { "IN", "OUT", "--ctu" }, 1, { "requires an argument" }, true },
        Refusal{ "AmbiguousAbbreviation", { "--fra", "3", "IN", "OUT" }, 1, { "ambiguous" }, true },
        Refusal{ "TrailingTextInFrames", { "--frames", "10x", "IN", "OUT" }, 1,
                 { "zorv [error]: invalid argument: frames = 10x\n" }, false },
        Refusal{ "EmptySeek", { "--seek=", "IN", "OUT" }, 1, { "invalid argument: seek = \n" }, false },
        Refusal{ "ValueTheParserRefuses", { "--me", "warp", "IN", "OUT" }, 1, { "zorv [error]: invalid argument: me = warp\n" }, false },
        Refusal{ "NameTheParserDoesNotKnow", { "--no-dither", "IN", "OUT" }, 1, { "invalid argument: no-dither" }, false },
        Refusal{ "UnknownPreset", { "--preset", "warp", "IN", "OUT" }, 1, { "zorv [error]: preset or tune unrecognized\n" }, false },
        Refusal{ "CtuInfo", { "--input-res", "64x64", "--ctu-info", "1", "IN", "OUT" }, 1,
                 { "zorv [error]: ctu-info needs CTU information from the library interface" }, false },
        Refusal{ "MissingInput", { "--input-res", "64x64", "/nonexistent/in.yuv", "OUT" }, 1,
                 { "zorv [error]: unable to open input file </nonexistent/in.yuv>\n" }, false },
        Refusal{ "InputDepthBelow8", { "--input-res", "64x64", "--fps", "25", "--input-depth", "7", "IN", "OUT" }, 1,
                 { "zorv [error]: Input bit depth (7) must be between 8 and 16\n" }, false },
        Refusal{ "SeekPastTheEnd", { "--input-res", "64x64", "--fps", "25", "--seek", "12", "IN", "OUT" }, 1,
                 { "zorv [error]: unable to open input file <" }, false },
        Refusal{ "UnwritableOutput", { "--input-res", "64x64", "--fps", "25", "IN", "/nonexistent/out.hevc" }, 1,
                 { "zorv [error]: failed to open output file </nonexistent/out.hevc> for writing\n" }, false },
        Refusal{ "ProfileRefused", { "--input-res", "64x64", "--fps", "25", "--input-csp", "i444", "--profile", "main",
                                     "IN", "OUT" }, 1, { "[error]" }, false },
        Refusal{ "EncoderRefusesTheParameters", { "--input-res", "64x64", "--fps", "25", "--ctu", "16",
                                                  "--min-cu-size", "32", "IN", "OUT" }, 2,
                 { "zorv [error]: failed to open encoder\n" }, false }),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// ---- Encodes

TEST_F(Program, EncodesEveryPictureWithInfoLinesAndTheStatusLine)
{
    CliRun r = run(with({ "--recon", recon, in, "-o", out }));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("yuv  [info]: 64x64 fps 25/1 i420p8 frames 0 - 9 of 10\n")) << r.err;
    EXPECT_TRUE(r.has("yuv  [info]: reconstructed images 64x64 fps 25/1 i420\n")) << r.err;
    EXPECT_TRUE(r.has("raw  [info]: output file: " + out + "\n")) << r.err;
    // The first status line comes with the first picture; the last line
    // clears it.
    EXPECT_TRUE(r.has("[10.0%] 1/10 frames, ")) << r.err;
    EXPECT_TRUE(r.has(std::string(80, ' ') + "\r")) << r.err;
    EXPECT_EQ(r.err.find("aborted"), std::string::npos);

    std::string stream = readFile(out);
    std::vector<Unit> u = units(stream);
    // Three parameter sets, VPS, SPS and PPS, and at least one unit for each of the ten pictures.
    ASSERT_GE(u.size(), 13u);
    EXPECT_EQ(u[0].type, 32);
    EXPECT_EQ(u[1].type, 33);
    EXPECT_EQ(u[2].type, 34);
    std::vector<Coded> coded = codedPictures(stream);
    ASSERT_EQ(coded.size(), 10u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(coded[i].poc, i);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 61440 bytes of picture data
    // twice. The encoder passes pictures through, so the reconstruction must equal the input byte
    // for byte.
    EXPECT_TRUE(readFile(recon) == clipFrames(0, 10));
}

struct Y4mCase
{
    const char* name;
    // The ending matters: .y4m alone selects the y4m reader, any other name here needs --y4m.
    const char* file;
    std::vector<std::string> args;
    const char* info;
};

class ProgramY4m : public Program, public testing::WithParamInterface<Y4mCase>
{
};

TEST_P(ProgramY4m, HeaderFillsWhatTheCommandLineLeftOpen)
{
    const Y4mCase& c = GetParam();
    std::string y4m = path(c.file);
    std::string body = "YUV4MPEG2 W64 H64 F30:1 A12:11 C420jpeg\n";
    for (int f = 0; f < 3; f++)
        body += "FRAME\n" + clipFrames(f, 1);
    writeFile(y4m, body);
    // with() is not used here, since its --input-res and --fps would hide what the header
    // supplies.
    std::vector<std::string> args = c.args;
    args.insert(args.end(), { "--frame-threads", "1", "--no-wpp", "--recon", recon, y4m, out });
    CliRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has(c.info)) << r.err;
    EXPECT_TRUE(readFile(recon) == clipFrames(0, 3));
}

// Without options the rate 30/1 and the ratio 12:11 come from the header. A value on the command
// line wins over it: --fps 25/1 replaces the rate, and --sar takes either a ratio such as 4:3 or a
// table index, where 3 means 10:11.
INSTANTIATE_TEST_SUITE_P(
    Header, ProgramY4m,
    testing::Values(Y4mCase{ "ByName", "in.y4m", {}, "y4m  [info]: 64x64 fps 30/1 i420p8 sar 12:11 frames 0 - 2 of 3\n" },
                    Y4mCase{ "Forced", "in.pictures", { "--y4m" }, "y4m  [info]: 64x64 fps 30/1 i420p8 sar 12:11" },
                    Y4mCase{ "CommandLineRateAndRatioKept", "in.y4m", { "--fps", "25/1", "--sar", "3" },
                             "y4m  [info]: 64x64 fps 25/1 i420p8 sar 10:11" },
                    Y4mCase{ "ExplicitRatioKept", "in.y4m", { "--sar", "4:3" },
                             "y4m  [info]: 64x64 fps 30/1 i420p8 sar 4:3" }),
    [](const testing::TestParamInfo<Y4mCase>& i) { return std::string(i.param.name); });

TEST_F(Program, NoProgressShowsNoStatusLine)
{
    CliRun r = run(with({ "--no-progress", in, out }));
    ASSERT_EQ(r.status, 0) << r.err;
    // The comma matters: the input's info line also contains "frames" but never "frames, ".
    EXPECT_FALSE(r.has("frames, "));
    EXPECT_FALSE(r.has(std::string(80, ' ')));
}

struct Counting
{
    const char* name;
    std::vector<std::string> args;
    // The first picture and the number of pictures that should come out, in terms of the clip's
    // own numbering.
    int first, count;
    const char* info;
};

class ProgramCounting : public Program, public testing::WithParamInterface<Counting>
{
};

// Checks the choice three ways: the range in the info line, the number of coded pictures, and the
// reconstruction, which shows that the right pictures were taken and not just the right number.
TEST_P(ProgramCounting, SeekAndFramesChooseThePictures)
{
    const Counting& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), { "--recon", recon, in, out });
    CliRun r = run(with(args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has(c.info)) << r.err;
    EXPECT_EQ(codedPictures(readFile(out)).size(), (size_t)c.count);
    EXPECT_TRUE(readFile(recon) == clipFrames(c.first, c.count));
}

// The last picture shown is seek + frames - 1, so skipping 2 and taking 4 gives 2 - 5. The range
// reflects the request and not the file: asking for 25 shows 0 - 24 of 10, yet only ten pictures
// are encoded.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ProgramCounting,
    testing::Values(Counting{ "SeekOnly", { "--seek", "3" }, 3, 7, " frames 3 - 9 of 10\n" },
                    Counting{ "FrameSkipAndFrames", { "--frame-skip", "2", "-f", "4" }, 2, 4, " frames 2 - 5 of 10\n" },
                    Counting{ "HexadecimalFrames", { "--frames", "0x6" }, 0, 6, " frames 0 - 5 of 10\n" },
                    Counting{ "FramesBeyondTheFile", { "--frames", "25" }, 0, 10, " frames 0 - 24 of 10\n" }),
    [](const testing::TestParamInfo<Counting>& i) { return std::string(i.param.name); });

TEST_F(Program, EmptyInputIsRefusedBeforeAnyOutput)
{
    writeFile(in, "");
    CliRun r = run(with({ in, out }));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.has("zorv [error]: input file <" + in + "> holds no picture\n")) << r.err;
    // The output must not even have been created, so the input has to be checked before the output
    // is opened.
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(Program, StandardInputAndOutput)
{
    CliRunOptions options;
    options.stdinPath = in;
    CliRun s = run(with({ "--input", "-", "--output", "-" }), options);
    ASSERT_EQ(s.status, 0) << s.err;
    std::vector<Coded> coded = codedPictures(s.out);
    ASSERT_EQ(coded.size(), 10u);
    // The length 4 is given because the literal contains zero bytes, at which a plain C string
    // would end. The start code in first place shows that no text precedes the stream.
    EXPECT_EQ(s.out.compare(0, 4, std::string("\0\0\0\1", 4)), 0);
    EXPECT_TRUE(s.has("raw  [info]: output file: -\n"));
    EXPECT_TRUE(s.has(" unknown frame count\n")) << s.err;
    EXPECT_EQ(s.out.find("[info]"), std::string::npos);
}

TEST_F(Program, QpFileForcesItsPictures)
{
    std::string qp = path("qp.txt");
    // The second line has no QP, which is allowed: the type is forced and the QP left to the
    // encoder.
    writeFile(qp, "0 I 20\n2 P\n5 B 30\n");
    CliRun r = run(with({ "--qpfile", qp, in, out }));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Coded> coded = codedPictures(readFile(out));
    ASSERT_EQ(coded.size(), 10u);
    // The forced QP is the file's value plus one, 20 giving 21, so that 0 can mean none. The slice
    // types seen here are 1 for I, 3 for P, 4 for B and 0 where the file says nothing.
    EXPECT_EQ(coded[0], (Coded{ 0, 1, 21 }));
    EXPECT_EQ(coded[1], (Coded{ 1, 0, 0 }));
    EXPECT_EQ(coded[2], (Coded{ 2, 3, 0 }));
    EXPECT_EQ(coded[3], (Coded{ 3, 0, 0 }));
    EXPECT_EQ(coded[5], (Coded{ 5, 4, 31 }));
}

TEST_F(Program, QpFileWithABadLineIsRefusedBeforeEncoding)
{
    std::string qp = path("qp.txt");
    // The bad line follows two good ones, so the refusal shows that the file is read to that point
    // before the output is created. Lines are counted from 1.
    writeFile(qp, "0 I 20\n2 P\n3 X\n5 B 30\n");
    CliRun r = run(with({ "--qpfile", qp, in, out }));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.has("zorv [error]: qpfile <" + qp + "> line 3: no frame type I, i, K, P, B or b\n")) << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(Program, QpFileThatCannotBeOpenedRefusesTheRun)
{
    CliRun r = run(with({ "--qpfile", "/nonexistent/qp.txt", in, out }));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("zorv [error]: /nonexistent/qp.txt qpfile not found or error in opening qp file\n"));
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(Program, ReconThatCannotBeOpenedRefusesTheRun)
{
    CliRun r = run(with({ "--recon", "/nonexistent/r.yuv", in, out }));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("zorv [error]: unable to write reconstructed outputs file </nonexistent/r.yuv>: "
                      "No such file or directory\n")) << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(Program, OtherBuildDepthFallsBackToThisBuild)
{
    // Asking for another bit depth only brings a warning; the run goes on and codes all ten
    // pictures.
    CliRun r = run(with({ "--output-depth", "10", in, out }));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("zorv [warning]: falling back to default bit-depth\n"));
    EXPECT_EQ(codedPictures(readFile(out)).size(), 10u);
}

TEST_F(Program, AbbreviationTakesTheFirstEntryAlike)
{
    // The shortened name is accepted here, whereas --fra in the refusals is reported as ambiguous.
    CliRun r = run(with({ "--psy", "1.5", in, out }));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Program, DitheredDeepInputBecomesEightBits)
{
    writeFile(in, clipFrames(0, 3, 2));
    CliRun r = run(with({ "--input-depth", "10", "--dither", "--recon", recon, in, out }));
    ASSERT_EQ(r.status, 0) << r.err;
    // The samples v << 2 | 3 of the clip dither back to v, give or take one.
    std::string got = readFile(recon), want = clipFrames(0, 3);
    ASSERT_EQ(got.size(), want.size());
    // The casts are needed where char is signed: 0x7f and 0x80 would otherwise seem 255 apart
    // instead of 1.
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_LE(std::abs((unsigned char)got[i] - (unsigned char)want[i]), 1) << i;
}

// ---- Failures while encoding

TEST_F(Program, EncoderAbortEndsWithStatus4)
{
    // No delay, and the fourth call fails: three pictures are out when the fourth has been read.
    // What was written before the failure stays in the file.
    CliRun r = run(with({ in, out }), withDouble("0,4"));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(r.has("aborted at input frame 4, output frame 3\n")) << r.err;
    EXPECT_EQ(codedPictures(readFile(out)).size(), 3u);
}

TEST_F(Program, EncoderAbortInTheFlushEndsWithStatus4AndNoAbortedLine)
{
    // Two pictures delayed: calls 11 and 12 flush; call 12 fails.
    CliRun r = run(with({ in, out }), withDouble("2,12"));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_FALSE(r.has("aborted at"));
    // Calls 3 to 10 give eight pictures and the first flush call a ninth; the tenth is lost with
    // call 12.
    EXPECT_EQ(codedPictures(readFile(out)).size(), 9u);
}

TEST_F(Program, FullDiskForTheStreamEndsWithTheWritersErrorAndStatus4)
{
    // Writes to /dev/full fail with "no space left". A stream this short may sit in a buffer until
    // the file is closed, and an error found that late must still set the status.
    CliRun r = run(with({ in, "/dev/full" }));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(r.has("raw  [error]: ")) << r.err;
    EXPECT_TRUE(r.has("No space left on device")) << r.err;
}

TEST_F(Program, FullDiskStopsTheEncodeAtTheFirstFailedWrite)
{
    // Enough pictures to overflow the stream's buffer long before the end.
    CliRunOptions options;
    options.stdinPath = "/dev/zero";
    // /dev/zero never ends, so --frames is what limits the run if the failed write does not stop
    // it.
    CliRun r = run(with({ "--input", "-", "--frames", "3000", "-o", "/dev/full" }), options);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(r.has("raw  [error]: writing the bitstream failed: No space left on device\n")) << r.err;
    int input = 0, output = 0;
    size_t at = r.err.find("aborted at input frame ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(sscanf(r.err.c_str() + at, "aborted at input frame %d, output frame %d", &input, &output), 2);
    EXPECT_GT(input, 0);
    // Fewer than 3000 pictures read shows that the loop ended at the failed write and did not run
    // on to the end. With no delay, input and output counts are equal.
    EXPECT_LT(input, 3000);
    EXPECT_EQ(output, input);
}

TEST_F(Program, FullDiskForTheReconEndsWithTheWritersErrorAndStatus4)
{
    // With one picture there is no later write at which an earlier failure could be noticed, so it
    // must also be reported at the end of the run.
    for (const char* frames : { "1", "10" })
    {
        CliRun r = run(with({ "--frames", frames, "--recon", "/dev/full", in, out }));
        EXPECT_EQ(r.status, 4) << frames << r.err;
        EXPECT_TRUE(r.has("yuv  [error]: ")) << frames << r.err;
        EXPECT_TRUE(r.has("No space left on device")) << frames << r.err;
    }
}

TEST_F(Program, CtrlCStopsReadingSkipsTheFlushAndExitsZero)
{
    std::string csv = path("log.csv");
    CliRunOptions options;
    options.stdinPipe = true;
    options.env = { "ZORV_DOUBLE=2,0" };
    options.whileRunning = [&](const ChildInput& child) {
        // A failed ASSERT in this function leaves only the function; the test itself goes on.
        ASSERT_TRUE(writeAll(child.stdinFd, clipFrames(0, 3)));
        // The first status line comes after the third picture (two are
        // delayed); the program then waits for the fourth.
        for (int i = 0; i < 1000 && readFile(child.errPath).find("1 frames") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Gives the program time to get back to its blocking read before the signal arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(child.pid, SIGINT);
        // Lets a read that is still waiting finish, so the program can get to the point where it
        // stops. The result is ignored because the child may have stopped reading already.
        writeAll(child.stdinFd, clipFrames(3, 2));
    };
    CliRun r = run(with({ "--csv", csv, "--recon", recon, "-", out }), options);
    EXPECT_EQ(r.status, 0) << r.err;
    int input = 0, output = 0;
    size_t at = r.err.find("aborted at input frame ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(sscanf(r.err.c_str() + at, "aborted at input frame %d, output frame %d", &input, &output), 2);
    // Depends on whether the signal ends the waiting read or is noticed only after the fourth
    // picture has come in.
    EXPECT_TRUE(input == 3 || input == 4) << input;
    // Two pictures are still held by the encoder, and without a flush they never come out.
    EXPECT_EQ(output, input - 2);
    // Nothing flushed: the stream and the recon stop at the last picture out.
    EXPECT_EQ(codedPictures(readFile(out)).size(), (size_t)output);
    EXPECT_TRUE(readFile(recon) == clipFrames(0, output));
    // No summary row: the log holds its header alone.
    EXPECT_EQ(count(readFile(csv), "\n"), 1u);
}

TEST_F(Program, CsvSummaryRowAfterACompleteRun)
{
    std::string csv = path("log.csv");
    CliRun r = run(with({ "--csv", csv, in, out }));
    ASSERT_EQ(r.status, 0) << r.err;
    // The header and one summary row.
    EXPECT_EQ(count(readFile(csv), "\n"), 2u);
}

TEST_F(Program, PlayerGetsTheReconstructedPicturesAsY4m)
{
    std::string played = path("played.y4m");
    // The command contains a redirection, so it relies on being run by a shell.
    CliRun r = run(with({ "--recon-y4m-exec", "cat > " + played, in, out }));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string y4m = readFile(played);
    EXPECT_EQ(y4m.rfind("YUV4MPEG2 W64 H64 F25:1", 0), 0u) << y4m.substr(0, 40);
    // Every picture, in order, each whole: the pictures still queued when
    // the encode ends are sent before the player is closed.
    size_t frames = 0;
    // Each step jumps over the 6-byte frame header and the whole picture, so picture data that
    // happened to contain the same text would not count as a frame.
    for (size_t at = y4m.find("FRAME\n"); at != std::string::npos; at = y4m.find("FRAME\n", at + 6 + FRAME))
    {
        // Catches a picture cut short at the end of the file.
        ASSERT_LE(at + 6 + FRAME, y4m.size());
        EXPECT_TRUE(y4m.compare(at + 6, FRAME, clipFrames((int)frames, 1)) == 0) << "picture " << frames;
        frames++;
    }
    EXPECT_EQ(frames, 10u);
    EXPECT_EQ(codedPictures(readFile(out)).size(), 10u);

    // A player that fails ends the streaming, not the encode; the run then
    // fails, naming the command.
    CliRun quits = run(with({ "--recon-y4m-exec", "exit 3", in, out }));
    EXPECT_EQ(quits.status, 4) << quits.err;
    EXPECT_TRUE(quits.has("exec [error]: the player command <exit 3> failed: it exited with status 3\n"))
        << quits.err;
    EXPECT_EQ(codedPictures(readFile(out)).size(), 10u);
}

} // namespace
