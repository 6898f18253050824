// Fixed-seed mutation drivers for the readers of the files a user hands the
// encoder: YUV4MPEG2 and raw input, the QP file, the zones option, the
// multi-pass statistics and CU-tree files, the scaling-list file and the
// lambda file. Each case is a valid seed changed by the shared mutation
// engine; every read must end, either accepting values that lie inside their
// ranges or refusing with a reason. The sanitized build checks memory and
// arithmetic on the way. ZORV_FUZZ_ITERATIONS sets the number of cases
// (scripts/fuzz-zorv-readers.sh); a failure names its iteration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/mutate.h"
#include "tests/zorv/ratecontrol_support.h"
#include "tests/zorv/support/fuzziterations.h"
#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/common/lambdafile.h"
#include "zorv/common/param.h"
#include "zorv/common/paramcheck.h"
#include "zorv/common/paramsummary.h"
#include "zorv/common/primitives.h"
#include "zorv/common/scalinglist.h"
#include "zorv/input/input.h"
#include "zorv/zorvcli.h"

using namespace zorv;
using namespace zorv_test;
using testsupport::MutationAlphabet;
using testsupport::MutationRandom;

namespace {

// Each driver below draws a seed and its mutation from one fixed-start generator, gives the result
// to a reader and sorts the outcome into accepted or refused. Most of them end by comparing both
// counts with a share of this number, so that a driver whose cases nearly all fall on one side
// fails instead of passing idle. Because draws follow one another, adding or removing a draw
// inside a loop changes every later case.
const int kCases = fuzzIterations(300);

// The seed whose mutation is case `iteration`.
const std::string& pick(const std::vector<std::string>& seeds, MutationRandom& r) { return seeds[r.below(seeds.size())]; }

// Builds `count` pictures, each one `line` followed by `bytes` sample bytes; raw input passes an
// empty line. The cast to char keeps the low eight bits, so picture 1 starts 31, 38, 45 and
// differs from picture 0, which starts 0, 7, 14.
std::string frames(int count, size_t bytes, const char* line)
{
    std::string s;
    for (int f = 0; f < count; f++)
    {
        s += line;
        for (size_t i = 0; i < bytes; i++)
            s += (char)(f * 31 + i * 7);
    }
    return s;
}

// Reads every picture the reader hands out, touching each one's first and
// last sample; returns the count.
int readAll(InputFile* in, int depth)
{
    // The bound of 64 ends the loop even if a reader never reports the end of its input. The seeds
    // hold at most three pictures.
    int n = 0;
    zorv_picture pic;
    memset(&pic, 0, sizeof(pic));
    while (n < 64 && in->readPicture(pic))
    {
        EXPECT_EQ(pic.bitDepth, depth);
        // The last byte is found from frameSize alone, counted from plane 0, so this relies on the
        // planes lying in one block. The volatile store keeps the two reads from being optimised
        // away.
        const uint8_t* first = (const uint8_t*)pic.planes[0];
        const uint8_t* last = first + pic.frameSize - 1;
        volatile uint8_t touch = (uint8_t)(*first ^ *last);
        (void)touch;
        n++;
    }
    return n;
}

} // namespace

