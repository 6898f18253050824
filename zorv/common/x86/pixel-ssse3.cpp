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

ZORV_DEFINE_SATD(4, 4, ssse3)
ZORV_DEFINE_HADAMARD_KERNELS(ssse3, SplitGroups, SplitGroups)

} // namespace zorv
