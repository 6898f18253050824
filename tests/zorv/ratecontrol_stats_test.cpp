// The statistics and CU-tree files: exact lines, names and records, read
// back into equal entries; every refusal with its message from small files;
// the slice types of the first pass and the fallback past its end; the final
// names only for completely written files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "tests/zorv/ratecontrol_support.h"
#include "zorv/common/common.h"
#include "zorv/common/paramsummary.h"
#include "zorv/common/primitives.h"

using namespace zorv;
using namespace zorv_test;

namespace {

// Thirteen fields in the order the parser counts them. The writer must match this byte for byte,
// and its two decimals set the precision that a second pass can recover.
const char* const kLineFormat =
    "in:%d out:%d type:%c q:%.2f q-aq:%.2f q-noVbv:%.2f q-Rceq:%.2f tex:%d mv:%d misc:%d icu:%.2f pcu:%.2f scu:%.2f ;\n";

// The attribute lets the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not accept it in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // Longer output would be cut off by vsnprintf; a statistics line stays far below this size.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

// One frame of a first pass: what the writer reads of it.
struct FirstPassFrame
{
    int poc, type;                 // lowres type
    double qp, qpAq, qpNoVbv, rceq;
    int tex, mv, misc;
    // The file holds block counts, so the writer multiplies these by the number of blocks in the
    // frame.
    double intra, inter, skip;     // fractions
};

// Gives each test constant-QP parameters and a private file name, and removes the final and
// temporary files afterwards. The helpers build a valid file piece by piece, so that a test can
// damage one spot and run a reading pass over the result.
struct StatsFixture : testing::Test
{
    zorv_param p;
    SPS sps;
    std::string base;
    std::string baseCopy;

    void SetUp() override
    {
        p = rcParam(ZORV_RC_CQP);
        zorv_setup_primitives(&p);
        base = tempPath("stats.log");
        baseCopy = base;
        // The parameter is a plain pointer into baseCopy, and copies of p share it. The string
        // must therefore not be changed while a test runs; base is the one used to build names and
        // messages.
        p.stats = &baseCopy[0];
        sps = rcSps(p);
    }

    void TearDown() override
    {
        // Failed passes leave temporary files behind, so those names are cleared as well. Removing
        // a name that does not exist does no harm.
        for (const char* suffix : { "", ".temp", ".cutree", ".cutree.temp" })
            std::remove((base + suffix).c_str());
    }

    // Builds the header line as a first pass with these parameters would write it. Passing altered
    // parameters simulates a first pass that ran with other settings.
    std::string options(const zorv_param& q)
    {
        zorv_param copy = q;
        char* s = zorv_param2string(&copy, 0, 0);
        std::string o = std::string("#options: ") + s + "\n";
        // The summary string belongs to the caller and came from the library's allocator, so it
        // goes back there.
        zorv_free(s);
        return o;
    }

    // A well-formed line in which only the numbers, the type and the texture bits vary. The
    // refusal rows replace exact pieces such as "q:30.00" or "mv:200", so changing a value here
    // means changing those rows too.
    std::string line(int in, int out, char type, int tex = 1000)
    {
        return format(kLineFormat, in, out, type, 30.0, 30.5, 29.0, 1.5, tex, 200, 300, 10.0, 300.0, 86.0);
    }

    // Runs a reading pass over text; returns init's result and the log.
    bool readPass(const std::string& text, std::string& log, std::function<void(zorv_param&)> tweak = nullptr,
                  std::unique_ptr<RateControl>* keep = nullptr)
    {
        // Goes to the name that p.stats holds, so init finds it without further set-up. An
        // existing CU-tree file beside it is left alone.
        writeFile(base, text);
        zorv_param q = p;
        // Set before the tweak, which may therefore override it as well.
        q.statsRead = 2;
        if (tweak)
            tweak(q);
        // The object keeps working on the caller's parameters and writes to them. A member
        // outlives this call, so a kept object stays valid and the test can look at the changed
        // values.
        rcParamStore = q;
        std::unique_ptr<RateControl> rc(new RateControl(rcParamStore));
        bool ok = false;
        // Covers init alone; warnings from the constructor do not reach the log.
        log = stderrOf([&] { ok = rc->init(sps); });
        // Without a place to keep it the object is destroyed on return, which is enough for tests
        // that only look at the result and the log.
        if (keep)
            *keep = std::move(rc);
        return ok;
    }

    // Parameters of the latest reading pass. Another readPass call overwrites them, also for an
    // object kept from the call before.
    zorv_param rcParamStore;
};

} // namespace

