// SATD of all 25 shapes and SA8D, SSSE3 (absolute values in one
// instruction). The 8x8 and 16x16 SA8D group their lanes by the split
// grouping, every larger size by vertical frequency.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-hadamard.h"

#include <tmmintrin.h>

namespace zorv {
namespace {

inline __m128i abs16(__m128i x)
{
    return _mm_abs_epi16(x);
}

} // namespace

#define ZORV_SATD(W, H) \
    int zorv_pixel_satd_##W##x##H##_ssse3(const pixel* a, int sa, const pixel* b, int sb) \
    { \
        return satd<W, H>(a, sa, b, sb); \
    }
ZORV_FOR_EACH_SHAPE(ZORV_SATD)
#undef ZORV_SATD

int zorv_pixel_sa8d_8x8_ssse3(const pixel* a, int sa, const pixel* b, int sb)
{
    return sa8dColumn<SplitGroups, 8>(a, sa, b, sb);
}
int zorv_pixel_sa8d_8x16_ssse3(const pixel* a, int sa, const pixel* b, int sb)
{
    return sa8dColumn<RowGroups, 16>(a, sa, b, sb);
}
int zorv_pixel_sa8d_16x16_ssse3(const pixel* a, int sa, const pixel* b, int sb)
{
    return sa8dTiles<SplitGroups, 16, 16>(a, sa, b, sb);
}

#define ZORV_SA8D(W, H) \
    int zorv_pixel_sa8d_##W##x##H##_ssse3(const pixel* a, int sa, const pixel* b, int sb) \
    { \
        return sa8dTiles<RowGroups, W, H>(a, sa, b, sb); \
    }
ZORV_SA8D(32, 32)
ZORV_SA8D(64, 64)
ZORV_SA8D(16, 32)
ZORV_SA8D(32, 64)
#undef ZORV_SA8D

} // namespace zorv
