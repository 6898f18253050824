// Portable pixel kernels: block costs, copies, residuals, averaging, weighted
// prediction, SSIM sums, half-resolution downscaling and the CU-tree row
// kernels. They define the exact results every SIMD kernel of the same slot
// must reproduce.
#include "zorv/common/primitives.h"

#include <cstdlib>
#include <cstring>

namespace zorv {

namespace {

inline pixel clipPixel(int v)
{
    return (pixel)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// ---- SAD ---------------------------------------------------------------------

template<int W, int H>
int sad(const pixel* a, int strideA, const pixel* b, int strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
        for (int x = 0; x < W; x++)
            sum += abs(a[x] - b[x]);
    return sum;
}

template<int W, int H>
void sad_x3(const pixel* fenc, const pixel* r0, const pixel* r1, const pixel* r2, int refStride, int32_t* res)
{
    res[0] = res[1] = res[2] = 0;
    for (int y = 0; y < H; y++, fenc += 64, r0 += refStride, r1 += refStride, r2 += refStride)
        for (int x = 0; x < W; x++)
        {
            res[0] += abs(fenc[x] - r0[x]);
            res[1] += abs(fenc[x] - r1[x]);
            res[2] += abs(fenc[x] - r2[x]);
        }
}

template<int W, int H>
void sad_x4(const pixel* fenc, const pixel* r0, const pixel* r1, const pixel* r2, const pixel* r3,
            int refStride, int32_t* res)
{
    res[0] = res[1] = res[2] = res[3] = 0;
    for (int y = 0; y < H; y++, fenc += 64, r0 += refStride, r1 += refStride, r2 += refStride, r3 += refStride)
        for (int x = 0; x < W; x++)
        {
            res[0] += abs(fenc[x] - r0[x]);
            res[1] += abs(fenc[x] - r1[x]);
            res[2] += abs(fenc[x] - r2[x]);
            res[3] += abs(fenc[x] - r3[x]);
        }
}

// ---- Hadamard costs ------------------------------------------------------------
// Lane words carry two signed 16-bit values (low + 65536 * high); one 32-bit add
// or subtract works on both. abs2 takes each lane's absolute value: a borrow
// from a negative low lane into the high lane is undone by the same mask.

typedef uint32_t lane_t;

inline lane_t abs2(lane_t w)
{
    lane_t m = ((w >> 15) & 0x10001) * 0xffff;
    return (w + m) ^ m;
}

inline void hadamard4(lane_t& d0, lane_t& d1, lane_t& d2, lane_t& d3, lane_t s0, lane_t s1, lane_t s2, lane_t s3)
{
    lane_t t0 = s0 + s1, t1 = s0 - s1, t2 = s2 + s3, t3 = s2 - s3;
    d0 = t0 + t2;
    d2 = t0 - t2;
    d1 = t1 + t3;
    d3 = t1 - t3;
}

inline int laneSum(lane_t w)
{
    return (int)((uint16_t)w + (w >> 16));
}

int satd_4x4(const pixel* a, int strideA, const pixel* b, int strideB)
{
    lane_t tmp[4][2];
    for (int y = 0; y < 4; y++, a += strideA, b += strideB)
    {
        int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2], d3 = a[3] - b[3];
        lane_t wa = (lane_t)(d0 + d1) + ((lane_t)(d0 - d1) << 16);
        lane_t wb = (lane_t)(d2 + d3) + ((lane_t)(d2 - d3) << 16);
        tmp[y][0] = wa + wb;
        tmp[y][1] = wa - wb;
    }
    lane_t acc[2] = { 0, 0 };
    for (int i = 0; i < 2; i++)
    {
        lane_t o0, o1, o2, o3;
        hadamard4(o0, o1, o2, o3, tmp[0][i], tmp[1][i], tmp[2][i], tmp[3][i]);
        acc[i] += abs2(o0) + abs2(o1) + abs2(o2) + abs2(o3);
    }
    return (laneSum(acc[0]) + laneSum(acc[1])) >> 1;
}

// Left 4x4 in the low lanes, right 4x4 in the high lanes.
int satd_8x4(const pixel* a, int strideA, const pixel* b, int strideB)
{
    lane_t tmp[4][4];
    for (int y = 0; y < 4; y++, a += strideA, b += strideB)
    {
        lane_t w[4];
        for (int k = 0; k < 4; k++)
            w[k] = (lane_t)(a[k] - b[k]) + ((lane_t)(a[k + 4] - b[k + 4]) << 16);
        hadamard4(tmp[y][0], tmp[y][1], tmp[y][2], tmp[y][3], w[0], w[1], w[2], w[3]);
    }
    lane_t acc = 0;
    for (int i = 0; i < 4; i++)
    {
        lane_t o0, o1, o2, o3;
        hadamard4(o0, o1, o2, o3, tmp[0][i], tmp[1][i], tmp[2][i], tmp[3][i]);
        acc += abs2(o0) + abs2(o1) + abs2(o2) + abs2(o3);
    }
    return laneSum(acc) >> 1;
}

// Every tile's halving is exact, so the 4x4 and 8x4 tilings agree.
template<int W, int H>
int satd4(const pixel* a, int strideA, const pixel* b, int strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y += 4)
        for (int x = 0; x < W; x += 4)
            sum += satd_4x4(a + y * strideA + x, strideA, b + y * strideB + x, strideB);
    return sum;
}

template<int W, int H>
int satd8(const pixel* a, int strideA, const pixel* b, int strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y += 4)
        for (int x = 0; x < W; x += 8)
            sum += satd_8x4(a + y * strideA + x, strideA, b + y * strideB + x, strideB);
    return sum;
}

