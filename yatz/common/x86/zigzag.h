// Coefficient reordering written once over the orders below and a gather
// source G that each unit defines with its own instruction set (internal to
// the unit): G::template permute<O>(dst, src) writes dst[i] = src[O.at[i]]
// for the order's N entries. The CAVLC interleave is the same permutation
// (list i of the 8x8 block takes every fourth level from level i) followed
// by one non-zero flag per list, G::nonzero16(row).
#ifndef YATZ_COMMON_X86_ZIGZAG_H
#define YATZ_COMMON_X86_ZIGZAG_H

#include "yatz/common/x86/dct.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

template<int N>
struct Order
{
    static constexpr int size = N;
    uint8_t at[N];
};

// Coefficient (x, y) of an n x n block sits at n x + y.
inline constexpr Order<16> kFrame4 = {{0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15}};
inline constexpr Order<16> kField4 = {{0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
inline constexpr Order<64> kFrame8 = {{
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
}};
inline constexpr Order<64> kField8 = {{
    0,  1,  2,  8,  9,  3,  4,  10, 16, 11, 5,  6,  7,  12, 17, 24, 18, 13, 14, 15, 19, 25,
    32, 26, 20, 21, 22, 23, 27, 33, 40, 34, 28, 29, 30, 31, 35, 41, 48, 42, 36, 37, 38, 39,
    43, 49, 50, 44, 45, 46, 47, 51, 56, 57, 52, 53, 54, 55, 58, 59, 60, 61, 62, 63,
}};

constexpr Order<64> interleave_order()
{
    Order<64> o{};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 16; k++)
            o.at[16 * i + k] = (uint8_t)(4 * k + i);
    return o;
}
inline constexpr Order<64> kInterleave = interleave_order();

// Calls f(std::integral_constant<int, I>{}) for I = 0 .. N-1, so that the
// index can be an instruction's immediate.
template<class F, int... I>
inline void unrolled(F&& f, std::integer_sequence<int, I...>)
{
    (f(std::integral_constant<int, I>{}), ...);
}
template<int N, class F>
inline void unrolled(F&& f)
{
    unrolled(f, std::make_integer_sequence<int, N>{});
}

template<class G>
inline void interleave_levels(dctcoef dst[4][16], const dctcoef src[64])
{
    G::template permute<kInterleave>(dst[0], src);
}

template<class G>
inline void interleave8x8(dctcoef dst[4][16], dctcoef src[64], uint8_t* nnz)
{
    interleave_levels<G>(dst, src);
    for (int i = 0; i < 4; i++)
        nnz[8 * (i >> 1) + (i & 1)] = G::nonzero16(dst[i]);
}

} // namespace

#if defined(__MMX__)
#include <mmintrin.h>
#endif
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif
#if defined(__AVX512BW__)
#include <immintrin.h>
#endif

