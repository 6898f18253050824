/*
 * Logs encoder statistics as CSV and, separately, dithers deep pictures in place to another depth.
 * A log is opened, given a row per picture and a summary, then closed, all on one FILE. The
 * picture header and the picture rows are built by two functions that test the same parameters in
 * the same order, so a column changed in one must be changed in the other, and the caller must
 * pass both the same level and parameters.
 */
#include "zorv/zorv-extras.h"
#include "zorv/common/common.h"
#include "zorv/common/paramsummary.h"

#include <cstring>
#include <ctime>

namespace zorv {

namespace {

const char summaryHeader[] =
    "Command, Date/Time, Elapsed Time, FPS, Bitrate, "
    "Y PSNR, U PSNR, V PSNR, Global PSNR, SSIM, SSIM (dB), "
    "I count, I ave-QP, I kbps, I-PSNR Y, I-PSNR U, I-PSNR V, I-SSIM (dB), "
    "P count, P ave-QP, P kbps, P-PSNR Y, P-PSNR U, P-PSNR V, P-SSIM (dB), "
    "B count, B ave-QP, B kbps, B-PSNR Y, B-PSNR U, B-PSNR V, B-SSIM (dB), "
    "MaxCLL, MaxFALL, Version\n";

// The deepest CU depth D, within the four depths the statistics record holds.
int maxCuDepth(const zorv_param& param)
{
    // A CTU of 64 with a minimum CU of 8 gives 6 - 3 = 3, so depths 0 to 3 are listed; 32 with 16
    // gives 1.
    int d = (int)floorLog2(param.ctu) - (int)floorLog2(param.minCuSize);
    return d < 0 ? 0 : d > 3 ? 3 : d;
}

// Rows go out whole: a failed store shows at the row that caused it, and
// what was logged survives a later crash.
int finishRow(FILE* file)
{
    // The stream's error flag is sticky, so this one test also catches a failed fprintf or fputs
    // earlier in the row, whose results are not looked at.
    if (fflush(file) || ferror(file))
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "unable to write the CSV log file\n");
        return -1;
    }
    return 0;
}

void writePictureHeader(FILE* f, const zorv_param& param, int level)
{
    const int D = maxCuDepth(param);
    const int ctu = (int)param.ctu;

    fputs("Encode Order, Type, POC, QP, Bits, Scenecut, ", f);
    if (level >= 2)
        fputs("I/P cost ratio, ", f);
    if (param.rc == ZORV_RC_CRF)
        fputs("RateFactor, ", f);
    if (param.vbvBufsize)
        fputs("BufferFill, ", f);
    if (param.psnr)
        fputs("Y PSNR, U PSNR, V PSNR, YUV PSNR, ", f);
    if (param.ssim)
        fputs("SSIM, SSIM(dB), ", f);
    fputs("Latency, ", f);
    // Names before this point end with a comma and names after it begin with one, so these two
    // carry neither at their outer ends.
    fputs("List 0, List 1", f);

    for (int d = 0; d <= D; d++)
    {
        // A CTU of 64 yields block sizes 64, 32, 16 and 8 for depths 0 to 3.
        int s = ctu >> d;
        fprintf(f, ", Intra %dx%d DC, Intra %dx%d Planar, Intra %dx%d Ang", s, s, s, s, s, s);
    }
    fputs(", 4x4", f);
    for (int d = 0; d <= D; d++)
    {
        int s = ctu >> d;
        // The AMP column depends on rect as well as amp; zorv_csvlog_frame nests its tests the
        // same way.
        if (param.rect)
        {
            fprintf(f, ", Inter %dx%d, Inter %dx%d (Rect)", s, s, s, s);
            if (param.amp)
                fprintf(f, ", Inter %dx%d (Amp)", s, s);
        }
        else
            fprintf(f, ", Inter %dx%d", s, s);
    }
    for (int d = 0; d <= D; d++)
        fprintf(f, ", Skip %dx%d", ctu >> d, ctu >> d);
    for (int d = 0; d <= D; d++)
        fprintf(f, ", Merge %dx%d", ctu >> d, ctu >> d);

    if (level >= 2)
    {
        fputs(", Avg Luma Distortion, Avg Chroma Distortion, Avg psyEnergy, Avg Residual Energy,"
              " Min Luma Level, Max Luma Level, Avg Luma Level", f);
        if (param.inputCsp != ZORV_CSP_I400)
            fputs(", Min Cb Level, Max Cb Level, Avg Cb Level, Min Cr Level, Max Cr Level, Avg Cr Level", f);
        for (int d = 0; d <= D; d++)
        {
            int s = ctu >> d;
            fprintf(f, ", Intra %dx%d", s, s);
            fprintf(f, ", Skip %dx%d", s, s);
            fprintf(f, ", AMP %d", s);
            fprintf(f, ", Inter %dx%d", s, s);
            fprintf(f, ", Merge %dx%d", s, s);
            fprintf(f, ", Inter %dx%d", s, s / 2);
            fprintf(f, ", Merge %dx%d", s, s / 2);
            fprintf(f, ", Inter %dx%d", s / 2, s);
            fprintf(f, ", Merge %dx%d", s / 2, s);
        }
        if (param.minCuSize == 8)
            fputs(", 4x4", f);
        fputs(", DecideWait (ms), Row0Wait (ms), Wall time (ms), Ref Wait Wall (ms), Total CTU time (ms),"
              "Stall Time (ms), Total frame time (ms), Avg WPP, Row Blocks", f);
    }
    fputs("\n", f);
}

} // namespace

