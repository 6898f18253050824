/*
 * Checks the picture writers and the raw bitstream writer by sending output to real files, devices
 * and pipes and comparing the bytes that arrive. TestPicture builds padded input from a formula
 * and expectedFrame computes the packed 8-bit result from the same formula, so no reference files
 * are needed. The picture tests run open, writePicture, release; the bitstream tests run open, the
 * write calls, closeFile, release. Files are read back only after release, and a pointer is not
 * used again once released. Failure tests capture stderr, either to compare the log or to keep it
 * out of the test output.
 */
#include "tests/zorv/io_testutil.h"
#include "zorv/output/output.h"
#include "zorv/encoder/nal.h"
#include "zorv/zorv.h"

#include <csignal>

using namespace zorv;
using namespace iotest;

namespace {

// A picture whose planes live in one buffer with padded rows, so writers
// must use the strides. Sample (x, y) of plane p: value(p, x, y, poc).
struct TestPicture
{
    // The plane pointers lead into store, so a copied TestPicture would still point at the buffer
    // of the one it was copied from.
    zorv_picture pic;
    std::vector<uint8_t> store;

    // Plane, column, row and POC all shift the value, so a mixed-up plane, row or picture shows.
    // For p 1, x 2, y 3, poc 4 it is 50 + 2 + 9 + 44 = 105. The mask keeps it within 8 bits at all
    // depths.
    static int value(int p, int x, int y, int poc) { return (p * 50 + x + 3 * y + 11 * poc) & 0xff; }

    TestPicture(int w, int h, int csp, int poc, int depth = 8)
    {
        pic = blankPicture();
        pic.poc = poc;
        pic.bitDepth = depth;
        pic.colorSpace = csp;
        const CspInfo& c = zorv_cli_csps[csp];
        int bytes = depth > 8 ? 2 : 1;
        size_t offsets[3] = { 0, 0, 0 };
        size_t total = 0;
        for (int p = 0; p < c.planes; p++)
        {
            // Strides are in bytes and include 8 samples of padding: a 352 wide 8-bit luma row
            // takes 360 bytes, a 64 wide 10-bit row (64 + 8) * 2 = 144.
            pic.stride[p] = ((w >> c.width[p]) + 8) * bytes;
            offsets[p] = total;
            total += (size_t)pic.stride[p] * (h >> c.height[p]);
        }
        // The buffer gets its final size before any plane pointer is taken, since growing it later
        // could move it. The fill stays visible in the padding, so a writer that copies whole
        // strides produces wrong bytes.
        store.assign(total, 0xEE);
        for (int p = 0; p < c.planes; p++)
        {
            uint8_t* plane = store.data() + offsets[p];
            pic.planes[p] = plane;
            for (int y = 0; y < (h >> c.height[p]); y++)
                for (int x = 0; x < (w >> c.width[p]); x++)
                {
                    uint8_t* s = plane + (size_t)y * pic.stride[p] + (size_t)x * bytes;
                    // At 10 bits the value 105 at x 2, y 3 becomes 105 << 2 | (5 & 3) = 421, and
                    // 421 >> 2 gives 105 again. The low bits therefore vanish if the writer shifts
                    // down by depth - 8 without rounding.
                    if (depth > 8)
                    {
                        // The 8-bit value in the top bits, noise in the bits below.
                        uint16_t v = (uint16_t)((value(p, x, y, poc) << (depth - 8)) | ((x + y) & ((1 << (depth - 8)) - 1)));
                        memcpy(s, &v, 2);
                    }
                    else
                        *s = (uint8_t)value(p, x, y, poc);
                }
        }
    }
};

// Planes follow one another without row padding, one byte per sample, whatever the depth of the
// input was. A 64x32 4:2:0 frame has 2048 + 512 + 512 = 3072 bytes.
Bytes expectedFrame(int w, int h, int csp, int poc)
{
    Bytes b;
    const CspInfo& c = zorv_cli_csps[csp];
    for (int p = 0; p < c.planes; p++)
        for (int y = 0; y < (h >> c.height[p]); y++)
            for (int x = 0; x < (w >> c.width[p]); x++)
                b.push_back((uint8_t)TestPicture::value(p, x, y, poc));
    return b;
}

InputFileInfo noInfo()
{
    InputFileInfo info;
    memset(&info, 0, sizeof(info));
    return info;
}

} // namespace

