// Block variance sums and the chroma residual variance on 128-bit
// registers, for the units of SSE2 and above. `var`: sums in 16-bit lanes
// (8-bit: each word split into its low and high byte; at most 32 samples
// per lane), squares pair-added into 32-bit lanes. `var2`: per plane the
// differences' sums in 16-bit lanes and their squares in 32-bit lanes;
// 8-bit differences from the words' low and high bytes (SSE2) or from
// interleaved bytes against (+1, -1) (SSSE3). Loads are unaligned.
// Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_VAR_SSE_H
#define YATZ_COMMON_X86_PIXEL_VAR_SSE_H

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include "yatz/common/x86/pixel.h"
#include "yatz/common/x86/pixel-lanes.h"

namespace {

inline __m128i load16(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline __m128i load8l(const void* p)
{
    return _mm_loadl_epi64((const __m128i*)p);
}

struct VarAcc
{
    __m128i sum = _mm_setzero_si128(); // 16-bit lanes
    __m128i sqr = _mm_setzero_si128(); // 32-bit lanes

    void add_words(__m128i w)
    {
        sum = _mm_add_epi16(sum, w);
        sqr = _mm_add_epi32(sqr, _mm_madd_epi16(w, w));
    }
#if YATZ_BIT_DEPTH == 8
    void add_bytes(__m128i b)
    {
        add_words(_mm_and_si128(b, _mm_set1_epi16(0x00ff)));
        add_words(_mm_srli_epi16(b, 8));
    }
#endif
    // Sums widened once (signed lanes: |sum| <= 32767 per lane).
    int total_sum() const { return sum_epi32(_mm_madd_epi16(sum, _mm_set1_epi16(1))); }
    int total_sqr() const { return sum_epi32(sqr); }
};

template<int W, int H>
uint64_t var_128(pixel* pix, intptr_t stride)
{
    VarAcc a;
    for (int y = 0; y < H; y += 2) {
        const pixel* p = pix + y * stride;
#if YATZ_BIT_DEPTH == 8
        if (W == 16) {
            a.add_bytes(load16(p));
            a.add_bytes(load16(p + stride));
        } else {
            a.add_bytes(_mm_unpacklo_epi64(load8l(p), load8l(p + stride)));
        }
#else
        for (int r = 0; r < 2; r++)
            for (int x = 0; x < W; x += 8)
                a.add_words(load16(p + r * stride + x));
#endif
    }
    return (uint32_t)a.total_sum() | (uint64_t)(uint32_t)a.total_sqr() << 32;
}

// The result from the planes' difference sums and square sums: each sum
// squared in unsigned 32 bits (exact for |sum| <= 65535) and shifted.
inline int var2_result(int sumU, int sqrU, int sumV, int sqrV, int shift, int ssd[2])
{
    ssd[0] = sqrU;
    ssd[1] = sqrV;
    const uint32_t su = (uint32_t)sumU * (uint32_t)sumU, sv = (uint32_t)sumV * (uint32_t)sumV;
    return (int)((uint32_t)sqrU - (su >> shift) + (uint32_t)sqrV - (sv >> shift));
}

enum class Var2Form { WordSplit, Interleave };

template<Var2Form F, int H>
int var2_128(pixel* fenc, pixel* fdec, int ssd[2])
{
    VarAcc u, v;
    for (int y = H - 1; y >= 0; y--) {
        const pixel* s = fenc + y * YATZ_FENC_STRIDE;
        const pixel* r = fdec + y * YATZ_FDEC_STRIDE;
#if YATZ_BIT_DEPTH == 8
        const __m128i src = load16(s), rec = _mm_unpacklo_epi64(load8l(r), load8l(r + 16));
#if defined(__SSSE3__)
        if (F == Var2Form::Interleave) {
            const __m128i pm = _mm_set1_epi16((short)0xff01);
            u.add_words(_mm_maddubs_epi16(_mm_unpacklo_epi8(src, rec), pm));
            v.add_words(_mm_maddubs_epi16(_mm_unpackhi_epi8(src, rec), pm));
            continue;
        }
#else
        static_assert(F == Var2Form::WordSplit, "the interleaved form needs SSSE3");
#endif
        // Low bytes: even columns of each plane; high bytes: odd ones.
        const __m128i low = _mm_set1_epi16(0x00ff);
        const __m128i dl = _mm_sub_epi16(_mm_and_si128(src, low), _mm_and_si128(rec, low));
        const __m128i dh = _mm_sub_epi16(_mm_srli_epi16(src, 8), _mm_srli_epi16(rec, 8));
        // Words 0-3 are U, 4-7 V: regroup the planes' halves.
        u.add_words(_mm_unpacklo_epi64(dl, dh));
        v.add_words(_mm_unpackhi_epi64(dl, dh));
#else
        u.add_words(_mm_sub_epi16(load16(s), load16(r)));
        v.add_words(_mm_sub_epi16(load16(s + 8), load16(r + 16)));
#endif
    }
    return var2_result(u.total_sum(), u.total_sqr(), v.total_sum(), v.total_sqr(), H == 8 ? 6 : 7, ssd);
}

} // namespace

#define YATZ_X86_DEFINE_VAR(fam, size, sfx)                                                   \
    extern "C" uint64_t yatz_pixel_var_##size##_##sfx(pixel* pix, intptr_t stride)            \
    {                                                                                         \
        return var_128<YATZ_W_##size, YATZ_H_##size>(pix, stride);                            \
    }
#define YATZ_X86_DEFINE_VAR2(sfx, form)                                                       \
    extern "C" int yatz_pixel_var2_8x8_##sfx(pixel* fenc, pixel* fdec, int ssd[2])            \
    {                                                                                         \
        return var2_128<form, 8>(fenc, fdec, ssd);                                            \
    }                                                                                         \
    extern "C" int yatz_pixel_var2_8x16_##sfx(pixel* fenc, pixel* fdec, int ssd[2])           \
    {                                                                                         \
        return var2_128<form, 16>(fenc, fdec, ssd);                                           \
    }

#endif
