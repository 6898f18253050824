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

inline __m64 load4(const void* p)
{
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si64(v);
}

inline void store4(void* p, __m64 v)
{
    const int x = _mm_cvtsi64_si32(v);
    memcpy(p, &x, 4);
}

} // namespace

#endif
