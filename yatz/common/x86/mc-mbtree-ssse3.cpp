// The SSSE3 propagate-list member (the whole-block weight taken as 32767)
// and the 8.8 conversions, 8 per step.
#include "yatz/common/x86/mc-mbtree.h"

YATZ_X86_DEFINE_MBTREE_LIST(ssse3, false)
YATZ_X86_DEFINE_MBTREE_FIX8(ssse3, 8)
