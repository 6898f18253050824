// Hostile runs of the test program: damaged and short inputs, values that
// mean nothing, limits at the end of their range, statistics targets the
// program does not own, and writes that fail. Each row states the exit
// status and the message; a run that stops before coding leaves no picture
// in its output, and every picture it wrote decodes, in the reference
// decoder, to the program's reconstruction dump.
#include "tests/yatz/cli_run.h"
#include "tests/support/streamcheck.h"
#include "tests/support/fifo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both sides are multiples of 16 (4 x 3 macroblocks), so the coded picture needs no cropping. The
// same numbers stand as text in kHeader, in the input file's name and in --input-res, and the ten
// frames stand in messages such as "(10 frames)" and "frame 9"; change them together.
constexpr int W = 64, H = 48, kFrames = 10;
// 4:2:0 with one byte per input sample: 3072 luma and 1536 chroma bytes, 4608 in all, whatever the
// build's bit depth.
constexpr size_t kPicture = W * H * 3 / 2;
// The dump holds samples of the build's width.
constexpr size_t kDumpPicture = kPicture * (YATZ_BIT_DEPTH > 8 ? 2 : 1);

// Picture f of a moving gradient with some texture, so that motion search
// and rate control have something to do.
std::string picture(int f)
{
    // Sized in full at once, so both loops store by index and the result has kPicture bytes for
    // whatever f is passed.
    std::string p(kPicture, 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            p[(size_t)y * W + x] = (char)(16 + ((x + 2 * f) * 3 + y * 2 + ((x * y + f) % 7) * 5) % 200);
    // Both chroma planes are filled as one run. For frames 0 to 9 the values stay between 124 and
    // 141, and the rising f gives each picture a slightly different colour.
    for (size_t i = (size_t)W * H; i < kPicture; i++)
        p[i] = (char)(128 + (int)(i % 9) - 4 + f);
    return p;
}

// The line feed ends the sequence header, and the first "FRAME" line must follow it directly.
// Tests that pass a header of their own have to end it the same way.
const std::string kHeader = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";

// A stream of kFrames pictures, with a hand on each frame's line and planes.
std::string y4m(const std::string& header = kHeader,
                const std::function<std::string(int, std::string)>& frame = nullptr)
{
    // The hook gets a whole frame, marker line and planes, and what it returns goes into the
    // stream as it stands. It may therefore change the length and shift everything behind it.
    std::string s = header;
    for (int f = 0; f < kFrames; f++) {
        std::string one = "FRAME\n" + picture(f);
        s += frame ? frame(f, one) : one;
    }
    return s;
}

std::string raw(int frames = kFrames)
{
    // Headerless planes back to back, so frame n starts at byte n * 4608 and only the total length
    // tells a reader where the input stops.
    std::string s;
    for (int f = 0; f < frames; f++)
        s += picture(f);
    return s;
}

int pictures_in(const std::string& stream)
{
    // NAL unit types 1 and 5 are slices of non-IDR and IDR pictures; parameter sets and SEI are
    // passed over. This counts slices, so it equals the number of pictures only while each picture
    // has a single slice. A picture split in two would count twice and fail the caller's
    // comparison.
    int n = 0;
    for (const CliUnit& u : annexb_units(stream))
        n += u.type == 1 || u.type == 5;
    return n;
}

// The output holds `pictures` coded pictures (one slice each) and decodes
// to the dump; without pictures there is nothing to decode and the dump,
// if any, is empty.
void check_output(const std::string& out, const std::string& dump, int pictures)
{
    const std::string stream = testsupport::readFile(out);
    EXPECT_EQ(pictures_in(stream), pictures);
    if (!pictures_in(stream)) {
        EXPECT_EQ(testsupport::readFile(dump).size(), 0u);
        return;
    }
    std::vector<uint8_t> decoded;
    // A failed ASSERT leaves only this function, so run_rows still goes on to its next row.
    ASSERT_TRUE(streamcheck::decodeRaw(out, decoded));
    const std::string reconstruction = testsupport::readFile(dump);
    // Checked apart from the contents, so a dump with a missing or an extra picture shows up as a
    // size: ten pictures are 46080 bytes in an 8-bit build.
    EXPECT_EQ(reconstruction.size(), (size_t)pictures * kDumpPicture);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, thousands of raw
    // bytes, on a mismatch.
    EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == reconstruction)
        << "decoded pictures differ from the dump";
}

