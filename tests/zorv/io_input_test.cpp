/*
 * Exercises the raw YUV and YUV4MPEG2 picture inputs through real files and pipes. A test builds
 * frames filled with numbered patterns, describes the stream in an InputFileInfo and passes it to
 * InputFile::open, which picks the reader and writes what it learns, such as the frame count, back
 * into that struct. On the full path startReader then sets the reading thread going, readPicture
 * hands out pictures in order, and release ends the input, which is also due after a refused open.
 * Because a frame's pattern depends on its number, a lost, repeated or shifted frame shows up even
 * when the number of frames is right.
 */
#include "tests/zorv/io_testutil.h"
#include "zorv/input/input.h"
#include "zorv/input/y4m.h"

#include <climits>
#include <csignal>

using namespace zorv;
using namespace iotest;

namespace {

// A raw stream carries no description of itself, so size, colour space, depth and frame rate must
// all come from here. The struct keeps the caller's pointer as its file name, so that string has
// to outlive every use of the struct.
InputFileInfo rawInfo(const char* name, int w, int h, int csp = ZORV_CSP_I420, int depth = 8)
{
    InputFileInfo info;
    // Clears the fields not set below as well, so skipFrames starts at 0 unless a test changes it.
    memset(&info, 0, sizeof(info));
    info.filename = name;
    info.width = w;
    info.height = h;
    info.csp = csp;
    info.depth = depth;
    info.fpsNum = 25;
    info.fpsDenom = 1;
    return info;
}

// Width, height and frame rate stay 0, so a successful open proves that they came from the stream
// header. Colour space and depth are only starting values, kept when the header has no colour tag.
InputFileInfo y4mInfo(const char* name)
{
    InputFileInfo info;
    memset(&info, 0, sizeof(info));
    info.filename = name;
    info.csp = ZORV_CSP_I420;
    info.depth = 8;
    return info;
}

// Reads every picture and returns the first byte of each frame's luma plane
// together with a check of the whole frame against the pattern.
std::vector<int> readAll(InputFile* in, size_t frameSize, int firstFrame = 0)
{
    // Holds the frame numbers, counted from firstFrame, of the pictures delivered. The callers use
    // only its size.
    std::vector<int> frames;
    zorv_picture pic = blankPicture();
    while (in->readPicture(pic))
    {
        // With firstFrame 10 and two pictures already read, k is 12, so the next picture must hold
        // pattern 12. A skip that is off by one therefore fails here, not just in the count.
        int k = firstFrame + (int)frames.size();
        // One comparison from planes[0] covers chroma too, which relies on the planes lying back
        // to back in a single block. EXPECT is needed instead of ASSERT, because the fatal form
        // can't be used in a function that returns a value.
        EXPECT_EQ(0, memcmp(pic.planes[0], frameData(k, frameSize).data(), frameSize)) << "frame " << k;
        frames.push_back(k);
    }
    return frames;
}

// Frames lie back to back with nothing between them, and frame k of the result carries pattern
// first + k.
Bytes rawFrames(int count, size_t frameSize, int first = 0)
{
    Bytes b;
    for (int k = 0; k < count; k++)
        append(b, frameData(first + k, frameSize));
    return b;
}

} // namespace

// The count is the file size divided by the frame size, rounded down: 6144 * 4 - 1 bytes of 64x64
// NV12 give 3 frames, not 4. It is known right after open, before any reader thread starts.
TEST(YuvInput, FrameSizeAndCountFromFileSize)
{
    struct Case { int csp, w, h, depth; int64_t fileBytes; int64_t frameBytes; int frames; };
    const Case cases[] = {
        { ZORV_CSP_I420, 352, 288, 8, 15206400, 152064, 100 },
        { ZORV_CSP_I420, 352, 288, 8, 15206500, 152064, 100 },    // spare bytes at the end are dropped
        { ZORV_CSP_I420, 352, 288, 8, 4561920005LL, 152064, 30000 },   // beyond 2^32 bytes
        { ZORV_CSP_I420, 352, 288, 10, 30412800, 304128, 100 },
        { ZORV_CSP_I400, 64, 64, 8, 4096 * 3, 4096, 3 },
        { ZORV_CSP_I422, 64, 64, 8, 8192 * 2, 8192, 2 },
        { ZORV_CSP_I444, 64, 64, 16, 24576 * 2, 24576, 2 },
        { ZORV_CSP_NV12, 64, 64, 8, 6144 * 4 - 1, 6144, 3 },
        { ZORV_CSP_NV16, 64, 64, 8, 8192, 8192, 1 },
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        // Checks the table against the shared size helper first, so that a wrong row is not
        // mistaken for a wrong count.
        ASSERT_EQ((size_t)c.frameBytes, frameBytesOf(c.csp, c.w, c.h, c.depth));
        std::string name = dir.path("sparse.yuv");
        writeFile(name, Bytes());
        // Stretches the empty file to the wanted length without writing pictures, which keeps the
        // row of more than 4 GB cheap. That row catches a size cut to 32 bits: 4561920005 would
        // become 266952709 and give 1755 frames instead of 30000.
        ASSERT_EQ(0, truncate(name.c_str(), c.fileBytes));
        InputFileInfo info = rawInfo(name.c_str(), c.w, c.h, c.csp, c.depth);
        InputFile* in = InputFile::open(info, false);
        EXPECT_FALSE(in->isFail());
        EXPECT_STREQ("yuv", in->getName());
        EXPECT_EQ(c.frames, info.frameCount) << c.csp << " " << c.fileBytes;
        in->release();
    }
}

