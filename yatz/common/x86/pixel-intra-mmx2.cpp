// The MMX2 three-mode intra members. SAD (8-bit): rows of up to 8 samples
// per MMX register (16x16 in two halves), psadbw against the V row, the
// broadcast left neighbour and the DC row of the row's quadrant pair. SATD
// (both widths): each 4x4 source tile transformed once; the three
// predictions' transforms, zero outside the first row (V), the first column
// (H) or the top-left coefficient (DC), come from the neighbours; SA8D
// (8-bit 8x8 luma) the same with the 8x8 transform. They return with the
// MMX state set.
#include <xmmintrin.h>

#include <cstring>

#include "yatz/common/x86/pixel-intra.h"
#include "yatz/common/x86/pixel-mmx.h"

namespace {

// The transform T = H4 Q H4^T of the 4x4 source tile at p (rows 16 samples
// apart), H4 with rows (1, 1, 1, 1), (1, -1, 1, -1), (1, 1, -1, -1),
// (1, -1, -1, 1): vector j holds column j of T (word i = T[i][j]).
inline void yatz_hadamard_load(const pixel* p, __m64 t[4])
{
    for (int i = 0; i < 4; i++)
        t[i] = row4(p + i * YATZ_FENC_STRIDE);
    stage<4>(t, 1);
    stage<4>(t, 2);
    transpose4x4(t);
    stage<4>(t, 1);
    stage<4>(t, 2);
}

// 4 x (H4 v) of four neighbours, word k = row k.
inline __m64 scaled_transform(const int* v)
{
    const int a = v[0] + v[1], b = v[0] - v[1], c = v[2] + v[3], d = v[2] - v[3];
    return _mm_set_pi16((short)(4 * (b - d)), (short)(4 * (a - c)), (short)(4 * (b + d)), (short)(4 * (a + c)));
}

// Sum of |words| as two 32-bit lanes (each word's magnitude below 32768).
inline __m64 abs_words(__m64 v)
{
    return _mm_madd_pi16(abs_pi16(v), _mm_set1_pi16(1));
}

// SATD of the V, H and DC predictions of a block of w x h samples (w, h
// multiples of 4): per tile, sum |S - P| where the prediction's transform
// P is non-zero plus sum |S| elsewhere (the twelve coefficients outside the
// first row and column shared by the three modes), halved at the end
// (every tile's sum is even).
template<int W, int H>
void satd_x3_tiles(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    __m64 rowV[W / 4], colH[H / 4];
    int top[W];
    for (int x = 0; x < W; x++)
        top[x] = e.top[x];
    for (int c = 0; c < W / 4; c++)
        rowV[c] = scaled_transform(top + 4 * c);
    for (int r = 0; r < H / 4; r++)
        colH[r] = scaled_transform(e.left + 4 * r);
    const __m64 rest = _mm_set_pi16(-1, -1, -1, 0), first = _mm_set_pi16(0, 0, 0, -1);
    __m64 sv = _mm_setzero_si64(), sh = sv, sd = sv;
    for (int r = 0; r < H / 4; r++)
        for (int c = 0; c < W / 4; c++) {
            __m64 s[4];
            yatz_hadamard_load(fenc + 4 * r * YATZ_FENC_STRIDE + 4 * c, s);
            const __m64 row0 = _mm_unpacklo_pi32(_mm_unpacklo_pi16(s[0], s[1]), _mm_unpacklo_pi16(s[2], s[3]));
            const __m64 shared = _mm_add_pi32(_mm_add_pi32(abs_words(_mm_and_si64(s[1], rest)),
                                                           abs_words(_mm_and_si64(s[2], rest))),
                                              abs_words(_mm_and_si64(s[3], rest)));
            const __m64 colRest = abs_words(_mm_and_si64(s[0], rest)), rowRest = abs_words(_mm_and_si64(row0, rest));
            // Chroma tiles take their quadrant's DC value.
            const int quadrant = W == 8 ? (r >= 1) * 2 + (c >= 1) : 0;
            const __m64 dcCoeff = _mm_and_si64(first, _mm_set1_pi16((short)(16 * e.dc[quadrant])));
            const __m64 common = _mm_add_pi32(shared, _mm_add_pi32(colRest, rowRest));
            sv = _mm_add_pi32(sv, _mm_add_pi32(_mm_add_pi32(shared, colRest), abs_words(_mm_sub_pi16(row0, rowV[c]))));
            sh = _mm_add_pi32(sh, _mm_add_pi32(_mm_add_pi32(shared, rowRest), abs_words(_mm_sub_pi16(s[0], colH[r]))));
            sd = _mm_add_pi32(sd, _mm_add_pi32(common, abs_words(_mm_and_si64(first, _mm_sub_pi16(s[0], dcCoeff)))));
        }
    auto total = [](__m64 a) { return (low32(a) + low32(_mm_srli_si64(a, 32))) >> 1; };
    v = total(sv);
    h = total(sh);
    dc = total(sd);
}

} // namespace

YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_satd_x3_4x4_mmx2, (edges_of<4, 4>), (satd_x3_tiles<4, 4>))
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_satd_x3_16x16_mmx2, (edges_of<16, 16>), (satd_x3_tiles<16, 16>))
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_satd_x3_8x8c_mmx2, (satd_x3_tiles<8, 8>))

#if YATZ_BIT_DEPTH == 8

namespace {

// Up to 8 samples at p in the low bytes, the rest zero.
template<int W>
__m64 load_row_mmx(const pixel* p)
{
    int v[2] = {0, 0};
    memcpy(v, p, W < 8 ? W : 8);
    return _mm_set_pi32(v[1], v[0]);
}

inline __m64 broadcast(int v)
{
    return _mm_shuffle_pi16(_mm_cvtsi32_si64(v * 0x0101), 0);
}

template<int W, int H>
void sad_x3_rows_mmx2(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    const int chunks = W == 16 ? 2 : 1;
    const __m64 keep = W == 4 ? _mm_cvtsi32_si64(-1) : _mm_set1_pi32(-1);
    // Chroma (W = 8): the row's left quadrant in bytes 0-3, the right in 4-7.
    const __m64 half = W == 8 ? _mm_set_pi32(-1, 0) : _mm_setzero_si64();
    auto dcRow = [&](int a, int b) {
        return _mm_and_si64(keep, _mm_or_si64(_mm_andnot_si64(half, broadcast(e.dc[a])),
                                              _mm_and_si64(half, broadcast(e.dc[b]))));
    };
    const __m64 dcTop = dcRow(0, 1), dcBottom = dcRow(2, 3);
    __m64 top[2], sv = _mm_setzero_si64(), sh = sv, sd = sv;
    for (int c = 0; c < chunks; c++)
        top[c] = load_row_mmx<W>(e.top + 8 * c);
    for (int y = 0; y < H; y++) {
        const __m64 hRow = _mm_and_si64(keep, broadcast(e.left[y]));
        for (int c = 0; c < chunks; c++) {
            const __m64 s = load_row_mmx<W>(fenc + y * YATZ_FENC_STRIDE + 8 * c);
            sv = _mm_add_pi32(sv, _mm_sad_pu8(s, top[c]));
            sh = _mm_add_pi32(sh, _mm_sad_pu8(s, hRow));
            sd = _mm_add_pi32(sd, _mm_sad_pu8(s, y < H / 2 ? dcTop : dcBottom));
        }
    }
    v = low32(sv);
    h = low32(sh);
    dc = low32(sd);
}

// One butterfly stage of the 8-point transform inside each 4-word vector:
// words i and i + BIT (BIT 1 or 2, i without it) become their sum and
// difference, by two word shuffles and a multiply by +1 / -1.
template<int BIT>
inline __m64 stage_in_words(__m64 w)
{
    constexpr int first = BIT == 1 ? _MM_SHUFFLE(2, 2, 0, 0) : _MM_SHUFFLE(1, 0, 1, 0);
    constexpr int second = BIT == 1 ? _MM_SHUFFLE(3, 3, 1, 1) : _MM_SHUFFLE(3, 2, 3, 2);
    const __m64 sign = BIT == 1 ? _mm_set_pi16(-1, 1, -1, 1) : _mm_set_pi16(-1, -1, 1, 1);
    return _mm_add_pi16(_mm_shuffle_pi16(w, first), _mm_mullo_pi16(_mm_shuffle_pi16(w, second), sign));
}

// 2^shift x (H8 v) of eight words v, 0-3 in lo and 4-7 in hi (8 x 255
// neighbours scaled, or column sums of 8-bit rows: every result below
// 16384), H8 the 8x8 Hadamard of the butterfly stages over index bits 1,
// 2, 4: word k of out[0] / out[1] is row k / k + 4.
inline void transform8(__m64 lo, __m64 hi, __m64 out[2], int shift)
{
    lo = _mm_slli_pi16(lo, shift);
    hi = _mm_slli_pi16(hi, shift);
    out[0] = stage_in_words<2>(stage_in_words<1>(_mm_add_pi16(lo, hi)));
    out[1] = stage_in_words<2>(stage_in_words<1>(_mm_sub_pi16(lo, hi)));
}

// One 4-column half of the 8x8 source block (columns 4 x half on): the
// three row stages, then per group of four rows a transpose and the column
// stages within the half. c[x] / d[x] hold rows 0-3 / 4-7 of partial
// column x (the stage between the halves still to come); colsum gets the
// half's column sums, row 0 after the row stages.
inline void sa8d_half(const pixel* fenc, __m64 c[4], __m64 d[4], __m64& colsum)
{
    __m64 r[8];
    for (int i = 0; i < 8; i++)
        r[i] = row4(fenc + i * YATZ_FENC_STRIDE);
    stage<8>(r, 1);
    stage<8>(r, 2);
    stage<8>(r, 4);
    colsum = r[0];
    transpose4x4(r);
    transpose4x4(r + 4);
    stage<4>(r, 1);
    stage<4>(r, 2);
    stage<4>(r + 4, 1);
    stage<4>(r + 4, 2);
    for (int x = 0; x < 4; x++) {
        c[x] = r[x];
        d[x] = r[4 + x];
    }
}

// Sum of |words| of a and b as two 32-bit lanes, each word's magnitude
// below 16384 (their pairwise sums stay below 32768), times `scale`.
inline __m64 abs_words2(__m64 a, __m64 b, short scale)
{
    return _mm_madd_pi16(_mm_add_pi16(abs_pi16(a), abs_pi16(b)), _mm_set1_pi16(scale));
}

} // namespace

