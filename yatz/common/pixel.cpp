/*
 * Measures how far blocks of samples lie from each other, or how much detail one block holds, and
 * picks the kernel for each block size and CPU. Templates compute the portable results, macros
 * stamp them out as named functions, and the three-way and four-way scores and the intra costs are
 * composed from those functions. yatz_pixel_init puts pointers to the portable functions in a
 * table, then overwrites slots with SIMD versions as the CPU flags allow. The picture-wide SSD and
 * SSIM and the field decision call through that table, so it has to be filled before they run. The
 * measuring functions keep no state between calls: results go back by return value or into the
 * caller's arrays.
 */
#include "yatz/common/pixel.h"

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/pixel.h"
#include "yatz/common/x86/predict.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Sum of absolute differences over W x H samples. Strides count samples, not bytes, and the
// subtraction is done in int, so a negative difference is kept for abs. At 8 bits the largest
// 16x16 result is 256 * 255 = 65280.
template<int W, int H>
int sad(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2)
{
    int sum = 0;
    for (int y = 0; y < H; y++, pix1 += stride1, pix2 += stride2)
        for (int x = 0; x < W; x++)
            sum += abs(pix1[x] - pix2[x]);
    return sum;
}

// Sum of squared differences. A 16x16 block of 8-bit samples reaches at most 256 * 65025 =
// 16646400, so int is wide enough for one block; totals over larger areas are gathered in 64 bits
// by yatz_pixel_ssd_wxh.
template<int W, int H>
int ssd(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2)
{
    int sum = 0;
    for (int y = 0; y < H; y++, pix1 += stride1, pix2 += stride2)
        for (int x = 0; x < W; x++) {
            int d = pix1[x] - pix2[x];
            sum += d * d;
        }
    return sum;
}

// One-dimensional Hadamard transform of length 4 or 8 (+1/-1 entries,
// unscaled, index 0 the all-ones row), in place on N values step apart;
// hadamard_rows_cols runs it on every row and then every column of a block.
template<int N>
void hadamard_line(int* v, int step)
{
    #pragma GCC unroll 8
    // Each pass pairs values half apart and doubles the distance, so N = 4 takes two passes and N
    // = 8 three. For 1, 2, 3, 4 the first pass gives 3, -1, 7, -1 and the second 10, -2, -4, 0,
    // with the plain sum at index 0.
    for (int half = 1; half < N; half <<= 1)
        #pragma GCC unroll 8
        for (int j = 0; j < N; j += 2 * half)
            #pragma GCC unroll 8
            for (int k = j; k < j + half; k++) {
                // Both inputs are read before either is overwritten, because the outputs go back
                // into the same two places.
                int a = v[k * step], b = v[(k + half) * step];
                v[k * step] = a + b;
                v[(k + half) * step] = a - b;
            }
}

// One butterfly of the column pass on two whole rows, N values side by
// side: the rows never overlap, so the compiler vectorises it without
// checking.
template<int N>
inline void butterfly_rows(int* __restrict lo, int* __restrict hi)
{
    for (int x = 0; x < N; x++) {
        // Copies are needed here too: lo[x] is replaced before the difference is formed.
        const int a = lo[x], b = hi[x];
        lo[x] = a + b;
        hi[x] = a - b;
    }
}

// The column pass on whole rows; it forms the same sums as N column
// transforms. Each stage is one loop of N / 2 butterflies, which the
// compiler unrolls in full (nested by group, the groups' loops were left as
// loops).
template<int N>
void hadamard_cols(int* d)
{
    #pragma GCC unroll 8
    // The distances run 1, 2, 4 as in hadamard_line, so coefficients come out in the same order
    // from both. yatz_intra_sa8d_x3_8x8 relies on that when it subtracts the output of one from
    // the output of the other.
    for (int half = 1; half < N; half <<= 1)
        #pragma GCC unroll 8
        for (int p = 0; p < N / 2; p++) {
            // Turns the butterfly number p into the upper row of its pair by skipping the rows
            // that serve as partners. With N = 8 and half = 2, p = 0, 1, 2, 3 gives k = 0, 1, 4,
            // 5, paired with rows 2, 3, 6, 7.
            const int k = p / half * 2 * half + p % half;
            butterfly_rows<N>(d + k * N, d + (k + half) * N);
        }
}

// The row pass, then the column pass. Each row is transformed in a local
// copy and stored once: done in place, the compiler vectorises the row's
// last stage and its wide loads wait on the narrow stores of the stage
// before (a store-forwarding stall that cost more than the arithmetic).
template<int N>
void hadamard_rows_cols(int* d)
{
    for (int i = 0; i < N; i++) {
        int v[N];
        for (int k = 0; k < N; k++)
            v[k] = d[i * N + k];
        hadamard_line<N>(v, 1);
        for (int k = 0; k < N; k++)
            d[i * N + k] = v[k];
    }
    hadamard_cols<N>(d);
}

// Adds the magnitudes of all N x N coefficients, the one at index 0 included. A caller that wants
// the sum without that term subtracts it itself, as hadamard_ac does.
template<int N>
int abs_sum(const int* d)
{
    int sum = 0;
    for (int i = 0; i < N * N; i++)
        sum += abs(d[i]);
    return sum;
}

// Sum of the absolute N-point Hadamard coefficients of the difference block
// (pix2 null: of pix1's samples themselves).
template<int N>
int hadamard_sum(const pixel* pix1, intptr_t stride1, const pixel* pix2, intptr_t stride2)
{
    int d[N * N];
    // pix2 is tested for each sample, so with a null pix2 neither it nor stride2 is used and the
    // transform runs on the raw samples.
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
            d[y * N + x] = pix1[y * stride1 + x] - (pix2 ? pix2[y * stride2 + x] : 0);
    hadamard_rows_cols<N>(d);
    return abs_sum<N>(d);
}

// Every 4x4 Hadamard sum is even, so halving the total equals adding the
// halved 8x4 and 4x4 units.
template<int W, int H>
int satd(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2)
{
    // W and H have to be multiples of 4, since the block is tiled with 4x4 transforms. A single
    // sample differing by 1 spreads to sixteen coefficients of magnitude 1, so the sum is 16 and
    // the result 8.
    int sum = 0;
    for (int y = 0; y < H; y += 4)
        for (int x = 0; x < W; x += 4)
            sum += hadamard_sum<4>(pix1 + y * stride1 + x, stride1, pix2 + y * stride2 + x, stride2);
    return sum >> 1;
}

// Like satd but tiled with 8x8 transforms, so W and H have to be multiples of 8. One sample
// differing by 1 gives 64 coefficients of magnitude 1, and (64 + 2) >> 2 = 16.
template<int W, int H>
int sa8d(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2)
{
    int sum = 0;
    for (int y = 0; y < H; y += 8)
        for (int x = 0; x < W; x += 8)
            sum += hadamard_sum<8>(pix1 + y * stride1 + x, stride1, pix2 + y * stride2 + x, stride2);
    // Rounding is applied once to the whole total, not to each 8x8 unit. A replacement that rounds
    // per unit could differ from this one at 16x16.
    return (sum + 2) >> 2;
}

// Returns two numbers in one: the sample sum in the low 32 bits and the sum of squares in the high
// 32. An 8x8 block filled with 10 gives 640 low and 6400 high. The caller does the step from these
// to a variance, as the block size is not in the result.
template<int W, int H>
uint64_t var(pixel* pix, intptr_t stride)
{
    uint32_t sum = 0, sqr = 0;
    for (int y = 0; y < H; y++, pix += stride)
        for (int x = 0; x < W; x++) {
            sum += pix[x];
            // The cast makes the multiplication unsigned; without it a pixel type narrower than
            // int would be promoted and multiplied as signed int.
            sqr += (uint32_t)pix[x] * pix[x];
        }
    return sum + ((uint64_t)sqr << 32);
}

// Measures both chroma planes in one call: the sum of squared differences less the squared mean
// part, added for U and V. The raw sums of squares go to ssd_out. With every U difference equal to
// 3 in an 8x8 block, sum_u is 192 and sqr_u 576; 192 * 192 >> 6 is also 576, so U adds nothing to
// the result while ssd_out[0] is 576.
template<int H, int SHIFT>
int var2(pixel* fenc, pixel* fdec, int ssd_out[2])
{
    int sum_u = 0, sum_v = 0, sqr_u = 0, sqr_v = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < 8; x++) {
            // The two buffers place V differently: 8 samples right of U in fenc, 16 samples right
            // of U in fdec. Each has its own fixed stride, which is why the function takes none.
            int du = fenc[y * YATZ_FENC_STRIDE + x] - fdec[y * YATZ_FDEC_STRIDE + x];
            int dv = fenc[y * YATZ_FENC_STRIDE + 8 + x] - fdec[y * YATZ_FDEC_STRIDE + 16 + x];
            sum_u += du;
            sqr_u += du * du;
            sum_v += dv;
            sqr_v += dv * dv;
        }
    ssd_out[0] = sqr_u;
    ssd_out[1] = sqr_v;
    // The sum is widened to 64 bits before squaring. At 10 bits, 128 differences of 1023 add up to
    // 130944, whose square is far beyond a 32-bit int.
    return (int)(sqr_u - ((int64_t)sum_u * sum_u >> SHIFT) + sqr_v - ((int64_t)sum_v * sum_v >> SHIFT));
}