TEST(YuvInput, PicturePlanesAndStridesFollowTheColourSpace)
{
    // Strides and plane offsets are in bytes, not samples, so the 10-bit rows show twice the 8-bit
    // values for the same width.
    struct Case { int csp, depth, w; int stride0, stride1, stride2; int64_t plane1, plane2; };
    // 32 luma rows; plane offsets from the frame start.
    const Case cases[] = {
        { ZORV_CSP_I420, 8, 64, 64, 32, 32, 2048, 2048 + 512 },
        { ZORV_CSP_I420, 10, 64, 128, 64, 64, 4096, 4096 + 1024 },
        { ZORV_CSP_I422, 8, 64, 64, 32, 32, 2048, 2048 + 1024 },
        { ZORV_CSP_I444, 8, 64, 64, 64, 64, 2048, 4096 },
        { ZORV_CSP_I400, 8, 64, 64, 64, 64, 2048, 4096 },        // unused chroma pointers, as the table gives them
        { ZORV_CSP_NV12, 8, 64, 64, 64, 64, 2048, 2048 + 1024 },
        // Odd width: chroma rows of 32 samples. At two bytes per sample the
        // stride is 64, not 130 >> 1, and plane 2 ends where the frame ends.
        { ZORV_CSP_I420, 8, 65, 65, 32, 32, 2080, 2080 + 512 },
        { ZORV_CSP_I420, 10, 65, 130, 64, 64, 4160, 4160 + 1024 },
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        size_t fs = frameBytesOf(c.csp, c.w, 32, c.depth);
        std::string name = dir.path("planes.yuv");
        writeFile(name, rawFrames(2, fs));
        InputFileInfo info = rawInfo(name.c_str(), c.w, 32, c.csp, c.depth);
        InputFile* in = InputFile::open(info, false);
        ASSERT_FALSE(in->isFail());
        ASSERT_TRUE(in->startReader());
        zorv_picture pic = blankPicture();
        // A value the reader is unlikely to produce itself, so finding it again after the read
        // shows that the field was not written.
        pic.poc = 77;
        ASSERT_TRUE(in->readPicture(pic));
        // The cast to bytes makes the pointer differences below byte offsets, whatever the sample
        // depth.
        uint8_t* base = (uint8_t*)pic.planes[0];
        EXPECT_EQ(c.csp, pic.colorSpace);
        EXPECT_EQ(c.depth, pic.bitDepth);
        EXPECT_EQ(fs, pic.frameSize);
        EXPECT_EQ(32, pic.height);
        EXPECT_EQ(c.stride0, pic.stride[0]);
        EXPECT_EQ(c.stride1, pic.stride[1]) << c.csp;
        EXPECT_EQ(c.stride2, pic.stride[2]) << c.csp;
        EXPECT_EQ(c.plane1, (uint8_t*)pic.planes[1] - base) << c.csp;
        EXPECT_EQ(c.plane2, (uint8_t*)pic.planes[2] - base) << c.csp;
        EXPECT_EQ(77, pic.poc);   // left to the caller
        EXPECT_EQ(0, memcmp(base, frameData(0, fs).data(), fs));
        in->release();
    }
}

TEST(YuvInput, ReadsEveryCompleteFrameThenStaysAtTheEnd)
{
    TempDir dir;
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    struct Case { const char* what; Bytes data; int frames; };
    // A frame is 6144 bytes, so seven frames less 100 bytes make 42908: six whole frames and 6044
    // bytes of the seventh, which has number 6.
    Bytes truncated = rawFrames(7, fs);
    truncated.resize(truncated.size() - 100);
    const Case cases[] = {
        { "twelve frames, more than the ring", rawFrames(12, fs), 12 },
        { "partial last frame", truncated, 6 },
        { "empty file", Bytes(), 0 },
    };
    for (const Case& c : cases)
    {
        std::string name = dir.path("in.yuv");
        writeFile(name, c.data);
        InputFileInfo info = rawInfo(name.c_str(), 64, 64);
        InputFile* in = InputFile::open(info, false);
        ASSERT_FALSE(in->isFail()) << c.what;
        // An empty file's size tells nothing: the count stays unknown.
        EXPECT_EQ(c.data.empty() ? -1 : (int)(c.data.size() / fs), info.frameCount) << c.what;
        ASSERT_TRUE(in->startReader());
        EXPECT_EQ(c.frames, (int)readAll(in, fs).size()) << c.what;
        zorv_picture pic = blankPicture();
        // The end has to be lasting: further calls must return false, neither waiting for more
        // data nor handing out an old picture again.
        for (int i = 0; i < 3; i++)
            EXPECT_FALSE(in->readPicture(pic)) << c.what;
        // Reaching the end and failing are separate answers. The cut file leaves 42908 % 6144 =
        // 6044 bytes over and reports both, while the empty file and the twelve whole frames
        // report only the end.
        EXPECT_TRUE(in->isEof());
        // Only the frame cut short is the input's failure, named by its number.
        if (c.data.size() % fs)
            EXPECT_EQ(std::string(in->failure() ? in->failure() : ""),
                      "yuv: frame 6 of <" + name + "> is truncated: " + std::to_string(fs - 100) + " of its " +
                          std::to_string(fs) + " bytes are there") << c.what;
        else
            EXPECT_EQ(in->failure(), nullptr) << c.what;
        in->release();
    }
}

