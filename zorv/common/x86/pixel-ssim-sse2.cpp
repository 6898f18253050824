// The SSIM kernels of the SSE2 block.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-ssim.h"

namespace zorv {

ZORV_DEFINE_SSIM(sse2)

} // namespace zorv
