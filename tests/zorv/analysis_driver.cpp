/*
 * Runs the intra decision of an encoder on single CTUs of a test picture. Constructing an
 * IntraDecider copies the options into the picture's parameters, then attaches the source,
 * quadtree geometry, QP offsets and CTU statistics to the objects the Analysis works with. After
 * that, decide does the CTU-level setup itself and enters at compressIntraCU, while compress
 * enters at compressCTU and then zeroes coefficients whose cbf is clear. Both work on the lab's
 * own CTU record, which resetRecord prepares.
 */
#include "tests/zorv/analysis_driver.h"

#include <algorithm>
#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"
#include "tests/zorv/syntax_ctu.h"

using namespace zorv;

namespace analysistest {

// Leaves qp, cbf, partMode and the coefficients as they were; decide fills qp itself.
void resetRecord(CUData& ctu)
{
    const uint32_t n = ctu.numPartitions;
    memset(ctu.lumaIntraMode, INTRA_MODE_UNSET, n);
    if (ctu.chromaFormat)
        memset(ctu.chromaIntraMode, INTRA_MODE_UNSET, n);
    memset(ctu.predMode, MODE_NONE, n);
    memset(ctu.losslessFlag, 0, n);
    memset(ctu.depth, 0, n);
    memset(ctu.tuDepth, 0, n);
    for (int i = 0; i < NUM_TU_DEPTH_NODES; i++)
        ctu.nodeTuDepth[i] = -1;
}

namespace {

// The TU tree of the CU at cuAbs below the TU at `at` (relative to the CU)
// of transform depth d.
void clearTree(CUData& ctu, uint32_t cuAbs, uint32_t log2Cu, uint32_t at, uint32_t d)
{
    const uint32_t log2 = log2Cu - d;
    const uint32_t abs = cuAbs + at;
    // tuDepth holds the depth of the leaf TU covering a partition, so a larger value than d means
    // this node is split further. Children are a quarter of the node's partitions apart: for a
    // 32x32 node (log2 5) that is 16.
    if (ctu.tuDepth[abs] > d)
    {
        for (uint32_t i = 0; i < 4; i++)
            clearTree(ctu, cuAbs, log2Cu, at + i * (1u << (2 * (log2 - 3))), d + 1);
        return;
    }
    // Bit d of cbf belongs to transform depth d. Each 4x4 partition owns 16 luma coefficients,
    // hence abs * 16.
    if (!((ctu.cbf[0][abs] >> d) & 1))
        memset(ctu.coeff[0] + abs * 16, 0, (sizeof(int16_t) << (2 * log2)));
    const uint32_t hs = ctu.chromaShiftH, vs = ctu.chromaShiftV;
    // With 4:2:0 or 4:2:2, four 4x4 luma TUs share their chroma, which is handled once, at the
    // first of them (at & 3 is 0).
    if (!ctu.chromaFormat || (log2 - hs < 2 && (at & 3)))
        return;
    const uint32_t log2C = std::max(log2 - hs, 2u);
    const uint32_t nC = 1u << (2 * log2C);
    const uint32_t parts = log2 - hs < 2 ? 4 : 1u << (2 * (log2 - 2));
    const bool is422 = ctu.chromaFormat == Chroma422;
    for (int p = 1; p < 3; p++)
        for (uint32_t b = 0; b < (is422 ? 2u : 1u); b++)
        {
            // A 4:2:2 TU has two square chroma blocks, one above the other, with their flags one
            // bit deeper. For a 16x16 luma TU, parts is 16, so the second flag is read at abs + 8
            // and its 64 coefficients start 64 after the first block's.
            const bool coded = is422 ? (ctu.cbf[p][abs + b * parts / 2] >> (d + 1)) & 1 : (ctu.cbf[p][abs] >> d) & 1;
            if (!coded)
                memset(ctu.coeff[p] + ((abs * 16) >> (hs + vs)) + b * nC, 0, nC * sizeof(int16_t));
        }
}

} // namespace

void clearUncodedBlocks(CUData& ctu)
{
    const uint32_t shift = ctu.chromaShiftH + ctu.chromaShiftV;
    for (uint32_t abs = 0; abs < ctu.numPartitions;)
    {
        // Partitions without a CU give no size to step by, so they are passed one at a time;
        // otherwise abs is at the first partition of a CU.
        if (ctu.predMode[abs] == MODE_NONE)
        {
            abs++;
            continue;
        }
        const uint32_t log2 = ctu.log2Size[abs];
        const uint32_t n = 1u << (2 * (log2 - 2));
        if (ctu.isSkipped(abs) || !ctu.getQtRootCbf(abs))
        {
            if (!ctu.isIntra(abs))   // (intra TUs predict at their own size)
                memset(ctu.tuDepth + abs, 0, n);
            memset(ctu.coeff[0] + abs * 16, 0, n * 16 * sizeof(int16_t));
            if (ctu.chromaFormat)
                for (int p = 1; p < 3; p++)
                    memset(ctu.coeff[p] + ((abs * 16) >> shift), 0, ((n * 16) >> shift) * sizeof(int16_t));
        }
        else
            clearTree(ctu, abs, log2, 0, 0);
        abs += n;
    }
}

// w and h are in luma samples and are shifted down for chroma. The chroma weight is applied once
// to a plane's whole sum, not to each sample.
uint64_t ctuSse(PicYuv& a, PicYuv& b, const CUData& ctu, uint32_t w, uint32_t h, const RDCost& rd)
{
    uint64_t total = 0;
    for (uint32_t p = 0; p < (ctu.chromaFormat ? 3u : 1u); p++)
    {
        const uint32_t sh = p ? ctu.chromaShiftH : 0, sv = p ? ctu.chromaShiftV : 0;
        const intptr_t sa = p ? a.strideC : a.stride, sb = p ? b.strideC : b.stride;
        const pixel* pa = a.getPlaneAddr(p, ctu.ctuAddr, 0);
        const pixel* pb = b.getPlaneAddr(p, ctu.ctuAddr, 0);
        uint64_t sse = 0;
        for (uint32_t y = 0; y < (h >> sv); y++)
            for (uint32_t x = 0; x < (w >> sh); x++)
            {
                const int d = pa[y * sa + x] - pb[y * sb + x];
                sse += (uint64_t)(d * d);
            }
        total += p ? rd.scaleChromaDist(p, sse) : sse;
    }
    return total;
}

IntraDecider::IntraDecider(harness::CodedPicture& c, const streamcheck::Picture& src, const DecisionOptions& o)
    : coded(c), opt(o)
{
    syntaxtest::CtuPicture& lab = coded.lab;
    zorv_param& p = coded.param;
    p.rd = opt.rd;
    p.rdoqLevel = opt.rdoq;
    p.psyRd = opt.psy ? 2.0 : 0.0;
    p.psyRdoq = opt.psy && opt.rdoq ? 1.0 : 0.0;
    p.ssimRd = opt.ssim;
    p.tskip = opt.tskip;
    p.cuLossless = opt.cuLossless;
    p.splitrdSkip = opt.splitrdSkip;
    p.refineIntra = opt.refineIntra;
    p.analysisReuseMode = opt.loaded ? 2 : 0;
    p.qgSize = opt.qgSize ? opt.qgSize : p.ctu;
    p.limitTu = opt.limitTu;
    p.rdRefine = opt.rdRefine;
    p.cutree = 0;
    // Returning early, here or after initSearch, leaves ready false.
    if (!coded.setSource(src))
        return;
    lab.finalize();   // the quadtree geometry

    Frame& frame = coded.frame;
    const uint32_t w = lab.cfg.sps.picWidthInLumaSamples, h = lab.cfg.sps.picHeightInLumaSamples;
    Lowres& lowres = frame.lowres;
    lowres.sliceType = LOWRES_TYPE_I;
    // Counts 8x8 blocks of the half-size picture, rounded up: width 136 gives (68 + 7) / 8 = 9,
    // and 18 at full resolution.
    lowres.maxBlocksInRow = (w / 2 + 7) / 8;
    lowres.maxBlocksInCol = (h / 2 + 7) / 8;
    lowres.maxBlocksInRowFullRes = lowres.maxBlocksInRow * 2;
    lowres.maxBlocksInColFullRes = lowres.maxBlocksInCol * 2;
    if (opt.aqAmplitude > 0)
    {
        syntaxtest::Rng rng(opt.seed);
        aqOffsets.resize(lowres.numQpBlocks(p.qgSize));
        // An amplitude of 2 and a draw of 250 give an offset of 0.5. The same seed repeats the
        // same offsets.
        for (double& v : aqOffsets)
            v = opt.aqAmplitude * (rng.range(-1000, 1000) / 1000.0);
        // The picture only borrows this storage, so aqOffsets must not be resized afterwards; the
        // same holds for ctuStats below.
        lowres.qpAqOffset = aqOffsets.data();
    }
    ctuStats.assign(lab.numCtus, RCStatCU());
    for (RCStatCU& s : ctuStats)
        s.baseQp = lab.slice.sliceQp;
    lab.fd.ctuStats = ctuStats.data();

    Analysis& an = analysis();
    if (!an.initSearch(p, *lab.cfg.scalingList))
        return;
    an.slice = &lab.slice;
    an.frame = &frame;
    ready = an.create(tld);
}

// The picture is held by reference and can outlive this object, so its pointers into the two
// vectors are dropped before they are freed.
IntraDecider::~IntraDecider()
{
    coded.lab.fd.ctuStats = nullptr;
    coded.frame.lowres.qpAqOffset = nullptr;
}

Mode& IntraDecider::decide(uint32_t a, int* qpOut, const CUData* loaded)
{
    syntaxtest::CtuPicture& lab = coded.lab;
    Analysis& an = analysis();
    CUData& ctu = lab.ctus[a];
    const CUGeom& root = lab.geoms[a][0];
    resetRecord(ctu);
    // Has to follow resetRecord, which would wipe the loaded depths and intra modes.
    if (loaded)
    {
        const uint32_t n = ctu.numPartitions;
        memcpy(ctu.depth, loaded->depth, n);
        memcpy(ctu.lumaIntraMode, loaded->lumaIntraMode, n);
        memcpy(ctu.partMode, loaded->partMode, n);
        if (ctu.chromaFormat)
            memcpy(ctu.chromaIntraMode, loaded->chromaIntraMode, n);
    }
    int qp = lab.slice.sliceQp;
    if (lab.slice.pps->cuQpDeltaEnabled)
        qp = an.calculateQpforCuSize(ctu, root, 0, -1.0);
    // The returned QP replaces the requested one, so the record, the SSIM factors and the decision
    // all use the same value.
    qp = an.setLambdaFromQP(ctu, qp, -1);
    memset(ctu.qp, qp, ctu.numPartitions);
    an.chromaInPredCost = opt.rd >= 3;
    an.depthScratch[0].curContexts.resetEntropy(lab.slice);
    an.depthWork[0].sourceYuv.copyFromPicYuv(*coded.frame.fencPic, a, 0);
    if (opt.ssim)
        an.calculateNormFactor(ctu, qp);
    an.compressIntraCU(ctu, root, qp);
    if (qpOut)
        *qpOut = qp;
    // This Mode is reached through the depth-0 workspace, which the next decision reuses; read it
    // before deciding another CTU.
    return *an.depthWork[0].bestMode;
}

Mode& IntraDecider::compress(uint32_t a, const Entropy* context, bool reset)
{
    syntaxtest::CtuPicture& lab = coded.lab;
    CUData& ctu = lab.ctus[a];
    if (reset)
        resetRecord(ctu);
    // Declared outside the branch so that context still points to a live object during
    // compressCTU.
    Entropy initial;
    if (!context)
    {
        initial.resetEntropy(lab.slice);
        context = &initial;
    }
    Mode& best = analysis().compressCTU(ctu, coded.frame, lab.geoms[a][0], *context);
    // Must come after the decision, as it relies on the final modes, TU depths and cbf in the
    // record.
    clearUncodedBlocks(ctu);
    return best;
}

} // namespace analysistest
