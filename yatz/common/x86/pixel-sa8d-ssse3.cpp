// The SSSE3 SA8D members (lanes by row groups and column pairs) and, for
// SlowAtom processors, the 8-bit _ssse3_atom members with the SSE2 lanes.
#include "yatz/common/x86/pixel-sa8d-sse.h"

YATZ_X86_DEFINE_SA8D(ssse3, Sa8dLanes::Groups)
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_SA8D(ssse3_atom, Sa8dLanes::Rows)
#endif