// open fills in `info` from the header: width and height start at zero and must come back inside
// the limits. The picture count is then compared with what the header and file size promised.
TEST(ReaderFuzz, MutatedY4mFilesAreReadOrRefusedWithAReason)
{
    // Bytes per picture: 6144 for 4:2:0 at 8 bits, 24576 for 4:4:4 at 10 bits, where each sample
    // takes two bytes, and 4096 for luma alone. They must agree with the seed headers, or the
    // unmutated seeds would end in partial pictures.
    const size_t f420 = 64 * 64 * 3 / 2, f444 = 64 * 64 * 3 * 2, mono = 64 * 64;
    const std::vector<std::string> seeds = {
        "YUV4MPEG2 W64 H64 F25:1 Ip A1:1 C420jpeg\n" + frames(3, f420, "FRAME\n"),
        "YUV4MPEG2 W64 H64 F30000:1001 C444p10 XCOMMENT=1\n" + frames(2, f444, "FRAME Ip Xa=1\n"),
        "YUV4MPEG2 W64 H64 F29.97 Cmono\n" + frames(2, mono, "FRAME\n"),
    };
    const MutationAlphabet alphabet = { "YUV4MPEG2 WHFACIXp0123456789:.-\nFRAMEmono", testsupport::extreme_numbers() };
    const std::string path = tempPath("fuzz.y4m");
    MutationRandom r{ 0x6a09e667u };
    int read = 0, refused = 0;
    for (int iteration = 0; iteration < kCases; iteration++)
    {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        writeFile(path, testsupport::mutate(pick(seeds, r), r, alphabet));
        InputFileInfo info;
        memset(&info, 0, sizeof(info));
        info.filename = path.c_str();
        info.csp = ZORV_CSP_I420;
        // A draw of 0 out of 0 to 3 gives depth 10, the rest 8. The later checks use info.depth as
        // it stands after open, not this starting value.
        info.depth = r.below(4) ? 8 : 10;
        info.skipFrames = (int)r.below(3);
        InputFile* in = InputFile::open(info, true);
        // open returns an object even when it refuses the file, which is why the reason can be
        // asked for here and release is called on both paths.
        if (in->isFail())
        {
            refused++;
            // Every refusal of a header names the reason.
            EXPECT_NE(in->failure(), nullptr);
        }
        else
        {
            ASSERT_TRUE(info.width >= 64 && info.width <= 8192 && info.height >= 64 && info.height <= 4320);
            ASSERT_TRUE(info.csp >= 0 && info.csp <= 3 && info.depth >= 8 && info.depth <= 16);
            ASSERT_TRUE(in->startReader());
            const int n = readAll(in, info.depth);
            // The count is compared only when it is known and reading ended without a failure.
            // Three pictures with two skipped must give 1; one picture with two skipped would give
            // -1, which max turns into 0.
            if (info.frameCount >= 0 && !in->failure())
            {
                EXPECT_EQ(n, std::max(0, info.frameCount - info.skipFrames));
            }
            read++;
        }
        in->release();
    }
    unlink(path.c_str());
    // With 300 cases, more than 30 must be read and more than 30 refused.
    EXPECT_GT(read, kCases / 10);
    EXPECT_GT(refused, kCases / 10);
}

// Raw input has no header, so the shape comes from the caller and the file can only be wrong in
// length. No minimum is set for accepted cases; whatever does start is held to the file's size.
TEST(ReaderFuzz, MutatedRawFilesAreReadWhole)
{
    const size_t frame = 64 * 64 * 3 / 2;
    const std::vector<std::string> seeds = { frames(3, frame, ""), frames(1, frame, ""), "" };
    // The length of 4 is needed because the first byte is NUL; without it the string would end
    // there and be empty.
    const MutationAlphabet alphabet = { std::string("\0\x01\xff\x80", 4), {} };
    struct Shape { int width, height, csp, depth; };
    // The first four shapes vary chroma format, depth and odd sizes. The last four each carry one
    // extreme value: width 0, csp 9, depth 0 and width 1048576.
    const Shape shapes[] = { { 64, 64, 1, 8 }, { 32, 48, 1, 10 }, { 64, 64, 3, 8 }, { 63, 65, 2, 16 },
                             { 0, 64, 1, 8 }, { 64, 64, 9, 8 }, { 64, 64, 1, 0 }, { 1 << 20, 64, 1, 8 } };
    const std::string path = tempPath("fuzz.yuv");
    MutationRandom r{ 0xbb67ae85u };
    for (int iteration = 0; iteration < kCases; iteration++)
    {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        const std::string bytes = testsupport::mutate(pick(seeds, r), r, alphabet);
        writeFile(path, bytes);
        const Shape& s = shapes[r.below(sizeof(shapes) / sizeof(shapes[0]))];
        InputFileInfo info;
        memset(&info, 0, sizeof(info));
        info.filename = path.c_str();
        info.width = s.width;
        info.height = s.height;
        info.csp = s.csp;
        info.depth = s.depth;
        info.fpsNum = 25;
        info.fpsDenom = 1;
        info.skipFrames = (int)r.below(3);
        ::testing::internal::CaptureStderr();
        InputFile* in = InputFile::open(info, false);
        if (!in->isFail() && in->startReader())
        {
            // The picture size is worked out apart from the reader and used as a divisor below, so
            // it must stay behind the open and startReader checks.
            const int64_t size = zorv::frameBytes(s.csp, s.width, s.height, s.depth);
            const int n = readAll(in, s.depth);
            // Whole frames only, and a partial one is reported.
            EXPECT_LE((int64_t)(n + info.skipFrames) * size, (int64_t)bytes.size());
            // A remainder counts only if the file reaches past the skipped pictures. With
            // 6144-byte pictures, 18532 bytes and one skipped, two pictures are read, 3 * 6144 =
            // 18432 stays within the file, and the 100 bytes left over must set a failure.
            if ((int64_t)bytes.size() % size && (int64_t)bytes.size() > info.skipFrames * size)
            {
                EXPECT_NE(in->failure(), nullptr);
            }
        }
        // The reader is released while stderr is still captured, so anything printed on release is
        // swallowed too. Each capture must be closed before the next iteration opens one.
        in->release();
        ::testing::internal::GetCapturedStderr();
    }
    unlink(path.c_str());
}