// Without B pictures the coded order is the input order. The rows rely on this: when frame 3 can't
// be read, the three pictures in the output are frames 0, 1 and 2.
const std::vector<std::string> kCoding = { "--threads", "1", "--bframes", "0", "--preset", "veryfast" };

// The rows are built by position from braced lists, so the order of these fields is part of every
// table below.
struct Row
{
    const char* name;
    std::string input;             // the input's bytes
    // A pipe can neither be measured nor rewound, so the same bytes can fail at another point and
    // with another message than they do from a file.
    bool piped;                    // given as standard input through a pipe
    std::vector<std::string> args; // options of the row
    // Exit status as the parent process sees it; the rows use 0 for success and 255 for failure.
    int status;
    std::vector<std::string> messages; // each in standard error; "IN" is the input's name
    int pictures;                      // in the output
};

// Runs each row as its own process with its own output. The extension names the input file and
// also picks the demuxer for piped rows; `extra` goes to every row, ahead of the row's own
// options.
void run_rows(const std::vector<Row>& rows, const char* extension, const std::vector<std::string>& extra = {})
{
    const std::string out = testsupport::tempPath("out.264"), dump = testsupport::tempPath("dump.yuv");
    // The size in the name matters for raw files: those rows pass no --input-res, so the name is
    // the only place that states 64x48.
    const std::string file = testsupport::tempPath(std::string("in_64x48.") + extension);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.piped ? " (pipe)" : "") + (extra.empty() ? "" : " " + extra[0]));
        // Without this, a run that stops before opening its output would be judged by the files of
        // the row before it.
        unlink(out.c_str());
        unlink(dump.c_str());
        std::vector<std::string> args = { "--no-progress", "--dump-yuv", dump, "-o", out };
        args.insert(args.end(), kCoding.begin(), kCoding.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), r.args.begin(), r.args.end());
        CliRunOptions o;
        // Declared outside the branch because the writer has to live until run_cli returns.
        std::unique_ptr<testsupport::Fifo> feeder;
        std::string name = file;
        if (r.piped) {
            name = "-";
            o.stdinPath = testsupport::tempPath("stdin.fifo");
            feeder.reset(new testsupport::Fifo(o.stdinPath, r.input));
            // The name "-" has no extension to tell the format from, so the demuxer is given. Raw
            // input also needs its size spelled out, as there is neither a header nor a file name
            // to carry it.
            args.insert(args.end(), { "--demuxer", std::string(extension) == "y4m" ? "y4m" : "raw" });
            if (std::string(extension) != "y4m")
                args.insert(args.end(), { "--input-res", "64x48" });
        } else
            testsupport::writeFile(file, r.input);
        args.push_back(name);
        const CliRun run = run_cli(args, o);
        // Ends the writer before the checks, and before the next piped row makes its pipe at the
        // same path.
        feeder.reset();
        EXPECT_EQ(run.status, r.status) << run.err;
        // Taken by value because the placeholder is replaced in place. Only the first "IN" is
        // replaced, and case counts, so a message can name the input once and must not hold a
        // capital "IN" before that point. For a piped row `IN' becomes `-'.
        for (std::string m : r.messages) {
            const size_t at = m.find("IN");
            if (at != std::string::npos)
                m.replace(at, 2, name);
            EXPECT_TRUE(run.has(m)) << "wanted: " << m << "\ngot: " << run.err;
        }
        check_output(out, dump, r.pictures);
    }
    for (const std::string& n : { out, dump, file })
        unlink(n.c_str());
}

// The full frame size as the truncation messages print it, "4608 bytes"; the y4m and the raw rows
// share it.
std::string frame_bytes_text()
{
    return std::to_string(kPicture) + " bytes";
}

// ---- YUV4MPEG2 ----