// ---- 8x8 Hadamard ----------------------------------------------------------------
// Written for the compiler's vectoriser: every step is a loop over the eight
// int16 lanes of a row, so the whole transform runs eight values at a time.
// Rows are combined first (the vertical transform); the horizontal stages
// then combine lanes within each row, a lane with its partner K apart taken
// from a permuted copy of the row (pshuflw/pshufhw, pshufd), so the block is
// never transposed: a transpose written as unit interleaves GCC built from
// scalar moves, extracts and stack round trips, and it cost as much as all
// the butterflies. Magnitudes: a difference is at most 255, so after five of
// the six butterfly stages a value is at most 32 * 255 = 8160 and nothing
// leaves the int16 range. The loops over rows and lanes are unrolled:
// rolled, GCC keeps the rows in their stack arrays from one stage to the next
// and cannot vectorise the permuted reads.

typedef int16_t Row8[8];

inline void butterfly(Row8& a, Row8& b)
{
    for (int x = 0; x < 8; x++)
    {
        const int16_t s = (int16_t)(a[x] + b[x]), d = (int16_t)(a[x] - b[x]);
        a[x] = s;
        b[x] = d;
    }
}

// The stage across lanes K apart: lane x takes r[x ^ K] + r[x] where x & K
// is 0, r[x ^ K] - r[x] where it is not (a multiply by a constant +-1 row,
// which needs no blend). The difference comes out negated, which changes no
// magnitude of the transform, and lane 0 keeps the sum of every lane.
template<int K>
inline void butterflyLanes(Row8& r)
{
    int16_t t[8], sign[8];
#pragma GCC unroll 8
    for (int x = 0; x < 8; x++)
        t[x] = r[x ^ K], sign[x] = (x & K) ? -1 : 1;
    for (int x = 0; x < 8; x++)
        r[x] = (int16_t)(t[x] + sign[x] * r[x]);
}

// Raw 8x8 Hadamard sum R8 of a - b (of a alone without a second block),
// unrounded; *dc, when asked for, takes the DC coefficient, the sum of the
// 64 differences. The last stage (lanes four apart) is not formed:
// |p + q| + |p - q| = 2 max(|p|, |q|), and both lanes of a pair take the
// maximum, so the lanes together hold the whole sum; a lane's sum of eight
// maxima stays below 65536.
template<bool DIFFERENCE>
int hadamard8x8(const pixel* a, int strideA, const pixel* b, int strideB, int* dc)
{
    Row8 m[8];
#pragma GCC unroll 8
    for (int y = 0; y < 8; y += 2)
    {
        // Two rows at a time, as one 16-byte vector: eight bytes alone the
        // vectoriser widens in four-byte pieces, stored separately, which
        // the 16-byte loads of the first stage cannot take from the store
        // buffer.
        uint8_t pa[16], pb[16];
        memcpy(pa, a + y * strideA, 8);
        memcpy(pa + 8, a + (y + 1) * strideA, 8);
        if constexpr (DIFFERENCE)
        {
            memcpy(pb, b + y * strideB, 8);
            memcpy(pb + 8, b + (y + 1) * strideB, 8);
        }
        int16_t rows[16];
        for (int x = 0; x < 16; x++)
            if constexpr (DIFFERENCE)
                rows[x] = (int16_t)(pa[x] - pb[x]);
            else
                rows[x] = pa[x];
        memcpy(m[y], rows, sizeof(rows));
    }
    butterfly(m[0], m[1]), butterfly(m[2], m[3]), butterfly(m[4], m[5]), butterfly(m[6], m[7]);
    butterfly(m[0], m[2]), butterfly(m[1], m[3]), butterfly(m[4], m[6]), butterfly(m[5], m[7]);
    butterfly(m[0], m[4]), butterfly(m[1], m[5]), butterfly(m[2], m[6]), butterfly(m[3], m[7]);
    uint16_t acc[8] = { 0 };
#pragma GCC unroll 8
    for (int y = 0; y < 8; y++)
    {
        butterflyLanes<1>(m[y]);
        butterflyLanes<2>(m[y]);
        // The maxima from a permuted copy too: reading v[x ^ 4] in the same
        // loop, GCC formed them in scalar code, lane by lane.
        int16_t v[8], w[8];
        for (int x = 0; x < 8; x++)
            v[x] = (int16_t)abs(m[y][x]);
#pragma GCC unroll 8
        for (int x = 0; x < 8; x++)
            w[x] = v[x ^ 4];
        for (int x = 0; x < 8; x++)
            acc[x] = (uint16_t)(acc[x] + (v[x] > w[x] ? v[x] : w[x]));
    }
    if (dc)
        *dc = m[0][0] + m[0][4];
    int sum = 0;
    for (int x = 0; x < 8; x++)
        sum += acc[x];
    return sum;
}

