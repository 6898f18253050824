// Quantisation and dequantisation, SSE4.1, 8 coefficients per pass.
//
// quant / nquant form |C| x M as 64-bit products (the even and the odd lanes
// separately by the unsigned 32 x 32 -> 64 multiply), add A and shift in 64
// bits, so levels, remainders and counts are the portable kernels' for every
// multiplier a scaling list can give, products above 2^31 included. The
// remainder (t - (level << B)) >> (B - 8) lies within +-2^B, so it is formed
// from the low halves in 32 bits. Signs come back by the sign transfer; the
// count comes from the zero levels. A pass whose eight multipliers fit 16
// bits (all of a flat list) takes a shorter exact path in 32-bit lanes.
//
// dequant_normal pairs each level with 1 and multiplies-adds the pair
// against (s, 2^(k - 1)): 0 <= s <= 32767 and 1 <= k <= 15. dequant_scaling
// takes the low 32 bits of level x scale, which the callers keep below 2^31.
#include "zorv/common/x86/quant.h"

#include "zorv/common/x86/simdhelpers.h"

#include <smmintrin.h>

namespace zorv {
namespace {

// The low halves of the 64-bit values of `even` (lanes 0, 2) and `odd`
// (lanes 1, 3), back in lane order.
inline __m128i lowHalves(__m128i even, __m128i odd)
{
    return _mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xcc);
}

struct Quantised
{
    __m128i level;     // (|C| x M + A) >> B, four lanes
    __m128i remainder; // (|C| x M - (level << B)) >> (B - 8)
};

struct Quantiser
{
    __m128i add64, shift, shift8;
    Quantiser(int qBits, int add)
        : add64(_mm_set_epi32(0, add, 0, add)), shift(_mm_cvtsi32_si128(qBits)), shift8(_mm_cvtsi32_si128(qBits - 8))
    {
    }

    // Four coefficients (int32) against four multipliers.
    Quantised operator()(__m128i coef, __m128i mult, bool remainders) const
    {
        const __m128i u = _mm_abs_epi32(coef);
        const __m128i tEven = _mm_mul_epu32(u, mult);
        const __m128i tOdd = _mm_mul_epu32(_mm_srli_epi64(u, 32), _mm_srli_epi64(mult, 32));
        const __m128i qEven = _mm_srl_epi64(_mm_add_epi64(tEven, add64), shift);
        const __m128i qOdd = _mm_srl_epi64(_mm_add_epi64(tOdd, add64), shift);
        Quantised q;
        q.level = lowHalves(qEven, qOdd);
        if (remainders)
        {
            const __m128i scaledBack = lowHalves(_mm_sll_epi64(qEven, shift), _mm_sll_epi64(qOdd, shift));
            q.remainder = _mm_sra_epi32(_mm_sub_epi32(lowHalves(tEven, tOdd), scaledBack), shift8);
        }
        else
            q.remainder = _mm_setzero_si128();
        return q;
    }
};

inline __m128i widenLow(__m128i v)
{
    return _mm_cvtepi16_epi32(v);
}

inline __m128i widenHigh(__m128i v)
{
    return _mm_cvtepi16_epi32(_mm_srli_si128(v, 8));
}

} // namespace