TEST(ReconFile, CodingOrderLandsInDisplayOrder)
{
    TempDir dir;
    // POC 4 comes second, when only picture 0 has been written, so the writer has to place each
    // picture by its POC and let the gap be filled later.
    const int order[] = { 0, 4, 2, 1, 3 };
    const size_t fs = 152064;
    for (const char* name : { "recon.yuv", "recon.y4m" })
    {
        std::string path = dir.path(name);
        ReconFile* r = ReconFile::open(path.c_str(), 352, 288, 8, 25, 1, ZORV_CSP_I420);
        ASSERT_FALSE(r->isFail());
        for (int poc : order)
        {
            // The picture is destroyed at the end of each pass, so writePicture must be done with
            // the samples when it returns.
            TestPicture t(352, 288, ZORV_CSP_I420, poc);
            EXPECT_TRUE(r->writePicture(t.pic));
        }
        EXPECT_TRUE(r->release());

        Bytes file = readFile(path);
        bool y4m = strstr(name, ".y4m") != NULL;
        std::string header = "YUV4MPEG2 W352 H288 F25:1 Ip C420\n";
        size_t headerLen = y4m ? header.size() : 0;
        // Each Y4M picture is preceded by the 6 bytes of "FRAME\n". With the 34 byte header, the
        // marker of POC 2 is at 34 + 2 * 152070 = 304174 and its samples start at 304180.
        size_t step = y4m ? fs + 6 : fs;
        // This has to stop the test on a mismatch, because the iterator ranges below rely on the
        // file having exactly five pictures.
        ASSERT_EQ(headerLen + 5 * step, file.size()) << name;
        if (y4m)
        {
            EXPECT_EQ(header, std::string(file.begin(), file.begin() + headerLen));
        }
        for (int poc = 0; poc < 5; poc++)
        {
            size_t at = headerLen + poc * step;
            if (y4m)
            {
                EXPECT_EQ("FRAME\n", std::string(file.begin() + at, file.begin() + at + 6));
                at += 6;
            }
            EXPECT_TRUE(Bytes(file.begin() + at, file.begin() + at + fs) == expectedFrame(352, 288, ZORV_CSP_I420, poc))
                << name << " poc " << poc;
        }
        if (!y4m)
        {
            EXPECT_EQ(608256u, 4 * fs);   // where picture 4 starts
        }
    }
}

TEST(ReconFile, ColourSpacesGiveTheirTagAndPlanes)
{
    TempDir dir;
    struct Case { int csp; const char* tag; };
    const Case cases[] = {
        { ZORV_CSP_I400, "Cmono" },    // only luma is stored, which the reader reads back as 4:0:0
        { ZORV_CSP_I420, "C420" },
        { ZORV_CSP_I422, "C422" },
        { ZORV_CSP_I444, "C444" },
    };
    for (const Case& c : cases)
    {
        std::string path = dir.path("c.y4m");
        // A rate of 30000/1001 shows that numerator and denominator reach the header as given, not
        // reduced to a rounded rate.
        ReconFile* r = ReconFile::open(path.c_str(), 64, 32, 8, 30000, 1001, c.csp);
        EXPECT_STREQ("y4m", r->getName());
        TestPicture t(64, 32, c.csp, 0);
        EXPECT_TRUE(r->writePicture(t.pic));
        EXPECT_TRUE(r->release());
        std::string header = std::string("YUV4MPEG2 W64 H32 F30000:1001 Ip ") + c.tag + "\n";
        Bytes expect;
        append(expect, header + "FRAME\n");
        append(expect, expectedFrame(64, 32, c.csp, 0));
        // Comparing the whole file also catches extra bytes after the last plane, such as chroma
        // written for 4:0:0.
        EXPECT_TRUE(readFile(path) == expect) << c.tag;
    }
}

TEST(ReconFile, RawWriterIsChosenUnlessTheNameEndsInLowerCaseY4m)
{
    TempDir dir;
    // The upper case extension, another extension and no extension at all lead to the raw writer.
    // No picture is written, so release must also succeed on an unused writer.
    for (const char* name : { "a.Y4M", "a.yuv", "a" })
    {
        ReconFile* r = ReconFile::open(dir.path(name).c_str(), 64, 32, 8, 25, 1, ZORV_CSP_I420);
        EXPECT_STREQ("yuv", r->getName()) << name;
        EXPECT_TRUE(r->release());
    }
}

