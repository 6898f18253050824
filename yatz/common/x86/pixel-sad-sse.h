// Block SAD (one, three and four candidates) and vsad on 128-bit registers
// for the units of SSE2 and above, built with each set's flags (SSSE3 and
// above take pabsw for the 10-bit differences). Every loop but vsad's runs
// a fixed count and is unrolled: the kernels are straight code. Internal to
// each unit.
#ifndef YATZ_COMMON_X86_PIXEL_SAD_SSE_H
#define YATZ_COMMON_X86_PIXEL_SAD_SSE_H

#include "yatz/common/x86/pixel-satd-sse.h"

#if defined(__SSE3__)
#include <pmmintrin.h>
#endif

namespace {

// How a member loads the second block's rows (and vsad its rows): any
// alignment, 16-byte-aligned rows, or lddqu.
enum SadLoad { SAD_UNALIGNED, SAD_ALIGNED, SAD_LDDQU };

template<int L>
inline __m128i load_row(const pixel* p)
{
    if (L == SAD_ALIGNED)
        return _mm_load_si128((const __m128i*)p);
#if defined(__SSE3__)
    if (L == SAD_LDDQU)
        return _mm_lddqu_si128((const __m128i*)p);
#endif
    return _mm_loadu_si128((const __m128i*)p);
}

// Left to itself the compiler computes every row's sum before adding any
// and spills them; an empty asm per row keeps one accumulator per candidate.
template<int N>
inline void keep_in_registers(__m128i* acc)
{
    for (int i = 0; i < N; i++)
        __asm__("" : "+x"(acc[i]));
}

#if YATZ_BIT_DEPTH == 8

// Eight bytes at p in the lower half, eight at q in the upper one (movq,
// movhps).
inline __m128i loadl_pair(const pixel* p, const pixel* q)
{
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(loadl(p)), (const __m64*)q));
}

// One 16-wide candidate: the first block's aligned rows are psadbw's memory
// operand, so a row costs one load, one psadbw and one add besides the
// pointer steps; two rows a step into two accumulators.
template<int H, int L>
int sad16_one(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    #pragma GCC unroll 8
    for (int y = 0; y < H; y += 2) {
        acc[0] = _mm_add_epi16(acc[0], _mm_sad_epu8(load_row<L>(b), _mm_load_si128((const __m128i*)a)));
        acc[1] = _mm_add_epi16(acc[1], _mm_sad_epu8(load_row<L>(b + sb), _mm_load_si128((const __m128i*)(a + sa))));
        keep_in_registers<2>(acc);
        a += 2 * sa;
        b += 2 * sb;
    }
    const __m128i s = _mm_add_epi16(acc[0], acc[1]);
    return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_unpackhi_epi64(s, s)));
}

// psadbw sums per 64-bit half; 16-bit adds cannot wrap below 65280. The
// first block's 16-wide rows start on 16-byte boundaries; 8-wide rows of
// both blocks are loaded in pairs of 8 bytes, at any alignment.
template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t fstride, pixel* const* cand, intptr_t stride, int* scores)
{
    if (W == 16 && N == 1) {
        scores[0] = sad16_one<H, L>(fenc, fstride, cand[0], stride);
        return;
    }
    __m128i acc[N];
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        acc[i] = _mm_setzero_si128();
    if (W == 16 && N >= 3) {
        // Loads bound these: each source row is loaded once into a register
        // for all candidates, and psadbw sums into each candidate row's own.
        // Each sum is pinned as it is made: pinned once per row, the lddqu
        // members of four candidates kept their sums on the stack.
        const pixel* c[4];
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++)
            c[i] = cand[i];
        #pragma GCC unroll 16
        for (int y = 0; y < H; y++) {
            __m128i f = _mm_load_si128((const __m128i*)(fenc + y * fstride));
            keep_in_registers<1>(&f);
            #pragma GCC unroll 4
            for (int i = 0; i < N; i++) {
                acc[i] = _mm_add_epi16(acc[i], _mm_sad_epu8(load_row<L>(c[i]), f));
                keep_in_registers<1>(&acc[i]);
                c[i] += stride;
            }
        }
    } else if (W == 16) {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y++) {
            __m128i f = _mm_load_si128((const __m128i*)(fenc + y * fstride));
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++)
                acc[i] = _mm_add_epi16(acc[i], _mm_sad_epu8(f, load_row<L>(cand[i] + y * stride)));
            keep_in_registers<N>(acc);
        }
    } else if (N >= 3) {
        // Each candidate's pointer moves two rows a step (one lea), pinned
        // so the compiler keeps no further row addresses: with them it ran
        // out of registers, spilled and realigned the stack; the second row
        // is addressed from the pointer and the stride. It is loaded
        // straight into the upper half (movhps: no interleave), and the
        // candidate's rows are psadbw's destination, so the source pair
        // needs no copy per candidate.
        const pixel* c[4];
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++)
            c[i] = cand[i];
        #pragma GCC unroll 16
        for (int y = 0; y < H; y += 2) {
            __m128i f = loadl_pair(fenc + y * fstride, fenc + (y + 1) * fstride);
            keep_in_registers<1>(&f);
            #pragma GCC unroll 4
            for (int i = 0; i < N; i++) {
                acc[i] = _mm_add_epi16(acc[i], _mm_sad_epu8(loadl_pair(c[i], c[i] + stride), f));
                keep_in_registers<1>(&acc[i]);
                c[i] += 2 * stride;
                __asm__("" : "+r"(c[i]));
            }
        }
    } else {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y += 2) {
            __m128i f = _mm_unpacklo_epi64(loadl(fenc + y * fstride), loadl(fenc + (y + 1) * fstride));
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++) {
                const pixel* c = cand[i] + y * stride;
                acc[i] = _mm_add_epi16(acc[i], _mm_sad_epu8(f, _mm_unpacklo_epi64(loadl(c), loadl(c + stride))));
            }
            keep_in_registers<N>(acc);
        }
    }
