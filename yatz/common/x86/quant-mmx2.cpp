// Quantisation on the 64-bit MMX registers with pmulhuw, yatz only (yatz10
// has no MMX2 quantisation). Sign masks from 0 > c, |c| = (c ^ m) - m, the
// bias added with unsigned saturation, the high half of the unsigned
// product, the sign put back. The members leave the MMX state in use.
#include "yatz/common/x86/quant-define.h"

#if YATZ_BIT_DEPTH == 8

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

inline __m64 load64(const void* p)
{
    __m64 v;
    memcpy(&v, p, 8);
    return v;
}

inline __m64 quant4(dctcoef* d, __m64 mf, __m64 bias)
{
    const __m64 c = load64(d);
    const __m64 m = _mm_cmpgt_pi16(_mm_setzero_si64(), c);
    const __m64 level = _mm_mulhi_pu16(_mm_adds_pu16(_mm_sub_pi16(_mm_xor_si64(c, m), m), bias), mf);
    const __m64 out = _mm_sub_pi16(_mm_xor_si64(level, m), m);
    memcpy(d, &out, 8);
    return out;
}

// Signed-saturating packs keep a non-zero word non-zero.
inline int any_nonzero(__m64 acc)
{
    return _mm_cvtsi64_si32(_mm_packs_pi16(acc, acc)) != 0;
}

template<int N>
inline int quant_tables(dctcoef* d, const udctcoef* mf, const udctcoef* bias)
{
    __m64 acc = _mm_setzero_si64();
#pragma GCC unroll 16
    for (int i = 0; i < N; i += 4)
        acc = _mm_or_si64(acc, quant4(d + i, load64(mf + i), load64(bias + i)));
    return any_nonzero(acc);
}

template<int N>
inline int quant_one_factor(dctcoef* d, int mf, int bias)
{
    const __m64 m = _mm_set1_pi16((short)mf), f = _mm_set1_pi16((short)bias);
    __m64 acc = _mm_setzero_si64();
#pragma GCC unroll 4
    for (int i = 0; i < N; i += 4)
        acc = _mm_or_si64(acc, quant4(d + i, m, f));
    return any_nonzero(acc);
}

inline int quant_8x8_body(dctcoef* d, const udctcoef* mf, const udctcoef* bias)
{
    return quant_tables<64>(d, mf, bias);
}

inline int quant_4x4_body(dctcoef* d, const udctcoef* mf, const udctcoef* bias)
{
    return quant_tables<16>(d, mf, bias);
}

inline int quant_4x4_dc_body(dctcoef* d, int mf, int bias)
{
    return quant_one_factor<16>(d, mf, bias);
}

inline int quant_2x2_dc_body(dctcoef* d, int mf, int bias)
{
    return quant_one_factor<4>(d, mf, bias);
}

} // namespace

extern "C" {
YATZ_X86_QUANT_MMX2(YATZ_X86_DEFINE_QUANT)
}

#endif
