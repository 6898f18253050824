// The XOP Hadamard AC members (8-bit, all four sizes): the grouped lanes of
// pixel-hadamard-sse.h, the sub-block sums accumulated by vpmadcswd and the
// 8x8 lanes summed by vphadduwq. The kernel checker also
// builds it against SIMDe.
#include "yatz/common/x86/pixel-hadamard-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_XOP_BEGIN
YATZ_X86_DEFINE_HADAMARD_AC_IN(xop, Sa8dLanes::Groups)
YATZ_XOP_END
#endif
