#include "zorv/common/x86/intrapred.h"

#include "zorv/common/x86/intrapred-kernels.h"

namespace zorv {

#define ZORV_DC_PLANAR_SSE2(N) ZORV_DEFINE_DC_PLANAR(N, sse2)
ZORV_FOR_EACH_INTRA_SIZE(ZORV_DC_PLANAR_SSE2)
#undef ZORV_DC_PLANAR_SSE2

} // namespace zorv