TEST(HostileCli, DamagedY4mInputFailsTheRunAfterWhatCouldBeRead)
{
    // The cut falls inside the planes of frame 9, which keeps 3608 of its 4608 bytes; its marker
    // line and frames 0 to 8 stay whole.
    const std::string truncated = y4m().substr(0, y4m().size() - 1000);
    const std::string cut = std::to_string(kPicture - 1000) + " of " + frame_bytes_text();
    // Rebuilds the stream with another marker line on frame 3 and its end shortened or lengthened
    // by `shift` bytes. The inner lambda copies both arguments, and frames behind the damage are
    // intact but moved.
    const auto damaged_at_3 = [](const std::string& line, int shift) {
        return y4m(kHeader, [=](int f, std::string one) {
            if (f == 3)
                one = line + picture(f);
            // With -100, frame 3 still reads as complete: its last 100 bytes are the 6 of the next
            // "FRAME" line and 94 of picture 4. The search for frame 4 then starts inside that
            // picture, so four pictures are coded before the failure.
            if (f == 3 && shift < 0)
                one.resize(one.size() + shift);
            // Surplus bytes sit where the next marker should be. Frame 3 itself is right, and
            // frame 4 fails on its first characters.
            if (f == 3 && shift > 0)
                one += std::string((size_t)shift, 'x');
            return one;
        });
    };
    std::vector<Row> rows;
    for (bool piped : { false, true }) {
        // Both lines are wanted: the demuxer says what is wrong with the data, and the program
        // says which input and frame it gave up on.
        rows.push_back({ "BadFrameMarker", damaged_at_3("FRAMX\n", 0), piped, {}, 255,
                         { "y4m [error]: bad frame header magic in frame 3\n",
                           "yatz [error]: could not read frame 3 of `IN'\n" },
                         3 });
        // Frame 4 is looked for inside its own planes, where no line feed
        // follows in time.
        rows.push_back({ "FrameShorterThanTheHeaderSays", damaged_at_3("FRAME\n", -100), piped, {}, 255,
                         { "y4m [error]: bad frame header length in frame 4\n" }, 4 });
        rows.push_back({ "FrameLongerThanTheHeaderSays", damaged_at_3("FRAME\n", 100), piped, {}, 255,
                         { "y4m [error]: bad frame header magic in frame 4\n" }, 4 });
        // Frame numbers count from 0, so failing at frame 9 leaves nine pictures.
        rows.push_back({ "TruncatedLastFrame", truncated, piped, {}, 255,
                         { "y4m [error]: frame 9 is truncated: " + cut + "\n",
                           "yatz [error]: could not read frame 9 of `IN'\n" },
                         9 });
        // Every second frame carries parameters behind the word FRAME, and their planes start only
        // after the line feed. A reader that skipped a fixed six bytes would take the parameters
        // for samples.
        rows.push_back({ "FrameParameters", y4m(kHeader, [](int f, std::string one) {
                             return f % 2 ? "FRAME Ip XFRAME=" + std::to_string(f) + "\n" + picture(f) : one;
                         }),
                         piped, {}, 0, {}, kFrames });
        // This header is 100 bytes long with its line feed. Its extra X fields must be read past
        // for the first frame to be found.
        rows.push_back({ "HeaderPast80Bytes",
                         y4m("YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED "
                             "XCHROMA_LOCATION=CENTER\n"),
                         piped, {}, 0, {}, kFrames });
        rows.push_back({ "NegativeFrameRate", y4m("YUV4MPEG2 W64 H48 F25:-1 C420jpeg\n"), piped, {}, 255,
                         { "y4m [error]: bad frame rate `F25:-1'\n", "yatz [error]: could not open input file `IN'\n" },
                         0 });
    }
    // A header without frames is refused when a file is opened. Through a pipe the lack of frames
    // shows only at the first read, so the next row expects the later message and no failure to
    // open.
    rows.push_back({ "HeaderOnly", kHeader, false, {}, 255,
                     { "y4m [error]: empty input file\n", "yatz [error]: could not open input file `IN'\n" }, 0 });
    rows.push_back({ "HeaderOnly", kHeader, true, {}, 255, { "yatz [error]: `-' holds no frames\n" }, 0 });
    rows.push_back({ "EmptyStandardInput", "", true, {}, 255,
                     { "y4m [error]: bad sequence header magic\n", "yatz [error]: could not open input file `-'\n" },
                     0 });
    run_rows(rows, "y4m");
    // The frame read ahead on a worker is the one that fails.
    run_rows(rows, "y4m", { "--thread-input" });
}

// ---- raw ----

