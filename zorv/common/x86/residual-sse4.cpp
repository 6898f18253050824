// Residual, reconstruction and widening copies, SSE4.1. Pixels widen with the
// zero-extending byte-to-word conversion (the high half of a 16-byte piece by
// interleaving with zero). Reconstruction adds in wrapping 16-bit lanes and
// packs with unsigned saturation: for prediction + residual within int16
// that is clip(prediction + residual, 0, 255). No alignment; the 4-wide
// reconstruction reads only its 4 prediction bytes per row.
#include "zorv/common/x86/residual.h"

#include "zorv/common/x86/simdhelpers.h"

#include <smmintrin.h>

namespace zorv {
namespace {

// Converts square blocks between pixels and 16-bit values: differences of two pixel blocks,
// prediction plus residual back to pixels, and plain widening. Three templates, subtract,
// reconstruct and widen, do the work row by row, with the block size fixed at compile time and the
// branch chosen by width: 4, 8, or 16-byte steps. The exported functions only forward their
// arguments to one instantiation. Strides count elements, not bytes, so the same stride moves an
// int16_t pointer twice as many bytes as a pixel pointer.
inline __m128i widen8(const pixel* p)
{
    return _mm_cvtepu8_epi16(load8Bytes(p));
}

// Eight differences of a row piece, stored at d.
inline void subtract8(int16_t* d, const pixel* a, const pixel* b)
{
    _mm_storeu_si128((__m128i*)d, _mm_sub_epi16(widen8(a), widen8(b)));
}

// Sixteen differences from one 16-byte piece of each source.
inline void subtract16(int16_t* d, const pixel* a, const pixel* b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_loadu_si128((const __m128i*)a), vb = _mm_loadu_si128((const __m128i*)b);
    // The conversion consumes only the low 8 bytes of each register; bytes 8 to 15 go through the
    // interleave below and land at d + 8.
    _mm_storeu_si128((__m128i*)d, _mm_sub_epi16(_mm_cvtepu8_epi16(va), _mm_cvtepu8_epi16(vb)));
    _mm_storeu_si128((__m128i*)(d + 8), _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)));
}

// Widths other than 4 and 8 must be multiples of 16: a width of 24 would take steps at x = 0 and
// 16 and write 32 columns. Width 4 handles rows in pairs, so H must be even there.
template<int W, int H>
void subtract(int16_t* dst, int dstStride, const pixel* a, const pixel* b, int strideA, int strideB)
{
    if constexpr (W == 4)
    {
        for (int y = 0; y < H; y += 2)
        {
            // Row y fills bytes 0 to 3 and row y + 1 bytes 4 to 7, so one conversion and one
            // subtraction serve both rows.
            const __m128i va = _mm_unpacklo_epi32(load4Bytes(a + y * strideA), load4Bytes(a + (y + 1) * strideA));
            const __m128i vb = _mm_unpacklo_epi32(load4Bytes(b + y * strideB), load4Bytes(b + (y + 1) * strideB));
            const __m128i d = _mm_sub_epi16(_mm_cvtepu8_epi16(va), _mm_cvtepu8_epi16(vb));
            _mm_storel_epi64((__m128i*)(dst + y * dstStride), d);
            // The 64-bit store writes the low half only, so the four differences of row y + 1 are
            // first moved down from the high half.
            _mm_storel_epi64((__m128i*)(dst + (y + 1) * dstStride), _mm_unpackhi_epi64(d, d));
        }
    }
    else
    {
        for (int y = 0; y < H; y++)
        {
            int16_t* d = dst + y * dstStride;
            const pixel* ra = a + y * strideA;
            const pixel* rb = b + y * strideB;
            if constexpr (W == 8)
                subtract8(d, ra, rb);
            else
            {
                ZORV_UNROLL
                for (int x = 0; x < W; x += 16)
                    subtract16(d + x, ra + x, rb + x);
            }
        }
    }
}

// Returns the sums unclipped, so that the caller can pack two of them into one 16-byte store.
inline __m128i reconstruct8(const pixel* pred, const int16_t* res)
{
    return _mm_add_epi16(widen8(pred), _mm_loadu_si128((const __m128i*)res));
}

