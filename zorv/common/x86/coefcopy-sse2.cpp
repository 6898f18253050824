// The shift copies between strided 16-bit blocks and packed coefficient
// arrays, SSE2. The packed side is moved with aligned 16-byte accesses, the
// strided side too from 8x8 on; 4x4 strided rows are 8-byte pieces, two rows
// per register. The rounded right shift subtracts -2^(shift-1), made from
// the shift as all-ones << shift >> 1 (arithmetic), in 16-bit lanes, then
// shifts arithmetically: (v + 2^(shift-1)) >> shift while that sum fits in
// int16, the copies' contract.
#include "zorv/common/x86/blockcopy.h"

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

// Both shift types share one shape, a constructor taking the shift and a call on a register, so
// the copy templates below accept either as Op.
struct ShiftLeft
{
    // The 16-bit shift instructions take one run-time count for all lanes from the low 64 bits of
    // a register, so it is built once per block.
    __m128i count;
    explicit ShiftLeft(int shift) : count(_mm_cvtsi32_si128(shift)) {}
    // Bits moved past bit 15 are lost without saturation: 20000 shifted by 1 gives -25536.
    __m128i operator()(__m128i v) const { return _mm_sll_epi16(v, count); }
};

// For shift = 3, all-ones becomes -8 and then -4, so subtracting it adds 4: 13 gives 17 >> 3 = 2
// and -13 gives -9 >> 3 = -2. The shift has to be at least 1, because for 0 the constant stays -1
// and would add 1 to each value.
struct ShiftRightRounded
{
    __m128i count, negRound;
    explicit ShiftRightRounded(int shift)
        : count(_mm_cvtsi32_si128(shift)), negRound(_mm_srai_epi16(_mm_sll_epi16(_mm_set1_epi32(-1), count), 1))
    {
    }
    __m128i operator()(__m128i v) const { return _mm_sra_epi16(_mm_sub_epi16(v, negRound), count); }
};

// The row at p lands in the low four lanes and the next row in the high four, the order in which
// they lie in the packed array. The 8-byte loads need no alignment.
inline __m128i loadRows4(const int16_t* p, int stride)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)p), _mm_loadl_epi64((const __m128i*)(p + stride)));
}

inline void storeRows4(int16_t* p, int stride, __m128i v)
{
    _mm_storel_epi64((__m128i*)p, v);
    _mm_storel_epi64((__m128i*)(p + stride), _mm_unpackhi_epi64(v, v));
}

// The packed side has no gaps: row y starts at dst + y * N. srcStride counts elements.
template<int N, typename Op>
void toPacked(int16_t* dst, const int16_t* src, int srcStride, int shift)
{
    const Op op(shift);
    if constexpr (N == 4)
    {
        // Sixteen values fill two registers: rows 0 and 1 go to dst[0] to dst[7], rows 2 and 3 to
        // dst[8] to dst[15].
        _mm_store_si128((__m128i*)dst, op(loadRows4(src, srcStride)));
        _mm_store_si128((__m128i*)(dst + 8), op(loadRows4(src + 2 * srcStride, srcStride)));
    }
    else
    {
        for (int y = 0; y < N; y++)
        {
            // N is a multiple of 8 here, so each packed offset is a multiple of 16 bytes and an
            // aligned dst stays aligned. The source relies on its stride for that: with a stride
            // of 12, row 1 would start 24 bytes in and the aligned load would fault.
            ZORV_UNROLL
            for (int x = 0; x < N; x += 8)
                _mm_store_si128((__m128i*)(dst + y * N + x), op(_mm_load_si128((const __m128i*)(src + y * srcStride + x))));
        }
    }
}

// Mirror of toPacked: the packed array is now the source, so the alignment needed at every N moves
// to src.
template<int N, typename Op>
void toStrided(int16_t* dst, const int16_t* src, int dstStride, int shift)
{
    const Op op(shift);
    if constexpr (N == 4)
    {
        // Eight consecutive packed values are shifted together and then split over two rows, the
        // low four to the upper row.
        storeRows4(dst, dstStride, op(_mm_load_si128((const __m128i*)src)));
        storeRows4(dst + 2 * dstStride, dstStride, op(_mm_load_si128((const __m128i*)(src + 8))));
    }
    else
    {
        for (int y = 0; y < N; y++)
        {
            ZORV_UNROLL
            for (int x = 0; x < N; x += 8)
                _mm_store_si128((__m128i*)(dst + y * dstStride + x), op(_mm_load_si128((const __m128i*)(src + y * N + x))));
        }
    }
}

} // namespace

#define ZORV_DEFINE_SHIFT_COPIES(N)                                                            \
    void zorv_cpy2Dto1D_shl_##N##_sse2(int16_t* dst, const int16_t* src, int srcStride, int shift) \
    {                                                                                          \
        toPacked<N, ShiftLeft>(dst, src, srcStride, shift);                                    \
    }                                                                                          \
    void zorv_cpy2Dto1D_shr_##N##_sse2(int16_t* dst, const int16_t* src, int srcStride, int shift) \
    {                                                                                          \
        toPacked<N, ShiftRightRounded>(dst, src, srcStride, shift);                            \
    }                                                                                          \
    void zorv_cpy1Dto2D_shl_##N##_sse2(int16_t* dst, const int16_t* src, int dstStride, int shift) \
    {                                                                                          \
        toStrided<N, ShiftLeft>(dst, src, dstStride, shift);                                   \
    }                                                                                          \
    void zorv_cpy1Dto2D_shr_##N##_sse2(int16_t* dst, const int16_t* src, int dstStride, int shift) \
    {                                                                                          \
        toStrided<N, ShiftRightRounded>(dst, src, dstStride, shift);                           \
    }
ZORV_DEFINE_SHIFT_COPIES(4)
ZORV_DEFINE_SHIFT_COPIES(8)
ZORV_DEFINE_SHIFT_COPIES(16)
ZORV_DEFINE_SHIFT_COPIES(32)
#undef ZORV_DEFINE_SHIFT_COPIES

} // namespace zorv