TEST(HostileCli, ShortRawInputFailsTheRun)
{
    // 4598 bytes, ten short of a frame.
    const std::string one_short = raw(1).substr(0, kPicture - 10);
    const std::string partial = std::to_string(kPicture - 10) + " of " + frame_bytes_text();
    // From a file, a length that holds no whole frame is refused at opening; from a pipe the same
    // bytes fail while frame 0 is read. With ten whole frames in front, the short one is frame 10
    // and all ten are coded. Empty raw input has no header to miss, so it ends as "holds no
    // frames", unlike empty YUV4MPEG2 input.
    const std::vector<Row> rows = {
        { "ShorterThanOneFrame", one_short, true, {}, 255,
          { "raw [error]: frame 0 is truncated: " + partial + "\n", "yatz [error]: could not read frame 0 of `-'\n" },
          0 },
        { "ShorterThanOneFrame", one_short, false, {}, 255,
          { "raw [error]: empty input file\n", "yatz [error]: could not open input file `IN'\n" }, 0 },
        { "TruncatedLastFrame", raw() + one_short, false, {}, 255,
          { "raw [error]: frame 10 is truncated: " + partial + "\n",
            "yatz [error]: could not read frame 10 of `IN'\n" },
          kFrames },
        { "TruncatedLastFrame", raw() + one_short, true, {}, 255,
          { "raw [error]: frame 10 is truncated: " + partial + "\n" }, kFrames },
        { "EmptyStandardInput", "", true, {}, 255, { "yatz [error]: `-' holds no frames\n" }, 0 },
        { "WholeFrames", raw(), true, {}, 0, {}, kFrames },
    };
    run_rows(rows, "yuv");
}

// ---- seeking and counting ----

TEST(HostileCli, SeeksAndCountsOutsideTheInputAreRefused)
{
    // The file's message can give the total of 10 frames, the pipe's can't. 2147483646 is still
    // taken as a number and refused against the input, while 2147483647, the largest int, is
    // refused as an argument. Seeking to 9 is the last valid start and leaves one picture.
    const std::vector<Row> rows = {
        { "SeekAtTheEnd", y4m(), false, { "--seek", "10" }, 255,
          { "yatz [error]: seek 10 is at or past the end of `IN' (10 frames)\n" }, 0 },
        { "SeekPastTheEnd", y4m(), false, { "--seek", "2147483646" }, 255,
          { "yatz [error]: seek 2147483646 is at or past the end of `IN' (10 frames)\n" }, 0 },
        { "SeekPastTheEnd", y4m(), true, { "--seek", "12" }, 255,
          { "yatz [error]: seek 12 is at or past the end of `-'\n" }, 0 },
        { "SeekToTheLastFrameNumber", y4m(), true, { "--seek", "2147483647" }, 255,
          { "yatz [error]: invalid argument: seek = 2147483647\n" }, 0 },
        { "SeekNoNumber", y4m(), false, { "--seek", "abc" }, 255, { "yatz [error]: invalid argument: seek = abc\n" },
          0 },
        { "FramesNoNumber", y4m(), false, { "--frames", "1e3" }, 255,
          { "yatz [error]: invalid argument: frames = 1e3\n" }, 0 },
        { "SeekToTheLastFrame", y4m(), false, { "--seek", "9" }, 0, {}, 1 },
    };
    run_rows(rows, "y4m");
}

// ---- option values ----