TEST(YuvInput, SeekSkipsFramesOfFilesAndStandardInput)
{
    TempDir dir;
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    std::string name = dir.path("seek.yuv");
    writeFile(name, rawFrames(15, fs));

    InputFileInfo info = rawInfo(name.c_str(), 64, 64);
    // Must be set before open, which receives the struct. Of 15 frames, numbers 10 to 14 remain,
    // hence the first pattern of 10 and the count of 5.
    info.skipFrames = 10;
    InputFile* in = InputFile::open(info, false);
    ASSERT_TRUE(in->startReader());
    EXPECT_EQ(5, (int)readAll(in, fs, 10).size());
    in->release();

    int fd = open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        int p[2];
        ASSERT_EQ(0, pipe(p));
        // Standard input as a pipe: no frame count, frames discarded by reading.
        std::thread feeder([&]() {
            // The writing needs its own thread: 15 frames are 92160 bytes, more than the 64 KiB a
            // Linux pipe holds by default, so writing them all before the reader starts would
            // block forever.
            Bytes all = readFile(name);
            size_t off = 0;
            while (off < all.size())
            {
                // A write to a pipe may take fewer bytes than asked, so the loop moves on by what
                // was accepted.
                ssize_t n = write(p[1], all.data() + off, all.size() - off);
                if (n <= 0)
                    break;
                off += (size_t)n;
            }
            // The reader sees the end of the stream only once the last write end is closed.
            // Without this it would go on waiting after frame 14.
            close(p[1]);
        });
        FdRedirect redirect(STDIN_FILENO, p[0]);
        // Standard input now refers to the pipe by itself, so the first descriptor is no longer
        // needed.
        close(p[0]);
        InputFileInfo sinfo = rawInfo("-", 64, 64);
        sinfo.skipFrames = 10;
        InputFile* sin = InputFile::open(sinfo, false);
        EXPECT_EQ(-1, sinfo.frameCount);
        ASSERT_TRUE(sin->startReader());
        EXPECT_EQ(5, (int)readAll(sin, fs, 10).size());
        sin->release();
        // The stream was read to its end above, so the feeder can't be stuck in write and the join
        // returns. It must come before the thread object is destroyed, since destroying a joinable
        // std::thread ends the program.
        feeder.join();
    }
    close(fd);
}

TEST(YuvInput, RefusesMissingOrImpossibleSettingsBeforeAllocating)
{
    TempDir dir;
    std::string name = dir.path("tiny.yuv");
    // The file exists and can be opened, so a refusal can only come from the settings.
    writeFile(name, Bytes(100));
    struct Case { int w, h, csp, depth, fpsNum; const char* message; };
    // Both the sides and the area are limited. 16896x64 has just 1081344 samples and is refused
    // for its width, while 8448x4320 is shorter on each side than 16896 but has 36495360 samples,
    // above the 35651584 of the accepted 8192x4352. For INT_MAX on both sides the product does not
    // fit an int, so the check must not depend on one.
    const Case cases[] = {
        { 0, 64, 1, 8, 25, "zorv [error]: yuv: width, height, and FPS must be specified\n" },
        { 64, 0, 1, 8, 25, "zorv [error]: yuv: width, height, and FPS must be specified\n" },
        { 64, 64, 1, 8, 0, "zorv [error]: yuv: width, height, and FPS must be specified\n" },
        { -64, 64, 1, 8, 25, "zorv [error]: yuv: picture size -64x64 is not supported\n" },
        { 64, -2, 1, 8, 25, "zorv [error]: yuv: picture size 64x-2 is not supported\n" },
        { 16896, 64, 1, 8, 25, "zorv [error]: yuv: picture size 16896x64 is not supported\n" },
        { 8448, 4320, 1, 8, 25, "zorv [error]: yuv: picture size 8448x4320 is not supported\n" },
        { INT_MAX, INT_MAX, 1, 8, 25, "zorv [error]: yuv: picture size 2147483647x2147483647 is not supported\n" },
        { 64, 64, 6, 8, 25, "zorv [error]: yuv: unknown colour space 6\n" },
        { 64, 64, -1, 8, 25, "zorv [error]: yuv: unknown colour space -1\n" },
        { 64, 64, 1, 17, 25, "zorv [error]: yuv: input depth 17 is not supported\n" },
        { 64, 64, 1, 0, 25, "zorv [error]: yuv: input depth 0 is not supported\n" },
    };
    for (const Case& c : cases)
    {
        InputFileInfo info = rawInfo(name.c_str(), c.w, c.h, c.csp, c.depth);
        info.fpsNum = c.fpsNum;
        // Capturing has to start before open, which is where the message is printed.
        testing::internal::CaptureStderr();
        InputFile* in = InputFile::open(info, false);
        EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
        // A refused open still returns an object. The caller learns of the refusal from isFail,
        // may go on calling the other methods, and still owes it a release.
        EXPECT_TRUE(in->isFail());
        EXPECT_TRUE(in->startReader());   // nothing to start
        zorv_picture pic = blankPicture();
        EXPECT_FALSE(in->readPicture(pic));
        in->release();
    }
    // The largest picture a level allows is accepted.
    InputFileInfo info = rawInfo(name.c_str(), 8192, 4352);
    // The file has 100 bytes and such a frame needs 53477376, yet open succeeds: a file too short
    // for one frame is no error at this stage.
    InputFile* in = InputFile::open(info, false);
    EXPECT_FALSE(in->isFail());
    in->release();
}