// Works in two steps: openQPFile judges the whole text, then parseQPFile is asked for pictures
// from the same open file and may no longer fail.
TEST(ReaderFuzz, MutatedQpFilesAreCheckedWholeThenApplied)
{
    // The seeds mix tabs and blanks, empty lines, both letter cases, a missing QP and -1. The last
    // one starts at picture 4, so the pictures before it have no line of their own.
    const std::vector<std::string> seeds = { "0 I 20\n2 P\n5 B 30\n7 b\n9 K -1\n", "0I\n1\tP\t51\n\n3 i 0  \n",
                                             "4 P 12\n" };
    const MutationAlphabet alphabet = { "0123456789 \t\nIiKPBbX-+", testsupport::extreme_numbers() };
    const std::string path = tempPath("fuzz.qp");
    zorv_param param;
    zorv_param_default(&param);
    param.logLevel = ZORV_LOG_NONE;
    MutationRandom r{ 0x3c6ef372u };
    int accepted = 0, refused = 0;
    for (int iteration = 0; iteration < kCases; iteration++)
    {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        const std::string text = testsupport::mutate(pick(seeds, r), r, alphabet);
        writeFile(path, text);
        CLIOptions cli;
        cli.param = &param;
        if (!cli.openQPFile(path.c_str()))
        {
            refused++;
            // A refusal can come before or after the file was opened, so the handle is closed only
            // if it is set.
            if (cli.qpFile)
                fclose(cli.qpFile);
            continue;
        }
        accepted++;
        // A file that passed the check gives every picture its line.
        for (int poc = 0; poc < 12; poc++)
        {
            // Pictures 0 to 11 run past the seeds' highest number, 9, so those before, between and
            // after the listed lines are all asked for. Zeroing first matters: a picture left
            // untouched by the parser then holds 0, which both ranges admit.
            zorv_picture pic;
            memset(&pic, 0, sizeof(pic));
            pic.poc = poc;
            ASSERT_TRUE(cli.parseQPFile(pic)) << text;
            ASSERT_TRUE(pic.sliceType >= 0 && pic.sliceType <= 5) << text;
            ASSERT_TRUE(pic.forceQp >= 0 && pic.forceQp <= 52) << text;
        }
        fclose(cli.qpFile);
    }
    unlink(path.c_str());
    EXPECT_GT(accepted, kCases / 10);
    EXPECT_GT(refused, kCases / 10);
}