TEST(HostileCli, ValuesThatMeanNothingAreRefusedByName)
{
    const std::string cqm = testsupport::tempPath("matrix.cfg");
    testsupport::writeFile(cqm, "these are not matrices\n");
    // One intact input for all rows, so a failure can only come from the option under test.
    const std::string good = y4m();
    // Zones read start,end,setting. NaN has its own row because it compares false with everything:
    // a check written as "factor <= 0" would let it through. The two large numbers are the
    // smallest int, which can't be negated, and a frame number that does not fit 32 bits.
    const std::vector<Row> rows = {
        { "QpBelowZero", good, false, { "--qp", "-1" }, 255, { "yatz [error]: invalid argument: qp = -1\n" }, 0 },
        { "PsyRdText", good, false, { "--psy-rd", "abc" }, 255, { "yatz [error]: invalid argument: psy-rd = abc\n" },
          0 },
        { "PartitionsText", good, false, { "--partitions", "xyz" }, 255,
          { "yatz [error]: invalid argument: partitions = xyz\n" }, 0 },
        { "CqmFileOfText", good, false, { "--cqmfile", cqm }, 255,
          { "yatz [error]: no quantisation matrix list in file '" + cqm + "'\n",
            "yatz [error]: yatz_encoder_open failed\n" },
          0 },
        { "ZoneFactorNegative", good, false, { "--zones", "0,5,b=-1" }, 255,
          { "yatz [error]: invalid zone: bitrate_factor=-1.000000\n", "yatz [error]: failed to parse zones\n" }, 0 },
        { "ZoneFactorNan", good, false, { "--zones", "0,5,b=nan" }, 255,
          { "yatz [error]: invalid zone: bitrate_factor=nan\n" }, 0 },
        { "ZoneTrailingText", good, false, { "--zones", "0,5,q=20xyz" }, 255,
          { "yatz [error]: invalid zone: \"0,5,q=20xyz\"\n" }, 0 },
        { "ZoneStartAfterEnd", good, false, { "--zones", "5,2,q=20" }, 255,
          { "yatz [error]: invalid zone: start=5 end=2\n" }, 0 },
        { "ZoneQpOutOfRange", good, false, { "--zones", "0,5,q=-2147483648" }, 255,
          { "yatz [error]: invalid zone: qp=-2147483648\n" }, 0 },
        { "ZoneNumberPast32Bits", good, false, { "--zones", "0,99999999999,q=20" }, 255,
          { "yatz [error]: invalid zone: \"0,99999999999,q=20\"\n" }, 0 },
        // A zone's file name is no setting a zone changes: accepted, and its
        // copy is not leaked (the sanitized build checks).
        { "ZoneWithAFileName", good, false, { "--zones", "0,5,q=30,dump-yuv=zone.yuv" }, 0, {}, kFrames },
    };
    run_rows(rows, "y4m");
    unlink(cqm.c_str());
}

// Limits at the top of their range mean "no limit" and code as such.
TEST(HostileCli, LimitsAtTheEndOfTheirRangeCodeOneSlicePerPicture)
{
    const std::string good = y4m();
    // 2147483647 wraps as soon as something is added to it or it is scaled, say from bytes to
    // bits. A limit turned small or negative that way could split pictures into more slices, and
    // pictures_in would then count more than ten.
    const std::vector<Row> rows = {
        { "SliceMaxSize", good, false, { "--slice-max-size", "2147483647" }, 0, {}, kFrames },
        { "SliceMaxMbs", good, false, { "--slice-max-mbs", "2147483647", "--weightp", "2" }, 0, {}, kFrames },
        { "MvRange", good, false, { "--mvrange", "2147483647" }, 0, {}, kFrames },
    };
    run_rows(rows, "y4m");
}

// ---- statistics files ----

