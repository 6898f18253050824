// The SSIM kernels of the AVX block: the SSE2 form in three-operand
// encodings, the second lane moved down by movshdup.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-ssim.h"

namespace zorv {

ZORV_DEFINE_SSIM(avx)

} // namespace zorv
