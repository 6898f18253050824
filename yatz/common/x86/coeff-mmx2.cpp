// The scans on the 64-bit MMX registers: levels packed to bytes with
// signed saturation (yatz10: 32-bit levels to words first), compared with
// zero and gathered by pmovmskb. The members leave the MMX state in use.
#include "yatz/common/x86/coeff.h"

#include "yatz/common/x86/mc-mmx.h"

#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

// Four levels as signed-saturated words.
inline __m64 words4(const dctcoef* p)
{
#if YATZ_BIT_DEPTH == 8
    return load8(p);
#else
    return _mm_packs_pi32(load8(p), load8(p + 2));
#endif
}

inline uint32_t nonzero_bytes(__m64 bytes)
{
    return ~(uint32_t)_mm_movemask_pi8(_mm_cmpeq_pi8(bytes, _mm_setzero_si64())) & 0xff;
}

struct M
{
    static uint32_t mask4(const dctcoef* p) { return nonzero_bytes(_mm_packs_pi16(words4(p), _mm_setzero_si64())); }
    static uint32_t mask8(const dctcoef* p) { return nonzero_bytes(_mm_packs_pi16(words4(p), words4(p + 4))); }
    static uint32_t mask16(const dctcoef* p) { return mask8(p) | mask8(p + 8) << 8; }
    static uint32_t mask32(const dctcoef* p) { return mask16(p) | mask16(p + 16) << 16; }
};

} // namespace

extern "C" {
YATZ_X86_COEFF_MMX2(YATZ_X86_DEFINE_COEFF)
}
