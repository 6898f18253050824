// Sign hiding after plain and rate-distortion optimised quantisation, and
// the level, group and last-position decisions of RDOQ, as properties over
// random blocks of every size, scan and QP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "zorv/common/scalinglist.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/scantables.h"
#include "zorv/common/yuv.h"
#include "zorv/encoder/quant.h"
#include "tests/zorv/quant_testutil.h"
#include "tests/support/random.h"
#include "tests/zorv/support/counteddct.h"

using namespace zorv;
using quanttest::CuContext;
using testsupport::Random;

namespace {

struct TuQuantiser
{
    CuContext ctx;
    ScalingList lists;
    Entropy entropy;
    Quant quant;

    // With `saturating`, lists of 1s take large coefficients at low QPs to
    // the largest levels.
    TuQuantiser(int csp, bool intra, double psy = 0.0, bool saturating = false)
        : ctx(csp, intra, intra ? I_SLICE : P_SLICE)
    {
        EXPECT_TRUE(lists.init());
        lists.setDefaultScalingList();
        lists.enabled = saturating;
        for (int sz = 0; sz < 4 && saturating; sz++)
            for (int l = 0; l < 6; l++)
            {
                std::fill(lists.matrix[sz][l], lists.matrix[sz][l] + (sz ? 64 : 16), 1);
                lists.dcValue[sz][l] = 1;
            }
        lists.setupQuantMatrices(csp);
        EXPECT_TRUE(quant.init(psy, lists, entropy));
    }

    // Quantises a random residual (and source, for the psycho-visual term)
    // of one TU with fresh rate tables.
    uint32_t run(uint32_t log2, TextType plane, int qp, int rdoqLevel, bool hide, Random& rng, std::vector<int16_t>& out)
    {
        ctx.param.rdoqLevel = rdoqLevel;
        ctx.pps.signDataHidingEnabled = hide;
        quant.setQPforQuant(ctx.cu, qp);
        entropy.resetEntropy(ctx.slice.sliceType, qp);
        entropy.estBit(entropy.estBits, log2, plane == TEXT_LUMA);
        const int n = 1 << log2;
        std::vector<int16_t> res(n * n);
        std::vector<uint8_t> fenc(n * n);
        const int range = rng.chance(30) ? (lists.enabled ? 30000 : 400) : 60;
        for (int i = 0; i < n * n; i++)
        {
            // Energy falling off away from the DC, as in real residuals.
            res[i] = (int16_t)(rng.range(-range, range) / (1 + (i % n + i / n) / 4));
            fenc[i] = (uint8_t)rng.range(0, 255);
        }
        out.assign(n * n, 0x5555);
        return quant.transformNxN(ctx.cu, fenc.data(), n, res.data(), n, out.data(), log2, plane, 0, false);
    }

    TUEntropyCodingParameters params(uint32_t log2, TextType plane) const
    {
        TUEntropyCodingParameters p;
        ctx.cu.getTUEntropyCodingParameters(p, 0, log2, plane == TEXT_LUMA);
        return p;
    }
};

struct Group
{
    int first = -1, last = -1, absSum = 0;
};

Group groupOf(const std::vector<int16_t>& c, const TUEntropyCodingParameters& p, int g)
{
    Group r;
    for (int k = 0; k < 16; k++)
    {
        const int v = c[p.scan[16 * g + k]];
        if (v)
        {
            if (r.first < 0)
                r.first = k;
            r.last = k;
        }
    }
    for (int k = r.first; r.first >= 0 && k <= r.last; k++)
        r.absSum += abs(c[p.scan[16 * g + k]]);
    return r;
}

uint32_t nonzero(const std::vector<int16_t>& c)
{
    return (uint32_t)std::count_if(c.begin(), c.end(), [](int16_t v) { return v != 0; });
}

// TUs of every size in luma and chroma, with the intra modes that select
// the three scans where the size has them.
struct Tu
{
    uint32_t log2;
    TextType plane;
    uint8_t mode;   // 1 diagonal, 26 horizontal scan, 10 vertical scan (4x4 and 8x8 luma)
};
const Tu s_tus[] = { { 2, TEXT_LUMA, 1 },  { 2, TEXT_LUMA, 26 },    { 2, TEXT_LUMA, 10 },    { 3, TEXT_LUMA, 26 },
                     { 3, TEXT_LUMA, 10 }, { 3, TEXT_LUMA, 1 },     { 4, TEXT_LUMA, 1 },     { 5, TEXT_LUMA, 1 },
                     { 2, TEXT_CHROMA_U, 10 }, { 3, TEXT_CHROMA_V, 1 }, { 4, TEXT_CHROMA_U, 1 }, { 5, TEXT_CHROMA_V, 1 } };

} // namespace

