// The successive-elimination members (ads4, ads2, ads1) of the MMX2, SSE2,
// SSSE3, AVX and AVX2 units, one body built with each unit's flags: per
// candidate the sum of |D - S| over the kernel's one, two or four block
// sums plus the motion-vector cost, in unsigned 16-bit lanes, and the list
// of candidates below the threshold in increasing order.
//
// Each |D - S| is the OR of the two unsigned saturating differences and
// the terms and the cost are added with saturation at 65535, so a lane
// holds min(cost, 65535) for any 16-bit sums at either depth: against a
// threshold of at most 65535 the test is the portable kernel's. Thresholds
// outside 0 ... 65535 (the search passes its best cost less the row's, which
// is not bounded) and the last width % 4 candidates take the portable
// kernel's 32-bit arithmetic.
//
// The list from the lane masks: the MMX2 and SSE2 members take the
// compacted indices of each 4 candidates from a table (an entry per 4-bit
// mask) and store all 4; the SSSE3, AVX and AVX2 members move the indices
// of 8 candidates to the front with one pshufb (a table entry per 8-bit
// mask) and store all 8; the SSE2 and later members' last 4-candidate
// group writes each index at the list's end and moves the end on by its
// bit. Entries
// past the count, below the width, may be overwritten; nothing is read or
// written past the width. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_ADS_H
#define YATZ_COMMON_X86_PIXEL_ADS_H

#include "yatz/common/x86/pixel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <xmmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

// The block sums each kernel compares.
constexpr int ads4_sums = 4, ads2_sums = 2, ads1_sums = 1;

// One candidate the portable way (32-bit sums).
template <int SUMS>
inline int ads_one(const int* dc, const uint16_t* sums, int delta, const uint16_t* cost, int i)
{
    int a = abs(dc[0] - sums[i]) + cost[i];
    if (SUMS == 2)
        a += abs(dc[1] - sums[i + delta]);
    if (SUMS == 4)
        a += abs(dc[1] - sums[i + 8]) + abs(dc[2] - sums[i + delta]) + abs(dc[3] - sums[i + delta + 8]);
    return a;
}

template <int SUMS>
inline int ads_scalar(const int* dc, const uint16_t* sums, int delta, const uint16_t* cost, int16_t* mvs, int from,
                      int width, int thresh, int n)
{
    for (int i = from; i < width; i++)
        if (ads_one<SUMS>(dc, sums, delta, cost, i) < thresh)
            mvs[n++] = (int16_t)i;
    return n;
}

// Lane operations on 4 (MMX), 8 (SSE) or 16 (AVX2) words.
#if !defined(__SSE2__)
struct AdsLanes
{
    typedef __m64 V;
    static const int kLanes = 4;
    static V load(const uint16_t* p)
    {
        V v;
        memcpy(&v, p, 8);
        return v;
    }
    static V set1(int x) { return _mm_set1_pi16((short)x); }
    static V absdiff(V a, V b) { return _mm_or_si64(_mm_subs_pu16(a, b), _mm_subs_pu16(b, a)); }
    static V adds(V a, V b) { return _mm_adds_pu16(a, b); }
    // Bit k: candidate k's cost is below the threshold.
    static unsigned below(V thresh, V a)
    {
        const V fail = _mm_cmpeq_pi16(_mm_subs_pu16(thresh, a), _mm_setzero_si64());
        return ~(unsigned)_mm_movemask_pi8(_mm_packs_pi16(fail, fail)) & 0xf;
    }
};
#else
struct AdsHalf
{
    typedef __m128i V;
    static const int kLanes = 4;
    static V load(const uint16_t* p) { return _mm_loadl_epi64((const __m128i*)p); }
    static V set1(int x) { return _mm_set1_epi16((short)x); }
    static V absdiff(V a, V b) { return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a)); }
    static V adds(V a, V b) { return _mm_adds_epu16(a, b); }
    static unsigned below(V thresh, V a)
    {
        const V fail = _mm_cmpeq_epi16(_mm_subs_epu16(thresh, a), _mm_setzero_si128());
        return ~(unsigned)_mm_movemask_epi8(_mm_packs_epi16(fail, fail)) & 0xf;
    }
};
struct AdsLanes : AdsHalf
{
    static const int kLanes = 8;
    static V load(const uint16_t* p) { return _mm_loadu_si128((const __m128i*)p); }
    static unsigned below(V thresh, V a)
    {
        const V fail = _mm_cmpeq_epi16(_mm_subs_epu16(thresh, a), _mm_setzero_si128());
        return ~(unsigned)_mm_movemask_epi8(_mm_packs_epi16(fail, fail)) & 0xff;
    }
};
#endif

