// The MMX2 plane interleave and reconstruction-row interleave.
#include "yatz/common/x86/mc-plane.h"

YATZ_X86_DEFINE_PLANE_INTERLEAVE(mmx2)
YATZ_X86_DEFINE_STORE_INTERLEAVE(mmx2)
