// SATD and three- and four-candidate SAD on 128-bit SSE2 registers. Every
// loop runs a fixed count and is unrolled: the kernels are straight code.
// The SATD kernels are those of yatz/common/x86/pixel-satd-sse.h.
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-satd-sse.h"

namespace {

// Left to itself the compiler computes every row's sum before adding any
// and spills them; an empty asm per row keeps one accumulator per candidate.
template<int N>
inline void keep_in_registers(__m128i* acc)
{
    for (int i = 0; i < N; i++)
        __asm__("" : "+x"(acc[i]));
}

#if YATZ_BIT_DEPTH == 8

// psadbw sums per 64-bit half; 16-bit adds cannot wrap below 65280.
template<int W, int H, int N>
void sad_xn(const pixel* fenc, pixel* const* cand, intptr_t stride, int* scores)
{
    __m128i acc[N];
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        acc[i] = _mm_setzero_si128();
    if (W == 16) {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y++) {
            __m128i f = _mm_load_si128((const __m128i*)(fenc + y * YATZ_FENC_STRIDE));
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++)
                acc[i] = _mm_add_epi16(acc[i],
                                       _mm_sad_epu8(f, _mm_loadu_si128((const __m128i*)(cand[i] + y * stride))));
            keep_in_registers<N>(acc);
        }
    } else {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y += 2) {
            __m128i f = _mm_unpacklo_epi64(loadl(fenc + y * YATZ_FENC_STRIDE), loadl(fenc + (y + 1) * YATZ_FENC_STRIDE));
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++) {
                const pixel* c = cand[i] + y * stride;
                acc[i] = _mm_add_epi16(acc[i], _mm_sad_epu8(f, _mm_unpacklo_epi64(loadl(c), loadl(c + stride))));
            }
            keep_in_registers<N>(acc);
        }
    }
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        scores[i] = _mm_cvtsi128_si32(_mm_add_epi32(acc[i], _mm_unpackhi_epi64(acc[i], acc[i])));
}

#else

// Absolute differences of 10-bit samples in 16-bit lanes: at most 32 per
// lane (32736) for 16x16.
template<int W, int H, int N>
void sad_xn(const pixel* fenc, pixel* const* cand, intptr_t stride, int* scores)
{
    __m128i acc[N];
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        acc[i] = _mm_setzero_si128();
    #pragma GCC unroll 16
    for (int y = 0; y < H; y++)
        #pragma GCC unroll 16
        for (int x = 0; x < W; x += 8) {
            __m128i f = _mm_load_si128((const __m128i*)(fenc + y * YATZ_FENC_STRIDE + x));
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++) {
                __m128i c = _mm_loadu_si128((const __m128i*)(cand[i] + y * stride + x));
                acc[i] = _mm_add_epi16(acc[i], _mm_max_epi16(_mm_sub_epi16(f, c), _mm_sub_epi16(c, f)));
            }
            keep_in_registers<N>(acc);
        }
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        scores[i] = sum_i16(acc[i]);
}

#endif

} // namespace

extern "C" {
YATZ_X86_PIXEL_SATD_SSE2(YATZ_X86_DEFINE_SATD)
YATZ_X86_PIXEL_SAD_X3_SSE2(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_SSE2(YATZ_X86_DEFINE_SAD_X4)
}
