// Chroma vertical filters from intermediates, SSE2: into pixels 8 wide,
// into intermediates every width but 2 and 6.
#include "zorv/common/x86/ipfilter-chroma.h"

#include "zorv/common/x86/ipfilter-chroma-kernels.h"

namespace zorv {

#define ZORV_DEFINE_VERT_SP(W, H) ZORV_DEFINE_CHROMA_VERT_SP(W, H, sse2)
ZORV_FOR_EACH_CHROMA_SP_SSE2_SIZE(ZORV_DEFINE_VERT_SP)
#undef ZORV_DEFINE_VERT_SP
#define ZORV_DEFINE_VERT_SS(W, H) ZORV_DEFINE_CHROMA_VERT_SS(W, H, sse2)
ZORV_FOR_EACH_CHROMA_SS_SSE2_SIZE(ZORV_DEFINE_VERT_SS)
#undef ZORV_DEFINE_VERT_SS

} // namespace zorv
