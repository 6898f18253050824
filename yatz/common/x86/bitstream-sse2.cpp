// The SSE2 emulation-prevention member: 32-byte blocks in two XMM
// registers, stored aligned to 16 bytes.
#include "yatz/common/bitstream.h"
#include "yatz/common/x86/bitstream-escape.h"

#include <emmintrin.h>

namespace {

// Supplies the 32-byte block type that nal_escape_blocks loads, stores and scans for zero pairs.
struct SseBlock
{
    static constexpr int bytes = 32;
    static constexpr uintptr_t align = 16;
    struct block
    {
        __m128i lo, hi;
    };
    static block load(const uint8_t* p)
    {
        return {_mm_loadu_si128((const __m128i*)p), _mm_loadu_si128((const __m128i*)(p + 16))};
    }
    static void store(uint8_t* p, const block& v)
    {
        // This store faults unless p is 16-byte aligned; the block loop starts only at such an
        // output and advances by 32 until it leaves.
        _mm_store_si128((__m128i*)p, v.lo);
        _mm_store_si128((__m128i*)(p + 16), v.hi);
    }
    static uint32_t zeros(const block& v)
    {
        const __m128i z = _mm_setzero_si128();
        // Byte 17 is bit 1 of the upper half's mask and lands on bit 17.
        return (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v.lo, z)) |
               (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v.hi, z)) << 16;
    }
};

} // namespace

uint8_t* yatz_nal_escape_sse2(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    return nal_escape_blocks<SseBlock>(dst, src, end);
}
