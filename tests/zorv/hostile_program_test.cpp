// Hostile inputs and options through the real program, one row per fault:
// damaged and short inputs, files that cannot be used, outputs that cannot
// be written, values outside their ranges, statistics and lambda files that
// crashed the encoder. Every row checks the exit status and the message, and
// either that no stream was written or that the stream written decodes to the
// reconstruction, picture for picture. The sanitized build runs the same
// rows, and a row fails when the program reported undefined behaviour.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/streamcheck.h"
#include "tests/support/cli_run.h"
#include "tests/support/clips.h"
#include "tests/zorv/support/encodecheck.h"

using namespace zorv_test;
using testsupport::CliRun;
using testsupport::CliRunOptions;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::tempPath;
using testsupport::writeFile;

namespace {

// Runs the encoder as a child process on one table row at a time and compares what it leaves
// behind with what the row expects. rows() builds the table, and each row carries a callback that
// writes its files and returns its arguments. The parameterised test calls that callback, adds the
// common options, the recon and the output, and starts the program. The rows share one set of clip
// bytes from inputs() and damage copies of it. An argument list must end with the input, because
// the test inserts --recon just before the last element.
const char* const kProgram = ZORV_PROGRAM;

// Four pictures of natural content, 128x64: each encode takes moments.
struct Inputs
{
    Clip clip;
    std::string y4m;   // the clip as a YUV4MPEG2 file's bytes
    std::string raw;   // and as raw 4:2:0
    size_t header = 0; // bytes of the YUV4MPEG2 header line
    size_t frame = 0;  // bytes of one picture

