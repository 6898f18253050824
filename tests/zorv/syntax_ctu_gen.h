// Random coding trees for the CTU lab: intra pictures (lossless CUs, or
// transform-skipped 8x8 CUs at chosen QPs) and inter pictures on a grid of
// inter and intra CUs with every part mode, merges and vector differences,
// and the lossless and transform-skip parameter sets they are coded with.
#ifndef TESTS_ZORV_SYNTAX_CTU_GEN_H
#define TESTS_ZORV_SYNTAX_CTU_GEN_H

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/zorv/syntax_ctu.h"

namespace syntaxtest {

using zorv::CUGeom;
using zorv::MV;
using zorv::PartMode;
using zorv::SPS;
using zorv::Slice;
using zorv::PART_2Nx2N;
using zorv::PART_2NxN;
using zorv::PART_Nx2N;
using zorv::PART_NxN;
using zorv::PART_2NxnU;
using zorv::PART_2NxnD;
using zorv::PART_nLx2N;
using zorv::PART_nRx2N;
using zorv::DM_CHROMA_IDX;
using zorv::g_zscanToPelX;
using zorv::g_zscanToPelY;
using zorv::MODE_SKIP;

// Random levels into an n x n block: mostly empty or sparse with small
// values, sometimes dense or with large values that need escape codes.
inline void fillCoeff(int16_t* c, int n, Rng& rng, int density)
{
    // Clearing first matters because an early return must leave an empty block. A density of 0
    // always takes that return, which is how callers ask for no residual.
    std::fill(c, c + n * n, 0);
    if (!rng.chance(density))
        return;
    // The count is an upper bound on the nonzero levels, since positions can repeat and a later
    // level then overwrites an earlier one. A 4x4 block gets 1 or 2 draws in the sparse case and
    // up to 16 in the dense one.
    int count = rng.chance(25) ? rng.range(1, n * n) : rng.range(1, std::max(1, n * n / 8));
    for (int i = 0; i < count; i++)
    {
        // The nested draws give 1..3 in 80% of cases, 4..40 in 14% and 41..700 in 6%. The
        // magnitude is never 0, so a block that passes the density test has at least one nonzero
        // level.
        int v = rng.chance(80) ? rng.range(1, 3) : rng.chance(70) ? rng.range(4, 40) : rng.range(41, 700);
        c[rng.range(0, n * n - 1)] = (int16_t)(rng.chance(50) ? v : -v);
    }
}

// Walks a picture's CTUs, picks CUs and their modes at random, and writes them into the picture's
// records. The picture and the random source are held by reference and must outlive the generator.
// Calling finalize on the picture is left to the caller.
struct Generator
{
    CtuPicture& pic;
    Rng& rng;
    // Chances in percent: that a block gets levels, that a CU splits, and that a TU splits where
    // it is free to. InterGenerator changes the density for a while to make CUs without residual.
    int density = 60;
    int splitChance = 45;
    int tuSplitChance = 40;

    Generator(CtuPicture& p, Rng& r) : pic(p), rng(r) {}

    const SPS& sps() const { return pic.cfg.sps; }