namespace {

// One pass of 8: the coefficients (widened), both groups' levels and the
// count of zero levels taken off `zerosDown`.
struct Pass
{
    __m128i lo, hi;
    Quantised a, b;
    __m128i levels; // signed, saturated to int16
};

// The saturating pack maps only 0 to 0; each zero's equal-to-zero mask (-1)
// counts down its lane, by at most count / 8 <= 128 in a call.
inline void countZeros(const Pass& p, __m128i& zerosDown)
{
    zerosDown = _mm_add_epi16(zerosDown, _mm_cmpeq_epi16(_mm_packs_epi32(p.a.level, p.b.level), _mm_setzero_si128()));
}

// The count of non-zero levels of a call of `count` coefficients.
inline uint32_t nonZeroCount(__m128i zerosDown, int count)
{
    return (uint32_t)count + (uint32_t)sumLanes32(_mm_madd_epi16(zerosDown, _mm_set1_epi16(1)));
}

inline Pass quantisePass(const Quantiser& quantise, const int16_t* coef, const int32_t* quantCoeff, bool remainders,
                         __m128i& zerosDown)
{
    const __m128i c = _mm_loadu_si128((const __m128i*)coef);
    Pass p;
    p.lo = widenLow(c);
    p.hi = widenHigh(c);
    p.a = quantise(p.lo, _mm_load_si128((const __m128i*)quantCoeff), remainders);
    p.b = quantise(p.hi, _mm_load_si128((const __m128i*)(quantCoeff + 4)), remainders);
    countZeros(p, zerosDown);
    p.levels = _mm_packs_epi32(_mm_sign_epi32(p.a.level, p.lo), _mm_sign_epi32(p.b.level, p.hi));
    return p;
}

// True when all eight multipliers of a pass fit 16 bits unsigned, as every
// flat list's do. Then |C| <= 2^15 gives |C| x M < 2^31 and, with A < 2^31,
// |C| x M + A < 2^32: the whole pass is exact in unsigned 32-bit lanes, the
// products formed by the 16 x 16 multiplies, eight at a time.
inline bool narrowMultipliers(const int32_t* quantCoeff, __m128i& mult16)
{
    const __m128i m0 = _mm_load_si128((const __m128i*)quantCoeff);
    const __m128i m1 = _mm_load_si128((const __m128i*)(quantCoeff + 4));
    mult16 = _mm_packus_epi32(m0, m1);
    return _mm_testz_si128(_mm_or_si128(m0, m1), _mm_set1_epi32((int32_t)0xffff0000));
}

// A pass of eight against 16-bit multipliers: the same levels, remainders
// and count as quantisePass. The signs come back in 16-bit lanes: the
// magnitude, saturated to 65535, is capped at 32767 for a coefficient of
// zero or above and at 32768 below zero before the sign transfer, which is
// the saturation of the signed level to int16 (32768 negated stays 0x8000).
// The widened coefficients are not needed.
inline Pass quantiseNarrowPass(const Quantiser& quantise, const int16_t* coef, __m128i mult16, bool remainders,
                               __m128i& zerosDown)
{
    const __m128i c = _mm_loadu_si128((const __m128i*)coef);
    const __m128i u = _mm_abs_epi16(c); // -32768 gives 0x8000, 32768 unsigned
    const __m128i productLow = _mm_mullo_epi16(u, mult16), productHigh = _mm_mulhi_epu16(u, mult16);
    const __m128i t0 = _mm_unpacklo_epi16(productLow, productHigh), t1 = _mm_unpackhi_epi16(productLow, productHigh);
    const __m128i add = _mm_shuffle_epi32(quantise.add64, _MM_SHUFFLE(0, 0, 0, 0));
    Pass p;
    p.a.level = _mm_srl_epi32(_mm_add_epi32(t0, add), quantise.shift);
    p.b.level = _mm_srl_epi32(_mm_add_epi32(t1, add), quantise.shift);
    if (remainders)
    {
        p.a.remainder = _mm_sra_epi32(_mm_sub_epi32(t0, _mm_sll_epi32(p.a.level, quantise.shift)), quantise.shift8);
        p.b.remainder = _mm_sra_epi32(_mm_sub_epi32(t1, _mm_sll_epi32(p.b.level, quantise.shift)), quantise.shift8);
    }
    else
        p.a.remainder = p.b.remainder = _mm_setzero_si128();
    const __m128i magnitude = _mm_packus_epi32(p.a.level, p.b.level);
    zerosDown = _mm_add_epi16(zerosDown, _mm_cmpeq_epi16(magnitude, _mm_setzero_si128()));
    const __m128i cap = _mm_sub_epi16(_mm_set1_epi16(0x7fff), _mm_srai_epi16(c, 15));
    p.levels = _mm_sign_epi16(_mm_min_epu16(magnitude, cap), c);
    return p;
}

} // namespace

uint32_t zorv_quant_sse4(const int16_t* coef, const int32_t* quantCoeff, int32_t* deltaU, int16_t* qCoef, int qBits,
                         int add, int count)
{
    const Quantiser quantise(qBits, add);
    __m128i zerosDown = _mm_setzero_si128();
    for (int i = 0; i < count; i += 8)
    {
        __m128i mult16;
        const Pass p = narrowMultipliers(quantCoeff + i, mult16)
                           ? quantiseNarrowPass(quantise, coef + i, mult16, true, zerosDown)
                           : quantisePass(quantise, coef + i, quantCoeff + i, true, zerosDown);
        _mm_storeu_si128((__m128i*)(deltaU + i), p.a.remainder);
        _mm_storeu_si128((__m128i*)(deltaU + i + 4), p.b.remainder);
        _mm_storeu_si128((__m128i*)(qCoef + i), p.levels);
    }
    return nonZeroCount(zerosDown, count);
}

