// The three-mode intra SAD members on 128-bit (and, for AVX2 units,
// 256-bit) registers, for the units of SSE2 and above. The predictions are
// never stored: the row above is the V row, each left neighbour is
// broadcast into an H row, the DC values come from the neighbour sums, and
// every source row is compared against the three rows in registers. The
// reconstruction block itself is neither read nor written. Loads are
// unaligned except where a member's contract says aligned (the 8-bit SSE2
// and SSSE3 16x16 members: source rows and the row above on 16 bytes).
// Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_INTRA_SSE_H
#define YATZ_COMMON_X86_PIXEL_INTRA_SSE_H

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstring>

#include "yatz/common/x86/pixel-intra.h"
#include "yatz/common/x86/pixel-lanes.h"

namespace {

#if YATZ_BIT_DEPTH == 8

// W samples at p in the low bytes of a register, the rest zero.
template<int W, bool ALIGNED>
__m128i load_row_mmx(const pixel* p)
{
    if (W == 4) {
        int v;
        memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
    if (W == 8)
        return _mm_loadl_epi64((const __m128i*)p);
    return ALIGNED ? _mm_load_si128((const __m128i*)p) : _mm_loadu_si128((const __m128i*)p);
}

// v in every byte (pshufb by a zero index where the unit has SSSE3).
inline __m128i broadcast(int v)
{
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
#else
    return _mm_set1_epi8((char)v);
#endif
}

// The sum of the two 64-bit psadbw lanes.
inline int sad_lanes(__m128i v)
{
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 8)));
}

// V, H and DC distortions of a WxH block (at most 65,280 each: psadbw lane
// sums fit 32 bits at once). The DC row of row y holds the quadrant values
// of its half: left W/2 samples dc[0 or 2], right ones dc[1 or 3].
template<int W, int H, bool ALIGNED>
void sad_x3_rows(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    const __m128i keep = W == 16 ? _mm_set1_epi32(-1) : _mm_set_epi32(0, 0, W == 8 ? -1 : 0, -1);
    const __m128i top = load_row_mmx<W, ALIGNED>(e.top);
    const __m128i half = W == 8 ? _mm_set_epi32(0, 0, -1, 0) : _mm_setzero_si128();
    const __m128i dcTop = _mm_and_si128(keep, _mm_or_si128(_mm_andnot_si128(half, broadcast(e.dc[0])),
                                                           _mm_and_si128(half, broadcast(e.dc[1]))));
    const __m128i dcBottom = _mm_and_si128(keep, _mm_or_si128(_mm_andnot_si128(half, broadcast(e.dc[2])),
                                                              _mm_and_si128(half, broadcast(e.dc[3]))));
    __m128i sv = _mm_setzero_si128(), sh = sv, sd = sv;
    for (int y = 0; y < H; y++) {
        const __m128i s = load_row_mmx<W, ALIGNED>(fenc + y * YATZ_FENC_STRIDE);
        sv = _mm_add_epi32(sv, _mm_sad_epu8(s, top));
        sh = _mm_add_epi32(sh, _mm_sad_epu8(s, _mm_and_si128(keep, broadcast(e.left[y]))));
        sd = _mm_add_epi32(sd, _mm_sad_epu8(s, y < H / 2 ? dcTop : dcBottom));
    }
    v = sad_lanes(sv);
    h = sad_lanes(sh);
    dc = sad_lanes(sd);
}

