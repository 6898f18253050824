// The SSSE3 4-wide integral-image vertical pass.
#include "yatz/common/x86/mc-integral.h"

YATZ_X86_DEFINE_INTEGRAL_4V(ssse3)