// Measures the texture of one block, leaving out its average level: 4x4 coefficients in the low 32
// bits of the result, 8x8 coefficients in the high 32. W and H have to be multiples of 8. A flat
// block gives 0 in both halves.
template<int W, int H>
uint64_t hadamard_ac(pixel* pix, intptr_t stride)
{
    uint64_t sum4 = 0, sum8 = 0;
    for (int y = 0; y < H; y += 8)
        for (int x = 0; x < W; x += 8) {
            const pixel* p = pix + y * stride + x;
            // dc is the plain sum of the 64 samples. It equals the index 0 coefficient of the 8x8
            // transform and also the four index 0 coefficients of the 4x4 transforms together, and
            // samples are not negative, so one subtraction removes the level from either sum. With
            // all samples 10, dc is 640 and both sums are 640 before it is taken off.
            int dc = 0;
            for (int j = 0; j < 8; j++)
                for (int i = 0; i < 8; i++)
                    dc += p[j * stride + i];
            int s4 = 0;
            for (int j = 0; j < 8; j += 4)
                for (int i = 0; i < 8; i += 4)
                    s4 += hadamard_sum<4>(p + j * stride + i, stride, nullptr, 0);
            sum4 += (uint32_t)(s4 - dc);
            sum8 += (uint32_t)(hadamard_sum<8>(p, stride, nullptr, 0) - dc);
        }
    // The scales match satd (half) and sa8d (a quarter), but the quarter is truncated here where
    // sa8d rounds.
    return (sum4 >> 1) + ((sum8 >> 2) << 32);
}

// Scores one source block against three candidates. The source uses the fixed YATZ_FENC_STRIDE,
// while the candidates share one stride. CMP is a template argument, so the call is bound at
// compile time and does not go through the table.
template<yatz_pixel_cmp_t CMP>
void cmp_x3(pixel* fenc, pixel* pix0, pixel* pix1, pixel* pix2, intptr_t stride, int scores[3])
{
    scores[0] = CMP(fenc, YATZ_FENC_STRIDE, pix0, stride);
    scores[1] = CMP(fenc, YATZ_FENC_STRIDE, pix1, stride);
    scores[2] = CMP(fenc, YATZ_FENC_STRIDE, pix2, stride);
}

template<yatz_pixel_cmp_t CMP>
void cmp_x4(pixel* fenc, pixel* pix0, pixel* pix1, pixel* pix2, pixel* pix3, intptr_t stride, int scores[4])
{
    scores[0] = CMP(fenc, YATZ_FENC_STRIDE, pix0, stride);
    scores[1] = CMP(fenc, YATZ_FENC_STRIDE, pix1, stride);
    scores[2] = CMP(fenc, YATZ_FENC_STRIDE, pix2, stride);
    scores[3] = CMP(fenc, YATZ_FENC_STRIDE, pix3, stride);
}

// Three predictions in cost order, each measured prediction first.
template<yatz_predict_t P0, yatz_predict_t P1, yatz_predict_t P2, yatz_pixel_cmp_t CMP>
void intra_x3(pixel* fenc, pixel* fdec, int costs[3])
{
    // The predictions are written over each other in fdec, so a cost has to be taken before the
    // next predictor runs. After the call fdec holds the prediction of P2, not the cheapest one.
    P0(fdec);
    costs[0] = CMP(fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE);
    P1(fdec);
    costs[1] = CMP(fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE);
    P2(fdec);
    costs[2] = CMP(fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE);
}

// The 8x8 luma form of intra_x3. Its predictors read the prepared edge array and write to a local
// block, so the caller's reconstruction is not touched and no fdec is passed in.
template<yatz_pixel_cmp_t CMP>
void intra_x3_8x8(pixel* fenc, pixel edge[YATZ_PRED_EDGE_SIZE], int costs[3])
{
    // The block is one full YATZ_FDEC_STRIDE per row, because the predictors take no stride
    // argument and the costs are read back with that stride.
    alignas(16) pixel pix[8 * YATZ_FDEC_STRIDE];
    yatz_predict_8x8_v_c(pix, edge);
    costs[0] = CMP(pix, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE);
    yatz_predict_8x8_h_c(pix, edge);
    costs[1] = CMP(pix, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE);
    yatz_predict_8x8_dc_c(pix, edge);
    costs[2] = CMP(pix, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE);
}

// The sums of one 4x4 block for SSIM.
void ssim_4x4_sums(const pixel* pix1, intptr_t stride1, const pixel* pix2, intptr_t stride2, int sums[4])
{
    // The squares of both blocks share one total, ss, since ssim_end1 needs only the two variances
    // added together. The output order s1, s2, ss, s12 is the order of its parameters.
    int s1 = 0, s2 = 0, ss = 0, s12 = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            int a = pix1[y * stride1 + x], b = pix2[y * stride2 + x];
            s1 += a;
            s2 += b;
            ss += a * a + b * b;
            s12 += a * b;
        }
    sums[0] = s1;
    sums[1] = s2;
    sums[2] = ss;
    sums[3] = s12;
}

// SSIM of one window of 64 samples, from sums already added over its four 4x4 blocks; the factor
// 64 is that sample count. For two identical blocks s1 equals s2 and ss is twice s12, so vars is
// twice covar, numerator and denominator match and the result is 1.
float ssim_end1(int s1, int s2, int ss, int s12)
{
#if YATZ_BIT_DEPTH == 8
    // The four factors are exact in 32 bits for 8-bit samples.
    const int c1 = 416, c2 = 235963;
    int vars = ss * 64 - s1 * s1 - s2 * s2;
    int covar = s12 * 64 - s1 * s2;
    return (float)(2 * s1 * s2 + c1) * (float)(2 * covar + c2) / ((float)(s1 * s1 + s2 * s2 + c1) * (float)(vars + c2));
#else
    // With YATZ_PIXEL_MAX at 255 these formulas give 416.16 and 235962.72, which rounded are the
    // two integers of the 8-bit branch.
    const float c1 = (float)(0.01 * 0.01 * YATZ_PIXEL_MAX * YATZ_PIXEL_MAX * 64);
    const float c2 = (float)(0.03 * 0.03 * YATZ_PIXEL_MAX * YATZ_PIXEL_MAX * 64 * 63);
    // The sums become float before any product is formed. At 10 bits s1 can be 64 * 1023 = 65472,
    // and its square no longer fits a 32-bit int.
    float fs1 = (float)s1, fs2 = (float)s2, fss = (float)ss, fs12 = (float)s12;
    float vars = fss * 64.0f - fs1 * fs1 - fs2 * fs2;
    float covar = fs12 * 64.0f - fs1 * fs2;
    return (2 * fs1 * fs2 + c1) * (2 * covar + c2) / ((fs1 * fs1 + fs2 * fs2 + c1) * (vars + c2));
#endif
}

// Filters a row of candidate positions by comparing block sums instead of samples. Positions that
// pass are written to mvs in rising order without gaps, and their number is returned, so mvs needs
// room for width entries. With enc_dc[0] = 100, sums 90 and 130, cost_mvx 2 and 2 and a thresh of
// 15, SUMS = 1 gives costs 12 and 32: mvs[0] is 0 and the result 1.
template<int SUMS>
int ads(int enc_dc[4], uint16_t* sums, int delta, uint16_t* cost_mvx, int16_t* mvs, int width, int thresh)
{
    int nmv = 0;
    for (int i = 0; i < width; i++) {
        int cost = abs(enc_dc[0] - sums[i]) + cost_mvx[i];
        // SUMS is a constant, so these tests are settled at compile time. Two sums compare a
        // second area delta entries on; four sums compare the areas at 0, 8, delta and delta + 8.
        if (SUMS == 2)
            cost += abs(enc_dc[1] - sums[i + delta]);
        if (SUMS == 4)
            cost += abs(enc_dc[1] - sums[i + 8]) + abs(enc_dc[2] - sums[i + delta]) +
                    abs(enc_dc[3] - sums[i + delta + 8]);
        // The comparison is strict: a cost equal to thresh is dropped. The position is stored as
        // int16_t, which limits width to 32768.
        if (cost < thresh)
            mvs[nmv++] = (int16_t)i;
    }
    return nmv;
}

} // namespace