FILE* zorv_csvlog_open(const zorv_param& param, const char* fileName, int level)
{
    if (!fileName)
        return NULL;
    // Opening for reading tests whether the log exists without creating it.
    FILE* f = fopen(fileName, "r");
    if (f)
    {
        // An existing log collects this run too, under its own header.
        fclose(f);
        return fopen(fileName, "ab");
    }

    f = fopen(fileName, "wb");
    if (!f)
        return NULL;
    // Level 0 logs summary rows only, so their names head the file. At other levels
    // zorv_csvlog_encode writes those names just before its row.
    if (level)
        writePictureHeader(f, param, level);
    else
        fputs(summaryHeader, f);
    // A header that cannot be stored makes the open fail, so the caller gets either a usable log
    // or NULL.
    if (finishRow(f))
    {
        fclose(f);
        return NULL;
    }
    return f;
}

// Writes one picture's row. A NULL file means there is no log and counts as success. Level 0 is
// not tested here: a call at that level still writes a row, so the caller decides whether picture
// rows are wanted.
int zorv_csvlog_frame(FILE* f, const zorv_param& param, const zorv_picture& pic, int level)
{
    if (!f)
        return 0;
    // The error flag stays set after a failed row, so later calls return -1 here without logging
    // the message again.
    if (ferror(f))
        return -1;

    const zorv_frame_stats& fs = pic.frameStats;
    const int D = maxCuDepth(param);

    fprintf(f, "%d, %c-SLICE, %4d, %2.2lf, %10d, %d,", fs.encoderOrder, fs.sliceType, fs.poc, fs.qp,
            (int)(uint32_t)fs.bits, fs.bScenecut);
    if (level >= 2)
        fprintf(f, "%.2f,", fs.ipCostRatio);
    if (param.rc == ZORV_RC_CRF)
        fprintf(f, "%.3lf,", fs.rateFactor);
    if (param.vbvBufsize)
        fprintf(f, "%.3lf,", fs.bufferFill);
    if (param.psnr)
        fprintf(f, "%.3lf, %.3lf, %.3lf, %.3lf,", fs.psnrY, fs.psnrU, fs.psnrV, fs.psnr);
    if (param.ssim)
        fprintf(f, " %.6f, %6.3f,", fs.ssim, zorv_ssim2dB(fs.ssim));
    fprintf(f, "%d, ", fs.frameLatency);

    // Intra pictures have no reference lists, so both columns get a dash.
    if (fs.sliceType == 'I' || fs.sliceType == 'i')
        fputs(" -, -,", f);
    else
    {
        // A list ends at -1 or after 16 entries. Its POCs are separated by blanks, not commas, so
        // the whole list stays in one column: 8 and 4 print as "8 4 ,".
        for (int i = 0; i < 16 && fs.list0POC[i] != -1; i++)
            fprintf(f, "%d ", fs.list0POC[i]);
        fputs(",", f);
        if (fs.sliceType == 'P')
            fputs(" -,", f);
        else
        {
            for (int i = 0; i < 16 && fs.list1POC[i] != -1; i++)
                fprintf(f, "%d ", fs.list1POC[i]);
            fputs(",", f);
        }
    }

    // The record keeps planar, DC, angular; the columns are DC, planar, angular.
    for (int d = 0; d <= D; d++)
        fprintf(f, "%5.2lf%%, %5.2lf%%, %5.2lf%%,", fs.percentIntraDistribution[d][1],
                fs.percentIntraDistribution[d][0], fs.percentIntraDistribution[d][2]);
    fprintf(f, "%5.2lf%%", fs.percentIntraNxN);
    for (int d = 0; d <= D; d++)
    {
        if (param.rect)
        {
            fprintf(f, ", %5.2lf%%, %5.2lf%%", fs.percentInterDistribution[d][0], fs.percentInterDistribution[d][1]);
            if (param.amp)
                fprintf(f, ", %5.2lf%%", fs.percentInterDistribution[d][2]);
        }
        else
            fprintf(f, ", %5.2lf%%", fs.percentInterDistribution[d][0]);
    }
    for (int d = 0; d <= D; d++)
        fprintf(f, ", %5.2lf%%", fs.percentSkipCu[d]);
    for (int d = 0; d <= D; d++)
        fprintf(f, ", %5.2lf%%", fs.percentMergeCu[d]);

    if (level >= 2)
    {
        fprintf(f, ", %.2lf, %.2lf, %.2lf, %.2lf ", fs.avgLumaDistortion, fs.avgChromaDistortion,
                fs.avgPsyEnergy, fs.avgResEnergy);
        fprintf(f, ", %d, %d, %.2lf", fs.minLumaLevel, fs.maxLumaLevel, fs.avgLumaLevel);
        if (param.inputCsp != ZORV_CSP_I400)
        {
            fprintf(f, ", %d, %d, %.2lf", fs.minChromaULevel, fs.maxChromaULevel, fs.avgChromaULevel);
            fprintf(f, ", %d, %d, %.2lf", fs.minChromaVLevel, fs.maxChromaVLevel, fs.avgChromaVLevel);
        }
        for (int d = 0; d <= D; d++)
        {
            fprintf(f, ", %.2lf%%", fs.percentIntraPu[d]);
            fprintf(f, ", %.2lf%%", fs.percentSkipPu[d]);
            fprintf(f, ",%.2lf%%", fs.percentAmpPu[d]);
            // j follows the header's order of shapes for block size s: s x s, s x s/2, then s/2 x
            // s, each as Inter followed by Merge.
            for (int j = 0; j < 3; j++)
            {
                fprintf(f, ", %.2lf%%", fs.percentInterPu[d][j]);
                fprintf(f, ", %.2lf%%", fs.percentMergePu[d][j]);
            }
        }
        if (param.minCuSize == 8)
            fprintf(f, ",%.2lf%%", fs.percentNxN);
        fprintf(f, ", %.1lf, %.1lf, %.1lf, %.1lf, %.1lf, %.1lf, %.1lf,", fs.decideWaitTime, fs.row0WaitTime,
                fs.wallTime, fs.refWaitWallTime, fs.totalCTUTime, fs.stallTime, fs.totalFrameTime);
        fprintf(f, " %.3lf, %d", fs.avgWPP, fs.countRowBlocks);
    }
    fputs("\n", f);
    return finishRow(f);
}

