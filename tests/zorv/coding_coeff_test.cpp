// Coefficient scans, counts and copies, and the coefficient-group rate
// estimates. Rate estimates are checked against a plain counting CABAC model
// (cost g_entropyBits[state ^ bin], next state g_nextState[state * 2 + bin])
// driven by the residual-coding rules of H.265, and the remainder cost against
// the length of the coeff_abs_level_remaining binarisation.
#include "tests/zorv/coding_support.h"
#include "zorv/encoder/contexts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace codingtest;
using zorv::g_entropyBits;
using zorv::g_nextState;

namespace {

// Up-right diagonal scan of a blkSize x blkSize array, as (x, y) pairs.
std::vector<std::pair<int, int>> diagonalScan(int blkSize)
{
    std::vector<std::pair<int, int>> scan;
    int x = 0, y = 0;
    while ((int)scan.size() < blkSize * blkSize)
    {
        while (y >= 0)
        {
            if (x < blkSize && y < blkSize)
                scan.push_back({ x, y });
            y--;
            x++;
        }
        y = x;
        x = 0;
    }
    return scan;
}

// Raster indices of an N x N block visited group by group in diagonal order.
std::vector<uint16_t> blockScan(int N)
{
    std::vector<uint16_t> scan;
    for (auto g : diagonalScan(N / 4))
        for (auto c : diagonalScan(4))
            scan.push_back((uint16_t)((g.second * 4 + c.second) * N + g.first * 4 + c.first));
    return scan;
}

std::vector<uint16_t> groupScan()
{
    std::vector<uint16_t> scan;
    for (auto c : diagonalScan(4))
        scan.push_back((uint16_t)(c.second * 4 + c.first));
    return scan;
}

const zorv::SquareSize kSizes[] = { zorv::Square4x4, zorv::Square8x8, zorv::Square16x16, zorv::Square32x32 };

// A counting CABAC coder.
struct Counter
{
    uint32_t bits = 0;
    void code(uint8_t& ctx, int bin)
    {
        bits += g_entropyBits[ctx ^ bin];
        ctx = g_nextState[ctx * 2 + bin];
    }
};

void randomStates(Random& rnd, uint8_t* ctx, int n)
{
    for (int i = 0; i < n; i++)
        ctx[i] = (uint8_t)rnd.range(0, 125);
}

} // namespace

TEST(CoeffScan, CountAndCopyCountNonZeroLevels)
{
    Random rnd(31);
    const EncoderPrimitives& p = portable();
    for (zorv::SquareSize q : kSizes)
    {
        const int N = 4 << q, stride = N + 7;
        std::vector<int16_t> src(stride * N, 999);
        int want = 0;
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
            {
                const int16_t v = (int16_t)(rnd.chance(70) ? 0 : rnd.range(-32768, 32767));
                src[y * stride + x] = v;
                want += v != 0;
            }
        std::vector<int16_t> packed(N * N + 4, 0x5A5A);
        EXPECT_EQ(p.block[q].copy_count(packed.data(), src.data(), stride), (uint32_t)want);
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                ASSERT_EQ(packed[y * N + x], src[y * stride + x]);
        for (int i = N * N; i < N * N + 4; i++)
            ASSERT_EQ(packed[i], 0x5A5A) << "wrote past the packed block";
        EXPECT_EQ(p.block[q].count_nonzero(packed.data()), want);
        std::vector<int16_t> full(N * N, -1);
        EXPECT_EQ(p.block[q].count_nonzero(full.data()), N * N);
    }
}

struct ScanCase
{
    std::vector<std::pair<int, int>> levels; // (scan position, level)
    int numSig;
    int last;
    std::vector<int> counts, flags, signs;   // groups 0, 1, ...
};

std::vector<std::pair<int, int>> fullGroup()
{
    std::vector<std::pair<int, int>> levels;
    for (int pos = 0; pos < 16; pos++)
        levels.push_back({ pos, -1 - pos });
    return levels;
}