    // Splits the TU of size 1 << log2 at partition abs, or fills its levels when it is a leaf.
    // range holds the smallest and largest log2 size: above range[1] a split is forced, and at
    // range[0] or below no random split is tried. forcedFirst forces the split at depth 0 whatever
    // the minimum, and is passed on as false.
    void transform(uint32_t a, uint32_t abs, uint32_t d, uint32_t log2, const uint32_t range[2], bool forcedFirst)
    {
        const int csp = sps().chromaFormatIdc;
        const uint32_t hs = csp == 1 || csp == 2;
        const bool mustSplit = log2 > range[1] || (d == 0 && forcedFirst);
        const bool canSplit = log2 > sps().log2MinTransformBlockSize && log2 > range[0];
        if (mustSplit || (canSplit && rng.chance(tuSplitChance)))
        {
            // Partitions are 4x4 units in z-order, so a quarter of a 32x32 block is 16 partitions
            // and a quarter of an 8x8 block is 1.
            const uint32_t quarter = 1u << (2 * (log2 - 3));
            for (uint32_t i = 0; i < 4; i++)
                transform(a, abs + i * quarter, d + 1, log2 - 1, range, false);
            return;
        }
        pic.setTuDepth(a, abs, d);
        fillCoeff(pic.coeff(a, 0, abs), 1 << log2, rng, density);
        if (!csp)
            return;
        // In 4:2:2 the chroma of a square TU is twice as high as wide, so it is coded as two
        // square blocks, the second stored right after the first.
        const int blocks = csp == 2 ? 2 : 1;
        // Subsampled chroma of a 4x4 luma block would be narrower than the 4x4 minimum. The four
        // luma blocks of an 8x8 area then share 4x4 chroma blocks, filled once at the last of the
        // four and stored at the first, hence the abs & ~3.
        if (log2 - hs >= 2)
        {
            const int n = 1 << (log2 - hs);
            for (int p = 1; p < 3; p++)
                for (int b = 0; b < blocks; b++)
                    fillCoeff(pic.coeff(a, p, abs) + b * n * n, n, rng, density);
        }
        else if ((abs & 3) == 3)
            for (int p = 1; p < 3; p++)
                for (int b = 0; b < blocks; b++)
                    fillCoeff(pic.coeff(a, p, abs & ~3u) + b * 16, 4, rng, density);
    }

    // With transformSkip, 8x8 CUs that are not lossless code 4x4 TUs with
    // transform skip (and sign hiding when the PPS enables it); larger CUs
    // stay lossless.
    bool transformSkip = false;
    // Masks abs down to the first partition of its quantisation group. With 64x64 CTUs and a delta
    // depth of 1 the shift is 6, so partitions 64..127 all give 64, the start of the second 32x32
    // group.
    int qpFor(uint32_t a, uint32_t abs) const
    {
        // One QP per quantisation group.
        uint32_t g = abs & (0xFFu << (2 * (pic.log2Ctu - 2 - pic.cfg.pps.diffCuQpDeltaDepth)));
        return qpOf ? qpOf(a, g) : pic.slice.sliceQp;
    }
    // Takes the CTU address and the group's first partition. It should return the same QP whenever
    // it is asked about the same group, because it is called again for each CU in it. When empty,
    // the slice QP is used.
    std::function<int(uint32_t, uint32_t)> qpOf;

    void intraCU(uint32_t a, uint32_t abs, uint32_t depth, uint32_t log2)
    {
        if (transformSkip && log2 == 3)
        {
            tsCU(a, abs, depth);
            return;
        }
        const int csp = sps().chromaFormatIdc;
        // NxN is possible only at the smallest coding block size, so the random draw is made just
        // there.
        const bool nxn = log2 == sps().log2MinCodingBlockSize && rng.chance(35);
        std::vector<uint8_t> luma;
        // These are choices 0..4, not modes; the overload below turns them into modes once the
        // luma modes are known.
        std::vector<int> chroma;
        for (int i = 0; i < (nxn ? 4 : 1); i++)
            luma.push_back((uint8_t)rng.range(0, 34));
        for (int i = 0; i < (nxn && csp == 3 ? 4 : 1); i++)
            chroma.push_back(rng.range(0, 4));
        intraCU(a, abs, depth, log2, nxn, luma, chroma);
    }

