// SATD of every shape but 4x4, SA8D, the block variance sums and the 16-bit
// sums of squares, SSE2. SA8D
// groups its lanes by vertical frequency everywhere.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-hadamard.h"
#include "zorv/common/x86/pixel-ssd16.h"
#include "zorv/common/x86/pixel-var.h"

namespace zorv {
namespace {

inline __m128i abs16(__m128i x)
{
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

} // namespace

ZORV_DEFINE_HADAMARD_KERNELS(sse2, RowGroups, RowGroups)
ZORV_DEFINE_VAR(sse2)
ZORV_DEFINE_SSE_SS(sse2)

uint32_t zorv_pixel_ssd_ss_4x4_sse2(const int16_t* a, int strideA, const int16_t* b, int strideB)
{
    const __m128i acc = sseInt16Rows4x4(a, strideA, b, strideB);
    return (uint32_t)_mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 4)));
}

uint32_t zorv_pixel_ssd_s_4_sse2(const int16_t* p, int stride)
{
    return ssdInt16_4x4(p, stride);
}
uint32_t zorv_pixel_ssd_s_8_sse2(const int16_t* p, int stride)
{
    return ssdInt16<8>(p, stride);
}
uint32_t zorv_pixel_ssd_s_16_sse2(const int16_t* p, int stride)
{
    return ssdInt16<16>(p, stride);
}
uint32_t zorv_pixel_ssd_s_32_sse2(const int16_t* p, int stride)
{
    return ssdInt16<32>(p, stride);
}

} // namespace zorv
