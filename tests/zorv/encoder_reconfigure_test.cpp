// Merging a caller's new record into a running encode's latest parameters
// and the debug lines that list the changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/common.h"
#include "zorv/encoder/encoder.h"

using namespace zorv;
using zorv_test::stderrOf;
using zorv_test::validParam;

namespace {

// Merges a changed copy of the parameters into the encoder's latest record and checks which fields
// are taken, refused or printed. The encoder points to two records, the active one and the latest
// one that collects changes; both start out equal here, so a difference comes from the test
// itself. isReconfigureRc decides whether a change concerns rate control, reconfigureParam applies
// it to the latest record, and printReconfigureParams lists how latest differs from active once
// the reconfigure flag is set.
class Reconfigure : public testing::Test
{
protected:
    zorv_param active = validParam(352, 288);
    zorv_param latest = validParam(352, 288);
    Encoder enc;
    void SetUp() override
    {
        for (zorv_param* p : { &active, &latest })
        {
            p->logLevel = ZORV_LOG_DEBUG;
            p->merange = 57;
            p->subme = 2;
        }
        enc.param = &active;
        enc.latestParam = &latest;
    }
    void TearDown() override
    {
        enc.param = nullptr;
        enc.latestParam = nullptr;
        // A merged scaling list is a heap copy owned by latest, and free accepts null when no list
        // was set. The literals in the tests' own records are not freed.
        free(latest.scalingList);
    }
};

// change is a plain function pointer, so the lambdas in the table must not capture anything.
struct RcCase
{
    const char* name;
    void (*change)(zorv_param& p);
    bool rc;
};

TEST_F(Reconfigure, RateControlSetDecidesTheKind)
{
    const RcCase cases[] = {
        { "vbv-maxrate", [](zorv_param& p) { p.vbvMaxrate = 500; }, true },
        { "vbv-bufsize", [](zorv_param& p) { p.vbvBufsize = 500; }, true },
        { "bitrate", [](zorv_param& p) { p.bitrate = 500; }, true },
        { "crf", [](zorv_param& p) { p.crf += 0.25; }, true },
        { "ref", [](zorv_param& p) { p.ref = 2; }, false },
        { "merange", [](zorv_param& p) { p.merange = 16; }, false },
        { "nothing", [](zorv_param&) {}, false },
    };
    for (const RcCase& c : cases)
    {
        zorv_param n = latest;
        c.change(n);
        EXPECT_EQ(enc.isReconfigureRc(&latest, &n), c.rc) << c.name;
    }
}

TEST_F(Reconfigure, CrfChangeMarksRateControl)
{
    zorv_param n = latest;
    n.crf = latest.crf + 2;
    n.ref = 4;   // not taken with a rate-control change
    EXPECT_EQ(enc.reconfigureParam(&latest, &n), 0);
    EXPECT_TRUE(enc.reconfigureRc);
    EXPECT_FALSE(enc.reconfigure);   // set by the caller, not here
    EXPECT_EQ(latest.crf, n.crf);
    EXPECT_EQ(latest.ref, active.ref);
}

TEST_F(Reconfigure, AnalysisSetIsCopiedWithItsLimits)
{
    zorv_param n = latest;
    n.ref = 4;
    n.fastIntra = 1;
    n.earlySkip = 1;
    n.rskip = 2;
    n.me = 3;
    n.rdoqLevel = 1;
    n.rd = 5;
    n.rect = 1;
    n.maxMerge = 4;
    n.bIntra = 1;
    n.merange = 16;
    n.subme = 5;
    n.forceFlush = 1;
    n.scalingList = const_cast<char*>("default");
    EXPECT_EQ(enc.reconfigureParam(&latest, &n), 0);
    EXPECT_FALSE(enc.reconfigureRc);
    EXPECT_EQ(latest.ref, 4);
    EXPECT_EQ(latest.fastIntra, 1);
    EXPECT_EQ(latest.earlySkip, 1);
    EXPECT_EQ(latest.rskip, 2);
    EXPECT_EQ(latest.me, 3);
    EXPECT_EQ(latest.rdoqLevel, 1);
    EXPECT_EQ(latest.rd, 5);
    EXPECT_EQ(latest.rect, 1);
    EXPECT_EQ(latest.maxMerge, 4u);
    EXPECT_EQ(latest.bIntra, 1);
    EXPECT_EQ(latest.merange, 16);
    EXPECT_EQ(latest.subme, 5);
    EXPECT_EQ(latest.forceFlush, 1);
    ASSERT_NE(latest.scalingList, nullptr);
    EXPECT_NE(latest.scalingList, n.scalingList);   // a copy of its own
    EXPECT_STREQ(latest.scalingList, "default");

    // A larger search range is ignored; a record that already names a
    // scaling list keeps it; subme 0 stays 0.
    char* kept = latest.scalingList;
    n.merange = 57;
    n.scalingList = const_cast<char*>("other.txt");
    // n still asks for 5, so the 0 below shows that the current value, not the request, decides.
    latest.subme = 0;
    EXPECT_EQ(enc.reconfigureParam(&latest, &n), 0);
    EXPECT_EQ(latest.merange, 16);
    EXPECT_EQ(latest.scalingList, kept);
    EXPECT_EQ(latest.subme, 0);
}

TEST_F(Reconfigure, HrdKeepsTheBufferButTakesTheBitrate)
{
    // Only active gets hrd here. Clearing it there is enough to let the buffer change through
    // further down, so the active record decides, not latest.
    active.hrd = 1;
    for (zorv_param* p : { &active, &latest })
    {
        p->rc = ZORV_RC_ABR;
        p->bitrate = 1000;
        p->vbvMaxrate = 1000;
        p->vbvBufsize = 2000;
    }
    zorv_param n = latest;
    n.vbvBufsize = 3000;
    n.bitrate = 900;
    std::string log = stderrOf([&] { EXPECT_EQ(enc.reconfigureParam(&latest, &n), 0); });
    EXPECT_EQ(log, "zorv [warning]: VBV parameters cannot be changed when HRD is in use.\n");
    EXPECT_TRUE(enc.reconfigureRc);
    EXPECT_EQ(latest.vbvBufsize, 2000);
    EXPECT_EQ(latest.vbvMaxrate, 1000);
    EXPECT_EQ(latest.bitrate, 900);

    // Without hrd the buffer follows.
    active.hrd = 0;
    // The first merge set the flag, and a stale true would hide a missing mark. The bitrate is
    // already 900 in latest, so the buffer (2000 to 3000) is the only rate-control change left.
    enc.reconfigureRc = false;
    EXPECT_EQ(enc.reconfigureParam(&latest, &n), 0);
    EXPECT_TRUE(enc.reconfigureRc);
    EXPECT_EQ(latest.vbvBufsize, 3000);
}

TEST_F(Reconfigure, MergedRecordIsChecked)
{
    zorv_param n = latest;
    n.ref = 17;
    std::string log = stderrOf([&] { EXPECT_NE(enc.reconfigureParam(&latest, &n), 0); });
    EXPECT_NE(log.find("maxNumReferences must be 16 or smaller."), std::string::npos) << log;
}

TEST_F(Reconfigure, ChangeLinesAtDebugLevel)
{
    // The header prints lastPoc + 1, so 9 gives "input Frame: 10".
    enc.lastPoc = 9;
    EXPECT_EQ(stderrOf([&] { enc.printReconfigureParams(); }), "");   // nothing pending

    enc.reconfigure = true;
    latest.ref = active.ref + 1;
    latest.merange = 16;
    latest.subme = 4;
    latest.maxMerge = active.maxMerge - 1;
    latest.bitrate = active.bitrate + 100;
    latest.crf = 20.5;
    active.crf = 28;
    // The long name is cut to the line's 60 bytes.
    std::string name(80, 'x');
    // strdup, because TearDown releases the list with free.
    latest.scalingList = strdup(name.c_str());
    std::string log = stderrOf([&] { enc.printReconfigureParams(); });
    std::string expected = "zorv [debug]: Reconfigured param options, input Frame: 10\n";
    expected += "ref=" + std::to_string(active.ref) + " to " + std::to_string(latest.ref) + "\n";
    expected += "merange=57 to 16\n";
    expected += "subme= 2 to 4\n";
    expected += "max-merge=" + std::to_string(active.maxMerge) + " to " + std::to_string(latest.maxMerge) + "\n";
    // 59 characters plus the terminator fill 60 bytes. The prefix takes 23, so 36 of the 80
    // letters remain and the newline is cut too; the bitrate entry follows on the same line.
    expected += ("scalinglists=(null) to " + name).substr(0, 59);
    expected += "bitrate=" + std::to_string(active.bitrate) + " to " + std::to_string(latest.bitrate) + "\n";
    expected += "crf=28.000000 to 20.500000\n";
    EXPECT_EQ(log, expected);

    // reconfigure is still true and active still logs at debug level, so the silence comes from
    // the level in latest.
    latest.logLevel = ZORV_LOG_INFO;
    EXPECT_EQ(stderrOf([&] { enc.printReconfigureParams(); }), "");
}

} // namespace
