// The AVX512 boundary-strength member: yatz/common/x86/deblock-strength.h
// built for this set.
#include "yatz/common/x86/deblock-strength.h"

extern "C" {
YATZ_X86_DEFINE_STRENGTH(avx512)
}
