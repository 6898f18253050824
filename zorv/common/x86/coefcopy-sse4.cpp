// The counting copies of the 4x4 to 32x32 squares, SSE4.1 set: copy and
// count in one pass, 16 values per step. A step narrows its values to bytes
// with signed saturation (no non-zero value becomes 0), and adds the bytes'
// compare-with-zero (-1 where zero) into a byte accumulator; each lane sees
// N * N / 16 steps (at most 64), so adding that many back leaves its count
// of non-zero values, and one sum of absolute differences against zero adds
// the lanes. Unaligned accesses but for the 4x4 packed destination.
#include "zorv/common/x86/blockcopy.h"

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

template<int N>
const uint8_t* stepCount()
{
    if constexpr (N == 4)
        return zorv_pb_1;
    else if constexpr (N == 8)
        return zorv_pb_4;
    else if constexpr (N == 16)
        return zorv_pb_16;
    else
        return zorv_pb_64;
}

inline __m128i countStep(__m128i zerosSeen, __m128i a, __m128i b)
{
    return _mm_add_epi8(zerosSeen, _mm_cmpeq_epi8(_mm_packs_epi16(a, b), _mm_setzero_si128()));
}

template<int N>
uint32_t copyCount(int16_t* dst, const int16_t* src, int srcStride)
{
    __m128i acc = _mm_setzero_si128();
    if constexpr (N == 4)
    {
        const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)src),
                                             _mm_loadl_epi64((const __m128i*)(src + srcStride)));
        const __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(src + 2 * srcStride)),
                                             _mm_loadl_epi64((const __m128i*)(src + 3 * srcStride)));
        _mm_store_si128((__m128i*)dst, a);
        _mm_store_si128((__m128i*)(dst + 8), b);
        acc = countStep(acc, a, b);
    }
    else if constexpr (N == 8)
    {
        ZORV_UNROLL
        for (int y = 0; y < 8; y += 2)
        {
            const __m128i a = _mm_loadu_si128((const __m128i*)(src + y * srcStride));
            const __m128i b = _mm_loadu_si128((const __m128i*)(src + (y + 1) * srcStride));
            _mm_storeu_si128((__m128i*)(dst + y * 8), a);
            _mm_storeu_si128((__m128i*)(dst + y * 8 + 8), b);
            acc = countStep(acc, a, b);
        }
    }
    else
    {
        for (int y = 0; y < N; y++)
        {
            ZORV_UNROLL
            for (int x = 0; x < N; x += 16)
            {
                const __m128i a = _mm_loadu_si128((const __m128i*)(src + y * srcStride + x));
                const __m128i b = _mm_loadu_si128((const __m128i*)(src + y * srcStride + x + 8));
                _mm_storeu_si128((__m128i*)(dst + y * N + x), a);
                _mm_storeu_si128((__m128i*)(dst + y * N + x + 8), b);
                acc = countStep(acc, a, b);
            }
        }
    }
    acc = _mm_add_epi8(acc, _mm_load_si128((const __m128i*)stepCount<N>()));
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    return (uint32_t)(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}

} // namespace

uint32_t zorv_copy_cnt_4_sse4(int16_t* dst, const int16_t* src, int srcStride)
{
    return copyCount<4>(dst, src, srcStride);
}

uint32_t zorv_copy_cnt_8_sse4(int16_t* dst, const int16_t* src, int srcStride)
{
    return copyCount<8>(dst, src, srcStride);
}

uint32_t zorv_copy_cnt_16_sse4(int16_t* dst, const int16_t* src, int srcStride)
{
    return copyCount<16>(dst, src, srcStride);
}

uint32_t zorv_copy_cnt_32_sse4(int16_t* dst, const int16_t* src, int srcStride)
{
    return copyCount<32>(dst, src, srcStride);
}

} // namespace zorv
