// The yatz command line run from outside over the encoder double: options,
// selection of modules, the encode loop's timestamps, QP file, timecode
// output, status line, Ctrl-C, failures and the help levels.
#include "tests/yatz/cli_run.h"
#include "tests/yatz/encoder_double/encoder_double.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Many expectations spell this size out ("32x16p", the name clip_32x16.yuv, "64x16" after a 2:1
// aspect), so changing either constant means changing those literals too. One 4:2:0 frame is 512
// luma bytes plus two chroma planes of 128, 768 in all.
const int W = 32, H = 16;

std::string frame_bytes(int k, int w = W, int h = H)
{
    // A full luma plane followed by two quarter-size chroma planes gives w * h * 3 / 2 bytes, so w
    // and h must be even for the planes to divide evenly.
    std::string f((size_t)(w * h * 3 / 2), 0);
    // The sum wraps modulo 256 in the cast. Two frames differ by 31 per step of k at the same
    // position, and since 31 is odd no two of the first 256 frames are alike. The row term is
    // there so that a shifted row or wrong stride changes the CRC as well.
    for (size_t i = 0; i < f.size(); i++)
        f[i] = (char)(k * 31 + i * 7 + (i / (size_t)w) * 3);
    return f;
}

// The tags go into the stream header unchanged, so a caller can give a rate ("F24000:1001") or add
// an interlacing tag ("F25:1 It"). With the defaults the header is 24 bytes and a frame is 774:
// "FRAME", a newline and 768 samples.
std::string y4m(int frames, const std::string& tags = "F25:1", int w = W, int h = H)
{
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + tags + "\n";
    for (int k = 0; k < frames; k++)
        s += "FRAME\n" + frame_bytes(k, w, h);
    return s;
}

// Returns the path it wrote, so a call can stand directly in an argument list.
std::string write_y4m(const std::string& name, int frames, const std::string& tags = "F25:1", int w = W, int h = H)
{
    std::string path = testsupport::tempPath(name);
    testsupport::writeFile(path, y4m(frames, tags, w, h));
    return path;
}

// The CRC text the double writes for input frame k (8-bit samples).
std::string crc_text(int k)
{
    // Uses the default frame size, so the result matches only inputs written at 32x16 whose
    // samples reach the encoder uncropped.
    std::string f = frame_bytes(k);
    const uint8_t* p = (const uint8_t*)f.data();
    // One checksum per plane in Y, U, V order. The lengths 512, 128 and 128 add up to the 768
    // bytes of the frame, so p ends exactly at the end of f.
    size_t sizes[3] = {(size_t)(W * H), (size_t)(W * H / 4), (size_t)(W * H / 4)};
    std::string s;
    for (int i = 0; i < 3; i++) {
        // The longest piece is a comma, eight hex digits and the terminator, 10 bytes, which fits
        // in 12.
        char c[12];
        // The CRC starts again from 0 for each plane, so the three values are independent and
        // joined by commas, as in "aaaaaaaa,bbbbbbbb,cccccccc".
        snprintf(c, sizeof(c), "%s%08x", i ? "," : "", yatz_double_crc32(0, p, sizes[i]));
        s += c;
        p += sizes[i];
    }
    return s;
}

// Keeps H.264 unit types 1 (non-IDR slice) and 5 (IDR slice) in stream order, leaving out
// parameter sets (7, 8) and SEI (6). Counting pictures this way relies on one slice unit per
// picture.
std::vector<CliUnit> pictures(const CliRun& r)
{
    std::vector<CliUnit> out;
    for (const CliUnit& u : r.units)
        if (u.type == 1 || u.type == 5)
            out.push_back(u);
    return out;
}

// The value of "key=" in a picture unit's text.
long long field(const CliUnit& u, const std::string& key)
{
    // The first occurrence of the key counts. A missing key gives -9999, a value no expectation
    // here uses, so the comparison fails with a readable number instead of an exception. The
    // conversion stops at the first character after the number.
    size_t at = u.payload.find(key + "=");
    return at == std::string::npos ? -9999 : std::stoll(u.payload.substr(at + key.size() + 1));
}

// A quiet encode of `in` into `out` with these options first.
std::vector<std::string> encode_args(std::vector<std::string> options, const std::string& out, const std::string& in)
{
    // The options parameter is taken by value, so appending leaves the caller's list alone. The
    // input name goes last, as the positional argument.
    for (const std::string& a : {std::string("--no-progress"), std::string("-o"), out, in})
        options.push_back(a);
    return options;
}

// Reads the first SEI unit, where the encoder double records its options. The result is empty if
// the stream has none, which makes a later search for an option fail rather than crash.
std::string options_text(const CliRun& r)
{
    for (const CliUnit& u : r.units)
        if (u.type == 6)
            return u.payload;
    return "";
}

TEST(CliMain, RawOutputCarriesEveryFrame)
{
    std::string in = write_y4m("in.y4m", 5), out = testsupport::tempPath("out.264");
    CliRun r = run_cli({"--no-progress", "-o", out, in});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.units.size(), 3u);
    // A raw stream opens with SPS (7), PPS (8) and the SEI (6) holding the options, ahead of any
    // picture. The check for at least three units must come first, or these indexes could run past
    // the end.
    EXPECT_EQ(r.units[0].type, 7);
    EXPECT_EQ(r.units[1].type, 8);
    EXPECT_EQ(r.units[2].type, 6);
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // test; the same idiom is used on the help and version text below.
    EXPECT_EQ(r.units[2].payload.rfind("options: ", 0), 0u);
    std::vector<CliUnit> pics = pictures(r);
    ASSERT_EQ(pics.size(), 5u);
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(field(pics[k], "n"), k);
        // At a constant rate one frame is one timebase tick, so pts equals the frame number.
        EXPECT_EQ(field(pics[k], "pts"), k);
        // crc_text covers 8-bit samples, so a build with deeper samples cannot be compared with it
        // and checks only the numbering.
        if (YATZ_BIT_DEPTH == 8) {
            EXPECT_NE(pics[k].payload.find("crc=" + crc_text(k)), std::string::npos) << pics[k].payload;
        }
    }
    EXPECT_TRUE(r.has("y4m [info]: 32x16p 0:0 @ 25/1 fps (cfr)\n")) << r.err;
    EXPECT_TRUE(r.has("encoded 5 frames, ")) << r.err;
}

