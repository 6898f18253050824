// Allocation failures of the scaling lists and the quantiser, and the
// quantiser's promise to allocate nothing once set up, through the allocator
// double (and a count of operator new).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "zorv/common/common.h"
#include "zorv/common/scalinglist.h"
#include "zorv/encoder/quant.h"
#include "tests/zorv/quant_testutil.h"
#include "tests/zorv/support/allocdouble.h"
#include "tests/support/random.h"

using testsupport::FailAllocations;

namespace {

// Array forms are counted too, since the library's `new[]` calls the replaced `operator new`.
int g_newCalls = 0;

} // namespace

// Replaces the global operator for the whole program, so gtest's and the containers' allocations
// are counted as well. A size of 0 asks for 1 byte, because malloc(0) may return null while `new`
// must not.
void* operator new(size_t size)
{
    g_newCalls++;
    void* p = malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Kept out of line: inlined into a new-expression of this unit, the free()
// would look to the compiler like a mismatch with the library's operator
// new, which it does not know is replaced.
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    free(p);
}

// The compiler may call this sized form instead of the plain one; both must release with free()
// what the operator above took from malloc().
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
    free(p);
}

using namespace zorv;

TEST(QuantAlloc, ScalingListInitFailsWhenAnyArrayIsRefused)
{
    int total;
    {
        // A successful run measures how many allocations init() makes, so the loop below can
        // refuse exactly the last one.
        ScalingList sl;
        testsupport::g_allocationCalls = 0;
        ASSERT_TRUE(sl.init());
        total = testsupport::g_allocationCalls;
    }
    EXPECT_EQ(total, 4 * 6 * 13);
    // Refuses the first allocation, the second, one midway and the last (after 311 of 312). Each
    // list is then destroyed half set up, so the destructor must cope with arrays that were never
    // obtained.
    for (int allowed : { 0, 1, 150, total - 1 })
    {
        ScalingList sl;
        FailAllocations fail(allowed);
        EXPECT_FALSE(sl.init()) << allowed;
    }
}

TEST(QuantAlloc, QuantInitAndNoiseReductionReportRefusals)
{
    ScalingList sl;
    ASSERT_TRUE(sl.init());
    Entropy entropy;
    // Failing with one allocation allowed shows that init() needs at least two and checks beyond
    // the first.
    for (int allowed : { 0, 1 })
    {
        Quant q;
        FailAllocations fail(allowed);
        EXPECT_FALSE(q.init(1.0, sl, entropy)) << allowed;
    }
    Quant q;
    ASSERT_TRUE(q.init(1.0, sl, entropy));
    zorv_param param{};
    param.frameThreads = 2;
    // Created only after init() has succeeded, so the refusal hits the noise reduction alone.
    FailAllocations fail(0);
    EXPECT_FALSE(q.allocNoiseReduction(param));
}

TEST(QuantAlloc, NothingIsAllocatedAfterSetUp)
{
    quanttest::CuContext ctx(3, true);
    ScalingList sl;
    ASSERT_TRUE(sl.init());
    sl.setDefaultScalingList();
    sl.setupQuantMatrices(3);
    Entropy entropy;
    Quant q;
    ASSERT_TRUE(q.init(1.0, sl, entropy));
    ASSERT_TRUE(q.allocNoiseReduction(ctx.param));
    NoiseReduction& nr = q.frameNr[0];
    // Points the in-use pointers at the arrays just allocated, so they refer to real storage while
    // the transforms run.
    nr.offsetsInUse = nr.denoiseOffsets;
    nr.sumsInUse = nr.coeffSums;
    nr.countsInUse = nr.blockCounts;
    ctx.pps.signDataHidingEnabled = true;
    entropy.resetEntropy(I_SLICE, 30);

    // Sized for the largest block, 32x32, and allocated before the counters are cleared.
    std::vector<int16_t> res(1024), coeff(1024), back(1024);
    std::vector<uint8_t> fenc(1024, 90), recon(1024, 93);
    testsupport::Random rng(1);
    for (int16_t& v : res)
        v = (int16_t)rng.range(-200, 200);
    bool allNonzero = true;
    // Cleared as late as possible: everything from here to the reading of the counters must
    // allocate nothing, which is why the loop holds no gtest checks.
    testsupport::g_allocationCalls = 0;
    g_newCalls = 0;
    for (int rdoq = 0; rdoq <= 2; rdoq++)
    {
        ctx.param.rdoqLevel = rdoq;
        for (int qp : { 0, 30, 51 })
        {
            q.setQPforQuant(ctx.cu, qp);
            for (uint32_t log2 = 2; log2 <= 5; log2++)
                for (int plane = 0; plane < 3; plane++)
                {
                    entropy.estBit(entropy.estBits, log2, !plane);
                    const uint32_t n = 1u << log2;
                    const uint32_t sig = q.transformNxN(ctx.cu, fenc.data(), n, res.data(), n, coeff.data(), log2,
                                                        (TextType)plane, 0, log2 == 2 && plane == 1);
                    // Makes sure the blocks really kept levels, so the inverse path was run too.
                    // QP 51 is exempt, as it may quantise a block to nothing.
                    allNonzero &= qp == 51 || sig > 0;
                    if (sig)
                        q.invtransformNxN(ctx.cu, back.data(), n, coeff.data(), log2, (TextType)plane, true,
                                          log2 == 2 && plane == 1, sig);
                    q.ssimDistortion(ctx.cu, fenc.data(), n, recon.data(), n, log2, (TextType)plane, 0);
                }
        }
    }
    // Read before the first EXPECT, since gtest may allocate for itself.
    const int counted = testsupport::g_allocationCalls + g_newCalls;
    EXPECT_EQ(counted, 0);
    EXPECT_TRUE(allNonzero);
}
