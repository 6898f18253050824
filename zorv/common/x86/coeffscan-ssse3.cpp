// First and last non-zero scan positions and the parity of one 4x4
// coefficient group, SSSE3, without a loop: the 16 coefficients narrowed to
// bytes with signed saturation (no non-zero value becomes 0) and compared
// with zero, reordered into scan order by a byte shuffle whose control is
// the narrowed scan table, gathered into a mask and complemented; the two
// bit scans give first and last. The parity is bit 0 of the exclusive-or of
// all 16 coefficients (equal to that of their sum). The group holds a
// non-zero coefficient; the scan table is 16-byte aligned.
#include "zorv/common/x86/coeffscan.h"

#include <tmmintrin.h>

namespace zorv {

uint32_t zorv_findPosFirstLast_ssse3(const int16_t* dstCoeff, int trSize, const uint16_t scanTbl[16])
{
    const __m128i r0 = _mm_loadl_epi64((const __m128i*)dstCoeff);
    const __m128i r1 = _mm_loadl_epi64((const __m128i*)(dstCoeff + trSize));
    const __m128i r2 = _mm_loadl_epi64((const __m128i*)(dstCoeff + 2 * trSize));
    const __m128i r3 = _mm_loadl_epi64((const __m128i*)(dstCoeff + 3 * trSize));
    __m128i fold = _mm_xor_si128(_mm_xor_si128(r0, r1), _mm_xor_si128(r2, r3));
    fold = _mm_xor_si128(fold, _mm_srli_epi64(fold, 32));
    fold = _mm_xor_si128(fold, _mm_srli_epi64(fold, 16));
    const uint32_t parity = (uint32_t)_mm_cvtsi128_si32(fold) & 1;
    const __m128i bytes = _mm_packs_epi16(_mm_unpacklo_epi64(r0, r1), _mm_unpacklo_epi64(r2, r3));
    const __m128i zeroFlags = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
    const __m128i order = _mm_packus_epi16(_mm_load_si128((const __m128i*)scanTbl),
                                           _mm_load_si128((const __m128i*)(scanTbl + 8)));
    const uint32_t nonZero = ~(uint32_t)_mm_movemask_epi8(_mm_shuffle_epi8(zeroFlags, order));
    // The lowest set bit isolated and found by the highest-bit scan (a
    // trailing-zero count may be encoded as an instruction above SSSE3).
    const uint32_t first = 31u - (uint32_t)__builtin_clz(nonZero & (0u - nonZero));
    const uint32_t last = 31u - (uint32_t)__builtin_clz(nonZero & 0xffff);
    return first | (last << 8) | (parity << 31);
}

} // namespace zorv
