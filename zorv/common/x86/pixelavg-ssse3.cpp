// The rounding averages of pixel blocks, SSSE3 set: the same per-shape
// entries as the SSE2 set's, continuing into the same width loops.
#include "zorv/common/x86/pixelavg-entry.h"

namespace zorv {

#define ZORV_AVG_ENTRY_SSSE3(W, H) ZORV_DEFINE_AVG_ENTRY(W, H, ssse3)
ZORV_FOR_EACH_AVG_SHAPE_WIDER_THAN_4(ZORV_AVG_ENTRY_SSSE3)
ZORV_FOR_EACH_AVG_SHAPE_4_WIDE(ZORV_AVG_ENTRY_SSSE3)
#undef ZORV_AVG_ENTRY_SSSE3

} // namespace zorv