namespace {

#if defined(__MMX__)
// Four coefficients per register, built from four word moves and two
// unpack steps; the flag from the OR of the row's registers.
struct MmxGather
{
    static __m64 word(const dctcoef* p, int i) { return _mm_cvtsi32_si64((uint16_t)p[i]); }
    template<const auto& O>
    static void permute(dctcoef* dst, const dctcoef* src)
    {
        __m64* d = (__m64*)dst;
        for (int r = 0; r < O.size / 4; r++) {
            const uint8_t* a = O.at + 4 * r;
            const __m64 lo = _mm_unpacklo_pi16(word(src, a[0]), word(src, a[1]));
            const __m64 hi = _mm_unpacklo_pi16(word(src, a[2]), word(src, a[3]));
            d[r] = _mm_unpacklo_pi32(lo, hi);
        }
    }
    static uint8_t nonzero16(const dctcoef* row)
    {
        const __m64* p = (const __m64*)row;
        const __m64 o = _mm_or_si64(_mm_or_si64(p[0], p[1]), _mm_or_si64(p[2], p[3]));
        return (_mm_cvtsi64_si32(o) | _mm_cvtsi64_si32(_mm_srli_si64(o, 32))) != 0;
    }
};
#endif

#if defined(__SSE__)
// Four coefficients per MMX register, each word put in place by pinsrw.
struct Mmx2Gather : MmxGather
{
    template<const auto& O>
    static void permute(dctcoef* dst, const dctcoef* src)
    {
        __m64* d = (__m64*)dst;
        unrolled<O.size / 4>([&](auto r) {
            __m64 v = _mm_cvtsi32_si64((uint16_t)src[O.at[4 * r]]);
            unrolled<3>([&](auto b) { v = _mm_insert_pi16(v, src[O.at[4 * r + b + 1]], b + 1); });
            d[r] = v;
        });
    }
};
#endif

#if defined(__SSE2__)
inline __m128i load128(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}
inline void store128(void* p, __m128i v)
{
    _mm_storeu_si128((__m128i*)p, v);
}
inline uint8_t nonzero_byte_mask(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xffff;
}

#if YATZ_BIT_DEPTH == 8
// Eight words per register, each put in place by pinsrw.
struct WordInsertGather
{
    template<const auto& O>
    static void permute(dctcoef* dst, const dctcoef* src)
    {
        unrolled<O.size / 8>([&](auto r) {
            __m128i v = _mm_cvtsi32_si128((uint16_t)src[O.at[8 * r]]);
            unrolled<7>([&](auto b) { v = _mm_insert_epi16(v, src[O.at[8 * r + b + 1]], b + 1); });
            store128(dst + 8 * r, v);
        });
    }
    static uint8_t nonzero16(const dctcoef* row)
    {
        return nonzero_byte_mask(_mm_or_si128(load128(row), load128(row + 8)));
    }
};
#else
// Four 32-bit coefficients per register from four moves and unpacks. (A
// register set from four integers is built on the stack on i386: four
// narrow stores read back by one wide load, which stalls.)
struct DwordSetGather
{
    template<const auto& O>
    static void permute(dctcoef* dst, const dctcoef* src)
    {
        for (int r = 0; r < O.size / 4; r++) {
            const uint8_t* a = O.at + 4 * r;
            const __m128i lo = _mm_unpacklo_epi32(_mm_cvtsi32_si128(src[a[0]]), _mm_cvtsi32_si128(src[a[1]]));
            const __m128i hi = _mm_unpacklo_epi32(_mm_cvtsi32_si128(src[a[2]]), _mm_cvtsi32_si128(src[a[3]]));
            store128(dst + 4 * r, _mm_unpacklo_epi64(lo, hi));
        }
    }
    static uint8_t nonzero16(const dctcoef* row)
    {
        const __m128i o = _mm_or_si128(_mm_or_si128(load128(row), load128(row + 4)),
                                       _mm_or_si128(load128(row + 8), load128(row + 12)));
        return nonzero_byte_mask(o);
    }
};

// Four rows of four coefficients are four consecutive vectors of the
// block: one 4x4 transpose puts coefficient i of each in row i.
template<>
inline void interleave_levels<DwordSetGather>(dctcoef dst[4][16], const dctcoef src[64])
{
    for (int g = 0; g < 4; g++) {
        const dctcoef* s = src + 16 * g;
        const __m128i r0 = load128(s), r1 = load128(s + 4), r2 = load128(s + 8), r3 = load128(s + 12);
        const __m128i lo01 = _mm_unpacklo_epi32(r0, r1), lo23 = _mm_unpacklo_epi32(r2, r3);
        const __m128i hi01 = _mm_unpackhi_epi32(r0, r1), hi23 = _mm_unpackhi_epi32(r2, r3);
        store128(dst[0] + 4 * g, _mm_unpacklo_epi64(lo01, lo23));
        store128(dst[1] + 4 * g, _mm_unpackhi_epi64(lo01, lo23));
        store128(dst[2] + 4 * g, _mm_unpacklo_epi64(hi01, hi23));
        store128(dst[3] + 4 * g, _mm_unpackhi_epi64(hi01, hi23));
    }
}
#endif
#endif

#if defined(__SSSE3__) && YATZ_BIT_DEPTH == 8
// pshufb controls: output register r takes from input register j the bytes
// of control c[r][j] (0x80 elsewhere); used[r][j] when any.
template<int N>
struct ShuffleControls
{
    alignas(16) uint8_t c[N / 8][N / 8][16];
    bool used[N / 8][N / 8];
};
template<const auto& O>
constexpr ShuffleControls<O.size> shuffle_controls()
{
    ShuffleControls<O.size> s{};
    for (int r = 0; r < O.size / 8; r++)
        for (int j = 0; j < O.size / 8; j++)
            for (int b = 0; b < 8; b++) {
                const int from = O.at[8 * r + b];
                const bool here = from / 8 == j;
                s.c[r][j][2 * b] = here ? (uint8_t)(2 * (from % 8)) : 0x80;
                s.c[r][j][2 * b + 1] = here ? (uint8_t)(2 * (from % 8) + 1) : 0x80;
                s.used[r][j] = s.used[r][j] || here;
            }
    return s;
}
template<const auto& O>
inline constexpr ShuffleControls<O.size> kShuffle = shuffle_controls<O>();

// pshufb, the byte shuffle of ShuffleGather (XOP units give vpperm).
struct Pshufb
{
    static __m128i apply(__m128i v, __m128i control) { return _mm_shuffle_epi8(v, control); }
};

// Eight words per register: each output register the OR of byte shuffles
// of the input registers it draws from.
template<class Shuffle>
struct ShuffleGatherWith : WordInsertGather
{
    template<const auto& O>
    static void permute(dctcoef* dst, const dctcoef* src)
    {
        constexpr int n = O.size / 8;
        __m128i in[n];
        unrolled<n>([&](auto j) { in[j] = load128(src + 8 * j); });
        unrolled<n>([&](auto r) {
            __m128i v = _mm_setzero_si128();
            unrolled<n>([&](auto j) {
                if constexpr (kShuffle<O>.used[r][j])
                    v = _mm_or_si128(v, Shuffle::apply(in[j], _mm_load_si128((const __m128i*)kShuffle<O>.c[r][j])));
            });
            store128(dst + 8 * r, v);
        });
    }
};
typedef ShuffleGatherWith<Pshufb> ShuffleGather;
#endif

#if defined(__SSE4_1__) && YATZ_BIT_DEPTH != 8
// Four 32-bit coefficients per register, each put in place by pinsrd.
struct DwordInsertGather : DwordSetGather
{
    template<const auto& O>
    static void permute(dctcoef* dst, const dctcoef* src)
    {
        unrolled<O.size / 4>([&](auto r) {
            __m128i v = _mm_cvtsi32_si128(src[O.at[4 * r]]);
            unrolled<3>([&](auto b) { v = _mm_insert_epi32(v, src[O.at[4 * r + b + 1]], b + 1); });
            store128(dst + 4 * r, v);
        });
    }
};

// The transpose beats sixteen inserts here as well.
template<>
inline void interleave_levels<DwordInsertGather>(dctcoef dst[4][16], const dctcoef src[64])
{
    interleave_levels<DwordSetGather>(dst, src);
}
#endif

#if defined(__AVX512BW__)
// Index vectors of the permutes: entry k of output register r.
template<const auto& O, class T>
struct PermuteIndex
{
    alignas(64) T at[O.size];
    constexpr PermuteIndex() : at()
    {
        for (int i = 0; i < O.size; i++)
            at[i] = (T)O.at[i];
    }
};
template<const auto& O, class T>
inline constexpr PermuteIndex<O, T> kPermute{};

#if YATZ_BIT_DEPTH == 8
// 16 words: one permute of a 256-bit register; 64 words: two-table permutes
// of the two 512-bit halves.
struct PermuteGather
{
    template<const auto& O>
    static void permute(dctcoef* dst, const dctcoef* src)
    {
        const auto& idx = kPermute<O, int16_t>;
        if constexpr (O.size == 16) {
            const __m256i v = _mm256_loadu_si256((const __m256i*)src);
            _mm256_storeu_si256((__m256i*)dst,
                                _mm256_permutexvar_epi16(_mm256_load_si256((const __m256i*)idx.at), v));
        } else {
            const __m512i a = _mm512_loadu_si512(src), b = _mm512_loadu_si512(src + 32);
            for (int r = 0; r < 2; r++)
                _mm512_storeu_si512(dst + 32 * r,
                                    _mm512_permutex2var_epi16(a, _mm512_load_si512(idx.at + 32 * r), b));
        }
    }
    static uint8_t nonzero16(const dctcoef* row)
    {
        const __m256i v = _mm256_loadu_si256((const __m256i*)row);
        return _mm256_test_epi16_mask(v, v) != 0;
    }
};
#else
// 16 dwords: one permute of a 512-bit register; 64 dwords: two two-table
// permutes (of the low and the high 32) joined by a mask of the entries
// drawn from the high 32.
template<const auto& O>
constexpr uint16_t high_mask(int r)
{
    uint16_t m = 0;
    for (int k = 0; k < 16; k++)
        if (O.at[16 * r + k] >= 32)
            m = (uint16_t)(m | 1u << k);
    return m;
}
struct PermuteGather
{
    template<const auto& O>
    static void permute(dctcoef* dst, const dctcoef* src)
    {
        const auto& idx = kPermute<O, int32_t>;
        if constexpr (O.size == 16) {
            _mm512_storeu_si512(dst, _mm512_maskz_permutexvar_epi32(0xffff, _mm512_load_si512(idx.at), _mm512_loadu_si512(src)));
        } else {
            const __m512i a = _mm512_loadu_si512(src), b = _mm512_loadu_si512(src + 16);
            const __m512i c = _mm512_loadu_si512(src + 32), d = _mm512_loadu_si512(src + 48);
            unrolled<4>([&](auto r) {
                const __m512i i = _mm512_load_si512(idx.at + 16 * r);
                constexpr __mmask16 high = high_mask<O>(r);
                const __m512i lo = _mm512_permutex2var_epi32(a, i, b);
                const __m512i hi = _mm512_permutex2var_epi32(c, i, d);
                _mm512_storeu_si512(dst + 16 * r, _mm512_mask_mov_epi32(lo, high, hi));
            });
        }
    }
    static uint8_t nonzero16(const dctcoef* row)
    {
        const __m512i v = _mm512_loadu_si512(row);
        return _mm512_test_epi32_mask(v, v) != 0;
    }
};
#endif
#endif

#if defined(__SSSE3__) && YATZ_BIT_DEPTH == 8
// pshufb control taking the 4x4 block's samples (row y at bytes 4y..4y+3)
// in the order's sequence: coefficient n x + y is sample x of row y.
template<const auto& O>
struct SampleControl
{
    alignas(16) uint8_t c[16];
    constexpr SampleControl() : c()
    {
        for (int i = 0; i < 16; i++)
            c[i] = (uint8_t)(O.at[i] / 4 + 4 * (O.at[i] % 4));
    }
};
template<const auto& O>
inline constexpr SampleControl<O> kSamples{};

inline __m128i rows4(const pixel* p, int stride)
{
    uint32_t r[4];
    for (int y = 0; y < 4; y++)
        std::memcpy(&r[y], p + y * stride, 4);
    return _mm_set_epi32((int)r[3], (int)r[2], (int)r[1], (int)r[0]);
}

// The source rows go over the prediction rows; both are gathered in scan
// order and interleaved so that a multiply-add with byte pairs (+1, -1)
// gives source - prediction per word.
template<const auto& O, bool Ac>
inline int sub4x4(dctcoef* level, const pixel* src, pixel* dst, dctcoef* dc)
{
    const __m128i s = rows4(src, YATZ_FENC_STRIDE), p = rows4(dst, YATZ_FDEC_STRIDE);
    for (int y = 0; y < 4; y++)
        std::memcpy(dst + y * YATZ_FDEC_STRIDE, src + y * YATZ_FENC_STRIDE, 4);
    const __m128i order = _mm_load_si128((const __m128i*)kSamples<O>.c);
    const __m128i so = _mm_shuffle_epi8(s, order), po = _mm_shuffle_epi8(p, order);
    const __m128i pm = _mm_set1_epi16((short)0xff01);
    __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(so, po), pm);
    const __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(so, po), pm);
    if (Ac) {
        *dc = (dctcoef)_mm_extract_epi16(lo, 0);
        lo = _mm_insert_epi16(lo, 0, 0);
    }
    store128(level, lo);
    store128(level + 8, hi);
    return nonzero_byte_mask(_mm_or_si128(lo, hi));
}
#endif

} // namespace

