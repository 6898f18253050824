// Portable transform, quantisation, coefficient-scan and coefficient-rate
// kernels. They define the results exactly: every other kernel stored in the
// same slots must return identical values and arrays.
#include "zorv/common/primitives.h"
#include "zorv/common/constants.h"
#include "zorv/common/cabactables.h"

#include <cstring>

namespace zorv {

namespace {

inline int16_t clip16(int64_t v)
{
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

template<int N> constexpr int log2Of() { return N == 4 ? 2 : N == 8 ? 3 : N == 16 ? 4 : 5; }

template<int N> inline const int16_t* transformRow(int k)
{
    if constexpr (N == 4) return g_t4[k];
    else if constexpr (N == 8) return g_t8[k];
    else if constexpr (N == 16) return g_t16[k];
    else return g_t32[k];
}

// ---- One-dimensional core transforms ---------------------------------------
// Exact matrix products by even-odd decomposition: the odd rows of the matrix
// are antisymmetric, the even ones symmetric and equal to the half-size
// matrix, so each level halves the multiplications. With 16-bit inputs no sum
// leaves 32 bits (at most 90 * 32 * 65536).

// y[k] = sum over i of T[k][i] * x[i].
template<int N> inline void forwardLine(const int32_t* x, int32_t* y)
{
    int32_t e[N / 2], o[N / 2];
    for (int i = 0; i < N / 2; i++)
    {
        e[i] = x[i] + x[N - 1 - i];
        o[i] = x[i] - x[N - 1 - i];
    }
    for (int k = 1; k < N; k += 2)
    {
        const int16_t* t = transformRow<N>(k);
        int32_t sum = 0;
        for (int i = 0; i < N / 2; i++)
            sum += t[i] * o[i];
        y[k] = sum;
    }
    if constexpr (N == 4)
    {
        y[0] = g_t4[0][0] * e[0] + g_t4[0][1] * e[1];
        y[2] = g_t4[2][0] * e[0] + g_t4[2][1] * e[1];
    }
    else
    {
        int32_t even[N / 2];
        forwardLine<N / 2>(e, even);
        for (int m = 0; m < N / 2; m++)
            y[2 * m] = even[m];
    }
}

// y[i] = sum over k of T[k][i] * c[k].
template<int N> inline void inverseLine(const int32_t* c, int32_t* y)
{
    int32_t o[N / 2], e[N / 2];
    for (int i = 0; i < N / 2; i++)
    {
        int32_t sum = 0;
        for (int k = 1; k < N; k += 2)
            sum += transformRow<N>(k)[i] * c[k];
        o[i] = sum;
    }
    if constexpr (N == 4)
    {
        e[0] = g_t4[0][0] * c[0] + g_t4[2][0] * c[2];
        e[1] = g_t4[0][1] * c[0] + g_t4[2][1] * c[2];
    }
    else
    {
        int32_t ce[N / 2];
        for (int m = 0; m < N / 2; m++)
            ce[m] = c[2 * m];
        inverseLine<N / 2>(ce, e);
    }
    for (int i = 0; i < N / 2; i++)
    {
        y[i] = e[i] + o[i];
        y[N - 1 - i] = e[i] - o[i];
    }
}

// Forward stage: transforms the N packed lines of src and stores line j's
// coefficient k at dst[k * N + j] (transposed), keeping the low 16 bits: for
// residuals of 8-bit samples no stage value leaves -32640..32640.
template<int N> void partialButterfly(const int16_t* src, int16_t* dst, int shift)
{
    const int32_t add = 1 << (shift - 1);
    for (int j = 0; j < N; j++)
    {
        int32_t x[N], y[N];
        for (int i = 0; i < N; i++)
            x[i] = src[j * N + i];
        forwardLine<N>(x, y);
        for (int k = 0; k < N; k++)
            dst[k * N + j] = (int16_t)((y[k] + add) >> shift);
    }
}

// Inverse stage: column j of src to line j of dst, saturated to 16 bits.
template<int N> void partialButterflyInverse(const int16_t* src, int16_t* dst, int shift)
{
    const int32_t add = 1 << (shift - 1);
    for (int j = 0; j < N; j++)
    {
        int32_t c[N], y[N];
        for (int k = 0; k < N; k++)
            c[k] = src[k * N + j];
        inverseLine<N>(c, y);
        for (int i = 0; i < N; i++)
            dst[j * N + i] = clip16((y[i] + add) >> shift);
    }
}

// The 4x4 DST-VII rows {29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55},
// {55, -84, 74, -29}, multiplied through shared partial sums.
void fastForwardDst(const int16_t* src, int16_t* dst, int shift)
{
    const int32_t add = 1 << (shift - 1);
    for (int j = 0; j < 4; j++)
    {
        const int32_t x0 = src[4 * j], x1 = src[4 * j + 1], x2 = src[4 * j + 2], x3 = src[4 * j + 3];
        const int32_t c0 = x0 + x3, c1 = x1 + x3, c2 = x0 - x1, c3 = 74 * x2;
        dst[0 + j] = (int16_t)((29 * c0 + 55 * c1 + c3 + add) >> shift);
        dst[4 + j] = (int16_t)((74 * (x0 + x1 - x3) + add) >> shift);
        dst[8 + j] = (int16_t)((29 * c2 + 55 * c0 - c3 + add) >> shift);
        dst[12 + j] = (int16_t)((55 * c2 - 29 * c1 + c3 + add) >> shift);
    }
}

void inversedst(const int16_t* src, int16_t* dst, int shift)
{
    const int32_t add = 1 << (shift - 1);
    for (int j = 0; j < 4; j++)
    {
        const int32_t k0 = src[j], k1 = src[4 + j], k2 = src[8 + j], k3 = src[12 + j];
        const int32_t d0 = k0 + k2, d1 = k2 + k3, d2 = k0 - k3, d3 = 74 * k1;
        dst[4 * j + 0] = clip16((29 * d0 + 55 * d1 + d3 + add) >> shift);
        dst[4 * j + 1] = clip16((55 * d2 - 29 * d1 + d3 + add) >> shift);
        dst[4 * j + 2] = clip16((74 * (k0 - k2 + k3) + add) >> shift);
        dst[4 * j + 3] = clip16((55 * d0 + 29 * d2 - d3 + add) >> shift);
    }
}

// ---- Two-dimensional kernels ---------------------------------------------------

template<int N> void dct_c(const int16_t* src, int16_t* dst, int srcStride)
{
    alignas(32) int16_t block[N * N];
    alignas(32) int16_t coef[N * N];
    for (int y = 0; y < N; y++)
        memcpy(&block[y * N], &src[y * srcStride], N * sizeof(int16_t));
    partialButterfly<N>(block, coef, log2Of<N>() - 1);
    partialButterfly<N>(coef, dst, log2Of<N>() + 6);
}

template<int N> void idct_c(const int16_t* src, int16_t* dst, int dstStride)
{
    alignas(32) int16_t coef[N * N];
    alignas(32) int16_t block[N * N];
    partialButterflyInverse<N>(src, coef, 7);
    partialButterflyInverse<N>(coef, block, 12);
    for (int y = 0; y < N; y++)
        memcpy(&dst[y * dstStride], &block[y * N], N * sizeof(int16_t));
}

void dst4_c(const int16_t* src, int16_t* dst, int srcStride)
{
    alignas(32) int16_t block[16];
    alignas(32) int16_t coef[16];
    for (int y = 0; y < 4; y++)
        memcpy(&block[y * 4], &src[y * srcStride], 4 * sizeof(int16_t));
    fastForwardDst(block, coef, 1);
    fastForwardDst(coef, dst, 8);
}

void idst4_c(const int16_t* src, int16_t* dst, int dstStride)
{
    alignas(32) int16_t coef[16];
    alignas(32) int16_t block[16];
    inversedst(src, coef, 7);
    inversedst(coef, block, 12);
    for (int y = 0; y < 4; y++)
        memcpy(&dst[y * dstStride], &block[y * 4], 4 * sizeof(int16_t));
}

// ---- Quantisation ---------------------------------------------------------------
// |coef| * scale is formed in 64 bits: a scaling-list entry below 16 raises the
// scale above the flat 26214, and at entry 1 the product exceeds 2^33. The
// remainder t - (q << qBits) always lies within (-2^qBits, 2^qBits), so the
// rounding error fits 32 bits whatever the product.

uint32_t quant_c(const int16_t* coef, const int32_t* quantCoeff, int32_t* deltaU, int16_t* qCoef,
                 int qBits, int add, int count)
{
    const int qBits8 = qBits - 8;
    uint32_t numSig = 0;
    for (int i = 0; i < count; i++)
    {
        const int32_t v = coef[i];
        const int64_t t = (int64_t)(v < 0 ? -v : v) * quantCoeff[i];
        const int64_t q = (t + add) >> qBits;
        deltaU[i] = (int32_t)((t - (q << qBits)) >> qBits8);
        if (q)
        {
            numSig++;
            qCoef[i] = clip16(v < 0 ? -q : q);
        }
        else
            qCoef[i] = 0;
    }
    return numSig;
}

// Stores magnitudes: a negative coefficient whose level saturates at -32768
// leaves the pattern 0x8000 (32768 unsigned).
uint32_t nquant_c(const int16_t* coef, const int32_t* quantCoeff, int16_t* qCoef,
                  int qBits, int add, int count)
{
    uint32_t numSig = 0;
    for (int i = 0; i < count; i++)
    {
        const int32_t v = coef[i];
        const int64_t t = (int64_t)(v < 0 ? -v : v) * quantCoeff[i];
        const int64_t q = (t + add) >> qBits;
        if (q)
            numSig++;
        const int32_t level = clip16(v < 0 ? -q : q);
        qCoef[i] = (int16_t)(uint16_t)(level < 0 ? -level : level);
    }
    return numSig;
}

void dequant_normal_c(const int16_t* levels, int16_t* coef, int count, int scale, int shift)
{
    const int64_t add = (int64_t)1 << (shift - 1);
    for (int i = 0; i < count; i++)
        coef[i] = clip16(((int64_t)levels[i] * scale + add) >> shift);
}

// The per-coefficient scales carry the scaling-list factor (16 when flat), so
// the effective shift is shift + 4 - per; at or below zero the product is
// saturated before and after the left shift, without rounding.
void dequant_scaling_c(const int16_t* levels, const int32_t* dequantCoef, int16_t* coef,
                       int count, int per, int shift)
{
    shift += 4;
    if (shift > per)
    {
        const int rshift = shift - per;
        const int64_t add = (int64_t)1 << (rshift - 1);
        for (int i = 0; i < count; i++)
            coef[i] = clip16(((int64_t)levels[i] * dequantCoef[i] + add) >> rshift);
    }
    else
    {
        // The shift as a product: levels are signed, and a left shift of a
        // negative value is undefined.
        const int64_t scale = (int64_t)1 << (per - shift);
        for (int i = 0; i < count; i++)
            coef[i] = clip16(clip16((int64_t)levels[i] * dequantCoef[i]) * scale);
    }
}

// resSum gathers the magnitudes before shrinking (unsigned, wrapping) so the
// caller can adapt the offsets; a magnitude below its offset becomes zero.
void denoiseDct_c(int16_t* dctCoef, uint32_t* resSum, const uint16_t* offset, int count)
{
    for (int i = 0; i < count; i++)
    {
        const int32_t v = dctCoef[i];
        const int32_t magnitude = v < 0 ? -v : v;
        resSum[i] += (uint32_t)magnitude;
        const int32_t reduced = magnitude - offset[i];
        dctCoef[i] = (int16_t)(reduced < 0 ? 0 : v < 0 ? -reduced : reduced);
    }
}

// ---- Coefficient scan, count and copy ---------------------------------------------

template<int N> int count_nonzero_c(const int16_t* levels)
{
    int count = 0;
    for (int i = 0; i < N * N; i++)
        count += levels[i] != 0;
    return count;
}

template<int N> uint32_t copy_count(int16_t* dst, const int16_t* src, int srcStride)
{
    uint32_t count = 0;
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
        {
            const int16_t v = src[y * srcStride + x];
            dst[y * N + x] = v;
            count += v != 0;
        }
    return count;
}

// numSig must be the block's true non-zero count (at least 1): the walk stops
// when that many have been met. The last two arguments serve other kernels of
// the slot. A group at a time, its flags, signs and count in registers, and
// written once: the table entries are not read back at every position.
int scanPosLast_c(const uint16_t* scan, const int16_t* coeff, uint16_t* coeffSign, uint16_t* coeffFlag,
                  uint8_t* coeffNum, int numSig, const uint16_t* /*scanCG4x4*/, int /*trSize*/)
{
    memset(coeffSign, 0, 64 * sizeof(uint16_t));
    memset(coeffFlag, 0, 64 * sizeof(uint16_t));
    memset(coeffNum, 0, 64 * sizeof(uint8_t));
    for (int g = 0;; g++, scan += 16)
    {
        uint32_t flags = 0, signs = 0;
        int n = 0;
        for (int i = 0; i < 16; i++)
        {
            const int16_t v = coeff[scan[i]];
            const int nz = v != 0;
            signs |= (v < 0 ? 1u : 0u) << n;
            flags = 2 * flags + nz;
            n += nz;
            if (n == numSig)
            {
                coeffSign[g] = (uint16_t)signs;
                coeffFlag[g] = (uint16_t)flags;
                coeffNum[g] = (uint8_t)n;
                return 16 * g + i;
            }
        }
        coeffSign[g] = (uint16_t)signs;
        coeffFlag[g] = (uint16_t)flags;
        coeffNum[g] = (uint8_t)n;
        numSig -= n;
    }
}

// A group without any non-zero level reports last as 0xFF (-1 as a signed
// byte), first 0 and even parity.
uint32_t findPosFirstLast_c(const int16_t* dstCoeff, int trSize, const uint16_t scanTbl[16])
{
    auto value = [&](int n) { return (int32_t)dstCoeff[(scanTbl[n] >> 2) * trSize + (scanTbl[n] & 3)]; };
    int last = 15;
    while (last >= 0 && !value(last))
        last--;
    int first = 0;
    while (first < last && !value(first))
        first++;
    int32_t sum = 0;
    for (int n = first; n <= last; n++)
        sum += value(n);
    return ((uint32_t)(sum & 1) << 31) | ((uint32_t)(last & 0xFF) << 8) | (uint32_t)first;
}

// ---- Coefficient rate estimation ----------------------------------------------------

// Significance flags of one group from scan position scanPosSigOff down to 0;
// bit 0 of scanFlagMask belongs to the starting position. A group other than
// the block's first skips its position 0 when nothing in it was significant,
// since that level is then known to be. Magnitudes land in absCoeff in
// processing order, after the last level the caller placed itself.
uint32_t costCoeffNxN_c(const uint16_t* scan, const int16_t* coeff, int trSize, uint16_t* absCoeff,
                        const uint8_t* tabSigCtx, uint32_t scanFlagMask, uint8_t* baseCtx, int offset,
                        int scanPosSigOff, int subPosBase)
{
    uint16_t magnitude[16];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
        {
            const int32_t v = coeff[y * trSize + x];
            magnitude[4 * y + x] = (uint16_t)(v < 0 ? -v : v);
        }

    const int pre = scanPosSigOff < 15;
    int met = pre;
    uint32_t sum = 0;
    for (int s = scanPosSigOff; s >= 0; s--)
    {
        const int pos = scan[s];
        const uint32_t sig = scanFlagMask & 1;
        scanFlagMask >>= 1;
        if (s != 0 || met != 0 || subPosBase == 0)
        {
            const int ctxIdx = (subPosBase + s == 0) ? 0 : tabSigCtx[pos] + offset;
            const uint32_t state = baseCtx[ctxIdx];
            const uint32_t index = state ^ sig;
            const uint32_t entry = zorv_entropyStateBits[index];
            sum += entry & 0xFFFFFF;
            baseCtx[ctxIdx] = (uint8_t)(index == 1 ? sig : (entry >> 24) + (state & 1));
        }
        absCoeff[met - pre] = magnitude[pos];
        met += sig;
    }
    return sum & 0xFFFFFF;
}

// Remaining absolute levels in whole bits, with the Rice parameter adapting
// as the bypass binarisation does (at most 4).
uint32_t costCoeffRemain_c(const uint16_t* absCoeff, int numNonZero, int idx)
{
    uint32_t k = 0;
    uint32_t sum = 0;
    int baseFirst = 1;
    for (; idx < numNonZero; idx++, baseFirst = 0)
    {
        const int baseLevel = idx < 8 ? 2 + baseFirst : 1;
        const int a = absCoeff[idx];
        if (a < baseLevel)
            continue;
        const uint32_t q = (uint32_t)(a - baseLevel) >> k;
        if (q < 3)
            sum += q + 1 + k;
        else
        {
            uint32_t log2 = 0;
            for (uint32_t v = q - 2; v > 1; v >>= 1)
                log2++;
            sum += 4 + k + 2 * log2;
        }
        if ((uint32_t)a > (3u << k))
            k = k + 1 - (k >> 2);
    }
    return sum;
}

// Greater-1 flags of the first numC1Flag magnitudes and the greater-2 flag of
// the first magnitude above 1. The context increment runs 1, 2, 3, 3, ... while
// the levels are 1 and drops to 0 for good after the first level above 1.
uint32_t costC1C2Flag_c(const uint16_t* absCoeff, int numC1Flag, uint8_t* baseCtxMod, int ctxOffset)
{
    uint32_t sum = 0;
    uint32_t c1 = 1;
    uint32_t next = 0xFFFFFFFEu;
    uint32_t firstC2Idx = 8;
    uint32_t c2Flag = 2;
    int i = 0;
    do
    {
        const uint32_t g1 = absCoeff[i] > 1;
        const uint8_t state = baseCtxMod[c1];
        baseCtxMod[c1] = g_nextState[state * 2 + g1];
        sum += g_entropyBits[state ^ g1];
        if (g1)
        {
            next = 0;
            if (c2Flag == 2)
            {
                c2Flag = absCoeff[i] > 2;
                firstC2Idx = (uint32_t)i;
            }
        }
        c1 = next & 3;
        next >>= 2;
    }
    while (++i < numC1Flag);

    if (c1 == 0)
    {
        const uint8_t state = baseCtxMod[ctxOffset];
        baseCtxMod[ctxOffset] = g_nextState[state * 2 + c2Flag];
        sum += g_entropyBits[state ^ c2Flag];
    }
    return (sum & 0xFFFFFF) + (c1 << 26) + (firstC2Idx << 28);
}

} // namespace

void setupDCTPrimitives_c(EncoderPrimitives& p)
{
    p.dst4 = dst4_c;
    p.idst4 = idst4_c;

    p.block[Square4x4].dct = dct_c<4>;
    p.block[Square8x8].dct = dct_c<8>;
    p.block[Square16x16].dct = dct_c<16>;
    p.block[Square32x32].dct = dct_c<32>;
    p.block[Square4x4].idct = idct_c<4>;
    p.block[Square8x8].idct = idct_c<8>;
    p.block[Square16x16].idct = idct_c<16>;
    p.block[Square32x32].idct = idct_c<32>;

    p.quant = quant_c;
    p.nquant = nquant_c;
    p.dequant_scaling = dequant_scaling_c;
    p.dequant_normal = dequant_normal_c;
    p.denoiseDct = denoiseDct_c;

    p.block[Square4x4].count_nonzero = count_nonzero_c<4>;
    p.block[Square8x8].count_nonzero = count_nonzero_c<8>;
    p.block[Square16x16].count_nonzero = count_nonzero_c<16>;
    p.block[Square32x32].count_nonzero = count_nonzero_c<32>;
    p.block[Square4x4].copy_count = copy_count<4>;
    p.block[Square8x8].copy_count = copy_count<8>;
    p.block[Square16x16].copy_count = copy_count<16>;
    p.block[Square32x32].copy_count = copy_count<32>;

    p.scanPosLast = scanPosLast_c;
    p.findPosFirstLast = findPosFirstLast_c;
    p.costCoeffNxN = costCoeffNxN_c;
    p.costCoeffRemain = costCoeffRemain_c;
    p.costC1C2Flag = costC1C2Flag_c;
}

} // namespace zorv
