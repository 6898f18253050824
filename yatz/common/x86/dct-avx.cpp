// The AVX transform members: the 128-bit bodies in their VEX forms.
#include "yatz/common/x86/dct-sse.h"

extern "C" {
YATZ_X86_DCT_AVX(YATZ_X86_DEFINE_DCT)
}
