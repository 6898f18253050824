// SAO statistics kernels: per band or edge category, the number of samples of
// a window and the sum of (source - reconstruction) over them. `diff` has a
// row pitch of 64; the edge kernels read one sample around the window.
//
// The edge kernels work a row at a time in two passes. The classification
// takes 16 columns at once in byte lanes, written so that the compiler turns
// each 16-column step into a handful of SSE2 operations; a window whose width
// is not a multiple of 16 ends with a step that overlaps the one before it,
// which only recomputes values already there, so nothing outside the window
// is read. The accumulation then walks the row's edge indexes into small
// local bins.
#include "zorv/common/primitives.h"

namespace zorv {

const int g_saoEoTable[5] = { 1, 2, 0, 3, 4 };

namespace {

const int DIFF_PITCH = 64;
const int MAX_WIDTH = 64; // the diff block's pitch bounds every window
const int LANES = 16;

inline int8_t signOf(int v)
{
    return (int8_t)((v > 0) - (v < 0));
}

// sign(a - b) of 8-bit samples, in byte lanes.
inline int8_t signOf(pixel a, pixel b)
{
    return (int8_t)((a > b) - (a < b));
}

// Edge index e (two signs + 2) of 16 samples from the sign against the
// neighbour `next` and the carried sign of the other neighbour; `negated`
// takes -sign(rec - next), the carried sign of the next row. The operands
// are copied first: the outputs may not alias them.
inline void classify16(const pixel* rec, const pixel* next, const int8_t* carried, int8_t* e, int8_t* negated)
{
    pixel c[LANES], n[LANES];
    int8_t u[LANES];
    for (int i = 0; i < LANES; i++)
        c[i] = rec[i], n[i] = next[i], u[i] = carried[i];
    for (int i = 0; i < LANES; i++)
    {
        const int8_t s = signOf(c[i], n[i]);
        e[i] = (int8_t)(s + u[i] + 2);
        negated[i] = (int8_t)-s;
    }
}

// Horizontal neighbours: both signs from the row itself.
inline void classifyRow16(const pixel* rec, int8_t* e)
{
    pixel c[LANES], l[LANES], r[LANES];
    for (int i = 0; i < LANES; i++)
        c[i] = rec[i], l[i] = rec[i - 1], r[i] = rec[i + 1];
    for (int i = 0; i < LANES; i++)
        e[i] = (int8_t)(signOf(c[i], l[i]) + signOf(c[i], r[i]) + 2);
}

inline void copy16(int8_t* dst, const int8_t* src)
{
    int8_t t[LANES];
    for (int i = 0; i < LANES; i++)
        t[i] = src[i];
    for (int i = 0; i < LANES; i++)
        dst[i] = t[i];
}

// step(x0) over 16-column steps that cover [0, width), width >= 16.
template<typename Step>
inline void eachStep(int width, Step step)
{
    int x0 = 0;
    for (; x0 + LANES <= width; x0 += LANES)
        step(x0);
    if (x0 < width)
        step(width - LANES);
}

// Edge bins. Within a row each sample adds diff + 2^22 to the bin of its
// edge index, so one addition carries both the sum and the count: a row has
// at most 64 samples, so a bin's sum stays within +-2^21 (whatever the 16-bit
// diffs) and its count times 2^22 within 2^28, and the two come apart
// exactly at the end of the row. Even and odd columns use separate bins, so
// runs of one category (flat areas) do not chain every addition on the one
// before.
struct EdgeBins
{
    static const int COUNT_SHIFT = 22;
    static const int32_t ONE = 1 << COUNT_SHIFT;

    int32_t stats[5] = { 0 };
    int32_t count[5] = { 0 };

    void addRow(const int8_t* e, const int16_t* diff, int width)
    {
        int32_t even[5] = { 0 }, odd[5] = { 0 };
        int x = 0;
        for (; x + 2 <= width; x += 2)
        {
            even[e[x]] += diff[x] + ONE;
            odd[e[x + 1]] += diff[x + 1] + ONE;
        }
        if (x < width)
            even[e[x]] += diff[x] + ONE;
        for (int k = 0; k < 5; k++)
        {
            const int32_t packed = even[k] + odd[k];
            const int32_t n = (packed + (ONE >> 1)) >> COUNT_SHIFT;
            stats[k] += packed - n * ONE;
            count[k] += n;
        }
    }