TEST(InputFile, UnusableStreamsFail)
{
    TempDir dir;
    std::string missingName = dir.path("missing.yuv");
    InputFileInfo missing = rawInfo(missingName.c_str(), 64, 64);
    InputFile* in = InputFile::open(missing, false);
    EXPECT_TRUE(in->isFail());
    // A stream that never opened has failed, but it has not reached its end, so the two states
    // must stay distinct.
    EXPECT_FALSE(in->isEof());
    in->release();

    // On Linux a folder can be opened for reading and gives an error only when read. A successful
    // open of the path is thus no proof of a usable stream, and the refusal has to come before the
    // reader starts.
    std::string folderName = dir.path("");
    InputFileInfo folder = rawInfo(folderName.c_str(), 64, 64);
    in = InputFile::open(folder, false);
    EXPECT_TRUE(in->isFail());
    in->release();

    std::string y4mName = dir.path("missing.y4m");
    InputFileInfo y4m = y4mInfo(y4mName.c_str());
    in = InputFile::open(y4m, false);
    EXPECT_STREQ("y4m", in->getName());
    EXPECT_TRUE(in->isFail());
    in->release();

    // Standard input already closed.
    FdRedirect closed(STDIN_FILENO, -1);
    // This case comes last because descriptor 0 stays closed until the function returns. A file
    // opened meanwhile would be given the lowest free number, which is 0, and would pass for
    // standard input.
    InputFileInfo sin = rawInfo("-", 64, 64);
    in = InputFile::open(sin, false);
    EXPECT_TRUE(in->isFail());
    in->release();
}

// The match is case-sensitive and looks at the last extension only, and the force flag overrides
// it.
TEST(InputFile, ReaderKindFollowsTheExactExtension)
{
    TempDir dir;
    struct Case { const char* name; bool force; const char* reader; };
    const Case cases[] = {
        { "clip.y4m", false, "y4m" },
        { "clip.Y4M", false, "yuv" },
        { "clip.y4m.yuv", false, "yuv" },
        { "clip.yuv", true, "y4m" },
        { "clip", false, "yuv" },
    };
    for (const Case& c : cases)
    {
        // None of these files is created, so the kind of reader is settled by name and flag alone,
        // and getName has to answer even for an input that failed to open.
        std::string name = dir.path(c.name);
        InputFileInfo info = rawInfo(name.c_str(), 64, 64);
        InputFile* in = InputFile::open(info, c.force);
        EXPECT_STREQ(c.reader, in->getName()) << c.name;
        in->release();
    }
}

TEST(YuvInput, StandardInputClosedEarlyYieldsTheCompleteFrames)
{
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    int p[2];
    ASSERT_EQ(0, pipe(p));
    Bytes data = rawFrames(3, fs);
    // Leaves 15360 bytes, two and a half frames. The half frame must not be delivered, nor may it
    // hold back the two whole ones.
    data.resize(data.size() - fs / 2);
    // The thread reads data by reference, so data must not change or go away before the join at
    // the end.
    std::thread feeder([&]() {
        size_t off = 0;
        while (off < data.size())
        {
            ssize_t n = write(p[1], data.data() + off, data.size() - off);
            if (n <= 0)
                break;
            off += (size_t)n;
        }
        close(p[1]);
    });
    FdRedirect redirect(STDIN_FILENO, p[0]);
    close(p[0]);
    InputFileInfo info = rawInfo("-", 64, 64);
    InputFile* in = InputFile::open(info, false);
    ASSERT_FALSE(in->isFail());
    ASSERT_TRUE(in->startReader());
    EXPECT_EQ(2, (int)readAll(in, fs).size());
    in->release();
    feeder.join();
}