// Zones come from an option string, so no file is written, and each assertion prints the text in
// place of an iteration number.
TEST(ReaderFuzz, MutatedZonesAreParsedIntoUsableZonesOrRefused)
{
    // Zones are split by slashes, each with a start, an end and either q= or b=. The seeds cover a
    // single-frame zone, both QP limits, 0 and 51, and a factor with an exponent.
    const std::vector<std::string> seeds = { "0,99,q=20/100,199,b=1.5", "0,0,b=0.5", "10,20,q=51/21,30,b=2e3/31,40,q=0" };
    const MutationAlphabet alphabet = { "0123456789,/qb=.-e", testsupport::extreme_numbers() };
    MutationRandom r{ 0xa54ff53au };
    int accepted = 0, refused = 0;
    for (int iteration = 0; iteration < kCases; iteration++)
    {
        const std::string text = testsupport::mutate(pick(seeds, r), r, alphabet);
        zorv_param p;
        zorv_param_default(&p);
        // A known zone is set first so that a refused text can be shown to leave the earlier
        // setting whole: one zone with QP 25. Parsing the new text straight into half-changed
        // zones would fail the check below.
        ASSERT_EQ(zorv_param_parse(&p, "zones", "0,9,q=25"), 0);
        const int result = zorv_param_parse(&p, "zones", text.c_str());
        ASSERT_TRUE(result == 0 || result == -2) << text;
        if (result)
        {
            refused++;
            ASSERT_EQ(p.zoneCount, 1) << text;
            ASSERT_EQ(p.zones[0].qp, 25) << text;
        }
        else
        {
            accepted++;
            for (int i = 0; i < p.zoneCount; i++)
            {
                const zorv_zone& z = p.zones[i];
                ASSERT_TRUE(z.startFrame >= 0 && z.endFrame >= z.startFrame) << text;
                // forceQp tells which of the two values is in use, and only that one is checked.
                // isfinite is needed beside the sign test because a huge number can become
                // infinity, which is still greater than 0.
                if (z.forceQp)
                {
                    ASSERT_TRUE(z.qp >= 0 && z.qp <= 51) << text;
                }
                else
                {
                    ASSERT_TRUE(std::isfinite(z.bitrateFactor) && z.bitrateFactor > 0) << text;
                }
            }
        }
        // p is new in every iteration, so its zone array is freed here before p goes out of scope.
        paramHeapHandedOver(&p);
        zorv_free(p.zones);
    }
    EXPECT_GT(accepted, kCases / 20);
    EXPECT_GT(refused, kCases / 10);
}

namespace {

// A first pass's statistics: its options line and one line per frame.
struct StatsSeeds
{
    // The options line in the texts is printed from this same p, and tests copy it for their
    // second pass, so file and settings agree until a mutation changes the file.
    zorv_param p;
    SPS sps;
    std::vector<std::string> texts;

    StatsSeeds()
    {
        p = rcParam(ZORV_RC_ABR);
        p.logLevel = ZORV_LOG_NONE;
        p.bframes = 2;
        p.bAdapt = 1;
        p.rcLookahead = 10;
        sps = rcSps(p);
        zorv_setup_primitives(&p);
        // The returned string is copied into `options` before it is freed with zorv_free, the
        // library's own release call.
        char* o = zorv_param2string(&p, 0, 0);
        const std::string options = std::string("#options: ") + o + "\n";
        zorv_free(o);
        // Lines stand in encode order, `out` 0 to 4, while `in` gives display order 0, 3, 2, 1, 4.
        // The icu, pcu and scu counts add up to 396 on every line, for example 99 + 198 + 99 for
        // the P frame.
        const char* lines[] = {
            "in:0 out:0 type:I q:27.25 q-aq:27.50 q-noVbv:27.00 q-Rceq:1.25 tex:90000 mv:0 misc:700 icu:396.00 pcu:0.00 scu:0.00 ;\n",
            "in:3 out:1 type:P q:31.00 q-aq:31.12 q-noVbv:30.50 q-Rceq:2.00 tex:20000 mv:3000 misc:400 icu:99.00 pcu:198.00 scu:99.00 ;\n",
            "in:2 out:2 type:B q:33.00 q-aq:33.00 q-noVbv:32.00 q-Rceq:3.00 tex:8000 mv:2000 misc:300 icu:0.00 pcu:198.00 scu:198.00 ;\n",
            "in:1 out:3 type:b q:35.00 q-aq:35.00 q-noVbv:34.00 q-Rceq:4.00 tex:1000 mv:500 misc:200 icu:0.00 pcu:99.00 scu:297.00 ;\n",
            "in:4 out:4 type:i q:28.00 q-aq:28.00 q-noVbv:28.00 q-Rceq:1.50 tex:80000 mv:0 misc:650 icu:396.00 pcu:0.00 scu:0.00 ;\n",
        };
        std::string all = options;
        for (const char* l : lines)
            all += l;
        texts = { all, options + lines[0] + lines[1] };
    }
};

} // namespace