TEST(ReconFile, DeepPicturesAreShiftedDownToEightBits)
{
    TempDir dir;
    for (int depth : { 10, 12, 16 })
    {
        for (const char* name : { "deep.yuv", "deep.y4m" })
        {
            std::string path = dir.path(name);
            ReconFile* r = ReconFile::open(path.c_str(), 64, 32, depth, 25, 1, ZORV_CSP_I420);
            testing::internal::CaptureStderr();
            // Two pictures are needed: the second shows that the warning is not repeated, and its
            // position depends on the first having been stored as 8 bits.
            for (int poc = 0; poc < 2; poc++)
            {
                TestPicture t(64, 32, ZORV_CSP_I420, poc, depth);
                EXPECT_TRUE(r->writePicture(t.pic));
            }
            std::string log = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(r->release());
            bool y4m = strstr(name, ".y4m") != NULL;
            // Y4M warns once, for POC 0.
            EXPECT_EQ(y4m ? "zorv [warning]: y4m: forcing reconstructed pixels to 8 bits\n" : "", log);
            Bytes file = readFile(path);
            size_t fs = 3072;
            // Start of the samples of POC 1. For Y4M that is 32 + 3078 + 6 = 3116: the header, the
            // whole first picture with its marker, then the second marker. For raw output it is
            // 3072.
            size_t at = y4m ? std::string("YUV4MPEG2 W64 H32 F25:1 Ip C420\n").size() + (fs + 6) + 6 : fs;
            ASSERT_GE(file.size(), at + fs);
            EXPECT_TRUE(Bytes(file.begin() + at, file.begin() + at + fs) == expectedFrame(64, 32, ZORV_CSP_I420, 1))
                << name << " depth " << depth;
        }
    }
}

TEST(ReconFile, WriteErrorsAreReported)
{
    TempDir dir;
    // A full device (the Y4M writer through a link named .y4m): writes fail,
    // or at the latest the close.
    std::string link = dir.path("full.y4m");
    // Opening /dev/full works, but writing to it gives ENOSPC. The link supplies the .y4m ending
    // by which open picks the writer.
    ASSERT_EQ(0, symlink("/dev/full", link.c_str()));
    struct Case { std::string path; const char* prefix; };
    const Case cases[] = { { "/dev/full", "yuv  [error]: " }, { link, "y4m  [error]: " } };
    for (const Case& c : cases)
    {
        ReconFile* r = ReconFile::open(c.path.c_str(), 64, 32, 8, 25, 1, ZORV_CSP_I420);
        ASSERT_FALSE(r->isFail());
        testing::internal::CaptureStderr();
        bool ok = true;
        for (int poc = 0; poc < 8; poc++)
        {
            TestPicture t(64, 32, ZORV_CSP_I420, poc);
            // The call stands before && so that it still runs after an earlier failure; the other
            // way round, the first false would skip the remaining pictures.
            ok = r->writePicture(t.pic) && ok;
        }
        // Release must run even when a write has failed, and it may be the first call to report
        // the error if the data was buffered until then.
        ok = r->release() && ok;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(0u, log.find(c.prefix)) << log;
        EXPECT_NE(std::string::npos, log.find("No space left on device")) << log;
    }

    // A file that cannot be created, and a negative POC that has no place.
    ReconFile* r = ReconFile::open(dir.path("no/such/dir.yuv").c_str(), 64, 32, 8, 25, 1, ZORV_CSP_I420);
    // A failed open still returns an object, which has to be asked with isFail and released like
    // any other.
    EXPECT_TRUE(r->isFail());
    EXPECT_FALSE(r->release());
    r = ReconFile::open(dir.path("neg.yuv").c_str(), 64, 32, 8, 25, 1, ZORV_CSP_I420);
    TestPicture t(64, 32, ZORV_CSP_I420, -1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r->writePicture(t.pic));
    testing::internal::GetCapturedStderr();
    // The refused picture leaves the writer in the failed state, so release returns false although
    // the file itself could be created.
    EXPECT_TRUE(r->isFail());
    EXPECT_FALSE(r->release());
}

namespace {

// The unit only borrows the bytes: b must outlive it and must not be resized meanwhile, so don't
// pass a temporary. The cast is needed because payload is not const.
zorv_nal nal(const Bytes& b)
{
    zorv_nal n;
    n.type = 0;
    n.size = (uint32_t)b.size();
    n.payload = const_cast<uint8_t*>(b.data());
    return n;
}

} // namespace

TEST(RawOutput, WritesUnitsInOrderAndCountsTheirBytes)
{
    TempDir dir;
    std::string path = dir.path("out.hevc");
    InputFileInfo info = noInfo();
    OutputFile* out = OutputFile::open(path.c_str(), info);
    ASSERT_FALSE(out->isFail());
    EXPECT_STREQ("raw", out->getName());
    EXPECT_FALSE(out->needPTS());

    zorv_param param;
    // Clearing the parameters first proves that the 1 in annexb comes from setParam.
    memset(&param, 0, sizeof(param));
    out->setParam(&param);
    EXPECT_EQ(1, param.annexb);

    // The units begin with a four byte and a three byte start code, which the writer must pass on
    // unchanged. At 7 bytes each they give the 14 that writeHeaders returns.
    Bytes vps = { 0, 0, 0, 1, 0x40, 1, 0xaa }, sps = { 0, 0, 1, 0x42, 1, 0xbb, 0xcc };
    Bytes slice(5000, 0x5a);
    zorv_nal headers[2] = { nal(vps), nal(sps) };
    zorv_nal frame[1] = { nal(slice) };
    zorv_picture pic = blankPicture();
    EXPECT_EQ(14, out->writeHeaders(headers, 2));
    // The count decides, not the array: with 0 units nothing is written, as the file comparison at
    // the end confirms.
    EXPECT_EQ(0, out->writeFrame(frame, 0, pic));
    EXPECT_EQ(5000, out->writeFrame(frame, 1, pic));
    EXPECT_TRUE(out->closeFile(0, 0));
    out->release();

    Bytes expect;
    append(expect, vps);
    append(expect, sps);
    append(expect, slice);
    EXPECT_TRUE(readFile(path) == expect);
}

