// The AVX2 scans: the 64-level last position from two 32-level masks of
// 256-bit compares, and the table-form level/run members (yatz) in VEX
// encodings.
#include "yatz/common/x86/coeff.h"

#include <immintrin.h>

namespace {

struct M : SseMask
{
    static uint32_t mask32(const dctcoef* p)
    {
        const __m256i z = _mm256_setzero_si256();
#if YATZ_BIT_DEPTH == 8
        // The lane-wise pack interleaves the 8-level quarters; put them back.
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(_mm256_loadu_si256((const __m256i*)p), _mm256_loadu_si256((const __m256i*)(p + 16))),
            0xd8);
        return ~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, z));
#else
        uint32_t m = 0;
        for (int q = 0; q < 4; q++) {
            const __m256i eq = _mm256_cmpeq_epi32(_mm256_loadu_si256((const __m256i*)(p + 8 * q)), z);
            m |= (uint32_t)(~_mm256_movemask_ps(_mm256_castsi256_ps(eq)) & 0xff) << (8 * q);
        }
        return m;
#endif
    }
};

} // namespace

extern "C" {
YATZ_X86_COEFF_AVX2(YATZ_X86_DEFINE_COEFF)
YATZ_X86_COEFF_AVX2_TABLE(YATZ_X86_DEFINE_COEFF_TABLE)
}