// Mutates the options line as well as the frame lines, so the checks after init cover both the
// settings and the per-frame entries.
TEST(ReaderFuzz, MutatedStatisticsAreReadIntoUsableEntriesOrRefused)
{
    StatsSeeds seeds;
    const MutationAlphabet alphabet = { "0123456789-:;. \nqinoutypeIiPBb~=", testsupport::extreme_numbers() };
    std::string base = tempPath("fuzz.log");
    MutationRandom r{ 0x510e527fu };
    int accepted = 0, refused = 0;
    for (int iteration = 0; iteration < kCases; iteration++)
    {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        writeFile(base, testsupport::mutate(pick(seeds.texts, r), r, alphabet));
        // A fresh copy for each case keeps settings changed by one file from reaching the next.
        // q.stats points into `base`, which must therefore stay alive and unchanged while rc is in
        // use.
        zorv_param q = seeds.p;
        q.statsRead = 2;
        q.stats = &base[0];
        // Even iterations run constant QP and odd ones average bitrate, so both modes meet mutated
        // statistics.
        q.rc = iteration & 1 ? ZORV_RC_ABR : ZORV_RC_CQP;
        RateControl rc(q);
        if (!rc.init(seeds.sps))
        {
            refused++;
            rc.destroy();
            continue;
        }
        accepted++;
        // Checked on q after init: with B-frames on, the lookahead must be longer than their
        // number, as in the seed with 10 against 2.
        ASSERT_TRUE(q.bframes == 0 || q.rcLookahead > q.bframes);
        ASSERT_TRUE(q.bAdapt >= 0 && q.bAdapt <= 2);
        for (int i = 0; i < rc.numEntries; i++)
        {
            // These comparisons are false for NaN, so a value that is not a number fails them just
            // as one out of range does.
            const RateControlEntry& e = rc.rce2Pass[i];
            ASSERT_TRUE(e.qpaRc >= 0 && e.qpaRc <= 69 && e.qpAq >= 0 && e.qpAq <= 69);
            ASSERT_TRUE(e.qpNoVbv >= 0 && e.qpNoVbv <= 69 && e.qRceq >= 0);
            ASSERT_TRUE(e.coeffBits >= 0 && e.mvBits >= 0 && e.miscBits >= 0);
            // Each entry must name a position inside the table; numEntries itself is already one
            // too far.
            ASSERT_TRUE(rc.encOrder[i] >= 0 && rc.encOrder[i] < rc.numEntries);
        }
        rc.destroy();
    }
    unlink(base.c_str());
    EXPECT_GT(accepted, kCases / 20);
    EXPECT_GT(refused, kCases / 10);
}

