// Unaligned 8- and 4-byte moves between memory and MMX registers, for the
// MMX units (motion compensation, dequantisation, coefficient scans).
#ifndef YATZ_COMMON_X86_MC_MMX_H
#define YATZ_COMMON_X86_MC_MMX_H

#include <mmintrin.h>

#include <cstring>

namespace {

inline __m64 load8(const void* p)
{
    return *(const __m64_u*)p;
}

inline void store8(void* p, __m64 v)
{
    *(__m64_u*)p = v;
}

// Left to itself GCC builds a 4-byte load in an SSE register and moves it
// over through the stack, a store and a reload per load; the load is
// written out so that it goes straight into an MMX register.
inline __m64 load4(const void* p)
{
    struct Bytes4
    {
        unsigned char b[4];
    };
    __m64 v;
    __asm__("movd %1, %0" : "=y"(v) : "m"(*static_cast<const Bytes4*>(p)));
    return v;
}

// load8 for rows that feed only register arithmetic: GCC otherwise loads
// some of them into an SSE register and moves them over through the stack.
inline __m64 load8_mmx(const void* p)
{
    struct Bytes8
    {
        unsigned char b[8];
    };
    __m64 v;
    __asm__("movq %1, %0" : "=y"(v) : "m"(*static_cast<const Bytes8*>(p)));
    return v;
}

// The low 32 bits of v; GCC's own form goes through the stack.
inline int low32(__m64 v)
{
    int x;
    __asm__("movd %1, %0" : "=r"(x) : "y"(v));
    return x;
}

inline void store4(void* p, __m64 v)
{
    const int x = _mm_cvtsi64_si32(v);
    memcpy(p, &x, 4);
}

} // namespace

#endif
