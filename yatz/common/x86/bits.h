// Bit scans for the SIMD units. GCC writes __builtin_ctz as tzcnt (rep
// bsf), a BMI instruction to the object scan; these use bsf itself.
#ifndef YATZ_COMMON_X86_BITS_H
#define YATZ_COMMON_X86_BITS_H

#include <cstdint>

namespace {

// The index of the lowest set bit of a non-zero word.
inline int lowest_set_bit(uint32_t v)
{
    int i;
    __asm__("bsf %1, %0" : "=r"(i) : "rm"(v) : "cc");
    return i;
}

// The same for a non-zero 64-bit mask.
inline int lowest_set_bit64(uint64_t v)
{
    const uint32_t low = (uint32_t)v;
    return low ? lowest_set_bit(low) : 32 + lowest_set_bit((uint32_t)(v >> 32));
}

} // namespace

#endif