TEST(SignHiding, EveryWideGroupCarriesItsFirstSignInItsParity)
{
    Random rng(2024);
    for (int rdoq : { 0, 1, 2 })
        for (const Tu& tu : s_tus)
            for (int qp : { 4, 22, 37 })
                for (int trial = 0; trial < 6; trial++)
                {
                    SCOPED_TRACE(::testing::Message() << "rdoq " << rdoq << " log2 " << tu.log2 << " plane " << tu.plane
                                                      << " mode " << (int)tu.mode << " qp " << qp);
                    TuQuantiser s(3, true, trial & 1 ? 1.0 : 0.0, qp == 4 && trial >= 4);
                    s.ctx.setIntraMode(tu.mode);
                    std::vector<int16_t> hidden, plain;
                    Random again = rng;
                    const uint32_t n = s.run(tu.log2, tu.plane, qp, rdoq, true, rng, hidden);
                    EXPECT_EQ(n, nonzero(hidden));
                    // Every level has its coefficient's sign: no change wrapped a
                    // saturated level over.
                    for (size_t i = 0; i < hidden.size(); i++)
                    {
                        ASSERT_TRUE(!hidden[i] || (hidden[i] < 0) == (s.quant.resiDctCoeff[i] < 0)) << i;
                    }
                    const TUEntropyCodingParameters p = s.params(tu.log2, tu.plane);
                    const int groups = 1 << (2 * (tu.log2 - 2));
                    for (int g = 0; g < groups; g++)
                    {
                        const Group gr = groupOf(hidden, p, g);
                        if (gr.first >= 0 && gr.last - gr.first >= 4)
                        {
                            ASSERT_EQ(gr.absSum & 1, hidden[p.scan[16 * g + gr.first]] < 0 ? 1 : 0) << "group " << g;
                        }
                    }
                    if (rdoq)
                        continue;
                    // After plain quantisation only groups 4 or more apart
                    // change, each by one step at one position.
                    s.run(tu.log2, tu.plane, qp, rdoq, false, again, plain);
                    for (int g = 0; g < groups; g++)
                    {
                        const Group gr = groupOf(plain, p, g);
                        int changed = 0;
                        for (int k = 0; k < 16; k++)
                        {
                            const int b = p.scan[16 * g + k];
                            ASSERT_LE(abs(hidden[b] - plain[b]), 1);
                            changed += hidden[b] != plain[b];
                        }
                        ASSERT_LE(changed, gr.first >= 0 && gr.last - gr.first >= 4 ? 1 : 0) << "group " << g;
                    }
                }
}

TEST(SignHiding, SaturatedLevelsAreLowered)
{
    // One 4x4 group: levels 2 at scan position 0 and a saturated level at
    // position 5, parity odd against a positive first level. The saturated
    // level has by far the best rounding remainder for a raise, yet is
    // lowered; the result is the non-zero count.
    for (int sat : { 32767, -32768 })
    {
        TuQuantiser s(1, true);
        const TUEntropyCodingParameters p = s.params(2, TEXT_LUMA);
        int16_t coeff[16] = {};
        int32_t deltaU[16] = {};
        for (int i = 0; i < 16; i++)
            s.quant.resiDctCoeff[i] = 1;
        coeff[p.scan[0]] = (int16_t)(sat < 0 ? 3 : 2);   // an odd sum either way
        coeff[p.scan[5]] = (int16_t)sat;
        s.quant.resiDctCoeff[p.scan[5]] = (int16_t)(sat < 0 ? -1 : 1);
        deltaU[p.scan[5]] = 200;
        EXPECT_EQ(s.quant.signBitHidingHDQ(coeff, deltaU, 2, p, 2), 2u);
        EXPECT_EQ(coeff[p.scan[5]], sat < 0 ? -32767 : 32766);
        EXPECT_EQ(coeff[p.scan[0]], sat < 0 ? 3 : 2);
    }
}

