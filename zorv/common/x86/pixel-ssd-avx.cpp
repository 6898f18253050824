// Sums of squared differences of two pixel blocks 8 to 32 wide, AVX block:
// the SSSE3 form (interleaved bytes, multiply-add by +1, -1) in
// three-operand encodings.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-ssd8.h"

namespace zorv {

ZORV_DEFINE_SSD_PP_8_TO_32(avx, SsdInterleavedStep)

} // namespace zorv