#if defined(__SSSE3__)
// The transforms T = H4 Q H4^T of two side-by-side 4x4 source tiles at p
// (rows 16 samples apart), H4 with rows (1, 1, 1, 1), (1, -1, 1, -1),
// (1, 1, -1, -1), (1, -1, -1, 1): vector j holds column j of the left
// tile's T in words 0-3 (word i = T[i][j]) and of the right tile's in 4-7.
inline void hadamard_load2(const pixel* p, __m128i t[4])
{
    for (int i = 0; i < 4; i++)
        t[i] = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(p + i * YATZ_FENC_STRIDE)), _mm_setzero_si128());
    auto stages = [&] {
        for (int bit = 1; bit <= 2; bit <<= 1)
            for (int i = 0; i < 4; i++)
                if (!(i & bit)) {
                    const __m128i x = t[i], y = t[i + bit];
                    t[i] = _mm_add_epi16(x, y);
                    t[i + bit] = _mm_sub_epi16(x, y);
                }
    };
    stages();
    const __m128i a0 = _mm_unpacklo_epi16(t[0], t[1]), a1 = _mm_unpackhi_epi16(t[0], t[1]);
    const __m128i a2 = _mm_unpacklo_epi16(t[2], t[3]), a3 = _mm_unpackhi_epi16(t[2], t[3]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    t[0] = _mm_unpacklo_epi64(b0, b2);
    t[1] = _mm_unpackhi_epi64(b0, b2);
    t[2] = _mm_unpacklo_epi64(b1, b3);
    t[3] = _mm_unpackhi_epi64(b1, b3);
    stages();
}

// 4 x (H4 v) of each group of four neighbour words, word k of a group =
// row k. Built in registers: as 16-bit stores read back by one vector
// load, the load could not be forwarded from the stores and waited for
// them.
inline __m128i scaled_transforms(__m128i v)
{
    return _mm_slli_epi16(word_stage<2>(word_stage<1>(v)), 2);
}

// Eight left neighbours from y0 on as words.
inline __m128i left_words(const IntraEdges& e, int y0)
{
    __m128i w[4];
    for (int i = 0; i < 4; i++)
        w[i] = _mm_unpacklo_epi16(_mm_cvtsi32_si128(e.left[y0 + 2 * i]), _mm_cvtsi32_si128(e.left[y0 + 2 * i + 1]));
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(w[0], w[1]), _mm_unpacklo_epi32(w[2], w[3]));
}

inline __m128i abs_words(__m128i v)
{
    return _mm_madd_epi16(_mm_abs_epi16(v), _mm_set1_epi16(1));
}

// SATD of the V, H and DC predictions of an 8-bit block, two tiles per
// register: per tile sum |S - P| where the prediction's transform P is
// non-zero plus sum |S| elsewhere (the twelve coefficients outside the
// first row and column shared by the modes), halved at the end.
template<int W, int H>
void satd_x3_tiles(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    // Per pair of tiles across (c) the V transforms, per tile row (r) the
    // H transform in both halves.
    __m128i pVs[W / 8], pHs[H / 4];
    const __m128i top = W == 16 ? _mm_loadu_si128((const __m128i*)e.top) : _mm_loadl_epi64((const __m128i*)e.top);
    pVs[0] = scaled_transforms(_mm_unpacklo_epi8(top, _mm_setzero_si128()));
    if (W == 16)
        pVs[W / 8 - 1] = scaled_transforms(_mm_unpackhi_epi8(top, _mm_setzero_si128()));
    for (int y = 0; y < H; y += 8) {
        const __m128i t = scaled_transforms(left_words(e, y));
        pHs[y / 4] = _mm_unpacklo_epi64(t, t);
        pHs[y / 4 + 1] = _mm_unpackhi_epi64(t, t);
    }
    const __m128i rest = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0), first = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    __m128i sv = _mm_setzero_si128(), sh = sv, sd = sv;
    for (int r = 0; r < H / 4; r++) {
        const __m128i pH = pHs[r];
        for (int c = 0; c < W / 4; c += 2) {
            __m128i s[4];
            hadamard_load2(fenc + 4 * r * YATZ_FENC_STRIDE + 4 * c, s);
            const __m128i u0 = _mm_unpacklo_epi16(s[0], s[1]), u1 = _mm_unpackhi_epi16(s[0], s[1]);
            const __m128i u2 = _mm_unpacklo_epi16(s[2], s[3]), u3 = _mm_unpackhi_epi16(s[2], s[3]);
            const __m128i row0 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3));
            const __m128i shared = _mm_add_epi32(_mm_add_epi32(abs_words(_mm_and_si128(s[1], rest)),
                                                               abs_words(_mm_and_si128(s[2], rest))),
                                                 abs_words(_mm_and_si128(s[3], rest)));
            const __m128i colRest = abs_words(_mm_and_si128(s[0], rest));
            const __m128i rowRest = abs_words(_mm_and_si128(row0, rest));
            // Chroma tiles take their quadrant's DC value.
            // (8x8 chroma: tile row r is quadrant row r).
            const int dcA = e.dc[W == 8 ? 2 * r : 0], dcB = e.dc[W == 8 ? 2 * r + 1 : 0];
            const __m128i dcCoeff = _mm_set_epi16(0, 0, 0, (short)(16 * dcB), 0, 0, 0, (short)(16 * dcA));
            const __m128i pV = pVs[c / 2];
            const __m128i common = _mm_add_epi32(shared, _mm_add_epi32(colRest, rowRest));
            sv = _mm_add_epi32(sv, _mm_add_epi32(_mm_add_epi32(shared, colRest), abs_words(_mm_sub_epi16(row0, pV))));
            sh = _mm_add_epi32(sh, _mm_add_epi32(_mm_add_epi32(shared, rowRest), abs_words(_mm_sub_epi16(s[0], pH))));
            sd = _mm_add_epi32(sd,
                               _mm_add_epi32(common, abs_words(_mm_and_si128(first, _mm_sub_epi16(s[0], dcCoeff)))));
        }
    }
    v = sum_epi32(sv) >> 1;
    h = sum_epi32(sh) >> 1;
    dc = sum_epi32(sd) >> 1;
}
#endif