#if defined(__SSSE3__)
    // Three or four candidates from SSSE3 on: each half-sum (at most 32640)
    // packed to a word beside its candidate's other half, the pairs added,
    // one 16-byte store (three candidates: the fourth int repeats the third).
    if (N >= 3) {
        const __m128i p01 = _mm_packs_epi32(acc[0], acc[1 % N]);
        const __m128i p23 = _mm_packs_epi32(acc[2 % N], acc[N - 1]);
        _mm_storeu_si128((__m128i*)scores, _mm_hadd_epi32(p01, p23));
        return;
    }
#endif
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        scores[i] = _mm_cvtsi128_si32(_mm_add_epi32(acc[i], _mm_unpackhi_epi64(acc[i], acc[i])));
}

// The rows of vsad (vsad_loop): psadbw of two whole rows, halves in 16
// bits.
struct VsadSum
{
    __m128i acc = _mm_setzero_si128();
    void add(const pixel* a, const pixel* b)
    {
        acc = _mm_add_epi16(acc, _mm_sad_epu8(_mm_load_si128((const __m128i*)a), _mm_load_si128((const __m128i*)b)));
    }
    int total() const { return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_unpackhi_epi64(acc, acc))); }
};

#else

inline __m128i absdiff16(__m128i a, __m128i b)
{
#if defined(__SSSE3__)
    return _mm_abs_epi16(_mm_sub_epi16(a, b));
#else
    return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
#endif
}

