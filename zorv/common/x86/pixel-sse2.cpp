// SATD of every shape but 4x4, SA8D and the block variance sums, SSE2. SA8D
// groups its lanes by vertical frequency everywhere.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-hadamard.h"
#include "zorv/common/x86/pixel-var.h"

namespace zorv {
namespace {

inline __m128i abs16(__m128i x)
{
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

} // namespace

ZORV_DEFINE_HADAMARD_KERNELS(sse2, RowGroups, RowGroups)
ZORV_DEFINE_VAR(sse2)

} // namespace zorv