TEST(SignHiding, NeverWithFewerThanTwoLevelsOrGroupsThreeApart)
{
    TuQuantiser s(1, true);
    s.ctx.pps.signDataHidingEnabled = true;
    const TUEntropyCodingParameters p = s.params(2, TEXT_LUMA);
    int16_t coeff[16] = {};
    int32_t deltaU[16];
    for (int i = 0; i < 16; i++)
    {
        deltaU[i] = 100;
        s.quant.resiDctCoeff[i] = 0;
    }
    coeff[p.scan[2]] = 3;
    coeff[p.scan[5]] = 2;   // odd sum, positive first, three apart
    int16_t before[16];
    std::copy(coeff, coeff + 16, before);
    EXPECT_EQ(s.quant.signBitHidingHDQ(coeff, deltaU, 2, p, 2), 2u);
    EXPECT_TRUE(std::equal(coeff, coeff + 16, before));
    coeff[p.scan[6]] = 2;   // now four apart: changed
    EXPECT_EQ(s.quant.signBitHidingHDQ(coeff, deltaU, 3, p, 2), 3u);
    int sum = 0;
    for (int k = 2; k <= 6; k++)
        sum += abs(coeff[p.scan[k]]);
    EXPECT_EQ(sum & 1, 0);
}

TEST(Rdoq, LevelsAreMOrOneLessAndTheLastStaysBehindLevelsAboveOne)
{
    Random rng(99);
    for (int rdoq : { 1, 2 })
        for (const Tu& tu : s_tus)
            for (int qp : { 0, 12, 30, 45 })
                for (int trial = 0; trial < 5; trial++)
                    for (bool intra : { true, false })
                    {
                        SCOPED_TRACE(::testing::Message() << "rdoq " << rdoq << " log2 " << tu.log2 << " plane "
                                                          << tu.plane << " qp " << qp << " intra " << intra);
                        TuQuantiser s(3, intra, trial & 1 ? 2.0 : 0.0);
                        s.ctx.setIntraMode(tu.mode);
                        std::vector<int16_t> out;
                        const uint32_t n = s.run(tu.log2, tu.plane, qp, rdoq, false, rng, out);
                        ASSERT_EQ(n, nonzero(out));

                        // The first quantisation, from the coefficients left in the quantiser.
                        const int size = 1 << (2 * tu.log2);
                        const QuantQp& q = s.quant.quantQp[tu.plane];
                        const int listType = tu.plane + (intra ? 0 : 3);
                        const int qbits = 21 + q.per - (int)tu.log2;
                        std::vector<int16_t> m(size);
                        primitives.nquant(s.quant.resiDctCoeff, s.lists.quantMultiplier[tu.log2 - 2][listType][q.rem],
                                          m.data(), qbits, 1 << (qbits - 1), size);
                        const TUEntropyCodingParameters p = s.params(tu.log2, tu.plane);
                        int last0 = -1, lastF = -1;
                        for (int sp = 0; sp < size; sp++)
                        {
                            if (m[p.scan[sp]])
                                last0 = sp;
                            if (out[p.scan[sp]])
                                lastF = sp;
                        }
                        if (rdoq == 1)
                        {
                            ASSERT_TRUE(lastF == last0 || lastF < 0) << lastF << " " << last0;
                        }
                        for (int sp = 0; sp < size; sp++)
                        {
                            const int b = p.scan[sp];
                            const int mag = (uint16_t)m[b], v = abs(out[b]);
                            if (sp > lastF)
                            {
                                ASSERT_EQ(v, 0);
                                // The last position never moved back over a decided level above 1.
                                if (lastF >= 0 && sp <= last0)
                                {
                                    ASSERT_LE(mag, 2) << sp;
                                }
                                continue;
                            }
                            if (v)
                            {
                                ASSERT_TRUE(v == mag || v == mag - 1) << sp << ": " << v << " from " << mag;
                                ASSERT_EQ(out[b] < 0, s.quant.resiDctCoeff[b] < 0);
                            }
                            else if (mag >= 3)
                            {
                                // Only a dropped group loses such a level: all of it is 0.
                                ASSERT_EQ(rdoq, 2) << sp;
                                for (int k = 0; k < 16; k++)
                                    ASSERT_EQ(out[p.scan[(sp & ~15) + k]], 0);
                            }
                        }
                    }
}