// Writes the summary row of the run. Values that were not measured become dashes rather than being
// left out, because the summary header is fixed, unlike the picture header, whose columns depend
// on the parameters.
int zorv_csvlog_encode(FILE* f, const char* version, const zorv_param& param, int padX, int padY,
                       const zorv_stats& stats, int level, int argc, char** argv)
{
    if (!f)
        return 0;
    if (ferror(f))
        return -1;

    // Picture rows have other columns, so the summary is set apart by a blank line and gets its
    // own names.
    if (level)
    {
        fputs("\nSummary\n", f);
        fputs(summaryHeader, f);
    }

    // The command line goes into one quoted field, so commas inside arguments do not split it. The
    // program name in argv[0] is skipped; with argc 0 the parameters are written as an options
    // string instead.
    if (argc)
    {
        fputc('"', f);
        for (int i = 1; i < argc; i++)
        {
            fputc(' ', f);
            fputs(argv[i], f);
        }
        fputc('"', f);
    }
    else
    {
        // The options writer takes a mutable record; it only reads it.
        zorv_param copy = param;
        char* opts = zorv_param2string(&copy, padX, padY);
        if (opts)
        {
            fprintf(f, "\"%s\"", opts);
            zorv_free(opts);
        }
    }

    char buffer[128];
    time_t now = time(NULL);
    struct tm local;
    // A failed conversion leaves the date empty, but its column is still written and the later
    // ones keep their places.
    if (!localtime_r(&now, &local) || !strftime(buffer, sizeof(buffer), "%c", &local))
        buffer[0] = 0;
    fprintf(f, ", %s, ", buffer);

    // Held as a double so the frame rate is a floating-point division: 300 pictures in 12 seconds
    // give 25.00. The Y, U and V PSNR values are divided by it below, while globalPsnr is printed
    // as it stands.
    double count = stats.encodedPictureCount;
    fprintf(f, "%.2f, %.2f, %.2f,", stats.elapsedEncodeTime, count / stats.elapsedEncodeTime, stats.bitrate);
    if (param.psnr)
        fprintf(f, " %.3lf, %.3lf, %.3lf, %.3lf,", stats.globalPsnrY / count, stats.globalPsnrU / count,
                stats.globalPsnrV / count, stats.globalPsnr);
    else
        fputs(" -, -, -, -,", f);
    if (param.ssim)
        fprintf(f, " %.6f, %6.3f,", stats.globalSsim, zorv_ssim2dB(stats.globalSsim));
    else
        fputs(" -, -,", f);

    const zorv_sliceType_stats* types[3] = { &stats.statsI, &stats.statsP, &stats.statsB };
    for (const zorv_sliceType_stats* t : types)
    {
        // A slice type that never occurred still fills its seven columns, and skipping the rest
        // avoids printing averages over no pictures.
        if (!t->numPics)
        {
            fputs(" -, -, -, -, -, -, -,", f);
            continue;
        }
        fprintf(f, " %-6u, %2.2lf, %-8.2lf,", (uint32_t)t->numPics, t->avgQp, t->bitrate);
        if (param.psnr)
            fprintf(f, " %.3lf, %.3lf, %.3lf,", t->psnrY, t->psnrU, t->psnrV);
        else
            fputs(" -, -, -,", f);
        if (param.ssim)
            fprintf(f, " %.3lf,", t->ssim);
        else
            fputs(" -,", f);
    }
    fprintf(f, " %-6u, %-6u, %s\n", stats.maxCLL, stats.maxFALL, version ? version : "");
    return finishRow(f);
}

