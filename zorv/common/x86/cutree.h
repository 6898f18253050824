// The CU-tree kernels: the propagate amounts of a row of blocks (SSE2 and
// AVX, no alignment, exactly `count` elements of each array) and the 8.8
// fixed-point conversions (SSSE3 set, both arrays 16-byte aligned; packed
// values of magnitude 128 or more saturate inside groups of eight).
#ifndef ZORV_COMMON_X86_CUTREE_H
#define ZORV_COMMON_X86_CUTREE_H

#include "zorv/common/primitives.h"

namespace zorv {

cutree_propagate_cost_fn zorv_mbtree_propagate_cost_sse2;
cutree_propagate_cost_fn zorv_mbtree_propagate_cost_avx;
cutree_fix8_pack_fn zorv_cutree_fix8_pack_ssse3;
cutree_fix8_unpack_fn zorv_cutree_fix8_unpack_ssse3;

} // namespace zorv

#endif