// Saturated to int16, then the 16-bit absolute value: -32768 stays 0x8000.
uint32_t zorv_nquant_sse4(const int16_t* coef, const int32_t* quantCoeff, int16_t* qCoef, int qBits, int add,
                          int count)
{
    const Quantiser quantise(qBits, add);
    __m128i zerosDown = _mm_setzero_si128();
    for (int i = 0; i < count; i += 8)
    {
        __m128i mult16;
        const Pass p = narrowMultipliers(quantCoeff + i, mult16)
                           ? quantiseNarrowPass(quantise, coef + i, mult16, false, zerosDown)
                           : quantisePass(quantise, coef + i, quantCoeff + i, false, zerosDown);
        _mm_storeu_si128((__m128i*)(qCoef + i), _mm_abs_epi16(p.levels));
    }
    return nonZeroCount(zerosDown, count);
}

void zorv_dequant_normal_sse4(const int16_t* levels, int16_t* coef, int count, int scale, int shift)
{
    const __m128i pair = _mm_set1_epi32((int32_t)(((uint32_t)1 << (shift - 1) << 16) | (uint16_t)scale));
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i k = _mm_cvtsi32_si128(shift);
    for (int i = 0; i < count; i += 8)
    {
        const __m128i l = _mm_loadu_si128((const __m128i*)(levels + i));
        const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(l, ones), pair), k);
        const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(l, ones), pair), k);
        _mm_store_si128((__m128i*)(coef + i), _mm_packs_epi32(lo, hi));
    }
}

void zorv_dequant_scaling_sse4(const int16_t* levels, const int32_t* dequantCoef, int16_t* coef, int count, int per,
                               int shift)
{
    shift += 4;
    if (shift > per)
    {
        const __m128i k = _mm_cvtsi32_si128(shift - per);
        const __m128i round = _mm_sll_epi32(_mm_set1_epi32(1), _mm_cvtsi32_si128(shift - per - 1));
        for (int i = 0; i < count; i += 8)
        {
            const __m128i l = _mm_loadu_si128((const __m128i*)(levels + i));
            const __m128i lo = _mm_mullo_epi32(widenLow(l), _mm_loadu_si128((const __m128i*)(dequantCoef + i)));
            const __m128i hi = _mm_mullo_epi32(widenHigh(l), _mm_loadu_si128((const __m128i*)(dequantCoef + i + 4)));
            _mm_storeu_si128((__m128i*)(coef + i), _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(lo, round), k),
                                                                   _mm_sra_epi32(_mm_add_epi32(hi, round), k)));
        }
    }
    else
    {
        const __m128i k = _mm_cvtsi32_si128(per - shift);
        for (int i = 0; i < count; i += 8)
        {
            const __m128i l = _mm_loadu_si128((const __m128i*)(levels + i));
            const __m128i lo = _mm_mullo_epi32(widenLow(l), _mm_loadu_si128((const __m128i*)(dequantCoef + i)));
            const __m128i hi = _mm_mullo_epi32(widenHigh(l), _mm_loadu_si128((const __m128i*)(dequantCoef + i + 4)));
            const __m128i saturated = _mm_packs_epi32(lo, hi);
            _mm_storeu_si128((__m128i*)(coef + i), _mm_packs_epi32(_mm_sll_epi32(widenLow(saturated), k),
                                                                   _mm_sll_epi32(widenHigh(saturated), k)));
        }
    }
}

} // namespace zorv

namespace zorv {

// Denoise: 8 positions per pass. The magnitudes, formed in 16 bits (the
// coefficients lie in -32767..32767), are widened for the sums; the shrink is
// an unsigned saturating subtraction of the offsets, which floors it at 0,
// and the sign transfer from the coefficient restores the sign (keeping 0 at
// 0). Unaligned accesses.
void zorv_denoise_dct_sse4(int16_t* dctCoef, uint32_t* resSum, const uint16_t* offset, int count)
{
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; i += 8)
    {
        const __m128i c = _mm_loadu_si128((const __m128i*)(dctCoef + i));
        const __m128i a = _mm_abs_epi16(c);
        const __m128i s0 = _mm_loadu_si128((const __m128i*)(resSum + i));
        const __m128i s1 = _mm_loadu_si128((const __m128i*)(resSum + i + 4));
        _mm_storeu_si128((__m128i*)(resSum + i), _mm_add_epi32(s0, _mm_unpacklo_epi16(a, zero)));
        _mm_storeu_si128((__m128i*)(resSum + i + 4), _mm_add_epi32(s1, _mm_unpackhi_epi16(a, zero)));
        const __m128i shrunk = _mm_subs_epu16(a, _mm_loadu_si128((const __m128i*)(offset + i)));
        _mm_storeu_si128((__m128i*)(dctCoef + i), _mm_sign_epi16(shrunk, c));
    }
}

} // namespace zorv