// SA8D of the V, H and DC predictions of the 8x8 luma block from the
// filtered edge array (E[16 + x] above, E[14 - y] on the left), from the
// source's 8x8 transform T = H8 Q H8^T (every |T| at most 64 x 255). The
// three sums share the coefficients outside row 0 and column 0; row 0 comes
// from the column sums, and each pair of columns j, j + 4 (j = 1, 2, 3) of
// T, a + b and a - b of the halves' partial columns a, b, enters that sum
// as 2 max(|a|, |b|), which is |a + b| + |a - b|. The coefficient sums are
// widened to 32 bits, so the results are exact. The neighbours'
// transforms and sums stay in the vector registers.
extern "C" void yatz_intra_sa8d_x3_8x8_mmx2(pixel* fenc, pixel edge[YATZ_PRED_EDGE_SIZE], int costs[3])
{
    __m64 cl[4], dl[4], cr[4], dr[4], csl, csr;
    sa8d_half(fenc, cl, dl, csl);
    sa8d_half(fenc + 4, cr, dr, csr);
    const __m64 rest = _mm_set_pi16(-1, -1, -1, 0), first = _mm_set_pi16(0, 0, 0, -1);
    // Columns 1-3 with 5-7 (row 0 left out), then column 4.
    __m64 shared = _mm_setzero_si64();
    for (int j = 1; j < 4; j++)
        shared = _mm_add_pi32(shared, abs_words2(_mm_and_si64(_mm_max_pi16(abs_pi16(cl[j]), abs_pi16(cr[j])), rest),
                                                 _mm_max_pi16(abs_pi16(dl[j]), abs_pi16(dr[j])), 2));
    shared = _mm_add_pi32(shared, abs_words2(_mm_and_si64(_mm_sub_pi16(cl[0], cr[0]), rest),
                                             _mm_sub_pi16(dl[0], dr[0]), 1));
    // Column 0, rows 0-3 and 4-7; row 0, columns 0-3 and 4-7.
    const __m64 col0[2] = {_mm_add_pi16(cl[0], cr[0]), _mm_add_pi16(dl[0], dr[0])};
    __m64 row0[2];
    transform8(csl, csr, row0, 0);
    // The row above as words (top[0..3], top[4..7]); the left column read
    // upwards from E[7], so each half's words are reversed.
    const __m64 zero = _mm_setzero_si64();
    const __m64 above = load8_mmx(edge + 16), beside = load8_mmx(edge + 7);
    const int dcValue = (low32(_mm_add_pi32(_mm_sad_pu8(above, zero), _mm_sad_pu8(beside, zero))) + 8) >> 4;
    __m64 pV[2], pH[2];
    transform8(_mm_unpacklo_pi8(above, zero), _mm_unpackhi_pi8(above, zero), pV, 3);
    transform8(_mm_shuffle_pi16(_mm_unpackhi_pi8(beside, zero), _MM_SHUFFLE(0, 1, 2, 3)),
                      _mm_shuffle_pi16(_mm_unpacklo_pi8(beside, zero), _MM_SHUFFLE(0, 1, 2, 3)), pH, 3);
    const __m64 colRest = abs_words2(_mm_and_si64(col0[0], rest), col0[1], 1);
    const __m64 rowRest = abs_words2(_mm_and_si64(row0[0], rest), row0[1], 1);
    // 64 x DC in word 0 alone.
    const __m64 dcCoeff = _mm_cvtsi32_si64(64 * dcValue);
    const __m64 sv = _mm_add_pi32(_mm_add_pi32(shared, colRest),
                                  _mm_add_pi32(abs_words(_mm_sub_pi16(row0[0], pV[0])),
                                               abs_words(_mm_sub_pi16(row0[1], pV[1]))));
    const __m64 sh = _mm_add_pi32(_mm_add_pi32(shared, rowRest),
                                  _mm_add_pi32(abs_words(_mm_sub_pi16(col0[0], pH[0])),
                                               abs_words(_mm_sub_pi16(col0[1], pH[1]))));
    const __m64 sd = _mm_add_pi32(_mm_add_pi32(shared, _mm_add_pi32(colRest, rowRest)),
                                  abs_words(_mm_and_si64(first, _mm_sub_pi16(row0[0], dcCoeff))));
    auto total = [](__m64 a) { return (low32(a) + low32(_mm_srli_si64(a, 32)) + 2) >> 2; };
    costs[0] = total(sv);
    costs[1] = total(sh);
    costs[2] = total(sd);
}

YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_4x4_mmx2, (edges_of<4, 4>), (sad_x3_rows_mmx2<4, 4>))
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_16x16_mmx2, (edges_of<16, 16>), (sad_x3_rows_mmx2<16, 16>))
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_sad_x3_8x8c_mmx2, (sad_x3_rows_mmx2<8, 8>))
YATZ_X86_DEFINE_INTRA_SAD_8x8(yatz_intra_sad_x3_8x8_mmx2, (sad_x3_rows_mmx2<8, 8>))

#endif
