// Block copies, AVX: pixel copies 32 to 64 wide and 16-bit copies 16 to 64
// wide in 32-byte moves (a 48-byte row as 32 + 16). The compiler clears the
// upper register halves on return.
#include "zorv/common/x86/blockcopy.h"

#include <immintrin.h>

namespace zorv {
namespace {

// One row of B bytes, B a multiple of 16 from 32 up.
template<int B>
inline void moveRow(uint8_t* d, const uint8_t* s)
{
#pragma GCC unroll 4
    for (int x = 0; x + 32 <= B; x += 32)
        _mm256_storeu_si256((__m256i*)(d + x), _mm256_loadu_si256((const __m256i*)(s + x)));
    if constexpr (B % 32)
        _mm_storeu_si128((__m128i*)(d + B - 16), _mm_loadu_si128((const __m128i*)(s + B - 16)));
}

template<int B, int H, typename T>
void copyRows(T* dst, int dstStride, const T* src, int srcStride)
{
    for (int y = 0; y < H; y++)
        moveRow<B>((uint8_t*)(dst + y * dstStride), (const uint8_t*)(src + y * srcStride));
}

} // namespace

#define ZORV_COPY_PP(W, H)                                                             \
    void zorv_blockcopy_pp_##W##x##H##_avx(pixel* d, int ds, const pixel* s, int ss) \
    {                                                                                  \
        copyRows<W, H>(d, ds, s, ss);                                                  \
    }
ZORV_FOR_EACH_COPY_PP_AVX_SIZE(ZORV_COPY_PP)
#undef ZORV_COPY_PP

#define ZORV_COPY_SS(W, H)                                                                 \
    void zorv_blockcopy_ss_##W##x##H##_avx(int16_t* d, int ds, const int16_t* s, int ss) \
    {                                                                                      \
        copyRows<2 * W, H>(d, ds, s, ss);                                                  \
    }
ZORV_FOR_EACH_COPY_SS_AVX_SIZE(ZORV_COPY_SS)
#undef ZORV_COPY_SS

} // namespace zorv