TEST(YuvInput, ReleaseReturnsWhileStandardInputStalls)
{
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // One frame and a half, then nothing more while the pipe stays open.
    Bytes data = rawFrames(2, fs);
    // These 9216 bytes fit in the pipe's buffer, so the single write below can be done on this
    // thread before anything reads.
    data.resize(fs + fs / 2);
    ASSERT_EQ((ssize_t)data.size(), write(p[1], data.data(), data.size()));
    {
        FdRedirect redirect(STDIN_FILENO, p[0]);
        InputFileInfo info = rawInfo("-", 64, 64);
        InputFile* in = InputFile::open(info, false);
        ASSERT_TRUE(in->startReader());
        zorv_picture pic = blankPicture();
        ASSERT_TRUE(in->readPicture(pic));
        // By now the reader has frame 0 and can get only half of frame 1, with no end of stream to
        // wake it. Release must not wait for that read to complete. The five seconds are just a
        // limit that turns a hang into a failed test.
        EXPECT_TRUE(finishesWithin(std::chrono::seconds(5), [in]() { in->release(); }));
    }
    close(p[0]);
    // Closed only after release: closing the write end earlier would signal the end of the stream
    // and remove the stall being tested.
    close(p[1]);
}

TEST(YuvInput, ReleaseEndsAThreadWaitingForRingSpace)
{
    TempDir dir;
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    std::string name = dir.path("many.yuv");
    writeFile(name, rawFrames(20, fs));
    InputFileInfo info = rawInfo(name.c_str(), 64, 64);
    InputFile* in = InputFile::open(info, false);
    ASSERT_TRUE(in->startReader());
    zorv_picture pic = blankPicture();
    ASSERT_TRUE(in->readPicture(pic));
    // Gives the reading thread time to fill the ring and block. With one picture taken out of 20
    // it can't store the rest, as the ring holds fewer than twelve. If the thread is slower, the
    // test still passes but does not reach the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(finishesWithin(std::chrono::seconds(5), [in]() { in->release(); }));
}

TEST(YuvInput, ReadPictureWithoutAReaderThreadReturnsAtOnce)
{
    TempDir dir;
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    std::string name = dir.path("one.yuv");
    writeFile(name, rawFrames(1, fs));
    InputFileInfo info = rawInfo(name.c_str(), 64, 64);
    InputFile* in = InputFile::open(info, false);
    // No thread will ever fill the ring here, so a readPicture that waited for a picture would
    // never return.
    EXPECT_TRUE(finishesWithin(std::chrono::seconds(5), [in]() {
        zorv_picture pic = blankPicture();
        EXPECT_FALSE(in->readPicture(pic));
    }));
    in->release();
}

// ---- YUV4MPEG2 ----

namespace {

struct HeaderResult
{
    // True if open accepted the header. The info beside it holds the caller's values as changed by
    // open, and is also filled in after a refusal.
    bool ok;
    InputFileInfo info;
};

// Opens a file made of just the given text. The frame rate defaults to 0/0, so a header without a
// rate is refused unless the caller passes one.
HeaderResult openHeader(const TempDir& dir, const std::string& header, int fpsNum = 0, int fpsDenom = 0,
                        int depth = 8, int csp = ZORV_CSP_I420)
{
    std::string name = dir.path("h.y4m");
    Bytes data;
    append(data, header);
    writeFile(name, data);
    HeaderResult r;
    r.info = y4mInfo(name.c_str());
    r.info.fpsNum = fpsNum;
    r.info.fpsDenom = fpsDenom;
    r.info.depth = depth;
    r.info.csp = csp;
    InputFile* in = InputFile::open(r.info, false);
    r.ok = !in->isFail();
    in->release();
    // The pointer refers to the local name, which is gone once this function returns, so it must
    // not leave with the result.
    r.info.filename = NULL;
    return r;
}

} // namespace

