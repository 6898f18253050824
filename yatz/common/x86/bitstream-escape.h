// The block form of emulation prevention shared by the MMX2 and SSE2
// members, over a block type B: B::bytes source bytes loaded (unaligned)
// and stored to an output aligned to B::align, and the mask of its zero
// bytes. Output equals yatz_nal_escape_c's; the reads reach B::bytes - 2
// bytes past `end` and the writes B::bytes - 2 past the returned end.
// Included once per instruction set, into that set's unit only.
#ifndef YATZ_COMMON_X86_BITSTREAM_ESCAPE_H
#define YATZ_COMMON_X86_BITSTREAM_ESCAPE_H

#include "yatz/common/x86/bits.h"

#include <cstdint>

namespace {

template <class B>
uint8_t* nal_escape_blocks(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    uint8_t* d = dst;
    uint8_t* s = src;
    // The last two bytes written and the byte about to be written; the
    // bytes before the source count as non-zero, so the first two are never
    // escaped.
    uint32_t history = 0xffffff;
    while (s < end) {
        const uint8_t b = *s++;
        history = ((history << 8) | b) & 0xffffff;
        if (!(history & 0xfffffc)) {
            *d++ = 0x03;
            history |= 0x0300; // the escape now precedes b
        }
        *d++ = b;
        // Blocks start at an aligned output after two bytes that are not
        // both zero, so a block's first byte never needs an escape.
        if (((uintptr_t)d & (B::align - 1)) || !(history & 0xffff))
            continue;
        while (s < end) {
            const typename B::block v = B::load(s);
            B::store(d, v);
            const uint32_t zero = B::zeros(v);
            // Bit i: byte i is zero and so is the byte before it, counting
            // the byte before the block as zero, then checking it.
            uint32_t pair = zero & ((zero << 1) | 1);
            if (d[-1])
                pair &= ~1u;
            if (!pair) {
                d += B::bytes;
                s += B::bytes;
                continue;
            }
            // Bytes 0 to j are right as stored; byte j + 1 follows two zeros.
            const int j = lowest_set_bit(pair);
            d += j + 1;
            s += j + 1;
            history = 0;
            break;
        }
    }
    // A block that passed `end` advanced the output by as many bytes.
    return d - (s - end);
}

} // namespace

#endif