int zorv_csvlog_close(FILE* f)
{
    if (!f)
        return 0;
    // Read before fclose, after which the stream may no longer be touched. fclose can fail by
    // itself, as it flushes what is still buffered.
    bool ok = !ferror(f);
    if (fclose(f))
        ok = false;
    if (!ok)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "unable to write the CSV log file\n");
        return -1;
    }
    return 0;
}

bool zorv_dither_image(const zorv_api& api, zorv_picture& pic, int width, int height,
                       int16_t* errorBuffer, int targetDepth)
{
    // A caller built with another layout of the picture record would have its fields read at the
    // wrong offsets.
    if (api.picture_size != (int32_t)sizeof(zorv_picture))
    {
        fputs("extras [error]: structure size skew, unable to dither\n", stderr);
        return false;
    }
    if (pic.bitDepth <= 8)
    {
        fputs("extras [error]: dither support enabled only for input bitdepth > 8\n", stderr);
        return false;
    }
    if (pic.bitDepth == targetDepth)
    {
        fputs("extras[error]: dither support enabled only if encoder depth is different from picture depth\n", stderr);
        return false;
    }
    // Beyond what the two-byte samples and the shifts below can represent.
    if (pic.bitDepth > 16 || targetDepth < 8 || targetDepth > 16 || pic.colorSpace < 0 ||
        pic.colorSpace >= ZORV_CSP_COUNT || width <= 0 || height <= 0 || !errorBuffer)
    {
        fputs("extras [error]: unsupported picture format, unable to dither\n", stderr);
        return false;
    }

    const int t = targetDepth;
    // The sums below are in quarters of a 16-bit step, hence two extra bits in the shift, and
    // round is half of the divisor. For 8 bits maxVal is 255, round is 512 and shift is 10.
    const int maxVal = (1 << t) - 1;
    const int round = 1 << (17 - t);
    const int shift = 18 - t;
    const CspInfo& csp = zorv_cli_csps[pic.colorSpace];

    for (int p = 0; p < csp.planes; p++)
    {
        const int w = width >> csp.width[p];
        const int h = height >> csp.height[p];
        // Rounded down to an even number of bytes, so that row starts keep the plane's alignment
        // for two-byte samples.
        const int stride = pic.stride[p] & ~1;
        uint8_t* plane = (uint8_t*)pic.planes[p];

        // Scale to 16 bits; row by row, so a padded plane is scaled where
        // its samples are.
        if (pic.bitDepth < 16)
        {
            for (int y = 0; y < h; y++)
            {
                uint16_t* row = (uint16_t*)(plane + (size_t)y * stride);
                // A 10-bit 1023 becomes 65472; after this step the quantiser need not know the
                // input depth.
                for (int x = 0; x < w; x++)
                    row[x] = (uint16_t)(row[x] << (16 - pic.bitDepth));
            }
        }

        // Entry w stays 0: the last column has no neighbour above-right.
        memset(errorBuffer, 0, sizeof(int16_t) * (w + 1));
        for (int y = 0; y < h; y++)
        {
            uint8_t* rowStart = plane + (size_t)y * stride;
            const uint16_t* src = (const uint16_t*)rowStart;
            int16_t e = 0;
            for (int x = 0; x < w; x++)
            {
                const int u = src[x];
                // The left neighbour's error weighs two quarters, those above and above-right one
                // quarter each. Entries from x on still belong to the row above, as this row has
                // replaced only those before x.
                const int16_t sum = (int16_t)(errorBuffer[x] + errorBuffer[x + 1] + 2 * e);
                // At 8 bits, u = 32900 with no carried error gives (131600 + 512) >> 10 = 129, and
                // the error passed on is 32900 - 33024 = -124.
                int v = (sum + 4 * u + round) >> shift;
                // Rounding can overshoot the range: u = 65535 at 8 bits gives 256, which is
                // limited to 255 and leaves an error of 255.
                v = v < 0 ? 0 : v > maxVal ? maxVal : v;
                e = (int16_t)(u - (v << (16 - t)));
                // Replaces the error from the row above, which no later sample of this row reads,
                // and so prepares the buffer for the next row.
                errorBuffer[x] = e;
                // At 8 bits the row is rewritten in place from its start:
                // byte x never overtakes sample x, which is already read.
                if (t == 8)
                    rowStart[x] = (uint8_t)v;
                else
                    ((uint16_t*)rowStart)[x] = (uint16_t)v;
            }
        }
    }
    return true;
}

} // namespace zorv
