// Dequantisation on the 64-bit MMX registers, yatz only (yatz10 has no MMX
// dequantisation): pmullw for the shift path, (c, 0) word pairs against the
// 32-bit entries with pmaddwd for the rounding path. The members leave the
// MMX state in use.
#include "yatz/common/x86/dequant.h"

#if YATZ_BIT_DEPTH == 8

#include "yatz/common/x86/mc-mmx.h"

#include <mmintrin.h>

namespace {

inline __m64 low_halves(__m64 a, __m64 b)
{
    return _mm_packs_pi32(_mm_srai_pi32(_mm_slli_pi32(a, 16), 16), _mm_srai_pi32(_mm_slli_pi32(b, 16), 16));
}

struct L
{
    typedef __m64 V;
    static const int kStep = 4;
    static V load(const int16_t* p) { return load8(p); }
    static void store(int16_t* p, V v) { store8(p, v); }
    static V low16(const int* t) { return low_halves(load8(t), load8(t + 2)); }
    static V mul(V a, V b) { return _mm_mullo_pi16(a, b); }
    static V shl(V v, int s) { return _mm_sll_pi16(v, _mm_cvtsi32_si64(s)); }
    static V set1(int v) { return _mm_set1_pi16((short)v); }
    static V mul_round(V c, const int* t, int f, int s)
    {
        const __m64 fv = _mm_set1_pi32(f), sv = _mm_cvtsi32_si64(s);
        const __m64 lo = _mm_madd_pi16(_mm_unpacklo_pi16(c, _mm_setzero_si64()), load8(t));
        const __m64 hi = _mm_madd_pi16(_mm_unpackhi_pi16(c, _mm_setzero_si64()), load8(t + 2));
        return low_halves(_mm_sra_pi32(_mm_add_pi32(lo, fv), sv), _mm_sra_pi32(_mm_add_pi32(hi, fv), sv));
    }
    static V mul_round1(V c, int m, int f, int s)
    {
        const __m64 mf = _mm_set1_pi32((int)(((uint32_t)f << 16) | (uint16_t)m)), one = _mm_set1_pi16(1);
        const __m64 sv = _mm_cvtsi32_si64(s);
        const __m64 lo = _mm_madd_pi16(_mm_unpacklo_pi16(c, one), mf);
        const __m64 hi = _mm_madd_pi16(_mm_unpackhi_pi16(c, one), mf);
        return low_halves(_mm_sra_pi32(lo, sv), _mm_sra_pi32(hi, sv));
    }
};

} // namespace

extern "C" {
YATZ_X86_DEQUANT_MMX(YATZ_X86_DEFINE_DEQUANT)
}

#endif
