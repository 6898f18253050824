// The 4x4 SATD in MMX registers (MMX2: pmaxsw). Empties the MMX state
// before it returns, so floating point may follow at once.
#include "zorv/common/x86/pixel.h"

#include <mmintrin.h>
#include <xmmintrin.h>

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
