// The AVX-512 block SAD members (8-bit). 16-wide blocks whose first stride
// is 16 (the source buffer) read the first block as one run of 64 bytes per
// four rows and gather four rows of the second into a 512-bit register;
// with any other first stride they take the two-row 128-bit body, which
// needs the first block's 16-byte row alignment. 8- and 4-wide blocks pack
// two or four rows per 128-bit register, reading exactly W samples a row.
// The compiler clears the upper vector state before returning.
#include "yatz/common/x86/pixel-cmp.h"

#include <cstring>
#include <immintrin.h>

namespace {

#if YATZ_BIT_DEPTH == 8

#define YATZ_SAD_LOAD_avx512 0

inline __m128i load32(const pixel* p)
{
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline int fold(__m128i v)
{
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v)));
}

template<int W, int H, int N, int L>
void sad_xn(const pixel* a, intptr_t sa, pixel* const* cand, intptr_t sb, int* scores)
{
    static_assert(N == 1, "single blocks only");
    const pixel* b = cand[0];
    if (W == 16 && sa == 16) {
        __m512i acc = _mm512_setzero_si512();
        #pragma GCC unroll 4
        for (int y = 0; y < H; y += 4) {
            __m512i r = _mm512_castsi128_si512(_mm_loadu_si128((const __m128i*)(b + y * sb)));
            r = _mm512_inserti32x4(r, _mm_loadu_si128((const __m128i*)(b + (y + 1) * sb)), 1);
            r = _mm512_inserti32x4(r, _mm_loadu_si128((const __m128i*)(b + (y + 2) * sb)), 2);
            r = _mm512_inserti32x4(r, _mm_loadu_si128((const __m128i*)(b + (y + 3) * sb)), 3);
            acc = _mm512_add_epi32(acc, _mm512_sad_epu8(_mm512_loadu_si512(a + y * 16), r));
        }
        alignas(64) int64_t sums[8];
        _mm512_store_si512(sums, acc);
        scores[0] = (int)(sums[0] + sums[1] + sums[2] + sums[3] + sums[4] + sums[5] + sums[6] + sums[7]);
        return;
    }
    __m128i acc = _mm_setzero_si128();
    if (W == 16) {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y++)
            acc = _mm_add_epi32(acc, _mm_sad_epu8(_mm_load_si128((const __m128i*)(a + y * sa)),
                                                  _mm_loadu_si128((const __m128i*)(b + y * sb))));
    } else if (W == 8) {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y += 2) {
            const __m128i f = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(a + y * sa)),
                                                 _mm_loadl_epi64((const __m128i*)(a + (y + 1) * sa)));
            const __m128i c = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(b + y * sb)),
                                                 _mm_loadl_epi64((const __m128i*)(b + (y + 1) * sb)));
            acc = _mm_add_epi32(acc, _mm_sad_epu8(f, c));
        }
    } else {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y += 4) {
            const __m128i f = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(a + y * sa), load32(a + (y + 1) * sa)),
                                                 _mm_unpacklo_epi32(load32(a + (y + 2) * sa), load32(a + (y + 3) * sa)));
            const __m128i c = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(b + y * sb), load32(b + (y + 1) * sb)),
                                                 _mm_unpacklo_epi32(load32(b + (y + 2) * sb), load32(b + (y + 3) * sb)));
            acc = _mm_add_epi32(acc, _mm_sad_epu8(f, c));
        }
    }
    scores[0] = fold(acc);
}

#endif

} // namespace

extern "C" {
YATZ_X86_PIXEL_SAD_AVX512(YATZ_X86_DEFINE_SAD)
}
