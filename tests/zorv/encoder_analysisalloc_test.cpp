// The arrays of both analysis records with each of their allocations refused
// in turn: the failure is logged with the size asked for, the encoder is
// marked aborted and the record is left without arrays (the sanitized build
// shows that nothing of what was granted before stays allocated).
//
// The encoder's allocator asks the C library for aligned blocks; this program
// replaces that call so that the n-th request of a counted stretch fails.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "tests/zorv/level_testutil.h"
#include "tests/zorv/picture_testutil.h"
#include "zorv/common/lowres.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/encoder.h"

namespace {

bool g_counting = false;
int g_requests = 0;        // aligned requests while counting
int g_refuse = -1;         // the request (from 0) to refuse, -1 none
size_t g_refusedSize = 0;

using AlignedAlloc = int (*)(void**, size_t, size_t);

} // namespace

extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    static AlignedAlloc next = reinterpret_cast<AlignedAlloc>(dlsym(RTLD_NEXT, "posix_memalign"));
    if (g_counting && g_requests++ == g_refuse)
    {
        g_refusedSize = size;
        return ENOMEM;
    }
    return next(out, alignment, size);
}

using namespace zorv;
using zorv_test::stderrOf;

namespace {

// Counts the requests of f, or refuses its refuse-th one.
template<typename F>
int countedRun(int refuse, F f)
{
    g_requests = 0;
    g_refuse = refuse;
    g_counting = true;
    f();
    g_counting = false;
    g_refuse = -1;
    return g_requests;
}

struct Case
{
    const char* name;
    uint32_t type;
    int level;
    int csp;
    bool bIntra;
    int requests;   // the record itself, then each array its type and level have
};

const Case kCases[] = {
    { "I level 1", LOWRES_TYPE_I, 1, 1, false, 0 },
    { "I level 2", LOWRES_TYPE_I, 2, 1, false, 5 },        // record and four arrays
    { "P level 1", LOWRES_TYPE_P, 1, 1, false, 1 },        // weights
    { "P level 2 4:0:0", LOWRES_TYPE_P, 2, 0, false, 5 },  // weights, record, depth, modes, refs
    { "B level 5", LOWRES_TYPE_B, 5, 1, false, 7 },        // and part sizes, merge flags
    { "P level 10", LOWRES_TYPE_P, 10, 1, false, 13 },     // no refs; directions, 3 per list, intra record and 2
    { "B level 10 b-intra", LOWRES_TYPE_B, 10, 1, true, 16 },
    { "B level 10", LOWRES_TYPE_B, 10, 1, false, 13 },
};

bool noArrays(const zorv_analysis_data& a) { return !a.weights && !a.interData && !a.intraData; }

} // namespace

TEST(AnalysisAlloc, EveryRefusedRequestAbortsAndLeavesNoArrays)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        zorv_param p = zorv_test::makeParam(128, 64, c.csp, 64, 8);
        p.analysisReuseLevel = c.level;
        p.bIntra = c.bIntra;
        p.logLevel = ZORV_LOG_WARNING;
        Encoder enc;
        enc.param = &p;
        auto fresh = [&]() {
            zorv_analysis_data a = {};
            a.sliceType = c.type;
            a.ctuCount = 2;
            a.partitionCount = p.ctuPartitions;
            return a;
        };

        zorv_analysis_data whole = fresh();
        const int requests = countedRun(-1, [&]() { enc.allocAnalysis(&whole); });
        EXPECT_FALSE(enc.aborted);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(noArrays(whole), requests == 0);
        enc.freeAnalysis(&whole);
        EXPECT_TRUE(noArrays(whole));

        for (int r = 0; r < requests; r++)
        {
            SCOPED_TRACE(::testing::Message() << "request " << r << " of " << requests << " refused");
            enc.aborted = false;
            zorv_analysis_data a = fresh();
            std::string err = stderrOf([&]() { countedRun(r, [&]() { enc.allocAnalysis(&a); }); });
            EXPECT_TRUE(enc.aborted);
            EXPECT_TRUE(noArrays(a));
            const std::string want = "malloc of size " + std::to_string(g_refusedSize) + " failed\n";
            EXPECT_NE(err.find(want), std::string::npos) << err;
        }
    }
}

TEST(AnalysisAlloc, EveryRefusedMultiPassRequestAbortsAndLeavesNoArrays)
{
    const struct
    {
        uint32_t type;
        bool statsRead;
        int requests;   // record, depth, distortion; 4 per-CTU arrays; 6 motion arrays and modes
    } cases[] = { { LOWRES_TYPE_I, false, 3 }, { LOWRES_TYPE_I, true, 7 }, { LOWRES_TYPE_B, true, 14 },
                  { LOWRES_TYPE_P, false, 10 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " stats-read " << c.statsRead);
        zorv_param p = zorv_test::makeParam(128, 64, 1, 64, 8);
        p.statsRead = c.statsRead;
        p.logLevel = ZORV_LOG_WARNING;
        Encoder enc;
        enc.param = &p;

        zorv_analysis_2Pass whole = {};
        const int requests = countedRun(-1, [&]() { enc.allocAnalysis2Pass(&whole, (int)c.type); });
        EXPECT_FALSE(enc.aborted);
        EXPECT_EQ(requests, c.requests);
        EXPECT_NE(whole.passData, nullptr);
        enc.freeAnalysis2Pass(&whole, (int)c.type);
        EXPECT_EQ(whole.passData, nullptr);

        for (int r = 0; r < requests; r++)
        {
            SCOPED_TRACE(::testing::Message() << "request " << r << " of " << requests << " refused");
            enc.aborted = false;
            zorv_analysis_2Pass a = {};
            std::string err = stderrOf([&]() { countedRun(r, [&]() { enc.allocAnalysis2Pass(&a, (int)c.type); }); });
            EXPECT_TRUE(enc.aborted);
            EXPECT_EQ(a.passData, nullptr);
            const std::string want = "malloc of size " + std::to_string(g_refusedSize) + " failed\n";
            EXPECT_NE(err.find(want), std::string::npos) << err;
        }
    }
}
