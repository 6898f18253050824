// Multi-candidate SAD of the AVX block, 12 to 64 wide: the SSSE3 block's
// routine in three-operand encodings, 128-bit operations only (no upper
// register state left behind). Also the 16x4 shape, which no lower block
// serves.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/sad-kernels.h"

namespace zorv {

#define ZORV_SAD_X_AVX(W, H) ZORV_DEFINE_SAD_X(W, H, avx)
ZORV_FOR_EACH_SAD_X_AVX_SHAPE(ZORV_SAD_X_AVX)
#undef ZORV_SAD_X_AVX

} // namespace zorv