// One candidate of 8 or 16 samples a row: the first block's aligned rows
// are the subtraction's memory operand; two rows a step into two
// accumulators of at most 16 differences a lane, whose sum stays below
// 32768.
template<int W, int H, int L>
int sad_one(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    #pragma GCC unroll 8
    for (int y = 0; y < H; y += 2) {
        #pragma GCC unroll 2
        for (int x = 0; x < W; x += 8) {
            acc[0] = _mm_add_epi16(acc[0], absdiff16(load_row<L>(b + x), _mm_load_si128((const __m128i*)(a + x))));
            acc[1] = _mm_add_epi16(acc[1],
                                   absdiff16(load_row<L>(b + sb + x), _mm_load_si128((const __m128i*)(a + sa + x))));
        }
        keep_in_registers<2>(acc);
        a += 2 * sa;
        b += 2 * sb;
    }
    // Widened against zero rather than multiplied by a vector of ones: no
    // constant to load.
    const __m128i v = _mm_add_epi16(acc[0], acc[1]), zero = _mm_setzero_si128();
    return sum_epi32(_mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
}

#if !defined(__XOP__)
#define YATZ_SAD_MULTI_FOLD 1

// Three or four candidates of 8 or 16 samples a row: each source half-row
// is loaded once into a register for all candidates, and each candidate row
// is subtracted from it in its own register (no copies). The lanes (at most
// 32736) are widened by pmaddwd with ones, and a transposing add yields all
// sums in one register.
template<int W, int H, int N>
void sad_multi(const pixel* fenc, intptr_t fstride, pixel* const* cand, intptr_t stride, int* scores)
{
    __m128i acc[4];
    const pixel* c[4];
    #pragma GCC unroll 4
    for (int i = 0; i < N; i++) {
        acc[i] = _mm_setzero_si128();
        c[i] = cand[i];
    }
    #pragma GCC unroll 16
    for (int y = 0; y < H; y++) {
        #pragma GCC unroll 2
        for (int x = 0; x < W; x += 8) {
            __m128i f = _mm_load_si128((const __m128i*)(fenc + y * fstride + x));
            keep_in_registers<1>(&f);
            #pragma GCC unroll 4
            for (int i = 0; i < N; i++) {
                // Pinned as loaded: hoisted ahead, the fourth candidate's
                // rows went through the stack.
                __m128i r = _mm_loadu_si128((const __m128i*)(c[i] + x));
                __asm__("" : "+x"(r));
                acc[i] = _mm_add_epi16(acc[i], absdiff16(r, f));
                keep_in_registers<1>(&acc[i]);
            }
        }
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++)
            c[i] += stride;
    }
    if (N == 3)
        acc[3] = acc[2];
    // Each pair of lanes added in 32 bits: by pmaddwd with ones, but for
    // three candidates by shifts, which need no constant from memory and so
    // no address set-up (with four, the compiler then spills).
    const __m128i ones = _mm_set1_epi16(1);
    __m128i w[4];
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++)
        w[i] = N == 3 ? _mm_add_epi32(_mm_srli_epi32(acc[i], 16), _mm_srli_epi32(_mm_slli_epi32(acc[i], 16), 16))
                      : _mm_madd_epi16(acc[i], ones);
    const __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(w[0], w[1]), _mm_unpackhi_epi32(w[0], w[1]));
    const __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(w[2], w[3]), _mm_unpackhi_epi32(w[2], w[3]));
    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
    // Exactly N ints written, at any alignment.
    if (N == 4) {
        _mm_storeu_si128((__m128i*)scores, sums);
    } else {
        _mm_storel_epi64((__m128i*)scores, sums);
        scores[2] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
    }
}
#endif

// Absolute differences of 10-bit samples in 16-bit lanes: at most 32 per
// lane (32736) for 16x16. The first block's rows of 8 or 16 samples start
// on 16-byte boundaries; 4-wide rows are loaded in pairs of 8 bytes.
template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t fstride, pixel* const* cand, intptr_t stride, int* scores)
{
    if (W != 4 && N == 1) {
        scores[0] = sad_one<W, H, L>(fenc, fstride, cand[0], stride);
        return;
    }
#if defined(YATZ_SAD_MULTI_FOLD)
    if (N >= 3 && W >= 8)
        return sad_multi<W, H, N>(fenc, fstride, cand, stride, scores);
#endif
    __m128i acc[N];
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        acc[i] = _mm_setzero_si128();
    if (W == 4) {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y += 2) {
            __m128i f = _mm_unpacklo_epi64(loadl(fenc + y * fstride), loadl(fenc + (y + 1) * fstride));
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++) {
                const pixel* c = cand[i] + y * stride;
                acc[i] = _mm_add_epi16(acc[i], absdiff16(f, _mm_unpacklo_epi64(loadl(c), loadl(c + stride))));
            }
        }
    } else {
        #pragma GCC unroll 16
        for (int y = 0; y < H; y++)
            #pragma GCC unroll 16
            for (int x = 0; x < W; x += 8) {
                __m128i f = _mm_load_si128((const __m128i*)(fenc + y * fstride + x));
                #pragma GCC unroll 16
                for (int i = 0; i < N; i++)
                    acc[i] = _mm_add_epi16(acc[i], absdiff16(f, load_row<L>(cand[i] + y * stride + x)));
                keep_in_registers<N>(acc);
            }
    }
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        scores[i] = sum_i16(acc[i]);
}

// The rows of vsad in two accumulators, one per 8-sample half: each lane
// takes at most 31 differences (31713).
struct VsadSum
{
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    void add(const pixel* a, const pixel* b)
    {
        lo = _mm_add_epi16(lo, absdiff16(_mm_loadu_si128((const __m128i*)a), _mm_loadu_si128((const __m128i*)b)));
        hi = _mm_add_epi16(hi, absdiff16(_mm_loadu_si128((const __m128i*)(a + 8)),
                                         _mm_loadu_si128((const __m128i*)(b + 8))));
    }
    int total() const { return sum_i16(lo) + sum_i16(hi); }
};

#endif

// Vertical SAD of a 16-wide column (vsad_loop); 8-bit rows start on
// 16-byte boundaries.
template<int L>
int vsad(const pixel* src, intptr_t stride, int height)
{
    VsadSum sum;
    vsad_loop(src, stride, height, sum);
    return sum.total();
}

} // namespace

#endif