// The third argument is the function to call. Template instances arrive in parentheses, as in
// (sad<16, 16>), because a bare comma would split the macro argument; a parenthesised name is
// still callable.
#define YATZ_PIXEL_DEFINE_CMP(fam, size, sfx)                                           \
    int yatz_pixel_##fam##_##size(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2) \
    {                                                                                   \
        return sfx(pix1, stride1, pix2, stride2);                                       \
    }
// Lists seven sizes. 4x16 is not among them and is defined separately for sad, ssd and satd, while
// sa8d gets only 16x16 and 8x8.
#define YATZ_PIXEL_SIZES_T(M, fam, tmpl)                                                            \
    M(fam, 16x16, (tmpl<16, 16>)) M(fam, 16x8, (tmpl<16, 8>)) M(fam, 8x16, (tmpl<8, 16>))                      \
    M(fam, 8x8, (tmpl<8, 8>)) M(fam, 8x4, (tmpl<8, 4>)) M(fam, 4x8, (tmpl<4, 8>)) M(fam, 4x4, (tmpl<4, 4>))
YATZ_PIXEL_SIZES_T(YATZ_PIXEL_DEFINE_CMP, sad, sad)
YATZ_PIXEL_DEFINE_CMP(sad, 4x16, (sad<4, 16>))
YATZ_PIXEL_SIZES_T(YATZ_PIXEL_DEFINE_CMP, ssd, ssd)
YATZ_PIXEL_DEFINE_CMP(ssd, 4x16, (ssd<4, 16>))
YATZ_PIXEL_SIZES_T(YATZ_PIXEL_DEFINE_CMP, satd, satd)
YATZ_PIXEL_DEFINE_CMP(satd, 4x16, (satd<4, 16>))
YATZ_PIXEL_DEFINE_CMP(sa8d, 16x16, (sa8d<16, 16>))
YATZ_PIXEL_DEFINE_CMP(sa8d, 8x8, (sa8d<8, 8>))

#define YATZ_PIXEL_DEFINE_X34(fam, size, sfx)                                                                  \
    void yatz_pixel_##fam##_x3_##size##sfx(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, intptr_t stride,      \
                                           int scores[3])                                                    \
    {                                                                                                          \
        cmp_x3<yatz_pixel_##fam##_##size##sfx>(fenc, p0, p1, p2, stride, scores);                              \
    }                                                                                                          \
    void yatz_pixel_##fam##_x4_##size##sfx(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, pixel* p3,            \
                                           intptr_t stride, int scores[4])                                   \
    {                                                                                                          \
        cmp_x4<yatz_pixel_##fam##_##size##sfx>(fenc, p0, p1, p2, p3, stride, scores);                          \
    }
YATZ_PIXEL_S7(YATZ_PIXEL_DEFINE_X34, sad, )
YATZ_PIXEL_S7(YATZ_PIXEL_DEFINE_X34, satd, )
#define YATZ_PIXEL_DEFINE_SATD_X34(sizes, sfx) sizes(YATZ_PIXEL_DEFINE_X34, satd, _##sfx)
YATZ_PIXEL_SATD_X34_COMPOSED(YATZ_PIXEL_DEFINE_SATD_X34)

uint64_t yatz_pixel_var_16x16(pixel* pix, intptr_t stride) { return var<16, 16>(pix, stride); }
uint64_t yatz_pixel_var_8x16(pixel* pix, intptr_t stride) { return var<8, 16>(pix, stride); }
uint64_t yatz_pixel_var_8x8(pixel* pix, intptr_t stride) { return var<8, 8>(pix, stride); }
// The second template argument is the base-2 logarithm of the samples per plane: 8 * 16 = 128
// gives 7, 8 * 8 = 64 gives 6. It has to change together with the height.
int yatz_pixel_var2_8x16(pixel* fenc, pixel* fdec, int ssd_out[2]) { return var2<16, 7>(fenc, fdec, ssd_out); }
int yatz_pixel_var2_8x8(pixel* fenc, pixel* fdec, int ssd_out[2]) { return var2<8, 6>(fenc, fdec, ssd_out); }
uint64_t yatz_pixel_hadamard_ac_16x16(pixel* pix, intptr_t stride) { return hadamard_ac<16, 16>(pix, stride); }
uint64_t yatz_pixel_hadamard_ac_16x8(pixel* pix, intptr_t stride) { return hadamard_ac<16, 8>(pix, stride); }
uint64_t yatz_pixel_hadamard_ac_8x16(pixel* pix, intptr_t stride) { return hadamard_ac<8, 16>(pix, stride); }
uint64_t yatz_pixel_hadamard_ac_8x8(pixel* pix, intptr_t stride) { return hadamard_ac<8, 8>(pix, stride); }

// SSD of interleaved chroma, with U in the even samples and V in the odd ones. width counts UV
// pairs, so each row reads 2 * width samples. The outputs are set to zero first and do not
// accumulate over calls; they are 64 bits wide because the area may be a whole plane.
void yatz_pixel_ssd_nv12_core(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2, int width, int height,
                         uint64_t* ssd_u, uint64_t* ssd_v)
{
    *ssd_u = 0;
    *ssd_v = 0;
    for (int y = 0; y < height; y++, pix1 += stride1, pix2 += stride2)
        for (int x = 0; x < width; x++) {
            int du = pix1[2 * x] - pix2[2 * x];
            int dv = pix1[2 * x + 1] - pix2[2 * x + 1];
            *ssd_u += (uint64_t)(du * du);
            *ssd_v += (uint64_t)(dv * dv);
        }
}

// The ads functions share one signature so that they fit one table. ads2 ignores enc_dc[2] and
// enc_dc[3]; ads1 uses only enc_dc[0] and ignores delta as well.
int yatz_pixel_ads4(int enc_dc[4], uint16_t* sums, int delta, uint16_t* cost_mvx, int16_t* mvs, int width, int thresh)
{
    return ads<4>(enc_dc, sums, delta, cost_mvx, mvs, width, thresh);
}

int yatz_pixel_ads2(int enc_dc[4], uint16_t* sums, int delta, uint16_t* cost_mvx, int16_t* mvs, int width, int thresh)
{
    return ads<2>(enc_dc, sums, delta, cost_mvx, mvs, width, thresh);
}

int yatz_pixel_ads1(int enc_dc[4], uint16_t* sums, int delta, uint16_t* cost_mvx, int16_t* mvs, int width, int thresh)
{
    return ads<1>(enc_dc, sums, delta, cost_mvx, mvs, width, thresh);
}

// Handles two 4x4 blocks lying side by side, so it reads 8 samples per row and fills two entries
// of the caller's row of sums.
void yatz_ssim_4x4x2_core(const pixel* pix1, intptr_t stride1, const pixel* pix2, intptr_t stride2, int sums[2][4])
{
    ssim_4x4_sums(pix1, stride1, pix2, stride2, sums[0]);
    ssim_4x4_sums(pix1 + 4, stride1, pix2 + 4, stride2, sums[1]);
}

// Each window is 8x8 samples, built from 2 x 2 neighbouring 4x4 blocks, and the next window starts
// one block further, so windows overlap by half. count windows read count + 1 entries of each row,
// which limits count to 4. The windows are added up, not averaged.
float yatz_ssim_end4(int sum0[5][4], int sum1[5][4], int count)
{
    float ssim = 0.0f;
    for (int i = 0; i < count; i++) {
        int s[4];
        for (int k = 0; k < 4; k++)
            s[k] = sum0[i][k] + sum0[i + 1][k] + sum1[i][k] + sum1[i + 1][k];
        ssim += ssim_end1(s[0], s[1], s[2], s[3]);
    }
    return ssim;
}

// Adds the differences between vertically adjacent rows of a 16-wide column. height rows make
// height - 1 pairs, so a height of 1 or less gives 0.
int yatz_pixel_vsad(pixel* src, intptr_t stride, int height)
{
    int score = 0;
    for (int i = 1; i < height; i++, src += stride)
        for (int j = 0; j < 16; j++)
            score += abs(src[j] - src[j + stride]);
    return score;
}

// Signed differences are added over 8 columns and abs is taken only at the end, so errors of
// opposite sign cancel: +3 and -3 give 0, where sad would give 6. It measures a shift in average
// level, not in detail.
int yatz_pixel_asd8(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2, int height)
{
    int sum = 0;
    for (int y = 0; y < height; y++, pix1 += stride1, pix2 += stride2)
        for (int x = 0; x < 8; x++)
            sum += pix1[x] - pix2[x];
    return abs(sum);
}

// predictors is itself a macro holding three names separated by commas. It is passed as one
// argument and expanded before intra_x3 is parsed, which then sees four template arguments.
#define YATZ_INTRA_DEFINE(name, predictors, cmp)           \
    void name(pixel* fenc, pixel* fdec, int costs[3])        \
    {                                                        \
        intra_x3<predictors, cmp>(fenc, fdec, costs);        \
    }