    // An intra CU of the given luma modes (four for NxN) and chroma choices
    // (one, or four for NxN in 4:4:4): 0..4 pick planar, vertical,
    // horizontal, DC or the derived mode; an entry equal to the luma mode
    // stands for mode 34. Lossless, with random residual.
    void intraCU(uint32_t a, uint32_t abs, uint32_t depth, uint32_t log2, bool nxn, const std::vector<uint8_t>& luma,
                 const std::vector<int>& choices)
    {
        std::vector<uint8_t> chroma;
        for (size_t i = 0; i < choices.size(); i++)
        {
            // A chroma mode equal to the luma mode is already expressed by the derived choice, so
            // its entry becomes 34. With luma 26, choice 1 gives 34 instead of 26, while choice 4
            // still gives the derived mode. choices must not be longer than luma.
            uint8_t allowed[5] = { 0, 26, 10, 1, DM_CHROMA_IDX };
            for (int k = 0; k < 4; k++)
                if (allowed[k] == luma[i])
                {
                    allowed[k] = 34;
                    break;
                }
            chroma.push_back(allowed[choices[i]]);
        }
        pic.intraCU(a, abs, depth, nxn ? PART_NxN : PART_2Nx2N, luma, chroma);
        pic.setLossless(a, abs, true);
        pic.setQp(a, abs, qpFor(a, abs));   // the CUs of a quantisation group share its QP
        uint32_t range[2];
        // The smallest TU size follows from the allowed depth, with one more level for the split
        // NxN forces. A 32x32 CU with a depth of 3 gives 5 + 1 - 3 = 3, so 8x8. The result is held
        // between 4x4 and the largest transform, as a 64x64 CU with a depth of 1 would otherwise
        // give 6.
        int lo = (int)log2 + 1 - (int)sps().tuMaxDepthIntra - (nxn ? 1 : 0);
        range[1] = sps().log2MaxTransformBlockSize;
        range[0] = (uint32_t)std::max(2, std::min(lo, (int)range[1]));
        transform(a, abs, 0, log2, range, nxn);
    }

    // Expects an 8x8 CU, which is split into four 4x4 TUs for 2Nx2N as well as NxN, so that
    // transform skip applies to all its luma blocks. The CU is not marked lossless, so its levels
    // go through the QP.
    void tsCU(uint32_t a, uint32_t abs, uint32_t depth)
    {
        const int csp = sps().chromaFormatIdc;
        const bool nxn = rng.chance(40);
        std::vector<uint8_t> luma, chroma;
        for (int i = 0; i < (nxn ? 4 : 1); i++)
            luma.push_back((uint8_t)rng.range(0, 34));
        // Besides the derived mode, horizontal is used, or 34 when luma is itself horizontal and
        // 10 would therefore not be a distinct choice.
        for (int i = 0; i < (nxn && csp == 3 ? 4 : 1); i++)
            chroma.push_back(rng.chance(50) ? (uint8_t)DM_CHROMA_IDX : (uint8_t)(luma[i] == 10 ? 34 : 10));
        pic.intraCU(a, abs, depth, nxn ? PART_NxN : PART_2Nx2N, luma, chroma);
        pic.setQp(a, abs, qpFor(a, abs));
        const bool hide = pic.cfg.pps.signDataHidingEnabled;
        for (uint32_t i = 0; i < 4; i++)
        {
            pic.setTuDepth(a, abs + i, 1);
            tsBlock(a, abs + i, 0, pic.coeff(a, 0, abs + i), scanTypeFor(luma[nxn ? i : 0]), hide);
            if (csp == 3)
                for (int p = 1; p < 3; p++)
                    tsBlock(a, abs + i, p, pic.coeff(a, p, abs + i),
                            scanTypeFor(chromaMode(luma[nxn ? i : 0], chroma[nxn ? i : 0], csp)), hide);
        }
        // Subsampled chroma is coded once for the whole 8x8 CU and follows the first luma mode. In
        // 4:2:2 the lower block has its flag at partition abs + 2, the lower left quarter, and its
        // levels 16 entries after the upper block's.
        if (csp == 1 || csp == 2)
            for (int p = 1; p < 3; p++)
                for (uint32_t half = 0; half < (csp == 2 ? 2u : 1u); half++)
                    tsBlock(a, abs + 2 * half, p, pic.coeff(a, p, abs) + 16 * half,
                            scanTypeFor(chromaMode(luma[0], chroma[0], csp)), hide);
    }