TEST(Y4mInput, HeaderTagsSetTheStreamDescription)
{
    // In the csp column 0 is mono, 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4. depthIn is the depth set
    // before open, depth the one expected afterwards.
    struct Case { const char* header; int depthIn; int w, h, fpsNum, fpsDenom, sarW, sarH, csp, depth; };
    // A decimal rate becomes a fraction by its digits: F29.97 gives 2997/100, and F25. with
    // nothing after the point gives 25/1. A pixel ratio of 0:0 leaves the same zeros as a missing
    // tag.
    const Case cases[] = {
        { "YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420jpeg\n", 8, 1920, 1080, 30000, 1001, 1, 1, 1, 8 },
        { "YUV4MPEG2 W64 H64 F25:1 C420p10\n", 8, 64, 64, 25, 1, 0, 0, 1, 10 },
        { "YUV4MPEG2 W64 H64 F25:1 Cmono\n", 8, 64, 64, 25, 1, 0, 0, 0, 8 },
        { "YUV4MPEG2 W64 H64 F25:1 Cmono16\n", 8, 64, 64, 25, 1, 0, 0, 0, 16 },
        { "YUV4MPEG2 W64 H64 F25:1 C444\n", 8, 64, 64, 25, 1, 0, 0, 3, 8 },
        { "YUV4MPEG2 W64 H64 F25:1 C422p12\n", 8, 64, 64, 25, 1, 0, 0, 2, 12 },
        { "YUV4MPEG2 W64 H64 F25:1 C420mpeg2 XYSCSS=420MPEG2 Xcomment-of-any-length\n", 8, 64, 64, 25, 1, 0, 0, 1, 8 },
        { "YUV4MPEG2 W64 H64 F25:1 C420paldv\n", 8, 64, 64, 25, 1, 0, 0, 1, 8 },
        { "YUV4MPEG2 W64 H64 F29.97 A0:0\n", 8, 64, 64, 2997, 100, 0, 0, 1, 8 },
        { "YUV4MPEG2 W8192 H4320 F300:1\n", 8, 8192, 4320, 300, 1, 0, 0, 1, 8 },
        { "YUV4MPEG2 W64 H64 F25.\n", 8, 64, 64, 25, 1, 0, 0, 1, 8 },
        // A depth outside 8 to 16, or none, keeps the command line's.
        { "YUV4MPEG2 W64 H64 F25:1 C420p7\n", 10, 64, 64, 25, 1, 0, 0, 1, 10 },
        { "YUV4MPEG2 W64 H64 F25:1 C422p17\n", 10, 64, 64, 25, 1, 0, 0, 2, 10 },
        { "YUV4MPEG2 W64 H64 F25:1 C444p\n", 8, 64, 64, 25, 1, 0, 0, 3, 8 },
        { "YUV4MPEG2 W64 H64 F25:1 C420p9\n", 8, 64, 64, 25, 1, 0, 0, 1, 9 },
        { "YUV4MPEG2 W64 H64 F25:1 C444p10xyz\n", 8, 64, 64, 25, 1, 0, 0, 3, 10 },
        // The signature is not checked.
        { "YUV4MPEG W64 H64 F25:1 C444\n", 8, 64, 64, 25, 1, 0, 0, 3, 8 },
        { "clip W64 H64 F25:1\n", 8, 64, 64, 25, 1, 0, 0, 1, 8 },
        // A blank behind a blank names a tag of its own: C444 is passed over.
        { "YUV4MPEG2 W64 H64 F25:1  C444\n", 8, 64, 64, 25, 1, 0, 0, 1, 8 },
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        HeaderResult r = openHeader(dir, std::string(c.header) + "FRAME\n", 0, 0, c.depthIn);
        ASSERT_TRUE(r.ok) << c.header;
        EXPECT_EQ(c.w, r.info.width) << c.header;
        EXPECT_EQ(c.h, r.info.height) << c.header;
        EXPECT_EQ(c.fpsNum, r.info.fpsNum) << c.header;
        EXPECT_EQ(c.fpsDenom, r.info.fpsDenom) << c.header;
        EXPECT_EQ(c.sarW, r.info.sarWidth) << c.header;
        EXPECT_EQ(c.sarH, r.info.sarHeight) << c.header;
        EXPECT_EQ(c.csp, r.info.csp) << c.header;
        EXPECT_EQ(c.depth, r.info.depth) << c.header;
    }
    // Tags absent from the header keep the command line's values.
    HeaderResult r = openHeader(dir, "YUV4MPEG2 W64 H64\n", 24000, 1001, 8, ZORV_CSP_I444);
    // The same header is refused in the next test, where no rate is passed in. No FRAME line
    // follows it either, so open does not insist on a first frame.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(24000, r.info.fpsNum);
    EXPECT_EQ(1001, r.info.fpsDenom);
    EXPECT_EQ(ZORV_CSP_I444, r.info.csp);

}