// Portable intra cost kernels: luma V, H, DC; chroma DC, H, V.
#define YATZ_4x4_C yatz_predict_4x4_v_c, yatz_predict_4x4_h_c, yatz_predict_4x4_dc_c
// The chroma sets start with DC and the luma sets with V, so costs[0] means a different mode for
// each and the two must not be indexed alike.
#define YATZ_8x8C_C yatz_predict_8x8c_dc_c, yatz_predict_8x8c_h_c, yatz_predict_8x8c_v_c
#define YATZ_8x16C_C yatz_predict_8x16c_dc_c, yatz_predict_8x16c_h_c, yatz_predict_8x16c_v_c
#define YATZ_16x16_C yatz_predict_16x16_v_c, yatz_predict_16x16_h_c, yatz_predict_16x16_dc_c
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_4x4, YATZ_4x4_C, yatz_pixel_sad_4x4)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_4x4, YATZ_4x4_C, yatz_pixel_satd_4x4)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x8c, YATZ_8x8C_C, yatz_pixel_sad_8x8)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x8c, YATZ_8x8C_C, yatz_pixel_satd_8x8)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x16c, YATZ_8x16C_C, yatz_pixel_sad_8x16)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c, YATZ_8x16C_C, yatz_pixel_satd_8x16)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_16x16, YATZ_16x16_C, yatz_pixel_sad_16x16)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_16x16, YATZ_16x16_C, yatz_pixel_satd_16x16)
void yatz_intra_sad_x3_8x8(pixel* fenc, pixel edge[YATZ_PRED_EDGE_SIZE], int costs[3])
{
    intra_x3_8x8<yatz_pixel_sad_8x8>(fenc, edge, costs);
}
// One 8x8 transform instead of three: the transform is linear, so that of
// (prediction - source) is that of the prediction less F, the source's. A
// V prediction repeats the row t, so its transform is 8 x (H8 t) in row 0
// and zero elsewhere; an H prediction puts 8 x (H8 l) in column 0; DC puts
// 64 x dc at (0, 0). Each cost is the sum of |F| with row 0, column 0 or
// the corner replaced, exactly the sum that sa8d_8x8 forms.
//
// Both passes run as column passes, on whole rows: the first on the source,
// the second on its transpose, so g holds F transposed (g[8 v + u] is
// F[u][v]). A transposing copy costs less than the row pass it replaces.
void yatz_intra_sa8d_x3_8x8(pixel* fenc, pixel edge[YATZ_PRED_EDGE_SIZE], int costs[3])
{
    int c[64], g[64];
    // The source is copied out of its fixed-stride buffer into ints, since coefficients are signed
    // and outgrow a sample.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            c[y * 8 + x] = fenc[y * YATZ_FENC_STRIDE + x];
    hadamard_cols<8>(c);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            g[x * 8 + y] = c[y * 8 + x];
    hadamard_cols<8>(g);
    // The filtered edge as the three predictors read it: V repeats
    // edge[16..23], H row y is edge[14 - y], DC the rounded mean of both.
    int t[8], l[8], sum = 8;
    // sum starts at 8, half of the divisor 16, so the shift below rounds to nearest. With t all 10
    // and l all 20 it ends at 248, and 248 >> 4 = 15.
    for (int i = 0; i < 8; i++) {
        t[i] = edge[16 + i];
        l[i] = edge[14 - i];
        sum += t[i] + l[i];
    }
    const int dc = sum >> 4;
    // The edges are transformed in place, so t and l hold coefficients from here on; dc comes from
    // the sum gathered while they were still samples.
    hadamard_line<8>(t, 1);
    hadamard_line<8>(l, 1);
    int all = 0, row0 = 0, col0 = 0, v = 0, h = 0;
    for (int i = 0; i < 64; i++)
        all += abs(g[i]);
    // g is transposed, so row 0 of F lies at steps of 8 and column 0 is the first eight entries.
    // Swapping the two index forms would exchange the V and H costs. For a flat source and edge of
    // 10, t[0] becomes 80, 8 * 80 = 640 equals g[0], and v is 0.
    for (int i = 0; i < 8; i++) {
        row0 += abs(g[8 * i]);
        col0 += abs(g[i]);
        v += abs(8 * t[i] - g[8 * i]);
        h += abs(8 * l[i] - g[i]);
    }
    // Takes out the part of the sum that the prediction changes, adds its replacement, then rounds
    // as sa8d does. The rounding has to stay the same for these costs to be comparable with sa8d
    // results.
    costs[0] = (all - row0 + v + 2) >> 2;
    costs[1] = (all - col0 + h + 2) >> 2;
    costs[2] = (all - abs(g[0]) + abs(64 * dc - g[0]) + 2) >> 2;
}

// Composed intra kernels: SIMD predictors (portable where this build has
// none) and one SIMD metric per mode.
#if YATZ_BIT_DEPTH == 8
#define YATZ_8x16C_SIMD yatz_predict_8x16c_dc_mmx2, yatz_predict_8x16c_h_mmx2, yatz_predict_8x16c_v_mmx
// The 8-bit kernels of this group share one predictor set, so the suffix of each name tells only
// which metric it uses.
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x16c_mmx2, YATZ_8x16C_SIMD, yatz_pixel_sad_8x16_mmx2)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x16c_sse2, YATZ_8x16C_SIMD, yatz_pixel_sad_8x16_sse2)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_mmx2, YATZ_8x16C_SIMD, yatz_pixel_satd_8x16_mmx2)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_sse2, YATZ_8x16C_SIMD, yatz_pixel_satd_8x16_sse2)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_ssse3, YATZ_8x16C_SIMD, yatz_pixel_satd_8x16_ssse3)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_sse4, YATZ_8x16C_SIMD, yatz_pixel_satd_8x16_sse4)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_avx, YATZ_8x16C_SIMD, yatz_pixel_satd_8x16_avx)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_xop, YATZ_8x16C_SIMD, yatz_pixel_satd_8x16_xop)
#else
#define YATZ_8x8C_MMX2 yatz_predict_8x8c_dc_mmx2, yatz_predict_8x8c_h_mmx2, yatz_predict_8x8c_v_mmx
#define YATZ_8x16C_MMX2 yatz_predict_8x16c_dc_mmx2, yatz_predict_8x16c_h_mmx2, yatz_predict_8x16c_v_c
#define YATZ_16x16_MMX2 yatz_predict_16x16_v_mmx2, yatz_predict_16x16_h_mmx2, yatz_predict_16x16_dc_c
#define YATZ_8x8C_SSE2 yatz_predict_8x8c_dc_sse2, yatz_predict_8x8c_h_sse2, yatz_predict_8x8c_v_sse
#define YATZ_8x16C_SSE2 yatz_predict_8x16c_dc_sse2, yatz_predict_8x16c_h_sse2, yatz_predict_8x16c_v_sse
#define YATZ_16x16_SSE2 yatz_predict_16x16_v_sse, yatz_predict_16x16_h_sse2, yatz_predict_16x16_dc_sse2
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_4x4_mmx2, YATZ_4x4_C, yatz_pixel_sad_4x4_mmx2)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x8c_mmx2, YATZ_8x8C_MMX2, yatz_pixel_sad_8x8_mmx2)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x16c_mmx2, YATZ_8x16C_MMX2, yatz_pixel_sad_8x16_mmx2)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_mmx2, YATZ_8x16C_MMX2, yatz_pixel_satd_8x16_mmx2)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_16x16_mmx2, YATZ_16x16_MMX2, yatz_pixel_sad_16x16_mmx2)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x8c_sse2, YATZ_8x8C_SSE2, yatz_pixel_sad_8x8_sse2)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x16c_sse2, YATZ_8x16C_SSE2, yatz_pixel_sad_8x16_sse2)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_sse2, YATZ_8x16C_SSE2, yatz_pixel_satd_8x16_sse2)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_16x16_sse2, YATZ_16x16_SSE2, yatz_pixel_sad_16x16_sse2)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x8c_ssse3, YATZ_8x8C_SSE2, yatz_pixel_sad_8x8_ssse3)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_8x16c_ssse3, YATZ_8x16C_SSE2, yatz_pixel_sad_8x16_ssse3)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_ssse3, YATZ_8x16C_SSE2, yatz_pixel_satd_8x16_ssse3)
YATZ_INTRA_DEFINE(yatz_intra_sad_x3_16x16_ssse3, YATZ_16x16_SSE2, yatz_pixel_sad_16x16_ssse3)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_sse4, YATZ_8x16C_SSE2, yatz_pixel_satd_8x16_sse4)
YATZ_INTRA_DEFINE(yatz_intra_satd_x3_8x16c_avx, YATZ_8x16C_SSE2, yatz_pixel_satd_8x16_avx)
void yatz_intra_sad_x3_8x8_mmx2(pixel* fenc, pixel edge[YATZ_PRED_EDGE_SIZE], int costs[3])
{
    // Only the metric is SIMD here: intra_x3_8x8 still calls the portable predictors.
    intra_x3_8x8<yatz_pixel_sad_8x8_mmx2>(fenc, edge, costs);
}
#endif