    // Near-vertical modes 22..30 scan row by row (1), near-horizontal modes 6..14 column by column
    // (2), and the rest diagonally (0). The values index the scan table in tsBlock, and sign
    // hiding depends on this order.
    static int scanTypeFor(int mode) { return mode >= 22 && mode <= 30 ? 1 : mode >= 6 && mode <= 14 ? 2 : 0; }

    static int chromaMode(int luma, int chroma, int csp)
    {
        // H.265 Table 8-3 for 4:2:2.
        static const uint8_t map422[35] = { 0,  1,  2,  2,  2,  2,  3,  5,  7,  8,  10, 12, 13, 15, 17, 18, 19, 20,
                                            21, 22, 23, 23, 24, 24, 25, 25, 26, 27, 27, 28, 28, 29, 29, 30, 31 };
        // The derived choice must be resolved to the luma mode first, because the 4:2:2 table is
        // indexed by a real mode 0..34.
        int mode = chroma == DM_CHROMA_IDX ? luma : chroma;
        return csp == 2 ? map422[mode] : mode;
    }

    // A transform-skipped 4x4 block; with sign hiding, the parity of its
    // levels is made to give the sign of its first level in scan order.
    void tsBlock(uint32_t a, uint32_t abs, int plane, int16_t* c, int scanType, bool hide)
    {
        static const int scan[3][16] = { { 0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15 },
                                         { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
                                         { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 } };
        fillCoeff(c, 4, rng, density);
        for (int i = 0; i < 16; i++)
            c[i] = (int16_t)std::max(-60, std::min(60, (int)c[i]));
        pic.setTransformSkip(a, abs, plane, true);
        // Positions count along the scan, not in raster order; first stays -1 for an empty block,
        // which needs no parity fix.
        int first = -1, last = -1, sum = 0;
        for (int k = 0; k < 16; k++)
            if (c[scan[scanType][k]])
            {
                if (first < 0)
                    first = k;
                last = k;
                sum += std::abs(c[scan[scanType][k]]);
            }
        // A sign is hidden when the first and last levels lie at least 4 scan positions apart; an
        // odd sum then means a negative first level. With a first level of 2 and a last of 1, the
        // sum 3 is odd but the sign positive, so the last becomes 2 and the sum 4.
        if (hide && first >= 0 && last - first >= 4 && (sum & 1) != (c[scan[scanType][first]] < 0))
        {
            // Moving the last level away from zero changes the sum by exactly 1. It cannot become
            // zero, so first and last keep their positions and the first level keeps its sign.
            int16_t& v = c[scan[scanType][last]];
            v = (int16_t)(v < 0 ? v - 1 : v + 1);
        }
    }

    // The quadtree of one CTU; `cu` makes each CU.
    void tree(uint32_t a, uint32_t abs, uint32_t depth, const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)>& cu)
    {
        const uint32_t log2 = pic.log2Ctu - depth;
        const uint32_t size = 1u << log2;
        const uint32_t x = pic.ctus[a].pelX + g_zscanToPelX[abs], y = pic.ctus[a].pelY + g_zscanToPelY[abs];
        const uint32_t w = sps().picWidthInLumaSamples, h = sps().picHeightInLumaSamples;
        if (x >= w || y >= h)
            return;
        // A block across the picture edge is split without a random draw and whatever its depth.
        // The picture size must therefore be a multiple of the smallest CU, so that the splitting
        // ends with CUs inside the picture.
        const bool crosses = x + size > w || y + size > h;
        if (crosses || (depth < sps().log2DiffMaxMinCodingBlockSize && rng.chance(splitChance)))
        {
            for (uint32_t i = 0; i < 4; i++)
                tree(a, abs + i * (1u << (2 * (log2 - 3))), depth + 1, cu);
            return;
        }
        cu(a, abs, depth, log2);
    }