TEST_F(StatsFixture, FirstPassWritesExactLinesAndRecordsUnderTemporaryNames)
{
    p.cutree = 1;
    p.statsWrite = 1;
    p.bframes = 2;
    p.rcLookahead = 10;
    // Listed in encode order, with each lookahead type once. The POCs run 0, 3, 2, 1, 4, so encode
    // and display order differ and a mix-up of the two is noticed.
    const FirstPassFrame frames[] = {
        { 0, LOWRES_TYPE_IDR, 27.25, 27.5, 27.0, 1.25, 90000, 0, 700, 1.0, 0.0, 0.0 },
        { 3, LOWRES_TYPE_P, 31.0, 31.125, 30.5, 2.0, 20000, 3000, 400, 0.25, 0.5, 0.25 },
        { 2, LOWRES_TYPE_BREF, 33.0, 33.0, 32.0, 3.0, 8000, 2000, 300, 0.0, 0.5, 0.5 },
        { 1, LOWRES_TYPE_B, 35.0, 35.0, 34.0, 4.0, 1000, 500, 200, 0.0, 0.25, 0.75 },
        { 4, LOWRES_TYPE_I, 28.0, 28.0, 28.0, 1.5, 80000, 0, 650, 1.0, 0.0, 0.0 },
    };
    // Both kinds of B-frame share one slice type; only the letter in the statistics line tells
    // them apart.
    const int sliceOf[] = { I_SLICE, P_SLICE, B_SLICE, B_SLICE, I_SLICE };
    std::string expected = options(p);
    std::vector<std::vector<double>> offsets;
    std::string expectedCutree;
    {
        RateControl rc(p);
        ASSERT_TRUE(rc.init(sps));
        EXPECT_NE(nullptr, std::fopen((base + ".temp").c_str(), "rb"));
        EXPECT_NE(nullptr, std::fopen((base + ".cutree.temp").c_str(), "rb"));
        for (int k = 0; k < 5; k++)
        {
            const FirstPassFrame& f = frames[k];
            RcPicture pic(sps, f.poc, k, sliceOf[k], 1000, f.type);
            pic.data.avgQpRc = f.qp;
            pic.data.avgQpAq = f.qpAq;
            pic.data.frameStats.coeffBits = f.tex;
            pic.data.frameStats.mvBits = f.mv;
            pic.data.frameStats.miscBits = f.misc;
            pic.data.frameStats.percent8x8Intra = f.intra;
            pic.data.frameStats.percent8x8Inter = f.inter;
            pic.data.frameStats.percent8x8Skip = f.skip;
            // 22 x 18 = 396 blocks, the number of values in one CU-tree record.
            pic.frame.lowres.maxBlocksInRow = 22;
            pic.frame.lowres.maxBlocksInCol = 18;
            std::vector<double> off(rc.ncu);
            // Covers both signs and values that are no multiple of 1/256, and adding k gives each
            // frame a different record. The first value is -6 x 0.37 = -2.22.
            for (int i = 0; i < rc.ncu; i++)
                off[i] = (i % 13 - 6) * 0.37 + k;
            offsets.push_back(off);
            pic.frame.lowres.qpCuTreeOffset = offsets.back().data();
            RateControlEntry e;
            e.poc = f.poc;
            e.encodeOrder = k;
            e.qpNoVbv = f.qpNoVbv;
            e.qRceq = f.rceq;
            // The writer returns true on failure, so false is the good result here.
            EXPECT_FALSE(rc.writeRateControlFrameStats(&pic.frame, &e));
            pic.frame.lowres.qpCuTreeOffset = nullptr;
            const char type = "?IiPBb"[f.type];
            expected += format(kLineFormat, f.poc, k, type, f.qp, f.qpAq, f.qpNoVbv, f.rceq, f.tex, f.mv, f.misc,
                               f.intra * rc.ncu, f.inter * rc.ncu, f.skip * rc.ncu);
            // An unreferenced B-frame gets a statistics line but no CU-tree record, so the two
            // files do not run in step.
            if (f.type != LOWRES_TYPE_B)
            {
                // A record is one byte of slice type followed by a 16-bit value for each block,
                // low byte first, in 8.8 fixed point: -2.22 x 256 = -568.32 is stored as -568.
                expectedCutree += (char)sliceOf[k];
                for (double v : off)
                {
                    const int16_t fix = (int16_t)(v * 256);   // truncated towards zero
                    expectedCutree += (char)(fix & 0xff);
                    expectedCutree += (char)((fix >> 8) & 0xff);
                }
            }
        }
        // The files get their final names only here, so the comparisons below have to come after
        // it.
        rc.destroy();
    }
    EXPECT_EQ(expected, readFile(base));
    EXPECT_EQ(expectedCutree, readFile(base + ".cutree"));
    EXPECT_NE(0, access((base + ".temp").c_str(), F_OK));
    EXPECT_NE(0, access((base + ".cutree.temp").c_str(), F_OK));

    // A second pass reads the same entries and types back, and the records.
    std::unique_ptr<RateControl> rc;
    std::string log;
    // Writes the same text back to the final name and reads it; the CU-tree file left by the first
    // pass is picked up beside it.
    ASSERT_TRUE(readPass(expected, log, [](zorv_param& q) { q.cutree = 1; q.aqMode = 1; q.bPyramid = 1; }, &rc)) << log;
    ASSERT_EQ(5, rc->numEntries);
    // Indexed by POC, unlike the table of frames, which is in encode order.
    const int types[] = { LOWRES_TYPE_IDR, LOWRES_TYPE_B, LOWRES_TYPE_BREF, LOWRES_TYPE_P, LOWRES_TYPE_I };
    for (int poc = 0; poc < 5; poc++)
        EXPECT_EQ(types[poc], rc->rateControlSliceType(poc)) << poc;
    for (int k = 0; k < 5; k++)
    {
        const FirstPassFrame& f = frames[k];
        const RateControlEntry& e = rc->rce2Pass[k];
        // Entries are stored in encode order, and encOrder leads from a POC to its entry: POC 3 is
        // entry 1.
        EXPECT_EQ(k, rc->encOrder[f.poc]);
        EXPECT_EQ(sliceOf[k], e.sliceType);
        // Only the letter b marks a frame that no other frame refers to.
        EXPECT_EQ(f.type != LOWRES_TYPE_B, e.keptAsRef);
        EXPECT_EQ(f.type == LOWRES_TYPE_IDR, e.isIdr);
        // Half a unit of the second decimal is the most that printing can lose; 31.125 has no
        // exact form with two decimals.
        EXPECT_NEAR(f.qp, e.qpaRc, 0.005);
        EXPECT_NEAR(f.qpAq, e.qpAq, 0.005);
        EXPECT_NEAR(f.qpNoVbv, e.qpNoVbv, 0.005);
        EXPECT_NEAR(f.rceq, e.qRceq, 0.005);
        EXPECT_EQ(f.tex, e.coeffBits);
        EXPECT_EQ(f.mv, e.mvBits);
        EXPECT_EQ(f.misc, e.miscBits);
        EXPECT_NEAR(f.intra * rc->ncu, e.iCuCount, 0.005);
        EXPECT_NEAR(f.skip * rc->ncu, e.skipCuCount, 0.005);
        // Worked out from the QP as read, not from the first pass's unrounded one, so it can be
        // compared with e.qpaRc exactly.
        EXPECT_DOUBLE_EQ(zorv_qp2qScale(e.qpaRc), e.qScale);
    }
    // Display order: the referenced B (POC 2) comes after the P (POC 3) in
    // the file, so the P record waits in the first buffer.
    const int pocOrder[] = { 0, 1, 2, 3, 4 };
    // The inverse of the POC column above: POC 1 was encoded fourth and POC 3 second.
    const int encodeIdx[] = { 0, 3, 2, 1, 4 };
    for (int poc : pocOrder)
    {
        RcPicture pic(sps, poc, encodeIdx[poc], sliceOf[encodeIdx[poc]], 1000);
        pic.frame.lowres.maxBlocksInRow = 22;
        pic.frame.lowres.maxBlocksInCol = 18;
        // 99 and -1 are values that the reader does not produce from these records, so an array it
        // did not touch can be recognised.
        std::vector<double> off(rc->ncu, 99.0);
        std::vector<int32_t> inv(rc->ncu, -1);
        pic.frame.lowres.qpCuTreeOffset = off.data();
        pic.frame.lowres.invQscaleFactor = inv.data();
        // At POC 2 the next record in the file is the P one. Its type does not fit, so it is set
        // aside and the following B record is used; POC 3 then takes the one set aside.
        ASSERT_TRUE(rc->cuTreeReadFor2Pass(&pic.frame)) << poc;
        if (poc == 1)
        {
            EXPECT_EQ(99.0, off[0]);   // unreferenced: nothing read
            continue;
        }
        for (int i = 0; i < rc->ncu; i++)
        {
            // The value that survives the file: -2.22 comes back as -568 / 256 = -2.21875. The
            // scale factor must be derived from this rounded offset, not from the original.
            const double want = (int16_t)(offsets[encodeIdx[poc]][i] * 256) / 256.0;
            ASSERT_EQ(want, off[i]) << poc << " " << i;
            ASSERT_EQ(zorv_exp2fix8(want), inv[i]);
        }
    }
}