// SSD of any rectangle, tiled with table kernels and finished sample by sample. For aligned 20x26
// input: one 16x16 kernel at the top left, two 8x8 kernels on rows 16 to 23, single samples for
// columns 16 to 19 of rows 0 to 23, and then rows 24 and 25 in full. That is 256 + 128 + 96 + 40 =
// 520 samples, each counted once.
uint64_t yatz_pixel_ssd_wxh(yatz_pixel_functions* pf, pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2,
                            int width, int height)
{
    uint64_t sum = 0;
    // Or-ing the values tests them together: one low bit set in either pointer or either stride
    // makes the result false. The 16x16 kernel is then not used and 8x16 kernels cover the same
    // columns.
    bool aligned = !((((uintptr_t)pix1 | (uintptr_t)pix2) | (uintptr_t)(stride1 | stride2)) & 15);
    auto kernel = [&](int size, int x, int y) {
        sum += (uint64_t)(int64_t)pf->ssd[size](pix1 + y * stride1 + x, stride1, pix2 + y * stride2 + x, stride2);
    };
    int y = 0;
    for (; y < height - 15; y += 16) {
        int x = 0;
        if (aligned)
            for (; x < width - 15; x += 16)
                kernel(PIXEL_16x16, x, y);
        for (; x < width - 7; x += 8)
            kernel(PIXEL_8x16, x, y);
    }
    // At most 15 rows are left after the loop, so one band of 8x8 blocks is enough and this is an
    // if, not a loop.
    if (y < height - 7)
        for (int x = 0; x < width - 7; x += 8)
            kernel(PIXEL_8x8, x, y);
    auto samples = [&](int x0, int x1, int y0, int y1) {
        for (int yy = y0; yy < y1; yy++)
            for (int xx = x0; xx < x1; xx++) {
                int d = pix1[yy * stride1 + xx] - pix2[yy * stride2 + xx];
                sum += (uint64_t)(d * d);
            }
    };
    // The right strip stops at the last multiple of 8 rows, and the bottom strip spans the full
    // width. That leaves the bottom right corner to the bottom strip alone, so it is not counted
    // twice.
    if (width & 7)
        samples(width & ~7, width, 0, height & ~7);
    if (height & 7)
        samples(0, width, height & ~7, height);
    return sum;
}

void yatz_pixel_ssd_nv12(yatz_pixel_functions* pf, pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2,
                         int width, int height, uint64_t* ssd_u, uint64_t* ssd_v)
{
    // The table's kernel gets only a multiple of 8 pairs. It runs first because the remainder is
    // added to the totals it leaves.
    pf->ssd_nv12_core(pix1, stride1, pix2, stride2, width & ~7, height, ssd_u, ssd_v);
    if (width & 7) {
        // yatz_pixel_ssd_nv12_core overwrites its outputs, so the remainder needs its own
        // variables. For width 20 the kernel takes 16 pairs and this call the last 4, starting at
        // sample 2 * 16 = 32.
        uint64_t u, v;
        int first = width & ~7;
        yatz_pixel_ssd_nv12_core(pix1 + 2 * first, stride1, pix2 + 2 * first, stride2, width & 7, height, &u, &v);
        *ssd_u += u;
        *ssd_v += v;
    }
}

// Adds up SSIM over 8x8 windows placed every 4 samples in both directions. Only two rows of 4x4
// sums are kept at a time, in buf, which has to hold 2 * (width / 4 + 3) entries of four ints.
// Samples beyond the last multiple of 4 form no window.
float yatz_pixel_ssim_wxh(yatz_pixel_functions* pf, pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2,
                          int width, int height, void* buf, int* count)
{
    const int w = width / 4, h = height / 4;
    int(*sum0)[4] = (int(*)[4])buf;
    // The spare entries matter: the kernel writes two blocks at a time, so with an odd w it fills
    // one entry past the row.
    int(*sum1)[4] = sum0 + w + 3;
    float ssim = 0.0f;
    int z = 0;
    for (int y = 1; y < h; y++) {
        // The first round of y computes two rows of sums, later rounds one each, because the
        // previous row is still in the buffer.
        for (; z <= y; z++) {
            // The swap comes before the fill: the newest row so far becomes sum1 and the oldest is
            // overwritten.
            int(*swap)[4] = sum0;
            sum0 = sum1;
            sum1 = swap;
            for (int x = 0; x < w; x += 2)
                pf->ssim_4x4x2_core(&pix1[4 * (x + z * stride1)], stride1, &pix2[4 * (x + z * stride2)], stride2,
                                    &sum0[x]);
        }
        yatz_cpu_emms(); // the sums' kernel may leave the MMX state in use; ssim_end4 returns in x87
        // A row has w - 1 windows, taken in groups of up to four. With w = 7 the calls ask for 4
        // and then 2 windows.
        for (int x = 0; x < w - 1; x += 4)
            ssim += pf->ssim_end4(sum0 + x, sum1 + x, w - x - 1 < 4 ? w - x - 1 : 4);
    }
    *count = h > 0 && w > 0 ? (h - 1) * (w - 1) : 0;
    // This is the total, not the mean; *count gives the number of windows to divide by. A 16x16
    // area has 3 * 3 = 9. If either side is shorter than 8 samples there is no window, and both
    // the total and the count are 0.
    return ssim;
}

// Decides between frame and field coding for a 32-row macroblock pair, returning nonzero for
// field. It compares how much neighbouring rows differ when taken in order with how much they
// differ within each field; motion between the fields of interlaced material raises the first. The
// neighbours' decisions are read from h->mb.field, so those have to be made before this call.
int yatz_field_vsad(yatz_encoder* h, int mb_x, int mb_y)
{
    const intptr_t stride = h->fenc->i_stride[0];
    pixel* fenc = h->fenc->plane[0] + 16 * (mb_x + mb_y * stride);
    // The bottom pair of a picture whose height is not a multiple of 32
    // measures only its rows inside the picture.
    const int height = std::min(h->param.i_height - 16 * mb_y, 32);
    const int score_frame = h->pixf.vsad(fenc, stride, height);
    // Doubling the stride makes vsad compare rows of the same parity; the second call starts one
    // row lower for the other field. For 32 rows that is 15 + 15 pairs against 31 in the frame
    // score.
    int score_field = h->pixf.vsad(fenc, 2 * stride, height / 2);
    score_field += h->pixf.vsad(fenc + stride, 2 * stride, height / 2);
    // The neighbours pull the decision their way: a field value of 0 adds 512 to the field score
    // and a value of 1 subtracts 512. With both neighbours set to 1 the field score falls by 1024.
    const int mb_xy = mb_x + mb_y * h->mb.i_mb_stride;
    if (mb_x > 0)
        score_field += 512 - h->mb.field[mb_xy - 1] * 1024;
    // The pair above counts only inside this context's band of rows: with
    // sliced threads the rows above the band belong to another context,
    // which may not have decided them yet (the band's first row is treated
    // as the picture's first).
    if (mb_y > h->i_threadslice_start)
        score_field += 512 - h->mb.field[mb_xy - h->mb.i_mb_stride] * 1024;
    // On a tie the result is 0, which keeps frame coding.
    return score_field < score_frame;
}

// Slot fillers of the set-up: sizes in table order, the suffix with its
// underscore (empty for the portable kernels).
#define SET2(slot, fam, sfx)                                  \
    pixf->slot[PIXEL_16x16] = yatz_pixel_##fam##_16x16##sfx; \
    pixf->slot[PIXEL_16x8] = yatz_pixel_##fam##_16x8##sfx;
// These macros expand to several statements without a surrounding block, so an if that guards one
// needs braces; otherwise only its first assignment would be conditional.
#define SET4(slot, fam, sfx)                                \
    SET2(slot, fam, sfx)                                   \
    pixf->slot[PIXEL_8x16] = yatz_pixel_##fam##_8x16##sfx; \
    pixf->slot[PIXEL_8x8] = yatz_pixel_##fam##_8x8##sfx;
#define SET5(slot, fam, sfx) \
    SET4(slot, fam, sfx)    \
    pixf->slot[PIXEL_8x4] = yatz_pixel_##fam##_8x4##sfx;
// The digit is the number of sizes filled, in table order, each macro adding to the one before.
// SET6 stops before 4x4, so a family that has a 4x16 kernel but uses SET6 sets that slot in a line
// of its own.
#define SET6(slot, fam, sfx) \
    SET5(slot, fam, sfx)    \
    pixf->slot[PIXEL_4x8] = yatz_pixel_##fam##_4x8##sfx;