// The pack does the clipping: 250 + 20 = 270 is stored as 255, and 5 - 9 = -4 as 0. A sum above
// 32767 wraps first: 255 + 32767 becomes -32514 and is stored as 0, not 255.
template<int W, int H>
void reconstruct(pixel* dst, int dstStride, const pixel* pred, const int16_t* res, int predStride, int resStride)
{
    for (int y = 0; y < H; y++)
    {
        pixel* d = dst + y * dstStride;
        const pixel* p = pred + y * predStride;
        const int16_t* r = res + y * resStride;
        if constexpr (W == 4)
        {
            // The residual load takes 8 bytes, exactly the row's four values; a full 16-byte load
            // would run past the block.
            const __m128i sum = _mm_add_epi16(_mm_cvtepu8_epi16(load4Bytes(p)), _mm_loadl_epi64((const __m128i*)r));
            const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
            // Copying through an integer writes just four pixels and puts no alignment demand on
            // d.
            memcpy(d, &out, 4);
        }
        else if constexpr (W == 8)
        {
            const __m128i sum = reconstruct8(p, r);
            _mm_storel_epi64((__m128i*)d, _mm_packus_epi16(sum, sum));
        }
        else
        {
            // The pack places its first operand in bytes 0 to 7 and its second in bytes 8 to 15,
            // so the x half must come before the x + 8 half.
            ZORV_UNROLL
            for (int x = 0; x < W; x += 16)
                _mm_storeu_si128((__m128i*)(d + x),
                                 _mm_packus_epi16(reconstruct8(p + x, r + x), reconstruct8(p + x + 8, r + x + 8)));
        }
    }
}

// Zero extension keeps pixels non-negative: 200 stays 200, where a sign extension would give -56.
template<int W, int H>
void widen(int16_t* dst, int dstStride, const pixel* src, int srcStride)
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < H; y++)
    {
        int16_t* d = dst + y * dstStride;
        const pixel* s = src + y * srcStride;
        if constexpr (W == 4)
            _mm_storel_epi64((__m128i*)d, _mm_cvtepu8_epi16(load4Bytes(s)));
        else if constexpr (W == 8)
            _mm_storeu_si128((__m128i*)d, widen8(s));
        else
        {
            ZORV_UNROLL
            for (int x = 0; x < W; x += 16)
            {
                const __m128i v = _mm_loadu_si128((const __m128i*)(s + x));
                _mm_storeu_si128((__m128i*)(d + x), _mm_cvtepu8_epi16(v));
                _mm_storeu_si128((__m128i*)(d + x + 8), _mm_unpackhi_epi8(v, zero));
            }
        }
    }
}

} // namespace

void zorv_getResidual16_sse4(const pixel* fenc, const pixel* pred, int16_t* residual, int stride)
{
    subtract<16, 16>(residual, stride, fenc, pred, stride, stride);
}

void zorv_getResidual32_sse4(const pixel* fenc, const pixel* pred, int16_t* residual, int stride)
{
    subtract<32, 32>(residual, stride, fenc, pred, stride, stride);
}

// Both sources come before both of their strides, in the parameters and in the templates alike.
// The header declares the sub and add functions by function type, so a changed parameter list here
// would define a separate overload and leave the declared one undefined.
#define ZORV_SUB_ADD_PS(W, H)                                                                               \
    void zorv_pixel_sub_ps_##W##x##H##_sse4(int16_t* d, int ds, const pixel* a, const pixel* b, int sa, int sb) \
    {                                                                                                       \
        subtract<W, H>(d, ds, a, b, sa, sb);                                                                \
    }                                                                                                       \
    void zorv_pixel_add_ps_##W##x##H##_sse4(pixel* d, int ds, const pixel* p, const int16_t* r, int sp, int sr) \
    {                                                                                                       \
        reconstruct<W, H>(d, ds, p, r, sp, sr);                                                             \
    }                                                                                                       \
    void zorv_blockcopy_ps_##W##x##H##_sse4(int16_t* d, int ds, const pixel* s, int ss)                    \
    {                                                                                                       \
        widen<W, H>(d, ds, s, ss);                                                                          \
    }
ZORV_FOR_EACH_SQUARE_BLOCK_SIZE(ZORV_SUB_ADD_PS)
#undef ZORV_SUB_ADD_PS

} // namespace zorv
