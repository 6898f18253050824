// The MMX integral-image vertical passes.
#include "yatz/common/x86/mc-integral.h"

YATZ_X86_DEFINE_INTEGRAL_4V(mmx)
YATZ_X86_DEFINE_INTEGRAL_8V(mmx)