TEST(CoeffScan, ScanPosLastWorkedValues)
{
    const ScanCase cases[] = {
        { { { 0, 5 }, { 2, -1 }, { 5, 2 } }, 3, 5, { 3 }, { 41 }, { 2 } },
        { { { 0, 7 } }, 1, 0, { 1 }, { 1 }, { 0 } },
        { { { 3, -1 }, { 17, 4 } }, 2, 17, { 1, 1 }, { 1 << 12, 1 }, { 1, 0 } },
        // The last level at a group's last position, with a group before it.
        { { { 1, 2 }, { 31, -3 } }, 2, 31, { 1, 1 }, { 1 << 14, 1 }, { 0, 1 } },
        // A full group of negative levels: sign bits up to bit 15.
        { fullGroup(), 16, 15, { 16 }, { 0xFFFF }, { 0xFFFF } },
    };
    const std::vector<uint16_t> scan = blockScan(8);
    const std::vector<uint16_t> cg = groupScan();
    for (const ScanCase& c : cases)
    {
        std::vector<int16_t> block(64, 0);
        for (auto l : c.levels)
            block[scan[l.first]] = (int16_t)l.second;
        uint16_t signs[64], flags[64];
        uint8_t counts[64];
        memset(signs, 0xA5, sizeof(signs));
        memset(flags, 0xA5, sizeof(flags));
        memset(counts, 0xA5, sizeof(counts));
        EXPECT_EQ(portable().scanPosLast(scan.data(), block.data(), signs, flags, counts, c.numSig, cg.data(), 8), c.last);
        for (int g = 0; g < 64; g++)
        {
            const bool used = g < (int)c.counts.size();
            EXPECT_EQ(counts[g], used ? c.counts[g] : 0) << "group " << g;
            EXPECT_EQ(flags[g], used ? c.flags[g] : 0) << "group " << g;
            EXPECT_EQ(signs[g], used ? c.signs[g] : 0) << "group " << g;
        }
    }
}

// Per group up to the last level: one flag bit per scanned position, the
// group's first position in the highest bit used; bit k of the signs for the
// k-th non-zero level.
TEST(CoeffScan, ScanPosLastDescribesEveryGroupUpToTheLastLevel)
{
    Random rnd(32);
    const std::vector<uint16_t> cg = groupScan();
    for (int N : { 4, 8, 16, 32 })
    {
        const std::vector<uint16_t> scan = blockScan(N);
        for (int trial = 0; trial < 30; trial++)
        {
            std::vector<int16_t> block(N * N, 0);
            const int density = rnd.range(1, 60);
            for (auto& v : block)
                if (rnd.chance(density))
                    v = (int16_t)(rnd.chance(50) ? -rnd.range(1, 32768) : rnd.range(1, 32767));
            block[scan[rnd.range(0, N * N - 1)]] = 1;
            int numSig = 0, last = 0;
            for (int pos = 0; pos < N * N; pos++)
                if (block[scan[pos]])
                {
                    numSig++;
                    last = pos;
                }
            uint16_t signs[64], flags[64];
            uint8_t counts[64];
            ASSERT_EQ(portable().scanPosLast(scan.data(), block.data(), signs, flags, counts, numSig, cg.data(), N), last);
            for (int g = 0; g < 64; g++)
            {
                int wantCount = 0, wantFlags = 0, wantSigns = 0;
                const int end = std::min(16 * g + 15, last);
                for (int pos = 16 * g; pos <= end; pos++)
                {
                    const int16_t v = block[scan[pos]];
                    if (!v)
                        continue;
                    wantFlags |= 1 << (end - pos);
                    if (v < 0)
                        wantSigns |= 1 << wantCount;
                    wantCount++;
                }
                ASSERT_EQ(counts[g], wantCount) << "N " << N << " group " << g;
                ASSERT_EQ(flags[g], wantFlags) << "N " << N << " group " << g;
                ASSERT_EQ(signs[g], wantSigns) << "N " << N << " group " << g;
            }
        }
    }
}

TEST(CoeffScan, FindPosFirstLastGivesFirstLastAndParity)
{
    const std::vector<uint16_t> cg = groupScan();
    struct Case
    {
        std::vector<std::pair<int, int>> levels;
        uint32_t want;
    } cases[] = {
        { { { 1, 3 }, { 4, -2 }, { 9, 1 } }, 0x0901 },
        { { { 1, 3 }, { 4, -1 }, { 9, 1 } }, 0x80000901u },
        { { { 0, 1 } }, 0x80000000u },
        { { { 15, -4 } }, 0x0F0F },
        { { { 0, -3 }, { 15, 2 } }, 0x80000F00u },
    };
    for (const Case& c : cases)
    {
        // The group sits at (4, 4) of a packed 8x8 block; its neighbours are
        // non-zero and must not be read.
        std::vector<int16_t> block(64, 7);
        for (int i = 0; i < 16; i++)
            block[(4 + cg[i] / 4) * 8 + 4 + cg[i] % 4] = 0;
        for (auto l : c.levels)
            block[(4 + cg[l.first] / 4) * 8 + 4 + cg[l.first] % 4] = (int16_t)l.second;
        EXPECT_EQ(portable().findPosFirstLast(block.data() + 36, 8, cg.data()), c.want);
    }
}