TEST_F(StatsFixture, MultiPassRpsLinesCarryTheReferenceSet)
{
    p.statsWrite = 1;
    p.multiPassOptRps = 1;
    std::string text;
    {
        RateControl rc(p);
        ASSERT_TRUE(rc.init(sps));
        // The picture has POC 4 and encode order 1 while the entry says 0 and 0. The expected line
        // starts with in:0 out:0, so both numbers must come from the entry.
        RcPicture pic(sps, 4, 1, P_SLICE, 1000, LOWRES_TYPE_P);
        pic.slice.rps.numPictures = 3;
        pic.slice.rps.numNegative = 2;
        pic.slice.rps.numPositive = 1;
        // Negative deltas come first, nearest picture first, then the positive ones. The reader
        // insists on that order, as RpsDeltasOutOfOrder shows.
        pic.slice.rps.deltaPocs[0] = -1;
        pic.slice.rps.deltaPocs[1] = -3;
        pic.slice.rps.deltaPocs[2] = 2;
        // The second picture stays unused and must appear as 0 in the list rather than be left
        // out.
        pic.slice.rps.used[0] = pic.slice.rps.used[2] = true;
        pic.data.avgQpRc = pic.data.avgQpAq = 30;
        RateControlEntry e;
        e.poc = 0;
        e.encodeOrder = 0;
        e.qRceq = 1;
        EXPECT_FALSE(rc.writeRateControlFrameStats(&pic.frame, &e));
        rc.destroy();
    }
    text = readFile(base);
    // Each list starts with a tilde and has one after each value, so it holds no spaces and reads
    // as a single field. The three counts must agree: 3 = 2 + 1.
    const std::string want =
        "in:0 out:0 type:P q:30.00 q-aq:30.00 q-noVbv:0.00 q-Rceq:1.00 tex:0 mv:0 misc:0 icu:0.00 pcu:0.00 scu:0.00 "
        "nump:3 numnegp:2 numposp:1 deltapoc:~-1~-3~2~ bused:~1~0~1~ ;\n";
    EXPECT_EQ(options(p) + want, text);

    std::unique_ptr<RateControl> rc;
    std::string log;
    ASSERT_TRUE(readPass(text, log, nullptr, &rc)) << log;
    const RPS& rps = rc->rce2Pass[0].rpsData;
    EXPECT_EQ(3, rps.numPictures);
    EXPECT_EQ(2, rps.numNegative);
    EXPECT_EQ(-1, rps.deltaPocs[0]);
    EXPECT_EQ(-3, rps.deltaPocs[1]);
    EXPECT_EQ(2, rps.deltaPocs[2]);
    EXPECT_TRUE(rps.used[0]);
    EXPECT_FALSE(rps.used[1]);
    // Reading restores the set itself but gives it no index yet.
    EXPECT_EQ(-1, rc->rce2Pass[0].rpsIdx);
}