TEST(Y4mInput, MalformedOrOutOfRangeHeadersAreRefused)
{
    // Several rows lie one step beyond values accepted above: 63 against 64, 8193 against 8192,
    // 4321 against 4320 and 301 against 300. The limits themselves are therefore allowed.
    const char* headers[] = {
        "YUV4MPEG2 W64 H64\n",                          // no frame rate anywhere
        "YUV4MPEG2 W63 H64 F25:1\n",
        "YUV4MPEG2 W8193 H64 F25:1\n",
        "YUV4MPEG2 W64 H63 F25:1\n",
        "YUV4MPEG2 W64 H4321 F25:1\n",
        "YUV4MPEG2 W0 H0 F25:1\n",
        "YUV4MPEG2 W-64 H64 F25:1\n",
        "YUV4MPEG2 W99999999999999999999 H64 F25:1\n",  // would overflow
        "YUV4MPEG2 W4294967360 H64 F25:1\n",            // 2^32 + 64 must not wrap to 64
        "YUV4MPEG2 W6a4 H64 F25:1\n",
        "YUV4MPEG2 W H64 F25:1\n",
        "YUV4MPEG2 W64 H64 F1:2\n",                     // 0.5 fps
        "YUV4MPEG2 W64 H64 F301:1\n",
        "YUV4MPEG2 W64 H64 F25:0\n",
        "YUV4MPEG2 W64 H64 F25\n",                      // no separator
        "YUV4MPEG2 W64 H64 F99999999999:1\n",
        "YUV4MPEG2 W64 H64 F.5\n",                      // 5/10
        "YUV4MPEG2 W64 H64 F25:1 A1\n",
        "YUV4MPEG2 W64 H64 F25:1 Ax:1\n",
        "YUV4MPEG2 W64 H64 F25:1 C411\n",               // unknown colour tokens are not read as 4:2:0
        "YUV4MPEG2 W64 H64 F25:1 C\n",                  // nor is an empty one
        "YUV4MPEG2 W64 H64 F25:1 Cp12\n",
        "YUV4MPEG2 W64 H64 F25:1 C444alpha\n",
        "YUV4MPEG2 W64 H64 F25:1 Cmono10\n",
        "YUV4MPEG2 W64 H64 F25:1 Cmonop10\n",
        "YUV4MPEG2  W64 H64 F25:1\n",                   // the width is the value of a blank tag
        // A first word longer than any tag value is not a header.
        "YUV4MPEG2345678901234567890123456789012345678901234567890123456789012345 W64 H64 F25:1\n",
        "",
    };
    TempDir dir;
    for (const char* h : headers)
    {
        // For the empty header the file is just the FRAME line. As the signature is not checked,
        // that word can pass for one, but no size or rate follows and the file is still refused.
        HeaderResult r = openHeader(dir, std::string(h) + "FRAME\n");
        EXPECT_FALSE(r.ok) << h;
    }
    // A semi-planar colour space from the command line is refused too.
    EXPECT_FALSE(openHeader(dir, "YUV4MPEG2 W64 H64 F25:1\n", 0, 0, 8, ZORV_CSP_NV12).ok);
    // Without a colour tag the depth passed in stays in force, so it has to be within range
    // itself.
    EXPECT_FALSE(openHeader(dir, "YUV4MPEG2 W64 H64 F25:1\n", 0, 0, 17).ok);
    // A colour tag says how deep its samples are: an input depth that
    // disagrees would read every frame wrongly.
    EXPECT_FALSE(openHeader(dir, "YUV4MPEG2 W64 H64 F25:1 C420jpeg\n", 0, 0, 10).ok);
    // An input depth of 8 gives way to the tag, as in the test above where 8 with C420p10 ends as
    // 10. Other depths must agree with the tag: 12 against p10 is refused, 10 against p10 is
    // accepted.
    EXPECT_FALSE(openHeader(dir, "YUV4MPEG2 W64 H64 F25:1 C420p10\n", 0, 0, 12).ok);
    EXPECT_FALSE(openHeader(dir, "YUV4MPEG2 W64 H64 F25:1 Cmono\n", 0, 0, 10).ok);
    EXPECT_TRUE(openHeader(dir, "YUV4MPEG2 W64 H64 F25:1 C420p10\n", 0, 0, 10).ok);
}

namespace {

// A YUV4MPEG2 file of 64x64 4:2:0 frames, each behind the given frame line.
Bytes y4mFile(const std::vector<std::string>& frameLines, size_t fs)
{
    Bytes b;
    append(b, "YUV4MPEG2 W64 H64 F25:1 Ip C420\n");
    for (size_t k = 0; k < frameLines.size(); k++)
    {
        // Written exactly as given, so the caller supplies the newline and can also pass a damaged
        // marker.
        append(b, frameLines[k]);
        append(b, frameData((int)k, fs));
    }
    return b;
}

} // namespace

TEST(Y4mInput, FrameLinesWithParametersAreCountedSkippedAndRead)
{
    TempDir dir;
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    // Only the five letters of the marker count, so FRAMEjunk is valid and whatever follows up to
    // the newline is skipped. The lines differ in length: the first three take 6 + 11 + 6 = 23
    // bytes, so a skip of 3 that assumed 6 bytes for each line would land 5 bytes short.
    std::vector<std::string> lines = { "FRAME\n", "FRAME Ixyz\n", "FRAME\n", "FRAME Xa=1 Xb=22222222\n",
                                       "FRAMEjunk\n", "FRAME I\n", "FRAME\n" };
    std::string name = dir.path("params.y4m");
    writeFile(name, y4mFile(lines, fs));

    // Runs with 0, 3 and 6 frames skipped, leaving 7, 4 and 1 to read.
    for (int skip = 0; skip <= 7; skip += 3)
    {
        InputFileInfo info = y4mInfo(name.c_str());
        info.skipFrames = skip;
        InputFile* in = InputFile::open(info, false);
        ASSERT_FALSE(in->isFail()) << skip;
        // The count covers the whole file and is not reduced by the skipped frames.
        EXPECT_EQ(7, info.frameCount);
        ASSERT_TRUE(in->startReader());
        EXPECT_EQ(7 - skip, (int)readAll(in, fs, skip).size()) << skip;
        in->release();
    }
}

