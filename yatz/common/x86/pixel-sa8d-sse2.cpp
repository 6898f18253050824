// The SSE2 SA8D members: one lane per transform row.
#include "yatz/common/x86/pixel-sa8d-sse.h"

YATZ_X86_DEFINE_SA8D(sse2, Sa8dLanes::Rows)
