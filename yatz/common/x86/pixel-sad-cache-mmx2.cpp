// The MMX2 cache-line-split SAD members (8-bit; lines of 32 and 64 bytes).
// A split candidate is read in aligned 8-byte units from its address
// rounded down to 8; each 8-sample group of a row is (lo >> k) | (hi << (64
// - k)) for k = 8 x (address mod 8), a 16-wide row from three units, an
// 8-wide row from two. psadbw against the first block's 8-byte units; the
// 16-bit sum stays below 65280. The members return with the MMX state set.
#include "yatz/common/x86/mc-mmx.h"
#include "yatz/common/x86/pixel-sad-cache.h"

#include <xmmintrin.h>

#if YATZ_BIT_DEPTH == 8
namespace {

// The 8 samples starting k bits into the unit pair (lo, hi).
inline __m64 join(__m64 lo, __m64 hi, __m64 right, __m64 left)
{
    return _mm_or_si64(_mm_srl_si64(lo, right), _mm_sll_si64(hi, left));
}

// 16-wide blocks one row per step, 8-wide ones two rows per step.
template<int W, int H>
int sad_split(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    const uintptr_t address = (uintptr_t)b;
    const uint8_t* base = (const uint8_t*)(address & ~(uintptr_t)7);
    const int k = 8 * (int)(address & 7);
    const __m64 right = _mm_cvtsi32_si64(k), left = _mm_cvtsi32_si64(64 - k);
    __m64 acc = _mm_setzero_si64();
    if (W == 16) {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y++) {
            const uint8_t* row = base + y * sb;
            const __m64 u0 = load8(row), u1 = load8(row + 8), u2 = load8(row + 16);
            acc = _mm_add_pi16(acc, _mm_sad_pu8(join(u0, u1, right, left), load8(a + y * sa)));
            acc = _mm_add_pi16(acc, _mm_sad_pu8(join(u1, u2, right, left), load8(a + y * sa + 8)));
        }
    } else {
        #pragma GCC unroll 8
        for (int y = 0; y < H; y += 2) {
            const uint8_t* row0 = base + y * sb;
            const uint8_t* row1 = row0 + sb;
            const __m64 r0 = join(load8(row0), load8(row0 + 8), right, left);
            const __m64 r1 = join(load8(row1), load8(row1 + 8), right, left);
            acc = _mm_add_pi16(acc, _mm_sad_pu8(r0, load8(a + y * sa)));
            acc = _mm_add_pi16(acc, _mm_sad_pu8(r1, load8(a + (y + 1) * sa)));
        }
    }
    return _mm_cvtsi64_si32(acc);
}

} // namespace

#define YATZ_SAD_CACHE_ONE(size, sfx) yatz_pixel_sad_##size##_##sfx

extern "C" {
YATZ_X86_PIXEL_SAD_CACHE_MMX2(YATZ_X86_DEFINE_SAD_CACHE)
YATZ_X86_PIXEL_SAD_X3_CACHE_MMX2(YATZ_X86_DEFINE_SAD_X3_CACHE)
YATZ_X86_PIXEL_SAD_X4_CACHE_MMX2(YATZ_X86_DEFINE_SAD_X4_CACHE)
}
#endif
