// The SSE4.1 SA8D members.
#include "yatz/common/x86/pixel-sa8d-sse.h"

YATZ_X86_DEFINE_SA8D(sse4, Sa8dLanes::Groups)
