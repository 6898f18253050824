// The sample type of this build and the kernels' calling convention. Kept
// apart from common.h so that the kernel tables the encoder context embeds
// can name them.
#ifndef YATZ_COMMON_BITDEPTH_H
#define YATZ_COMMON_BITDEPTH_H

#include <cstdint>

#ifndef YATZ_BIT_DEPTH
#error "YATZ_BIT_DEPTH must be 8 or 10 (each build defines it)"
#endif

// Samples: unsigned 8-bit in yatz, unsigned 16-bit holding 10-bit data in
// yatz10. Strides and widths count samples.
#if YATZ_BIT_DEPTH == 8
typedef uint8_t pixel;
#elif YATZ_BIT_DEPTH == 10
typedef uint16_t pixel;
#else
#error "YATZ_BIT_DEPTH must be 8 or 10"
#endif

// The calling convention of the kernel families that carry it (block
// comparisons, motion compensation, transforms, quantisation, scans) and of
// the encoder's functions called per macroblock or per search across files:
// on 32-bit x86 the first three integer and pointer arguments travel in eax,
// edx and ecx. The kernel slots are called tens of times a macroblock for
// short bodies, and stack arguments cost each call stores, reloads and a
// store-forwarding wait before the first sample load. The attribute is part
// of the function type, so a slot refuses a member declared without it; a
// test that stands in for such a function by the linker's wrapping must
// declare its stand-in with it too.
#if defined(__i386__)
#define YATZ_REGARGS __attribute__((regparm(3)))
#else
#define YATZ_REGARGS
#endif

#define YATZ_PIXEL_MAX ((1 << YATZ_BIT_DEPTH) - 1)
#define YATZ_PIXEL_MID (1 << (YATZ_BIT_DEPTH - 1))

// v clipped to 0 ... YATZ_PIXEL_MAX.
inline pixel yatz_clip_pixel(int v)
{
    return (pixel)(v < 0 ? 0 : v > YATZ_PIXEL_MAX ? YATZ_PIXEL_MAX : v);
}

#endif