TEST(Y4mInput, DamagedMarkersAndTruncatedFramesEndTheInput)
{
    TempDir dir;
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    // count is what open reports, frames what can be read, and message only the start of the
    // failure text, since the rest contains the temporary path.
    struct Case { const char* what; Bytes data; int count; int frames; const char* message; };
    // The third frame is intact but is neither counted nor read: after a bad marker there is no
    // search for the next good one.
    Bytes damaged = y4mFile({ "FRAME\n", "FRAMX\n", "FRAME\n" }, fs);
    Bytes lineCut = y4mFile({ "FRAME\n", "FRAME\n" }, fs);
    append(lineCut, "FRAME Ip");
    Bytes endless = y4mFile({ "FRAME\n" }, fs);
    // With no newline within MAX_FRAME_LINE bytes the reader has to give up, not scan on through
    // whatever follows.
    append(endless, "FRAME " + std::string(Y4MInput::MAX_FRAME_LINE, 'x'));
    Bytes truncated = y4mFile({ "FRAME\n", "FRAME\n", "FRAME\n" }, fs);
    truncated.resize(truncated.size() - 10);
    Bytes markerOnly = y4mFile({ "FRAME\n", "FRAME\n" }, fs);
    append(markerOnly, "FRA");
    const Case cases[] = {
        { "damaged second marker", damaged, 1, 1, "y4m: frame header missing: frame 1 of <" },
        { "file ends inside a frame line", lineCut, 2, 2, "y4m: <" },
        { "frame line without end", endless, 1, 1, "y4m: frame header missing: the header of frame 1 of <" },
        { "file ends inside a frame", truncated, 2, 2, "y4m: frame 2 of <" },
        { "file ends inside a marker", markerOnly, 2, 2, "y4m: <" },
    };
    for (const Case& c : cases)
    {
        std::string name = dir.path("bad.y4m");
        writeFile(name, c.data);
        InputFileInfo info = y4mInfo(name.c_str());
        InputFile* in = InputFile::open(info, false);
        // The header is fine in these files, so open succeeds with a reduced count and the damage
        // is reported only by reading.
        ASSERT_FALSE(in->isFail()) << c.what;
        EXPECT_EQ(c.count, info.frameCount) << c.what;
        // The reader says nothing itself; its failure names the frame.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(in->startReader());
        EXPECT_EQ(c.frames, (int)readAll(in, fs).size()) << c.what;
        ASSERT_NE(in->failure(), nullptr) << c.what;
        // rfind with position 0 can match only at the very start, which makes this a test for a
        // prefix.
        EXPECT_EQ(std::string(in->failure()).rfind(c.message, 0), 0u) << in->failure();
        in->release();
        // The capture ends after release, so a message printed while the input shuts down would be
        // noticed too.
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << c.what;
    }
}

TEST(Y4mInput, ForcedOnStandardInputReadsTheHeaderFromIt)
{
    const size_t fs = frameBytesOf(ZORV_CSP_I420, 64, 64, 8);
    Bytes data = y4mFile({ "FRAME\n", "FRAME Ip\n", "FRAME\n" }, fs);
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // Started before open, because open itself reads the header from the pipe and would wait
    // forever if nothing were written.
    std::thread feeder([&]() {
        size_t off = 0;
        while (off < data.size())
        {
            ssize_t n = write(p[1], data.data() + off, data.size() - off);
            if (n <= 0)
                break;
            off += (size_t)n;
        }
        close(p[1]);
    });
    FdRedirect redirect(STDIN_FILENO, p[0]);
    close(p[0]);
    InputFileInfo info = y4mInfo("-");
    info.skipFrames = 1;
    // The name "-" has no extension to go by, so the force flag is what selects this reader.
    InputFile* in = InputFile::open(info, true);
    ASSERT_FALSE(in->isFail());
    EXPECT_STREQ("y4m", in->getName());
    EXPECT_EQ(-1, info.frameCount);
    // y4mInfo left the width at 0, so 64 can only come from the header in the pipe.
    EXPECT_EQ(64, info.width);
    ASSERT_TRUE(in->startReader());
    EXPECT_EQ(2, (int)readAll(in, fs, 1).size());
    in->release();
    feeder.join();
}

TEST(Y4mInput, HighDepthFramesTakeTwoBytesPerSample)
{
    TempDir dir;
    // 64 * 64 samples in three full planes at two bytes each are 24576 bytes. The info passed to
    // open still says 8 bits, so the larger frame size must follow from the p10 in the header.
    const size_t fs = frameBytesOf(ZORV_CSP_I444, 64, 64, 10);
    Bytes b;
    append(b, "YUV4MPEG2 W64 H64 F25:1 C444p10\nFRAME\n");
    append(b, frameData(0, fs));
    std::string name = dir.path("deep.y4m");
    writeFile(name, b);
    InputFileInfo info = y4mInfo(name.c_str());
    InputFile* in = InputFile::open(info, false);
    ASSERT_FALSE(in->isFail());
    EXPECT_EQ(1, info.frameCount);
    ASSERT_TRUE(in->startReader());
    zorv_picture pic = blankPicture();
    ASSERT_TRUE(in->readPicture(pic));
    EXPECT_EQ(10, pic.bitDepth);
    // 64 samples of two bytes. In 4:4:4 the chroma rows are as long as the luma rows, so plane 2
    // has the same stride.
    EXPECT_EQ(128, pic.stride[0]);
    EXPECT_EQ(128, pic.stride[2]);
    EXPECT_EQ(fs, pic.frameSize);
    EXPECT_EQ(0, memcmp(pic.planes[0], frameData(0, fs).data(), fs));
    in->release();
}