// A member of a scan slot over the unit's gather source G.
#define YATZ_X86_DEFINE_SCAN(slot, order, sfx, table) \
    void yatz_zigzag_##slot##_##order##_##sfx(dctcoef level[], dctcoef dct[]) { G::template permute<table>(level, dct); }
#define YATZ_X86_DEFINE_INTERLEAVE(sfx)                                                        \
    void yatz_zigzag_interleave_8x8_cavlc_##sfx(dctcoef dst[4][16], dctcoef src[64], uint8_t* nnz) \
    {                                                                                          \
        interleave8x8<G>(dst, src, nnz);                                                       \
    }

#define YATZ_X86_DEFINE_SUB(order, sfx, table)                                                 \
    int yatz_zigzag_sub_4x4_##order##_##sfx(dctcoef level[], const pixel* src, pixel* dst)     \
    {                                                                                        \
        return sub4x4<table, false>(level, src, dst, nullptr);                               \
    }
#define YATZ_X86_DEFINE_SUB_AC(order, sfx, table)                                                           \
    int yatz_zigzag_sub_4x4ac_##order##_##sfx(dctcoef level[16], const pixel* src, pixel* dst, dctcoef* dc) \
    {                                                                                                     \
        return sub4x4<table, true>(level, src, dst, dc);                                                  \
    }

#endif
