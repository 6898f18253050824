// The rate-control snapshot of an output picture, and its import from an
// input picture that carries the state of another encoder.
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/rcsnapshot.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/ratecontrolmath.h"

namespace zorv {

// Publishes the coded picture's figures: averages, block shares and bit counts come from
// frame->encData, ordering and type from rce. Both frame->rcData and frame->encData must exist,
// since they are dereferenced straight away.
void Encoder::exportRcSnapshot(Frame* frame, const RateControlEntry& rce)
{
    RateControlSnapshot& snap = *frame->rcData;
    const FrameData& data = *frame->encData;
    const FrameStats& stats = data.frameStats;
    const double ncu = rateControl->ncu;

    snap.qpaRc = data.avgQpRc;
    snap.qpAq = data.avgQpAq;
    snap.qRceq = rce.qRceq;
    snap.qpNoVbv = rce.qpNoVbv;
    // The scale is derived from avgQpRc, not avgQpAq, and qScale below repeats the same value.
    snap.newQScale = rcmath::qscale(data.avgQpRc);
    // Shares are multiplied by ncu to give counts: a share of 0.25 with ncu at 400 gives 100.
    snap.iCuCount = stats.percent8x8Intra * ncu;
    snap.pCuCount = stats.percent8x8Inter * ncu;
    snap.skipCuCount = stats.percent8x8Skip * ncu;
    snap.qScale = snap.newQScale;
    snap.mvBits = stats.mvBits;
    snap.miscBits = stats.miscBits;
    snap.coeffBits = stats.coeffBits;
    snap.poc = rce.poc;
    snap.encodeOrder = rce.encodeOrder;
    snap.sliceType = rce.sliceType;
    snap.keptAsRef = rce.keptAsRef ? 1 : 0;
}

// Overwrites the running sums instead of adding to them, so what rateControl had gathered is lost.
// The fields read here are not the ones exportRcSnapshot writes, so whoever supplies the snapshot
// must have filled them.
void Encoder::importRcSnapshot(const RateControlSnapshot& snap)
{
    RateControl& rc = *rateControl;
    rc.accumPQp = snap.accumPQp;
    rc.accumPNorm = snap.accumPNorm;
    for (int t = 0; t < 3; t++)
        rc.lastQScaleFor[t] = snap.lastQScaleFor[t];
    rc.wantedBitsWindow = snap.wantedBitsWindow;
    rc.cplxrSum = snap.cplxrSum;
    rc.shortTermCplxSum = snap.shortTermCplxSum;
    rc.shortTermCplxCount = snap.shortTermCplxCount;
    rc.totalBits = snap.totalBits;
    rc.encodedBits = snap.encodedBits;
    // Without VBV the predictors and the buffer fill keep their present values.
    if (rc.isVbv)
    {
        for (int i = 0; i < 4; i++)
        {
            rc.pred[i].coeff = snap.coeff[i];
            rc.pred[i].count = snap.count[i];
            rc.pred[i].offset = snap.offset[i];
        }
        rc.bufferFillFinal = snap.bufferFillFinal;
    }
    rc.seededState = true;
    rc.priorInSums = false;
}

} // namespace zorv
