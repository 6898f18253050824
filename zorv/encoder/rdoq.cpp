// Rate-distortion optimised quantisation: per coefficient the level (m, m - 1
// or 0 for the first quantisation's m) whose squared error plus CABAC rate
// costs least, whole coefficient groups dropped when that pays, then the last
// significant position chosen by cost, the signs restored and the sign data
// hiding done by changing, in each qualifying group, the level whose change
// costs least. Costs are signed 64-bit in units of (lambda2 * rate) >> 8,
// rates int32 in 1/32768 bit.
#include "zorv/encoder/quant.h"

#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/cudata.h"
#include "zorv/common/primitives.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/scantables.h"
#include "zorv/common/slice.h"

namespace zorv {

namespace {

// Significance context of a 4x4 block by raster position, one nibble each.
const uint64_t s_ctxIndMap4x4 = 0x8877886654325410ull;

// Significance context inside a 4x4 group by pattern (bit 0 right group
// coded, bit 1 lower group coded) and in-group raster position, one nibble
// each.
const uint64_t table_cnt64[4] = {
    0x0000000100110112ull,   // 2 1 1 0 / 1 1 0 0 / 1 0 0 0 / 0 0 0 0
    0x0000000011112222ull,   // 2 2 2 2 / 1 1 1 1 / 0 ...
    0x0012001200120012ull,   // 2 1 0 0 in every row
    0x2222222222222222ull,
};

// CBF context by plane and transform depth.
const uint8_t ctxCbf[3][5] = { { 1, 0, 0, 0, 0 }, { 2, 3, 4, 5, 6 }, { 2, 3, 4, 5, 6 } };

// Largest remainder, by Rice parameter, coded without the escape.
const uint32_t g_goRiceRange[5] = { 7, 14, 26, 46, 78 };

// Rate tables are unsigned, but rate differences such as sig1 - sig0 may be negative and are later
// widened to 64 bits, so the entries are made signed first.
inline int32_t rate(uint32_t bits) { return (int32_t)bits; }

} // namespace

// Entry i is the instantiation for log2TrSize i + 2, so entry 3 handles 32x32 blocks; the order
// must not change.
const Quant::rdoQuant_t Quant::rdoQuant_func[4] = { &Quant::rdoQuant<2>, &Quant::rdoQuant<3>, &Quant::rdoQuant<4>,
                                                     &Quant::rdoQuant<5> };

// Computes for one position the context that rdoQuantWith looks up in its nibble tables, so the
// two must stay in step. For blkPos 12 in an 8x8 luma block, x is 4 and y is 1; pattern 0 then
// gives table entry 1, to which the first context and 3 are added.
uint32_t Quant::getSigCtxInc(uint32_t patternSigCtx, uint32_t log2TrSize, uint32_t trSize, uint32_t blkPos,
                             bool bIsLuma, uint32_t firstSignificanceMapContext)
{
    static const uint8_t ctxIndMap[16] = { 0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8 };
    // [pattern][(x % 4) * 4 + (y % 4)]
    static const uint8_t table[4][16] = {
        { 2, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 },
        { 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0 },
        { 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 },
        { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 },
    };
    // The DC has context 0 at every size, whatever the pattern or the offset.
    if (!blkPos)
        return 0;
    if (log2TrSize == 2)
        return ctxIndMap[blkPos];
    const uint32_t x = blkPos & (trSize - 1);
    const uint32_t y = blkPos >> log2TrSize;
    uint32_t ctx = table[patternSigCtx][(x & 3) * 4 + (y & 3)] + firstSignificanceMapContext;
    // Luma positions outside the top-left group use a second set of three contexts; chroma shares
    // one set across the block.
    if (bIsLuma && (x > 3 || y > 3))
        ctx += 3;
    return ctx;
}

// Chooses the arithmetic once per block, so that the inner loops need not test for it. Both
// instantiations compute the same costs.
template<uint32_t log2TrSize>
uint32_t Quant::rdoQuant(const CUData& cu, int16_t* dstCoeff, TextType ttype, uint32_t absPartIdx, bool usePsy)
{
    const QuantQp& q = quantQp[ttype];
    // rdoQuantWith forms this product again. The two expressions must stay identical, because the
    // narrow variant truncates the factor to 32 bits on the strength of this check.
    const int64_t psyScale = (int64_t)q.lambda * psyRdoqScale;
    // A value fits when the round trip through int32 leaves it unchanged: 2147483647 passes,
    // 2147483648 does not and takes the wide path.
    if (q.lambda2 == (int32_t)q.lambda2 && psyScale == (int32_t)psyScale)
        return rdoQuantWith<log2TrSize, true>(cu, dstCoeff, ttype, absPartIdx, usePsy);
    return rdoQuantWith<log2TrSize, false>(cu, dstCoeff, ttype, absPartIdx, usePsy);
}

// Until the last position is settled, dstCoeff holds unsigned magnitudes; after that it holds
// signed levels. Returns the number of nonzero levels, 0 meaning that the whole block is zero.
template<uint32_t log2TrSize, bool NARROW>
uint32_t Quant::rdoQuantWith(const CUData& cu, int16_t* dstCoeff, TextType ttype, uint32_t absPartIdx, bool usePsy)
{
    constexpr uint32_t trSize = 1u << log2TrSize;
    constexpr uint32_t numCoeff = trSize * trSize;
    constexpr uint32_t numGroups = numCoeff >> 4;
    constexpr uint32_t groupsPerRow = trSize >> 2;
    // The squared error is scaled by 32 for 4x4 and four times more for each doubling of the side,
    // up to 2048 for 32x32. psyShift falls by 2 per size, so the psycho-visual term grows at the
    // same pace.
    constexpr int scaleBits = 2 * (int)log2TrSize + 1;
    constexpr int psyShift = 15 - 2 * (int)log2TrSize;
    constexpr uint32_t sizeIdx = log2TrSize - 2;

    const bool isLuma = ttype == TEXT_LUMA;
    const bool isIntra = cu.isIntra(absPartIdx);
    // Each plane has one list for intra and another, three places on, for inter.
    const int listType = (int)ttype + (isIntra ? 0 : 3);
    const QuantQp& q = quantQp[ttype];
    const int per = q.per;
    // The offset passed with this shift is half of its divisor, so levels are rounded to nearest:
    // per 4 in a 32x32 block gives a shift of 20 and an offset of 1 << 19. The later decisions
    // therefore try only this level and lower ones.
    const int qbits = 21 + per - (int)log2TrSize;

    // First quantisation: magnitudes, stored as uint16 (a negative
    // coefficient whose level reaches 32768 leaves 0x8000).
    const int32_t* quantCoeff = scalingList->quantMultiplier[sizeIdx][listType][q.rem];
    // A flat list's block that quantises to nothing, as most blocks of a
    // search do, is told by its largest magnitude alone (a 4x4 block is
    // quantised as quickly).
    if (!scalingList->enabled && numCoeff >= 64 &&
        quantisesToNothing(resiDctCoeff, (int)numCoeff, quantCoeff[0], qbits, 1 << (qbits - 1)))
    {
        // This path skips nquant, so the output has to be cleared here.
        memset(dstCoeff, 0, numCoeff * sizeof(int16_t));
        return 0;
    }
    uint32_t numSig = primitives.nquant(resiDctCoeff, quantCoeff, dstCoeff, qbits, 1 << (qbits - 1), (int)numCoeff);
    if (!numSig)
        return 0;
    // Reading through uint16_t makes 0x8000 count as 32768; a plain int16_t read would give a
    // negative magnitude.
    auto level = [dstCoeff](uint32_t b) { return (uint32_t)(uint16_t)dstCoeff[b]; };

    TUEntropyCodingParameters codeParams;
    cu.getTUEntropyCodingParameters(codeParams, absPartIdx, log2TrSize, isLuma);
    const uint16_t* scan = codeParams.scan;
    // Maps an in-group scan index to a raster position within 4x4, which is how the context
    // nibbles are addressed.
    const uint16_t* scanCG4x4 = g_scanOrder[codeParams.scanType][0];
    uint16_t groupSigns[64];
    uint16_t groupSigBits[64];
    uint8_t groupNonzeroCount[64];
    const int lastScanPos = primitives.scanPosLast(scan, dstCoeff, groupSigns, groupSigBits, groupNonzeroCount,
                                                   (int)numSig, scanCG4x4, (int)trSize);
    const int lastGroup = lastScanPos >> 4;

    const EstBitsSbac& est = entropyCoder->estBits;
    const bool signHide = cu.slice->pps->signDataHidingEnabled;
    const int unquantShift = (int)log2TrSize - 1 + (scalingList->enabled ? 4 : 0);
    // The condition keeps the shift count from going negative when per reaches unquantShift.
    const uint32_t unquantRound = unquantShift > per ? 1u << (unquantShift - per - 1) : 0;
    const int32_t* unquantScale = scalingList->dequantMultiplier[sizeIdx][listType][q.rem];
    const int64_t lambda2 = q.lambda2;
    const int64_t psyScale = (int64_t)q.lambda * psyRdoqScale;

    // Narrow blocks need only a 32 by 32 bit multiplication with a 64-bit result, which gives the
    // same product because rdoQuant has checked both factors.
    auto product = [](int64_t factor, int32_t v) -> int64_t {
        if constexpr (NARROW)
            return (int64_t)(int32_t)factor * v;
        else
            return factor * v;
    };
    // One bit is a rate of 32768, so it costs 128 * lambda2. Negative rates are allowed, as sign
    // hiding passes differences.
    auto sigCost = [&](int32_t r) { return product(lambda2, r) >> 8; };
    // The difference is widened before squaring, since the square can exceed 32 bits. In an 8x8
    // block an error of 3 costs 9 << 7 = 1152.
    auto dist = [](int32_t d) { return ((int64_t)d * d) << scaleBits; };
    auto psy = [&](int32_t x) { return product(psyScale, x) >> psyShift; };
    auto dequant = [&](uint32_t k, uint32_t b) {
        return (int32_t)((k * ((uint32_t)unquantScale[b] << per) + unquantRound) >> unquantShift);
    };
    // The uncoded cost of raster position b (the DC never gets the
    // psycho-visual term).
    auto uncoded = [&](uint32_t b, bool withPsy) {
        const int32_t signCoef = resiDctCoeff[b];
        int64_t cost = dist(signCoef);
        // Source minus residual is the prediction's coefficient, which is all that remains when
        // the residual is not coded.
        if (withPsy)
            cost -= psy(fencDctCoeff[b] - signCoef);
        return cost;
    };

    int64_t uncodedCost[numCoeff];    // raster position
    int64_t codedCost[numCoeff];      // scan position
    int64_t sigCostOf[numCoeff];      // scan position
    int64_t groupFlagCost[numGroups] = {};   // group scan position
    // These three tables are filled only at positions the main loop visits. Sign hiding reads them
    // only in groups whose flag is set, and in the last such group from its last level down, so it
    // meets no unset entry.
    int32_t sigRateDiff[numCoeff];    // raster position, also below
    int32_t upRateDelta[numCoeff];
    int32_t downRateDelta[numCoeff];
    // A 32x32 block has 64 groups, exactly the width of this mask.
    uint64_t groupFlags = 0;          // bit r: group of raster index r keeps a level
    int64_t uncodedTotal = 0, rdTotal = 0;
    int greater1Ctx = 1;

    // The positions past the last group, those after the last level in its
    // group and those of groups with no level stay uncoded in every coding
    // the decisions below compare, so their uncoded costs would enter both
    // totals alike: every decision compares two costs that both hold them
    // (the coded total against a group's or the whole block's uncoded
    // alternative, one last position against another), and they are left
    // out of both.

    for (int g = lastGroup; g >= 0; g--)
    {
        const uint32_t r = codeParams.groupScan[g];
        const uint32_t gx = r & (groupsPerRow - 1), gy = r / groupsPerRow;
        const uint64_t groupBit = 1ull << r;
        // greater1Ctx still holds the state left by the group visited before, where 0 means it
        // kept a level above 1. A luma group with g = 2 after such a group uses set 3. An empty
        // group in between resets the state, so this must be read before the next line.
        const int ctxSet = (g > 0 && isLuma ? 2 : 0) + (greater1Ctx == 0 ? 1 : 0);
        greater1Ctx = 1;
        // Groups are visited from high to low frequency, so the right and lower neighbours are
        // already decided, and a neighbour that was dropped counts as empty. Neighbours beyond the
        // block edge count as 0.
        const uint32_t sigRight = gx < groupsPerRow - 1 ? (uint32_t)(groupFlags >> (r + 1)) & 1 : 0;
        const uint32_t sigLower = gy < groupsPerRow - 1 ? (uint32_t)(groupFlags >> (r + groupsPerRow)) & 1 : 0;
        const uint64_t ctxTable = log2TrSize == 2 ? s_ctxIndMap4x4 : table_cnt64[sigRight + 2 * sigLower];
        const uint32_t ctxOffset = log2TrSize == 2 ? 0 : (uint32_t)codeParams.firstSigContext + (isLuma && g > 0 ? 3 : 0);
        const uint32_t groupCtx = sigRight | sigLower;

        // An empty group costs just its flag. Group 0 is excluded because its flag is inferred as
        // set, so its significance flags must still be paid for.
        if (numGroups > 1 && g > 0 && !groupNonzeroCount[g])
        {
            groupFlagCost[g] = sigCost(rate(est.codedSubBlockBits[groupCtx][0]));
            rdTotal += groupFlagCost[g];
            continue;
        }

        int codedCount = 0, greater1Count = 0, rice = 0;
        // The threshold doubles with each Rice step: a level of 4 raises rice to 1 and the
        // threshold to 6, so the next step needs a level of at least 7. Both start afresh in each
        // group.
        uint32_t levelThreshold = 3;
        int64_t groupSigCost = 0, groupSigCost0 = 0, groupCodedCost = 0, groupUncodedCost = 0;
        uint32_t codedBeyondFirst = 0;
        // Bits are taken from the low end while k falls, so bit 0 belongs to the first position
        // visited: the last level in the last group, position 15 elsewhere.
        uint32_t sigBits = groupSigBits[g];

        for (int k = g == lastGroup ? lastScanPos & 15 : 15; k >= 0; k--)
        {
            const int s = (g << 4) + k;
            const uint32_t b = scan[s];
            uncodedCost[b] = uncoded(b, usePsy && s > 0);
            uncodedTotal += uncodedCost[b];
            const bool nonzero = sigBits & 1;
            sigBits >>= 1;

            const uint32_t ctx = b ? (uint32_t)((ctxTable >> (4 * scanCG4x4[k])) & 15) + ctxOffset : 0;
            const int32_t sig0 = rate(est.sigFlagBits[0][ctx]), sig1 = rate(est.sigFlagBits[1][ctx]);
            const uint32_t* g1 = est.greater1Bits[4 * ctxSet + greater1Ctx];
            const uint32_t* g2 = est.greater2Bits[ctxSet];

            if (!nonzero)
            {
                sigCostOf[s] = sigCost(sig0);
                codedCost[s] = uncodedCost[b] + sigCostOf[s];
                sigRateDiff[b] = sig1 - sig0;
                // A zero raised to 1 pays this flag; its significance flag and sign are added
                // later, in the sign hiding.
                upRateDelta[b] = rate(g1[0]);
                downRateDelta[b] = 0;
                rdTotal += codedCost[s];
                groupSigCost += sigCostOf[s];
                continue;
            }

            // ---- Level decision for the first quantisation's m.
            const uint32_t m = level(b);
            // Lowest level that needs a remainder. Only the first eight levels of a group have a
            // greater-than-1 flag, and only the first level above 1 has a greater-than-2 flag, so
            // the base drops from 3 to 2 and finally to 1.
            const int baseLevel = codedCount < 8 ? (greater1Count == 0 ? 3 : 2) : 1;
            const int32_t flagRate =
                codedCount < 8 ? rate(g1[1]) + (baseLevel == 3 ? rate(g2[1]) : 0) : 0;
            const bool isLast = s == lastScanPos;
            // The last position is sent explicitly, so its significance flag is inferred and costs
            // nothing.
            const int32_t sigRate = isLast ? 0 : sig1;
            sigRateDiff[b] = isLast ? 0 : sig1 - sig0;

            auto levelRate = [&](uint32_t n) -> int32_t {
                if ((int)n < baseLevel)
                    return n == 1 ? rate(g1[0]) : rate(g1[1]) + rate(g2[0]);
                const uint32_t t = ((uint32_t)n - (uint32_t)baseLevel) >> rice;
                // Short remainders take a unary prefix and rice suffix bins, longer ones an escape
                // whose length grows with the logarithm. Level 10 with base 3 and rice 0 gives t =
                // 7 and 0 + 4 + 2 * floorLog2(5) = 8 bins.
                const int32_t bins = t < 3 ? (int32_t)t + 1 + rice : rice + 4 + 2 * (int32_t)floorLog2(t - 2);
                return 32768 * bins + flagRate;
            };
            const int32_t absCoef = abs((int32_t)resiDctCoeff[b]);
            // The prediction is mirrored when the coefficient is negative, so that it can be added
            // to the positive reconstruction.
            const int32_t predSigned = usePsy ? (resiDctCoeff[b] < 0 ? -(fencDctCoeff[b] - resiDctCoeff[b])
                                                                      : fencDctCoeff[b] - resiDctCoeff[b])
                                              : 0;
            auto levelCost = [&](uint32_t n) {
                const int32_t rec = dequant(n, b);
                // The extra 32768 is the sign, one bypass bin.
                int64_t cost = dist(absCoef - rec) + sigCost(sigRate + levelRate(n) + 32768);
                if (usePsy && s > 0)
                    cost -= psy(abs(rec + predSigned));
                return cost;
            };

            uint32_t chosen = 0;
            int64_t best = 0;
            // Zero is tried only for levels 1 and 2. The last position must stay nonzero here, as
            // lastScanPos and its free significance flag rest on it; with m at least 2, m - 1
            // still leaves a level.
            const bool zeroAllowed = !isLast && m < 3;
            if (zeroAllowed)
            {
                chosen = 0;
                best = uncodedCost[b] + sigCost(sig0);
            }
            if (m == 1)
            {
                const int64_t c1 = levelCost(1);
                if (!zeroAllowed || c1 < best)
                {
                    chosen = 1;
                    best = c1;
                }
            }
            else
            {
                const int64_t cm = levelCost(m);
                if (!zeroAllowed || cm < best)
                {
                    chosen = m;
                    best = cm;
                }
                const int64_t cm1 = levelCost(m - 1);
                // The strict comparisons settle ties in the order zero, m, m - 1.
                if (cm1 < best)
                {
                    chosen = m - 1;
                    best = cm1;
                }
            }
            const uint32_t v = chosen;
            dstCoeff[b] = (int16_t)(uint16_t)v;
            codedCost[s] = best;
            sigCostOf[s] = v ? sigCost(sigRate) : sigCost(sig0);
            rdTotal += codedCost[s];
            groupSigCost += sigCostOf[s];

            // ---- Rate changes by one level, for sign hiding (state before the updates).
            if (!v || !signHide)
            {
                upRateDelta[b] = rate(g1[0]);
                downRateDelta[b] = 0;
            }
            else
            {
                // Prices a level for sign hiding, where only differences from the rate at v
                // matter. With rice 0 the range is 7, so a remainder of 7 takes 8 bins and one of
                // 8 takes 1 + 8 = 9.
                auto hideRate = [&](uint32_t n) -> int32_t {
                    if (!n)
                        return 0;
                    if ((int)n < baseLevel)
                        return n == 1 ? rate(g1[0]) : rate(g1[1]) + rate(g2[0]);
                    const uint32_t t = n - (uint32_t)baseLevel;
                    const uint32_t range = g_goRiceRange[rice];
                    if (t > range)
                    {
                        const uint32_t prefix = ((range + 1) >> rice) + 1 + (uint32_t)rice;
                        return 32768 * (2 * (int32_t)floorLog2(t - range) + 1) +
                               32768 * (int32_t)(prefix < 8 ? prefix : 8) + flagRate;
                    }
                    const uint32_t bins = (t >> rice) + 1 + (uint32_t)rice;
                    return 32768 * (int32_t)(bins < 8 ? bins : 8) + flagRate;
                };
                const int32_t here = hideRate(v);
                upRateDelta[b] = hideRate(v + 1) - here;
                // For v = 1 this is just minus the greater-than-1 flag; the significance flag and
                // sign that also vanish are accounted for in the sign hiding.
                downRateDelta[b] = hideRate(v - 1) - here;
            }

            // ---- Context and Rice state for the next level.
            if (v)
                codedCount++;
            // The adaptation follows the chosen level, not m, because later rates depend on what
            // will really be coded. It must come after the rate changes above, which use the old
            // state.
            if ((int)v >= baseLevel && v > levelThreshold && rice < 4)
            {
                rice++;
                levelThreshold <<= 1;
            }
            if (v > 1)
            {
                // Once 0, the state stays 0 for the rest of the group, since only 1 and 2 are ever
                // advanced below.
                greater1Ctx = 0;
                greater1Count++;
            }
            else if (v == 1 && (greater1Ctx == 1 || greater1Ctx == 2))
                greater1Ctx++;
            if (v)
            {
                groupFlags |= groupBit;
                // Only positions that keep a level enter these two sums. Zeros already carry their
                // uncoded cost, so dropping the group changes nothing but their flags.
                groupCodedCost += codedCost[s] - sigCostOf[s];
                groupUncodedCost += uncodedCost[b];
                // Adds positions instead of counting levels, so the sum is 0 exactly when no level
                // lies beyond in-group position 0.
                codedBeyondFirst += (uint32_t)k;
            }
            if (!k)
                groupSigCost0 = sigCostOf[s];
        }

        // ---- The group's coded_sub_block_flag (inferred for the first and last group).
        groupFlagCost[g] = 0;
        if (numGroups == 1 || g == 0 || g == lastGroup)
            continue;
        if (!(groupFlags & groupBit))
        {
            groupFlagCost[g] = sigCost(rate(est.codedSubBlockBits[groupCtx][0]));
            // Every level fell to zero, so one cleared group flag replaces all the significance
            // flags paid so far.
            rdTotal += groupFlagCost[g] - groupSigCost;
            continue;
        }
        if (!codedBeyondFirst)
        {
            // The flag of a lone level at in-group position 0 is inferred.
            rdTotal -= groupSigCost0;
            groupSigCost -= groupSigCost0;
        }
        // Total if the group is dropped: its levels return to their uncoded cost, its significance
        // flags vanish and a cleared group flag is paid. This must be formed before the cost of
        // the set flag is added to rdTotal.
        const int64_t zeroCost = rdTotal + sigCost(rate(est.codedSubBlockBits[groupCtx][0])) + groupUncodedCost -
                                 groupCodedCost - groupSigCost;
        groupFlagCost[g] = sigCost(rate(est.codedSubBlockBits[groupCtx][1]));
        rdTotal += groupFlagCost[g];
        if (zeroCost < rdTotal && rdoqLevel > 1)
        {
            // Clearing the bit changes the contexts of the groups still to come and makes the
            // later passes skip this group, so its outdated per-coefficient costs are not read
            // again.
            groupFlags &= ~groupBit;
            rdTotal = zeroCost;
            groupFlagCost[g] = sigCost(rate(est.codedSubBlockBits[groupCtx][0]));
            // The first scan position of a group is its top-left corner, so four short rows cover
            // it.
            int16_t* block = dstCoeff + scan[g << 4];
            for (uint32_t row = 0; row < 4; row++)
                memset(block + row * trSize, 0, 4 * sizeof(int16_t));
        }
    }

    // ---- Coded block flag: the cost of coding nothing at all.
    int64_t noneCost;
    const uint32_t tuDepth = cu.tuDepth[absPartIdx];
    // An inter luma block at depth 0 is priced with the root flag, since coding nothing there
    // clears the flag for the whole residual.
    if (!isIntra && isLuma && !tuDepth)
    {
        noneCost = uncodedTotal + sigCost(rate(est.rootCbfBits[0]));
        rdTotal += sigCost(rate(est.rootCbfBits[1]));
    }
    else
    {
        const uint32_t ctx = ctxCbf[ttype][tuDepth];
        noneCost = uncodedTotal + sigCost(rate(est.cbfBits[ctx][0]));
        rdTotal += sigCost(rate(est.cbfBits[ctx][1]));
    }

    // ---- Last position: back over levels of 1 and zeros while that pays,
    // never past a level above 1.
    int64_t bestCost = noneCost;
    // One past the last kept scan position. It stays 0, coding nothing, unless some last position
    // costs strictly less than noneCost.
    int bestLast = 0;
    bool stop = false;
    for (int g = lastGroup; g >= 0 && !stop; g--)
    {
        const uint32_t r = codeParams.groupScan[g];
        if (numGroups > 1 && g != 0 && g != lastGroup)
        {
            // Once the search reaches this group, it either becomes the last, with an inferred
            // flag, or lies beyond the last, with none. A group without levels has nothing more to
            // take off.
            rdTotal -= groupFlagCost[g];
            if (!((groupFlags >> r) & 1))
                continue;
        }
        for (int k = g == lastGroup ? lastScanPos & 15 : 15; k >= 0; k--)
        {
            const int s = (g << 4) + k;
            const uint32_t b = scan[s];
            const uint32_t v = level(b);
            if (!v)
            {
                // A zero behind the new last position is no longer signalled, so its flag is
                // refunded while its uncoded cost stays.
                rdTotal -= sigCostOf[s];
                continue;
            }
            uint32_t x = b & (trSize - 1), y = b >> log2TrSize;
            // In vertical scan the last position is sent with its coordinates swapped.
            if (codeParams.scanType == SCAN_VER)
            {
                const uint32_t t = x;
                x = y;
                y = t;
            }
            const uint32_t tx = g_lastCoeffTable[x], ty = g_lastCoeffTable[y];
            // The low four bits of a table entry select the prefix rate; the high four count
            // suffix bins of one bit each.
            const int32_t bits = rate(est.lastPrefixBits[0][tx & 15]) + 32768 * (int32_t)(tx >> 4) +
                                 rate(est.lastPrefixBits[1][ty & 15]) + 32768 * (int32_t)(ty >> 4);
            const int64_t costAsLast = rdTotal - sigCostOf[s] + sigCost(bits);
            if (costAsLast < bestCost)
            {
                bestCost = costAsLast;
                bestLast = s + 1;
            }
            // At rdoqLevel 1 the search ends at the first level met, so the choice is between the
            // original last position and coding nothing.
            if (v > 1 || rdoqLevel == 1)
            {
                stop = true;
                break;
            }
            // To move further back, this level of 1 is given up: its coded cost, flag included, is
            // exchanged for its uncoded cost.
            rdTotal = rdTotal - codedCost[s] + uncodedCost[b];
        }
    }

    // ---- Signs, and nothing after the last position.
    numSig = 0;
    for (int s = 0; s < bestLast; s++)
    {
        const uint32_t b = scan[s];
        const int32_t v = (int32_t)level(b);
        numSig += v != 0;
        dstCoeff[b] = (int16_t)(resiDctCoeff[b] < 0 ? -v : v);
    }
    // Taking the smaller value keeps the loop inside the scan table. With lastScanPos 63 and
    // bestLast 64 in an 8x8 block the end is 63 and nothing is cleared, whereas 64 | 15 would run
    // on to 79.
    const int groupEnd = (lastScanPos < bestLast ? lastScanPos : bestLast) | 15;
    for (int s = bestLast; s <= groupEnd; s++)
        dstCoeff[scan[s]] = 0;
    // The remaining groups are cleared whole, starting after the one just finished: with bestLast
    // 20 and lastScanPos 70 these start at 32, 48 and 64.
    for (int s = (bestLast & ~15) + 16; s <= lastScanPos; s += 16)
    {
        int16_t* block = dstCoeff + scan[s];
        for (uint32_t row = 0; row < 4; row++)
            memset(block + row * trSize, 0, 4 * sizeof(int16_t));
    }

    // Hiding needs two levels at least four scan positions apart, so a single level can never
    // qualify.
    if (!signHide || numSig < 2)
        return numSig;

    // ---- Sign hiding by cost.
    bool inLastGroup = true;
    for (int g = (bestLast - 1) >> 4; g >= 0; g--)
    {
        const uint32_t r = codeParams.groupScan[g];
        if (!((groupFlags >> r) & 1))
            continue;
        const int groupStart = g << 4;
        const uint32_t fl = primitives.findPosFirstLast(dstCoeff + scan[groupStart], (int)trSize, scanCG4x4);
        const int first = (int)(fl & 0xFF), last = (int)((fl >> 8) & 0xFF);
        const uint32_t parity = fl >> 31;
        const bool wasLastGroup = inLastGroup;
        // Cleared before the tests below, so the last group uses up this state even when it does
        // not qualify.
        inLastGroup = false;
        if (last - first < 4)
            continue;
        const uint32_t signBit = dstCoeff[scan[groupStart + first]] < 0;
        // An odd sum of levels stands for a negative first level. When the parity already agrees,
        // nothing has to change.
        if (parity == signBit)
            continue;

        // In the last group, positions after the last level are left out, as a new level there
        // would move the last position.
        const int startN = wasLastGroup ? last : 15;
        const int64_t lastAdjust = wasLastGroup && abs(dstCoeff[scan[groupStart + last]]) == 1 ? 4 * 32768 : 0;
        int64_t minCost = INT64_MAX;
        int finalChange = 0;
        uint32_t minPos = 0;
        for (int n = startN; n >= 0; n--)
        {
            const uint32_t b = scan[groupStart + n];
            const int32_t a = abs((int32_t)dstCoeff[b]);
            const int32_t signCoef = resiDctCoeff[b];
            const int32_t absCoef = abs(signCoef);
            const uint32_t step = (uint32_t)unquantScale[b] << per;
            const uint32_t u = (uint32_t)a * step + unquantRound;
            const int64_t d0 = absCoef - (int32_t)(u >> unquantShift);
            const int64_t base = d0 * d0;
            int64_t cost;
            int change;
            if (a > 0)
            {
                // Adding or removing one step avoids a full dequantisation. With step 72, shift 1
                // and rounding 1, levels 0, 1 and 2 rebuild to 0, 36 and 72; for a coefficient of
                // 50 the squared error of 196 at level 1 becomes 484 going up or 2500 going down.
                const int64_t dU = absCoef - (int32_t)((u + step) >> unquantShift);
                const int64_t dD = absCoef - (int32_t)((u - step) >> unquantShift);
                // The change in squared error can be negative, so it is scaled by multiplication
                // instead of a left shift.
                const int64_t costUp = (dU * dU - base) * ((int64_t)1 << scaleBits) + sigCost(upRateDelta[b]);
                const int64_t costDown = (dD * dD - base) * ((int64_t)1 << scaleBits) +
                                         sigCost(downRateDelta[b] - (a == 1 ? sigRateDiff[b] + 32768 : 0)) -
                                         (n == startN ? lastAdjust : 0);
                if (costUp < costDown)
                {
                    cost = costUp;
                    change = 1;
                }
                else if (n == first && a == 1)
                    continue;   // lowering it would move the first level
                else
                {
                    cost = costDown;
                    change = -1;
                }
            }
            else
            {
                // A new level before the first becomes the one whose sign is hidden, so its own
                // sign must already match the bit that the changed parity will convey.
                if (n < first && (uint32_t)(signCoef < 0) != signBit)
                    continue;
                const int64_t d1 = absCoef - dequant(1, b);
                cost = (d1 * d1 - base) * ((int64_t)1 << scaleBits) +
                       sigCost(upRateDelta[b] + sigRateDiff[b] + 32768);
                change = 1;
            }
            // The last level of the group lies after the first, so it always yields a candidate
            // and finalChange is never left at 0. Ties go to the higher scan position.
            if (cost < minCost)
            {
                minCost = cost;
                finalChange = change;
                minPos = b;
            }
        }

        // The magnitude test is made here because one step up from 32767 no longer fits a positive
        // int16_t.
        applySignHidingChange(dstCoeff, minPos, finalChange, abs((int32_t)dstCoeff[minPos]) >= 32767, numSig);
    }
    return numSig;
}

// The template bodies live in this source file, so these instantiations are what other translation
// units link against; each also brings in both variants of rdoQuantWith.
template uint32_t Quant::rdoQuant<2>(const CUData&, int16_t*, TextType, uint32_t, bool);
template uint32_t Quant::rdoQuant<3>(const CUData&, int16_t*, TextType, uint32_t, bool);
template uint32_t Quant::rdoQuant<4>(const CUData&, int16_t*, TextType, uint32_t, bool);
template uint32_t Quant::rdoQuant<5>(const CUData&, int16_t*, TextType, uint32_t, bool);

} // namespace zorv
