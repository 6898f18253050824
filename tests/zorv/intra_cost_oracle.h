// The cost oracle of an intra candidate: every field of its rate-distortion
// cost recomputed from its reconstruction and recounted through the CU
// writers, for the tests of the intra search and of the CU decision.
#ifndef TESTS_ZORV_INTRA_COST_ORACLE_H
#define TESTS_ZORV_INTRA_COST_ORACLE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "zorv/common/cudata.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/search.h"

namespace intratest {

using namespace zorv;

// The rate-distortion cost of a checkIntra candidate from its own parts:
// distortion recomputed from reconYuv, bits recounted through the CU
// writers from the depth's starting contexts, the delta QP priced once for
// a CU that starts a quantisation group with residual and never deeper;
// with splitFlag, the split flag (0) the CU decision adds after all that:
// a bin counted from the CU's end contexts at rd >= 3, one bit at rd 2, no
// RD bits below.
inline void expectIntraCosts(Search& search, const Mode& mode, const CUGeom& geom, int qgDepth, int rdLevel,
                             bool splitFlag = false)
{
    const CUData& cu = mode.cu;
    const Yuv& rec = mode.reconYuv;
    const Yuv& src = *mode.fencYuv;
    const uint32_t size = 1u << geom.log2Size;
    uint64_t luma = 0, chroma = 0;
    for (uint32_t y = 0; y < size; y++)
        for (uint32_t x = 0; x < size; x++)
        {
            const int d = rec.buf[0][y * rec.size + x] - src.buf[0][y * src.size + x];
            luma += (uint64_t)(d * d);
        }
    if (cu.chromaFormat)
        for (uint32_t plane = 1; plane < 3; plane++)
        {
            ASSERT_EQ(search.rdModel.chromaDistWeight[plane - 1], 256u) << "rows keep the chroma weight neutral";
            const uint32_t w = size >> cu.chromaShiftH, h = size >> cu.chromaShiftV;
            uint64_t sse = 0;
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++)
                {
                    const int d = rec.buf[plane][y * rec.csize + x] - src.buf[plane][y * src.csize + x];
                    sse += (uint64_t)(d * d);
                }
            chroma += sse;
        }
    EXPECT_EQ(mode.lumaDistortion, luma);
    EXPECT_EQ(mode.chromaDistortion, chroma);
    EXPECT_EQ(mode.distortion, luma + chroma);

    Entropy e;
    e.copyFrom(search.depthScratch[geom.depth].curContexts);
    e.resetBits();
    if (search.slice->pps->transquantBypassEnabled)
        e.encodeBin(cu.losslessFlag[0], e.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
    // An intra CU of a P or B slice: not skipped, intra; the mode bits
    // leave out the skip flag.
    uint32_t skipBits = 0;
    if (!search.slice->isIntra())
    {
        e.encodeBin(0, e.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
        skipBits = (uint32_t)(e.fracBits >> 15);
        e.encodeBin(1, e.contextState[CTX_PRED_MODE]);
    }
    e.codePartSize(cu, 0, geom.depth);
    e.codePredInfo(cu, 0);
    const uint32_t modeBits = (uint32_t)(e.fracBits >> 15) - skipBits;
    uint32_t range[2];
    cu.getIntraTUQtDepthRange(range, 0);
    bool codeDQP = false;
    e.codeCoeff(cu, 0, codeDQP, range);
    const uint32_t bits = (uint32_t)(e.fracBits >> 15);
    uint32_t dqpBits = 0;
    if (qgDepth >= 0 && (int)geom.depth <= qgDepth && cu.getQtRootCbf(0))
    {
        e.resetBits();
        e.codeDeltaQP(cu, 0);
        dqpBits = rdLevel >= 3 ? (uint32_t)(e.fracBits >> 15) : 1;
        EXPECT_GE(dqpBits, 1u);
    }
    uint32_t flagBits = 0;
    if (splitFlag && rdLevel >= 3)
    {
        e.resetBits();
        e.encodeBin(0, e.contextState[CTX_SPLIT_FLAG + cu.getCtxSplitFlag(0, geom.depth)]);
        flagBits = (uint32_t)(e.fracBits >> 15);
    }
    else if (splitFlag && rdLevel == 2)
        flagBits = 1;
    EXPECT_EQ(mode.mvBits, modeBits);
    EXPECT_EQ(mode.coeffBits, bits - skipBits - modeBits);
    EXPECT_EQ(mode.totalBits, bits + dqpBits + flagBits);

    const RDCost& rd = search.rdModel;
    uint64_t expected;
    if (rd.psyRd)
    {
        const uint32_t energy = (uint32_t)primitives.block[geom.log2Size - 2].psyCost_pp(src.buf[0], (int)src.size,
                                                                                       rec.buf[0], (int)rec.size);
        EXPECT_EQ(mode.psyEnergy, energy);
        expected = rd.calcPsyRdCost(luma + chroma, mode.totalBits, energy);
    }
    else if (rd.ssimRd)
        expected = rd.calcSsimRdCost(luma + chroma, mode.totalBits, mode.ssimEnergy);
    else
        expected = rd.calcRdCost(luma + chroma, mode.totalBits);
    EXPECT_EQ(mode.rdCost, expected);
}

} // namespace intratest

#endif
