// Portable SAO sample kernels and deblocking sample filters.
//
// SAO works in place: every neighbour is read before it changes, or its sign
// comes from a buffer filled from unchanged samples, so the result equals
// offsetting an untouched copy of the picture. An edge-offset table holds five
// offsets indexed by 2 + sign(s - n0) + sign(s - n1); a band-offset table 32,
// indexed by s >> 3.
#include "zorv/common/primitives.h"

namespace zorv {

namespace {

inline int signOf(int v)
{
    return (v > 0) - (v < 0);
}

inline pixel clipPixel(int v)
{
    return (pixel)(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

void calSign(int8_t* dst, const pixel* a, const pixel* b, int count)
{
    for (int x = 0; x < count; x++)
        dst[x] = (int8_t)signOf(a[x] - b[x]);
}

// Class 0 over two rows; signLeft[row] is the sign of the row's first sample
// against its left neighbour. Reads rec[width] of each row, never writes it.
void processSaoCUE0(pixel* rec, int8_t* offsetEo, int width, int8_t* signLeft, int stride)
{
    for (int row = 0; row < 2; row++, rec += stride)
    {
        int left = signLeft[row];
        for (int x = 0; x < width; x++)
        {
            const int right = signOf(rec[x] - rec[x + 1]);
            const int k = left + right + 2;
            left = -right;
            rec[x] = clipPixel(rec[x] + offsetEo[k]);
        }
    }
}

// Class 1: upBuff1[x] arrives as sign(s[x] - above) and leaves as the sign the
// row below needs, sign(below - s[x]).
void processSaoCUE1(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int width)
{
    for (int x = 0; x < width; x++)
    {
        const int down = signOf(rec[x] - rec[x + stride]);
        const int k = upBuff1[x] + down + 2;
        upBuff1[x] = (int8_t)-down;
        rec[x] = clipPixel(rec[x] + offsetEo[k]);
    }
}

void processSaoCUE1_2Rows(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int width)
{
    processSaoCUE1(rec, upBuff1, offsetEo, stride, width);
    processSaoCUE1(rec + stride, upBuff1, offsetEo, stride, width);
}

// Class 2 (135 degrees): buff1[x] is the sign against the upper-left sample;
// bufft[x + 1] receives the next row's sign for its sample x + 1. bufft[0] is
// the caller's, which also exchanges the buffers between rows.
void processSaoCUE2(pixel* rec, int8_t* bufft, int8_t* buff1, int8_t* offsetEo, int width, int stride)
{
    for (int x = 0; x < width; x++)
    {
        const int down = signOf(rec[x] - rec[x + stride + 1]);
        const int k = buff1[x] + down + 2;
        bufft[x + 1] = (int8_t)-down;
        rec[x] = clipPixel(rec[x] + offsetEo[k]);
    }
}

// Class 3 (45 degrees) over columns startX + 1 .. endX - 1; `stride` is the
// distance to the lower-left neighbour (row stride - 1). upBuff1[x] is the
// sign against the upper-right sample; upBuff1[x - 1] receives the next row's.
void processSaoCUE3(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int startX, int endX)
{
    for (int x = startX + 1; x < endX; x++)
    {
        const int down = signOf(rec[x] - rec[x + stride]);
        const int k = upBuff1[x] + down + 2;
        upBuff1[x - 1] = (int8_t)-down;
        rec[x] = clipPixel(rec[x] + offsetEo[k]);
    }
}

void processSaoCUB0(pixel* rec, const int8_t* offsetBo, int width, int height, int stride)
{
    for (int y = 0; y < height; y++, rec += stride)
        for (int x = 0; x < width; x++)
            rec[x] = clipPixel(rec[x] + offsetBo[rec[x] >> 3]);
}

// Four lines of one edge segment; src addresses q0 of line 0, `offset` steps
// across the edge and srcStep to the next line. Each result lies between the
// sample and a weighted mean of samples, so it needs no clip to 0..255; a
// range of 0 leaves its side unchanged.
void pelFilterLumaStrong_c(pixel* src, int srcStep, int offset, int tcP, int tcQ)
{
    for (int line = 0; line < 4; line++, src += srcStep)
    {
        const int p3 = src[-4 * offset], p2 = src[-3 * offset], p1 = src[-2 * offset], p0 = src[-offset];
        const int q0 = src[0], q1 = src[offset], q2 = src[2 * offset], q3 = src[3 * offset];
        src[-offset] = (pixel)(p0 + clip3(-tcP, tcP, ((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3) - p0));
        src[-2 * offset] = (pixel)(p1 + clip3(-tcP, tcP, ((p2 + p1 + p0 + q0 + 2) >> 2) - p1));
        src[-3 * offset] = (pixel)(p2 + clip3(-tcP, tcP, ((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3) - p2));
        src[0] = (pixel)(q0 + clip3(-tcQ, tcQ, ((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3) - q0));
        src[offset] = (pixel)(q1 + clip3(-tcQ, tcQ, ((p0 + q0 + q1 + q2 + 2) >> 2) - q1));
        src[2 * offset] = (pixel)(q2 + clip3(-tcQ, tcQ, ((p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3) - q2));
    }
}

// Masks are 0 (side untouched) or all bits set (delta applied).
void pelFilterChroma_c(pixel* src, int srcStep, int offset, int tc, int maskP, int maskQ)
{
    for (int line = 0; line < 4; line++, src += srcStep)
    {
        const int p1 = src[-2 * offset], p0 = src[-offset];
        const int q0 = src[0], q1 = src[offset];
        const int delta = clip3(-tc, tc, (4 * (q0 - p0) + p1 - q1 + 4) >> 3);
        src[-offset] = clipPixel(p0 + (delta & maskP));
        src[0] = clipPixel(q0 - (delta & maskQ));
    }
}

} // namespace

void setupLoopFilterPrimitives_c(EncoderPrimitives& p)
{
    p.calSign = calSign;
    p.processSaoCUE0 = processSaoCUE0;
    p.processSaoCUE1 = processSaoCUE1;
    p.processSaoCUE1_2Rows = processSaoCUE1_2Rows;
    p.processSaoCUE2[0] = processSaoCUE2;
    p.processSaoCUE2[1] = processSaoCUE2;
    p.processSaoCUE3[0] = processSaoCUE3;
    p.processSaoCUE3[1] = processSaoCUE3;
    p.processSaoCUB0 = processSaoCUB0;

    p.pelFilterLumaStrong[0] = pelFilterLumaStrong_c;
    p.pelFilterLumaStrong[1] = pelFilterLumaStrong_c;
    p.pelFilterChroma[0] = pelFilterChroma_c;
    p.pelFilterChroma[1] = pelFilterChroma_c;
}

} // namespace zorv