    // Byte offset of picture n's "FRAME" line.
    size_t marker(int n) const { return header + n * (frame + 6); }
};

// The clip is loaded on the first call and kept in a function-local static, so later rows of the
// same process reuse it. The reference is const: a row has to damage a copy.
const Inputs& inputs()
{
    static Inputs in = [] {
        Inputs i;
        Clip full;
        std::string error;
        if (!loadClip("dog_352x288_41f.y4m", 0, 4, full, error))
            ADD_FAILURE() << error;
        // This size gives the W128 and H64 tags that the header rows replace, and 128 x 64 x 3/2 =
        // 12288 bytes for one 4:2:0 picture.
        i.clip = cropped(full, 128, 64);
        // The process id keeps test processes that run side by side in one temporary folder from
        // writing the same file.
        const std::string path = testing::TempDir() + "/zorv_hostile_" + std::to_string(getpid()) + ".y4m";
        writeY4M(path, i.clip);
        i.y4m = readFile(path);
        // Only the bytes in memory are used from here on; a row that needs a file writes its own.
        unlink(path.c_str());
        i.header = i.y4m.find('\n') + 1;
        // Sample bytes only. marker() adds 6 for "FRAME" and its newline, so with 12288-byte
        // pictures the markers lie 12294 bytes apart.
        i.frame = i.clip.pictureBytes();
        for (const auto& p : i.clip.pictures)
            i.raw.append(p.begin(), p.end());
        return i;
    }();
    return in;
}

// What a row leaves behind.
enum Stream
{
    // Negative, so that it differs from any count of pictures.
    NO_STREAM = -1,   // the run was refused before a byte of the stream was written
};

// One run and the end expected of it. The callback in args does its work when the test body calls
// it, not when the table is built, so building the table writes no file.
struct Hostile
{
    const char* name;
    // Writes the row's files (paths from `file`) and returns the arguments
    // before -o; may set the child's standard input.
    std::function<std::vector<std::string>(const std::function<std::string(const std::string&)>& file,
                                            CliRunOptions& options)> args;
    // In the table 1 and 2 go with NO_STREAM, 4 goes with a stream that holds the pictures coded
    // before or in spite of the fault, and 0 goes with all four pictures.
    int status;
    std::string message;   // a line of standard error holds it
    int pictures;          // NO_STREAM, or the pictures the stream must decode to
};

// Changes the first occurrence only, which for the YUV4MPEG2 tags is the one in the header line at
// the start. Text without a match comes back unchanged; such a row then runs on good input and
// fails on its expected status.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

using FileFn = std::function<std::string(const std::string&)>;

// A file of the test's folder holding bytes.
std::string withFile(const FileFn& file, const std::string& name, const std::string& bytes)
{
    const std::string path = file(name);
    writeFile(path, bytes);
    return path;
}

// The input path is appended after the extra options, which keeps it last as the test body
// requires.
std::vector<std::string> y4mRun(const FileFn& file, const std::string& bytes, std::vector<std::string> extra = {})
{
    extra.push_back(withFile(file, "in.y4m", bytes));
    return extra;
}

// Raw bytes carry no header, so the picture size and frame rate have to come from options; 128x64
// is the size inputs() crops to.
std::vector<std::string> rawRun(const FileFn& file, const std::string& bytes, std::vector<std::string> extra = {})
{
    extra.insert(extra.end(), { "--input-res", "128x64", "--fps", "25", withFile(file, "in.yuv", bytes) });
    return extra;
}

// A first pass over the clip; its statistics file's text is changed by
// edit before the second pass reads it.
std::vector<std::string> secondPass(const FileFn& file, const std::function<std::string(std::string)>& edit)
{
    // The path goes through file(), so the test removes the statistics at the end. Both passes
    // must name this same path, since the second reads what the first wrote.
    const std::string stats = file("pass.log");
    const std::string in = withFile(file, "in.y4m", inputs().y4m);
    // Shared by both passes, so that the edit of the statistics is the only thing that can set
    // them at odds. The 4 B-frames and the lookahead of 10 are also what the lookahead row relies
    // on.
    const std::vector<std::string> rate = { "--preset", "ultrafast", "--bitrate", "300", "--bframes", "4",
                                            "--rc-lookahead", "10", "--stats", stats };
    std::vector<std::string> first = rate;
    // This first run happens inside the row's callback, before the test body starts the run it
    // judges. Its stream gets a name of its own and is not checked.
    first.insert(first.end(), { "--pass", "1", "--no-progress", in, "-o", file("pass1.hevc") });
    CliRun r = runProgram(kProgram, first);
    // An EXPECT and not an ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(r.status, 0) << r.err;
    // The edited text replaces the file in place, between the two runs.
    writeFile(stats, edit(readFile(stats)));
    std::vector<std::string> second = rate;
    second.insert(second.end(), { "--pass", "2", in });
    return second;
}

std::string lambdaText(const std::string& lambda, const std::string& lambda2)
{
    std::string t = "# lambda, then lambda squared\n";
    for (int i = 0; i < 70; i++)
        t += lambda + (i % 10 == 9 ? "\n" : " ");
    for (int i = 0; i < 70; i++)
        t += lambda2 + (i % 10 == 9 ? "\n" : " ");
    return t;
}

// The clip's files, read when a row runs.
const std::string& Y4M() { return inputs().y4m; }
size_t marker(int n) { return inputs().marker(n); }

// Evaluated when the tests are registered, before any of them runs. The rows therefore reach the
// clip only inside their lambdas, and a call to Y4M() outside one would load the clip even when
// the tests are merely listed.
std::vector<Hostile> rows()
{
    std::vector<Hostile> r = {
        // ---- YUV4MPEG2 input
        { "Y4mDamagedFrameMarker", [](const FileFn& f, CliRunOptions&) {
              std::string b = Y4M();
              // Offset 4 is the E of "FRAME". Pictures 0 and 1 lie before the damage, so two
              // pictures must decode.
              b[marker(2) + 4] = 'X';
              return y4mRun(f, b); },
          4, "y4m: frame header missing: frame 2 of <", 2 },
        { "Y4mFrameShorterThanTheHeaderSays", [](const FileFn& f, CliRunOptions&) {
              std::string b = Y4M();
              // The 100 bytes go from the samples of picture 1, just behind its marker. The reader
              // still takes a full picture, using up the 6 marker bytes and 94 sample bytes of
              // picture 2, so picture 1 counts as coded and the fault shows at frame 2.
              b.erase(marker(1) + 6, 100);
              return y4mRun(f, b); },
          4, "y4m: frame header missing: frame 2 of <", 2 },
        { "Y4mFrameLongerThanTheHeaderSays", [](const FileFn& f, CliRunOptions&) {
              std::string b = Y4M();
              // Picture 1 is complete, and the reader then meets x bytes where the marker of frame
              // 2 should start.
              b.insert(marker(2), 100, 'x');
              return y4mRun(f, b); },
          4, "y4m: frame header missing: frame 2 of <", 2 },
        { "Y4mTruncatedLastFrame", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M().substr(0, Y4M().size() - 1000)); },
          4, "y4m: frame 3 of <", 3 },
        { "Y4mTruncatedLastFrameReadFromStandardInput", [](const FileFn& f, CliRunOptions& o) {
              // Losing 1000 bytes leaves 11288 of the last picture's 12288, so pictures 0 to 2 are
              // whole. The file is fed as standard input, which the message names as <->.
              o.stdinPath = withFile(f, "in.y4m", Y4M().substr(0, Y4M().size() - 1000));
              // The dash stays the last argument, so that --recon can go in front of it.
              return std::vector<std::string>{ "--y4m", "-" }; },
          4, "y4m: frame 3 of <-> is truncated", 3 },
        { "Y4mCutInsideAFrameHeader", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M().substr(0, marker(3) + 3)); },
          4, "ends inside the header of frame 3", 3 },
        { "Y4mHeaderOnly", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M().substr(0, inputs().header)); },
          1, "holds no picture", NO_STREAM },
        { "Y4mEmptyFile", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, ""); },
          1, "is refused: the input is empty", NO_STREAM },
        { "Y4mEmptyStandardInput", [](const FileFn& f, CliRunOptions& o) {
              o.stdinPath = withFile(f, "empty", "");
              return std::vector<std::string>{ "--y4m", "-" }; },
          1, "y4m: the header of <-> is refused: the input is empty", NO_STREAM },
        { "Y4mSeekToTheEnd", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--seek", "4" }); },
          1, "--seek 4 is at or past the end of <", NO_STREAM },
        { "Y4mSeekPastTheEnd", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--seek", "9" }); },
          1, "y4m: --seek 9 is at or past the end of <", NO_STREAM },
        { "Y4mInputDepthAgainstAnEightBitTag", [](const FileFn& f, CliRunOptions&) {
              return y4mRun(f, Y4M(), { "--input-depth", "10" }); },
          1, "--input-depth 10, but C420jpeg holds 8-bit samples", NO_STREAM },
        { "Y4mWidthOutOfRange", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, replaced(Y4M(), "W128", "W63")); },
          1, "is refused: the width is out of range: 63 (64 to 8192)", NO_STREAM },
        { "Y4mWidthNotANumber", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, replaced(Y4M(), "W128", "W1x8")); },
          1, "is refused: the width is not a number: W1x8", NO_STREAM },
        { "Y4mHeightOutOfRange", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, replaced(Y4M(), "H64", "H4321")); },
          1, "is refused: the height is out of range: 4321 (64 to 4320)", NO_STREAM },
        { "Y4mFrameRateOutOfRange", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, replaced(Y4M(), "F25:1", "F1:2")); },
          1, "is refused: the frame rate is out of range: 1/2", NO_STREAM },
        { "Y4mNoFrameRate", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, replaced(Y4M(), " F25:1", "")); },
          1, "is refused: no frame rate", NO_STREAM },
        { "Y4mUnknownColourSpace", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, replaced(Y4M(), " C420jpeg", " C411")); },
          1, "is refused: unknown colour space C411", NO_STREAM },
        { "Y4mAspectRatioWithoutSeparator", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, replaced(Y4M(), " F25:1", " F25:1 A11")); },
          1, "is refused: the aspect ratio is not a ratio: A11", NO_STREAM },
        { "Y4mOverlongTagValue", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, replaced(Y4M(), "W128", "W" + std::string(70, '1'))); },
          1, "is refused: the value of the tag is too long: W", NO_STREAM },
        { "Y4mMissingFile", [](const FileFn& f, CliRunOptions&) { return std::vector<std::string>{ f("missing.y4m") }; },
          1, "No such file or directory", NO_STREAM },

        // ---- raw input
        { "RawShorterThanOneFrame", [](const FileFn& f, CliRunOptions&) { return rawRun(f, inputs().raw.substr(0, 1000)); },
          1, "yuv: frame 0 of <", NO_STREAM },
        { "RawPartialLastFrame", [](const FileFn& f, CliRunOptions&) { return rawRun(f, inputs().raw.substr(0, inputs().raw.size() - 500)); },
          4, "yuv: frame 3 of <", 3 },
        { "RawEmptyStandardInput", [](const FileFn& f, CliRunOptions& o) {
              // With the size and rate given as options there is no header to refuse, so the empty
              // input is only noticed as having no picture.
              o.stdinPath = withFile(f, "empty", "");
              return std::vector<std::string>{ "--input-res", "128x64", "--fps", "25", "-" }; },
          1, "input file <-> holds no picture", NO_STREAM },
        { "RawSeekPastTheEnd", [](const FileFn& f, CliRunOptions&) { return rawRun(f, inputs().raw, { "--seek", "7" }); },
          1, "yuv: --seek 7 is at or past the end of <", NO_STREAM },

        // ---- QP file
        { "QpFileMissing", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--qpfile", f("missing.qp") }); },
          1, "qpfile not found or error in opening qp file", NO_STREAM },
        { "QpFileIsACharacterDevice", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--qpfile", "/dev/zero" }); },
          1, "qpfile </dev/zero> is not a regular file", NO_STREAM },
        { "QpFileIsAPipeNobodyWrites", [](const FileFn& f, CliRunOptions&) {
              // Opening a pipe for reading normally waits until someone opens it for writing.
              // Nobody does here, so a program that simply opened the name would hang instead of
              // ending with the message.
              const std::string fifo = f("qp.fifo");
              EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
              return y4mRun(f, Y4M(), { "--qpfile", fifo }); },
          1, "is not a regular file", NO_STREAM },
        { "QpFileMalformedLine", [](const FileFn& f, CliRunOptions&) {
              return y4mRun(f, Y4M(), { "--qpfile", withFile(f, "bad.qp", "0 I 30\n1 P\nxx junk\n3 P 40\n") }); },
          1, "line 3: no picture number", NO_STREAM },
        { "QpFileQpOutOfRange", [](const FileFn& f, CliRunOptions&) {
              // 2147483647 is the largest 32-bit int: it still reads as a number and has to be
              // stopped by the range.
              return y4mRun(f, Y4M(), { "--qpfile", withFile(f, "bad.qp", "0 I 30\n2 P 2147483647\n") }); },
          1, "line 2: the QP is outside -1..51", NO_STREAM },
        { "QpFileLinesOutOfOrder", [](const FileFn& f, CliRunOptions&) {
              // Picture numbers have to rise from line to line, and 1 after 2 does not.
              return y4mRun(f, Y4M(), { "--qpfile", withFile(f, "bad.qp", "2 P\n1 B\n") }); },
          1, "line 2: its picture number does not follow the line before", NO_STREAM },
        { "QpFileUsable", [](const FileFn& f, CliRunOptions&) {
              // The counterpart of the rows above: a gap (picture 1 has no line), a line without a
              // QP and a lower-case type are all accepted, and all four pictures are coded.
              return y4mRun(f, Y4M(), { "--qpfile", withFile(f, "good.qp", "0 I 30\n2 P\n3 b 40\n") }); },
          0, "", 4 },

        // ---- outputs
        { "ReconIsADirectory", [](const FileFn& f, CliRunOptions&) {
              // The row passes its own --recon. It expects NO_STREAM, so the test body does not
              // add a second one.
              const std::string dir = f("recon.dir");
              EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
              return y4mRun(f, Y4M(), { "--recon", dir }); },
          1, "unable to write reconstructed outputs file <", NO_STREAM },
        { "CsvOnAFullDevice", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--csv", "/dev/full" }); },
          4, "CSV log file </dev/full> could not be written completely", 4 },
        { "PlayerThatFails", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--recon-y4m-exec", "exit 3" }); },
          4, "the player command <exit 3> failed: it exited with status 3", 4 },

        // ---- option values
        { "ZoneFactorZero", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--zones", "0,5,b=0" }); },
          1, "invalid argument: zones = 0,5,b=0", NO_STREAM },
        { "ZoneQpLargest", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--zones", "0,5,q=2147483647" }); },
          1, "invalid argument: zones = 0,5,q=2147483647", NO_STREAM },
        { "ZoneFactorNegative", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--zones", "0,5,b=-1" }); },
          1, "invalid argument: zones = 0,5,b=-1", NO_STREAM },
        { "ZoneFactorNotANumber", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--zones", "0,5,b=nan" }); },
          1, "invalid argument: zones = 0,5,b=nan", NO_STREAM },
        { "ZoneTrailingText", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--zones", "0,5,b=1.5x" }); },
          1, "invalid argument: zones = 0,5,b=1.5x", NO_STREAM },
        { "ZoneEndingBeforeItStarts", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--zones", "5,0,b=1.5" }); },
          1, "invalid argument: zones = 5,0,b=1.5", NO_STREAM },
        { "ZonesUsable", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--zones", "0,1,q=20/2,3,b=0.5" }); },
          0, "", 4 },
        { "LookaheadThreadsSmallest", [](const FileFn& f, CliRunOptions&) {
              // The smallest 32-bit int, so the value can be held and printed back in the message.
              return y4mRun(f, Y4M(), { "--lookahead-threads", "-2147483648" }); },
          2, "lookahead-threads must be 0 or more (is -2147483648)", NO_STREAM },
        { "ForceFlushThree", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--force-flush", "3" }); },
          2, "force-flush must be 0, 1 or 2 (is 3)", NO_STREAM },
        { "ForceFlushNine", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--force-flush", "9" }); },
          2, "force-flush must be 0, 1 or 2 (is 9)", NO_STREAM },
        { "ForceFlushNegative", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--force-flush", "-1" }); },
          2, "force-flush must be 0, 1 or 2 (is -1)", NO_STREAM },
        { "AspectRatioWiderThanSixteenBits", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--sar", "65536:1" }); },
          2, "sar 65536:1 does not fit the stream", NO_STREAM },
        { "AspectRatioOfSixteenBits", [](const FileFn& f, CliRunOptions&) { return y4mRun(f, Y4M(), { "--sar", "65535:1" }); },
          0, "", 4 },
        { "DisplayWindowWiderThanThePicture", [](const FileFn& f, CliRunOptions&) {
              // Cutting 400 columns from a picture 128 wide leaves nothing.
              return y4mRun(f, Y4M(), { "--display-window", "400,0,0,0" }); },
          2, "display-window 400,0,0,0 leaves nothing of the 128x64 picture", NO_STREAM },
        { "DisplayWindowInsideThePicture", [](const FileFn& f, CliRunOptions&) {
              // 100 and 26 of the 128 columns and 62 of the 64 rows are cut, which leaves a 2x2
              // window. The recon is still expected to hold whole pictures.
              return y4mRun(f, Y4M(), { "--display-window", "100,0,26,62" }); },
          0, "", 4 },

        // ---- lambda file
        { "LambdaSquaredZero", [](const FileFn& f, CliRunOptions&) {
              return y4mRun(f, Y4M(), { "--lambda-file", withFile(f, "l.txt", lambdaText("1", "0")) }); },
          2, "lambda file contains an invalid value <0> at line 9: lambda2[0]", NO_STREAM },
        { "LambdaSquaredTiny", [](const FileFn& f, CliRunOptions&) {
              // Above zero but below the 0.00390625 that a later row uses as the smallest accepted
              // value.
              return y4mRun(f, Y4M(), { "--lambda-file", withFile(f, "l.txt", lambdaText("1", "1e-9")) }); },
          2, "lambda file contains an invalid value <1e-9> at line 9", NO_STREAM },
        { "LambdaAboveTheLargest", [](const FileFn& f, CliRunOptions&) {
              return y4mRun(f, Y4M(), { "--lambda-file", withFile(f, "l.txt", lambdaText("8388607", "1")) }); },
          2, "lambda file contains an invalid value <8388607> at line 2: lambda[0]", NO_STREAM },
        // The bounds themselves encode safely at the analysis that uses the
        // tables most.
        { "LambdasAtTheirLargest", [](const FileFn& f, CliRunOptions&) {
              // 16777216 is 4096 squared. The row's --preset slow takes effect because the test
              // body puts its own ultrafast in front of it.
              return y4mRun(f, Y4M(), { "--preset", "slow", "--aq-mode", "3", "--aq-strength", "3", "--lambda-file",
                                      withFile(f, "l.txt", lambdaText("4096", "16777216")) }); },
          0, "", 4 },
        { "LambdasAtTheirSmallest", [](const FileFn& f, CliRunOptions&) {
              // 0.00390625 is 1/256 and is used for both tables; the second need not be the square
              // of the first.
              return y4mRun(f, Y4M(), { "--preset", "slow", "--lambda-file",
                                      withFile(f, "l.txt", lambdaText("0.00390625", "0.00390625")) }); },
          0, "", 4 },

        // ---- multi-pass statistics
        { "StatsTargetIsASymlink", [](const FileFn& f, CliRunOptions&) {
              const std::string target = withFile(f, "kept.txt", "kept\n");
              // The name matters: the expected message contains the end of the path, stats.log.
              const std::string link = f("stats.log");
              // The link points to an existing regular file, so a check that followed links would
              // accept it.
              EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
              return y4mRun(f, Y4M(), { "--bitrate", "300", "--pass", "1", "--stats", link }); },
          2, "stats.log\" exists and is not a regular file; it is not replaced", NO_STREAM },
        { "SecondPassLookaheadNotBeyondTheBframes", [](const FileFn& f, CliRunOptions&) {
              // Only the value recorded in the statistics file changes; the command line still
              // asks for 10. A lookahead of 3 is not greater than the 4 B-frames, so the run is
              // refused.
              return secondPass(f, [](std::string s) { return replaced(s, "rc-lookahead=10", "rc-lookahead=3"); }); },
          2, "Lookahead depth must be greater than the max consecutive bframe count", NO_STREAM },
        { "SecondPassNegativeQp", [](const FileFn& f, CliRunOptions&) {
              return secondPass(f, [](std::string s) {
                  const size_t q = s.find(" q:");
                  return s.replace(q, s.find(' ', q + 1) - q, " q:-1"); }); },
          2, "bad QP (-1.00) at stats line 0", NO_STREAM },
        { "SecondPassOfAGoodFirstPass", [](const FileFn& f, CliRunOptions&) {
              // The unedited statistics must work, which shows that the refusals above come from
              // the edits.
              return secondPass(f, [](std::string s) { return s; }); },
          0, "", 4 },
    };
    return r;
}