// ---- Rate estimation -------------------------------------------------------------

namespace {

struct SigResult
{
    uint32_t bits;
    std::vector<uint16_t> magnitudes;
};

// sig_coeff_flag coding of one group from scan position start down to 0. In a
// coded group other than the block's first, position 0 is inferred as
// significant (not coded) while no flag of the group has been 1; the group of
// the block's last level never infers it (the last level counts as met). The
// block's position 0 uses context 0, every other position increment + offset.
SigResult modelSig(const int16_t* group, int stride, const std::vector<uint16_t>& cg, const uint8_t* increment,
                   uint8_t* ctx, int offset, int start, int base)
{
    SigResult r{ 0, {} };
    Counter counter;
    bool inferDc = base != 0 && start == 15;
    for (int n = start; n >= 0; n--)
    {
        const int pos = cg[n];
        const int level = group[(pos >> 2) * stride + (pos & 3)];
        const int sig = level != 0;
        if (n > 0 || !inferDc)
        {
            uint8_t& c = ctx[base + n == 0 ? 0 : increment[pos] + offset];
            counter.code(c, sig);
            if (sig)
                inferDc = false;
        }
        if (sig || (n == 0 && inferDc))
            r.magnitudes.push_back((uint16_t)(level < 0 ? -level : level));
    }
    r.bits = counter.bits;
    return r;
}

} // namespace

TEST(CoeffRate, CostCoeffNxNCodesSignificanceLikeTheCabacModel)
{
    Random rnd(33);
    const std::vector<uint16_t> cg = groupScan();
    uint8_t increment[16];
    for (int trial = 0; trial < 600; trial++)
    {
        // A group of a packed 8x8 block: group 0 (base 0) or group 3 at (4, 4)
        // (base 48), either a full group or the group holding the last level.
        const bool first = trial % 2 == 0;
        const int base = first ? 0 : 48;
        const int origin = first ? 0 : 36;
        std::vector<int16_t> block(64, 0);
        for (int i = 0; i < 16; i++)
            if (rnd.chance(trial % 7 * 12))
                block[origin + (i / 4) * 8 + i % 4] = (int16_t)(rnd.chance(50) ? -rnd.range(1, 32768) : rnd.range(1, 40));
        const bool holdsLast = trial % 3 == 0;
        int start = 15;
        if (holdsLast)
        {
            const int lastPos = rnd.range(1, 15);
            for (int n = lastPos + 1; n < 16; n++)
                block[origin + (cg[n] / 4) * 8 + cg[n] % 4] = 0;
            block[origin + (cg[lastPos] / 4) * 8 + cg[lastPos] % 4] = 3;
            start = lastPos - 1;
        }
        else if (!first)
        {
            // A coded group other than the first holds at least one level.
            const int n = rnd.range(0, 15);
            if (!block[origin + (cg[n] / 4) * 8 + cg[n] % 4])
                block[origin + (cg[n] / 4) * 8 + cg[n] % 4] = -1;
        }
        uint32_t mask = 0;
        for (int n = start; n >= 0; n--)
            if (block[origin + (cg[n] / 4) * 8 + cg[n] % 4])
                mask |= 1u << (start - n);
        for (int i = 0; i < 16; i++)
            increment[i] = (uint8_t)rnd.range(0, 8);
        const int offset = rnd.range(1, 20);
        uint8_t ctx[44], modelCtx[44];
        randomStates(rnd, ctx, 44);
        memcpy(modelCtx, ctx, sizeof(ctx));

        const SigResult want = modelSig(block.data() + origin, 8, cg, increment, modelCtx, offset, start, base);
        std::vector<uint16_t> mags(17, 0xBEEF);
        const uint32_t bits = portable().costCoeffNxN(cg.data(), block.data() + origin, 8, mags.data(), increment,
                                                      mask, ctx, offset, start, base);
        ASSERT_EQ(bits, want.bits) << "trial " << trial;
        ASSERT_EQ(0, memcmp(ctx, modelCtx, sizeof(ctx))) << "trial " << trial;
        for (size_t i = 0; i < want.magnitudes.size(); i++)
            ASSERT_EQ(mags[i], want.magnitudes[i]) << "trial " << trial << " magnitude " << i;
        for (size_t i = want.magnitudes.size() + 1; i < mags.size(); i++)
            ASSERT_EQ(mags[i], 0xBEEF) << "wrote beyond the significant magnitudes";
    }
}

