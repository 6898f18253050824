// SATD of every shape but 4x4 and SA8D, SSE2. SA8D groups its lanes by
// vertical frequency everywhere.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-hadamard.h"

namespace zorv {
namespace {

inline __m128i abs16(__m128i x)
{
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

} // namespace

#define ZORV_SATD(W, H) \
    int zorv_pixel_satd_##W##x##H##_sse2(const pixel* a, int sa, const pixel* b, int sb) \
    { \
        return satd<W, H>(a, sa, b, sb); \
    }
ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_SATD)
#undef ZORV_SATD

int zorv_pixel_sa8d_8x8_sse2(const pixel* a, int sa, const pixel* b, int sb)
{
    return sa8dColumn<RowGroups, 8>(a, sa, b, sb);
}
int zorv_pixel_sa8d_8x16_sse2(const pixel* a, int sa, const pixel* b, int sb)
{
    return sa8dColumn<RowGroups, 16>(a, sa, b, sb);
}

#define ZORV_SA8D(W, H) \
    int zorv_pixel_sa8d_##W##x##H##_sse2(const pixel* a, int sa, const pixel* b, int sb) \
    { \
        return sa8dTiles<RowGroups, W, H>(a, sa, b, sb); \
    }
ZORV_SA8D(16, 16)
ZORV_SA8D(32, 32)
ZORV_SA8D(64, 64)
ZORV_SA8D(16, 32)
ZORV_SA8D(32, 64)
#undef ZORV_SA8D

} // namespace zorv