    void intraPicture()
    {
        for (uint32_t a = 0; a < pic.numCtus; a++)
            tree(a, 0, 0, [&](uint32_t ca, uint32_t abs, uint32_t d, uint32_t l) { intraCU(ca, abs, d, l); });
    }
};


// A lossless intra configuration: 64x64 CTUs down to 8x8 CUs, transforms
// of 32x32 down to 4x4.
inline StreamConfig losslessConfig(int width, int height, int csp)
{
    StreamConfig cfg(width, height, csp);
    cfg.setCodingTree(6, 3, 5, 4, 3);
    cfg.pps.transquantBypassEnabled = true;
    cfg.pps.deblockingFilterControlPresent = true;
    // The oracle's picture is prediction plus residual, so in-loop deblocking has to be off for a
    // decoder to match it. The control flag above is what lets the PPS carry this setting.
    cfg.pps.deblockingFilterDisabled = true;
    return cfg;
}


// Transform skip at QP 4 reproduces the levels exactly; deltas and chroma
// offsets move the QP, which the oracle follows.
inline StreamConfig transformSkipConfig(int width, int height, int csp)
{
    // Lossless coding stays enabled because CUs larger than 8x8 still use it. This sets up the
    // parameter sets alone; the generator's own transformSkip flag has to be turned on separately.
    StreamConfig cfg = losslessConfig(width, height, csp);
    cfg.pps.transformSkipEnabled = true;
    cfg.pps.signDataHidingEnabled = true;
    return cfg;
}


// Places inter CUs on one grid cell in four, with intra CUs around them, so no inter CU has a
// neighbour with motion. Merge candidates and vector predictors are then known without deriving
// them: they are zero, or come from the first PU of the same CU. The picture and random source are
// those of the given Generator, which also makes the intra CUs and the residual.
struct InterGenerator
{
    Generator& gen;
    CtuPicture& pic;
    Rng& rng;
    uint32_t gridLog2;

    // Share (percent) of the CUs without residual that are coded lossy.
    int lossyChance = 0;

    InterGenerator(Generator& g, uint32_t grid) : gen(g), pic(g.pic), rng(g.rng), gridLog2(grid) {}

    const Slice& slice() const { return pic.slice; }

    // The PU that merge candidate idx gives when no neighbour has motion.
    PU zeroMerge(uint32_t idx, bool smallPu) const
    {
        PU pu;
        pu.merge = true;
        pu.mergeIdx = idx;
        const bool isB = slice().isInterB();
        // Zero candidates step through the reference indices that exist in both lists of a B
        // slice, then fall back to 0. With 3 and 2 references, merge indices 0, 1, 2 and 3 give
        // references 0, 1, 0 and 0.
        const int numRef = isB ? std::min(slice().numRefIdx[0], slice().numRefIdx[1]) : slice().numRefIdx[0];
        const int ref = (int)idx < numRef ? (int)idx : 0;
        pu.refIdx[0] = ref;
        // H.265 does not allow bi-prediction for 8x4 and 4x8 PUs, so a merged one keeps just its
        // list 0 motion.
        pu.refIdx[1] = isB && !smallPu ? ref : -1;
        pu.interDir = isB && !smallPu ? 3 : 1;
        return pu;
    }

    // The two components are drawn independently, so one may be whole-sample while the other is
    // fractional. Separate statements keep the order of the draws fixed.
    MV randomMv()
    {
        // Integer and fractional quarter-sample vectors, some reaching past
        // the picture's edges.
        int16_t x = (int16_t)(rng.chance(30) ? 4 * rng.range(-20, 20) : rng.range(-90, 90));
        int16_t y = (int16_t)(rng.chance(30) ? 4 * rng.range(-20, 20) : rng.range(-90, 90));
        return MV(x, y);
    }

