// The XOP SA8D members (8-bit, 16x16 and 8x8): the grouped lanes of
// pixel-sa8d-sse.h, an 8x8 tile's lanes summed by vphaddwq, the 16x16
// entry's saturated lanes by vphadduwq. The kernel checker also
// builds it against SIMDe.
#include "yatz/common/x86/pixel-sa8d-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_XOP_BEGIN
YATZ_X86_DEFINE_SA8D_IN(xop, Sa8dLanes::Groups)
YATZ_XOP_END
#endif
