// The non-zero counts of packed 4x4 to 32x32 coefficient blocks, SSE2:
// aligned loads of 16 coefficients per step, narrowed to bytes with signed
// saturation (no non-zero coefficient becomes 0) and compared with zero; the
// byte accumulator starts at the step count in every lane, so adding the
// compares (-1 per zero) leaves each lane's non-zero count (at most 64), and
// one sum of absolute differences against zero adds the lanes.
#include "zorv/common/x86/quant.h"

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

template<int N>
int countNonZero(const int16_t* levels)
{
    const uint8_t* steps = N == 4 ? zorv_pb_1 : N == 8 ? zorv_pb_4 : N == 16 ? zorv_pb_16 : zorv_pb_64;
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_load_si128((const __m128i*)steps);
    ZORV_UNROLL
    for (int i = 0; i < N * N; i += 16)
    {
        const __m128i a = _mm_load_si128((const __m128i*)(levels + i));
        const __m128i b = _mm_load_si128((const __m128i*)(levels + i + 8));
        acc = _mm_add_epi8(acc, _mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero));
    }
    const __m128i sums = _mm_sad_epu8(acc, zero);
    return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
}

} // namespace

int zorv_count_nonzero_4x4_sse2(const int16_t* levels)
{
    return countNonZero<4>(levels);
}

int zorv_count_nonzero_8x8_sse2(const int16_t* levels)
{
    return countNonZero<8>(levels);
}

int zorv_count_nonzero_16x16_sse2(const int16_t* levels)
{
    return countNonZero<16>(levels);
}

int zorv_count_nonzero_32x32_sse2(const int16_t* levels)
{
    return countNonZero<32>(levels);
}

} // namespace zorv
