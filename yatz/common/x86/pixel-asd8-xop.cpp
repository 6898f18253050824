// The high-depth XOP asd8 member: both blocks' rows accumulated into one
// vector of 32-bit sums by vpmadcswd (word pairs times +1, and times -1
// for the second block). The kernel checker also
// builds it against SIMDe.
#include "yatz/common/x86/pixel-asd8.h"

#if YATZ_BIT_DEPTH != 8
YATZ_XOP_BEGIN
YATZ_X86_DEFINE_ASD8_IN(xop)
YATZ_XOP_END
#endif
