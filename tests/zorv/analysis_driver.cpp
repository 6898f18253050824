#include "tests/zorv/analysis_driver.h"

#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"
#include "tests/zorv/syntax_ctu.h"

using namespace zorv;

namespace analysistest {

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
    if (!coded.setSource(src))
        return;
    lab.finalize();   // the quadtree geometry

    Frame& frame = coded.frame;
    const uint32_t w = lab.cfg.sps.picWidthInLumaSamples, h = lab.cfg.sps.picHeightInLumaSamples;
    Lowres& lowres = frame.lowres;
    lowres.sliceType = LOWRES_TYPE_I;
    lowres.maxBlocksInRow = (w / 2 + 7) / 8;
    lowres.maxBlocksInCol = (h / 2 + 7) / 8;
    lowres.maxBlocksInRowFullRes = lowres.maxBlocksInRow * 2;
    lowres.maxBlocksInColFullRes = lowres.maxBlocksInCol * 2;
    if (opt.aqAmplitude > 0)
    {
        syntaxtest::Rng rng(opt.seed);
        aqOffsets.resize(lowres.numQpBlocks(p.qgSize));
        for (double& v : aqOffsets)
            v = opt.aqAmplitude * (rng.range(-1000, 1000) / 1000.0);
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
    return *an.depthWork[0].bestMode;
}

} // namespace analysistest