#if defined(__AVX2__)
struct AdsWide
{
    typedef __m256i V;
    static const int kLanes = 16;
    static V load(const uint16_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static V set1(int x) { return _mm256_set1_epi16((short)x); }
    static V absdiff(V a, V b) { return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a)); }
    static V adds(V a, V b) { return _mm256_adds_epu16(a, b); }
    static unsigned below(V thresh, V a)
    {
        const V fail = _mm256_cmpeq_epi16(_mm256_subs_epu16(thresh, a), _mm256_setzero_si256());
        // The in-lane pack leaves candidates 0-7 in bytes 0-7, 8-15 in 16-23.
        const unsigned m = ~(unsigned)_mm256_movemask_epi8(_mm256_packs_epi16(fail, fail));
        return (m & 0xff) | ((m >> 8) & 0xff00);
    }
};
#endif

// The survivor mask of the candidates i ... i + kLanes - 1.
template <class L, int SUMS>
inline unsigned ads_group(const int* dc, const uint16_t* sums, int delta, const uint16_t* cost, int i,
                          typename L::V thresh)
{
    typename L::V a = L::adds(L::absdiff(L::set1(dc[0]), L::load(sums + i)), L::load(cost + i));
    if (SUMS == 2)
        a = L::adds(a, L::absdiff(L::set1(dc[1]), L::load(sums + i + delta)));
    if (SUMS == 4) {
        a = L::adds(a, L::absdiff(L::set1(dc[1]), L::load(sums + i + 8)));
        a = L::adds(a, L::absdiff(L::set1(dc[2]), L::load(sums + i + delta)));
        a = L::adds(a, L::absdiff(L::set1(dc[3]), L::load(sums + i + delta + 8)));
    }
    return L::below(thresh, a);
}

// Appends the candidates base + k of the set bits k of mask (k below
// `lanes`), in order, without a branch per candidate: each index is written
// at the current end of the list, which moves on when its bit is set.
inline int ads_bits(unsigned mask, int lanes, int base, int16_t* mvs, int n)
{
    for (int k = 0; k < lanes; k++) {
        mvs[n] = (int16_t)(base + k);
        n += mask >> k & 1;
    }
    return n;
}

#if defined(__SSSE3__)
// Per 8-bit mask: the pshufb that moves the words of its set bits to the
// front, and their number.
struct AdsShuffles
{
    uint8_t shuffle[256][16];
    uint8_t count[256];
    constexpr AdsShuffles() : shuffle(), count()
    {
        for (int m = 0; m < 256; m++) {
            int c = 0;
            for (int k = 0; k < 8; k++)
                if (m >> k & 1) {
                    shuffle[m][2 * c] = (uint8_t)(2 * k);
                    shuffle[m][2 * c + 1] = (uint8_t)(2 * k + 1);
                    c++;
                }
            for (int j = 2 * c; j < 16; j++)
                shuffle[m][j] = 0x80;
            count[m] = (uint8_t)c;
        }
    }
};
constexpr AdsShuffles kAdsShuffles;

