// Portable interpolation kernels: 8-tap luma and 4-tap chroma separable
// filters, the two-dimensional luma filter, pixel-to-intermediate conversion
// and row border extension. Every result equals the H.265 fractional sample
// interpolation for 8-bit video (with default weighting for pixel outputs).
#include "zorv/common/ipfilter.h"

#include "zorv/common/primitives.h"

#include <cstring>

namespace zorv {

const int16_t g_lumaFilter[4][8] =
{
    {  0, 0,   0, 64,  0,   0, 0,  0 },
    { -1, 4, -10, 58, 17,  -5, 1,  0 },
    { -1, 4, -11, 40, 40, -11, 4, -1 },
    {  0, 1,  -5, 17, 58, -10, 4, -1 }
};

const int16_t g_chromaFilter[8][4] =
{
    {  0, 64,  0,  0 },
    { -2, 58, 10, -2 },
    { -4, 54, 16, -2 },
    { -6, 46, 28, -4 },
    { -4, 36, 36, -4 },
    { -4, 28, 46, -6 },
    { -2, 16, 54, -4 },
    { -2, 10, 58, -2 }
};

namespace {

// Intermediates are 64 v - 8192: the offset centres the 14-bit range in int16.
const int IF_INTERNAL_OFFS = 8192;

inline pixel clipPixel(int v)
{
    return (pixel)(v < 0 ? 0 : v > 255 ? 255 : v);
}

template<int N>
inline const int16_t* filterCoeffs(int coeffIdx)
{
    return N == 8 ? g_lumaFilter[coeffIdx] : g_chromaFilter[coeffIdx];
}

// Filter sum of N samples `step` apart, starting N/2 - 1 samples before src.
template<int N, typename T>
inline int filterSum(const T* src, int step, const int16_t* c)
{
    src -= (N / 2 - 1) * step;
    int sum = 0;
    for (int k = 0; k < N; k++)
        sum += c[k] * src[k * step];
    return sum;
}

template<int N, int W, int H>
void interp_horiz_pp_c(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const int16_t* c = filterCoeffs<N>(coeffIdx);
    for (int r = 0; r < H; r++, src += srcStride, dst += dstStride)
        for (int x = 0; x < W; x++)
            dst[x] = clipPixel((filterSum<N>(src + x, 1, c) + 32) >> 6);
}

template<int N, int W, int H>
void interp_horiz_ps_c(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const int16_t* c = filterCoeffs<N>(coeffIdx);
    int rows = H;
    if (isRowExt)
    {
        // The rows a following vertical pass reads, starting N/2 - 1 above.
        src -= (N / 2 - 1) * srcStride;
        rows += N - 1;
    }
    for (int r = 0; r < rows; r++, src += srcStride, dst += dstStride)
        for (int x = 0; x < W; x++)
            dst[x] = (int16_t)(filterSum<N>(src + x, 1, c) - IF_INTERNAL_OFFS);
}

template<int N, int W, int H>
void interp_vert_pp_c(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    const int16_t* c = filterCoeffs<N>(coeffIdx);
    for (int r = 0; r < H; r++, src += srcStride, dst += dstStride)
        for (int x = 0; x < W; x++)
            dst[x] = clipPixel((filterSum<N>(src + x, srcStride, c) + 32) >> 6);
}

template<int N, int W, int H>
void interp_vert_ps_c(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    const int16_t* c = filterCoeffs<N>(coeffIdx);
    for (int r = 0; r < H; r++, src += srcStride, dst += dstStride)
        for (int x = 0; x < W; x++)
            dst[x] = (int16_t)(filterSum<N>(src + x, srcStride, c) - IF_INTERNAL_OFFS);
}

// 526336 = 8192 * 64 removes the offset carried through a pass whose taps sum
// to 64, + 2048 rounds the division by 4096 (six fraction bits per pass).
template<int N>
void filterVertical_sp_c(const int16_t* src, int srcStride, pixel* dst, int dstStride,
                         int width, int height, int coeffIdx)
{
    const int16_t* c = filterCoeffs<N>(coeffIdx);
    const int offset = (IF_INTERNAL_OFFS << 6) + 2048;
    for (int r = 0; r < height; r++, src += srcStride, dst += dstStride)
        for (int x = 0; x < width; x++)
            dst[x] = clipPixel((filterSum<N>(src + x, srcStride, c) + offset) >> 12);
}

template<int N, int W, int H>
void interp_vert_sp_c(const int16_t* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    filterVertical_sp_c<N>(src, srcStride, dst, dstStride, W, H, coeffIdx);
}

// No rounding: the output stays a two-pass intermediate (8192 * 64 is a
// multiple of 64, so the offset survives the shift exactly).
template<int N, int W, int H>
void interp_vert_ss_c(const int16_t* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx)
{
    const int16_t* c = filterCoeffs<N>(coeffIdx);
    for (int r = 0; r < H; r++, src += srcStride, dst += dstStride)
        for (int x = 0; x < W; x++)
            dst[x] = (int16_t)(filterSum<N>(src + x, srcStride, c) >> 6);
}

template<int N, int W, int H>
void interp_hv_pp_c(const pixel* src, int srcStride, pixel* dst, int dstStride, int idxX, int idxY)
{
    // Row j holds the horizontally filtered source row j - (N/2 - 1).
    int16_t immed[W * (H + N - 1)];
    interp_horiz_ps_c<N, W, H>(src, srcStride, immed, W, idxX, 1);
    filterVertical_sp_c<N>(immed + (N / 2 - 1) * W, W, dst, dstStride, W, H, idxY);
}

template<int W, int H>
void filterPixelToShort_c(const pixel* src, int srcStride, int16_t* dst, int dstStride)
{
    for (int r = 0; r < H; r++, src += srcStride, dst += dstStride)
        for (int x = 0; x < W; x++)
            dst[x] = (int16_t)((src[x] << 6) - IF_INTERNAL_OFFS);
}

void extendCURowColBorder(pixel* pic, int stride, int width, int height, int marginX)
{
    if (marginX <= 0)
        return;
    for (int y = 0; y < height; y++, pic += stride)
    {
        memset(pic - marginX, pic[0], marginX);
        memset(pic + width, pic[width - 1], marginX);
    }
}

} // anonymous namespace

void setupFilterPrimitives_c(EncoderPrimitives& p)
{
#define LUMA(W, H) \
    p.partition[Shape##W##x##H].interp_horiz_pp    = interp_horiz_pp_c<8, W, H>; \
    p.partition[Shape##W##x##H].interp_horiz_ps    = interp_horiz_ps_c<8, W, H>; \
    p.partition[Shape##W##x##H].interp_vert_pp     = interp_vert_pp_c<8, W, H>;  \
    p.partition[Shape##W##x##H].interp_vert_ps     = interp_vert_ps_c<8, W, H>;  \
    p.partition[Shape##W##x##H].interp_vert_sp     = interp_vert_sp_c<8, W, H>;  \
    p.partition[Shape##W##x##H].interp_vert_ss     = interp_vert_ss_c<8, W, H>;  \
    p.partition[Shape##W##x##H].interp_hv_pp       = interp_hv_pp_c<8, W, H>;    \
    p.partition[Shape##W##x##H].filterPixelToShort = filterPixelToShort_c<W, H>;
    ZORV_FOR_EACH_SHAPE(LUMA)
#undef LUMA

    // Chroma kernels work on the chroma block (w x h) of the luma shape.
#define CHROMA(FMT, SHAPE, w, h) \
    p.chromaFormat[FMT].partition[SHAPE].interp_vert_pp     = interp_vert_pp_c<4, w, h>;  \
    p.chromaFormat[FMT].partition[SHAPE].interp_vert_ps     = interp_vert_ps_c<4, w, h>;  \
    p.chromaFormat[FMT].partition[SHAPE].interp_vert_sp     = interp_vert_sp_c<4, w, h>;  \
    p.chromaFormat[FMT].partition[SHAPE].interp_vert_ss     = interp_vert_ss_c<4, w, h>;  \
    p.chromaFormat[FMT].partition[SHAPE].interp_horiz_pp    = interp_horiz_pp_c<4, w, h>; \
    p.chromaFormat[FMT].partition[SHAPE].interp_horiz_ps    = interp_horiz_ps_c<4, w, h>; \
    p.chromaFormat[FMT].partition[SHAPE].filterPixelToShort = filterPixelToShort_c<w, h>;
#define CHROMA_422(W, H) CHROMA(Chroma422, Shape##W##x##H, W / 2, H)
#define CHROMA_444(W, H) CHROMA(Chroma444, Shape##W##x##H, W, H)
#define CHROMA_420(W, H) CHROMA(Chroma420, Shape##W##x##H, W / 2, H / 2)
    ZORV_FOR_EACH_SHAPE(CHROMA_422)
    ZORV_FOR_EACH_SHAPE(CHROMA_444)
    // Every shape but 4x4: a 2x2 chroma block is never predicted on its own.
                        CHROMA_420(8, 8)   CHROMA_420(16, 16) CHROMA_420(32, 32) CHROMA_420(64, 64)
    CHROMA_420(8, 4)    CHROMA_420(4, 8)   CHROMA_420(16, 8)  CHROMA_420(8, 16)  CHROMA_420(32, 16)
    CHROMA_420(16, 32)  CHROMA_420(64, 32) CHROMA_420(32, 64) CHROMA_420(16, 12) CHROMA_420(12, 16)
    CHROMA_420(16, 4)   CHROMA_420(4, 16)  CHROMA_420(32, 24) CHROMA_420(24, 32) CHROMA_420(32, 8)
    CHROMA_420(8, 32)   CHROMA_420(64, 48) CHROMA_420(48, 64) CHROMA_420(64, 16) CHROMA_420(16, 64)
#undef CHROMA_420
#undef CHROMA_444
#undef CHROMA_422
#undef CHROMA

    p.extendCURowColBorder = extendCURowColBorder;
}

} // namespace zorv
