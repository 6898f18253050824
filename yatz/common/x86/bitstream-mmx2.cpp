// The MMX2 emulation-prevention member: 16-byte blocks in two MMX
// registers, zero bytes found by pcmpeqb and pmovmskb. It leaves the MMX
// state in use.
#include "yatz/common/bitstream.h"
#include "yatz/common/x86/bitstream-escape.h"

#include <xmmintrin.h>

namespace {

struct MmxBlock
{
    static constexpr int bytes = 16;
    static constexpr uintptr_t align = 8;
    struct block
    {
        __m64 lo, hi;
    };
    static block load(const uint8_t* p) { return {*(const __m64_u*)p, *(const __m64_u*)(p + 8)}; }
    static void store(uint8_t* p, const block& v)
    {
        *(__m64*)p = v.lo;
        *(__m64*)(p + 8) = v.hi;
    }
    static uint32_t zeros(const block& v)
    {
        const __m64 z = _mm_setzero_si64();
        return (uint32_t)_mm_movemask_pi8(_mm_cmpeq_pi8(v.lo, z)) |
               (uint32_t)_mm_movemask_pi8(_mm_cmpeq_pi8(v.hi, z)) << 8;
    }
};

} // namespace

uint8_t* yatz_nal_escape_mmx2(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    return nal_escape_blocks<MmxBlock>(dst, src, end);
}
