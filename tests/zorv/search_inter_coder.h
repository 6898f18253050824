// The inter search of one harness picture, shared by the stream tests:
// every CU gets the motion predInterSearch chooses (every second 2Nx2N CU
// its best merge candidate instead), then no residual (a merging 2Nx2N CU
// costed as skip), the residual tree and full cost of
// encodeResAndCalcRdInterCU, or the residual without decision; the CU goes
// into the lab's records and the harness rebuilds it.
#ifndef TESTS_ZORV_SEARCH_INTER_CODER_H
#define TESTS_ZORV_SEARCH_INTER_CODER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/search_depths.h"
#include "tests/zorv/support/hadamard.h"
#include "tests/zorv/syntax_ctu_gen.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/reference.h"
#include "zorv/encoder/search.h"

namespace searchtest {

using namespace zorv;
using harness::CodedPicture;
using streamcheck::Picture;
using syntaxtest::CtuPicture;
using syntaxtest::PU;

// Picture n (1 or 2) of an I, P, low-delay B stream: P refers to picture
// 0, B to both earlier pictures in both lists, nearest first.
inline void lowDelayInterSlice(harness::Sequence& seq, Slice& slice, int n)
{
    syntaxtest::setInter(slice, n == 1 ? P_SLICE : B_SLICE, n, n, n, n == 1 ? 0 : n, 5);
    slice.checkLowDelay = true;
    for (int l = 0; l < 2; l++)
        for (int r = 0; r < slice.numRefIdx[l]; r++)
            seq.setReference(slice, l, r, (size_t)(n - 1 - r));
}

// Sum of squared differences of two w x h blocks.
inline uint64_t blockSse(const pixel* a, intptr_t as, const pixel* b, intptr_t bs, uint32_t w, uint32_t h)
{
    uint64_t sum = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
        {
            const int d = a[y * as + x] - b[y * bs + x];
            sum += (uint64_t)(d * d);
        }
    return sum;
}

// A merge 2Nx2N candidate costed as skip: the prediction as reconstruction,
// no cbf, its distortion recomputed against the source, its bits recounted
// (bypass and skip flags, then the merge index as mvBits) from the depth's starting
// contexts, and rdCost by its formula.
inline void expectSkipCosts(Search& search, const Mode& mode, const CUGeom& geom)
{
    const CUData& cu = mode.cu;
    const Yuv& src = *mode.fencYuv;
    const Yuv& rec = mode.reconYuv;
    const uint32_t size = 1u << geom.log2Size;
    const RDCost& rd = search.rdModel;
    for (uint32_t i = 0; i < geom.numPartitions; i++)
    {
        ASSERT_EQ(cu.predMode[i], MODE_SKIP);
        ASSERT_EQ(cu.cbf[0][i] | cu.cbf[1][i] | cu.cbf[2][i] | cu.tuDepth[i], 0);
    }
    EXPECT_EQ(blockSse(rec.buf[0], rec.size, mode.predYuv.buf[0], mode.predYuv.size, size, size), 0u);
    const uint64_t luma = blockSse(src.buf[0], src.size, rec.buf[0], rec.size, size, size);
    uint64_t chroma = 0;
    for (uint32_t plane = 1; plane < 3; plane++)
    {
        const uint32_t w = size >> cu.chromaShiftH, h = size >> cu.chromaShiftV;
        EXPECT_EQ(blockSse(rec.buf[plane], rec.csize, mode.predYuv.buf[plane], mode.predYuv.csize, w, h), 0u);
        chroma += rd.scaleChromaDist(plane, blockSse(src.buf[plane], src.csize, rec.buf[plane], rec.csize, w, h));
    }
    EXPECT_EQ(mode.lumaDistortion, luma);
    EXPECT_EQ(mode.chromaDistortion, chroma);
    EXPECT_EQ(mode.distortion, luma + chroma);
    EXPECT_EQ(cu.distortion[0], luma + chroma);

    Entropy e;
    e.copyFrom(search.depthScratch[geom.depth].curContexts);
    e.resetBits();
    if (search.slice->pps->transquantBypassEnabled)
        e.encodeBin(cu.losslessFlag[0], e.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
    e.encodeBin(1, e.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
    const uint32_t flagBits = (uint32_t)(e.fracBits >> 15);
    e.codeMergeIndex(cu, 0);
    const uint32_t bits = (uint32_t)(e.fracBits >> 15);
    EXPECT_EQ(mode.totalBits, bits);
    EXPECT_EQ(mode.mvBits, bits - flagBits);
    EXPECT_EQ(mode.coeffBits, 0u);
    EXPECT_EQ(mode.resEnergy, luma);
    ASSERT_EQ(rd.ssimRd, 0u);
    if (rd.psyRd)
    {
        const uint32_t energy = (uint32_t)primitives.block[geom.log2Size - 2].psyCost_pp(src.buf[0], (int)src.size,
                                                                                       rec.buf[0], (int)rec.size);
        EXPECT_EQ(mode.psyEnergy, energy);
        EXPECT_EQ(mode.rdCost, rd.calcPsyRdCost(luma + chroma, bits, energy));
    }
    else
        EXPECT_EQ(mode.rdCost, rd.calcRdCost(luma + chroma, bits));
}

// The search of one inter picture: source planes, motion references of the
// slice's pictures, one record and source buffer per depth.
struct InterCoder : DepthModes
{
    CodedPicture& coded;
    Search search;
    MotionReference refs[2][MAX_NUM_REF + 1];
    int skipped = 0;   // merge 2Nx2N CUs costed as skip
    int twoByTwo = 0;
    bool ready = false;

    InterCoder(CodedPicture& c, const Picture& src) : coded(c)
    {
        zorv_param& p = coded.param;
        Slice& slice = coded.lab.slice;
        // The stream's lists, as the SPS carries them.
        if (!coded.setSource(src) || !search.initSearch(p, *coded.lab.cfg.scalingList))
            return;
        for (int l = 0; l < 2; l++)
            for (int r = 0; r < slice.numRefIdx[l]; r++)
            {
                if (refs[l][r].init(slice.refRecons[l][r], slice.weights[l][r], p))
                    return;
                // The frame encoder weights the reference's rows as they finish.
                if (refs[l][r].isWeighted)
                    refs[l][r].applyWeight(coded.lab.rows - 1, coded.lab.rows, coded.lab.rows - 1, 0);
            }
        slice.motionRefs = refs;
        search.slice = &slice;
        search.frame = &coded.frame;
        if (search.setLambdaFromQP(coded.lab.ctus[0], slice.sliceQp) < 0)
            return;
        ready = create(p, coded.lab.log2Ctu) && twins[0].create(p, coded.lab.log2Ctu) &&
                twins[1].create(p, coded.lab.log2Ctu);
    }

    // Searches the CU of the given part mode at (ctu, abs, depth), puts the
    // chosen motion (every second 2Nx2N CU merging) into the lab's records
    // (without residual: skipped, and costed as skip, when a 2Nx2N CU
    // merges) and rebuilds it. Returns the search's record.
    // qp: the CU's QP (the slice QP when negative).
    const CUData& code(uint32_t a, uint32_t abs, uint32_t depth, PartMode part, int qp = -1)
    {
        CtuPicture& lab = coded.lab;
        const zorv_param& p = coded.param;
        const CUGeom geom = searchtest::cuGeomAt(lab.log2Ctu, abs, depth);
        // checkIntra never sees a 64x64 CU; the cheap candidate does.
        if (intraEvery && !(cuCount++ % intraEvery) && (geom.log2Size < 6 || rdLevel < 5))
            return codeIntra(a, abs, depth, qp < 0 ? lab.slice.sliceQp : qp);
        Mode& mode = modes[depth];
        CUData& cu = mode.cu;
        if (qp < 0)
            qp = lab.slice.sliceQp;
        if (search.setLambdaFromQP(lab.ctus[a], qp) < 0)
        {
            ADD_FAILURE() << "no cost tables for QP " << qp;
            return modes[depth].cu;
        }
        cu.initSubCU(lab.ctus[a], geom, qp);
        memset(cu.losslessFlag, lossless, geom.numPartitions);
        // As the CU decision loads it from the neighbouring CTUs.
        if (search.limitTU & 4)
            search.maxTUDepth = neighbourDepth;
        memset(cu.partMode, part, geom.numPartitions);
        memset(cu.predMode, MODE_INTER, geom.numPartitions);
        fenc[depth].copyFromPicYuv(coded.source, a, abs);
        mode.fencYuv = &fenc[depth];
        mode.sa8dBits = 0;
        uint32_t masks[2] = { 0, 0 };
        search.predInterSearch(mode, geom, p.inputCsp != Chroma400, masks);
        if (part == PART_2Nx2N && (twoByTwo++ & 1))
        {
            // Every second 2Nx2N CU takes its best merge candidate instead,
            // as the CU decision's merge check would.
            PredictionUnit unit(cu, geom, 0);
            Search::MergeData m;
            search.mergeEstimation(cu, geom, unit, 0, m);
            cu.mergeFlag[0] = 1;
            cu.mvpIndex[0][0] = (uint8_t)m.index;
            cu.setPUInterDir((uint8_t)m.dir, 0, 0);
            for (int l = 0; l < 2; l++)
            {
                cu.setPUMv(l, m.mvField[l].mv, 0, 0);
                cu.setPURefIdx(l, (int8_t)m.mvField[l].refIdx, 0, 0);
            }
            search.motionCompensation(cu, unit, mode.predYuv, true, p.inputCsp != Chroma400);
        }

        std::vector<PU> pus;
        for (uint32_t puIdx = 0; puIdx < nbPartsTable[part]; puIdx++)
        {
            PredictionUnit unit(cu, geom, (int)puIdx);
            const uint32_t i = unit.puAbsPartIdx;
            PU pu;
            pu.merge = cu.mergeFlag[i];
            pu.mergeIdx = cu.mvpIndex[0][i];
            pu.interDir = cu.interDir[i];
            for (int l = 0; l < 2; l++)
            {
                pu.refIdx[l] = cu.refIndex[l][i];
                pu.mv[l] = cu.mv[l][i];
                pu.mvd[l] = cu.mvd[l][i];
                pu.mvpIdx[l] = pu.merge ? 0 : cu.mvpIndex[l][i];
            }
            pus.push_back(pu);
        }
        search.entropyCoder.resetEntropy(lab.slice);
        search.depthScratch[depth].curContexts.copyFrom(search.entropyCoder);
        bool skip = part == PART_2Nx2N && pus[0].merge;
        if (beforeResidual)
            beforeResidual(geom, mode);
        if (residual == NO_RESIDUAL)
        {
            if (skip)
            {
                search.encodeResAndCalcRdSkipCU(mode);
                expectSkipCosts(search, mode, geom);
                skipped++;
            }
        }
        else
            skip = codeResidual(mode, geom);
        if (afterResidual)
            afterResidual();
        lab.interCU(a, abs, depth, part, pus, skip);
        lab.setLossless(a, abs, lossless);
        if (residual != NO_RESIDUAL)
        {
            store(a, abs, cu, skip);
            skipped += skip;
        }
        coded.reconstructCU(a, abs);
        if (residual != NO_RESIDUAL)
            expectReconIs(mode.reconYuv, a, abs, geom.log2Size);
        return cu;
    }

    // ---- Residual
    enum Residual { NO_RESIDUAL, RD_RESIDUAL, PLAIN_RESIDUAL };
    Residual residual = NO_RESIDUAL;
    bool lossless = false;
    int qgDepth = -1;           // the delta-QP group depth; -1 none
    int rdLevel = 3;
    int neighbourDepth = -1;    // maxTUDepth for the neighbour TU limit
    // Around each CU's residual, once its prediction is final (the CU
    // depth's curContexts hold the CU's starting state).
    std::function<void(const CUGeom&, Mode&)> beforeResidual;
    std::function<void()> afterResidual;
    ShortYuv keptResidual;      // the residual tree's kept residual, for the tree oracle
    Yuv keptRecon;

    // What the residual trees kept, over every oracle-checked CU.
    struct TreeStats
    {
        int cus = 0, bitsChecked = 0, lumaTSkip = 0, lumaRegularTried = 0, chromaTSkip = 0,
            chromaRegularTried = 0, chromaTSkipChecked = 0, split = 0, wholeOverSplit = 0, coded = 0, becameSkip = 0;
    } stats;

    bool createResidualBuffers()
    {
        const uint32_t size = 1u << coded.lab.log2Ctu;
        return keptResidual.create(size, coded.param.inputCsp) && keptRecon.create(size, coded.param.inputCsp);
    }

    ~InterCoder()
    {
        keptResidual.destroy();
        keptRecon.destroy();
        coded.lab.slice.motionRefs = nullptr;
    }

    // ---- Intra CUs of inter pictures
    int intraEvery = 0;         // every n-th CU (below 64x64 at rd 5 and 6) is an intra candidate
    int cuCount = 0;
    int intraCoded = 0, intraNxN = 0, intra64 = 0;
    DepthModes intraModes;

    // The intra candidate of the CU: checkIntra at rd 5 and 6 (every second
    // 8x8 CU as NxN), else checkIntraInInter + encodeIntraInInter, coded
    // as the CU; its cost from its distortion recomputed and its own bits.
    const CUData& codeIntra(uint32_t a, uint32_t abs, uint32_t depth, int qp)
    {
        CtuPicture& lab = coded.lab;
        const CUGeom geom = searchtest::cuGeomAt(lab.log2Ctu, abs, depth);
        const uint32_t n = geom.numPartitions;
        if (!intraModes.modes[0].predYuv.buf[0] && !intraModes.create(coded.param, lab.log2Ctu))
        {
            ADD_FAILURE() << "intra buffers";
            return intraModes.modes[depth].cu;
        }
        Mode& mode = intraModes.modes[depth];
        CUData& cu = mode.cu;
        if (search.setLambdaFromQP(lab.ctus[a], qp) < 0)
        {
            ADD_FAILURE() << "no cost tables for QP " << qp;
            return cu;
        }
        cu.initSubCU(lab.ctus[a], geom, qp);
        memset(cu.losslessFlag, lossless, n);
        memset(cu.predMode, MODE_INTRA, n);
        memset(cu.partMode, PART_2Nx2N, n);
        memset(cu.lumaIntraMode, INTRA_MODE_UNSET, n);
        if (cu.chromaFormat)
            memset(cu.chromaIntraMode, INTRA_MODE_UNSET, n);
        intraModes.fenc[depth].copyFromPicYuv(coded.source, a, abs);
        mode.fencYuv = &intraModes.fenc[depth];
        search.entropyCoder.resetEntropy(lab.slice);
        search.depthScratch[depth].curContexts.copyFrom(search.entropyCoder);
        const bool nxn = rdLevel >= 5 && geom.log2Size == 3 && (intraCoded & 1);
        if (rdLevel >= 5)
            search.checkIntra(mode, geom, nxn ? PART_NxN : PART_2Nx2N);
        else
        {
            std::vector<pixel> unfiltered;
            if (geom.log2Size == 6)
            {
                // The reference samples before the search halves them.
                Predict::IntraNeighbors nb;
                Predict::initIntraNeighbors(cu, 0, 0, true, &nb);
                search.initAdiPattern(cu, geom, 0, nb, -1);
                unfiltered.assign(search.intraRefSamples[0], search.intraRefSamples[0] + 257);
            }
            search.checkIntraInInter(mode, geom);
            if (geom.log2Size == 6)
                expectHalfSizeEstimate(mode, unfiltered);
            search.encodeIntraInInter(mode, geom);
        }
        uint64_t luma;
        const uint64_t all = cuDistortion(*mode.fencYuv, mode.reconYuv, geom.log2Size, luma);
        EXPECT_EQ(mode.lumaDistortion, luma);
        EXPECT_EQ(mode.distortion, all);
        EXPECT_EQ(mode.rdCost, formula(all, mode.totalBits, energy(cu, *mode.fencYuv, mode.reconYuv, 0,
                                                                   geom.log2Size)));

        std::vector<uint8_t> lumaModes = { cu.lumaIntraMode[0] };
        std::vector<uint8_t> chroma = { cu.chromaFormat ? cu.chromaIntraMode[0] : (uint8_t)DM_CHROMA_IDX };
        if (nxn)
        {
            lumaModes = { cu.lumaIntraMode[0], cu.lumaIntraMode[1], cu.lumaIntraMode[2], cu.lumaIntraMode[3] };
            if (cu.chromaFormat == Chroma444)
                chroma = { cu.chromaIntraMode[0], cu.chromaIntraMode[1], cu.chromaIntraMode[2], cu.chromaIntraMode[3] };
        }
        lab.intraCU(a, abs, depth, nxn ? PART_NxN : PART_2Nx2N, lumaModes, chroma);
        lab.setLossless(a, abs, lossless);
        CUData& dst = lab.ctus[a];
        memcpy(dst.qp + abs, cu.qp, n);
        memcpy(dst.tuDepth + abs, cu.tuDepth, n);
        const uint32_t shift = cu.chromaShiftH + cu.chromaShiftV;
        for (int plane = 0; plane < (cu.chromaFormat ? 3 : 1); plane++)
        {
            memcpy(dst.transformSkip[plane] + abs, cu.transformSkip[plane], n);
            const uint32_t values = plane ? (16 * n) >> shift : 16 * n;
            memcpy(lab.coeff(a, plane, abs), cu.coeff[plane], values * sizeof(int16_t));
        }
        coded.reconstructCU(a, abs);
        expectReconIs(mode.reconYuv, a, abs, geom.log2Size);
        intraCoded++;
        intraNxN += nxn;
        intra64 += geom.log2Size == 6;
        return cu;
    }

    // checkIntraInInter at 64x64: the modes are judged at half size, on the
    // 2x2 means of the source against predictions from the pairwise means
    // of the reference samples; the chosen mode costs 4 x its SA8D plus
    // lambda times its bits, and no mode is strictly cheaper.
    void expectHalfSizeEstimate(const Mode& mode, const std::vector<pixel>& unfiltered)
    {
        const CUData& cu = mode.cu;
        Search& s = search;
        for (uint32_t i = 0; i < 128; i++)
        {
            const pixel half = (pixel)((unfiltered[1 + 2 * i] + unfiltered[2 + 2 * i] + 1) >> 1);
            ASSERT_EQ(s.intraRefSamples[0][1 + i], half) << "reference " << i;
            ASSERT_EQ(s.intraRefSamples[1][1 + i], half) << "smoothed reference " << i;
        }
        EXPECT_EQ(s.intraRefSamples[1][0], unfiltered[0]);
        const Yuv& src = *mode.fencYuv;
        std::vector<pixel> scaled(32 * 32), pred(32 * 32);
        for (uint32_t y = 0; y < 32; y++)
            for (uint32_t x = 0; x < 32; x++)
            {
                const pixel* p = src.buf[0] + 2 * y * src.size + 2 * x;
                scaled[y * 32 + x] = (pixel)((p[0] + p[1] + p[src.size] + p[src.size + 1] + 2) >> 2);
            }
        s.entropyCoder.loadIntraDirModeLuma(s.depthScratch[cu.depth[0]].curContexts);
        uint32_t mpm[3];
        uint64_t mpms;
        const uint32_t rem = s.getIntraRemModeBits(cu, 0, mpm, mpms);
        const uint32_t chosen = cu.lumaIntraMode[0];
        uint64_t best = UINT64_MAX;
        for (uint32_t m = 0; m < 35; m++)
        {
            s.predIntraLumaAng(m, pred.data(), 32, 5);
            const uint32_t state = s.entropyCoder.contextState[CTX_INTRA_PRED_MODE];
            const uint32_t flag = (uint32_t)(((s.entropyCoder.fracBits & 32767) +
                                              g_entropyBits[state ^ ((mpms >> m) & 1)]) >> 15);
            const uint32_t bits = flag + (m == mpm[0] ? 1 : m == mpm[1] || m == mpm[2] ? 2 : 5);
            if (!((mpms >> m) & 1))
            {
                EXPECT_EQ(bits, rem);
            }
            const uint32_t dist = 4 * (uint32_t)testsupport::modelSa8d(scaled.data(), 32, pred.data(), 32, 32, 32);
            const uint64_t cost = dist + ((uint64_t)bits * s.rdModel.lambda + 128) / 256;
            best = std::min(best, cost);
            if (m == chosen)
            {
                EXPECT_EQ(mode.distortion, dist);
                EXPECT_EQ(mode.sa8dBits, bits);
                EXPECT_EQ(mode.sa8dCost, cost);
            }
        }
        EXPECT_EQ(mode.sa8dCost, best) << "a cheaper mode than " << chosen;
    }

    // Codes the residual of the predicted CU; true when it became skip.
    bool codeResidual(Mode& mode, const CUGeom& geom)
    {
        CUData& cu = mode.cu;
        const int csp = coded.param.inputCsp;
        if (residual == RD_RESIDUAL)
        {
            checkTree(mode, geom);
            const Search::ResidualContext context = search.residualContext(cu);
            search.encodeResAndCalcRdInterCU(mode, geom);
            expectInterCosts(mode, geom);
            if (checkAdoption && cu.partMode[0] == PART_2Nx2N)
                expectAdoptedTreeIsCodedAfresh(mode, context, geom);
            // A lossless CU never drops its residual: it reproduces the source.
            if (lossless)
            {
                EXPECT_EQ(mode.distortion, 0u);
            }
            stats.becameSkip += cu.isSkipped(0);
            return cu.isSkipped(0);
        }
        // Without decision, as the rd 0 residual pass codes a CU.
        ShortYuv& resi = search.depthScratch[geom.depth].tmpResidual;
        resi.subtract(*mode.fencYuv, mode.predYuv, geom.log2Size, csp);
        uint32_t range[2];
        cu.getInterTUQtDepthRange(range, 0);
        search.residualTransformQuantInter(mode, geom, 0, 0, range);
        const bool hasResidual = cu.getQtRootCbf(0);
        if (cu.mergeFlag[0] && cu.partMode[0] == PART_2Nx2N && !hasResidual)
            memset(cu.predMode, MODE_SKIP, geom.numPartitions);
        if (hasResidual)
            mode.reconYuv.addClip(mode.predYuv, resi, geom.log2Size, csp);
        else
            mode.reconYuv.copyFromYuv(mode.predYuv);
        return cu.isSkipped(0);
    }

    // The kept coefficient blocks (by the search's cbfs) of the TU tree
    // into the lab's records; blocks whose cbf is 0 are left empty.
    void keepCoded(const CUData& cu, uint32_t a, uint32_t abs, uint32_t at, uint32_t d)
    {
        CtuPicture& lab = coded.lab;
        const uint32_t log2 = cu.log2Size[0] - d;
        if (cu.tuDepth[at] > d)
        {
            for (uint32_t i = 0; i < 4; i++)
                keepCoded(cu, a, abs, at + i * (1u << (2 * (log2 - 3))), d + 1);
            return;
        }
        const uint32_t n = 1u << (2 * log2);
        const bool y = (cu.cbf[0][at] >> d) & 1;
        int16_t* dst = lab.coeff(a, 0, abs + at);
        for (uint32_t i = 0; i < n; i++)
            dst[i] = y ? cu.coeff[0][(at << 4) + i] : 0;
        const uint32_t hs = cu.chromaShiftH, vs = cu.chromaShiftV;
        if (!cu.chromaFormat || (log2 - hs < 2 && (at & 3)))
            return;
        const uint32_t log2C = std::max(log2 - hs, 2u);
        const uint32_t nC = 1u << (2 * log2C);
        const uint32_t parts = log2 - hs < 2 ? 4 : 1u << (2 * (log2 - 2));
        const bool is422 = cu.chromaFormat == Chroma422;
        for (int p = 1; p < 3; p++)
            for (uint32_t b = 0; b < (is422 ? 2u : 1u); b++)
            {
                const bool coded = is422 ? (cu.cbf[p][at + b * parts / 2] >> (d + 1)) & 1 : (cu.cbf[p][at] >> d) & 1;
                int16_t* to = lab.coeff(a, p, abs + at) + b * nC;
                const int16_t* from = cu.coeff[p] + ((at << 4) >> (hs + vs)) + b * nC;
                for (uint32_t i = 0; i < nC; i++)
                    to[i] = coded ? from[i] : 0;
            }
    }

    // The coded fields of the search's record into the lab's records.
    void store(uint32_t a, uint32_t abs, const CUData& cu, bool skip)
    {
        CtuPicture& lab = coded.lab;
        const uint32_t n = cu.numPartitions;
        CUData& dst = lab.ctus[a];
        memcpy(dst.qp + abs, cu.qp, n);
        if (skip)
            return;
        memcpy(dst.tuDepth + abs, cu.tuDepth, n);
        for (int p = 0; p < (cu.chromaFormat ? 3 : 1); p++)
            memcpy(dst.transformSkip[p] + abs, cu.transformSkip[p], n);
        if (cu.getQtRootCbf(0))
            keepCoded(cu, a, abs, 0, 0);
        else
            memset(dst.tuDepth + abs, 0, n);   // and every block stays empty
    }

    // The harness rebuild of the CU equals the search's reconstruction.
    void expectReconIs(const Yuv& rec, uint32_t a, uint32_t abs, uint32_t log2Size)
    {
        PicYuv& pic = coded.recon;
        const int csp = coded.param.inputCsp;
        for (uint32_t p = 0; p < (csp ? 3u : 1u); p++)
        {
            const uint32_t w = p ? (1u << log2Size) >> pic.chromaShiftH : 1u << log2Size;
            const uint32_t h = p ? (1u << log2Size) >> pic.chromaShiftV : 1u << log2Size;
            const uint32_t stride = p ? rec.csize : rec.size;
            const pixel* at = pic.getPlaneAddr(p, a, abs);
            const intptr_t ps = p ? pic.strideC : pic.stride;
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++)
                    ASSERT_EQ(rec.buf[p][y * stride + x], at[y * ps + x])
                        << "CTU " << a << " CU " << abs << " plane " << p;
        }
    }

    // Luma SSE plus the scaled chroma SSEs of two CU-sized pictures.
    uint64_t cuDistortion(const Yuv& a, const Yuv& b, uint32_t log2Size, uint64_t& luma) const
    {
        const uint32_t size = 1u << log2Size;
        luma = blockSse(a.buf[0], a.size, b.buf[0], b.size, size, size);
        uint64_t all = luma;
        if (coded.param.inputCsp)
            for (uint32_t plane = 1; plane < 3; plane++)
            {
                const uint32_t w = size >> a.chromaShiftH, h = size >> a.chromaShiftV;
                all += search.rdModel.scaleChromaDist(
                    plane, blockSse(a.buf[plane], a.csize, b.buf[plane], b.csize, w, h));
            }
        return all;
    }

    // The energy term of the cost of a luma block: psy cost or SSIM
    // distortion of the source against the reconstruction.
    uint32_t energy(const CUData& cu, const Yuv& src, const Yuv& rec, uint32_t at, uint32_t log2) const
    {
        if (search.rdModel.psyRd)
            return (uint32_t)primitives.block[log2 - 2].psyCost_pp(src.getLumaAddr(at), (int)src.size,
                                                                   rec.getLumaAddr(at), (int)rec.size);
        if (search.rdModel.ssimRd)
            return (uint32_t)search.quant.ssimDistortion(cu, src.getLumaAddr(at), src.size, rec.getLumaAddr(at),
                                                         rec.size, log2, TEXT_LUMA, at);
        return 0;
    }

    uint64_t formula(uint64_t d, uint32_t bits, uint32_t e) const
    {
        const RDCost& rd = search.rdModel;
        return rd.psyRd ? rd.calcPsyRdCost(d, bits, e) : rd.ssimRd ? rd.calcSsimRdCost(d, bits, e)
                                                                  : rd.calcRdCost(d, bits);
    }

    // Sum of the leaves' luma energies of the kept tree.
    uint32_t leafEnergy(const CUData& cu, const Yuv& src, const Yuv& rec, uint32_t at, uint32_t d) const
    {
        const uint32_t log2 = cu.log2Size[0] - d;
        if (cu.tuDepth[at] > d)
        {
            uint32_t sum = 0;
            for (uint32_t i = 0; i < 4; i++)
                sum += leafEnergy(cu, src, rec, at + i * (1u << (2 * (log2 - 3))), d + 1);
            return sum;
        }
        return energy(cu, src, rec, at, log2);
    }

    // The residual tree's own cost of the CU against its kept coding: the
    // distortion of prediction + kept residual, the leaves' energies, and
    // for an 8x8 CU of four 4x4 TUs (4:0:0 or 4:2:0) the bits recounted
    // coding by coding; a rejected trial's share in any of them fails.
    void checkTree(Mode& mode, const CUGeom& geom)
    {
        CUData& cu = mode.cu;
        const int csp = coded.param.inputCsp;
        ShortYuv& resi = search.depthScratch[geom.depth].tmpResidual;
        resi.subtract(*mode.fencYuv, mode.predYuv, geom.log2Size, csp);
        uint32_t range[2];
        cu.getInterTUQtDepthRange(range, 0);
        Entropy initial;
        initial.copyFrom(search.depthScratch[geom.depth].curContexts);
        search.entropyCoder.copyFrom(initial);
        // The neighbours' depth limit is the caller's to clamp: the tree
        // alone runs without it.
        const int32_t neighbours = search.maxTUDepth;
        if (search.limitTU & 6)
            search.maxTUDepth = -1;
        Search::Cost cost;
        search.estimateResidualQT(mode, geom, 0, 0, resi, cost, range, -1);
        if (search.limitTU & 4)
            search.maxTUDepth = neighbours;
        stats.cus++;

        search.saveResidualQTData(cu, keptResidual, 0, 0);
        Yuv& rec = keptRecon;
        rec.addClip(mode.predYuv, keptResidual, geom.log2Size, csp);
        // Only the planes with a cbf hold a kept residual.
        const uint32_t size = 1u << geom.log2Size;
        for (uint32_t i = 0; i < geom.numPartitions; i++)
        {
            const uint32_t log2 = geom.log2Size - cu.tuDepth[i];
            stats.split += cu.tuDepth[i] != 0 && (i % (1u << (2 * (log2 - 2)))) == 0;
            stats.coded += (cu.cbf[0][i] >> cu.tuDepth[i]) & 1;
        }
        stats.wholeOverSplit += cu.tuDepth[0] == 0 && range[0] < geom.log2Size && range[1] >= geom.log2Size &&
                                cu.partMode[0] == PART_2Nx2N;
        uint64_t luma;
        EXPECT_EQ(cost.distortion, cuDistortion(*mode.fencYuv, rec, geom.log2Size, luma));
        EXPECT_EQ(cost.energy, leafEnergy(cu, *mode.fencYuv, rec, 0, 0));
        (void)size;

        if (geom.log2Size == 3 && range[0] == 2 && range[1] == 2 && (csp == Chroma400 || csp == Chroma420))
        {
            uint32_t bits;
            if (recountFourByFour(cu, initial, bits))
            {
                stats.bitsChecked++;
                EXPECT_EQ(cost.bits, bits);
            }
        }
        EXPECT_EQ(cost.rdcost, formula(cost.distortion, cost.bits, cost.energy));
    }

    // The bits of an 8x8 CU coded as four 4x4 luma TUs (and one 4x4 chroma
    // block per plane with the first): each kept block's coefficients on
    // the coder state (fraction included) its trial ran on: a TU starts
    // after the previous TU's cbf bin; the regular luma block there, the
    // regular chroma blocks after it (Cr after Cb); transform-skipped
    // blocks after their own cbf bin, from the TU's start (Cr after Cb);
    // then the tree's cbf bins on the CU's starting state. False when a
    // kept block's state depended on a rejected trial's coefficients.
    bool recountFourByFour(const CUData& cu, const Entropy& initial, uint32_t& bits)
    {
        const bool tskipOn = coded.lab.slice.pps->transformSkipEnabled && !cu.losslessFlag[0];
        Entropy e;
        e.copyFrom(initial);
        bits = 0;
        auto count = [&](Entropy& t, TextType plane, const int16_t* c, uint32_t at, bool ts, uint32_t ctx) {
            t.resetBits();
            const uint32_t before = (uint32_t)(t.fracBits >> 15);
            if (!ts)
            {
                t.codeCoeffNxN(cu, c, at, 2, plane);
                return (uint32_t)(t.fracBits >> 15) - before;
            }
            t.encodeBin(1, t.contextState[ctx]);
            const uint64_t from = t.fracBits;
            t.codeCoeffNxN(cu, c, at, 2, plane);
            return (uint32_t)((t.fracBits - from) >> 15);
        };
        for (uint32_t k = 0; k < 4; k++)
        {
            const bool y = (cu.cbf[0][k] >> 1) & 1;
            const bool ts = cu.transformSkip[0][k] != 0;
            Entropy regular;   // after the regular luma trial
            regular.copyFrom(e);
            const bool regularKnown = y && !ts;
            if (y)
            {
                Entropy t;
                t.copyFrom(e);
                bits += count(ts ? t : regular, TEXT_LUMA, cu.coeff[0] + k * 16, k, ts, CTX_QT_CBF);
            }
            if (tskipOn)
            {
                stats.lumaTSkip += ts;
                stats.lumaRegularTried += !ts && y;
            }
            if (!k && cu.chromaFormat)
            {
                const bool cb = (cu.cbf[1][0] >> 1) & 1, cr = (cu.cbf[2][0] >> 1) & 1;
                const bool tsCb = cu.transformSkip[1][0] != 0, tsCr = cu.transformSkip[2][0] != 0;
                if (tskipOn)
                {
                    stats.chromaTSkip += tsCb + tsCr;
                    stats.chromaRegularTried += (!tsCb && cb) + (!tsCr && cr);
                }
                if ((!tsCb && cb && !regularKnown) || (cr && !tsCr && (tsCb || !cb || !regularKnown)) ||
                    (cr && tsCr && !tsCb))
                    return false;
                Entropy skipped;   // the transform-skip trials' coder
                skipped.copyFrom(e);
                if (cb)
                    bits += count(tsCb ? skipped : regular, TEXT_CHROMA_U, cu.coeff[1], 0, tsCb, CTX_QT_CBF + 2);
                if (cr)
                    bits += count(tsCr ? skipped : regular, TEXT_CHROMA_V, cu.coeff[2], 0, tsCr, CTX_QT_CBF + 2);
                stats.chromaTSkipChecked += tsCb || tsCr;
            }
            e.encodeBin(y, e.contextState[CTX_QT_CBF]);
        }
        Entropy t;
        t.copyFrom(initial);
        t.resetBits();
        const uint32_t before = (uint32_t)(t.fracBits >> 15);
        if (cu.chromaFormat)
            for (int p = 1; p < 3; p++)
                t.encodeBin((cu.cbf[p][0] >> 1) & 1, t.contextState[CTX_QT_CBF + 2]);
        for (uint32_t k = 0; k < 4; k++)
            t.encodeBin((cu.cbf[0][k] >> 1) & 1, t.contextState[CTX_QT_CBF]);
        bits += (uint32_t)(t.fracBits >> 15) - before;
        return true;
    }

    // Twins of a coded 2Nx2N CU: its motion and prediction, merging where it
    // did not or the other way round, so their own bits differ.
    DepthModes twins[2];
    bool checkAdoption = false;   // every RD-coded 2Nx2N CU checked as below

    // The tree the coded CU chose, adopted by a twin, gives the twin the
    // record, bits, costs and reconstruction coding it afresh gives; under
    // TU limits it is not taken, nor when one sample of the prediction or
    // the chroma QP differs.
    void expectAdoptedTreeIsCodedAfresh(const Mode& mode, const Search::ResidualContext& context,
                                        const CUGeom& geom)
    {
        const uint32_t n = geom.numPartitions;
        Mode* twin[2] = { &twins[0].modes[geom.depth], &twins[1].modes[geom.depth] };
        for (Mode* t : twin)
        {
            t->cu.initLosslessCU(mode.cu, geom);
            memcpy(t->cu.losslessFlag, mode.cu.losslessFlag, n);
            // As before coding: checkDQP may have moved the coded CU's QP.
            memset(t->cu.qp, context.cuQp, n);
            memset(t->cu.predMode, MODE_INTER, n);
            memset(t->cu.mergeFlag, !mode.cu.mergeFlag[0], n);
            t->fencYuv = mode.fencYuv;
            t->predYuv.copyFromYuv(mode.predYuv);
        }
        const bool repeats = search.residualTreeRepeats(*twin[0], mode, context, geom);
        EXPECT_EQ(repeats, !search.limitTU);
        if (!repeats)
            return;
        Search::ResidualContext otherQp = context;
        otherQp.quantQp[2]++;
        EXPECT_FALSE(search.residualTreeRepeats(*twin[0], mode, otherQp, geom));
        const bool chroma = coded.param.inputCsp != Chroma400;
        for (uint32_t plane = 0; plane < (chroma ? 3u : 1u); plane += 2)
        {
            Yuv& pred = twin[1]->predYuv;
            const uint32_t side = (1u << geom.log2Size) >> (plane ? pred.chromaShiftV : 0);
            pixel& last = pred.buf[plane][(side - 1) * (plane ? pred.csize : pred.size) +
                                          (((1u << geom.log2Size) >> (plane ? pred.chromaShiftH : 0)) - 1)];
            last ^= 1;
            EXPECT_FALSE(search.residualTreeRepeats(*twin[1], mode, context, geom)) << "plane " << plane;
            last ^= 1;
        }

        search.adoptInterResidual(*twin[0], mode, geom);
        search.encodeResAndCalcRdInterCU(*twin[1], geom);
        expectInterCosts(*twin[0], geom);
        const Mode& a = *twin[0];
        const Mode& b = *twin[1];
        EXPECT_EQ(a.rdCost, b.rdCost);
        EXPECT_EQ(a.totalBits, b.totalBits);
        EXPECT_EQ(a.mvBits, b.mvBits);
        EXPECT_EQ(a.coeffBits, b.coeffBits);
        EXPECT_EQ(a.distortion, b.distortion);
        EXPECT_EQ(a.chromaDistortion, b.chromaDistortion);
        EXPECT_EQ(a.psyEnergy, b.psyEnergy);
        EXPECT_EQ(a.ssimEnergy, b.ssimEnergy);
        EXPECT_EQ(a.resEnergy, b.resEnergy);
        EXPECT_EQ(0, memcmp(a.cu.tuDepth, b.cu.tuDepth, n));
        EXPECT_EQ(0, memcmp(a.cu.predMode, b.cu.predMode, n));
        EXPECT_EQ(0, memcmp(a.cu.qp, b.cu.qp, n));
        // The coefficients of the coded TUs (the others are never read):
        // a chroma block of 4x4 luma TUs, unless 4:4:4, is coded by their
        // parent.
        const uint32_t chromaShift = a.predYuv.chromaShiftH + a.predYuv.chromaShiftV;
        for (uint32_t p = 0; p < (chroma ? 3u : 1u); p++)
        {
            SCOPED_TRACE(p);
            EXPECT_EQ(0, memcmp(a.cu.cbf[p], b.cu.cbf[p], n));
            EXPECT_EQ(0, memcmp(a.cu.transformSkip[p], b.cu.transformSkip[p], n));
            const uint32_t per = p ? 16u >> chromaShift : 16u;
            for (uint32_t i = 0; i < n; i++)
            {
                uint32_t depth = a.cu.tuDepth[i];
                if (p && chromaShift && geom.log2Size - depth == 2)
                    depth--;
                if ((a.cu.cbf[p][i] >> depth) & 1)
                {
                    EXPECT_EQ(0, memcmp(a.cu.coeff[p] + i * per, b.cu.coeff[p] + i * per, per * sizeof(int16_t)))
                        << "part " << i;
                }
            }
        }
        expectSameYuv(a.reconYuv, b.reconYuv, geom.log2Size, chroma);
    }

    static void expectSameYuv(const Yuv& a, const Yuv& b, uint32_t log2Size, bool chroma)
    {
        for (uint32_t p = 0; p < (chroma ? 3u : 1u); p++)
        {
            const uint32_t w = (1u << log2Size) >> (p ? a.chromaShiftH : 0);
            const uint32_t h = (1u << log2Size) >> (p ? a.chromaShiftV : 0);
            const uint32_t sa = p ? a.csize : a.size, sb = p ? b.csize : b.size;
            for (uint32_t y = 0; y < h; y++)
                ASSERT_EQ(0, memcmp(a.buf[p] + y * sa, b.buf[p] + y * sb, w * sizeof(pixel)))
                    << "plane " << p << " row " << y;
        }
    }

    // An encodeResAndCalcRdInterCU candidate's cost from its own parts:
    // distortion of reconYuv, bits recounted through the CU writers from the
    // depth's starting contexts (a residual-free merge 2Nx2N as skip), the
    // delta QP priced once for a group-starting CU with residual, rdCost by
    // its formula.
    void expectInterCosts(const Mode& mode, const CUGeom& geom)
    {
        const CUData& cu = mode.cu;
        const Yuv& src = *mode.fencYuv;
        uint64_t luma;
        const uint64_t all = cuDistortion(src, mode.reconYuv, geom.log2Size, luma);
        EXPECT_EQ(mode.lumaDistortion, luma);
        EXPECT_EQ(mode.distortion, all);
        EXPECT_EQ(cu.distortion[0], all);

        Entropy e;
        e.copyFrom(search.depthScratch[geom.depth].curContexts);
        e.resetBits();
        if (search.slice->pps->transquantBypassEnabled)
            e.encodeBin(cu.losslessFlag[0], e.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
        const bool skip = cu.isSkipped(0);
        e.encodeBin(skip, e.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
        const uint32_t mark = (uint32_t)(e.fracBits >> 15);
        uint32_t bits, mvBits;
        if (skip)
        {
            EXPECT_TRUE(cu.mergeFlag[0] && cu.partMode[0] == PART_2Nx2N && !cu.getQtRootCbf(0));
            e.codeMergeIndex(cu, 0);
            bits = (uint32_t)(e.fracBits >> 15);
            mvBits = bits - mark;
            EXPECT_EQ(mode.coeffBits, 0u);
        }
        else
        {
            e.encodeBin(0, e.contextState[CTX_PRED_MODE]);
            e.codePartSize(cu, 0, geom.depth);
            e.codePredInfo(cu, 0);
            mvBits = (uint32_t)(e.fracBits >> 15) - mark;
            uint32_t range[2];
            cu.getInterTUQtDepthRange(range, 0);
            bool codeDQP = false;
            e.codeCoeff(cu, 0, codeDQP, range);
            bits = (uint32_t)(e.fracBits >> 15);
            EXPECT_EQ(mode.coeffBits, bits - mvBits - mark);
        }
        EXPECT_EQ(mode.mvBits, mvBits);
        uint32_t dqpBits = 0;
        if (qgDepth >= 0 && (int)geom.depth <= qgDepth && cu.getQtRootCbf(0))
        {
            e.resetBits();
            e.codeDeltaQP(cu, 0);
            dqpBits = rdLevel >= 3 ? (uint32_t)(e.fracBits >> 15) : 1;
        }
        EXPECT_EQ(mode.totalBits, bits + dqpBits);
        const uint32_t en = energy(cu, src, mode.reconYuv, 0, geom.log2Size);
        if (search.rdModel.psyRd)
        {
            EXPECT_EQ(mode.psyEnergy, en);
        }
        else if (search.rdModel.ssimRd)
        {
            EXPECT_EQ(mode.ssimEnergy, en);
        }
        EXPECT_EQ(mode.resEnergy, blockSse(src.buf[0], src.size, mode.predYuv.buf[0], mode.predYuv.size,
                                           1u << geom.log2Size, 1u << geom.log2Size));
        EXPECT_EQ(mode.rdCost, formula(all, mode.totalBits, en));
    }
};

} // namespace searchtest

#endif
