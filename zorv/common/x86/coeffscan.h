// The coefficient-group helpers of residual coding: the first and last
// non-zero scan positions and parity of a group (SSSE3; the group holds a
// non-zero coefficient, the scan table is 16-byte aligned) and the
// remaining-level bit count (integer code, installed with the SSE4.1 set;
// the first index is below the count).
#ifndef ZORV_COMMON_X86_COEFFSCAN_H
#define ZORV_COMMON_X86_COEFFSCAN_H

#include "zorv/common/primitives.h"

namespace zorv {

findPosFirstLast_fn zorv_findPosFirstLast_ssse3;
costCoeffRemain_fn zorv_costCoeffRemain_sse4;

} // namespace zorv

#endif