std::string link_target(const std::string& path)
{
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
    return n < 0 ? std::string() : std::string(buf, (size_t)n);
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat looks at the name itself, so a symbolic link counts as present even when its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

mode_t type_of(const std::string& path)
{
    struct stat st;
    // Gives 0 when nothing has that name, which matches no file type, and the type of a link
    // rather than of its target.
    return lstat(path.c_str(), &st) ? 0 : st.st_mode & S_IFMT;
}

// For each odd kind of file the run must stop before coding, name the file, and leave it as it
// was.
TEST(HostileCli, StatisticsReplaceOnlyRegularFilesOrNothing)
{
    const std::string in = testsupport::tempPath("in.y4m"), out = testsupport::tempPath("out.264");
    const std::string real = testsupport::tempPath("real.txt");
    testsupport::writeFile(in, y4m());
    testsupport::writeFile(real, "kept\n");
    // `make` puts the odd file at the path it is given; `mbtree` decides whether that path is the
    // statistics file or the one named after it with ".mbtree".
    struct Target
    {
        const char* name;
        std::function<bool(const std::string&)> make; // false: not possible here
        bool mbtree;                                   // the MB-tree name is the odd one
    };
    const Target targets[] = {
        { "Symlink", [&](const std::string& p) { return symlink(real.c_str(), p.c_str()) == 0; }, false },
        { "Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, false },
        { "Folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, false },
        // A null device node of its own (root only).
        { "DeviceNode", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
          false },
        { "SymlinkForTheMbtreeFile", [&](const std::string& p) { return symlink(real.c_str(), p.c_str()) == 0; },
          true },
    };
    int tried = 0;
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const std::string stats = testsupport::tempPath(std::string(t.name) + ".log");
        const std::string odd = t.mbtree ? stats + ".mbtree" : stats;
        // Only the device node needs privileges, so only that target may be skipped. Any other
        // failure here ends the test, as nothing would have been tested.
        if (!t.make(odd)) {
            ASSERT_EQ(std::string(t.name), "DeviceNode") << "only a device node may be impossible to make";
            continue;
        }
        tried++;
        const mode_t before = type_of(odd);
        const CliRun run = run_cli({ "--no-progress", "--pass", "1", "--stats", stats, "-o", out, in });
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(run.has("yatz [error]: ratecontrol_init: \"" + odd + "\" is not a regular file and would be "
                            "replaced\n"))
            << run.err;
        EXPECT_EQ(type_of(odd), before);
        // The type alone would not show a link pointed elsewhere or a write that went through it,
        // so the link's text and the target's contents are compared too.
        if (before == S_IFLNK) {
            EXPECT_EQ(link_target(odd), real);
            EXPECT_EQ(testsupport::readFile(real), "kept\n");
        }
        // Statistics are collected under ".temp" names; a refused run must not leave one behind.
        EXPECT_FALSE(exists(stats + ".temp"));
        EXPECT_FALSE(exists(stats + ".mbtree.temp"));
        EXPECT_EQ(pictures_in(testsupport::readFile(out)), 0);
        // Folders need rmdir. Names that don't exist have type 0 and go to unlink, which just
        // fails. The next target then starts with none of these files.
        for (const std::string& n : { odd, stats, stats + ".mbtree" })
            if (type_of(n) == S_IFDIR)
                rmdir(n.c_str());
            else
                unlink(n.c_str());
    }
    // Five targets less the device node: this keeps the loop from passing with less tried.
    EXPECT_GE(tried, 4);
    for (const std::string& n : { in, out, real })
        unlink(n.c_str());
}

// ---- writes that fail ----

// Files the program writes may not grow past `bytes` while it runs: a full
// disk for every regular file it writes, standard error included (the runs
// log errors only).
class FileSizeLimit
{
public:
    // Acts on the test process itself; a child started meanwhile inherits both the limit and the
    // ignored signal. Keep the object's scope down to the run, or the test's own files are limited
    // as well.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ kills the process that goes past the limit. Ignored, it lets write
        // fail with EFBIG, which the program can then report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit l = saved_;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        l.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
    }
    ~FileSizeLimit()
    {
        // The limit goes first, so at no moment is it in force with the signal's default action
        // back.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, SIG_DFL);
    }

private:
    struct rlimit saved_;
};

TEST(HostileCli, WritesThatFailFailTheRun)
{
    const std::string in = testsupport::tempPath("in.y4m"), out = testsupport::tempPath("out.264"), dump = testsupport::tempPath("dump.yuv");
    const std::string stats = testsupport::tempPath("pass1.log");
    testsupport::writeFile(in, y4m());
    std::vector<std::string> base = { "--no-progress", "--log-level", "error" };
    base.insert(base.end(), kCoding.begin(), kCoding.end());

    // First-pass statistics on a full disk: the encode stops, and neither
    // file gets its final name nor stays behind as a temporary one.
    for (const char* mbtree : { "--mbtree", "--no-mbtree" }) {
        SCOPED_TRACE(mbtree);
        std::vector<std::string> args = base;
        args.insert(args.end(), { mbtree, "--pass", "1", "--bitrate", "300", "--stats", stats, "-o", "/dev/null", in });
        // Declared outside the inner block so that the result outlives the limit, and the checks
        // run without it.
        CliRun run;
        {
            // Must stay below what the statistics of ten pictures take, with and without the
            // MB-tree file, or the run would succeed.
            FileSizeLimit full(1200);
            run = run_cli(args);
        }
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(run.has("yatz [error]: ratecontrol_end: stats file could not be written to\n")) << run.err;
        for (const std::string& n : { stats, stats + ".temp", stats + ".mbtree", stats + ".mbtree.temp" })
            EXPECT_FALSE(exists(n)) << n;
    }

    // A dump that fills the disk after two pictures.
    {
        std::vector<std::string> args = base;
        args.insert(args.end(), { "--dump-yuv", dump, "-o", out, in });
        CliRun run;
        {
            // Two and a half pictures: in an 8-bit build 11520 bytes, where frames 0 and 1 fill
            // 9216 and frame 2 would end at 13824. The coded stream is under the same limit but
            // has to stay smaller than that.
            FileSizeLimit full((rlim_t)(kDumpPicture * 5 / 2));
            run = run_cli(args);
        }
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(run.has("yatz [error]: can't write frame 2 to " + dump + "\n")) << run.err;
        EXPECT_TRUE(run.has("yatz [error]: yatz_encoder_encode failed\n")) << run.err;
        EXPECT_TRUE(streamcheck::decodes(out));
        // The picture whose dump failed must not reach the stream, so it holds the same two
        // pictures that were dumped whole.
        EXPECT_EQ(pictures_in(testsupport::readFile(out)), 2);
    }

    // Timecodes into a device that takes nothing: the stream is whole.
    {
        std::vector<std::string> args = base;
        // /dev/full can be opened, but writing to it fails with "no space left", so the failure
        // concerns the timecodes alone.
        args.insert(args.end(), { "--tcfile-out", "/dev/full", "--dump-yuv", dump, "-o", out, in });
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(run.has("yatz [error]: error writing timecodes to `/dev/full'\n")) << run.err;
        check_output(out, dump, kFrames);
    }
    for (const std::string& n : { in, out, dump })
        unlink(n.c_str());
}

// ---- later passes ----

TEST(HostileCli, LaterPassesNameTheFileThatFails)
{
    const std::string in = testsupport::tempPath("in.y4m"), out = testsupport::tempPath("out.264"), dump = testsupport::tempPath("dump.yuv");
    const std::string stats = testsupport::tempPath("pass.log");
    testsupport::writeFile(in, y4m());
    std::vector<std::string> base = { "--no-progress", "--bitrate", "300", "--stats", stats };
    base.insert(base.end(), kCoding.begin(), kCoding.end());
    // Statistics left from an earlier run would let the second pass start, and the missing file
    // would go untested.
    for (const std::string& n : { stats, stats + ".mbtree" })
        unlink(n.c_str());

    std::vector<std::string> second = base;
    second.insert(second.end(), { "--pass", "2", "--dump-yuv", dump, "-o", out, in });
    CliRun missing = run_cli(second);
    EXPECT_EQ(missing.status, 255);
    EXPECT_TRUE(missing.has("yatz [error]: ratecontrol_init: can't open stats file\n")) << missing.err;
    // With both files absent, the complaint must be about the statistics file and not about the
    // MB-tree one.
    EXPECT_FALSE(missing.has("mbtree")) << missing.err;

    std::vector<std::string> first = base;
    first.insert(first.end(), { "--pass", "1", "-o", "/dev/null", in });
    // What follows needs the files of a completed first pass, so a failure here ends the test.
    ASSERT_EQ(run_cli(first).status, 0);
    // Three of the ten MB-tree records: pass 2 stops at the fourth picture,
    // and the pictures it had taken are freed (the sanitized build checks).
    const std::string tree = testsupport::readFile(stats + ".mbtree");
    // Each picture has a record of the same size, so the file divides evenly by ten; the cut below
    // relies on it.
    ASSERT_EQ(tree.size() % kFrames, 0u);
    // Cuts at a record's end: the three records left are whole, and the fourth is missing
    // altogether. The statistics file stays complete, so the pass starts and fails only when it
    // asks for that record.
    testsupport::writeFile(stats + ".mbtree", tree.substr(0, tree.size() / kFrames * 3));
    CliRun corrupt = run_cli(second);
    EXPECT_EQ(corrupt.status, 255) << corrupt.err;
    EXPECT_TRUE(corrupt.has("yatz [error]: Incomplete MB-tree stats file.\n")) << corrupt.err;
    for (const std::string& n : { in, out, dump, stats, stats + ".mbtree" })
        unlink(n.c_str());
}

} // namespace