TEST(RawOutput, FullDeviceAndClosedPipeAreFailures)
{
    Bytes slice(200000, 0x5a), small(100, 1);
    zorv_nal big[1] = { nal(slice) }, tiny[1] = { nal(small) };
    zorv_picture pic = blankPicture();
    InputFileInfo info = noInfo();

    // Large units fail at once, small ones at the flush.
    OutputFile* out = OutputFile::open("/dev/full", info);
    ASSERT_FALSE(out->isFail());
    testing::internal::CaptureStderr();
    // 200000 bytes reach the device during the call. The failure then sticks, so the tiny unit and
    // the close fail too.
    EXPECT_EQ(-1, out->writeFrame(big, 1, pic));
    EXPECT_TRUE(out->isFail());
    EXPECT_EQ(-1, out->writeFrame(tiny, 1, pic));
    EXPECT_FALSE(out->closeFile(0, 0));
    std::string log = testing::internal::GetCapturedStderr();
    // The comparison is exact: three calls failed, but the error is logged once.
    EXPECT_EQ("raw  [error]: writing the bitstream failed: No space left on device\n", log);
    out->release();

    out = OutputFile::open("/dev/full", info);
    testing::internal::CaptureStderr();
    // The 100 bytes are still buffered, so the write reports success and only closeFile can tell
    // that they were lost.
    EXPECT_EQ(100, out->writeFrame(tiny, 1, pic));
    EXPECT_FALSE(out->closeFile(0, 0));
    testing::internal::GetCapturedStderr();
    out->release();

    // Standard output into a pipe nobody reads any more.
    void (*old)(int) = signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // With the reading end closed, writing to the pipe gives EPIPE. SIGPIPE is ignored meanwhile,
    // as its default action would end the test process.
    close(p[0]);
    {
        FdRedirect redirect(STDOUT_FILENO, p[1]);
        close(p[1]);
        out = OutputFile::open("-", info);
        ASSERT_FALSE(out->isFail());
        testing::internal::CaptureStderr();
        int n = out->writeFrame(tiny, 1, pic);
        bool closed = out->closeFile(0, 0);
        testing::internal::GetCapturedStderr();
        out->release();
        // Either call may report the loss, depending on when the buffer is flushed.
        EXPECT_TRUE(n < 0 || !closed);
    }
    // Restores the previous handler for the tests that follow in this process.
    signal(SIGPIPE, old);
}

TEST(RawOutput, StandardOutputStaysOpen)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));
    Bytes data = { 0, 0, 1, 0x26, 1, 0xaf };
    zorv_nal units[1] = { nal(data) };
    zorv_picture pic = blankPicture();
    InputFileInfo info = noInfo();
    {
        FdRedirect redirect(STDOUT_FILENO, p[1]);
        OutputFile* out = OutputFile::open("-", info);
        EXPECT_EQ(6, out->writeFrame(units, 1, pic));
        EXPECT_TRUE(out->closeFile(0, 0));
        out->release();
        // F_GETFD returns -1 on a closed descriptor, so this shows that closeFile and release left
        // standard output open.
        EXPECT_NE(-1, fcntl(STDOUT_FILENO, F_GETFD));
        EXPECT_EQ(0, ferror(stdout));
    }
    // The write end is closed before reading, so that an empty pipe would make read return 0
    // rather than wait. The 16 byte buffer leaves room to notice surplus bytes.
    close(p[1]);
    uint8_t got[16];
    EXPECT_EQ(6, read(p[0], got, sizeof(got)));
    EXPECT_EQ(0, memcmp(got, data.data(), 6));
    close(p[0]);

    // A file that cannot be created.
    OutputFile* out = OutputFile::open("/nonexistent/dir/out.hevc", info);
    EXPECT_TRUE(out->isFail());
    EXPECT_FALSE(out->closeFile(0, 0));
    out->release();
}
