// Last-coefficient and level/run scans written once over a mask source M
// that each unit defines with its own instruction set (internal to the
// unit). M::mask8/mask16/mask32(p): bit i set when level p[i] is non-zero
// (mask4 too where the unit has 4-level members); M::top(m): the highest set
// bit of a non-zero m (bsr, or 31 - lzcnt in the LZCNT unit). Every scan
// needs a block with a non-zero level, as its callers guarantee.
#ifndef YATZ_COMMON_X86_COEFF_H
#define YATZ_COMMON_X86_COEFF_H

#include "yatz/common/x86/quant.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

namespace {

inline int top_bit(uint32_t m)
{
    return 31 - __builtin_clz(m); // lzcnt where the unit has it, else bsr
}

// A 15-level block is element 1 of a 16-element array: the array's mask
// without its bit 0 (the DC position).
template<class M>
inline uint32_t mask15(const dctcoef* p)
{
    return M::mask16(p - 1) >> 1;
}

template<class M>
inline int last_of64(const dctcoef* p)
{
    const uint32_t hi = M::mask32(p + 32);
    return hi ? 32 + top_bit(hi) : top_bit(M::mask32(p));
}

// The loop form: from the last non-zero level downwards, one step per
// non-zero level, the zeros below it counted on the mask shifted so that
// the current level sits on bit 31.
inline int level_run_loop(const dctcoef* p, uint32_t m, yatz_run_level* rl)
{
    int i = top_bit(m);
    rl->last = i;
    rl->mask = m;
    uint32_t rest = m << (31 - i);
    int count = 0;
    for (;;) {
        rl->level[count++] = p[i];
        rest <<= 1;
        if (!rest)
            return count;
        const int z = __builtin_clz(rest);
        rest <<= z;
        i -= z + 1;
    }
}

#if defined(__SSE2__)

// Eight levels as signed-saturated 16-bit words: non-zero stays non-zero.
inline __m128i words8(const dctcoef* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_loadu_si128((const __m128i*)p);
#else
    return _mm_packs_epi32(_mm_loadu_si128((const __m128i*)p), _mm_loadu_si128((const __m128i*)(p + 4)));
#endif
}

inline uint32_t nonzero_bytes(__m128i bytes)
{
    return ~(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) & 0xffff;
}

struct SseMask
{
    static uint32_t mask4(const dctcoef* p)
    {
#if YATZ_BIT_DEPTH == 8
        const __m128i w = _mm_loadl_epi64((const __m128i*)p);
#else
        const __m128i w = _mm_packs_epi32(_mm_loadu_si128((const __m128i*)p), _mm_setzero_si128());
#endif
        return nonzero_bytes(_mm_packs_epi16(w, _mm_setzero_si128()));
    }
    static uint32_t mask8(const dctcoef* p) { return nonzero_bytes(_mm_packs_epi16(words8(p), _mm_setzero_si128())); }
    static uint32_t mask16(const dctcoef* p) { return nonzero_bytes(_mm_packs_epi16(words8(p), words8(p + 8))); }
    static uint32_t mask32(const dctcoef* p) { return mask16(p) | mask16(p + 16) << 16; }
};

#endif

#if defined(__SSSE3__) && YATZ_BIT_DEPTH == 8

// Per byte value m: the byte offsets 2k, 2k + 1 of the words k of the set
// bits of m from the highest down, the rest filled with the last listed
// offset pair (zeros for m = 0); and the bit count of m.
struct ShuffleRows
{
    alignas(16) uint8_t row[256][16] = {};
    uint8_t count[256] = {};
    constexpr ShuffleRows()
    {
        for (int m = 0; m < 256; m++) {
            int n = 0;
            for (int k = 7; k >= 0; k--)
                if (m >> k & 1) {
                    row[m][2 * n] = (uint8_t)(2 * k);
                    row[m][2 * n + 1] = (uint8_t)(2 * k + 1);
                    n++;
                }
            count[m] = (uint8_t)n;
            for (int j = n; j < 8 && n; j++) {
                row[m][2 * j] = row[m][2 * n - 2];
                row[m][2 * j + 1] = row[m][2 * n - 1];
            }
        }
    }
};

constexpr ShuffleRows kShuffleRows;

inline __m128i gather_levels(__m128i words, uint32_t m)
{
    return _mm_shuffle_epi8(words, _mm_load_si128((const __m128i*)kShuffleRows.row[m]));
}

// The table form over 16 levels of a (8 words in each half); bits of m
// beyond the block are clear. The lower half's levels are stored after the
// upper half's, over its spare lanes.
inline int level_run_table16(const dctcoef* a, uint32_t m, yatz_run_level* rl, int first)
{
    const uint32_t hi = m >> 8, lo = m & 0xff;
    _mm_store_si128((__m128i*)rl->level, gather_levels(_mm_loadu_si128((const __m128i*)(a + 8)), hi));
    _mm_storeu_si128((__m128i*)(rl->level + kShuffleRows.count[hi]),
                     gather_levels(_mm_loadu_si128((const __m128i*)a), lo));
    rl->last = top_bit(m) - first;
    rl->mask = m >> first;
    return kShuffleRows.count[hi] + kShuffleRows.count[lo];
}

inline int level_run_table8(uint32_t m, const __m128i words, yatz_run_level* rl)
{
    _mm_store_si128((__m128i*)rl->level, gather_levels(words, m));
    rl->last = top_bit(m);
    rl->mask = m;
    return kShuffleRows.count[m];
}

#endif

} // namespace

