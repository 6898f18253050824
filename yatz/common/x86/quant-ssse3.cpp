// The SSSE3 quantisation members; in yatz the 2x2 DC member works on the
// 64-bit MMX registers (pabsw, psignw, pmulhuw) and leaves the MMX state in
// use.
#include "yatz/common/x86/quant-sse.h"

#if YATZ_BIT_DEPTH == 8

#include <cstring>
#include <mmintrin.h>

namespace {

inline int quant_2x2_dc_body(dctcoef* d, int mf, int bias)
{
    __m64 c;
    memcpy(&c, d, 8);
    const __m64 level =
        _mm_sign_pi16(_mm_mulhi_pu16(_mm_adds_pu16(_mm_abs_pi16(c), _mm_set1_pi16((short)bias)), _mm_set1_pi16((short)mf)), c);
    memcpy(d, &level, 8);
    return _mm_cvtsi64_si32(_mm_packs_pi16(level, level)) != 0;
}

} // namespace

#endif

extern "C" {
YATZ_X86_QUANT_SSSE3(YATZ_X86_DEFINE_QUANT)
}
