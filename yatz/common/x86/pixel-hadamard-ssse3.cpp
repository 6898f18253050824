// The SSSE3 Hadamard AC members (lanes by row pairs and column parity)
// and, for SlowAtom processors, the 8-bit _ssse3_atom members with the
// SSE2 lanes.
#include "yatz/common/x86/pixel-hadamard-sse.h"

YATZ_X86_DEFINE_HADAMARD_AC(ssse3, Sa8dLanes::Groups)
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_HADAMARD_AC(ssse3_atom, Sa8dLanes::Rows)
#endif
