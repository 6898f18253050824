// The MMX2 kernels: the 4x4 SATD (pmaxsw), which empties the MMX state
// before it returns, so floating point may follow at once, and the SADs of
// the narrow shapes (psadbw on 64-bit registers), which do not.
#include "zorv/common/x86/pixel.h"

#include <mmintrin.h>
#include <xmmintrin.h>

#include "zorv/common/x86/simdhelpers.h"

#include <cstring>

namespace zorv {
namespace {

inline __m64 diff4(const pixel* a, const pixel* b)
{
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    const __m64 z = _mm_setzero_si64();
    return _mm_sub_pi16(_mm_unpacklo_pi8(_mm_cvtsi32_si64(x), z), _mm_unpacklo_pi8(_mm_cvtsi32_si64(y), z));
}

inline void butterfly(__m64& x, __m64& y)
{
    const __m64 t = x;
    x = _mm_add_pi16(t, y);
    y = _mm_sub_pi16(t, y);
}

inline __m64 abs16(__m64 x)
{
    return _mm_max_pi16(x, _mm_sub_pi16(_mm_setzero_si64(), x));
}

} // namespace

int zorv_pixel_satd_4x4_mmx2(const pixel* a, int sa, const pixel* b, int sb)
{
    __m64 d0 = diff4(a, b), d1 = diff4(a + sa, b + sb);
    __m64 d2 = diff4(a + 2 * sa, b + 2 * sb), d3 = diff4(a + 3 * sa, b + 3 * sb);
    butterfly(d0, d1);
    butterfly(d2, d3);
    butterfly(d0, d2);
    butterfly(d1, d3);
    // Transposed: c[k] lane u is column k of vertical frequency u.
    const __m64 t0 = _mm_unpacklo_pi16(d0, d1), t1 = _mm_unpackhi_pi16(d0, d1);
    const __m64 t2 = _mm_unpacklo_pi16(d2, d3), t3 = _mm_unpackhi_pi16(d2, d3);
    __m64 c0 = _mm_unpacklo_pi32(t0, t2), c1 = _mm_unpackhi_pi32(t0, t2);
    __m64 c2 = _mm_unpacklo_pi32(t1, t3), c3 = _mm_unpackhi_pi32(t1, t3);
    butterfly(c0, c2);
    butterfly(c1, c3);
    const __m64 sum = _mm_add_pi16(_mm_max_pi16(abs16(c0), abs16(c1)), _mm_max_pi16(abs16(c2), abs16(c3)));
    const __m64 pairs = _mm_madd_pi16(sum, _mm_set1_pi16(1));
    const int result = _mm_cvtsi64_si32(_mm_add_pi32(pairs, _mm_srli_si64(pairs, 32)));
    _mm_empty();
    return result;
}

} // namespace zorv

// ---- Single-candidate SAD, 4 and 8 wide, at most 16 rows ---------------------------
// Two rows per step with 16-bit sums (at most 8 x 16 x 255 = 32640, no
// wrap). These leave the MMX state set: the caller empties it once after a
// batch of calls (zorv_cpu_emms).

namespace zorv {
namespace {

inline __m64 load8(const pixel* p)
{
    __m64 v;
    memcpy(&v, p, 8);
    return v;
}

// v, held in an MMX register. Left to itself GCC does the word additions of
// the sums in SSE registers, and each psadbw result goes there through the
// stack, a store and a reload per row; the 4-byte row pairs went the same
// way.
inline __m64 inMmx(__m64 v)
{
    __asm__("" : "+y"(v));
    return v;
}

// Rows p and p + stride, 4 bytes each, in the two halves of one register.
inline __m64 load4x2(const pixel* p, int stride)
{
    int32_t lo, hi;
    memcpy(&lo, p, 4);
    memcpy(&hi, p + stride, 4);
    return inMmx(_mm_unpacklo_pi32(inMmx(_mm_cvtsi32_si64(lo)), inMmx(_mm_cvtsi32_si64(hi))));
}

template<int W, int H>
int sadMmx(const pixel* a, int sa, const pixel* b, int sb)
{
    __m64 acc = _mm_setzero_si64();
    ZORV_UNROLL
    for (int y = 0; y < H; y += 2, a += 2 * sa, b += 2 * sb)
    {
        if (W == 4)
            acc = inMmx(_mm_add_pi16(acc, _mm_sad_pu8(load4x2(a, sa), load4x2(b, sb))));
        else
        {
            acc = inMmx(_mm_add_pi16(acc, _mm_sad_pu8(load8(a), load8(b))));
            acc = inMmx(_mm_add_pi16(acc, _mm_sad_pu8(load8(a + sa), load8(b + sb))));
        }
    }
    return _mm_cvtsi64_si32(acc);
}

// N candidates, rows of the source 64 bytes apart; one load of each source
// row serves every candidate; each result stored once at the end.
template<int W, int H, int N>
void sadXMmx(const pixel* fenc, const pixel* const (&ref)[N], int stride, int32_t* res)
{
    __m64 acc[N];
    for (int k = 0; k < N; k++)
        acc[k] = _mm_setzero_si64();
    ZORV_UNROLL
    for (int y = 0; y < H; y += 2)
    {
        const int offset = y * stride;
        if (W == 4)
        {
            const __m64 src = load4x2(fenc + 64 * y, 64);
            ZORV_UNROLL
            for (int k = 0; k < N; k++)
                acc[k] = inMmx(_mm_add_pi16(acc[k], _mm_sad_pu8(src, load4x2(ref[k] + offset, stride))));
        }
        else
        {
            const __m64 s0 = load8(fenc + 64 * y), s1 = load8(fenc + 64 * y + 64);
            ZORV_UNROLL
            for (int k = 0; k < N; k++)
            {
                acc[k] = inMmx(_mm_add_pi16(acc[k], _mm_sad_pu8(s0, load8(ref[k] + offset))));
                acc[k] = inMmx(_mm_add_pi16(acc[k], _mm_sad_pu8(s1, load8(ref[k] + offset + stride))));
            }
        }
    }
    for (int k = 0; k < N; k++)
        res[k] = _mm_cvtsi64_si32(acc[k]);
}

} // namespace

#define ZORV_SAD_X_MMX2(W, H)                                                                                      \
    void zorv_pixel_sad_x3_##W##x##H##_mmx2(const pixel* fenc, const pixel* r0, const pixel* r1, const pixel* r2, \
                                            int stride, int32_t* res)                                             \
    {                                                                                                             \
        const pixel* const ref[3] = { r0, r1, r2 };                                                               \
        sadXMmx<W, H, 3>(fenc, ref, stride, res);                                                                 \
    }                                                                                                             \
    void zorv_pixel_sad_x4_##W##x##H##_mmx2(const pixel* fenc, const pixel* r0, const pixel* r1, const pixel* r2, \
                                            const pixel* r3, int stride, int32_t* res)                            \
    {                                                                                                             \
        const pixel* const ref[4] = { r0, r1, r2, r3 };                                                           \
        sadXMmx<W, H, 4>(fenc, ref, stride, res);                                                                 \
    }
ZORV_FOR_EACH_SAD_MMX2_SHAPE(ZORV_SAD_X_MMX2)
#undef ZORV_SAD_X_MMX2

#define ZORV_SAD_MMX2(W, H) \
    int zorv_pixel_sad_##W##x##H##_mmx2(const pixel* a, int sa, const pixel* b, int sb) { return sadMmx<W, H>(a, sa, b, sb); }
ZORV_FOR_EACH_SAD_MMX2_SHAPE(ZORV_SAD_MMX2)
#undef ZORV_SAD_MMX2

} // namespace zorv