// The members of a unit on its mask source M.
#define YATZ_COEFF_DEFINE_coeff_last4(sfx) \
    int yatz_coeff_last4_##sfx(dctcoef* p) { return top_bit(M::mask4(p)); }
#define YATZ_COEFF_DEFINE_coeff_last8(sfx) \
    int yatz_coeff_last8_##sfx(dctcoef* p) { return top_bit(M::mask8(p)); }
#define YATZ_COEFF_DEFINE_coeff_last15(sfx) \
    int yatz_coeff_last15_##sfx(dctcoef* p) { return top_bit(mask15<M>(p)); }
#define YATZ_COEFF_DEFINE_coeff_last16(sfx) \
    int yatz_coeff_last16_##sfx(dctcoef* p) { return top_bit(M::mask16(p)); }
#define YATZ_COEFF_DEFINE_coeff_last64(sfx) \
    int yatz_coeff_last64_##sfx(dctcoef* p) { return last_of64<M>(p); }
#define YATZ_COEFF_DEFINE_coeff_level_run4(sfx) \
    int yatz_coeff_level_run4_##sfx(dctcoef* p, yatz_run_level* r) { return level_run_loop(p, M::mask4(p), r); }
#define YATZ_COEFF_DEFINE_coeff_level_run8(sfx) \
    int yatz_coeff_level_run8_##sfx(dctcoef* p, yatz_run_level* r) { return level_run_loop(p, M::mask8(p), r); }
#define YATZ_COEFF_DEFINE_coeff_level_run15(sfx) \
    int yatz_coeff_level_run15_##sfx(dctcoef* p, yatz_run_level* r) { return level_run_loop(p, mask15<M>(p), r); }
#define YATZ_COEFF_DEFINE_coeff_level_run16(sfx) \
    int yatz_coeff_level_run16_##sfx(dctcoef* p, yatz_run_level* r) { return level_run_loop(p, M::mask16(p), r); }
#define YATZ_X86_DEFINE_COEFF(type, name, sfx) YATZ_COEFF_DEFINE_##name(sfx)

// The table-form level/run members (8-bit SSSE3 and AVX2 units).
#define YATZ_COEFF_TABLE_coeff_level_run4(sfx)                                                            \
    int yatz_coeff_level_run4_##sfx(dctcoef* p, yatz_run_level* r)                                        \
    {                                                                                                     \
        return level_run_table8(M::mask4(p), _mm_loadl_epi64((const __m128i*)p), r);                   \
    }
#define YATZ_COEFF_TABLE_coeff_level_run8(sfx)                                                            \
    int yatz_coeff_level_run8_##sfx(dctcoef* p, yatz_run_level* r)                                        \
    {                                                                                                     \
        return level_run_table8(M::mask8(p), _mm_loadu_si128((const __m128i*)p), r);                  \
    }
#define YATZ_COEFF_TABLE_coeff_level_run15(sfx) \
    int yatz_coeff_level_run15_##sfx(dctcoef* p, yatz_run_level* r) { return level_run_table16(p - 1, M::mask16(p - 1) & ~1u, r, 1); }
#define YATZ_COEFF_TABLE_coeff_level_run16(sfx) \
    int yatz_coeff_level_run16_##sfx(dctcoef* p, yatz_run_level* r) { return level_run_table16(p, M::mask16(p), r, 0); }
#define YATZ_X86_DEFINE_COEFF_TABLE(type, name, sfx) YATZ_COEFF_TABLE_##name(sfx)

#endif
