// The half-resolution plane kernels: the four planes of frame_init_lowres_core
// in one pass. Source, planes and both strides 16-byte aligned; each row is
// written up to the width rounded up to 16 (8 columns past a width of
// 8 mod 16, inside the planes' margin), and source columns up to
// 2 * that + 15 of rows 0 .. 2 height are read.
#ifndef ZORV_COMMON_X86_LOWRES_H
#define ZORV_COMMON_X86_LOWRES_H

#include "zorv/common/primitives.h"

namespace zorv {

downscale_fn zorv_frame_init_lowres_core_sse2;
downscale_fn zorv_frame_init_lowres_core_ssse3;
downscale_fn zorv_frame_init_lowres_core_avx;
downscale_fn zorv_frame_init_lowres_core_xop;

} // namespace zorv

#endif