TEST(Rdoq, NothingToQuantiseReadsNoRateTable)
{
    for (uint32_t log2 = 2; log2 <= 5; log2++)
    {
        TuQuantiser s(1, false);
        s.ctx.param.rdoqLevel = 2;
        s.quant.setQPforQuant(s.ctx.cu, 40);
        s.quant.entropyCoder = nullptr;   // any read of the rate tables would fault
        const int n = 1 << log2;
        std::vector<int16_t> res(n * n, 0), out(n * n, 0x7777);
        res[0] = 1;
        EXPECT_EQ(s.quant.transformNxN(s.ctx.cu, nullptr, 0, res.data(), n, out.data(), log2, TEXT_LUMA, 0, false), 0u);
        EXPECT_EQ(nonzero(out), 0u);
    }
}

TEST(Rdoq, NegativeLevelOf32768IsKept)
{
    // A list value 1 at QP 0 takes a 32x32 coefficient of -5200 to the level
    // 32768, which the first quantisation can only store as 0x8000.
    TuQuantiser s(1, true);
    for (int l = 0; l < 6; l++)
        for (int i = 0; i < 64; i++)
            s.lists.matrix[3][l][i] = 1;
    s.lists.dcValue[3][0] = 1;
    s.lists.enabled = true;
    s.lists.setupQuantMatrices(1);
    s.ctx.param.rdoqLevel = 1;
    s.quant.setQPforQuant(s.ctx.cu, 0);
    s.entropy.resetEntropy(I_SLICE, 0);
    s.entropy.estBit(s.entropy.estBits, 5, true);
    std::fill(s.quant.resiDctCoeff, s.quant.resiDctCoeff + 1024, 0);
    s.quant.resiDctCoeff[0] = -5200;
    s.quant.resiDctCoeff[33] = 5200;
    std::vector<int16_t> out(1024, 0);
    EXPECT_EQ((s.quant.*Quant::rdoQuant_func[3])(s.ctx.cu, out.data(), TEXT_LUMA, 0, false), 2u);
    EXPECT_EQ(out[0], -32768);
    EXPECT_EQ(out[33], 32767);
}

TEST(Rdoq, SignificanceContextFollowsTheStandardDerivation)
{
    // H.265 9.3.4.2.5, relative to the plane's first context; the scan
    // dependent offset of 8x8 luma comes in as firstSignificanceMapContext.
    static const int ctxIdxMap[16] = { 0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8 };
    for (uint32_t log2 = 2; log2 <= 5; log2++)
        for (int luma = 0; luma < 2; luma++)
            for (uint32_t pattern = 0; pattern < 4; pattern++)
            {
                const uint32_t n = 1u << log2;
                const uint32_t first = log2 == 2 ? 0 : log2 == 3 ? (luma ? 15 : 9) : (luma ? 21 : 12);
                for (uint32_t pos = 0; pos < n * n; pos++)
                {
                    const int xC = (int)(pos % n), yC = (int)(pos / n);
                    int sigCtx;
                    if (log2 == 2)
                        sigCtx = ctxIdxMap[(yC << 2) + xC];
                    else if (xC + yC == 0)
                        sigCtx = 0;
                    else
                    {
                        const int xP = xC & 3, yP = yC & 3;
                        if (pattern == 0)
                            sigCtx = xP + yP == 0 ? 2 : xP + yP < 3 ? 1 : 0;
                        else if (pattern == 1)
                            sigCtx = yP == 0 ? 2 : yP == 1 ? 1 : 0;
                        else if (pattern == 2)
                            sigCtx = xP == 0 ? 2 : xP == 1 ? 1 : 0;
                        else
                            sigCtx = 2;
                        if (luma && ((xC >> 2) > 0 || (yC >> 2) > 0))
                            sigCtx += 3;
                        sigCtx += (int)first;
                    }
                    ASSERT_EQ(Quant::getSigCtxInc(pattern, log2, n, pos, luma, first), (uint32_t)sigCtx)
                        << log2 << " " << luma << " " << pattern << " " << pos;
                }
            }
}