#if defined(__AVX2__)
// 16x16 on 256-bit registers: each source row broadcast to both halves and
// compared against the DC row (low half) and the V row (high half) at once.
inline void sad_x3_rows16_avx2(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    const __m256i dcV = _mm256_inserti128_si256(_mm256_castsi128_si256(broadcast(e.dc[0])),
                                                _mm_loadu_si128((const __m128i*)e.top), 1);
    __m256i sdv = _mm256_setzero_si256();
    __m128i sh = _mm_setzero_si128();
    for (int y = 0; y < 16; y++) {
        const __m128i s = _mm_loadu_si128((const __m128i*)(fenc + y * YATZ_FENC_STRIDE));
        sdv = _mm256_add_epi32(sdv, _mm256_sad_epu8(_mm256_broadcastsi128_si256(s), dcV));
        sh = _mm_add_epi32(sh, _mm_sad_epu8(s, broadcast(e.left[y])));
    }
    dc = sad_lanes(_mm256_castsi256_si128(sdv));
    v = sad_lanes(_mm256_extracti128_si256(sdv, 1));
    h = sad_lanes(sh);
    _mm256_zeroupper();
}

// 8x8 chroma on 256-bit registers: per half, the quadrant pair's DC row in
// the low 8 bytes and the row above in the high 8; two source rows per
// register, each duplicated into its half.
inline void sad_x3_rows_chroma_avx2(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    const __m128i top = _mm_loadl_epi64((const __m128i*)e.top);
    const __m128i half = _mm_set_epi32(0, 0, -1, 0);
    auto dcRow = [&](int a, int b) {
        return _mm_or_si128(_mm_andnot_si128(half, broadcast(e.dc[a])), _mm_and_si128(half, broadcast(e.dc[b])));
    };
    const __m128i upper = _mm_unpacklo_epi64(dcRow(0, 1), top), lower = _mm_unpacklo_epi64(dcRow(2, 3), top);
    const __m256i predUpper = _mm256_broadcastsi128_si256(upper), predLower = _mm256_broadcastsi128_si256(lower);
    __m256i sdv = _mm256_setzero_si256();
    __m128i sh = _mm_setzero_si128();
    for (int y = 0; y < 8; y += 2) {
        const __m128i r0 = _mm_loadl_epi64((const __m128i*)(fenc + y * YATZ_FENC_STRIDE));
        const __m128i r1 = _mm_loadl_epi64((const __m128i*)(fenc + (y + 1) * YATZ_FENC_STRIDE));
        const __m256i s = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(r0, r0)),
                                                  _mm_unpacklo_epi64(r1, r1), 1);
        sdv = _mm256_add_epi32(sdv, _mm256_sad_epu8(s, y < 4 ? predUpper : predLower));
        sh = _mm_add_epi32(sh, _mm_sad_epu8(_mm_unpacklo_epi64(r0, r1),
                                            _mm_unpacklo_epi64(broadcast(e.left[y]), broadcast(e.left[y + 1]))));
    }
    // 64-bit lanes: 0 and 2 DC, 1 and 3 V.
    const __m128i lo = _mm256_castsi256_si128(sdv), hi = _mm256_extracti128_si256(sdv, 1);
    const __m128i sum = _mm_add_epi32(lo, hi);
    dc = _mm_cvtsi128_si32(sum);
    v = _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
    h = sad_lanes(sh);
    _mm256_zeroupper();
}
#endif