    // Draws a PU with coded vector differences. predictor is the vector that mvpIdx 0 stands for,
    // or null if it is zero; mvpIdx 1 is always zero. With predictor (8, -4) and difference (5,
    // 2), index 0 gives (13, -2) and index 1 gives (5, 2).
    PU amvp(bool smallPu, const MV* predictor)
    {
        PU pu;
        const bool isB = slice().isInterB();
        // Direction 3, bi-prediction, is left out for small PUs, and a P slice has list 0 alone.
        pu.interDir = isB ? (smallPu ? (uint32_t)rng.range(1, 2) : (uint32_t)rng.range(1, 3)) : 1;
        for (int l = 0; l < 2; l++)
        {
            if (!((pu.interDir >> l) & 1))
                continue;
            pu.refIdx[l] = rng.range(0, slice().numRefIdx[l] - 1);
            pu.mvpIdx[l] = (uint32_t)rng.range(0, 1);
            pu.mvd[l] = randomMv();
            MV base = predictor && pu.mvpIdx[l] == 0 ? *predictor : MV();
            pu.mv[l] = MV((int16_t)(base.x + pu.mvd[l].x), (int16_t)(base.y + pu.mvd[l].y));
        }
        return pu;
    }

    void interCU(uint32_t a, uint32_t abs, uint32_t depth, uint32_t log2)
    {
        // An 8x8 CU has small PUs only when it is divided in two; the 2Nx2N cases below pass false
        // because the whole 8x8 may be bi-predicted.
        const bool small = log2 == 3;
        const int kind = rng.range(0, 3);
        std::vector<PU> pus;
        if (kind == 0)
        {
            pic.interCU(a, abs, depth, PART_2Nx2N, { zeroMerge((uint32_t)rng.range(0, (int)slice().maxNumMergeCand - 1), false) }, true);
            // Without residual the CU rebuilds to its prediction whether or not it is lossless, so
            // a lossy one needs nothing extra from the oracle.
            pic.setLossless(a, abs, !rng.chance(lossyChance));
            return;
        }
        PartMode part = PART_2Nx2N;
        if (kind == 1)
            pus.push_back(amvp(false, nullptr));
        else if (kind == 2)
            pus.push_back(zeroMerge((uint32_t)rng.range(0, (int)slice().maxNumMergeCand - 1), false));
        else
        {
            static const PartMode parts[6] = { PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N };
            const bool amp = pic.cfg.sps.ampDepthLimit > depth;
            // The four asymmetric modes come last in the table, so limiting the index to 0..1
            // leaves just the symmetric ones.
            part = parts[rng.range(0, amp ? 5 : 1)];
            PU first = rng.chance(50) ? amvp(small, nullptr)
                                      : zeroMerge((uint32_t)rng.range(0, (int)slice().maxNumMergeCand - 1), small);
            pus.push_back(first);
            // The second PU's predictors come from the first: a zero vector,
            // or in a P slice the first PU's vector for the same reference.
            const bool firstZero = first.mv[0].isZero() && first.mv[1].isZero();
            const bool sameRef = slice().isInterP() && first.refIdx[0] >= 0;
            if (rng.chance(50) && (firstZero || sameRef))
            {
                PU second = amvp(small, firstZero ? nullptr : &first.mv[0]);
                if (!firstZero)
                {
                    // Both PUs must use the same reference, or the first PU's vector would be
                    // scaled by picture distance before serving as predictor.
                    second.refIdx[0] = first.refIdx[0];
                    MV base = second.mvpIdx[0] == 0 ? first.mv[0] : MV();
                    second.mv[0] = MV((int16_t)(base.x + second.mvd[0].x), (int16_t)(base.y + second.mvd[0].y));
                }
                pus.push_back(second);
            }
            else
                pus.push_back(zeroMerge((uint32_t)rng.range(0, (int)slice().maxNumMergeCand - 1), small));
        }
        pic.interCU(a, abs, depth, part, pus);
        pic.setLossless(a, abs, true);

        // Residual; a merged 2Nx2N CU that is not skipped must have some.
        uint32_t range[2];
        const SPS& sps = pic.cfg.sps;
        // With a depth of 1, a CU divided into PUs gets one implied transform split, so the
        // minimum drops a step: a 16x16 2NxN CU gives 4 + 1 - 1 - 1 = 3, so 8x8 TUs.
        int lo = (int)log2 + 1 - (int)sps.tuMaxDepthInter - (sps.tuMaxDepthInter == 1 && part != PART_2Nx2N ? 1 : 0);
        range[1] = sps.log2MaxTransformBlockSize;
        range[0] = (uint32_t)std::max(2, std::min(lo, (int)range[1]));
        const bool needResidual = kind == 2;
        // The density belongs to the shared generator, so it must be restored or later intra CUs
        // would lose their residual too.
        const int saved = gen.density;
        if (!needResidual && rng.chance(30))
        {
            gen.density = 0;   // rqt_root_cbf 0
            pic.setLossless(a, abs, !rng.chance(lossyChance));
        }
        gen.transform(a, abs, 0, log2, range, sps.tuMaxDepthInter == 1 && part != PART_2Nx2N);
        gen.density = saved;
        // This has to follow transform, which clears the block and may leave it empty; one nonzero
        // luma level is enough to keep the CU from being without residual.
        if (needResidual)
            pic.coeff(a, 0, abs)[0] = 3;
    }

