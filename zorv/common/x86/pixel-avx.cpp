// SATD and SA8D, AVX: the SSE4.1 forms in three-operand encodings, also for
// the seven 4:2:2 chroma sizes that have no luma shape; the block variance
// sums, the SSE2 form; the 16-bit block differences, the SSE4.1 form.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-hadamard-sse4.h"
#include "zorv/common/x86/pixel-ssd16.h"
#include "zorv/common/x86/pixel-var.h"

#include <tmmintrin.h>

namespace zorv {

#define ZORV_FOR_EACH_SATD_AVX_SIZE(X) ZORV_FOR_EACH_SHAPE(X) ZORV_FOR_EACH_CHROMA422_ONLY_SIZE(X)
ZORV_DEFINE_SATD_SA8D_BY_BYTES(avx, ZORV_FOR_EACH_SATD_AVX_SIZE)
#undef ZORV_FOR_EACH_SATD_AVX_SIZE
ZORV_DEFINE_VAR(avx)
ZORV_DEFINE_SSE_SS(avx)
ZORV_DEFINE_SSE_SS_4x4_HADD(avx)

} // namespace zorv