inline int _sa8d_8x8(const pixel* a, int strideA, const pixel* b, int strideB)
{
    return hadamard8x8<true>(a, strideA, b, strideB, nullptr);
}

int sa8d_8x8(const pixel* a, int strideA, const pixel* b, int strideB)
{
    return (_sa8d_8x8(a, strideA, b, strideB) + 2) >> 2;
}

// One rounding for the whole 16x16 block.
int sa8d_16x16(const pixel* a, int strideA, const pixel* b, int strideB)
{
    int sum = _sa8d_8x8(a, strideA, b, strideB)
            + _sa8d_8x8(a + 8, strideA, b + 8, strideB)
            + _sa8d_8x8(a + 8 * strideA, strideA, b + 8 * strideB, strideB)
            + _sa8d_8x8(a + 8 * strideA + 8, strideA, b + 8 * strideB + 8, strideB);
    return (sum + 2) >> 2;
}

template<int W, int H>
int sa8d8(const pixel* a, int strideA, const pixel* b, int strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y += 8)
        for (int x = 0; x < W; x += 8)
            sum += sa8d_8x8(a + y * strideA + x, strideA, b + y * strideB + x, strideB);
    return sum;
}

template<int W, int H>
int sa8d16(const pixel* a, int strideA, const pixel* b, int strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y += 16)
        for (int x = 0; x < W; x += 16)
            sum += sa8d_16x16(a + y * strideA + x, strideA, b + y * strideB + x, strideB);
    return sum;
}

// ---- Psycho-visual cost ----------------------------------------------------------
// The Hadamard cost of the pixels themselves (the 4x4 one against a zero block
// read with stride 0); subtracting a quarter of the pixel sum removes most of
// the DC term and leaves the texture energy.

const pixel zeroBuf[8] = { 0 };

template<int N>
int pixelSum(const pixel* pix, int stride)
{
    int sum = 0;
    for (int y = 0; y < N; y++, pix += stride)
        for (int x = 0; x < N; x++)
            sum += pix[x];
    return sum;
}

// The pixel sum is the DC coefficient of the same transform.
inline int energy8(const pixel* pix, int stride)
{
    int dc;
    const int r8 = hadamard8x8<false>(pix, stride, nullptr, 0, &dc);
    return ((r8 + 2) >> 2) - (dc >> 2);
}

template<int L>
int psyCost_pp(const pixel* source, int sstride, const pixel* recon, int rstride)
{
    if constexpr (L == 0)
    {
        int es = satd_4x4(source, sstride, zeroBuf, 0) - (pixelSum<4>(source, sstride) >> 2);
        int er = satd_4x4(recon, rstride, zeroBuf, 0) - (pixelSum<4>(recon, rstride) >> 2);
        return abs(es - er);
    }
    else
    {
        const int N = 4 << L;
        int total = 0;
        for (int y = 0; y < N; y += 8)
            for (int x = 0; x < N; x += 8)
                total += abs(energy8(source + y * sstride + x, sstride) - energy8(recon + y * rstride + x, rstride));
        return total;
    }
}

} // namespace

int psyEnergy8x8(const pixel* pix, int stride)
{
    return energy8(pix, stride);
}