    void picture()
    {
        for (uint32_t a = 0; a < pic.numCtus; a++)
            tree(a, 0, 0);
    }

    void tree(uint32_t a, uint32_t abs, uint32_t depth)
    {
        const uint32_t log2 = pic.log2Ctu - depth;
        const uint32_t x = pic.ctus[a].pelX + g_zscanToPelX[abs], y = pic.ctus[a].pelY + g_zscanToPelY[abs];
        const SPS& sps = pic.cfg.sps;
        if (x >= sps.picWidthInLumaSamples || y >= sps.picHeightInLumaSamples)
            return;
        // CUs have exactly the grid size and are not split at the picture edge, so the grid must
        // not exceed the CTU size and the picture size must be a multiple of it.
        if (log2 > gridLog2)
        {
            for (uint32_t i = 0; i < 4; i++)
                tree(a, abs + i * (1u << (2 * (log2 - 3))), depth + 1);
            return;
        }
        // With a 16x16 grid, the blocks at x = 0, 32, 64 in rows y = 0, 32, 64 are inter; the
        // cells between them, diagonal ones included, are intra.
        if (((x >> gridLog2) & 1) == 0 && ((y >> gridLog2) & 1) == 0)
            interCU(a, abs, depth, log2);
        else
            gen.intraCU(a, abs, depth, log2);
    }
};

// Call this before the picture's records are filled, since the generators read the slice type,
// reference counts and merge limit. List 0 and the merge limit must be at least 1, and list 1 too
// in a B slice, because random indices are drawn from 0 to the count minus 1.
inline void setInter(Slice& slice, int sliceType, int poc, int numPast, int numRef0, int numRef1, uint32_t mergeCand)
{
    slice.nalUnitType = zorv::NAL_UNIT_CODED_SLICE_TRAIL_R;
    slice.sliceType = sliceType;
    slice.poc = poc;
    slice.spsRpsIndex = -1;
    slice.rps = zorv::RPS();
    slice.rps.numNegative = slice.rps.numPictures = numPast;
    for (int i = 0; i < numPast; i++)
    {
        // The references are the pictures directly before this one: at POC 8 with numPast 2 the
        // deltas -1 and -2 name POC 7 and 6.
        slice.rps.deltaPocs[i] = -(i + 1);
        slice.rps.used[i] = true;
    }
    slice.numRefIdx[0] = numRef0;
    slice.numRefIdx[1] = numRef1;
    slice.maxNumMergeCand = mergeCand;
}

} // namespace syntaxtest

#endif