// The statistics file stays valid throughout and only the file with the .cutree suffix is mutated,
// so failures here come from the second file.
TEST(ReaderFuzz, MutatedCuTreeFilesAreReadOrRefused)
{
    StatsSeeds seeds;
    zorv_param q = seeds.p;
    q.cutree = 1;
    q.statsRead = 2;
    std::string base = tempPath("fuzz.log");
    q.stats = &base[0];
    writeFile(base, seeds.texts[0]);
    int ncu;
    {
        // A trial init supplies ncu, the number of values in a record, which the valid file is
        // then built from. An empty .cutree file is enough for this init to succeed.
        RateControl probe(q);
        writeFile(base + ".cutree", "");
        ASSERT_TRUE(probe.init(seeds.sps));
        ncu = probe.ncu;
        probe.destroy();
    }
    // One record per frame that is not an unreferenced B, in encode order:
    // I, P, B (referenced), I; slice types B 0, P 1, I 2.
    std::string valid;
    const int types[] = { 2, 1, 0, 2 };
    for (int t : types)
    {
        // A record is one type byte and ncu 16-bit values, low byte first, or 1 + 2 * ncu bytes.
        // For t = 2 and i = 0 the value is 62 - 1024 = -962, stored as 0x3e, 0xfc.
        valid += (char)t;
        for (int i = 0; i < ncu; i++)
        {
            const int16_t v = (int16_t)((i * 97 + t * 31) % 2048 - 1024);
            valid += (char)(v & 0xff);
            valid += (char)(v >> 8);
        }
    }
    const MutationAlphabet alphabet = { std::string("\0\x01\x02\x7f\x80\xff", 6), {} };
    const int pocs[] = { 0, 1, 2, 3, 4 };
    // sliceOf is indexed by encode position, not by POC: POC 3 maps to position 1, a P slice. The
    // loop asks in display order, so POC 2 comes before POC 3 although its record stands later in
    // the file.
    const int order[] = { 0, 3, 2, 1, 4 };   // encode index of each POC
    const int sliceOf[] = { I_SLICE, P_SLICE, B_SLICE, B_SLICE, I_SLICE };
    MutationRandom r{ 0x9b05688cu };
    int complete = 0, failed = 0;
    for (int iteration = 0; iteration < kCases; iteration++)
    {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        writeFile(base + ".cutree", testsupport::mutate(valid, r, alphabet));
        RateControl rc(q);
        if (!rc.init(seeds.sps))
        {
            failed++;
            rc.destroy();
            continue;
        }
        bool ok = true;
        for (int poc : pocs)
        {
            RcPicture pic(seeds.sps, poc, order[poc], sliceOf[order[poc]], 1000);
            pic.frame.lowres.maxBlocksInRow = 22;
            pic.frame.lowres.maxBlocksInCol = 18;
            // Both buffers hold exactly ncu values, so a read that stores more runs off the heap
            // block where the sanitized build can see it. An offset left at 99.0 was not written,
            // as may happen for POC 1, which has no record.
            std::vector<double> off(ncu, 99.0);
            std::vector<int32_t> inv(ncu, -1);
            pic.frame.lowres.qpCuTreeOffset = off.data();
            pic.frame.lowres.invQscaleFactor = inv.data();
            ::testing::internal::CaptureStderr();
            ok = rc.cuTreeReadFor2Pass(&pic.frame);
            ::testing::internal::GetCapturedStderr();
            // One failed picture ends the case and counts it once as failed, together with the
            // cases init refused.
            if (!ok)
                break;
            for (int i = 0; i < ncu; i++)
                ASSERT_TRUE(off[i] == 99.0 || (off[i] >= -128 && off[i] < 128));
        }
        (ok ? complete : failed)++;
        rc.destroy();
    }
    for (const char* suffix : { "", ".cutree" })
        unlink((base + suffix).c_str());
    EXPECT_GT(complete, 0);
    EXPECT_GT(failed, kCases / 10);
}

// The seed names every matrix the loops reach, using the parser's own name tables, so the two
// cannot drift apart.
TEST(ReaderFuzz, MutatedScalingListFilesAreReadOrRefused)
{
    std::string seed = "# scaling lists\n";
    // The last size steps by 3 and has only lists 0 and 3, which makes 6 + 6 + 6 + 2 = 20
    // matrices. Sizes 2 and 3 add a DC value each time, from 16 to 21.
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l += s == 3 ? 3 : 1)
        {
            seed += std::string(ScalingList::MatrixType[s][l]) + " =\n";
            const int side = s ? 8 : 4;
            // The remainder plus one keeps values in 1 to 255, never 0: s = 1, l = 2, i = 3 gives
            // 1 + 180 = 181. The last value of a row takes a line break in place of the comma.
            for (int i = 0; i < side * side; i++)
                seed += std::to_string(1 + (s * 97 + l * 31 + i * 7) % 255) + (i % side == side - 1 ? "\n" : ",");
            if (s >= 2)
                seed += std::string(ScalingList::MatrixType_DC[s][l]) + " =\n" + std::to_string(16 + l) + "\n";
        }
    const MutationAlphabet alphabet = { "0123456789,= \n#INTRAINTERLUMACHROMA_DC", testsupport::extreme_numbers() };
    const std::string path = tempPath("fuzz.scaling");
    MutationRandom r{ 0x1f83d9abu };
    int accepted = 0, refused = 0;
    for (int iteration = 0; iteration < kCases; iteration++)
    {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        writeFile(path, testsupport::mutate(seed, r, alphabet));
        ScalingList sl;
        ASSERT_TRUE(sl.init());
        // Defaults are loaded before parsing, so lists that a refused file never reached still
        // hold values the range check can accept.
        sl.setDefaultScalingList();
        ::testing::internal::CaptureStderr();
        // parseScalingList returns true on failure, the reverse of most readers here.
        const bool failed = sl.parseScalingList(path.c_str());
        ::testing::internal::GetCapturedStderr();
        (failed ? refused : accepted)++;
        // Accepted or not, every value is one a matrix may hold.
        for (int s = 0; s < ScalingList::NUM_SIZES; s++)
            for (int l = 0; l < ScalingList::NUM_LISTS; l++)
            {
                ASSERT_TRUE(sl.dcValue[s][l] >= 1 && sl.dcValue[s][l] <= 255);
                for (int i = 0; i < (s ? 64 : 16); i++)
                    ASSERT_TRUE(sl.matrix[s][l][i] >= 1 && sl.matrix[s][l][i] <= 255);
            }
        // Runs after refused files too, on whatever mix of defaults and parsed values is left,
        // once the range check has passed.
        sl.setupQuantMatrices(1);
    }
    unlink(path.c_str());
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, kCases / 10);
}

