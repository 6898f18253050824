// The AVX2 CAVLC interleave: the 128-bit byte-shuffle form in VEX
// encodings.
#include "yatz/common/x86/zigzag.h"

#if YATZ_BIT_DEPTH == 8
namespace {
typedef ShuffleGather G;
}

extern "C" {
YATZ_X86_DEFINE_INTERLEAVE(avx2)
}
#endif