    void flush(int32_t* outStats, int32_t* outCount) const
    {
        for (int k = 0; k < 5; k++)
        {
            outStats[g_saoEoTable[k]] += stats[k];
            outCount[g_saoEoTable[k]] += count[k];
        }
    }
};

void saoCuStatsBO_c(const int16_t* diff, const pixel* rec, int stride, int endX, int endY,
                    int32_t* stats, int32_t* count)
{
    // Sum and count side by side, even and odd columns apart (see EdgeBins).
    int32_t bins[2][32][2] = {};
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
    {
        int x = 0;
        for (; x + 2 <= endX; x += 2)
        {
            int32_t* even = bins[0][rec[x] >> 3];
            int32_t* odd = bins[1][rec[x + 1] >> 3];
            even[0] += diff[x], even[1]++;
            odd[0] += diff[x + 1], odd[1]++;
        }
        if (x < endX)
        {
            int32_t* even = bins[0][rec[x] >> 3];
            even[0] += diff[x], even[1]++;
        }
    }
    for (int band = 0; band < 32; band++)
    {
        stats[band] += bins[0][band][0] + bins[1][band][0];
        count[band] += bins[0][band][1] + bins[1][band][1];
    }
}

// Horizontal neighbours.
void saoCuStatsE0_c(const int16_t* diff, const pixel* rec, int stride, int endX, int endY,
                    int32_t* stats, int32_t* count)
{
    EdgeBins bins;
    int8_t e[MAX_WIDTH];
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
    {
        if (endX >= LANES)
            eachStep(endX, [&](int x0) { classifyRow16(rec + x0, e + x0); });
        else
            for (int x = 0; x < endX; x++)
                e[x] = (int8_t)(signOf(rec[x] - rec[x - 1]) + signOf(rec[x] - rec[x + 1]) + 2);
        bins.addRow(e, diff, endX);
    }
    bins.flush(stats, count);
}

// Vertical neighbours; upBuff1[x] holds sign(rec[x] - the sample above) and is
// left holding the signs against the last row for the caller. A row's new
// signs are written only after the whole row is classified, since an
// overlapping step reads the old ones again.
void saoCuStatsE1_c(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1, int endX, int endY,
                    int32_t* stats, int32_t* count)
{
    EdgeBins bins;
    int8_t e[MAX_WIDTH], next[MAX_WIDTH];
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
    {
        if (endX >= LANES)
        {
            eachStep(endX, [&](int x0) { classify16(rec + x0, rec + x0 + stride, upBuff1 + x0, e + x0, next + x0); });
            eachStep(endX, [&](int x0) { copy16(upBuff1 + x0, next + x0); });
        }
        else
            for (int x = 0; x < endX; x++)
            {
                const int8_t signDown = signOf(rec[x] - rec[x + stride]);
                e[x] = (int8_t)(signDown + upBuff1[x] + 2);
                upBuff1[x] = (int8_t)-signDown;
            }
        bins.addRow(e, diff, endX);
    }
    bins.flush(stats, count);
}

// 135-degree neighbours (above-left, below-right). upBufft collects the next
// row's up-left signs; the two buffers change roles after each row.
void saoCuStatsE2_c(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1, int8_t* upBufft,
                    int endX, int endY, int32_t* stats, int32_t* count)
{
    EdgeBins bins;
    int8_t e[MAX_WIDTH], next[MAX_WIDTH];
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
    {
        upBufft[0] = signOf(rec[stride] - rec[-1]);
        if (endX >= LANES)
        {
            eachStep(endX,
                     [&](int x0) { classify16(rec + x0, rec + x0 + stride + 1, upBuff1 + x0, e + x0, next + x0); });
            eachStep(endX, [&](int x0) { copy16(upBufft + x0 + 1, next + x0); });
        }
        else
            for (int x = 0; x < endX; x++)
            {
                const int8_t signDown = signOf(rec[x] - rec[x + stride + 1]);
                e[x] = (int8_t)(signDown + upBuff1[x] + 2);
                upBufft[x + 1] = (int8_t)-signDown;
            }
        bins.addRow(e, diff, endX);
        int8_t* swap = upBuff1;
        upBuff1 = upBufft;
        upBufft = swap;
    }
    bins.flush(stats, count);
}

// 45-degree neighbours (above-right, below-left); upBuff1[-1] must be writable.
// The signs move one place left in the buffer, so they too are written after
// the row's classification has read the old ones.
void saoCuStatsE3_c(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1, int endX, int endY,
                    int32_t* stats, int32_t* count)
{
    EdgeBins bins;
    int8_t e[MAX_WIDTH], next[MAX_WIDTH];
    for (int y = 0; y < endY; y++, diff += DIFF_PITCH, rec += stride)
    {
        if (endX >= LANES)
        {
            eachStep(endX,
                     [&](int x0) { classify16(rec + x0, rec + x0 + stride - 1, upBuff1 + x0, e + x0, next + x0); });
            eachStep(endX, [&](int x0) { copy16(upBuff1 + x0 - 1, next + x0); });
        }
        else
            for (int x = 0; x < endX; x++)
            {
                const int8_t signDown = signOf(rec[x] - rec[x + stride - 1]);
                e[x] = (int8_t)(signDown + upBuff1[x] + 2);
                upBuff1[x - 1] = (int8_t)-signDown;
            }
        upBuff1[endX - 1] = signOf(rec[endX - 1 + stride] - rec[endX]);
        bins.addRow(e, diff, endX);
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