TEST(CoeffRate, CostCoeffNxNSkipsTheInferredFirstPosition)
{
    const std::vector<uint16_t> cg = groupScan();
    uint8_t increment[16];
    for (int i = 0; i < 16; i++)
        increment[i] = (uint8_t)i;
    struct Case
    {
        uint32_t mask;
        int start, base, coded;
    } cases[] = {
        { 1, 15, 16, 16 },      // only position 15: all 16 coded
        { 0x8000, 15, 16, 15 }, // only position 0: it is inferred
        { 0x8000, 15, 0, 16 },  // in the block's first group it is coded
        { 0, 0, 16, 1 },        // last level at position 1: position 0 coded
    };
    for (const Case& c : cases)
    {
        std::vector<int16_t> group(16, 0);
        for (int n = 0; n <= c.start; n++)
            if (c.mask >> (c.start - n) & 1)
                group[cg[n]] = 9;
        uint8_t ctx[32];
        memset(ctx, 40, sizeof(ctx));
        uint16_t mags[17];
        const uint32_t bits = portable().costCoeffNxN(cg.data(), group.data(), 4, mags, increment, c.mask, ctx, 10,
                                                      c.start, c.base);
        int changed = 0;
        for (uint8_t s : ctx)
            changed += s != 40;
        EXPECT_EQ(changed, c.coded) << "mask " << c.mask << " base " << c.base;
        EXPECT_NE(bits, 0u);
        if (c.mask == 0x8000)
        {
            EXPECT_EQ(mags[0], 9);
        }
        if (c.base == 0 && c.mask == 0x8000)
        {
            EXPECT_NE(ctx[0], 40) << "the block's first position uses context 0";
        }
    }
}

namespace {

struct FlagResult
{
    uint32_t bits;
    int c1, first2;
};

// Greater-1 flags of the first `count` magnitudes with ctxInc 1, 2, 3, 3, ...
// until a flag is 1 and 0 afterwards; the greater-2 flag of the first
// magnitude above 1 in the set's own context.
FlagResult modelFlags(const uint16_t* mags, int count, uint8_t* ctx, int distance)
{
    Counter counter;
    int greater1Ctx = 1, first2 = 8;
    bool any = false;
    for (int i = 0; i < count; i++)
    {
        const int g1 = mags[i] > 1;
        counter.code(ctx[greater1Ctx], g1);
        if (g1 && !any)
        {
            any = true;
            first2 = i;
        }
        greater1Ctx = any ? 0 : std::min(3, greater1Ctx + 1);
    }
    if (any)
        counter.code(ctx[distance], mags[first2] > 2);
    return { counter.bits, greater1Ctx, first2 };
}

} // namespace

TEST(CoeffRate, CostC1C2FlagCodesGreaterFlagsLikeTheCabacModel)
{
    Random rnd(34);
    for (int trial = 0; trial < 500; trial++)
    {
        const int count = rnd.range(1, 8);
        uint16_t mags[16];
        for (int i = 0; i < 16; i++)
            mags[i] = (uint16_t)(rnd.chance(60) ? 1 : rnd.chance(50) ? 2 : rnd.range(3, 32768));
        const int distance = rnd.range(4, 20);
        uint8_t ctx[24], modelCtx[24];
        randomStates(rnd, ctx, 24);
        memcpy(modelCtx, ctx, sizeof(ctx));
        const FlagResult want = modelFlags(mags, count, modelCtx, distance);
        const uint32_t got = portable().costC1C2Flag(mags, count, ctx, distance);
        ASSERT_EQ(got & 0xFFFFFF, want.bits) << "trial " << trial;
        ASSERT_EQ((got >> 26) & 3, (uint32_t)want.c1) << "trial " << trial;
        ASSERT_EQ(got >> 28, (uint32_t)want.first2) << "trial " << trial;
        ASSERT_EQ((got >> 24) & 3, 0u);
        ASSERT_EQ(0, memcmp(ctx, modelCtx, sizeof(ctx))) << "trial " << trial;
    }
}

