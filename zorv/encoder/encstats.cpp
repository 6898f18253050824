// End-of-encode figures: the statistics record of the flat interface and the
// summary lines logged when the encoder closes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/slicetype.h"

namespace zorv {

namespace {

// A type without pictures reports zeros rather than quotients of zero.
void sliceTypeStats(const EncStats& s, const zorv_param& p, zorv_sliceType_stats& out)
{
    memset(&out, 0, sizeof(out));
    out.numPics = (int32_t)s.numPics;
    if (!s.numPics)
        return;
    double n = s.numPics;
    out.avgQp = s.totalQp / n;
    // Mean bits per picture times the frame rate, in kb/s: 1,000,000 bits over 10 pictures at 25
    // fps give 25 * 0.001 * 1,000,000 / 10 = 2500.
    out.bitrate = (double)p.fpsNum / p.fpsDenom * 0.001 * (double)s.accBits / n;
    out.psnrY = s.psnrSumY / n;
    out.psnrU = s.psnrSumU / n;
    out.psnrV = s.psnrSumV / n;
    // The decibel value is taken from the mean SSIM; it is not a mean of decibel values.
    out.ssim = zorv_ssim2dB(s.globalSsim / n);
}

} // namespace

namespace {

// The reference is the squared peak times the number of samples, so the ratio equals peak squared
// over mean squared error. A mean error of 1 gives 10 * log10(65025), about 48.13 dB. A perfect
// match would divide by zero and reports 99.99 instead.
double psnr(double reference, uint64_t squaredError)
{
    return squaredError ? 10.0 * log10(reference / (double)squaredError) : 99.99;
}

} // namespace

// Adds one finished picture to the running totals and, if the caller passed a record, fills that
// too. The totals come first because a null stats returns early and must not lose the picture.
void Encoder::finishFrameStats(Frame* frame, FrameEncoder* fe, zorv_frame_stats* stats, int inPoc)
{
    FrameData& data = *frame->encData;
    const Slice& slice = *data.slice;
    const PicYuv& recon = *frame->reconPic;
    const PicYuv& input = *frame->fencPic;
    const uint64_t bits = fe->accessUnitBits;

    // Each plane against its own area: chroma is a quarter of luma only in 4:2:0.
    const uint32_t width = recon.width - sps.confWinRightOffset;
    // The conformance window's padding is left out: a 1088-row reconstruction with an offset of 8
    // counts 1080 rows.
    const uint32_t height = recon.height - sps.confWinBottomOffset;
    const double refY = 255.0 * 255.0 * (double)(width * height);
    const double refC = 255.0 * 255.0 * (double)((width >> recon.chromaShiftH) * (height >> recon.chromaShiftV));
    const double psnrY = psnr(refY, fe->ssdY);
    const double psnrU = psnr(refC, fe->ssdU);
    const double psnrV = psnr(refC, fe->ssdV);
    double ssim = 0;

    // Each picture is entered twice, once in the overall totals and once in those of its slice
    // type.
    EncStats* typeStats = slice.isIntra() ? &statsI : slice.isInterP() ? &statsP : &statsB;
    for (EncStats* s : { &statsAll, typeStats })
    {
        s->addBits(bits);
        s->addQP(data.avgQpAq);
        if (param->psnr)
            s->addPsnr(psnrY, psnrU, psnrV);
    }
    // Without any SSIM samples the quotient is undefined, so ssim stays 0.
    if (param->ssim && fe->ssimCnt)
    {
        ssim = fe->ssim / fe->ssimCnt;
        statsAll.addSsim(ssim);
    }
    if (param->ssim)
        typeStats->addSsim(ssim);
    // fetchStats later turns this sum into maxFALL and the running maximum below into maxCLL.
    statsAll.totalLumaLevel += input.avgLumaLevel;
    statsAll.maxLumaLevel = std::max<uint16_t>(statsAll.maxLumaLevel, input.maxLumaLevel);

    char type = slice.isIntra() ? (frame->lowres.sliceType == LOWRES_TYPE_IDR ? 'I' : 'i')
                                : slice.isInterP() ? 'P' : 'B';
    // Adding 32 makes an ASCII letter lower case, so B (66) becomes b (98). B slices of another
    // lookahead type keep the capital.
    if (frame->lowres.sliceType == LOWRES_TYPE_B)
        type += 32;

    if (!stats)
        return;
    const int level = param->csvLogLevel;
    // The per-depth figures cover at most four depths: a ctuDepth of 3 gives 4, and a larger one
    // is cut to 4.
    const int depths = (int)param->ctuDepth + 1 > 4 ? 4 : (int)param->ctuDepth + 1;
    const FrameStats& fs = data.frameStats;
    stats->qp = data.avgQpAq;
    // In other rate control modes the field keeps whatever the caller had in it.
    if (param->rc == ZORV_RC_CRF)
        stats->rateFactor = data.rateFactor;
    stats->psnrY = psnrY;
    stats->psnrU = psnrU;
    stats->psnrV = psnrV;
    // Luma weighs six times as much as each chroma plane: 40, 42 and 44 dB give (240 + 42 + 44) /
    // 8 = 40.75.
    stats->psnr = (psnrY * 6 + psnrU + psnrV) / 8;
    stats->ssim = ssim;
    stats->avgLumaLevel = input.avgLumaLevel;
    stats->bufferFill = rateControl ? rateControl->bufferFillActual : 0;
    stats->bits = bits;
    // The counter advances only for pictures whose record is requested, as a null stats has
    // already returned.
    stats->encoderOrder = outputCount++;
    // Counted from the last IDR picture, like the reference POCs below, so the numbers can be
    // compared directly.
    stats->poc = frame->poc - slice.lastIdrPoc;
    stats->maxLumaLevel = input.maxLumaLevel;
    stats->minLumaLevel = input.minLumaLevel;
    stats->sliceType = type;
    stats->bScenecut = frame->lowres.isScenecut ? 1 : 0;
    // Measured in pictures, not time: with input at POC 30 and this picture at 24 the latency is
    // 6.
    stats->frameLatency = inPoc - frame->poc;
    // An intra picture leaves both POC lists untouched, and a P picture fills list 0 only. Slots
    // past the active references are set to -1.
    if (!slice.isIntra())
        for (int list = 0; list < (slice.isInterB() ? 2 : 1); list++)
        {
            int32_t* pocs = list ? stats->list1POC : stats->list0POC;
            for (int i = 0; i < 16; i++)
                pocs[i] = i < slice.numRefIdx[list] ? slice.refPocs[list][i] - slice.lastIdrPoc : -1;
        }

    if (level >= 1)
    {
        for (int d = 0; d < depths; d++)
        {
            stats->percentSkipCu[d] = fs.percentSkipCu[d];
            stats->percentMergeCu[d] = fs.percentMergeCu[d];
            for (int k = 0; k < 3; k++)
            {
                stats->percentIntraDistribution[d][k] = fs.percentIntraDistribution[d][k];
                stats->percentInterDistribution[d][k] = fs.percentInterDistribution[d][k];
            }
        }
        stats->percentIntraNxN = fs.percentIntraNxN;
    }
    if (level >= 2)
    {
        // The clock counts microseconds, so the factor 0.001 gives milliseconds.
        stats->decideWaitTime = fe->sliceTypeWaitTime * 0.001;
        // row0WaitTime is a point in time rather than a duration, so it ends this interval and
        // starts the next two.
        stats->row0WaitTime = (fe->row0WaitTime - fe->startCompressTime) * 0.001;
        stats->wallTime = (fe->endCompressTime - fe->row0WaitTime) * 0.001;
        stats->refWaitWallTime = (fe->allRefsAvailableTime - fe->row0WaitTime) * 0.001;
        stats->totalCTUTime = fe->totalWorkerElapsedTime * 0.001;
        stats->stallTime = fe->totalNoWorkerTime * 0.001;
        const int32_t samples = fe->activeWorkerCountSamples;
        const int32_t sum = fe->totalActiveWorkerCount;
        // Falls back to one worker when no activity was sampled, which also avoids a division by
        // zero.
        stats->avgWPP = sum && samples ? (double)sum / samples : 1;
        stats->avgLumaDistortion = fs.avgLumaDistortion;
        stats->avgChromaDistortion = fs.avgChromaDistortion;
        stats->avgPsyEnergy = fs.avgPsyEnergy;
        stats->avgResEnergy = fs.avgResEnergy;
        stats->countRowBlocks = fe->countRowBlocks;
        stats->maxChromaULevel = input.maxCbLevel;
        stats->minChromaULevel = input.minCbLevel;
        stats->avgChromaULevel = input.avgCbLevel;
        stats->maxChromaVLevel = input.maxCrLevel;
        stats->minChromaVLevel = input.minCrLevel;
        stats->avgChromaVLevel = input.avgCrLevel;
        stats->ipCostRatio = frame->lowres.costRatio;
        for (int d = 0; d < depths; d++)
        {
            const uint64_t total = fs.puTotal[d];
            // The percentages are relative to the units of this depth alone, and a depth without
            // units gives 0.
            auto share = [&](uint64_t n) { return total ? (double)n * 100 / total : 0.0; };
            stats->percentSkipPu[d] = share(fs.puSkip[d]);
            stats->percentIntraPu[d] = share(fs.puIntra[d]);
            stats->percentAmpPu[d] = share(fs.puAmp[d]);
            for (int k = 0; k < 3; k++)
            {
                stats->percentInterPu[d][k] = share(fs.puInter[d][k]);
                stats->percentMergePu[d][k] = share(fs.puMerge[d][k]);
            }
        }
        // NxN units have their own total at index 4, outside the at most four depths of the loop
        // above.
        stats->percentNxN = fs.puTotal[4] ? (double)fs.puIntraNxN * 100 / fs.puTotal[4] : 0;
        stats->totalFrameTime = (zorv_mdate() - frame->encodeStartTime) * 0.001;
    }
}

// A record smaller than zorv_stats is left untouched, so a caller built with a shorter layout is
// not written past its end. Otherwise everything is zeroed first, and with no pictures the
// averages stay at zero.
void Encoder::fetchStats(zorv_stats* stats, size_t statsSizeBytes)
{
    if (statsSizeBytes < sizeof(zorv_stats))
        return;
    memset(stats, 0, sizeof(*stats));
    // These three are sums over the pictures, whereas globalPsnr below is already a mean.
    stats->globalPsnrY = statsAll.psnrSumY;
    stats->globalPsnrU = statsAll.psnrSumU;
    stats->globalPsnrV = statsAll.psnrSumV;
    stats->encodedPictureCount = statsAll.numPics;
    stats->totalWPFrames = (uint32_t)weightedPLuma;
    stats->accBits = statsAll.accBits;
    stats->elapsedEncodeTime = (double)(zorv_mdate() - encodeStartTime) * 1e-6;
    if (statsAll.numPics)
    {
        double n = statsAll.numPics;
        stats->globalSsim = statsAll.globalSsim / n;
        stats->globalPsnr = (6 * statsAll.psnrSumY + statsAll.psnrSumU + statsAll.psnrSumV) / (8 * n);
        // Playing time in seconds: 250 pictures at 25/1 fps last 250 * 1 / 25 = 10. The bitrate
        // divides by this and not by the encoding time.
        stats->elapsedVideoTime = n * param->fpsDenom / param->fpsNum;
        stats->bitrate = 0.001 * (double)statsAll.accBits / stats->elapsedVideoTime;
    }
    sliceTypeStats(statsI, *param, stats->statsI);
    sliceTypeStats(statsP, *param, stats->statsP);
    sliceTypeStats(statsB, *param, stats->statsB);
    stats->maxCLL = statsAll.maxLumaLevel;
    // The cast drops the fraction of the mean.
    stats->maxFALL = statsAll.numPics ? (uint16_t)(statsAll.totalLumaLevel / statsAll.numPics) : 0;
}

// The buffer must hold at least 200 bytes, and stat must contain a picture because every mean
// divides by numPics. The returned pointer is the caller's own buffer, so the next call with it
// overwrites the text.
char* Encoder::statsString(const EncStats& stat, char* buffer)
{
    const int size = 200;
    double n = stat.numPics;
    double fps = (double)param->fpsNum / param->fpsDenom;
    int len = snprintf(buffer, size, "%6u, ", stat.numPics);
    len += snprintf(buffer + len, size - len, "Avg QP:%2.2lf", stat.totalQp / n);
    len += snprintf(buffer + len, size - len, "  kb/s: %-8.2lf", (double)stat.accBits * fps / 1000 / n);
    if (param->psnr)
        len += snprintf(buffer + len, size - len, "  PSNR Mean: Y:%.3lf U:%.3lf V:%.3lf", stat.psnrSumY / n,
                        stat.psnrSumU / n, stat.psnrSumV / n);
    if (param->ssim)
        snprintf(buffer + len, size - len, "  SSIM Mean: %.6lf (%.3lfdB)", stat.globalSsim / n,
                 zorv_ssim2dB(stat.globalSsim / n));
    return buffer;
}

// Logs one line for each slice type in use, then the optional figures, then the overall line. All
// of them share one buffer, so each text must be logged before the next is built.
void Encoder::printSummary()
{
    if (param->logLevel < ZORV_LOG_INFO)
        return;
    char buffer[200];
    if (statsI.numPics)
        general_log(param, "zorv", ZORV_LOG_INFO, "frame I: %s\n", statsString(statsI, buffer));
    if (statsP.numPics)
        general_log(param, "zorv", ZORV_LOG_INFO, "frame P: %s\n", statsString(statsP, buffer));
    if (statsB.numPics)
        general_log(param, "zorv", ZORV_LOG_INFO, "frame B: %s\n", statsString(statsB, buffer));
    // The share is relative to the P pictures alone, so the check on their number also guards the
    // division.
    if (param->weightp && statsP.numPics)
        general_log(param, "zorv", ZORV_LOG_INFO, "Weighted P-Frames: Y:%.1f%% UV:%.1f%%\n",
                    (float)weightedPLuma * 100.0 / statsP.numPics, (float)weightedPChroma * 100.0 / statsP.numPics);
    if (param->weightb && statsB.numPics)
        general_log(param, "zorv", ZORV_LOG_INFO, "Weighted B-Frames: Y:%.1f%% UV:%.1f%%\n",
                    (float)weightedBLuma * 100.0 / statsB.numPics, (float)weightedBChroma * 100.0 / statsB.numPics);

    if (lookahead)
    {
        // The sum has to be complete before the first percentage: counts of 10, 30 and 60 print as
        // 10.0%, 30.0% and 60.0%. The index runs up to and including bframes because 0 is a run
        // length too.
        int total = 0;
        for (int i = 0; i <= param->bframes; i++)
            total += lookahead->bframeHistogram[i];
        if (total)
        {
            int len = 0;
            for (int i = 0; i <= param->bframes; i++)
                len += snprintf(buffer + len, sizeof(buffer) - len, "%.1f%% ",
                                100.0 * lookahead->bframeHistogram[i] / total);
            general_log(param, "zorv", ZORV_LOG_INFO, "consecutive B-frames: %s\n", buffer);
        }
    }
    // Zero coded bits would make the ratio undefined.
    if (param->lossless && statsAll.accBits)
    {
        double area = (double)(param->inputWidth - conformanceWindow.rightOffset) *
                      (param->inputHeight - conformanceWindow.bottomOffset);
        general_log(param, "zorv", ZORV_LOG_INFO, "lossless compression ratio %.2f::1\n",
                    area * 8 * statsAll.numPics / (double)statsAll.accBits);
    }
    if (param->multiPassOptRps && param->statsRead && rateControl)
    {
        int pictures = rateControl->numEntries;
        int notInSps = pictures - rpsInSpsCount;
        double share = pictures ? 100.0 * rpsInSpsCount / pictures : 0;
        double rest = pictures ? 100.0 * notInSps / pictures : 0;
        general_log(param, "zorv", ZORV_LOG_INFO,
                    "RPS in SPS: %d frames (%.2f%%), RPS not in SPS: %d frames (%.2f%%)\n", rpsInSpsCount, share,
                    notInSps, rest);
    }
    // Returns here because the means below would divide by zero.
    if (!statsAll.numPics)
    {
        general_log(param, nullptr, ZORV_LOG_INFO, "\nencoded 0 frames\n");
        return;
    }

    double n = statsAll.numPics;
    double elapsed = (double)(zorv_mdate() - encodeStartTime) * 1e-6;
    // The fps figure uses the time spent encoding, while the bitrate uses the playing time, so a
    // slow encode doesn't lower it.
    int len = snprintf(buffer, sizeof(buffer), "\nencoded %d frames in %.2fs (%.2f fps), %.2f kb/s, Avg QP:%2.2lf",
                       (int)statsAll.numPics, elapsed, n / elapsed,
                       (double)statsAll.accBits * 0.001 * param->fpsNum / (n * param->fpsDenom), statsAll.totalQp / n);
    if (param->psnr)
        len += snprintf(buffer + len, sizeof(buffer) - len, ", Global PSNR: %.3f",
                        (6 * statsAll.psnrSumY + statsAll.psnrSumU + statsAll.psnrSumV) / (8 * n));
    if (param->ssim)
        len += snprintf(buffer + len, sizeof(buffer) - len, ", SSIM Mean Y: %.7f (%6.3f dB)", statsAll.globalSsim / n,
                        zorv_ssim2dB(statsAll.globalSsim / n));
    // The newline comes last because the PSNR and SSIM parts are optional and extend the same
    // line.
    snprintf(buffer + len, sizeof(buffer) - len, "\n");
    general_log(param, nullptr, ZORV_LOG_INFO, "%s", buffer);
}

} // namespace zorv
