/*
 * Writes CSV logs into temporary directories with the zorv_csvlog functions and compares the text
 * read back, down to spaces and padding. The parameters and the log level choose the columns, so a
 * log has to be opened and filled with the same ones for its rows to match its header. A header is
 * written only when the file is new, and the helpers use this both ways: logHeader removes the
 * file first, while frameRow creates it first to get a bare row. Files are closed before they are
 * read.
 */
#include "tests/zorv/io_testutil.h"
#include "zorv/zorv-extras.h"
#include "zorv/common/paramsummary.h"
#include "zorv/zorv.h"

using namespace zorv;
using namespace iotest;

namespace {

// Everything not set here is zero, so the PSNR, SSIM, buffer, rectangular and asymmetric columns
// stay off until a test turns them on. ABR keeps the rate factor column out as well.
zorv_param csvParam(uint32_t ctu, uint32_t minCu)
{
    zorv_param p;
    memset(&p, 0, sizeof(p));
    p.rc = ZORV_RC_ABR;
    p.ctu = ctu;
    p.minCuSize = minCu;
    p.inputCsp = ZORV_CSP_I420;
    return p;
}

std::string fileText(const std::string& path)
{
    Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

std::string logHeader(const TempDir& dir, const zorv_param& p, int level)
{
    std::string path = dir.path("h" + std::to_string(level) + ".csv");
    // The name depends only on the level, and one test asks for several headers of the same level
    // in one directory. Without the unlink the second open would find the first file and write no
    // header.
    unlink(path.c_str());
    FILE* f = zorv_csvlog_open(p, path.c_str(), level);
    // An ASSERT can't be used in a function that returns a value, so the failure is recorded and
    // the pointer is checked again below.
    EXPECT_TRUE(f != NULL);
    if (f)
    {
        EXPECT_EQ(0, zorv_csvlog_close(f));
    }
    return fileText(path);
}

// An array rather than a pointer, so that sizeof minus one gives the header's length when a test
// has to skip past it.
const char summaryHeader[] =
    "Command, Date/Time, Elapsed Time, FPS, Bitrate, Y PSNR, U PSNR, V PSNR, Global PSNR, SSIM, SSIM (dB), "
    "I count, I ave-QP, I kbps, I-PSNR Y, I-PSNR U, I-PSNR V, I-SSIM (dB), "
    "P count, P ave-QP, P kbps, P-PSNR Y, P-PSNR U, P-PSNR V, P-SSIM (dB), "
    "B count, B ave-QP, B kbps, B-PSNR Y, B-PSNR U, B-PSNR V, B-SSIM (dB), MaxCLL, MaxFALL, Version\n";

} // namespace

TEST(CsvLog, HeadersFollowTheLevelAndTheSettings)
{
    TempDir dir;
    zorv_param p = csvParam(64, 8);

    // Level 0 logs no frames, so the file starts directly with the summary header.
    std::string level0 = logHeader(dir, p, 0);
    EXPECT_EQ(337u, level0.size());
    EXPECT_EQ(summaryHeader, level0);

    EXPECT_EQ("Encode Order, Type, POC, QP, Bits, Scenecut, Latency, List 0, List 1"
              ", Intra 64x64 DC, Intra 64x64 Planar, Intra 64x64 Ang, Intra 32x32 DC, Intra 32x32 Planar, Intra 32x32 Ang"
              ", Intra 16x16 DC, Intra 16x16 Planar, Intra 16x16 Ang, Intra 8x8 DC, Intra 8x8 Planar, Intra 8x8 Ang, 4x4"
              ", Inter 64x64, Inter 32x32, Inter 16x16, Inter 8x8"
              ", Skip 64x64, Skip 32x32, Skip 16x16, Skip 8x8, Merge 64x64, Merge 32x32, Merge 16x16, Merge 8x8\n",
              logHeader(dir, p, 1));

    // From 32 down to 16 there are two block sizes instead of four, CRF brings RateFactor, and the
    // buffer size brings BufferFill. Rectangular and asymmetric columns follow the inter column of
    // their size.
    zorv_param q = csvParam(32, 16);
    q.rc = ZORV_RC_CRF;
    q.vbvBufsize = 1000;
    q.psnr = q.ssim = 1;
    q.rect = q.amp = 1;
    EXPECT_EQ("Encode Order, Type, POC, QP, Bits, Scenecut, RateFactor, BufferFill, Y PSNR, U PSNR, V PSNR, YUV PSNR, "
              "SSIM, SSIM(dB), Latency, List 0, List 1"
              ", Intra 32x32 DC, Intra 32x32 Planar, Intra 32x32 Ang, Intra 16x16 DC, Intra 16x16 Planar, Intra 16x16 Ang, 4x4"
              ", Inter 32x32, Inter 32x32 (Rect), Inter 32x32 (Amp), Inter 16x16, Inter 16x16 (Rect), Inter 16x16 (Amp)"
              ", Skip 32x32, Skip 16x16, Merge 32x32, Merge 16x16\n",
              logHeader(dir, q, 1));

    std::string level2 = logHeader(dir, q, 2);
    // Compared with position 0, so the text must stand at the very start and not just somewhere in
    // the header.
    EXPECT_EQ(0u, level2.find("Encode Order, Type, POC, QP, Bits, Scenecut, I/P cost ratio, RateFactor, "));
    // With a minimum CU of 16 no 4x4 share comes before DecideWait, although the level 1 columns
    // list 4x4 for the same settings.
    EXPECT_NE(std::string::npos, level2.find(
        ", Merge 16x16, Avg Luma Distortion, Avg Chroma Distortion, Avg psyEnergy, Avg Residual Energy, Min Luma Level,"
        " Max Luma Level, Avg Luma Level, Min Cb Level, Max Cb Level, Avg Cb Level, Min Cr Level, Max Cr Level, Avg Cr Level"
        ", Intra 32x32, Skip 32x32, AMP 32, Inter 32x32, Merge 32x32, Inter 32x16, Merge 32x16, Inter 16x32, Merge 16x32"
        ", Intra 16x16, Skip 16x16, AMP 16, Inter 16x16, Merge 16x16, Inter 16x8, Merge 16x8, Inter 8x16, Merge 8x16"
        ", DecideWait (ms), Row0Wait (ms), Wall time (ms), Ref Wait Wall (ms), Total CTU time (ms),Stall Time (ms)"
        ", Total frame time (ms), Avg WPP, Row Blocks\n")) << level2;

    // 4:0:0 has no chroma levels; a minimum CU of 8 adds the 4x4 share.
    zorv_param mono = csvParam(16, 8);
    mono.inputCsp = ZORV_CSP_I400;
    std::string monoHeader = logHeader(dir, mono, 2);
    EXPECT_EQ(std::string::npos, monoHeader.find("Cb Level"));
    EXPECT_NE(std::string::npos, monoHeader.find(", Merge 8x4, Inter 4x8, Merge 4x8, 4x4, DecideWait (ms)"));
}

TEST(CsvLog, ExistingFilesAreAppendedWithoutHeader)
{
    TempDir dir;
    std::string path = dir.path("old.csv");
    Bytes old;
    append(old, "earlier run\n");
    for (int level : { 0, 1, 2 })
    {
        // Puts the file back to the one old line for each level, so every pass starts from the
        // same content.
        writeFile(path, old);
        FILE* f = zorv_csvlog_open(csvParam(64, 8), path.c_str(), level);
        ASSERT_TRUE(f != NULL);
        EXPECT_EQ(0, zorv_csvlog_close(f));
        EXPECT_EQ("earlier run\n", fileText(path)) << level;
    }
    // The directory doesn't exist, so the file can't be created and the open gives NULL.
    EXPECT_TRUE(zorv_csvlog_open(csvParam(64, 8), dir.path("no/dir.csv").c_str(), 1) == NULL);
}

namespace {

// Nearly every cell gets a value of its own, so swapped or shifted columns show up in the compared
// row.
zorv_picture statsPicture(char type)
{
    zorv_picture pic = blankPicture();
    zorv_frame_stats& s = pic.frameStats;
    s.encoderOrder = 3;
    s.sliceType = type;
    s.poc = 4;
    s.qp = 30.5;
    s.bits = 0x100000000ull + 12345;   // only the low 32 bits are printed
    s.frameLatency = 2;
    // 0 is a real picture number, as list 0 shows below, so unused entries need -1 to stay out of
    // the row.
    for (int i = 0; i < 16; i++)
        s.list0POC[i] = s.list1POC[i] = -1;
    s.list0POC[0] = 0;
    s.list0POC[1] = 2;
    s.list1POC[0] = 8;
    // Planar, DC, angular in the record.
    s.percentIntraDistribution[0][0] = 1.5;
    // Rows print DC before planar, so the record's 1.5, 2.25, 3 comes out as 2.25%, 1.50%, 3.00%.
    s.percentIntraDistribution[0][1] = 2.25;
    s.percentIntraDistribution[0][2] = 3;
    s.percentIntraDistribution[1][0] = 4;
    s.percentIntraDistribution[1][1] = 5;
    s.percentIntraDistribution[1][2] = 6;
    s.percentIntraNxN = 7;
    // The first index is the block size and the second the shape: square, rectangular, asymmetric.
    // Shapes 1 and 2 are always filled here but appear only when rect and amp are set.
    s.percentInterDistribution[0][0] = 10;
    s.percentInterDistribution[1][0] = 20;
    s.percentInterDistribution[0][1] = 11;
    s.percentInterDistribution[1][1] = 21;
    s.percentInterDistribution[0][2] = 12;
    s.percentInterDistribution[1][2] = 22;
    s.percentSkipCu[0] = 1;
    s.percentSkipCu[1] = 2;
    s.percentMergeCu[0] = 3;
    s.percentMergeCu[1] = 4;
    return pic;
}

std::string frameRow(const zorv_param& p, const zorv_picture& pic, int level)
{
    TempDir dir;
    std::string path = dir.path("rows.csv");
    // The one-byte file stops the open from writing a header; that byte is cut off again when the
    // text is returned.
    writeFile(path, Bytes(1, '#'));   // existing: no header
    FILE* f = zorv_csvlog_open(p, path.c_str(), level);
    EXPECT_TRUE(f != NULL);
    // The empty string can't match any expected row, so the caller's comparison fails too instead
    // of a null log being used.
    if (!f)
        return "";
    EXPECT_EQ(0, zorv_csvlog_frame(f, p, pic, level));
    EXPECT_EQ(0, zorv_csvlog_close(f));
    return fileText(path).substr(1);
}

} // namespace

TEST(CsvLog, FrameRowsCarryTheirCells)
{
    // A CTU of 16 with a minimum of 8 has two block sizes, matching the two entries filled in each
    // share array.
    zorv_param p = csvParam(16, 8);
    EXPECT_EQ("3, P-SLICE,    4, 30.50,      12345, 0,2, 0 2 , -, 2.25%,  1.50%,  3.00%, 5.00%,  4.00%,  6.00%,"
              " 7.00%, 10.00%, 20.00%,  1.00%,  2.00%,  3.00%,  4.00%\n",
              frameRow(p, statsPicture('P'), 1));

    // The picture has entries in both lists, yet the slice type decides what is shown: dashes for
    // both on an i slice, list 0 alone on P, and both on b.
    std::string intra = frameRow(p, statsPicture('i'), 1);
    EXPECT_EQ(0u, intra.find("3, i-SLICE,    4, 30.50,      12345, 0,2,  -, -, 2.25%")) << intra;
    std::string b = frameRow(p, statsPicture('b'), 1);
    EXPECT_EQ(0u, b.find("3, b-SLICE,    4, 30.50,      12345, 0,2, 0 2 ,8 , 2.25%")) << b;

    // Optional cells, and rectangular and asymmetric inter shares.
    p.rc = ZORV_RC_CRF;
    p.vbvBufsize = 500;
    p.psnr = p.ssim = 1;
    p.rect = p.amp = 1;
    zorv_picture pic = statsPicture('B');
    pic.frameStats.rateFactor = 23.25;
    pic.frameStats.bufferFill = 0.5;
    pic.frameStats.psnrY = 40;
    pic.frameStats.psnrU = 41;
    pic.frameStats.psnrV = 42;
    pic.frameStats.psnr = 40.5;
    // The dB cell is derived from this value: -10 x log10(1 - 0.99) = 20.000.
    pic.frameStats.ssim = 0.99;
    EXPECT_EQ("3, B-SLICE,    4, 30.50,      12345, 0,23.250,0.500,40.000, 41.000, 42.000, 40.500, 0.990000, 20.000,2, "
              "0 2 ,8 , 2.25%,  1.50%,  3.00%, 5.00%,  4.00%,  6.00%, 7.00%, 10.00%, 11.00%, 12.00%, 20.00%, 21.00%, 22.00%,"
              "  1.00%,  2.00%,  3.00%,  4.00%\n",
              frameRow(p, pic, 1));
}

TEST(CsvLog, LevelTwoRowsAddDistortionLevelsSharesAndTimes)
{
    zorv_param p = csvParam(16, 8);
    zorv_picture pic = statsPicture('P');
    zorv_frame_stats& s = pic.frameStats;
    // 0.125 is exact in binary, so rounding it to two digits is a tie that goes to the even digit
    // and prints 0.12.
    s.ipCostRatio = 0.125;
    s.avgLumaDistortion = 1;
    s.avgChromaDistortion = 2;
    s.avgPsyEnergy = 3;
    s.avgResEnergy = 4;
    s.minLumaLevel = 16;
    s.maxLumaLevel = 235;
    s.avgLumaLevel = 120.5;
    s.minChromaULevel = 17;
    s.maxChromaULevel = 200;
    s.avgChromaULevel = 128;
    s.minChromaVLevel = 18;
    s.maxChromaVLevel = 201;
    s.avgChromaVLevel = 129;
    s.percentIntraPu[0] = 5;
    s.percentSkipPu[0] = 6;
    s.percentAmpPu[0] = 7;
    s.percentInterPu[0][0] = 8;
    s.percentMergePu[0][0] = 9;
    // Not the same field as percentIntraNxN: that one fills the 4x4 cell of level 1 with 7.00%,
    // this one the 4x4 share just before the times.
    s.percentNxN = 1.25;
    s.decideWaitTime = 1;
    s.row0WaitTime = 2;
    s.wallTime = 3;
    s.refWaitWallTime = 4;
    s.totalCTUTime = 5;
    s.stallTime = 6;
    s.totalFrameTime = 7;
    s.avgWPP = 1.5;
    s.countRowBlocks = 9;
    std::string row = frameRow(p, pic, 2);
    EXPECT_EQ(0u, row.find("3, P-SLICE,    4, 30.50,      12345, 0,0.12,2, 0 2 , -,")) << row;
    // Each block size has nine shares. Only the first size was filled, and only its first five, so
    // four zeros finish it and nine more follow for the second.
    const std::string tail =
        "  4.00%, 1.00, 2.00, 3.00, 4.00 , 16, 235, 120.50, 17, 200, 128.00, 18, 201, 129.00"
        ", 5.00%, 6.00%,7.00%, 8.00%, 9.00%, 0.00%, 0.00%, 0.00%, 0.00%"
        ", 0.00%, 0.00%,0.00%, 0.00%, 0.00%, 0.00%, 0.00%, 0.00%, 0.00%"
        ",1.25%, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 1.500, 9\n";
    // Checked first, because the unsigned difference below would wrap for a shorter row and substr
    // would throw.
    ASSERT_GE(row.size(), tail.size());
    EXPECT_EQ(tail, row.substr(row.size() - tail.size()));
}

namespace {

// The plane PSNRs are sums over the 10 pictures: 400 prints as 40.000. globalPsnr and globalSsim
// are printed as they stand. Ten pictures in 2 seconds give 5.00 frames per second.
zorv_stats runStats()
{
    zorv_stats s;
    memset(&s, 0, sizeof(s));
    s.encodedPictureCount = 10;
    s.elapsedEncodeTime = 2;
    s.bitrate = 100.5;
    s.globalPsnrY = 400;
    s.globalPsnrU = 450;
    s.globalPsnrV = 460;
    s.globalPsnr = 41.5;
    s.globalSsim = 0.99;
    // The last value is the picture count, which the row prints first. The B statistics stay zero,
    // and the row shows dashes for them.
    s.statsI = { 22, 300, 40, 45, 46, 20, 1 };
    s.statsP = { 27.5, 80.25, 39, 44, 45, 19, 9 };
    s.maxCLL = 200;
    s.maxFALL = 100;
    return s;
}

// The summary row split around its date cell.
void splitSummary(const std::string& row, std::string& before, std::string& after)
{
    // The command is quoted and may contain commas itself, so the closing quote marks its end. The
    // date cell runs from there to the next comma and is left out, since it differs on each run.
    size_t cmdEnd = row.find("\", ");
    // A missing quote is passed on as npos, so the check below reports the row instead of
    // searching from a wrapped position.
    size_t dateEnd = cmdEnd == std::string::npos ? cmdEnd : row.find(", ", cmdEnd + 3);
    ASSERT_NE(std::string::npos, dateEnd) << row;
    before = row.substr(0, cmdEnd + 1);
    after = row.substr(dateEnd);
}

} // namespace

TEST(CsvLog, SummaryRowFollowsTheHeaderOfItsLevel)
{
    TempDir dir;
    zorv_param p = csvParam(64, 8);
    p.psnr = 1;
    // The program name is left out, and each argument is written with a space before it, hence the
    // space after the opening quote.
    const char* argv[] = { "zorv", "in.y4m", "out.hevc" };
    zorv_stats stats = runStats();

    for (int level : { 0, 1 })
    {
        std::string path = dir.path("s" + std::to_string(level) + ".csv");
        FILE* f = zorv_csvlog_open(p, path.c_str(), level);
        ASSERT_TRUE(f != NULL);
        // Right after opening, the position is the length of the header, so the text after it is
        // just what the summary call adds.
        size_t headerLen = ftell(f);
        EXPECT_EQ(0, zorv_csvlog_encode(f, "1.0+0-abc", p, 0, 0, stats, level, 3, (char**)argv));
        EXPECT_EQ(0, zorv_csvlog_close(f));
        std::string text = fileText(path).substr(headerLen);
        // At level 1 the file begins with the frame header, so the summary has to bring its own
        // title and header. At level 0 that header is already at the top.
        std::string lead = level ? std::string("\nSummary\n") + summaryHeader : "";
        ASSERT_EQ(0u, text.find(lead));
        std::string before, after;
        splitSummary(text.substr(lead.size()), before, after);
        EXPECT_EQ("\" in.y4m out.hevc\"", before);
        EXPECT_EQ(", 2.00, 5.00, 100.50, 40.000, 45.000, 46.000, 41.500, -, -,"
                  " 1     , 22.00, 300.00  , 40.000, 45.000, 46.000, -,"
                  " 9     , 27.50, 80.25   , 39.000, 44.000, 45.000, -,"
                  " -, -, -, -, -, -, -, 200   , 100   , 1.0+0-abc\n", after);
    }

    // With SSIM, and without a command line: the options string.
    zorv_param full;
    zorv_param_default(&full);
    full.ssim = 1;
    full.psnr = 0;
    std::string path = dir.path("opts.csv");
    FILE* f = zorv_csvlog_open(full, path.c_str(), 0);
    ASSERT_TRUE(f != NULL);
    EXPECT_EQ(0, zorv_csvlog_encode(f, "v", full, 8, 0, stats, 0, 0, NULL));
    EXPECT_EQ(0, zorv_csvlog_close(f));
    // The same 8 and 0 as in the encode call above; other values could give a different options
    // string.
    char* opts = zorv_param2string(&full, 8, 0);
    ASSERT_TRUE(opts != NULL);
    std::string before, after;
    splitSummary(fileText(path).substr(sizeof(summaryHeader) - 1), before, after);
    EXPECT_EQ("\"" + std::string(opts) + "\"", before);
    EXPECT_EQ(0u, after.find(", 2.00, 5.00, 100.50, -, -, -, -, 0.990000, 20.000, 1     , 22.00, 300.00  , -, -, -, 20.000,"))
        << after;
    // The string belongs to the caller and is released with the library's own function.
    zorv_free(opts);
}

TEST(CsvLog, WriteFailuresAreReported)
{
    zorv_param p = csvParam(64, 8);
    zorv_picture pic = statsPicture('P');
    zorv_stats stats = runStats();
    // The full device exists, so it is opened for appending without a header.
    FILE* f = zorv_csvlog_open(p, "/dev/full", 1);
    // On Linux this device opens normally but fails writes with a no-space error, so the failures
    // come from the writing and not from the open.
    ASSERT_TRUE(f != NULL);
    testing::internal::CaptureStderr();
    // A short row could sit in the stdio buffer until close, so the -1 here shows that the failure
    // is reported by the call that wrote the row.
    EXPECT_EQ(-1, zorv_csvlog_frame(f, p, pic, 1));
    EXPECT_EQ(-1, zorv_csvlog_frame(f, p, pic, 1));
    EXPECT_EQ(-1, zorv_csvlog_encode(f, "v", p, 0, 0, stats, 1, 0, NULL));
    EXPECT_EQ(-1, zorv_csvlog_close(f));
    std::string log = testing::internal::GetCapturedStderr();
    // Position 0 means that nothing else was printed before the message.
    EXPECT_EQ(0u, log.find("zorv [error]: unable to write the CSV log file\n")) << log;

    // No log at all is not a failure.
    EXPECT_EQ(0, zorv_csvlog_frame(NULL, p, pic, 1));
    EXPECT_EQ(0, zorv_csvlog_encode(NULL, "v", p, 0, 0, stats, 1, 0, NULL));
    EXPECT_EQ(0, zorv_csvlog_close(NULL));
}