#define SET7(slot, fam, sfx) \
    SET6(slot, fam, sfx)    \
    pixf->slot[PIXEL_4x4] = yatz_pixel_##fam##_4x4##sfx;
#define SET8(slot, fam, sfx) \
    SET7(slot, fam, sfx)    \
    pixf->slot[PIXEL_4x16] = yatz_pixel_##fam##_4x16##sfx;
// The 8-wide sizes 8x16, 8x8, 8x4.
#define SET_8WIDE(slot, fam, sfx)                          \
    pixf->slot[PIXEL_8x16] = yatz_pixel_##fam##_8x16##sfx; \
    pixf->slot[PIXEL_8x8] = yatz_pixel_##fam##_8x8##sfx;   \
    pixf->slot[PIXEL_8x4] = yatz_pixel_##fam##_8x4##sfx;
#define SET_SA8D(sfx)                                         \
    pixf->sa8d[PIXEL_16x16] = yatz_pixel_sa8d_16x16##sfx;    \
    pixf->sa8d[PIXEL_8x8] = yatz_pixel_sa8d_8x8##sfx;
#define SET_VAR2(sfx)                                         \
    pixf->var2[PIXEL_8x16] = yatz_pixel_var2_8x16##sfx;      \
    pixf->var2[PIXEL_8x8] = yatz_pixel_var2_8x8##sfx;
// Fills only three ads slots. The other sizes are copied from these at the end of yatz_pixel_init.
#define SET_ADS(sfx)                                          \
    pixf->ads[PIXEL_16x16] = yatz_pixel_ads4##sfx;           \
    pixf->ads[PIXEL_16x8] = yatz_pixel_ads2##sfx;            \
    pixf->ads[PIXEL_8x8] = yatz_pixel_ads1##sfx;
// sizes is the name of one of the SET macros, so x3 and x4 are filled for the same set of block
// sizes.
#define SET_SATD_X34(sizes, sfx) \
    sizes(satd_x3, satd_x3, sfx) \
    sizes(satd_x4, satd_x4, sfx)
#define SET_SAD_X34(sizes, sfx) \
    sizes(sad_x3, sad_x3, sfx)  \
    sizes(sad_x4, sad_x4, sfx)