TEST(CoeffRate, CostC1C2FlagWorkedValues)
{
    const EncoderPrimitives& p = portable();
    uint8_t ctx[8];
    const uint16_t ones[3] = { 1, 1, 1 };
    memset(ctx, 20, sizeof(ctx));
    uint32_t r = p.costC1C2Flag(ones, 3, ctx, 5);
    EXPECT_EQ(r >> 26 & 3, 3u);
    EXPECT_EQ(r >> 28, 8u);
    EXPECT_EQ(r & 0xFFFFFF, 3 * g_entropyBits[20]);
    EXPECT_EQ(ctx[0], 20);
    EXPECT_EQ(ctx[5], 20) << "no greater-2 flag without a level above 1";
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(ctx[i], g_nextState[40]);

    const uint16_t twoOne[2] = { 2, 1 };
    memset(ctx, 20, sizeof(ctx));
    r = p.costC1C2Flag(twoOne, 2, ctx, 5);
    EXPECT_EQ(r >> 26 & 3, 0u);
    EXPECT_EQ(r >> 28, 0u);
    EXPECT_EQ(ctx[1], g_nextState[41]);
    EXPECT_EQ(ctx[0], g_nextState[40]);
    EXPECT_EQ(ctx[5], g_nextState[40]) << "greater-2 flag 0";

    const uint16_t three[1] = { 3 };
    memset(ctx, 20, sizeof(ctx));
    r = p.costC1C2Flag(three, 1, ctx, 5);
    EXPECT_EQ(ctx[5], g_nextState[41]) << "greater-2 flag 1";
    EXPECT_EQ(r & 0xFFFFFF, 2 * g_entropyBits[21]);
}

namespace {

// Length of the coeff_abs_level_remaining binarisation: a truncated Rice
// prefix of at most four ones with cMax 4 << k, then for larger values an
// Exp-Golomb suffix of order k + 1.
uint32_t remainingBins(uint32_t value, uint32_t k)
{
    if ((value >> k) < 4)
        return (value >> k) + 1 + k;
    uint32_t s = value - (4u << k), order = k + 1, ones = 0;
    while (s >= (1u << order))
    {
        s -= 1u << order;
        order++;
        ones++;
    }
    return 4 + ones + 1 + order;
}

// The remaining levels of a group with all its flags: baseLevel is 1 plus the
// greater-1 flag (first 8 levels) plus the greater-2 flag (first level above
// 1); the remainder is coded when every flag was 1, and the Rice parameter
// grows after a level above 3 << k, to at most 4.
uint32_t modelRemain(const std::vector<uint16_t>& mags, int* first2)
{
    *first2 = 8;
    for (int i = 0; i < 8 && i < (int)mags.size(); i++)
        if (mags[i] > 1)
        {
            *first2 = i;
            break;
        }
    uint32_t k = 0, bits = 0;
    for (int i = 0; i < (int)mags.size(); i++)
    {
        const int a = mags[i];
        const int g1 = i < 8 ? a > 1 : 0;
        const int g2 = i == *first2 ? a > 2 : 0;
        const int baseLevel = 1 + g1 + g2;
        const int saturated = i < 8 ? (i == *first2 ? 3 : 2) : 1;
        if (baseLevel != saturated)
            continue;
        bits += remainingBins((uint32_t)(a - baseLevel), k);
        if ((uint32_t)a > (3u << k))
            k = std::min(k + 1, 4u);
    }
    return bits;
}

} // namespace

TEST(CoeffRate, CostCoeffRemainEqualsTheBinarisationLength)
{
    Random rnd(35);
    for (int trial = 0; trial < 2000; trial++)
    {
        std::vector<uint16_t> mags(rnd.range(1, 16));
        for (auto& m : mags)
            m = (uint16_t)(rnd.chance(40) ? 1 : rnd.chance(60) ? rnd.range(2, 12) : rnd.range(13, 32768));
        int first2;
        const uint32_t want = modelRemain(mags, &first2);
        ASSERT_EQ(portable().costCoeffRemain(mags.data(), (int)mags.size(), first2), want) << "trial " << trial;
    }
}

TEST(CoeffRate, CostCoeffRemainWorkedValues)
{
    const EncoderPrimitives& p = portable();
    const uint16_t three[1] = { 3 }, six[1] = { 6 };
    EXPECT_EQ(p.costCoeffRemain(three, 1, 0), 1u);
    EXPECT_EQ(p.costCoeffRemain(six, 1, 0), 4u);
    const uint16_t nine[10] = { 1, 1, 1, 1, 1, 1, 1, 1, 5, 1 };
    EXPECT_EQ(p.costCoeffRemain(nine, 9, 8), 6u);
    // Raising k to 1 after the 5 makes the next remainder 0 cost two bits.
    EXPECT_EQ(p.costCoeffRemain(nine, 10, 8), 8u);
    // From index 0 (base levels 3, then 2) the Rice parameter climbs to 4 and
    // stays there after another 50: the remainder 5 then costs 0 + 1 + 4 bits.
    const uint16_t big[7] = { 51, 50, 50, 50, 50, 50, 7 };
    const uint32_t six50 = p.costCoeffRemain(big, 6, 0);
    EXPECT_EQ(p.costCoeffRemain(big, 7, 0) - six50, 5u);
}
