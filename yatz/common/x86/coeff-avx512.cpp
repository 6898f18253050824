// The AVX-512 last-position scans: the lanes tested into a mask register
// (vptestmw, yatz10 vptestmd).
#include "yatz/common/x86/coeff.h"

#include <immintrin.h>

namespace {

// Builds masks with one bit per non-zero level, from which the scans in coeff.h take the highest
// set bit as the last position.
struct M
{
#if YATZ_BIT_DEPTH == 8
    static uint32_t mask8(const dctcoef* p)
    {
        const __m128i v = _mm_loadu_si128((const __m128i*)p);
        // A lane ANDed with itself is zero only for a zero level, so no packing is needed: levels
        // 5, 0, -1 and then zeros give 0b101.
        return _mm_test_epi16_mask(v, v);
    }
    static uint32_t mask16(const dctcoef* p)
    {
        // Unaligned because mask15 passes p - 1.
        const __m256i v = _mm256_loadu_si256((const __m256i*)p);
        return _mm256_test_epi16_mask(v, v);
    }
    static uint32_t mask32(const dctcoef* p)
    {
        const __m512i v = _mm512_loadu_si512(p);
        return _mm512_test_epi16_mask(v, v);
    }
#else
    static uint32_t mask4(const dctcoef* p)
    {
        const __m128i v = _mm_loadu_si128((const __m128i*)p);
        return _mm_test_epi32_mask(v, v);
    }
    static uint32_t mask8(const dctcoef* p)
    {
        const __m256i v = _mm256_loadu_si256((const __m256i*)p);
        return _mm256_test_epi32_mask(v, v);
    }
    static uint32_t mask16(const dctcoef* p)
    {
        const __m512i v = _mm512_loadu_si512(p);
        return _mm512_test_epi32_mask(v, v);
    }
    // Level 20 is bit 4 of the second mask, shifted to bit 20.
    static uint32_t mask32(const dctcoef* p) { return mask16(p) | mask16(p + 16) << 16; }
#endif
};

} // namespace

extern "C" {
YATZ_X86_COEFF_AVX512(YATZ_X86_DEFINE_COEFF)
}
