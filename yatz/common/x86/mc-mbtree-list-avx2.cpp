// The AVX2 propagate-list member (the whole-block weight kept exact by its
// sign) and the 8.8 conversions, 16 per step.
#include "yatz/common/x86/mc-mbtree.h"

YATZ_X86_DEFINE_MBTREE_LIST(avx2, true)
YATZ_X86_DEFINE_MBTREE_FIX8(avx2, 16)
