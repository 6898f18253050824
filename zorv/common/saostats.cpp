// SAO statistics kernels: per band or edge category, the number of samples of
// a window and the sum of (source - reconstruction) over them. `diff` has a
// row pitch of 64; the edge kernels read one sample around the window.
#include "zorv/common/primitives.h"

namespace zorv {

const int g_saoEoTable[5] = { 1, 2, 0, 3, 4 };

namespace {

const int DIFF_PITCH = 64;

inline int8_t signOf(int v)
{
    return (int8_t)((v > 0) - (v < 0));
}

// Local bins keep the shared arrays out of the inner loop.
struct EdgeBins
{
    int32_t stats[5] = { 0 };
    int32_t count[5] = { 0 };

    void add(int edgeType, int diff)
    {
        stats[edgeType] += diff;
        count[edgeType]++;
    }

    void flush(int32_t* outStats, int32_t* outCount) const
    {
        for (int e = 0; e < 5; e++)
        {
            outStats[g_saoEoTable[e]] += stats[e];
            outCount[g_saoEoTable[e]] += count[e];
        }
    }
};

void saoCuStatsBO_c(const int16_t* diff, const pixel* rec, int stride, int endX, int endY,
                    int32_t* stats, int32_t* count)
{
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
        for (int x = 0; x < endX; x++)
        {
            int band = rec[x] >> 3;
            stats[band] += diff[x];
            count[band]++;
        }
}

// Horizontal neighbours.
void saoCuStatsE0_c(const int16_t* diff, const pixel* rec, int stride, int endX, int endY,
                    int32_t* stats, int32_t* count)
{
    EdgeBins bins;
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
    {
        int signLeft = signOf(rec[0] - rec[-1]);
        for (int x = 0; x < endX; x++)
        {
            int signRight = signOf(rec[x] - rec[x + 1]);
            bins.add(signRight + signLeft + 2, diff[x]);
            signLeft = -signRight;
        }
    }
    bins.flush(stats, count);
}

// Vertical neighbours; upBuff1[x] holds sign(rec[x] - the sample above) and is
// left holding the signs against the last row for the caller.
void saoCuStatsE1_c(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1, int endX, int endY,
                    int32_t* stats, int32_t* count)
{
    EdgeBins bins;
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
        for (int x = 0; x < endX; x++)
        {
            int signDown = signOf(rec[x] - rec[x + stride]);
            bins.add(signDown + upBuff1[x] + 2, diff[x]);
            upBuff1[x] = (int8_t)-signDown;
        }
    bins.flush(stats, count);
}

// 135-degree neighbours (above-left, below-right). upBufft collects the next
// row's up-left signs; the two buffers change roles after each row.
void saoCuStatsE2_c(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1, int8_t* upBufft,
                    int endX, int endY, int32_t* stats, int32_t* count)
{
    EdgeBins bins;
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
    {
        upBufft[0] = signOf(rec[stride] - rec[-1]);
        for (int x = 0; x < endX; x++)
        {
            int signDown = signOf(rec[x] - rec[x + stride + 1]);
            bins.add(signDown + upBuff1[x] + 2, diff[x]);
            upBufft[x + 1] = (int8_t)-signDown;
        }
        int8_t* swap = upBuff1;
        upBuff1 = upBufft;
        upBufft = swap;
    }
    bins.flush(stats, count);
}

// 45-degree neighbours (above-right, below-left); upBuff1[-1] must be writable.
void saoCuStatsE3_c(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1, int endX, int endY,
                    int32_t* stats, int32_t* count)
{
    EdgeBins bins;
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
    {
        for (int x = 0; x < endX; x++)
        {
            int signDown = signOf(rec[x] - rec[x + stride - 1]);
            bins.add(signDown + upBuff1[x] + 2, diff[x]);
            upBuff1[x - 1] = (int8_t)-signDown;
        }
        upBuff1[endX - 1] = signOf(rec[endX - 1 + stride] - rec[endX]);
    }
    bins.flush(stats, count);
}

} // anonymous namespace

void setupSaoPrimitives_c(EncoderPrimitives& p)
{
    p.saoCuStatsBO = saoCuStatsBO_c;
    p.saoCuStatsE0 = saoCuStatsE0_c;
    p.saoCuStatsE1 = saoCuStatsE1_c;
    p.saoCuStatsE2 = saoCuStatsE2_c;
    p.saoCuStatsE3 = saoCuStatsE3_c;
}

} // namespace zorv