TEST(CliMain, MatroskaHoldsTheSameUnits)
{
    std::string in = write_y4m("in.y4m", 4), raw = testsupport::tempPath("out.264"), mkv = testsupport::tempPath("out.mkv");
    CliRun a = run_cli({"--no-progress", "-o", raw, in});
    CliRun b = run_cli({"--no-progress", "-o", mkv, in});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<CliUnit> pa = pictures(a), pb = pictures(b);
    ASSERT_EQ(pa.size(), 4u);
    ASSERT_EQ(pb.size(), pa.size());
    // Equal payloads cover the numbering, timestamps and checksums in one comparison, so the
    // container may change the framing of a unit but not its content.
    for (size_t k = 0; k < pa.size(); k++)
        EXPECT_EQ(pa[k].payload, pb[k].payload);
    // The track's private data gives back SPS and PPS; the SEI rides in the
    // first block.
    ASSERT_GE(b.units.size(), 3u);
    EXPECT_EQ(b.units[0].type, 7);
    EXPECT_EQ(b.units[1].type, 8);
    EXPECT_EQ(options_text(b), options_text(a));
    // An output name without a dot is its own extension; --stdout is --muxer.
    std::string dir = testsupport::tempPath("dir");
    mkdir(dir.c_str(), 0700);
    CliRunOptions in_dir;
    // The relative output names below are resolved in this directory, which lets a bare name such
    // as "mkv" be given without any dot from a path in front of it.
    in_dir.cwd = dir;
    struct Case
    {
        std::vector<std::string> args;
        std::string file;
        bool matroska;
    };
    // The four cases show the order of choice: a bare "mkv" counts as an extension, --stdout
    // decides when the name "out" says nothing, the same "out" without it falls back to a raw
    // stream, and the extension is matched without regard to case.
    for (const Case& c : {Case{{"-o", "mkv"}, "mkv", true}, Case{{"--stdout", "mkv", "-o", "out"}, "out", true},
                          Case{{"-o", "out"}, "out", false}, Case{{"-o", "x.MKV"}, "x.MKV", true}}) {
        std::vector<std::string> args = c.args;
        args.push_back("--no-progress");
        args.push_back(in);
        CliRun r = run_cli(args, in_dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string head = testsupport::readFile(dir + "/" + c.file).substr(0, 4);
        // These four bytes are the EBML signature that begins a Matroska file. A raw stream starts
        // differently, so one comparison covers both outcomes.
        EXPECT_EQ(head == std::string("\x1a\x45\xdf\xa3"), c.matroska) << c.file;
        // Two cases write a file named "out", first Matroska and then raw. Removing it after each
        // run keeps a later case from reading an earlier result.
        unlink((dir + "/" + c.file).c_str());
    }
}

TEST(CliMain, InputSelectionByNameAndDemuxer)
{
    std::string out = testsupport::tempPath("out.264");
    std::string y4m_file = write_y4m("in.y4m", 3);
    std::string raw_bytes = frame_bytes(0) + frame_bytes(1) + frame_bytes(2);
    std::string sized = testsupport::tempPath("clip_32x16.yuv"), other = testsupport::tempPath("clip.dat");
    testsupport::writeFile(sized, raw_bytes);
    testsupport::writeFile(other, raw_bytes);
    struct Case
    {
        std::vector<std::string> args;
        std::string stdin_path;
        std::string log; // the reader's info line
    };
    // A name ending in .yuv with the size in it needs no --input-res, while .dat and standard
    // input do. The expected prefix tells which way the reader was chosen: "yuv" for the .yuv
    // name, "raw" for the other raw inputs. The last case also shows --fps replacing the default
    // rate of a raw file.
    const std::vector<Case> cases = {
        {{"--demuxer", "y4m", "-"}, y4m_file, "y4m [info]: 32x16p"},
        {{"--stdin", "y4m", "-"}, y4m_file, "y4m [info]: 32x16p"},
        {{"--input-res", "32x16", "-"}, sized, "raw [info]: 32x16p"},
        {{sized}, "", "yuv [info]: 32x16p"},
        {{"--input-res", "32x16", other}, "", "raw [info]: 32x16p"},
        {{"--demuxer", "raw", "--input-res", "32x16", "--fps", "30", other}, "", "raw [info]: 32x16p 0:0 @ 30/1 fps"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--no-progress", "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRunOptions o;
        o.stdinPath = c.stdin_path;
        CliRun r = run_cli(args, o);
        ASSERT_EQ(r.status, 0) << c.log << "\n" << r.err;
        EXPECT_TRUE(r.has(c.log)) << c.log << "\n" << r.err;
        std::vector<CliUnit> pics = pictures(r);
        ASSERT_EQ(pics.size(), 3u) << c.log;
        if (YATZ_BIT_DEPTH == 8) {
            // The last frame is compared because a wrong frame size or a wrong offset would have
            // built up by then, while frame 0 could still look right.
            EXPECT_NE(pics[2].payload.find(crc_text(2)), std::string::npos) << c.log;
        }
    }
    // This build reads no AviSynth scripts.
    CliRun avs = run_cli({"--no-progress", "-o", out, testsupport::tempPath("script.avs")});
    EXPECT_EQ(avs.status, 255);
    EXPECT_TRUE(avs.has("could not open input file `")) << avs.err;
    // A raw stream on standard output.
    CliRun piped = run_cli({"--no-progress", "-o", "-", y4m_file});
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Three leading units (SPS, PPS, SEI) and three pictures. The captured standard output is
    // parsed as the stream itself, so messages must go to standard error.
    EXPECT_EQ(annexb_units(piped.out).size(), 3u + 3u);
}

TEST(CliMain, UserFilterChain)
{
    std::string in = write_y4m("in.y4m", 6), out = testsupport::tempPath("out.264");
    // A cycle of 2 keeping position 0 passes input frames 0, 2 and 4 of the six, so output picture
    // k must carry the checksum of frame 2 * k.
    CliRun every = run_cli({"--no-progress", "--vf", "select_every:2,0", "-o", out, in});
    ASSERT_EQ(every.status, 0) << every.err;
    std::vector<CliUnit> pics = pictures(every);
    ASSERT_EQ(pics.size(), 3u);
    for (int k = 0; k < 3; k++) {
        if (YATZ_BIT_DEPTH == 8) {
            EXPECT_NE(pics[k].payload.find(crc_text(2 * k)), std::string::npos) << k;
        }
    }
    // Filters are separated by a slash. Keeping position 1 of each 3 passes frames 1 and 4, hence
    // two pictures; their checksums are not compared because the crop has changed the samples.
    CliRun two = run_cli({"--no-progress", "--vf", "crop:0,0,16,0/select_every:3,1", "-o", out, in});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(pictures(two).size(), 2u);
    struct Case
    {
        std::string chain;
        std::string message;
    };
    // Each failure comes from a different place: "cache" refuses to be asked for by a user, "blur"
    // is no known filter and is reported by the program itself, and crop rejects 3 columns, which
    // is not a whole number of 4:2:0 chroma samples.
    for (const Case& c : {Case{"cache:5", "cache [error]: "}, Case{"blur", "yatz [error]: invalid filter `blur'\n"},
                          Case{"crop:0,0,3,0", "crop [error]: "}}) {
        CliRun r = run_cli({"--no-progress", "--vf", c.chain, "-o", out, in});
        EXPECT_EQ(r.status, 255) << c.chain;
        EXPECT_TRUE(r.has(c.message)) << c.chain << ": " << r.err;
    }
}

// mkvmerge's description of a Matroska file.
std::string mkv_description(const std::string& path)
{
    // Needs mkvmerge on the machine. -J prints JSON, and its error output is dropped so that the
    // tests search only the description. The path is put in single quotes and must not contain
    // one.
    return cli_command_output("mkvmerge -J '" + path + "' 2>/dev/null");
}

TEST(CliMain, UserOverridesReachTheContainer)
{
    std::string in = write_y4m("in.y4m", 3), mkv = testsupport::tempPath("out.mkv");
    struct Case
    {
        std::vector<std::string> options;
        std::string display;
        std::string duration; // of one frame, in nanoseconds
    };
    // At 25 fps a frame lasts 1000000000 / 25 = 40000000 ns, at 50 fps 20000000. A 2:1 sample
    // aspect doubles the display width from 32 to 64 and leaves the height at 16.
    for (const Case& c : {Case{{}, "\"display_dimensions\": \"32x16\"", "\"default_duration\": 40000000"},
                          Case{{"--sar", "2:1", "--fps", "50"}, "\"display_dimensions\": \"64x16\"",
                               "\"default_duration\": 20000000"}}) {
        CliRun r = run_cli(encode_args(c.options, mkv, in));
        ASSERT_EQ(r.status, 0) << r.err;
        std::string d = mkv_description(mkv);
        EXPECT_NE(d.find(c.display), std::string::npos) << d;
        EXPECT_NE(d.find(c.duration), std::string::npos) << d;
    }
}

// Timecode input: its pts reach the encoder (extrapolated past the file),
// select_every and fix_vfr_pts run on them, and Matroska writes a VFR track
// whose last duration comes from the two largest pts.
TEST(CliMain, TimecodeInputGivesThePts)
{
    // Six frames against files with as few as four stamps, so the missing pts have to be
    // extrapolated.
    std::string in = write_y4m("in.y4m", 6), out = testsupport::tempPath("out.264"), tc = testsupport::tempPath("tc.txt");
    struct Case
    {
        std::string file;
        std::vector<std::string> options;
        std::vector<long long> pts;
        // In the first case stamps 40 ms apart are 2 ticks of 1/50 s, continued to 8 and 10. In
        // the second the last gap, 100 - 67 = 33, is repeated to give 133 and 166. In the third
        // the kept frames 0, 2 and 4 bring their own durations: frame 0 lasts 4 ticks and frame 2
        // lasts 2, so the pts are 0, 4 and 6, not the original 0, 10 and 20.
        std::string message;
    } cases[] = {
        {"# timecode format v2\n0\n40\n80\n120\n", {}, {0, 2, 4, 6, 8, 10},
         "timecode [info]: automatic timebase generation 1/50\n"},
        {"# timecode format v2\n0\n33\n67\n100\n", {"--timebase", "1/1000"}, {0, 33, 67, 100, 133, 166},
         "timecode [info]: input timecode file missing data for frame 4 and later\n"},
        {"# timecode format v2\n0\n40\n100\n120\n200\n210\n", {"--vf", "select_every:2,0"}, {0, 4, 6},
         "timecode [info]: automatic timebase generation 1/100\n"},
        {"# timecode format v1\nassume 25\n", {"--timebase", "0"},
         {}, "timecode [error]: timebase numerator must be at least 1\n"},
    };
    for (const Case& c : cases) {
        testsupport::writeFile(tc, c.file);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--tcfile-in", tc});
        CliRun r = run_cli(encode_args(options, out, in));
        EXPECT_TRUE(r.has(c.message)) << r.err;
        // An empty pts list marks a case that must fail. The loop goes on to the next case before
        // looking at pictures, since no encode took place.
        if (c.pts.empty()) {
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(r.has("yatz [error]: timecode input failed\n")) << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<long long> pts;
        for (const CliUnit& u : pictures(r))
            pts.push_back(field(u, "pts"));
        EXPECT_EQ(pts, c.pts) << c.file;
    }

    std::string mkv = testsupport::tempPath("out.mkv");
    // Index 2 must stay the file with six uneven stamps, because the duration expected below is
    // worked out from it. Here all six frames are encoded, without select_every.
    testsupport::writeFile(tc, cases[2].file);
    CliRun r = run_cli(encode_args({"--tcfile-in", tc}, mkv, in));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string d = mkv_description(mkv);
    // A default duration would declare a constant frame rate, so a variable-rate track must not
    // have one.
    EXPECT_EQ(d.find("default_duration"), std::string::npos) << d;
    EXPECT_NE(d.find("\"duration\": 220000000"), std::string::npos) << d; // 21 + (21 - 20) ticks of 10 ms
}

// Threaded input changes nothing in the output: files, standard input,
// mapped raw frames and timecodes below it.
TEST(CliMain, ThreadedInputGivesTheSameOutput)
{
    std::string y4m_in = write_y4m("in.y4m", 7), raw_in = testsupport::tempPath("in_32x16.yuv"), tc = testsupport::tempPath("tc.txt");
    std::string raw_bytes;
    for (int k = 0; k < 7; k++)
        raw_bytes += frame_bytes(k);
    testsupport::writeFile(raw_in, raw_bytes);
    // Three stamps for seven frames, so the threaded run also covers the extrapolated pts.
    testsupport::writeFile(tc, "# timecode format v2\n0\n40\n100\n");
    struct Case
    {
        std::vector<std::string> args;
        std::string stdin_path;
    } cases[] = {
        {{y4m_in}, ""},
        {{raw_in}, ""},
        {{"--demuxer", "y4m", "-"}, y4m_in},
        {{"--tcfile-in", tc, y4m_in}, ""},
    };
    for (const Case& c : cases) {
        std::string outputs[2];
        for (int threaded = 0; threaded < 2; threaded++) {
            std::string out = testsupport::tempPath(threaded ? "threaded.264" : "direct.264");
            // Both runs pin the encoder to one thread, which leaves --thread-input as the only
            // option that differs apart from the output name.
            std::vector<std::string> args = {"--no-progress", "--threads", "1", "-o", out};
            if (threaded)
                args.push_back("--thread-input");
            args.insert(args.end(), c.args.begin(), c.args.end());
            CliRunOptions o;
            o.stdinPath = c.stdin_path;
            CliRun r = run_cli(args, o);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(pictures(r).size(), 7u) << c.args.back();
            outputs[threaded] = testsupport::readFile(out);
        }
        // Whole files are compared, including the options SEI, so --thread-input must leave no
        // trace in the recorded options either.
        EXPECT_EQ(outputs[0], outputs[1]) << c.args.back();
    }
}

TEST(CliMain, SeekAndFrameCount)
{
    std::string in = write_y4m("in.y4m", 6), out = testsupport::tempPath("out.264");
    CliRun r = run_cli({"--no-progress", "--seek", "2", "--frames", "3", "-o", out, in});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<CliUnit> pics = pictures(r);
    ASSERT_EQ(pics.size(), 3u);
    if (YATZ_BIT_DEPTH == 8) {
        // Seeking to 2 and taking 3 encodes input frames 2, 3 and 4, so the first picture must
        // carry frame 2's checksum.
        EXPECT_NE(pics[0].payload.find(crc_text(2)), std::string::npos);
    }
    // At or past the end: nothing to encode, refused before the encoder
    // opens.
    for (const char* seek : {"6", "9"}) {
        CliRun past = run_cli({"--no-progress", "--seek", seek, "-o", out, in});
        EXPECT_EQ(past.status, 255) << past.err;
        EXPECT_TRUE(past.has("yatz [error]: seek " + std::string(seek) + " is at or past the end of `" + in +
                             "' (6 frames)\n"))
            << past.err;
        EXPECT_FALSE(past.has("encoded "));
    }
    // Negative values count as 0.
    CliRun neg = run_cli({"--no-progress", "--seek", "-3", "--frames", "-1", "-o", out, in});
    // A frame count of 0 sets no limit, so with both values taken as 0 the whole input of six
    // frames is encoded.
    EXPECT_EQ(pictures(neg).size(), 6u);
}

TEST(CliMain, FailuresEndWithStatus255AndTheirMessage)
{
    std::string in = write_y4m("in.y4m", 3), out = testsupport::tempPath("out.264");
    // The directory is not created, so any path built from this cannot be opened for reading or
    // writing.
    std::string nodir = testsupport::tempPath("missing") + "/x";
    std::string rgb = testsupport::tempPath("in.rgb");
    // One RGB frame at 3 bytes per pixel, 32 * 16 * 3 = 1536 bytes, enough for the input to open
    // and the range check to be reached.
    testsupport::writeFile(rgb, std::string(W * H * 3, 'a'));
    struct Case
    {
        std::vector<std::string> args;
        std::string env;
        std::string message;
    };
    // A non-empty env names the encoder call the double should fail at: "open", "headers" or
    // "encode:2". The other cases fail from their arguments or files alone. The numbers with
    // trailing text, such as "3x", must be refused rather than read as 3.
    const std::vector<Case> cases = {
        {{in}, "", "yatz [error]: No output file. Run yatz --help for a list of options.\n"},
        {{"-o", out}, "", "yatz [error]: No input file. Run yatz --help for a list of options.\n"},
        {{"--muxer", "avi", "-o", out, in}, "", "Unknown muxer `avi'\n"},
        {{"--demuxer", "avi", "-o", out, in}, "", "Unknown demuxer `avi'\n"},
        {{"--pulldown", "42", "-o", out, in}, "", "Unknown pulldown `42'\n"},
        {{"--output-csp", "nv12", "-o", out, in}, "", "Unknown output csp `nv12'\n"},
        {{"--input-range", "full", "-o", out, in}, "", "Unknown input range `full'\n"},
        {{"--range", "full", "-o", out, in}, "", "Unknown range `full'\n"},
        {{"--b-pyramid", "tall", "-o", out, in}, "", "invalid argument: b-pyramid = tall\n"},
        // A short option is named as typed, its value apart or attached.
        {{"-r", "3x", "-o", out, in}, "", "invalid argument: -r = 3x\n"},
        {{"-r3x", "-o", out, in}, "", "invalid argument: -r = 3x\n"},
        {{"-b", "2", "-r", "3x", "-o", out, in}, "", "invalid argument: -r = 3x\n"},
        {{"--ref", "3x", "-o", out, in}, "", "invalid argument: ref = 3x\n"},
        {{"--qpfile", nodir, "-o", out, in}, "", "can't open qpfile `" + nodir + "'\n"},
        {{"--qpfile", "/dev/null", "-o", out, in}, "", "qpfile incompatible with non-regular file `/dev/null'\n"},
        {{"--tcfile-out", nodir, "-o", out, in}, "", "can't open `" + nodir + "'\n"},
        {{"-o", testsupport::tempPath("out.mp4"), in}, "", "not compiled with MP4 output support\n"},
        {{"-o", nodir + ".264", in}, "", "could not open output file `" + nodir + ".264'\n"},
        {{"-o", out, nodir + ".y4m"}, "", "could not open input file `" + nodir + ".y4m'\n"},
        {{"--fps", "25", "--tcfile-in", in, "-o", out, in}, "", "--fps + --tcfile-in is incompatible.\n"},
        {{"--timebase", "1/1000", "-o", out, in}, "", "--timebase is incompatible with cfr input\n"},
        {{"--input-csp", "rgb", "--input-res", "32x16", "--output-csp", "rgb", "--range", "tv", "-o", out, rgb}, "",
         "yatz [error]: RGB must be PC range"},
        {{"--pulldown", "euro", "-o", out, in}, "", "unsupported framerate for chosen pulldown\n"},
        {{"-o", out, in}, "open", "yatz_encoder_open failed\n"},
        {{"-o", testsupport::tempPath("out.mkv"), in}, "headers", "yatz_encoder_headers failed\n"},
        {{"-o", out, in}, "encode:2", "yatz_encoder_encode failed\n"},
        {{"-o", "/dev/full", in}, "", "yatz [error]: error closing output file\n"},
        {{"--profile", "main10", "-o", out, in}, "", "invalid profile: main10"},
        {{"--bogus", "-o", out, in}, "", "--bogus"},
    };
    for (const Case& c : cases) {
        CliRunOptions o;
        if (!c.env.empty())
            o.env.push_back(std::string(YATZ_ENCODER_DOUBLE_FAIL) + "=" + c.env);
        CliRun r = run_cli(c.args, o);
        EXPECT_EQ(r.status, 255) << c.message;
        EXPECT_TRUE(r.has(c.message)) << "wanted: " << c.message << "\ngot: " << r.err;
    }
    // --quiet silences the failure but not its status.
    CliRun quiet = run_cli({"--quiet", "--muxer", "avi", "-o", out, in});
    EXPECT_EQ(quiet.status, 255);
    EXPECT_EQ(quiet.err, "");
}

TEST(CliMain, ARawStreamOnAFullStandardOutputFails)
{
    std::string in = write_y4m("in.y4m", 2);
    CliRunOptions o;
    // Linux lets /dev/full be opened but fails writes to it with "no space left". With buffered
    // output the error may surface only when the stream is flushed, so the program has to check
    // the close to notice it.
    o.stdoutPath = "/dev/full";
    CliRun r = run_cli({"--no-progress", "-o", "-", in}, o);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.has("error closing output file\n")) << r.err;
}

TEST(CliMain, PulldownTimestamps)
{
    std::string out = testsupport::tempPath("out.264");
    std::string ntsc = write_y4m("film.y4m", 9, "F24000:1001");
    CliRun r = run_cli({"--no-progress", "--pulldown", "32", "-o", out, ntsc});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<CliUnit> pics = pictures(r);
    // In 3:2 pulldown pictures last 3, 2, 3 and 2 fields, or 1.5, 1, 1.5 and 1 output frames. The
    // running sums 0, 1.5, 2.5, 4, 5, 6.5, 7.5, 9, 10 with halves rounded up give this list; four
    // film frames advance it by 5.
    const std::vector<long long> want = {0, 2, 3, 4, 5, 7, 8, 9, 10};
    ASSERT_EQ(pics.size(), want.size());
    for (size_t k = 0; k < want.size(); k++)
        EXPECT_EQ(field(pics[k], "pts"), want[k]) << k;
    // euro: 24 x the factor is exactly 25 in single precision.
    CliRun euro = run_cli({"--no-progress", "--pulldown", "euro", "-o", out, write_y4m("f24.y4m", 2, "F24:1")});
    EXPECT_EQ(euro.status, 0) << euro.err;
}

TEST(CliMain, QpFileForcesTypesAndQuantisers)
{
    std::string in = write_y4m("in.y4m", 7), out = testsupport::tempPath("out.264"), qp = testsupport::tempPath("qp.txt");
    testsupport::writeFile(qp, "0 I 20\n2 P\n3 b 30\n5 P 70\n");
    CliRun r = run_cli({"--no-progress", "--qpfile", qp, "-o", out, in});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<CliUnit> pics = pictures(r);
    ASSERT_EQ(pics.size(), 7u);
    // Types as the encoder receives them: 0 automatic, 1 for I, 3 for P, 5 for b. The qp field is
    // the file's value plus one, so that 0 can mean automatic: 20 arrives as 21, and "2 P" without
    // a number forces the type but leaves qp at 0.
    const int types[5] = {1, 0, 3, 5, 0}, qps[5] = {21, 0, 0, 31, 0};
    // Stops before frame 5, whose line is accepted or refused depending on the bit depth and is
    // checked separately.
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(field(pics[k], "type"), types[k]) << k;
        EXPECT_EQ(field(pics[k], "qp"), qps[k]) << k;
    }
    // QP 70 is beyond yatz's bound and inside yatz10's.
    EXPECT_EQ(r.has("can't parse qpfile for frame 5\n"), YATZ_BIT_DEPTH == 8) << r.err;
    if (YATZ_BIT_DEPTH > 8) {
        EXPECT_EQ(field(pics[5], "qp"), 71);
    }

    testsupport::writeFile(qp, "1 X 20\n");
    CliRun bad = run_cli({"--no-progress", "--qpfile", qp, "-o", out, in});
    // An unusable line ends the use of the QP file, not the encode, so the status stays 0.
    EXPECT_EQ(bad.status, 0);
    EXPECT_TRUE(bad.has("can't parse qpfile for frame 1\n")) << bad.err;
}

// A QP-file line that cannot be used is applied in no part: its picture
// and every later one stay automatic, and the errors name the frame and
// the line. Blank lines, tabs and line-end carriage returns are blanks.
TEST(CliMain, QpFileLineUnusableIsNotApplied)
{
    const int qp_max = YATZ_BIT_DEPTH > 8 ? 81 : 69;
    const std::string beyond = std::to_string(qp_max + 1);
    struct Case
    {
        std::string file;
        int bad_frame;              // -1: every line usable
        int bad_line;
        std::vector<int> types, qps; // frames 0..4
    };
    // In the first case frame 0 is applied, frame 2 is refused and the valid line for frame 3 is
    // ignored too. 2147483647 is the largest 32-bit int, so the bound must be checked before one
    // is added; the 20-digit value does not even fit in 64 bits. Other lines fail on a two-letter
    // type, a missing type, or text after the number. The last case takes the bound itself, stored
    // as qp_max + 1.
    const std::vector<Case> cases = {
        {"0 I 20\n2 P " + beyond + "\n3 B 22\n", 2, 2, {1, 0, 0, 0, 0}, {21, 0, 0, 0, 0}},
        {"1 P 2147483647\n2 P 30\n", 1, 1, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"1 P 99999999999999999999\n", 1, 1, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"1 X 20\n", 1, 1, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"1 P -5\n", 1, 1, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"0 i 25\n2 P 30x\n3 B 20\n", 2, 2, {2, 0, 0, 0, 0}, {26, 0, 0, 0, 0}},
        {"1 Pb 30\n", 1, 1, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"1 P 30 31\n", 1, 1, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"0 I 20\n2\n3 P 30\n", 2, 2, {1, 0, 0, 0, 0}, {21, 0, 0, 0, 0}},
        {"\n0 I 20\r\n\n  2\tP  30 \n4 b\n", -1, 0, {1, 0, 3, 0, 5}, {21, 0, 31, 0, 0}},
        {"3 P " + std::to_string(qp_max) + "\n", -1, 0, {0, 0, 0, 3, 0}, {0, 0, 0, qp_max + 1, 0}},
    };
    std::string in = write_y4m("in.y4m", 5), out = testsupport::tempPath("out.264"), qp = testsupport::tempPath("qp.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::writeFile(qp, c.file);
        CliRun r = run_cli({"--no-progress", "--qpfile", qp, "-o", out, in});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<CliUnit> pics = pictures(r);
        ASSERT_EQ(pics.size(), 5u);
        for (int k = 0; k < 5; k++) {
            EXPECT_EQ(field(pics[k], "type"), c.types[k]) << k;
            EXPECT_EQ(field(pics[k], "qp"), c.qps[k]) << k;
        }
        if (c.bad_frame < 0) {
            // With all lines usable, no message may mention the QP file at all.
            EXPECT_FALSE(r.has("qpfile")) << r.err;
            continue;
        }
        EXPECT_TRUE(r.has("can't parse qpfile for frame " + std::to_string(c.bad_frame) + "\n")) << r.err;
        EXPECT_TRUE(r.has("qpfile `" + qp + "' line " + std::to_string(c.bad_line) + " (")) << r.err;
        EXPECT_TRUE(r.has("and the lines after it are not used\n")) << r.err;
    }
}

TEST(CliMain, TimecodeOutputFile)
{
    std::string in = write_y4m("in.y4m", 3), out = testsupport::tempPath("out.264"), tc = testsupport::tempPath("tc.txt");
    CliRun r = run_cli({"--no-progress", "--tcfile-out", tc, "-o", out, in});
    ASSERT_EQ(r.status, 0) << r.err;
    // Times are in milliseconds with six decimals; at 25 fps frames are 40 ms apart. The file is
    // compared whole, so an additional line would fail too.
    EXPECT_EQ(testsupport::readFile(tc), "# timecode format v2\n0.000000\n40.000000\n80.000000\n");
}

TEST(CliMain, StatusLineAndSummary)
{
    std::string in = write_y4m("in.y4m", 3), out = testsupport::tempPath("out.264");
    // The progress line is on by default, so this run leaves out --no-progress. One of three
    // frames is shown as 33.3%.
    CliRun r = run_cli({"-o", out, in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("[33.3%] 1/3 frames, ")) << r.err;
    EXPECT_TRUE(r.has(" kb/s, eta 0:00:00  \r")) << r.err;
    // The 79 blanks and the carriage return wipe the progress line, so that text printed
    // afterwards does not run into its remains.
    EXPECT_TRUE(r.has(std::string(79, ' ') + "\r")) << r.err;
    EXPECT_FALSE(r.has("yatz [33.3%]"));
    CliRun quiet = run_cli({"--no-progress", "-o", out, in});
    EXPECT_FALSE(quiet.has("frames, eta"));
}

TEST(CliMain, InterlacedInputIsWarnedAbout)
{
    std::string out = testsupport::tempPath("out.264");
    struct Case
    {
        std::string tag;
        std::string warning;
        std::string mode;
    };
    // The stream header's tag "It" means top field first and "Ib" bottom field first. The warning
    // names the opposite option as the way out, and the mode must also show up in the options
    // handed to the encoder.
    for (const Case& c : {Case{"It", "enabling tff interlaced mode.\n                If you want otherwise, use --no-interlaced or --bff\n", "interlaced=tff"},
                          Case{"Ib", "enabling bff interlaced mode.\n                If you want otherwise, use --no-interlaced or --tff\n", "interlaced=bff"}}) {
        CliRun r = run_cli({"--no-progress", "-o", out, write_y4m("i.y4m", 2, "F25:1 " + c.tag)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("yatz [warning]: input appears to be interlaced, " + c.warning)) << r.err;
        EXPECT_NE(options_text(r).find(c.mode), std::string::npos);
    }
    // An explicit --no-interlaced settles the question, so the same tagged input gives no warning.
    CliRun told = run_cli({"--no-progress", "--no-interlaced", "-o", out, write_y4m("i.y4m", 2, "F25:1 It")});
    EXPECT_FALSE(told.has("interlaced, enabling"));
}

TEST(CliMain, ReferenceCountFollowsTheLevelTable)
{
    // 176x144 is 99 macroblocks; level 1's buffer holds 396, so 4 frames.
    std::string in = write_y4m("in.y4m", 1, "F25:1", 176, 144), out = testsupport::tempPath("out.264");
    struct Case
    {
        std::vector<std::string> args;
        std::string ref;
    };
    // With a limit of 396 / 99 = 4 frames, an explicit --ref 9 is kept as given, the default 3
    // already fits, and the veryslow preset's 16 is cut to 4. Without --level no limit is applied
    // and the preset keeps its 16.
    for (const Case& c : {Case{{"--level", "1", "--ref", "9"}, "ref=9"}, Case{{"--level", "1"}, "ref=3"},
                          Case{{"--level", "1", "--preset", "veryslow"}, "ref=4"}, Case{{}, "ref=3"},
                          Case{{"--preset", "veryslow"}, "ref=16"}}) {
        CliRun r = run_cli(encode_args(c.args, out, in));
        ASSERT_EQ(r.status, 0) << r.err;
        // The spaces around the option keep "ref=3" from matching a longer number or the tail of
        // another option's name.
        EXPECT_NE(options_text(r).find(" " + c.ref + " "), std::string::npos) << options_text(r);
    }
}

TEST(CliMain, CtrlCEndsTheRunWithStatus0)
{
    std::string fifo = testsupport::tempPath("in.y4m"), out = testsupport::tempPath("out.264");
    // mkfifo fails if the name already exists, so anything left by an earlier run is removed
    // first.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string stream = y4m(4);
    // The bytes after the header line, divided by 4, make one frame record: (3120 - 24) / 4 = 774.
    // Taking that from the total leaves 2346 bytes, the header and three whole frames.
    size_t three = stream.size() - (stream.size() - stream.find('\n') - 1) / 4;
    CliRunOptions o;
    o.whileRunning = [&](const testsupport::ChildInput& child) {
        const int pid = child.pid;
        // Opening a FIFO for writing blocks until the other side opens it for reading, so this
        // also waits for the program to reach its input.
        int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, stream.data(), three), (ssize_t)three);
        // Once the first three frames are through, the program sleeps only
        // while its reader waits for the fourth.
        for (int i = 0; i < 200 && testsupport::readFile(child.errPath).find("1 frames") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Five sleeping samples in a row, about 100 ms, are required; a single one could catch the
        // program in a brief pause, so any other state resets the count. The loop gives up after
        // 200 samples, about 4 seconds, and goes on.
        for (int i = 0, asleep = 0; i < 200 && asleep < 5; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
            // In /proc/PID/stat the state letter follows the process name, which is in parentheses
            // and may itself contain spaces or a closing parenthesis. Searching for the last one
            // finds the true end of the name.
            size_t paren = stat.rfind(')');
            asleep = paren != std::string::npos && stat.compare(paren + 1, 2, " S") == 0 ? asleep + 1 : 0;
        }
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The signal arrives while the reader waits for frame 4, and the pause gives the handler
        // time to run. Completing the frame lets the read finish, so the program encodes it before
        // it acts on the interrupt, hence four frames in the messages below.
        ASSERT_EQ(write(fd, stream.data() + three, stream.size() - three), (ssize_t)(stream.size() - three));
        close(fd);
    };
    // Without B-frames no picture is held back for reordering, so input and output counts agree at
    // 4 when the run stops.
    CliRun r = run_cli({"--bframes", "0", "-o", out, fifo}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("aborted at input frame 4, output frame 4\n")) << r.err;
    EXPECT_TRUE(r.has("encoded 4 frames")) << r.err;
    unlink(fifo.c_str());
}

// Help goes to standard output and ends with status 0. The status check does not stop the caller,
// which still gets the text to search.
std::string help_text(const std::vector<std::string>& args)
{
    CliRun r = run_cli(args);
    EXPECT_EQ(r.status, 0);
    return r.out;
}

TEST(CliHelp, LevelsShowTheirLines)
{
    const std::string basic = help_text({"--help"}), longer = help_text({"--longhelp"}),
                      full = help_text({"--fullhelp"});
    struct Case
    {
        std::string line;
        int level; // first level showing it
    };
    const std::vector<Case> cases = {
        {"  -I, --keyint <integer or \"infinite\"> Maximum GOP size [250]\n", 0},
        {"      --tff                   Enable interlaced mode", 0},
        {"      --slow-firstpass        ", 1},
        {"  -b, --bframes <integer>     Number of B-frames between I and P [3]\n", 1},
        {"  -i, --min-keyint <integer>  Minimum GOP size [auto]\n", 2},
        {"Analysis:\n", 1},
        {"Video Usability Info (Annex E):\n", 2},
        {"- valid csps for `raw' demuxer:\n", 2},
        {"[\"???\"]", 2},
    };
    // Each level includes the ones before it. The --bframes line, level 1, must be absent from
    // --help but present in --longhelp and --fullhelp; a level 2 line appears in --fullhelp alone.
    for (const Case& c : cases) {
        EXPECT_EQ(basic.find(c.line) != std::string::npos, c.level == 0) << c.line;
        EXPECT_EQ(longer.find(c.line) != std::string::npos, c.level <= 1) << c.line;
        EXPECT_NE(full.find(c.line), std::string::npos) << c.line;
    }
    for (const std::string* t : {&basic, &longer, &full}) {
        EXPECT_EQ(t->rfind("yatz core:152 ", 0), 0u);
        EXPECT_NE(t->find("Available filters:\n"), std::string::npos);
        EXPECT_NE(t->find("select_every"), std::string::npos);
    }
    EXPECT_NE(full.find("Colour primaries [\"undef\"]"), std::string::npos);
    EXPECT_NE(full.find("Transfer characteristics [\"undef\"]"), std::string::npos);
    EXPECT_NE(full.find("Colour matrix [\"???\"]"), std::string::npos);
    EXPECT_NE(full.find("                                i420, yv12, nv12"), std::string::npos);
}

TEST(CliHelp, DefaultsComeFromTheLibraryAlone)
{
    // A preset on the same line does not change the defaults shown.
    EXPECT_NE(help_text({"--preset", "ultrafast", "--longhelp"}).find("P [3]\n"), std::string::npos);
    EXPECT_NE(help_text({"--fullhelp"}).find("shown [\"info\"]"), std::string::npos);
    // The log level is different from the preset: --quiet given before the help option does change
    // the default shown, from "info" to "none".
    EXPECT_NE(help_text({"--quiet", "--longhelp"}).find("shown [\"none\"]"), std::string::npos);
    const std::string full = help_text({"--fullhelp"});
    const bool high = YATZ_BIT_DEPTH > 8;
    // Each additional bit of depth adds 6 quantiser steps, so two more bits add 12: the upper
    // bound goes from 69 to 81, and the lowest quality value from 0 to -12.
    EXPECT_NE(full.find(high ? "(0-81, 0=lossless)" : "(0-69, 0=lossless)"), std::string::npos);
    EXPECT_NE(full.find(high ? "Quality-based VBR (-12-51)" : "Quality-based VBR (0-51)"), std::string::npos);
    EXPECT_NE(full.find(high ? "Largest QP [81]" : "Largest QP [69]"), std::string::npos);
    // Holds both ways: the baseline profile must be described in an 8-bit build and must be
    // missing from a deeper one.
    EXPECT_EQ(full.find("- baseline:") == std::string::npos, high);
    EXPECT_NE(help_text({"--help"}).find(high ? "- high10,high422,high444\n" : "- baseline,main,high,high10"),
              std::string::npos);
    EXPECT_NE(full.find(high ? "Output bit depth: 10" : "Output bit depth: 8"), std::string::npos);
}

TEST(CliHelp, Version)
{
    CliRun r = run_cli({"-V"});
    EXPECT_EQ(r.status, 0);
    const std::string depth = YATZ_BIT_DEPTH > 8 ? "10" : "8";
    EXPECT_EQ(r.out.rfind("yatz 0.152 ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nbuilt on "), std::string::npos);
    // The leading newline ties the match to the start of a line. Without it "yatz configuration"
    // would also be found inside "libyatz configuration", and a missing program line would go
    // unnoticed.
    EXPECT_NE(r.out.find("\nyatz configuration: --bit-depth=" + depth + " --chroma-format=all\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nlibyatz configuration: --bit-depth=" + depth + " --chroma-format=all\n"),
              std::string::npos);
}

TEST(CliOptions, ShortLettersAndLogLevels)
{
    std::string in = write_y4m("in.y4m", 2), out = testsupport::tempPath("out.264");
    struct Case
    {
        std::vector<std::string> args;
        std::string option; // in the options text
    };
    // -8 and -w come after the matching --no- option, so the 1 can only come from the short letter
    // and not from a default, and the later option is seen to win. The deblock text gains a
    // leading 1 before the two offsets given as 1:2.
    for (const Case& c : {Case{{"-b", "0"}, " bframes=0 "}, Case{{"--no-8x8dct", "-8"}, " 8x8dct=1 "}, Case{{"-r", "2"}, " ref=2 "},
                          Case{{"--no-8x8dct"}, " 8x8dct=0 "}, Case{{"-m", "5"}, " subme=5 "},
                          Case{{"-I", "100"}, " keyint=100 "}, Case{{"-i", "10"}, " keyint_min=10 "},
                          Case{{"-f", "1:2"}, " deblock=1:1:2 "}, Case{{"-t", "2"}, " trellis=2 "},
                          Case{{"-q", "30"}, " qp=30"}, Case{{"-B", "500"}, " bitrate=500 "},
                          Case{{"--no-weightb", "-w"}, " weightb=1 "}, Case{{"--frames", "1"}, ""}}) {
        CliRun r = run_cli(encode_args(c.args, out, in));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(options_text(r).find(c.option), std::string::npos) << c.option << " in " << options_text(r);
    }
    // "2" and "info" are one level; any other word gives errors only.
    for (const std::string level : {"2", "info"})
        EXPECT_TRUE(run_cli({"--log-level", level, "--no-progress", "-o", out, in}).has("y4m [info]"));
    // An unknown level word is not refused: the run drops the info lines, encodes as usual and
    // ends with status 0.
    CliRun word = run_cli({"--log-level", "chatty", "--no-progress", "-o", out, in});
    EXPECT_FALSE(word.has("[info]"));
    EXPECT_EQ(word.status, 0);
}

} // namespace