namespace {

// ---- Squared error and variance ---------------------------------------------------

template<int W, int H, typename T>
uint32_t sse(const T* a, int strideA, const T* b, int strideB)
{
    uint32_t sum = 0;
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
        for (int x = 0; x < W; x++)
        {
            // Unsigned: 16-bit differences reach 65535, whose square overflows int.
            uint32_t d = (uint32_t)(a[x] - b[x]);
            sum += d * d;
        }
    return sum;
}

template<int N>
uint32_t pixel_ssd_s_c(const int16_t* a, int stride)
{
    uint32_t sum = 0;
    for (int y = 0; y < N; y++, a += stride)
        for (int x = 0; x < N; x++)
            sum += (uint32_t)(a[x] * a[x]);
    return sum;
}

template<int N>
uint64_t pixel_var(const pixel* pix, int stride)
{
    uint32_t sum = 0, sqr = 0;
    for (int y = 0; y < N; y++, pix += stride)
        for (int x = 0; x < N; x++)
        {
            sum += pix[x];
            sqr += pix[x] * pix[x];
        }
    return sum + ((uint64_t)sqr << 32);
}

// ---- Copies, fills, layout conversions ----------------------------------------------

template<int W, int H>
void blockcopy_pp_c(pixel* dst, int dstStride, const pixel* src, int srcStride)
{
    for (int y = 0; y < H; y++, dst += dstStride, src += srcStride)
        memcpy(dst, src, W);
}

template<int W, int H>
void blockcopy_sp_c(pixel* dst, int dstStride, const int16_t* src, int srcStride)
{
    for (int y = 0; y < H; y++, dst += dstStride, src += srcStride)
        for (int x = 0; x < W; x++)
            dst[x] = (pixel)src[x];
}

template<int W, int H>
void blockcopy_ps_c(int16_t* dst, int dstStride, const pixel* src, int srcStride)
{
    for (int y = 0; y < H; y++, dst += dstStride, src += srcStride)
        for (int x = 0; x < W; x++)
            dst[x] = src[x];
}

template<int W, int H>
void blockcopy_ss_c(int16_t* dst, int dstStride, const int16_t* src, int srcStride)
{
    for (int y = 0; y < H; y++, dst += dstStride, src += srcStride)
        memcpy(dst, src, W * sizeof(int16_t));
}

template<int N>
void blockfill_s_c(int16_t* dst, int dstStride, int16_t value)
{
    for (int y = 0; y < N; y++, dst += dstStride)
        for (int x = 0; x < N; x++)
            dst[x] = value;
}

template<int N>
void cpy2Dto1D_shl(int16_t* dst, const int16_t* src, int srcStride, int shift)
{
    for (int y = 0; y < N; y++, dst += N, src += srcStride)
        for (int x = 0; x < N; x++)
            dst[x] = (int16_t)((uint32_t)(int32_t)src[x] << shift);
}

template<int N>
void cpy2Dto1D_shr(int16_t* dst, const int16_t* src, int srcStride, int shift)
{
    const int16_t round = (int16_t)(1 << (shift - 1));
    for (int y = 0; y < N; y++, dst += N, src += srcStride)
        for (int x = 0; x < N; x++)
            dst[x] = (int16_t)((src[x] + round) >> shift);
}

template<int N>
void cpy1Dto2D_shl(int16_t* dst, const int16_t* src, int dstStride, int shift)
{
    for (int y = 0; y < N; y++, dst += dstStride, src += N)
        for (int x = 0; x < N; x++)
            dst[x] = (int16_t)((uint32_t)(int32_t)src[x] << shift);
}

template<int N>
void cpy1Dto2D_shr(int16_t* dst, const int16_t* src, int dstStride, int shift)
{
    const int16_t round = (int16_t)(1 << (shift - 1));
    for (int y = 0; y < N; y++, dst += dstStride, src += N)
        for (int x = 0; x < N; x++)
            dst[x] = (int16_t)((src[x] + round) >> shift);
}

template<int N>
void transpose(pixel* dst, const pixel* src, int srcStride)
{
    for (int x = 0; x < N; x++)
        for (int y = 0; y < N; y++)
            dst[x * N + y] = src[y * srcStride + x];
}

// ---- Residual, reconstruction, averaging ------------------------------------------

template<int N>
void getResidual(const pixel* fenc, const pixel* pred, int16_t* residual, int stride)
{
    for (int y = 0; y < N; y++, fenc += stride, pred += stride, residual += stride)
        for (int x = 0; x < N; x++)
            residual[x] = (int16_t)(fenc[x] - pred[x]);
}

template<int W, int H>
void pixel_sub_ps_c(int16_t* dst, int dstStride, const pixel* src0, const pixel* src1, int srcStride0, int srcStride1)
{
    for (int y = 0; y < H; y++, dst += dstStride, src0 += srcStride0, src1 += srcStride1)
        for (int x = 0; x < W; x++)
            dst[x] = (int16_t)(src0[x] - src1[x]);
}

template<int W, int H>
void pixel_add_ps_c(pixel* dst, int dstStride, const pixel* src0, const int16_t* src1, int srcStride0, int srcStride1)
{
    for (int y = 0; y < H; y++, dst += dstStride, src0 += srcStride0, src1 += srcStride1)
        for (int x = 0; x < W; x++)
            dst[x] = clipPixel(src0[x] + src1[x]);
}

// 16448 = 2 * 8192 (the two intermediate offsets) + 64 (half the divisor 128).
template<int W, int H>
void addAvg(const int16_t* src0, const int16_t* src1, pixel* dst, int src0Stride, int src1Stride, int dstStride)
{
    for (int y = 0; y < H; y++, src0 += src0Stride, src1 += src1Stride, dst += dstStride)
        for (int x = 0; x < W; x++)
            dst[x] = clipPixel((src0[x] + src1[x] + 16448) >> 7);
}

template<int W, int H>
void pixelavg_pp(pixel* dst, int dstStride, const pixel* src0, int srcStride0, const pixel* src1, int srcStride1, int)
{
    for (int y = 0; y < H; y++, dst += dstStride, src0 += srcStride0, src1 += srcStride1)
        for (int x = 0; x < W; x++)
            dst[x] = (pixel)((src0[x] + src1[x] + 1) >> 1);
}

// ---- Successive elimination -----------------------------------------------------------
// Differences are taken in 32-bit two's complement between the signed source
// sum and the unsigned box sum.

inline int adsTerm(int32_t encDC, uint32_t box)
{
    return abs((int32_t)((uint32_t)encDC - box));
}

template<int W, int H>
int ads_x1(const int32_t* encDC, const uint32_t* sums, int, const uint16_t* costMvx, int16_t* mvs, int width, int threshold)
{
    int n = 0;
    for (int16_t i = 0; i < width; i++)
    {
        int bound = adsTerm(encDC[0], sums[i]) + costMvx[i];
        if (bound < threshold)
            mvs[n++] = i;
    }
    return n;
}

template<int W, int H>
int ads_x2(const int32_t* encDC, const uint32_t* sums, int delta, const uint16_t* costMvx, int16_t* mvs, int width, int threshold)
{
    int n = 0;
    for (int16_t i = 0; i < width; i++)
    {
        int bound = adsTerm(encDC[0], sums[i]) + adsTerm(encDC[1], sums[i + delta]) + costMvx[i];
        if (bound < threshold)
            mvs[n++] = i;
    }
    return n;
}

template<int W, int H>
int ads_x4(const int32_t* encDC, const uint32_t* sums, int delta, const uint16_t* costMvx, int16_t* mvs, int width, int threshold)
{
    int n = 0;
    for (int16_t i = 0; i < width; i++)
    {
        int bound = adsTerm(encDC[0], sums[i]) + adsTerm(encDC[1], sums[i + W / 2])
                  + adsTerm(encDC[2], sums[i + delta]) + adsTerm(encDC[3], sums[i + delta + W / 2])
                  + costMvx[i];
        if (bound < threshold)
            mvs[n++] = i;
    }
    return n;
}

// ---- Weighted prediction and plane copies ----------------------------------------------

void weight_sp_c(const int16_t* src, pixel* dst, int srcStride, int dstStride, int width, int height,
                 int w0, int round, int shift, int offset)
{
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
        for (int x = 0; x < width; x++)
            dst[x] = clipPixel((((src[x] + 8192) * w0 + round) >> shift) + offset);
}

void weight_pp_c(const pixel* src, pixel* dst, int stride, int width, int height,
                 int w0, int round, int shift, int offset)
{
    for (int y = 0; y < height; y++, src += stride, dst += stride)
        for (int x = 0; x < width; x++)
            dst[x] = clipPixel((((src[x] << 6) * w0 + round) >> shift) + offset);
}

void planecopy_cp_c(const pixel* src, int srcStride, pixel* dst, int dstStride, int width, int height, int shift)
{
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
        for (int x = 0; x < width; x++)
            dst[x] = (pixel)(src[x] << shift);
}

void planecopy_sp_c(const uint16_t* src, int srcStride, pixel* dst, int dstStride, int width, int height,
                    int shift, uint16_t mask)
{
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
        for (int x = 0; x < width; x++)
            dst[x] = (pixel)((src[x] >> shift) & mask);
}

void planecopy_sp_shl_c(const uint16_t* src, int srcStride, pixel* dst, int dstStride, int width, int height,
                        int shift, uint16_t mask)
{
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
        for (int x = 0; x < width; x++)
            dst[x] = (pixel)((src[x] << shift) & mask);
}

// ---- Downscaling -------------------------------------------------------------------------

// Three successive rounded halvings, not one four-pixel mean.
inline pixel halve4(int a, int b, int c, int d)
{
    return (pixel)((((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1);
}

void frame_init_lowres_core(const pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV,
                            int srcStride, int dstStride, int width, int height)
{
    for (int y = 0; y < height; y++)
    {
        const pixel* r0 = src + 2 * y * srcStride;
        const pixel* r1 = r0 + srcStride;
        const pixel* r2 = r1 + srcStride;
        for (int x = 0; x < width; x++)
        {
            dst0[x]  = halve4(r0[2 * x], r1[2 * x], r0[2 * x + 1], r1[2 * x + 1]);
            dstH[x]  = halve4(r0[2 * x + 1], r1[2 * x + 1], r0[2 * x + 2], r1[2 * x + 2]);
            dstV[x]  = halve4(r1[2 * x], r2[2 * x], r1[2 * x + 1], r2[2 * x + 1]);
            dstHV[x] = halve4(r1[2 * x + 1], r2[2 * x + 1], r1[2 * x + 2], r2[2 * x + 2]);
        }
        dst0 += dstStride;
        dstH += dstStride;
        dstV += dstStride;
        dstHV += dstStride;
    }
}

void scale2D_64to32(pixel* dst, const pixel* src, int stride)
{
    for (int y = 0; y < 32; y++, src += 2 * stride, dst += 32)
        for (int x = 0; x < 32; x++)
            dst[x] = (pixel)((src[2 * x] + src[2 * x + 1] + src[stride + 2 * x] + src[stride + 2 * x + 1] + 2) >> 2);
}

void scale1D_128to64(pixel* dst, const pixel* src)
{
    for (int j = 0; j < 128; j++)
        dst[j] = (pixel)((src[2 * j] + src[2 * j + 1] + 1) >> 1);
}

// ---- SSIM ---------------------------------------------------------------------------------

void ssim_4x4x2_core(const pixel* pix1, int stride1, const pixel* pix2, int stride2, int32_t sums[2][4])
{
    for (int z = 0; z < 2; z++)
    {
        int32_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                int a = pix1[y * stride1 + 4 * z + x];
                int b = pix2[y * stride2 + 4 * z + x];
                s1 += a;
                s2 += b;
                ss += a * a + b * b;
                s12 += a * b;
            }
        sums[z][0] = s1;
        sums[z][1] = s2;
        sums[z][2] = ss;
        sums[z][3] = s12;
    }
}

// C1 and C2 are the SSIM stabilisers (0.01 * 255)^2 and (0.03 * 255)^2 scaled
// to unnormalised sums over the 64 pixels of a window.
// Double precision: the window values are summed before the one rounding to float.
double ssim_end_1(int32_t s1, int32_t s2, int32_t ss, int32_t s12)
{
    const int32_t C1 = 416, C2 = 235963;
    int32_t vars = ss * 64 - s1 * s1 - s2 * s2;
    int32_t covar = s12 * 64 - s1 * s2;
    double a = 2 * s1 * s2 + C1, b = 2 * covar + C2;
    double c = s1 * s1 + s2 * s2 + C1, d = vars + C2;
    return (a * b) / (c * d);
}

float ssim_end_4(const int32_t sum0[5][4], const int32_t sum1[5][4], int width)
{
    double total = 0;
    for (int i = 0; i < width; i++)
        total += ssim_end_1(sum0[i][0] + sum0[i + 1][0] + sum1[i][0] + sum1[i + 1][0],
                            sum0[i][1] + sum0[i + 1][1] + sum1[i][1] + sum1[i + 1][1],
                            sum0[i][2] + sum0[i + 1][2] + sum1[i][2] + sum1[i + 1][2],
                            sum0[i][3] + sum0[i + 1][3] + sum1[i][3] + sum1[i + 1][3]);
    return (float)total;
}

// ---- CU-tree --------------------------------------------------------------------------------

void estimateCUPropagateCost(int32_t* dst, const uint16_t* propagateIn, const int32_t* intraCosts,
                             const uint16_t* interCosts, const int32_t* invQscales, const double* fpsFactor, int count)
{
    // Folds the 1/256 unit of the inverse quantiser scales into the factor.
    double fps = *fpsFactor / 256;
    for (int i = 0; i < count; i++)
    {
        int intra = intraCosts[i];
        int inter = interCosts[i] & 0x3fff;
        if (inter > intra)
            inter = intra;
        // The product is the low 32 bits of intra x scale, read as signed
        // (what the SIMD members' 32-bit multiplies give); unsigned
        // arithmetic keeps a product past 2^31 defined.
        double propagateIntra = (double)(int32_t)((uint32_t)intra * (uint32_t)invQscales[i]);
        double amount = propagateIn[i] + propagateIntra * fps;
        dst[i] = (int32_t)(amount * (intra - inter) / intra + 0.5);
    }
}

void cuTreeFix8Unpack(double* dst, const uint16_t* src, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = (int16_t)src[i] / 256.0;
}

void cuTreeFix8Pack(uint16_t* dst, const double* src, int count)
{
    for (int i = 0; i < count; i++)
    {
        // Values without an 8.8 form keep the low 16 bits of the truncated
        // integer; the clamp only keeps the conversion itself defined.
        double v = src[i] * 256.0;
        v = v < -2147483648.0 ? -2147483648.0 : v > 2147483647.0 ? 2147483647.0 : v;
        dst[i] = (uint16_t)(int32_t)v;
    }
}

} // anonymous namespace

void extendPicBorder(pixel* pic, int stride, int width, int height, int marginX, int marginY)
{
    primitives.extendCURowColBorder(pic, stride, width, height, marginX);
    if (height < 1)
        return;

    // Whole spans, margins and any padding beyond them included, so the corners
    // take the picture's corner pixels.
    pixel* top = pic - marginX;
    pixel* bottom = top + (height - 1) * stride;
    for (int y = 1; y <= marginY; y++)
        memcpy(top - y * stride, top, stride);
    for (int y = 1; y <= marginY; y++)
        memcpy(bottom + y * stride, bottom, stride);
}

void setupPixelPrimitives_c(EncoderPrimitives& p)
{
    ChromaPrimitives& c420 = p.chromaFormat[Chroma420];
    ChromaPrimitives& c422 = p.chromaFormat[Chroma422];

#define SHAPE(W, H) \
    p.partition[Shape##W##x##H].sad          = sad<W, H>;            \
    p.partition[Shape##W##x##H].sad_x3       = sad_x3<W, H>;         \
    p.partition[Shape##W##x##H].sad_x4       = sad_x4<W, H>;         \
    p.partition[Shape##W##x##H].pixelavg_pp  = pixelavg_pp<W, H>;    \
    p.partition[Shape##W##x##H].addAvg       = addAvg<W, H>;         \
    p.partition[Shape##W##x##H].blockcopy_pp = blockcopy_pp_c<W, H>; \
    c420.partition[Shape##W##x##H].addAvg       = addAvg<W / 2, H / 2>;         \
    c420.partition[Shape##W##x##H].blockcopy_pp = blockcopy_pp_c<W / 2, H / 2>; \
    c422.partition[Shape##W##x##H].addAvg       = addAvg<W / 2, H>;             \
    c422.partition[Shape##W##x##H].blockcopy_pp = blockcopy_pp_c<W / 2, H>;
    ZORV_FOR_EACH_SHAPE(SHAPE)
#undef SHAPE

    // Luma satd: widths that are a multiple of 8 tile by 8x4, the others by 4x4.
    p.partition[Shape4x4].satd   = satd_4x4;
    p.partition[Shape8x4].satd   = satd_8x4;
    p.partition[Shape4x8].satd   = satd4<4, 8>;
    p.partition[Shape4x16].satd  = satd4<4, 16>;
    p.partition[Shape12x16].satd = satd4<12, 16>;
#define SATD8(W, H) p.partition[Shape##W##x##H].satd = satd8<W, H>;
    SATD8(8, 8)   SATD8(16, 16) SATD8(32, 32) SATD8(64, 64) SATD8(16, 8)  SATD8(8, 16)
    SATD8(32, 16) SATD8(16, 32) SATD8(64, 32) SATD8(32, 64) SATD8(16, 12) SATD8(16, 4)
    SATD8(32, 24) SATD8(24, 32) SATD8(32, 8)  SATD8(8, 32)  SATD8(64, 48) SATD8(48, 64)
    SATD8(64, 16) SATD8(16, 64)
#undef SATD8

    p.partition[Shape4x4].ads   = ads_x1<4, 4>;
    p.partition[Shape8x8].ads   = ads_x1<8, 8>;
    p.partition[Shape16x12].ads = ads_x1<16, 12>;
    p.partition[Shape12x16].ads = ads_x1<12, 16>;
    p.partition[Shape16x4].ads  = ads_x1<16, 4>;
    p.partition[Shape4x16].ads  = ads_x1<4, 16>;
    p.partition[Shape8x4].ads   = ads_x2<8, 4>;
    p.partition[Shape4x8].ads   = ads_x2<4, 8>;
    p.partition[Shape16x8].ads  = ads_x2<16, 8>;
    p.partition[Shape8x16].ads  = ads_x2<8, 16>;
    p.partition[Shape32x16].ads = ads_x2<32, 16>;
    p.partition[Shape16x32].ads = ads_x2<16, 32>;
    p.partition[Shape64x32].ads = ads_x2<64, 32>;
    p.partition[Shape32x64].ads = ads_x2<32, 64>;
    p.partition[Shape16x16].ads = ads_x4<16, 16>;
    p.partition[Shape32x32].ads = ads_x4<32, 32>;
    p.partition[Shape64x64].ads = ads_x4<64, 64>;
    p.partition[Shape32x24].ads = ads_x4<32, 24>;
    p.partition[Shape24x32].ads = ads_x4<24, 32>;
    p.partition[Shape32x8].ads  = ads_x4<32, 8>;
    p.partition[Shape8x32].ads  = ads_x4<8, 32>;
    p.partition[Shape64x48].ads = ads_x4<64, 48>;
    p.partition[Shape48x64].ads = ads_x4<48, 64>;
    p.partition[Shape64x16].ads = ads_x4<64, 16>;
    p.partition[Shape16x64].ads = ads_x4<16, 64>;

#define SQUARE(Q, N) \
    p.block[Q].getResidual   = getResidual<N>;           \
    p.block[Q].sub_ps        = pixel_sub_ps_c<N, N>;     \
    p.block[Q].add_ps        = pixel_add_ps_c<N, N>;     \
    p.block[Q].blockfill_s   = blockfill_s_c<N>;         \
    p.block[Q].cpy2Dto1D_shl = cpy2Dto1D_shl<N>;         \
    p.block[Q].cpy2Dto1D_shr = cpy2Dto1D_shr<N>;         \
    p.block[Q].cpy1Dto2D_shl = cpy1Dto2D_shl<N>;         \
    p.block[Q].cpy1Dto2D_shr = cpy1Dto2D_shr<N>;         \
    p.block[Q].blockcopy_sp  = blockcopy_sp_c<N, N>;     \
    p.block[Q].blockcopy_ps  = blockcopy_ps_c<N, N>;     \
    p.block[Q].blockcopy_ss  = blockcopy_ss_c<N, N>;     \
    p.block[Q].var           = pixel_var<N>;             \
    p.block[Q].sse_pp        = sse<N, N, pixel>;         \
    p.block[Q].sse_ss        = sse<N, N, int16_t>;       \
    p.block[Q].psyCost_pp    = psyCost_pp<Q>;            \
    p.block[Q].ssd_s         = pixel_ssd_s_c<N>;         \
    p.block[Q].transpose     = transpose<N>;             \
    c420.block[Q].sse_pp       = sse<N / 2, N / 2, pixel>;         \
    c420.block[Q].sub_ps       = pixel_sub_ps_c<N / 2, N / 2>;     \
    c420.block[Q].add_ps       = pixel_add_ps_c<N / 2, N / 2>;     \
    c420.block[Q].blockcopy_ps = blockcopy_ps_c<N / 2, N / 2>;     \
    c420.block[Q].blockcopy_sp = blockcopy_sp_c<N / 2, N / 2>;     \
    c420.block[Q].blockcopy_ss = blockcopy_ss_c<N / 2, N / 2>;     \
    c422.block[Q].sse_pp       = sse<N / 2, N, pixel>;             \
    c422.block[Q].sub_ps       = pixel_sub_ps_c<N / 2, N>;         \
    c422.block[Q].add_ps       = pixel_add_ps_c<N / 2, N>;         \
    c422.block[Q].blockcopy_ps = blockcopy_ps_c<N / 2, N>;         \
    c422.block[Q].blockcopy_sp = blockcopy_sp_c<N / 2, N>;         \
    c422.block[Q].blockcopy_ss = blockcopy_ss_c<N / 2, N>;
    ZORV_FOR_EACH_SQUARE(SQUARE)
#undef SQUARE

    p.block[Square4x4].sa8d   = satd_4x4;
    p.block[Square8x8].sa8d   = sa8d_8x8;
    p.block[Square16x16].sa8d = sa8d_16x16;
    p.block[Square32x32].sa8d = sa8d16<32, 32>;
    p.block[Square64x64].sa8d = sa8d16<64, 64>;

    // 4:2:0 satd of the chroma size where one exists; none for sides of 2 or 6.
    c420.partition[Shape8x8].satd   = satd_4x4;
    c420.partition[Shape16x8].satd  = satd_8x4;
    c420.partition[Shape8x16].satd  = satd4<4, 8>;
    c420.partition[Shape8x32].satd  = satd4<4, 16>;
    c420.partition[Shape24x32].satd = satd4<12, 16>;
    c420.partition[Shape32x24].satd = satd4<16, 12>;
    c420.partition[Shape32x8].satd  = satd4<16, 4>;
    c420.partition[Shape16x16].satd = satd8<8, 8>;
    c420.partition[Shape32x32].satd = satd8<16, 16>;
    c420.partition[Shape64x64].satd = satd8<32, 32>;
    c420.partition[Shape32x16].satd = satd8<16, 8>;
    c420.partition[Shape16x32].satd = satd8<8, 16>;
    c420.partition[Shape64x32].satd = satd8<32, 16>;
    c420.partition[Shape32x64].satd = satd8<16, 32>;
    c420.partition[Shape64x48].satd = satd8<32, 24>;
    c420.partition[Shape48x64].satd = satd8<24, 32>;
    c420.partition[Shape64x16].satd = satd8<32, 8>;
    c420.partition[Shape16x64].satd = satd8<8, 32>;
    c420.partition[Shape4x4].satd   = nullptr;
    c420.partition[Shape8x4].satd   = nullptr;
    c420.partition[Shape4x8].satd   = nullptr;
    c420.partition[Shape16x12].satd = nullptr;
    c420.partition[Shape12x16].satd = nullptr;
    c420.partition[Shape16x4].satd  = nullptr;
    c420.partition[Shape4x16].satd  = nullptr;

    // 4:2:2 satd of the chroma size where one exists; none for widths of 2 or 6.
    c422.partition[Shape8x4].satd   = satd_4x4;
    c422.partition[Shape8x8].satd   = satd4<4, 8>;
    c422.partition[Shape8x16].satd  = satd4<4, 16>;
    c422.partition[Shape16x12].satd = satd4<8, 12>;
    c422.partition[Shape16x4].satd  = satd4<8, 4>;
    c422.partition[Shape24x32].satd = satd4<12, 32>;
    c422.partition[Shape8x32].satd  = satd4<4, 32>;
    c422.partition[Shape16x8].satd  = satd8<8, 8>;
    c422.partition[Shape32x16].satd = satd8<16, 16>;
    c422.partition[Shape64x32].satd = satd8<32, 32>;
    c422.partition[Shape32x8].satd  = satd8<16, 8>;
    c422.partition[Shape16x16].satd = satd8<8, 16>;
    c422.partition[Shape64x16].satd = satd8<32, 16>;
    c422.partition[Shape32x32].satd = satd8<16, 32>;
    c422.partition[Shape64x64].satd = satd8<32, 64>;
    c422.partition[Shape16x32].satd = satd8<8, 32>;
    c422.partition[Shape32x64].satd = satd8<16, 64>;
    c422.partition[Shape32x24].satd = satd8<16, 24>;
    c422.partition[Shape64x48].satd = satd8<32, 48>;
    c422.partition[Shape48x64].satd = satd8<24, 64>;
    c422.partition[Shape16x64].satd = satd8<8, 64>;
    c422.partition[Shape4x4].satd   = nullptr;
    c422.partition[Shape4x8].satd   = nullptr;
    c422.partition[Shape12x16].satd = nullptr;
    c422.partition[Shape4x16].satd  = nullptr;

    c420.block[Square8x8].sa8d   = satd_4x4;
    c420.block[Square16x16].sa8d = sa8d8<8, 8>;
    c420.block[Square32x32].sa8d = sa8d16<16, 16>;
    c420.block[Square64x64].sa8d = sa8d16<32, 32>;
    c422.block[Square8x8].sa8d   = satd4<4, 8>;
    c422.block[Square16x16].sa8d = sa8d8<8, 16>;
    c422.block[Square32x32].sa8d = sa8d16<16, 32>;
    c422.block[Square64x64].sa8d = sa8d16<32, 64>;

    p.weight_pp               = weight_pp_c;
    p.weight_sp               = weight_sp_c;
    p.scale1D_128to64         = scale1D_128to64;
    p.scale2D_64to32          = scale2D_64to32;
    p.frame_init_lowres_core  = frame_init_lowres_core;
    p.ssim_4x4x2_core         = ssim_4x4x2_core;
    p.ssim_end_4              = ssim_end_4;
    p.planecopy_cp            = planecopy_cp_c;
    p.planecopy_sp            = planecopy_sp_c;
    p.planecopy_sp_shl        = planecopy_sp_shl_c;
    p.estimateCUPropagateCost = estimateCUPropagateCost;
    p.cuTreeFix8Unpack        = cuTreeFix8Unpack;
    p.cuTreeFix8Pack          = cuTreeFix8Pack;
}

} // namespace zorv