// The parser writes to global tables that other code shares, so the test saves them first, resets
// them before each case and puts them back at the end.
TEST(ReaderFuzz, MutatedLambdaFilesGiveTablesInRangeOrNone)
{
    double savedLambda[ZORV_LAMBDA_QP_COUNT], savedLambda2[ZORV_LAMBDA_QP_COUNT];
    memcpy(savedLambda, zorv_lambda_tab, sizeof(savedLambda));
    memcpy(savedLambda2, zorv_lambda2_tab, sizeof(savedLambda2));
    std::string seed = "# lambda\n";
    // The first table is separated by commas and the second by blanks, ten values a line, so both
    // separators and comment lines are in the seed.
    for (int i = 0; i < 70; i++)
        seed += std::to_string(savedLambda[i]) + (i % 10 == 9 ? "\n" : ", ");
    seed += "# lambda squared\n";
    for (int i = 0; i < 70; i++)
        seed += std::to_string(savedLambda2[i]) + (i % 10 == 9 ? "\n" : " ");
    const MutationAlphabet alphabet = { "0123456789., #\n\te-", testsupport::extreme_numbers() };
    std::string path = tempPath("fuzz.lambda");
    zorv_param param;
    zorv_param_default(&param);
    param.logLevel = ZORV_LOG_NONE;
    param.lambdaFile = &path[0];
    MutationRandom r{ 0x5be0cd19u };
    int accepted = 0, refused = 0;
    for (int iteration = 0; iteration < kCases; iteration++)
    {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        writeFile(path, testsupport::mutate(seed, r, alphabet));
        // Without this reset, tables from an earlier accepted file would remain, and the
        // comparison after a refusal would fail for the wrong reason.
        memcpy(zorv_lambda_tab, savedLambda, sizeof(savedLambda));
        memcpy(zorv_lambda2_tab, savedLambda2, sizeof(savedLambda2));
        // A true result means the file was refused; the lambda table must then match the saved one
        // byte for byte.
        if (parseLambdaFile(&param))
        {
            refused++;
            ASSERT_EQ(0, memcmp(zorv_lambda_tab, savedLambda, sizeof(savedLambda)));
            continue;
        }
        accepted++;
        for (int i = 0; i < ZORV_LAMBDA_QP_COUNT; i++)
        {
            // The lower limit is 1/256, or 0.00390625, for both tables. The upper one is 4096 for
            // lambda and its square, 16777216, for lambda squared.
            ASSERT_TRUE(zorv_lambda_tab[i] * 256 >= 1 && zorv_lambda_tab[i] <= 4096);
            ASSERT_TRUE(zorv_lambda2_tab[i] * 256 >= 1 && zorv_lambda2_tab[i] <= 4096.0 * 4096);
        }
    }
    memcpy(zorv_lambda_tab, savedLambda, sizeof(savedLambda));
    memcpy(zorv_lambda2_tab, savedLambda2, sizeof(savedLambda2));
    unlink(path.c_str());
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, kCases / 10);
}