class HostileRun : public testing::TestWithParam<Hostile> {};

// The order matters: leftovers are removed, the row writes its files, the program runs once, and
// then status, message, sanitizer output and stream are judged. Most checks are EXPECTs, so one
// failure still lets the others report.
TEST_P(HostileRun, EndsWithItsStatusAndMessage)
{
    const Hostile& h = GetParam();
    const Inputs& in = inputs();
    std::vector<std::string> made;
    // Hands out a path, removes a file left there by an earlier run, and records the name for the
    // clean-up. A row has to take each path from here, or its file stays behind.
    FileFn file = [&](const std::string& name) {
        made.push_back(tempPath(name));
        unlink(made.back().c_str());
        return made.back();
    };
    // Requested through file() so that an old stream is gone before the run; otherwise a refused
    // run could appear to have written it.
    const std::string stream = file("out.hevc");
    const std::string recon = file("recon.yuv");
    CliRunOptions options;
    // Must come before the program starts, since it writes the inputs and may set
    // options.stdinPath.
    std::vector<std::string> args = h.args(file, options);
    // Every option after the row's own: a row's preset comes last.
    args.insert(args.begin(), { "--no-progress", "--preset", "ultrafast" });
    // Inserted before the last argument, which is the input. Refused rows get no recon, as there
    // is nothing to compare.
    if (h.pictures != NO_STREAM)
        args.insert(args.end() - 1, { "--recon", recon });
    args.insert(args.end(), { "-o", stream });
    const CliRun r = runProgram(kProgram, args, options);

    EXPECT_EQ(r.status, h.status) << r.err;
    if (!h.message.empty())
    {
        EXPECT_TRUE(r.has(h.message)) << r.err;
    }
    // "runtime error" is the wording of the undefined-behaviour sanitizer, which by default
    // reports and lets the program go on, so the exit status alone would not show it.
    EXPECT_FALSE(r.has("runtime error") || r.has("AddressSanitizer") || r.has("LeakSanitizer")) << r.err;
    if (h.pictures == NO_STREAM)
    {
        // A run refused by the encoder's checks has its output file, empty.
        EXPECT_TRUE(access(stream.c_str(), F_OK) != 0 || readFile(stream).empty()) << "a refused run wrote " << stream;
    }
    else
    {
        std::vector<uint8_t> decoded;
        // Nothing below can be compared without a decoded stream, so a failure ends the body here,
        // before the clean-up loop.
        ASSERT_TRUE(streamcheck::decodeRaw(stream, decoded));
        const std::string reconBytes = readFile(recon);
        const std::vector<uint8_t> want(reconBytes.begin(), reconBytes.end());
        // Fixes the number of pictures: two must give 2 x 12288 = 24576 bytes. Without it, a
        // stream and a recon that were both short would still agree with each other.
        EXPECT_EQ(want.size(), (size_t)h.pictures * in.clip.pictureBytes());
        EXPECT_TRUE(samePictures(decoded, want, in.clip, "decoded against the recon"));
    }
    for (const std::string& p : made)
    {
        // A recorded name may be a directory, file, pipe, link or nothing at all. Both calls are
        // tried and their results ignored; unlink on a symbolic link removes the link and not its
        // target.
        rmdir(p.c_str());
        unlink(p.c_str());
        // Names derived from a statistics path. They are tried on every recorded path, where a
        // missing file does no harm.
        for (const char* suffix : { ".cutree", ".temp", ".cutree.temp" })
            unlink((p + suffix).c_str());
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, HostileRun, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Hostile>& i) { return std::string(i.param.name); });

} // namespace
