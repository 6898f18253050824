// Mode decision allocates nothing once its workspace exists: CTUs decided
// through the CTU entry at RD levels 3 to 6, with quad-tree splits, delta QP
// and the QP refinement of rd-refine, make no request to operator new (this
// program counts them) and none to the library's aligned allocation. The
// first pass over the picture is the warm-up: the process-wide vector cost
// tables of each QP met are built there, once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/zorv/analysis_driver.h"
#include "tests/zorv/support/allocdouble.h"

namespace {

std::atomic<long> g_newCalls(0);

} // namespace

void* operator new(size_t size)
{
    g_newCalls++;
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

// The deletes are kept out of line: inlined into a new-expression of this
// unit, the free() would look to the compiler like a mismatch with the
// library's operator new, which it does not know is replaced.
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    free(p);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept
{
    free(p);
}

[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
    free(p);
}

[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept
{
    free(p);
}

namespace {

using analysistest::DecisionOptions;
using analysistest::IntraDecider;
using harness::CodedPicture;
using streamcheck::Picture;

struct NoAllocCase
{
    const char* name;
    int rd;
    uint32_t qgSize;
    bool rdRefine;
};

TEST(AnalysisNoAlloc, DecidedCtusAllocateNothing)
{
    const NoAllocCase cases[] = {
        { "rd3", 3, 0, false },
        { "rd5-dqp16", 5, 16, false },
        { "rd5-rdrefine", 5, 16, true },
        { "rd6-dqp32", 6, 32, false },
    };
    const int width = 128, height = 64;
    std::vector<Picture> crop;
    ASSERT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 64, 64, width, height, { 5 }, crop));
    for (const NoAllocCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        syntaxtest::StreamConfig cfg(width, height, 1);
        cfg.setCodingTree(6, 3, 5, 1, 1);
        cfg.pps.deblockingFilterControlPresent = true;
        cfg.pps.deblockingFilterDisabled = true;
        if (c.qgSize)
        {
            cfg.pps.cuQpDeltaEnabled = true;
            cfg.pps.diffCuQpDeltaDepth = c.qgSize == 16 ? 2 : 1;
        }
        harness::Sequence seq(cfg);
        CodedPicture& coded = seq.add([](zorv::Slice& slice) { slice.sliceQp = 30; });
        ASSERT_TRUE(coded.created);
        DecisionOptions opt;
        opt.rd = c.rd;
        opt.qgSize = c.qgSize;
        opt.aqAmplitude = c.qgSize ? 4.0 : 0.0;
        opt.rdRefine = c.rdRefine;
        IntraDecider decider(coded, crop[0], opt);
        ASSERT_TRUE(decider.ready);

        long requests = 0, aligned = 0;
        int splits = 0;
        for (int pass = 0; pass < 2; pass++)
            for (uint32_t a = 0; a < coded.lab.numCtus; a++)
            {
                const long before = g_newCalls;
                const int alignedBefore = testsupport::g_allocationCalls;
                decider.compress(a);
                if (!pass)
                    continue;
                requests += g_newCalls - before;
                aligned += testsupport::g_allocationCalls - alignedBefore;
                for (uint32_t i = 0; i < coded.lab.partsPerCtu; i++)
                    splits += coded.lab.ctus[a].depth[i] > 1;
            }
        EXPECT_GT(splits, 0) << "no CTU was split below 32x32";
        EXPECT_EQ(requests, 0) << "operator new requests in the second pass";
        EXPECT_EQ(aligned, 0) << "aligned allocations in the second pass";
    }
}

} // namespace