#else // yatz10: 16-bit samples

template<int W>
__m128i load_row_mmx(const pixel* p)
{
    return W == 4 ? _mm_loadl_epi64((const __m128i*)p) : _mm_loadu_si128((const __m128i*)p);
}

// |a - b| of 16-bit lanes of at most 10 bits.
inline __m128i abs_diff(__m128i a, __m128i b)
{
#if defined(__SSSE3__)
    return _mm_abs_epi16(_mm_sub_epi16(a, b));
#else
    return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));
#endif
}

// V, H and DC distortions of a luma WxH block (W = 4 or 8): differences
// in 16-bit lanes (at most 8 rows of 1023 per lane), widened at the end.
template<int W, int H>
void sad_x3_rows(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    const __m128i top = load_row_mmx<W>(e.top);
    const __m128i dcRow = W == 4 ? _mm_set_epi32(0, 0, 0x10001 * e.dc[0], 0x10001 * e.dc[0])
                                 : _mm_set1_epi16((short)e.dc[0]);
    __m128i sv = _mm_setzero_si128(), sh = sv, sd = sv;
    for (int y = 0; y < H; y++) {
        const __m128i s = load_row_mmx<W>(fenc + y * YATZ_FENC_STRIDE);
        const __m128i hRow = W == 4 ? _mm_set_epi32(0, 0, 0x10001 * e.left[y], 0x10001 * e.left[y])
                                    : _mm_set1_epi16((short)e.left[y]);
        sv = _mm_add_epi16(sv, abs_diff(s, top));
        sh = _mm_add_epi16(sh, abs_diff(s, hRow));
        sd = _mm_add_epi16(sd, abs_diff(s, dcRow));
    }
    const __m128i one = _mm_set1_epi16(1);
    v = sum_epi32(_mm_madd_epi16(sv, one));
    h = sum_epi32(_mm_madd_epi16(sh, one));
    dc = sum_epi32(_mm_madd_epi16(sd, one));
}

#if defined(__AVX2__)
// 8x8 on 256-bit registers, two rows per register.
inline void sad_x3_rows8_avx2(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    const __m256i top = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)e.top));
    const __m256i dcRow = _mm256_set1_epi16((short)e.dc[0]);
    __m256i sv = _mm256_setzero_si256(), sh = sv, sd = sv;
    for (int y = 0; y < 8; y += 2) {
        const __m256i s =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(fenc + y * YATZ_FENC_STRIDE))),
                                    _mm_loadu_si128((const __m128i*)(fenc + (y + 1) * YATZ_FENC_STRIDE)), 1);
        const __m256i hRow = _mm256_inserti128_si256(_mm256_set1_epi16((short)e.left[y]),
                                                     _mm_set1_epi16((short)e.left[y + 1]), 1);
        sv = _mm256_add_epi16(sv, _mm256_abs_epi16(_mm256_sub_epi16(s, top)));
        sh = _mm256_add_epi16(sh, _mm256_abs_epi16(_mm256_sub_epi16(s, hRow)));
        sd = _mm256_add_epi16(sd, _mm256_abs_epi16(_mm256_sub_epi16(s, dcRow)));
    }
    const __m256i one = _mm256_set1_epi16(1);
    auto total = [&](__m256i acc) {
        const __m256i w = _mm256_madd_epi16(acc, one);
        return sum_epi32(w);
    };
    v = total(sv);
    h = total(sh);
    dc = total(sd);
    _mm256_zeroupper();
}
#endif

#endif

} // namespace

#endif
