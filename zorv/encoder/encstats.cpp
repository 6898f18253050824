// End-of-encode figures: the statistics record of the flat interface and the
// summary lines logged when the encoder closes.
#include <cstdio>
#include <cstring>

#include "zorv/common/common.h"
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
    out.bitrate = (double)p.fpsNum / p.fpsDenom * 0.001 * (double)s.accBits / n;
    out.psnrY = s.psnrSumY / n;
    out.psnrU = s.psnrSumU / n;
    out.psnrV = s.psnrSumV / n;
    out.ssim = zorv_ssim2dB(s.globalSsim / n);
}

} // namespace

void Encoder::fetchStats(zorv_stats* stats, size_t statsSizeBytes)
{
    if (statsSizeBytes < sizeof(zorv_stats))
        return;
    memset(stats, 0, sizeof(*stats));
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
        stats->elapsedVideoTime = n * param->fpsDenom / param->fpsNum;
        stats->bitrate = 0.001 * (double)statsAll.accBits / stats->elapsedVideoTime;
    }
    sliceTypeStats(statsI, *param, stats->statsI);
    sliceTypeStats(statsP, *param, stats->statsP);
    sliceTypeStats(statsB, *param, stats->statsB);
    stats->maxCLL = statsAll.maxLumaLevel;
    stats->maxFALL = statsAll.numPics ? (uint16_t)(statsAll.totalLumaLevel / statsAll.numPics) : 0;
}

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
    if (param->weightp && statsP.numPics)
        general_log(param, "zorv", ZORV_LOG_INFO, "Weighted P-Frames: Y:%.1f%% UV:%.1f%%\n",
                    (float)weightedPLuma * 100.0 / statsP.numPics, (float)weightedPChroma * 100.0 / statsP.numPics);
    if (param->weightb && statsB.numPics)
        general_log(param, "zorv", ZORV_LOG_INFO, "Weighted B-Frames: Y:%.1f%% UV:%.1f%%\n",
                    (float)weightedBLuma * 100.0 / statsB.numPics, (float)weightedBChroma * 100.0 / statsB.numPics);

    if (lookahead)
    {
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
    if (!statsAll.numPics)
    {
        general_log(param, nullptr, ZORV_LOG_INFO, "\nencoded 0 frames\n");
        return;
    }

    double n = statsAll.numPics;
    double elapsed = (double)(zorv_mdate() - encodeStartTime) * 1e-6;
    int len = snprintf(buffer, sizeof(buffer), "\nencoded %d frames in %.2fs (%.2f fps), %.2f kb/s, Avg QP:%2.2lf",
                       (int)statsAll.numPics, elapsed, n / elapsed,
                       (double)statsAll.accBits * 0.001 * param->fpsNum / (n * param->fpsDenom), statsAll.totalQp / n);
    if (param->psnr)
        len += snprintf(buffer + len, sizeof(buffer) - len, ", Global PSNR: %.3f",
                        (6 * statsAll.psnrSumY + statsAll.psnrSumU + statsAll.psnrSumV) / (8 * n));
    if (param->ssim)
        len += snprintf(buffer + len, sizeof(buffer) - len, ", SSIM Mean Y: %.7f (%6.3f dB)", statsAll.globalSsim / n,
                        zorv_ssim2dB(statsAll.globalSsim / n));
    snprintf(buffer + len, sizeof(buffer) - len, "\n");
    general_log(param, nullptr, ZORV_LOG_INFO, "%s", buffer);
}

} // namespace zorv