TEST(Rdoq, SignHidingLowersASaturatedLevelItWouldRaise)
{
    // Lists of 4 at QP 0 in a 32x32 block: a DC coefficient of 20481 quantises
    // to 32767 (clipped), and raising it would bring the reconstruction
    // closer (20480 against 20479), so it is the cheapest change where the
    // parity needs one; it must be lowered instead. The second level makes
    // the group wide, its two values giving both parities.
    for (int second : { 1000, 1001 })
    {
        TuQuantiser s(1, true);
        for (int l = 0; l < 6; l++)
        {
            std::fill(s.lists.matrix[3][l], s.lists.matrix[3][l] + 64, 4);
            s.lists.dcValue[3][l] = 4;
        }
        s.lists.enabled = true;
        s.lists.setupQuantMatrices(1);
        s.ctx.param.rdoqLevel = 1;
        s.ctx.pps.signDataHidingEnabled = true;
        s.quant.setQPforQuant(s.ctx.cu, 0);
        s.entropy.resetEntropy(I_SLICE, 0);
        s.entropy.estBit(s.entropy.estBits, 5, true);
        std::fill(s.quant.resiDctCoeff, s.quant.resiDctCoeff + 1024, 0);
        s.quant.resiDctCoeff[0] = 20481;
        s.quant.resiDctCoeff[2] = (int16_t)second;   // in-group scan position 5
        std::vector<int16_t> out(1024, 0);
        const uint32_t n = (s.quant.*Quant::rdoQuant_func[3])(s.ctx.cu, out.data(), TEXT_LUMA, 0, false);
        EXPECT_EQ(n, 2u);
        EXPECT_TRUE(out[0] == 32767 || out[0] == 32766) << out[0];
        EXPECT_EQ((abs(out[0]) + abs(out[2])) & 1, 0) << second;
    }
}

// Where the squared lambda and the psycho-visual scale of the QP fit in 32
// bits, RDOQ forms its rate and psycho-visual products with 32 x 32-bit
// multiplies; they decide every level, group, last position and hidden sign
// as the 64-bit products do, over every size, scan and plane, with and
// without the psycho-visual term and sign hiding. At QP 45 the rates reach
// products far beyond 32 bits.
TEST(Rdoq, NarrowProductsDecideAsWideOnes)
{
    Random rng(7);
    for (const Tu& tu : s_tus)
        for (int qp : { 4, 27, 45 })
            for (int trial = 0; trial < 6; trial++)
            {
                const bool psy = trial & 1, hide = trial & 2;
                SCOPED_TRACE(::testing::Message() << "log2 " << tu.log2 << " plane " << tu.plane << " qp " << qp
                                                  << " psy " << psy << " hide " << hide);
                TuQuantiser s(1, trial < 3, psy ? 2.0 : 0.0);
                s.ctx.setIntraMode(tu.mode);
                std::vector<int16_t> first;
                s.run(tu.log2, tu.plane, qp, 2, hide, rng, first);
                const QuantQp& q = s.quant.quantQp[tu.plane];
                const int64_t psyScale = (int64_t)q.lambda * s.quant.psyRdoqScale;
                ASSERT_EQ(q.lambda2, (int32_t)q.lambda2);
                ASSERT_EQ(psyScale, (int32_t)psyScale);
                const bool usePsy = psy && tu.plane == TEXT_LUMA;
                const int size = 1 << (2 * tu.log2);
                std::vector<int16_t> narrow(size, 0x5555), wide(size, 0x5555);
                uint32_t n = 0, w = 0;
                auto both = [&](auto narrowForm, auto wideForm) {
                    n = (s.quant.*narrowForm)(s.ctx.cu, narrow.data(), tu.plane, 0, usePsy);
                    w = (s.quant.*wideForm)(s.ctx.cu, wide.data(), tu.plane, 0, usePsy);
                };
                switch (tu.log2)
                {
                case 2: both(&Quant::rdoQuantWith<2, true>, &Quant::rdoQuantWith<2, false>); break;
                case 3: both(&Quant::rdoQuantWith<3, true>, &Quant::rdoQuantWith<3, false>); break;
                case 4: both(&Quant::rdoQuantWith<4, true>, &Quant::rdoQuantWith<4, false>); break;
                default: both(&Quant::rdoQuantWith<5, true>, &Quant::rdoQuantWith<5, false>); break;
                }
                EXPECT_EQ(n, w);
                ASSERT_EQ(narrow, wide);
                EXPECT_EQ(narrow, first) << "the quantiser's own choice of form";
            }
}