namespace {

// One row of the table of reading passes. The text is the file the first pass is supposed to have
// left; the tweak changes only the pass that reads it. A mismatch can thus be made from either
// side.
struct Refusal
{
    const char* name;
    // Receives the fixture because the text depends on p, which exists only once SetUp has run for
    // that test.
    std::function<std::string(StatsFixture&)> text;
    std::function<void(zorv_param&)> tweak;
    const char* message;       // logged at error level; nullptr: accepted
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
struct StatsRefusals : StatsFixture, testing::WithParamInterface<Refusal> {};

// Changes the first match only. If the text is not found the string stays as it was, and a row
// that expects a refusal then fails because its file is still valid.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    size_t at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// The smallest valid set: one picture, one frame back, in use.
const char* const kRpsTail = " nump:1 numnegp:1 numposp:0 deltapoc:~-1~ bused:~1~";

std::string rpsLine(StatsFixture& f, const std::string& tail)
{
    std::string l = f.line(0, 0, 'I');
    // Cuts off the closing " ;" with its newline, three characters, so that the list fields go
    // before the end mark.
    return l.substr(0, l.size() - 3) + tail + " ;\n";
}

} // namespace

TEST_P(StatsRefusals, RefusesDamagedOrForeignFiles)
{
    const Refusal& r = GetParam();
    std::string log;
    const bool ok = readPass(r.text(*this), log, r.tweak);
    // A refusal needs both the false result and the message at error level. For an accepted file
    // the log may hold anything and is printed only on failure.
    if (r.message)
    {
        EXPECT_FALSE(ok);
        EXPECT_NE(std::string::npos, log.find(std::string("[error]: ") + r.message)) << log;
    }
    else
        EXPECT_TRUE(ok) << log;
}

// In the messages about a different setting, this pass's value comes first and the first pass's
// second: 250 vs 100. The ones on references and CTU size are the other way round. For a line that
// cannot be parsed, "parser out" counts the fields read before the stop: 3 when the QP is not a
// number, 7 when tex overflows, 9 when the line ends after mv. For an encode number that is out of
// range or repeated, it shows that number instead.
INSTANTIATE_TEST_SUITE_P(Init, StatsRefusals, testing::Values(
    Refusal{ "NoOptionsLine", [](StatsFixture& f) { return "in:0 out:0\n" + f.line(0, 0, 'I'); }, nullptr,
             "options list in stats file not valid\n" },
    Refusal{ "NoResolution", [](StatsFixture& f) { return replaced(f.options(f.p), " input-res=", " res=") + f.line(0, 0, 'I'); },
             nullptr, "Resolution specified in stats file not valid\n" },
    Refusal{ "NoFps", [](StatsFixture& f) { return replaced(f.options(f.p), " fps=", " rate=") + f.line(0, 0, 'I'); },
             nullptr, "fps specified in stats file not valid\n" },
    Refusal{ "CrfWithoutMaxrate", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.rc = ZORV_RC_CRF; },
             "Constant rate-factor is incompatible with 2pass without vbv-maxrate in the previous pass\n" },
    Refusal{ "AbrWithoutMaxrate", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.rc = ZORV_RC_ABR; }, nullptr },
    Refusal{ "FpsMismatch", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.fpsNum = 30; }, "fps mismatch with 1st pass (30/1 vs 25/1)\n" },
    Refusal{ "NoWeightpInFirstPass", [](StatsFixture& f) { zorv_param q = f.p; q.weightp = 0; return f.options(q) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.weightp = 1; }, "different weightp setting than first pass (1 vs 0)\n" },
    Refusal{ "KeyintDiffers", [](StatsFixture& f) { zorv_param q = f.p; q.keyint = 100; return f.options(q) + f.line(0, 0, 'I'); },
             nullptr, "different  keyint setting than first pass (250 vs 100)\n" },
    Refusal{ "BframesDiffer", [](StatsFixture& f) { zorv_param q = f.p; q.bframes = 3; return f.options(q) + f.line(0, 0, 'I'); },
             nullptr, "different bframes setting than first pass (0 vs 3)\n" },
    Refusal{ "BadaptOutOfRangeWithBframes", [](StatsFixture& f) {
                 // Both passes use 3 B-frames, so the B-frame comparison succeeds and the check of
                 // b-adapt is reached.
                 zorv_param q = f.p; q.bframes = 3; return replaced(f.options(q), "b-adapt=0", "b-adapt=3") + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.bframes = 3; }, "b-adapt method specified in stats file not valid\n" },
    Refusal{ "BadaptOutOfRangeWithoutBframes", [](StatsFixture& f) {
                 // The same value passes here because the range matters only when there are
                 // B-frames to place.
                 return replaced(f.options(f.p), "b-adapt=0", "b-adapt=3") + f.line(0, 0, 'I'); }, nullptr, nullptr },
    Refusal{ "LookaheadOutOfRange", [](StatsFixture& f) {
                 return replaced(f.options(f.p), "rc-lookahead=0", "rc-lookahead=251") + f.line(0, 0, 'I'); },
             nullptr, "rc-lookahead specified in stats file not valid\n" },
    Refusal{ "LookaheadNotBeyondTheBframes", [](StatsFixture& f) {
                 // Both passes agree on 4 B-frames and only the depth is damaged: 3 does not
                 // exceed 4. The next row has the smallest depth that does, 5.
                 zorv_param q = f.p; q.bframes = 4; q.rcLookahead = 20;
                 return replaced(f.options(q), "rc-lookahead=20", "rc-lookahead=3") + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.bframes = 4; q.rcLookahead = 20; },
             "Lookahead depth must be greater than the max consecutive bframe count\n" },
    Refusal{ "LookaheadBeyondTheBframes", [](StatsFixture& f) {
                 // This pass asks for a depth of 20 and the file says 5, which is no error: the
                 // depth is taken over from the file, not compared.
                 zorv_param q = f.p; q.bframes = 4; q.rcLookahead = 5; return f.options(q) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.bframes = 4; q.rcLookahead = 20; }, nullptr },
    Refusal{ "NegativeQp", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "q:30.00", "q:-1.00"); },
             nullptr, "bad QP (-1.00) at stats line 0\n" },
    Refusal{ "QpAboveTheLargest", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "q-aq:30.50", "q-aq:69.01"); },
             nullptr, "bad QP (69.01) at stats line 0\n" },
    Refusal{ "NegativeNoVbvQp", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "q-noVbv:29.00", "q-noVbv:-0.50"); },
             nullptr, "bad QP (-0.50) at stats line 0\n" },
    Refusal{ "LargestQpAccepted", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "q:30.00", "q:69.00"); },
             nullptr, nullptr },
    Refusal{ "NegativeRateEquation", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "q-Rceq:1.50", "q-Rceq:-1.50"); },
             nullptr, "statistics are damaged at line 0, parser out=13\n" },
    Refusal{ "AnalysisWithoutRef", [](StatsFixture& f) { return replaced(f.options(f.p), " ref=", " refs=") + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.multiPassOptAnalysis = 1; }, "options list in stats file not valid\n" },
    Refusal{ "MoreReferencesInFirstPass", [](StatsFixture& f) { zorv_param q = f.p; q.ref = 5; return f.options(q) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.multiPassOptAnalysis = 1; q.ref = 3; },
             "maxNumReferences cannot be less than 1st pass (5 vs 3)\n" },
    Refusal{ "DistortionWithoutCtu", [](StatsFixture& f) { return replaced(f.options(f.p), " ctu=", " ctus=") + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.multiPassOptDistortion = 1; }, "options list in stats file not valid\n" },
    Refusal{ "CtuSizeDiffers", [](StatsFixture& f) { zorv_param q = f.p; q.ctu = 32; return f.options(q) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.multiPassOptDistortion = 1; }, "maxCUSize mismatch with 1st pass (32 vs 64)\n" },
    Refusal{ "OpenGopDiffers", [](StatsFixture& f) { zorv_param q = f.p; q.openGop = 0; return f.options(q) + f.line(0, 0, 'I'); },
             nullptr, "different open-gop setting than first pass (1 vs 0)\n" },
    Refusal{ "ScenecutDiffers", [](StatsFixture& f) { zorv_param q = f.p; q.scenecut = 40; return f.options(q) + f.line(0, 0, 'I'); },
             nullptr, "different scenecut setting than first pass (0 vs 40)\n" },
    Refusal{ "IntraRefreshInFirstPass", [](StatsFixture& f) { zorv_param q = f.p; q.intraRefresh = 1; return f.options(q) + f.line(0, 0, 'I'); },
             nullptr, "different intra-refresh setting than first pass (0 vs 1)\n" },
    Refusal{ "RepeatHeadersComparedOnlyWithRps", [](StatsFixture& f) {
                 // The first pass repeated its headers and this one does not. That matters only
                 // when reference sets are carried over, so the file is accepted here and refused
                 // in the next row.
                 zorv_param q = f.p; q.repeatHeaders = 1; return f.options(q) + f.line(0, 0, 'I'); }, nullptr, nullptr },
    Refusal{ "RepeatHeadersDifferWithRps", [](StatsFixture& f) {
                 zorv_param q = f.p; q.repeatHeaders = 1; q.multiPassOptRps = 1; return f.options(q) + rpsLine(f, kRpsTail); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "different repeat-headers setting than first pass (0 vs 1)\n" },
    Refusal{ "NoFrames", [](StatsFixture& f) { return f.options(f.p); }, nullptr, "empty stats file\n" },
    Refusal{ "EmptyFile", [](StatsFixture&) { return std::string(); }, nullptr, "empty stats file\n" },
    Refusal{ "MoreFramesThanTheFirstPass", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.totalFrames = 2; }, "2nd pass has more frames than 1st pass (2 vs 1)\n" },
    Refusal{ "FewerFramesThanTheFirstPass", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'I') + f.line(1, 1, 'P'); },
             [](zorv_param& q) { q.totalFrames = 1; }, nullptr },
    Refusal{ "InOutOfRange", [](StatsFixture& f) { return f.options(f.p) + f.line(1, 0, 'I'); }, nullptr,
             "bad frame number (1) at stats line 0\n" },
    Refusal{ "OutOfRange", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 5, 'I'); }, nullptr,
             "statistics are damaged at line 0, parser out=5\n" },
    Refusal{ "NegativeOut", [](StatsFixture& f) { return f.options(f.p) + f.line(0, -1, 'I'); }, nullptr,
             "statistics are damaged at line 0, parser out=-1\n" },
    Refusal{ "OutRepeats", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'I') + f.line(1, 0, 'P'); }, nullptr,
             "statistics are damaged at line 1, parser out=0\n" },
    Refusal{ "InRepeats", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'I') + f.line(0, 1, 'P'); }, nullptr,
             "statistics are damaged at line 1, parser out=1\n" },
    Refusal{ "OutUnreadable", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "out:0", "out:x"); }, nullptr,
             "statistics are damaged at line 0, parser out=1\n" },
    Refusal{ "UnknownType", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'X'); }, nullptr,
             "statistics are damaged at line 0, parser out=-1\n" },
    Refusal{ "EndsAfterMv", [](StatsFixture& f) { return f.options(f.p) + "in:0 out:0 type:I q:30 q-aq:30 q-noVbv:30 q-Rceq:1 tex:10 mv:0 ;\n"; },
             nullptr, "statistics are damaged at line 0, parser out=9\n" },
    Refusal{ "EndsAfterMisc", [](StatsFixture& f) {
                 // The block counts at the end of a line are optional, so ten fields are enough.
                 // The row before stops one field earlier and is refused.
                 return f.options(f.p) + "in:0 out:0 type:I q:30 q-aq:30 q-noVbv:30 q-Rceq:1 tex:10 mv:0 misc:5 ;\n"; }, nullptr, nullptr },
    Refusal{ "TexOverflows", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "tex:1000", "tex:99999999999"); },
             nullptr, "statistics are damaged at line 0, parser out=7\n" },
    Refusal{ "NegativeCount", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "mv:200", "mv:-200"); },
             nullptr, "statistics are damaged at line 0, parser out=13\n" },
    Refusal{ "NotFiniteQp", [](StatsFixture& f) { return f.options(f.p) + replaced(f.line(0, 0, 'I'), "q:30.00", "q:nan"); },
             nullptr, "statistics are damaged at line 0, parser out=3\n" },
    Refusal{ "RpsLineWithoutLists", [](StatsFixture& f) { return f.options(f.p) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "different multi-pass-opt-rps setting than first pass (1 vs 0)\n" },
    Refusal{ "RpsValuesMissing", [](StatsFixture& f) { zorv_param q = f.p; q.multiPassOptRps = 1; return f.options(q) + f.line(0, 0, 'I'); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=13\n" },
    Refusal{ "RpsAccepted", [](StatsFixture& f) { zorv_param q = f.p; q.multiPassOptRps = 1; return f.options(q) + rpsLine(f, kRpsTail); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, nullptr },
    Refusal{ "RpsTooManyPictures", [](StatsFixture& f) {
                 // The reference set adds five fields to the thirteen plain ones. An output of 18
                 // therefore means that the whole line was read and the set itself was then
                 // refused; this and the following rows differ only in what is wrong with it.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:17 numnegp:17 numposp:0 deltapoc:~-1~ bused:~1~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=18\n" },
    Refusal{ "RpsCountsDisagree", [](StatsFixture& f) {
                 // Two pictures are announced, but one negative and no positive add up to one.
                 // Both lists hold two values, so only the counts disagree.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:2 numnegp:1 numposp:0 deltapoc:~-1~-2~ bused:~1~1~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=18\n" },
    Refusal{ "RpsListTooShort", [](StatsFixture& f) {
                 // Both counts say two, but the list of deltas holds a single value.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:2 numnegp:2 numposp:0 deltapoc:~-1~ bused:~1~1~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=18\n" },
    Refusal{ "RpsListTooLong", [](StatsFixture& f) {
                 // The reverse case: a value left over after the announced number is refused, not
                 // ignored.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:1 numnegp:1 numposp:0 deltapoc:~-1~-2~ bused:~1~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=18\n" },
    Refusal{ "RpsDeltasOutOfOrder", [](StatsFixture& f) {
                 // The nearest negative picture must come first, so -2 before -1 is wrong even
                 // though the counts and lengths fit.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:3 numnegp:2 numposp:1 deltapoc:~-2~-1~1~ bused:~1~1~1~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=18\n" },
    Refusal{ "RpsPositiveAmongNegatives", [](StatsFixture& f) {
                 // The counts claim two negative pictures, so the second delta may not be +1.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:2 numnegp:2 numposp:0 deltapoc:~-1~1~ bused:~1~1~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=18\n" },
    Refusal{ "RpsUsedFlagNotBinary", [](StatsFixture& f) {
                 // The flag is compared with 0 and 1; another number is not taken as true.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:1 numnegp:1 numposp:0 deltapoc:~-1~ bused:~2~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=18\n" },
    Refusal{ "RpsListNotANumber", [](StatsFixture& f) {
                 // A number followed by other characters does not count as a number, so -1x is
                 // refused instead of being read as -1.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:1 numnegp:1 numposp:0 deltapoc:~-1x~ bused:~1~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=18\n" },
    Refusal{ "RpsListOverlong", [](StatsFixture& f) {
                 // The field has more characters than the parser takes for a list. Reading stops
                 // after the three counts, and 13 + 3 = 16 is reported.
                 zorv_param q = f.p; q.multiPassOptRps = 1;
                 return f.options(q) + rpsLine(f, " nump:1 numnegp:1 numposp:0 deltapoc:~" + std::string(300, '~') + "-1~ bused:~1~"); },
             [](zorv_param& q) { q.multiPassOptRps = 1; }, "statistics are damaged at line 0, parser out=16\n" }),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(StatsFixture, PlainLineWithoutCuCountsReadsThemAsZero)
{
    std::unique_ptr<RateControl> rc;
    std::string log;
    // Whole numbers are accepted in the fields the writer prints with decimals. The line ends
    // after the first of the three block counts, so the other two have to come out as 0.
    ASSERT_TRUE(readPass(options(p) + "in:0 out:0 type:b q:30 q-aq:30 q-noVbv:30 q-Rceq:1 tex:10 mv:1 misc:5 icu:7 ;\n",
                         log, nullptr, &rc)) << log;
    const RateControlEntry& e = rc->rce2Pass[0];
    EXPECT_EQ(7.0, e.iCuCount);
    EXPECT_EQ(0.0, e.pCuCount);
    EXPECT_EQ(0.0, e.skipCuCount);
    EXPECT_FALSE(e.keptAsRef);
    EXPECT_EQ(B_SLICE, e.sliceType);
}

TEST_F(StatsFixture, StatsFileValuesReplaceBadaptAndLookahead)
{
    std::unique_ptr<RateControl> rc;
    std::string log;
    // This pass starts with 0 for both settings. The frame types it will follow were chosen under
    // the first pass's values, so those replace its own.
    ASSERT_TRUE(readPass(replaced(replaced(options(p), "b-adapt=0", "b-adapt=2"), "rc-lookahead=0", "rc-lookahead=40")
                         + line(0, 0, 'I'), log, nullptr, &rc)) << log;
    // Looked up in the caller's parameters, because that is where init stores what it took from
    // the file.
    EXPECT_EQ(2, rcParamStore.bAdapt);
    EXPECT_EQ(40, rcParamStore.rcLookahead);
}

TEST_F(StatsFixture, CuTreeFileMustFitThisPass)
{
    const std::string text = options(p) + line(0, 0, 'I');
    auto cutree = [](zorv_param& q) { q.cutree = 1; };
    std::string log;
    EXPECT_FALSE(readPass(text, log, cutree));
    EXPECT_NE(std::string::npos, log.find("can't open stats file " + base + ".cutree\n")) << log;

    // A record for this frame size is 1 + 2 x 396 = 793 bytes. Five bytes more leave a broken
    // record at the end, which init finds from the size alone.
    writeFile(base + ".cutree", std::string(1 + 2 * 396 + 5, '\0'));
    EXPECT_FALSE(readPass(text, log, cutree));
    EXPECT_NE(std::string::npos, log.find("Incomplete CU-tree stats file.\n")) << log;

    // Exactly one record, so the size check passes and the resolution is what decides.
    writeFile(base + ".cutree", std::string(1 + 2 * 396, '\0'));
    zorv_param other = p;
    // Changes only the header written to the file; this pass keeps its own width. The offsets
    // belong to block positions, so with CU-tree the two sizes must agree.
    other.inputWidth = 320;
    EXPECT_FALSE(readPass(options(other) + line(0, 0, 'I'), log, cutree));
    EXPECT_NE(std::string::npos, log.find("Resolution specified in stats file not valid\n")) << log;

    // Without CU-tree reading another resolution is not compared.
    EXPECT_TRUE(readPass(options(other) + line(0, 0, 'I'), log)) << log;
}

// An empty file is a whole number of records, namely none, so init accepts it. The shortage shows
// only when a frame needs a record.
TEST_F(StatsFixture, EmptyCuTreeFileFailsAtTheFirstReferencedFrame)
{
    writeFile(base + ".cutree", "");
    std::unique_ptr<RateControl> rc;
    std::string log;
    ASSERT_TRUE(readPass(options(p) + line(0, 0, 'b') + line(1, 1, 'P'), log, [](zorv_param& q) { q.cutree = 1; }, &rc)) << log;
    RcPicture b(sps, 0, 0, B_SLICE, 1000), pp(sps, 1, 1, P_SLICE, 1000);
    // An unreferenced B-frame has no record and succeeds without touching the file.
    EXPECT_TRUE(rc->cuTreeReadFor2Pass(&b.frame));
    log = stderrOf([&] { EXPECT_FALSE(rc->cuTreeReadFor2Pass(&pp.frame)); });
    EXPECT_NE(std::string::npos, log.find("Incomplete CU-tree stats file.\n")) << log;

    // Past the first pass there is nothing to read.
    RcPicture later(sps, 7, 7, P_SLICE, 1000);
    // The first pass had two frames, so encode order 7 has no entry to look up and the call
    // succeeds.
    EXPECT_TRUE(rc->cuTreeReadFor2Pass(&later.frame));
}

TEST_F(StatsFixture, CuTreeRecordOfAnotherTypeIsRefused)
{
    // Two I records for a P frame: the one read ahead does not fit either.
    std::string record(1 + 2 * 396, '\0');
    record[0] = (char)I_SLICE;
    writeFile(base + ".cutree", record + record);
    std::unique_ptr<RateControl> rc;
    std::string log;
    ASSERT_TRUE(readPass(options(p) + line(0, 0, 'P'), log, [](zorv_param& q) { q.cutree = 1; }, &rc)) << log;
    RcPicture pp(sps, 0, 0, P_SLICE, 1000);
    log = stderrOf([&] { EXPECT_FALSE(rc->cuTreeReadFor2Pass(&pp.frame)); });
    EXPECT_NE(std::string::npos, log.find("CU-tree frametype 2 doesn't match actual frametype 1.\n")) << log;
}

TEST_F(StatsFixture, SecondPassPastTheFirstFallsBackToConstantQp)
{
    std::unique_ptr<RateControl> rc;
    std::string log;
    // Applied to both passes, because differing B-frame settings would already be refused by init.
    auto adaptive = [](zorv_param& q) { q.bAdapt = 2; q.bframes = 3; q.rcLookahead = 10; };
    zorv_param first = p;
    adaptive(first);
    ASSERT_TRUE(readPass(options(first) + line(0, 0, 'I'), log, adaptive, &rc)) << log;
    // The fallback QP is the average of the P-frames so far: 60.2 / 2 = 30.1, which becomes 30.
    rc->accumPQp = 60.2;
    rc->accumPNorm = 2;
    EXPECT_EQ(LOWRES_TYPE_IDR, rc->rateControlSliceType(0));
    // The file has one frame, so POC 1 is the first without an entry. The call answers with an
    // undecided type instead of failing the encode.
    log = stderrOf([&] { EXPECT_EQ(LOWRES_TYPE_AUTO, rc->rateControlSliceType(1)); });
    EXPECT_NE(std::string::npos, log.find("[error]: 2nd pass has more frames than 1st pass (1)\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[error]: continuing anyway, at constant QP=30\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[error]: disabling adaptive B-frames\n")) << log;
    EXPECT_EQ(30, rcParamStore.qp);
    EXPECT_EQ(30, rc->qpConstant[P_SLICE]);
    // The mode is changed in the caller's parameters too, so later steps see a plain constant-QP
    // encode that reads no statistics.
    EXPECT_EQ(ZORV_RC_CQP, rcParamStore.rc);
    EXPECT_EQ(0, rcParamStore.statsRead);
    EXPECT_EQ(0, rcParamStore.bAdapt);
    // Adaptive placement is switched off and the three B-frames are cut to one.
    EXPECT_EQ(1, rcParamStore.bframes);
    EXPECT_FALSE(rc->twoPass);
    // POC 0 gave IDR a moment ago. After the switch the file's types are no longer used, not even
    // for frames it does contain.
    EXPECT_EQ(LOWRES_TYPE_AUTO, rc->rateControlSliceType(0));

    // A frame past the first pass starts without reading any entry.
    RcPicture pic(sps, 5, 5, P_SLICE, 1000);
    RateControlEntry e;
    e.encodeOrder = 0;
    VbvPlanDouble host;
    // The QP comes from the constant for P set by the fallback, 30.
    EXPECT_EQ(30, rc->rateControlStart(&pic.frame, &e, &host));
}

TEST_F(StatsFixture, FinalNameOnlyForACompleteFile)
{
    p.statsWrite = 1;
    writeFile(base, "previous\n");
    // Complete: the temporary file replaces the previous one.
    {
        RateControl rc(p);
        ASSERT_TRUE(rc.init(sps));
        rc.destroy();
    }
    // No frame was written, so the complete file is just the header line.
    EXPECT_EQ(options(p), readFile(base));

    // A failed flush keeps both files and names them.
    writeFile(base, "previous\n");
    {
        RateControl rc(p);
        ASSERT_TRUE(rc.init(sps));
        // The temporary file already exists on disk. Only the stream is swapped for a device on
        // which each write fails for lack of space, so that closing it in destroy reports an
        // error.
        std::fclose(rc.statFileOut);
        rc.statFileOut = std::fopen("/dev/full", "w");
        ASSERT_NE(nullptr, rc.statFileOut);
        // Leaves a byte in the stream's buffer. Without pending data the flush would have nothing
        // to write and could not fail.
        std::fputs("x", rc.statFileOut);
        const std::string log = stderrOf([&] { rc.destroy(); });
        EXPECT_NE(std::string::npos, log.find("statistics were not written completely: kept in \"" + base + ".temp\", \""
                                              + base + "\" left unchanged\n")) << log;
    }
    EXPECT_EQ("previous\n", readFile(base));
    // The incomplete file is kept under its temporary name, beside the untouched previous one.
    EXPECT_EQ(0, access((base + ".temp").c_str(), F_OK));

    // A failed rename leaves what holds the final name: a regular file
    // that another process puts in its place while the pass runs.
    std::remove(base.c_str());
    {
        RateControl rc(p);
        ASSERT_TRUE(rc.init(sps));
        // Must come after init, which refuses a name held by anything but a regular file. The
        // rename in destroy then meets a directory and fails.
        ASSERT_EQ(0, mkdir(base.c_str(), 0700));
        // An entry inside shows afterwards that the directory was neither replaced nor emptied.
        ASSERT_EQ(0, mkdir((base + "/keep").c_str(), 0700));
        const std::string log = stderrOf([&] { rc.destroy(); });
        EXPECT_NE(std::string::npos, log.find("failed to rename output stats file to \"" + base + "\"\n")) << log;
    }
    struct stat st;
    EXPECT_EQ(0, stat((base + "/keep").c_str(), &st));
    // TearDown cannot remove a directory that still has something in it, so the inner one goes
    // first.
    rmdir((base + "/keep").c_str());
    rmdir(base.c_str());
}

// Statistics are read whole by the file's size: a device or a pipe is
// refused with its name rather than read as nothing.
TEST_F(StatsFixture, StatisticsThatAreNotARegularFileAreRefused)
{
    p.statsRead = 2;
    // Made directly instead of through readPass, whose writeFile would wait on a pipe that nobody
    // reads.
    ASSERT_EQ(0, mkfifo(base.c_str(), 0600));
    RateControl rc(p);
    const std::string log = stderrOf([&] { EXPECT_FALSE(rc.init(sps)); });
    // Compared whole: one line, with nothing before or after it.
    EXPECT_EQ("zorv [error]: stats file \"" + base + "\" is not a regular file\n", log);
    // Has to work after a failed init too, when no statistics were loaded.
    rc.destroy();
}

// A pass that writes statistics replaces its files at the end: anything at
// those names but a regular file is refused before the pass starts, and
// stays as it was.
TEST_F(StatsFixture, TargetsThatAreNotRegularFilesAreNotReplaced)
{
    p.statsWrite = 1;
    p.cutree = 1;
    // The file the links point to. If a link were followed, this content would be overwritten.
    const std::string other = tempPath("elsewhere.log");
    writeFile(other, "keep\n");
    struct Target { const char* what; std::string name; bool fifo; };
    const Target targets[] = {
        { "statistics as a link", base, false },
        { "statistics as a pipe", base, true },
        { "temporary statistics as a link", base + ".temp", false },
        { "CU-tree file as a link", base + ".cutree", false },
        { "temporary CU-tree file as a pipe", base + ".cutree.temp", true },
    };
    // Each target is removed at the end of its round, so that the next one meets only its own
    // obstacle.
    for (const Target& t : targets)
    {
        if (t.fifo)
            ASSERT_EQ(0, mkfifo(t.name.c_str(), 0600)) << t.what;
        else
            ASSERT_EQ(0, symlink(other.c_str(), t.name.c_str())) << t.what;
        RateControl rc(p);
        std::string log = stderrOf([&] { EXPECT_FALSE(rc.init(sps)) << t.what; });
        EXPECT_EQ("zorv [error]: stats file \"" + t.name + "\" exists and is not a regular file; it is not replaced\n", log)
            << t.what;
        rc.destroy();
        struct stat st;
        // lstat looks at the name itself. stat would follow the link and report the regular file
        // behind it.
        ASSERT_EQ(0, lstat(t.name.c_str(), &st)) << t.what;
        EXPECT_EQ(t.fifo, S_ISFIFO(st.st_mode)) << t.what;
        EXPECT_EQ(!t.fifo, S_ISLNK(st.st_mode)) << t.what;
        EXPECT_EQ("keep\n", readFile(other)) << t.what;
        // Removes the link or the pipe, not the file behind a link, which the next round needs
        // again.
        unlink(t.name.c_str());
    }
    // Lies outside the names that TearDown clears.
    std::remove(other.c_str());
}

TEST_F(StatsFixture, WriteFailureIsReported)
{
    p.statsWrite = 1;
    RateControl rc(p);
    ASSERT_TRUE(rc.init(sps));
    std::fclose(rc.statFileOut);
    rc.statFileOut = std::fopen("/dev/full", "w");
    ASSERT_NE(nullptr, rc.statFileOut);
    // Without a buffer the write fails inside the writer itself. With one, the error would surface
    // only on closing, the case that FinalNameOnlyForACompleteFile covers. The mode must be set
    // before the first output.
    setvbuf(rc.statFileOut, nullptr, _IONBF, 0);
    RcPicture pic(sps, 0, 0, I_SLICE, 1000);
    RateControlEntry e;
    // True means failure: the caller learns of it from the result as well as from the log.
    const std::string log = stderrOf([&] { EXPECT_TRUE(rc.writeRateControlFrameStats(&pic.frame, &e)); });
    EXPECT_NE(std::string::npos, log.find("RatecontrolEnd: stats file write failure\n")) << log;
    // Closing may complain about the same stream again; the capture keeps that out of the test's
    // output.
    stderrOf([&] { rc.destroy(); });
}

TEST_F(StatsFixture, DefaultNameAndTemporaryFileOpenFailure)
{
    EXPECT_STREQ("zorv_2pass.log", RateControl::s_defaultStatFileName);
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    const std::string dir = tempPath("cwd");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    // The default name has no directory, so the file lands in the current one. A new empty
    // directory keeps it away from other files.
    ASSERT_EQ(0, chdir(dir.c_str()));
    {
        zorv_param q = p;
        // A null name selects the default, while the temporary suffix and the renaming work as for
        // a given name.
        q.stats = nullptr;
        q.statsWrite = 1;
        RateControl rc(q);
        ASSERT_TRUE(rc.init(sps));
        EXPECT_EQ(0, access("zorv_2pass.log.temp", F_OK));
        rc.destroy();
        EXPECT_EQ(options(q), readFile("zorv_2pass.log"));
        std::remove("zorv_2pass.log");
    }
    // Back first, as later tests depend on the working directory and the temporary one is about to
    // be removed.
    ASSERT_EQ(0, chdir(cwd));
    rmdir(dir.c_str());

    // The parent directories do not exist, so the file cannot be created. The message names the
    // temporary file, the one that is really opened.
    std::string missing = tempPath("no/such/dir/stats");
    p.stats = &missing[0];
    p.statsWrite = 1;
    p.cutree = 1;
    RateControl rc(p);
    std::string log = stderrOf([&] { EXPECT_FALSE(rc.init(sps)); });
    EXPECT_NE(std::string::npos, log.find("can't open stats file " + missing + ".temp\n")) << log;
}

TEST_F(StatsFixture, CuTreeRecordsHoldFourValuesPerBlockAtQuantGroup8)
{
    p.statsWrite = 1;
    p.cutree = 1;
    // At this size each 16x16 block has four 8x8 groups with an offset each, so a record grows to
    // 1 + 2 x 4 x 396 = 3169 bytes.
    p.qgSize = 8;
    {
        RateControl rc(p);
        ASSERT_TRUE(rc.init(sps));
        for (int k = 0; k < 3; k++)
        {
            RcPicture pic(sps, k, k, k ? P_SLICE : I_SLICE, 1000);
            pic.frame.lowres.maxBlocksInRow = 22;
            pic.frame.lowres.maxBlocksInCol = 18;
            // 44 x 36 = 1584 is four times 22 x 18, matching the length of the offset array below.
            pic.frame.lowres.maxBlocksInRowFullRes = 44;
            pic.frame.lowres.maxBlocksInColFullRes = 36;
            std::vector<double> off(4 * rc.ncu, -1.5);
            pic.frame.lowres.qpCuTreeOffset = off.data();
            RateControlEntry e;
            e.encodeOrder = k;
            e.poc = k;
            EXPECT_FALSE(rc.writeRateControlFrameStats(&pic.frame, &e));
            pic.frame.lowres.qpCuTreeOffset = nullptr;
        }
        rc.destroy();
    }
    const std::string records = readFile(base + ".cutree");
    // Three referenced frames give three records, 9507 bytes, with no padding between them.
    ASSERT_EQ(3u * (1 + 2 * 4 * 396), records.size());
    EXPECT_EQ((char)I_SLICE, records[0]);
    // The second record starts right after the first, at byte 3169.
    EXPECT_EQ((char)P_SLICE, records[1 + 8 * 396]);
    // As 16 bits -384 is 0xFE80, so 0x80 comes first and 0xFE second.
    EXPECT_EQ((char)(uint8_t)(-384 & 0xff), records[1]);        // -1.5 x 256 = -384, low byte first
    EXPECT_EQ((char)(uint8_t)((-384 >> 8) & 0xff), records[2]);
}