// Appends the survivors of the 8 candidates base ... base + 7 with one
// shuffle; the store covers 8 entries from n (n <= base).
inline int ads_shuffled(unsigned mask, int base, int16_t* mvs, int n)
{
    const __m128i index = _mm_add_epi16(_mm_set1_epi16((short)base), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    _mm_storeu_si128((__m128i*)(mvs + n),
                     _mm_shuffle_epi8(index, _mm_loadu_si128((const __m128i*)kAdsShuffles.shuffle[mask])));
    return n + kAdsShuffles.count[mask];
}
#else
// Per 4-bit mask: the offsets of its set bits, moved to the front, and
// their number.
struct AdsNibbles
{
    int16_t offset[16][4];
    uint8_t count[16];
    constexpr AdsNibbles() : offset(), count()
    {
        for (int m = 0; m < 16; m++) {
            int c = 0;
            for (int k = 0; k < 4; k++)
                if (m >> k & 1)
                    offset[m][c++] = (int16_t)k;
            count[m] = (uint8_t)c;
        }
    }
};
constexpr AdsNibbles kAdsNibbles;

// Without pshufb: the survivors of the 4 candidates base ... base + 3 as
// their compacted offsets from a table plus base, one add and one 8-byte
// store (covering 4 entries from n, n <= base), not a store per candidate.
inline int ads_nibble(unsigned mask, int base, int16_t* mvs, int n)
{
#if defined(__SSE2__)
    const __m128i index =
        _mm_add_epi16(_mm_set1_epi16((short)base), _mm_loadl_epi64((const __m128i*)kAdsNibbles.offset[mask]));
    _mm_storel_epi64((__m128i*)(mvs + n), index);
#else
    __m64 offsets;
    memcpy(&offsets, kAdsNibbles.offset[mask], 8);
    const __m64 index = _mm_add_pi16(_mm_set1_pi16((short)base), offsets);
    memcpy(mvs + n, &index, 8);
#endif
    return n + kAdsNibbles.count[mask];
}

inline int ads_shuffled(unsigned mask, int base, int16_t* mvs, int n)
{
    n = ads_nibble(mask & 15, base, mvs, n);
    return ads_nibble(mask >> 4, base + 4, mvs, n);
}
#endif

template <int SUMS>
inline int ads_body(int enc_dc[4], uint16_t* sums, int delta, uint16_t* cost, int16_t* mvs, int width, int thresh)
{
    if (thresh < 0 || thresh > 0xffff)
        return ads_scalar<SUMS>(enc_dc, sums, delta, cost, mvs, 0, width, thresh, 0);
    int n = 0, i = 0;
#if defined(__AVX2__)
    const AdsWide::V wide = AdsWide::set1(thresh);
    for (; i + 16 <= width; i += 16) {
        const unsigned m = ads_group<AdsWide, SUMS>(enc_dc, sums, delta, cost, i, wide);
        n = ads_shuffled(m & 0xff, i, mvs, n);
        n = ads_shuffled(m >> 8, i + 8, mvs, n);
    }
#endif
    const AdsLanes::V t = AdsLanes::set1(thresh);
    for (; i + AdsLanes::kLanes <= width; i += AdsLanes::kLanes) {
        const unsigned m = ads_group<AdsLanes, SUMS>(enc_dc, sums, delta, cost, i, t);
#if defined(__SSE2__)
        n = ads_shuffled(m, i, mvs, n);
#else
        n = ads_nibble(m, i, mvs, n);
#endif
    }
#if defined(__SSE2__)
    for (; i + 4 <= width; i += 4)
        n = ads_bits(ads_group<AdsHalf, SUMS>(enc_dc, sums, delta, cost, i, t), 4, i, mvs, n);
#endif
    return ads_scalar<SUMS>(enc_dc, sums, delta, cost, mvs, i, width, thresh, n);
}

} // namespace

#define YATZ_X86_DEFINE_ADS(name, sfx)                                                                          \
    extern "C" int yatz_pixel_##name##_##sfx(int enc_dc[4], uint16_t* sums, int delta, uint16_t* cost_mvx,     \
                                             int16_t* mvs, int width, int thresh)                              \
    {                                                                                                           \
        return ads_body<name##_sums>(enc_dc, sums, delta, cost_mvx, mvs, width, thresh);                        \
    }

#endif