// Builds the table in layers: portable kernels first, then one block per CPU feature, roughly from
// oldest to newest. Later assignments replace earlier ones, so the order of the blocks is the
// order of preference, and a slot a block does not name keeps its kernel. The intra x9 slots have
// no portable kernel and stay null unless a block sets them, which happens only in 8-bit builds.
void yatz_pixel_init(uint32_t cpu, yatz_pixel_functions* pixf)
{
    // 1, 2: empty, then the portable kernels.
    memset(pixf, 0, sizeof(*pixf));
    // The empty last argument yields the unsuffixed names, the portable functions. sad_aligned
    // starts out with the same kernels as sad and separates from it in the SIMD blocks.
    SET8(sad, sad, )
    SET8(sad_aligned, sad, )
    SET8(ssd, ssd, )
    SET8(satd, satd, )
    SET4(hadamard_ac, hadamard_ac, )
    SET_SA8D()
    pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16;
    pixf->var[PIXEL_8x16] = yatz_pixel_var_8x16;
    pixf->var[PIXEL_8x8] = yatz_pixel_var_8x8;
    SET_VAR2()
    pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core;
    SET_SAD_X34(SET7, )
    SET_SATD_X34(SET7, )
    SET_ADS()
    pixf->ssim_4x4x2_core = yatz_ssim_4x4x2_core;
    pixf->ssim_end4 = yatz_ssim_end4;
    pixf->vsad = yatz_pixel_vsad;
    pixf->asd8 = yatz_pixel_asd8;
    pixf->intra_sad_x3_4x4 = yatz_intra_sad_x3_4x4;
    pixf->intra_satd_x3_4x4 = yatz_intra_satd_x3_4x4;
    pixf->intra_sad_x3_8x8 = yatz_intra_sad_x3_8x8;
    pixf->intra_sa8d_x3_8x8 = yatz_intra_sa8d_x3_8x8;
    pixf->intra_sad_x3_8x8c = yatz_intra_sad_x3_8x8c;
    pixf->intra_satd_x3_8x8c = yatz_intra_satd_x3_8x8c;
    pixf->intra_sad_x3_8x16c = yatz_intra_sad_x3_8x16c;
    pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c;
    pixf->intra_sad_x3_16x16 = yatz_intra_sad_x3_16x16;
    pixf->intra_satd_x3_16x16 = yatz_intra_satd_x3_16x16;

#if YATZ_BIT_DEPTH == 8
    const bool unaligned_stack = cpu & YATZ_CPU_STACK_MOD4;
    if (cpu & YATZ_CPU_MMX) { // 3
        SET8(ssd, ssd, _mmx)
    }
    if (cpu & YATZ_CPU_MMX2) { // 4
        SET8(sad, sad, _mmx2)
        SET8(sad_aligned, sad, _mmx2)
        SET_SAD_X34(SET7, _mmx2)
        SET8(satd, satd, _mmx2)
        SET4(hadamard_ac, hadamard_ac, _mmx2)
        SET_ADS(_mmx2)
        SET_SA8D(_mmx2)
        pixf->intra_sa8d_x3_8x8 = yatz_intra_sa8d_x3_8x8_mmx2;
        pixf->ssim_4x4x2_core = yatz_pixel_ssim_4x4x2_core_mmx2;
        pixf->vsad = yatz_pixel_vsad_mmx2;
        SET_SATD_X34(SET7, _mmx2)
        if (cpu & YATZ_CPU_CACHELINE_32) { // 5
            // Has to follow the plain MMX2 assignments it refines. Only sad, sad_x3 and sad_x4 get
            // cache-line variants; sad_aligned keeps the plain kernels, as do the sizes not
            // listed.
            SET5(sad, sad, _cache32_mmx2)
            SET_SAD_X34(SET4, _cache32_mmx2)
        } else if ((cpu & YATZ_CPU_CACHELINE_64) && !(cpu & YATZ_CPU_SLOW_ATOM)) { // 6
            SET5(sad, sad, _cache64_mmx2)
            SET_SAD_X34(SET4, _cache64_mmx2)
        }
        // 7
        pixf->intra_satd_x3_16x16 = yatz_intra_satd_x3_16x16_mmx2;
        pixf->intra_sad_x3_16x16 = yatz_intra_sad_x3_16x16_mmx2;
        pixf->intra_satd_x3_8x8c = yatz_intra_satd_x3_8x8c_mmx2;
        pixf->intra_sad_x3_8x8c = yatz_intra_sad_x3_8x8c_mmx2;
        pixf->intra_sad_x3_8x8 = yatz_intra_sad_x3_8x8_mmx2;
        pixf->intra_satd_x3_4x4 = yatz_intra_satd_x3_4x4_mmx2;
        pixf->intra_sad_x3_4x4 = yatz_intra_sad_x3_4x4_mmx2;
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_mmx2;
        pixf->intra_sad_x3_8x16c = yatz_intra_sad_x3_8x16c_mmx2;
    }
    if (cpu & YATZ_CPU_SSE2) { // 8
        // This block applies to SSE2 even when it is flagged slow. The kernels held back for such
        // CPUs are in the next block, so without it sad and satd stay as the MMX2 block left them.
        SET2(sad_aligned, sad, _sse2_aligned)
        SET5(ssd, ssd, _sse2slow)
        SET_SA8D(_sse2)
        pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16_sse2;
        SET_VAR2(_sse2)
        pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core_sse2;
        pixf->ssim_4x4x2_core = yatz_pixel_ssim_4x4x2_core_sse2;
        pixf->ssim_end4 = yatz_pixel_ssim_end4_sse2;
        pixf->vsad = yatz_pixel_vsad_sse2;
        pixf->asd8 = yatz_pixel_asd8_sse2;
    }
    if ((cpu & YATZ_CPU_SSE2) && !(cpu & YATZ_CPU_SSE2_IS_SLOW)) { // 9
        SET2(sad, sad, _sse2)
        SET_SAD_X34(SET2, _sse2)
        SET6(satd, satd, _sse2)
        pixf->satd[PIXEL_4x16] = yatz_pixel_satd_4x16_sse2;
        // satd at 4x4 is in neither SET6 nor the line above, so it keeps its earlier kernel here.
        SET4(hadamard_ac, hadamard_ac, _sse2)
        SET_ADS(_sse2)
        pixf->var[PIXEL_8x16] = yatz_pixel_var_8x16_sse2;
        pixf->var[PIXEL_8x8] = yatz_pixel_var_8x8_sse2;
        pixf->intra_sad_x3_16x16 = yatz_intra_sad_x3_16x16_sse2;
        SET_SATD_X34(SET6, _sse2)
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_sse2;
        pixf->intra_sad_x3_8x16c = yatz_intra_sad_x3_8x16c_sse2;
        if (cpu & YATZ_CPU_CACHELINE_64) { // 10
            SET2(ssd, ssd, _sse2)
            SET2(sad, sad, _cache64_sse2)
            SET_SAD_X34(SET2, _cache64_sse2)
            if (cpu & YATZ_CPU_SSE2_IS_FAST) { // 11
                // The 8-wide SSE2 scores are taken only on CPUs flagged fast, and with 64-byte
                // lines only at 8x16. The next block handles fast CPUs without that line size and
                // covers 8x8 and 8x4 too.
                pixf->sad_x3[PIXEL_8x16] = yatz_pixel_sad_x3_8x16_cache64_sse2;
                pixf->sad_x4[PIXEL_8x16] = yatz_pixel_sad_x4_8x16_cache64_sse2;
            }
        }
    }
    if ((cpu & YATZ_CPU_SSE2_IS_FAST) && !(cpu & YATZ_CPU_CACHELINE_64)) { // 12
        pixf->sad[PIXEL_8x16] = yatz_pixel_sad_8x16_sse2;
        pixf->sad_aligned[PIXEL_8x16] = yatz_pixel_sad_8x16_sse2;
        SET_8WIDE(sad_x3, sad_x3, _sse2)
        SET_8WIDE(sad_x4, sad_x4, _sse2)
    }
    if ((cpu & YATZ_CPU_SSE3) && (cpu & YATZ_CPU_CACHELINE_64)) { // 13
        SET2(sad, sad, _sse3)
        SET_SAD_X34(SET2, _sse3)
    }
    if (cpu & YATZ_CPU_SSSE3) {
        // 14
        SET4(hadamard_ac, hadamard_ac, _ssse3)
        SET_ADS(_ssse3)
        if (!unaligned_stack) {
            // These kernels are installed only if the stack flag is clear. With the flag set the
            // slots stay null in this block.
            pixf->intra_sad_x9_4x4 = yatz_intra_sad_x9_4x4_ssse3;
            pixf->intra_satd_x9_4x4 = yatz_intra_satd_x9_4x4_ssse3;
            pixf->intra_sad_x9_8x8 = yatz_intra_sad_x9_8x8_ssse3;
        }
        if (cpu & YATZ_CPU_SLOW_ATOM) { // 15
            // SET6 leaves satd at 4x4 alone, whereas the other branch replaces all eight sizes and
            // also ssd.
            SET_SA8D(_ssse3_atom)
            SET6(satd, satd, _ssse3_atom)
            pixf->satd[PIXEL_4x16] = yatz_pixel_satd_4x16_ssse3_atom;
            SET4(hadamard_ac, hadamard_ac, _ssse3_atom)
            SET_SATD_X34(SET6, _ssse3_atom)
        } else { // 16
            SET_SA8D(_ssse3)
            SET8(satd, satd, _ssse3)
            SET8(ssd, ssd, _ssse3)
            SET_SATD_X34(SET7, _ssse3)
        }
        // 17
        pixf->intra_satd_x3_16x16 = yatz_intra_satd_x3_16x16_ssse3;
        pixf->intra_satd_x3_8x8c = yatz_intra_satd_x3_8x8c_ssse3;
        pixf->intra_sad_x3_8x8c = yatz_intra_sad_x3_8x8c_ssse3;
        SET_VAR2(_ssse3)
        pixf->asd8 = yatz_pixel_asd8_ssse3;
        if (!(cpu & YATZ_CPU_SLOW_PSHUFB))
            pixf->intra_sad_x3_16x16 = yatz_intra_sad_x3_16x16_ssse3;
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_ssse3;
        if (cpu & YATZ_CPU_CACHELINE_64) { // 18
            // A CPU with 64-byte lines and each feature up to SSSE3, none flagged slow, sees sad
            // 16x16 go from portable through mmx2, cache64_mmx2, sse2, cache64_sse2 and sse3 to
            // cache64_ssse3. The last one stays until the AVX512 block.
            SET2(sad, sad, _cache64_ssse3)
            SET_SAD_X34(SET2, _cache64_ssse3)
        } else { // 19
            SET2(sad_x3, sad_x3, _ssse3)
            SET5(sad_x4, sad_x4, _ssse3)
        }
        if (cpu & (YATZ_CPU_SLOW_ATOM | YATZ_CPU_SLOW_SHUFFLE)) { // 20
            // Comes after the branch that installed the SSSE3 ssd kernels and deliberately goes
            // back to SSE2 for the five largest sizes on these CPUs. Moved earlier, it would be
            // overwritten.
            SET5(ssd, ssd, _sse2)
        }
    }
    if (cpu & YATZ_CPU_SSE4) { // 21
        SET8(satd, satd, _sse4)
        SET4(hadamard_ac, hadamard_ac, _sse4)
        SET_SA8D(_sse4)
        SET_SATD_X34(SET7, _sse4)
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_sse4;
        if (!unaligned_stack) {
            pixf->intra_sad_x9_4x4 = yatz_intra_sad_x9_4x4_sse4;
            pixf->intra_satd_x9_4x4 = yatz_intra_satd_x9_4x4_sse4;
            pixf->intra_sad_x9_8x8 = yatz_intra_sad_x9_8x8_sse4;
        }
    }
    if (cpu & YATZ_CPU_AVX) { // 22
        // Replaces the _sse2_aligned kernels of the two 16-wide sizes with the ordinary SSE2 ones.
        pixf->sad_aligned[PIXEL_16x16] = yatz_pixel_sad_16x16_sse2;
        pixf->sad_aligned[PIXEL_16x8] = yatz_pixel_sad_16x8_sse2;
        SET_SAD_X34(SET2, _avx)
        SET8(satd, satd, _avx)
        SET4(hadamard_ac, hadamard_ac, _avx)
        SET_ADS(_avx)
        SET_SA8D(_avx)
        SET5(ssd, ssd, _avx)
        pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16_avx;
        pixf->var[PIXEL_8x16] = yatz_pixel_var_8x16_avx;
        pixf->var[PIXEL_8x8] = yatz_pixel_var_8x8_avx;
        pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core_avx;
        pixf->ssim_4x4x2_core = yatz_pixel_ssim_4x4x2_core_avx;
        pixf->ssim_end4 = yatz_pixel_ssim_end4_avx;
        SET_SATD_X34(SET7, _avx)
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_avx;
        if (!unaligned_stack) {
            pixf->intra_sad_x9_4x4 = yatz_intra_sad_x9_4x4_avx;
            pixf->intra_satd_x9_4x4 = yatz_intra_satd_x9_4x4_avx;
            pixf->intra_sad_x9_8x8 = yatz_intra_sad_x9_8x8_avx;
        }
    }
    if (cpu & YATZ_CPU_XOP) { // 23
        // SET7 leaves 4x16 with the kernel set before. As this block precedes AVX2, a CPU with
        // both flags ends up with AVX2 satd for 16x16 to 8x8 and XOP for 8x4, 4x8 and 4x4.
        SET7(satd, satd, _xop)
        SET4(hadamard_ac, hadamard_ac, _xop)
        SET5(ssd, ssd, _xop)
        SET_SA8D(_xop)
        pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core_xop;
        SET_SATD_X34(SET7, _xop)
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_xop;
        if (!unaligned_stack)
            pixf->intra_satd_x9_4x4 = yatz_intra_satd_x9_4x4_xop;
    }
    if (cpu & YATZ_CPU_AVX2) { // 24
        SET2(ssd, ssd, _avx2)
        SET_SAD_X34(SET2, _avx2)
        SET4(satd, satd, _avx2)
        SET2(hadamard_ac, hadamard_ac, _avx2)
        SET_ADS(_avx2)
        pixf->sa8d[PIXEL_8x8] = yatz_pixel_sa8d_8x8_avx2;
        pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16_avx2;
        SET_VAR2(_avx2)
        pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core_avx2;
        pixf->intra_sad_x3_16x16 = yatz_intra_sad_x3_16x16_avx2;
        pixf->intra_sad_x3_8x8c = yatz_intra_sad_x3_8x8c_avx2;
        pixf->intra_sad_x9_8x8 = yatz_intra_sad_x9_8x8_avx2;
    }
    if (cpu & YATZ_CPU_AVX512) { // 25
        // Replaces sad at all eight sizes, which also drops the cache-line variants chosen above.
        SET8(sad, sad, _avx512)
        SET8(sad_aligned, sad, _avx512)
        SET_SAD_X34(SET7, _avx512)
        SET8(satd, satd, _avx512)
        pixf->sa8d[PIXEL_8x8] = yatz_pixel_sa8d_8x8_avx512;
        pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16_avx512;
        pixf->var[PIXEL_8x16] = yatz_pixel_var_8x16_avx512;
        pixf->var[PIXEL_8x8] = yatz_pixel_var_8x8_avx512;
        SET_VAR2(_avx512)
    }
#else
    // Builds with more than 8 bits follow the same layering with their own set of kernels, and the
    // blocks here do not test the cache-line flags.
    const bool unaligned_stack = cpu & YATZ_CPU_STACK_MOD4;
    if (cpu & YATZ_CPU_MMX2) { // a
        // SET7 omits 4x16, and no later block of this branch fills it, so 4x16 sad stays portable
        // at high bit depth.
        SET7(sad, sad, _mmx2)
        SET7(sad_aligned, sad, _mmx2)
        SET_SAD_X34(SET7, _mmx2)
        SET8(satd, satd, _mmx2)
        SET4(hadamard_ac, hadamard_ac, _mmx2)
        SET_ADS(_mmx2)
        SET8(ssd, ssd, _mmx2)
        pixf->intra_satd_x3_4x4 = yatz_intra_satd_x3_4x4_mmx2;
        pixf->intra_satd_x3_8x8c = yatz_intra_satd_x3_8x8c_mmx2;
        pixf->intra_satd_x3_16x16 = yatz_intra_satd_x3_16x16_mmx2;
        SET_SATD_X34(SET7, _mmx2)
        pixf->intra_sad_x3_4x4 = yatz_intra_sad_x3_4x4_mmx2;
        pixf->intra_sad_x3_8x8 = yatz_intra_sad_x3_8x8_mmx2;
        pixf->intra_sad_x3_8x8c = yatz_intra_sad_x3_8x8c_mmx2;
        pixf->intra_sad_x3_8x16c = yatz_intra_sad_x3_8x16c_mmx2;
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_mmx2;
        pixf->intra_sad_x3_16x16 = yatz_intra_sad_x3_16x16_mmx2;
    }
    if (cpu & YATZ_CPU_SSE2) { // b
        SET4(sad_aligned, sad, _sse2_aligned)
        SET_SA8D(_sse2)
        SET5(ssd, ssd, _sse2)
        SET6(satd, satd, _sse2)
        pixf->satd[PIXEL_4x16] = yatz_pixel_satd_4x16_sse2;
        pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16_sse2;
        // var at 8x16 is not set here; in this branch it remains portable until the AVX512 block.
        pixf->var[PIXEL_8x8] = yatz_pixel_var_8x8_sse2;
        SET_VAR2(_sse2)
        pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core_sse2;
        pixf->ssim_4x4x2_core = yatz_pixel_ssim_4x4x2_core_sse2;
        pixf->ssim_end4 = yatz_pixel_ssim_end4_sse2;
        pixf->intra_sad_x3_4x4 = yatz_intra_sad_x3_4x4_sse2;
        pixf->intra_sad_x3_8x8 = yatz_intra_sad_x3_8x8_sse2;
    }
    if ((cpu & YATZ_CPU_SSE2) && !(cpu & YATZ_CPU_SSE2_IS_SLOW)) { // c
        SET5(sad, sad, _sse2)
        SET_SAD_X34(SET2, _sse2)
        SET_ADS(_sse2)
        pixf->vsad = yatz_pixel_vsad_sse2;
        pixf->asd8 = yatz_pixel_asd8_sse2;
        // In this branch the SIMD hadamard_ac kernels above MMX2 are tied to the stack flag,
        // unlike in the 8-bit branch. With the flag set, the MMX2 ones remain.
        if (!unaligned_stack) {
            SET4(hadamard_ac, hadamard_ac, _sse2)
        }
        pixf->intra_sad_x3_8x8c = yatz_intra_sad_x3_8x8c_sse2;
        pixf->intra_sad_x3_8x16c = yatz_intra_sad_x3_8x16c_sse2;
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_sse2;
        pixf->intra_sad_x3_16x16 = yatz_intra_sad_x3_16x16_sse2;
    }
    if (cpu & YATZ_CPU_SSE2_IS_FAST) { // d
        pixf->sad[PIXEL_8x16] = yatz_pixel_sad_8x16_sse2;
        SET_8WIDE(sad_x3, sad_x3, _sse2)
        SET_8WIDE(sad_x4, sad_x4, _sse2)
    }
    if (cpu & YATZ_CPU_SSSE3) { // e
        // sad_aligned takes the _aligned kernels for the four largest sizes, and ordinary ones at
        // 4x8 and 4x4.
        SET4(sad_aligned, sad, _ssse3_aligned)
        pixf->sad_aligned[PIXEL_4x8] = yatz_pixel_sad_4x8_ssse3;
        pixf->sad_aligned[PIXEL_4x4] = yatz_pixel_sad_4x4_ssse3;
        SET7(sad, sad, _ssse3)
        SET_SAD_X34(SET7, _ssse3)
        SET_ADS(_ssse3)
        SET6(satd, satd, _ssse3)
        pixf->satd[PIXEL_4x16] = yatz_pixel_satd_4x16_ssse3;
        pixf->vsad = yatz_pixel_vsad_ssse3;
        pixf->asd8 = yatz_pixel_asd8_ssse3;
        SET_SA8D(_ssse3)
        pixf->intra_sad_x3_4x4 = yatz_intra_sad_x3_4x4_ssse3;
        pixf->intra_sad_x3_8x8 = yatz_intra_sad_x3_8x8_ssse3;
        if (!unaligned_stack) {
            SET4(hadamard_ac, hadamard_ac, _ssse3)
        }
        pixf->intra_sad_x3_8x8c = yatz_intra_sad_x3_8x8c_ssse3;
        pixf->intra_sad_x3_8x16c = yatz_intra_sad_x3_8x16c_ssse3;
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_ssse3;
        pixf->intra_sad_x3_16x16 = yatz_intra_sad_x3_16x16_ssse3;
    }
    if (cpu & YATZ_CPU_SSE4) { // f
        SET6(satd, satd, _sse4)
        pixf->satd[PIXEL_4x16] = yatz_pixel_satd_4x16_sse4;
        SET_SA8D(_sse4)
        if (!unaligned_stack) {
            SET4(hadamard_ac, hadamard_ac, _sse4)
        }
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_sse4;
    }
    if (cpu & YATZ_CPU_AVX) { // g
        // From AVX on, the aligned slots use the ordinary SSSE3 kernels, 8x4 now included.
        SET5(sad_aligned, sad, _ssse3)
        SET_ADS(_avx)
        SET6(satd, satd, _avx)
        pixf->satd[PIXEL_4x16] = yatz_pixel_satd_4x16_avx;
        SET_SA8D(_avx)
        pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16_avx;
        pixf->var[PIXEL_8x8] = yatz_pixel_var_8x8_avx;
        pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core_avx;
        pixf->ssim_4x4x2_core = yatz_pixel_ssim_4x4x2_core_avx;
        pixf->ssim_end4 = yatz_pixel_ssim_end4_avx;
        pixf->intra_sad_x3_4x4 = yatz_intra_sad_x3_4x4_avx;
        if (!unaligned_stack) {
            SET4(hadamard_ac, hadamard_ac, _avx)
        }
        pixf->intra_satd_x3_8x16c = yatz_intra_satd_x3_8x16c_avx;
    }
    if (cpu & YATZ_CPU_XOP) { // h
        // Covers five sizes, of which the AVX2 block below takes over the two 16-wide ones when
        // both flags are set.
        SET5(sad_x3, sad_x3, _xop)
        SET5(sad_x4, sad_x4, _xop)
        pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core_xop;
        pixf->vsad = yatz_pixel_vsad_xop;
        pixf->asd8 = yatz_pixel_asd8_xop;
    }
    if (cpu & YATZ_CPU_AVX2) { // i
        SET2(sad, sad, _avx2)
        SET2(sad_aligned, sad, _avx2)
        SET_SAD_X34(SET2, _avx2)
        SET2(ssd, ssd, _avx2)
        pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16_avx2;
        SET_VAR2(_avx2)
        pixf->vsad = yatz_pixel_vsad_avx2;
        pixf->ssd_nv12_core = yatz_pixel_ssd_nv12_core_avx2;
        pixf->intra_sad_x3_8x8 = yatz_intra_sad_x3_8x8_avx2;
    }
    if (cpu & YATZ_CPU_AVX512) { // j
        pixf->var[PIXEL_16x16] = yatz_pixel_var_16x16_avx512;
        pixf->var[PIXEL_8x16] = yatz_pixel_var_8x16_avx512;
        SET_VAR2(_avx512)
    }
#endif

    // 26: the two-sum and one-sum partitions share their kernels.
    pixf->ads[PIXEL_8x16] = pixf->ads[PIXEL_8x4] = pixf->ads[PIXEL_4x8] = pixf->ads[PIXEL_16x8];
    // The copies have to come after the CPU blocks. Made earlier, they would keep pointing at
    // older kernels while SET_ADS moved its three slots on to newer ones.
    pixf->ads[PIXEL_4x4] = pixf->ads[PIXEL_8x8];
}