// Psycho-visual RDOQ takes the transform of each TU's source block; given
// the CTU's source, the quantiser forms it once per block and CTU and keeps
// it for every later trial there, with the levels of a quantiser that
// transforms the source each time. Trials at block a, at block b, at a
// again, and at a after the next CTU's start; counted as forward transforms
// of the size (inter TUs: one for the residual, one for the source).
TEST(Rdoq, SourceTransformsAreKeptPerBlockUntilTheNextCtu)
{
    Random rng(11);
    struct Row
    {
        uint32_t log2, a, b;   // TU size, two of its places in the 32x32 CU
    };
    for (const Row& r : { Row{ 2, 0, 7 }, Row{ 2, 13, 1 }, Row{ 3, 4, 8 }, Row{ 4, 48, 16 }, Row{ 5, 0, 0 } })
    {
        SCOPED_TRACE(::testing::Message() << "log2 " << r.log2 << " at " << r.a << " and " << r.b);
        Yuv source;
        ASSERT_TRUE(source.create(64, Chroma400));
        for (uint32_t i = 0; i < 64 * 64; i++)
            source.buf[0][i] = (pixel)rng.range(0, 255);
        const uint32_t n = 1u << r.log2;
        TuQuantiser kept(1, false, 2.0), plain(1, false, 2.0);
        auto quantise = [&](TuQuantiser& s, uint32_t at, const std::vector<int16_t>& res, std::vector<int16_t>& out) {
            s.ctx.param.rdoqLevel = 2;
            s.quant.setQPforQuant(s.ctx.cu, 27);
            s.entropy.resetEntropy(P_SLICE, 27);
            s.entropy.estBit(s.entropy.estBits, r.log2, true);
            out.assign(n * n, 0x5555);
            const pixel* fenc = source.buf[0] + g_zscanToPelY[at] * 64 + g_zscanToPelX[at];
            return s.quant.transformNxN(s.ctx.cu, fenc, 64, res.data(), n, out.data(), r.log2, TEXT_LUMA, at,
                                        false);
        };
        testsupport::CountedDct counted(primitives.block[r.log2 - 2]);
        kept.quant.setDctSource(&source);
        const uint32_t at[4] = { r.a, r.b, r.a, r.a };
        // A block of the one 32x32 place is b = a: formed once until the reset.
        const int expected[4] = { 2, r.a == r.b ? 3 : 4, r.a == r.b ? 4 : 5, r.a == r.b ? 6 : 7 };
        for (int t = 0; t < 4; t++)
        {
            if (t == 3)
                kept.quant.setDctSource(&source);
            std::vector<int16_t> residual(n * n), withKept, without;
            for (int16_t& v : residual)
                v = (int16_t)rng.range(-300, 300);
            const uint32_t levels = quantise(kept, at[t], residual, withKept);
            EXPECT_EQ(counted.calls, expected[t]) << "trial " << t;
            const int before = counted.calls;
            EXPECT_EQ(quantise(plain, at[t], residual, without), levels);
            EXPECT_EQ(counted.calls, before + 2);
            counted.calls = before;
            EXPECT_EQ(withKept, without) << "trial " << t;
        }
        source.destroy();
    }
}
