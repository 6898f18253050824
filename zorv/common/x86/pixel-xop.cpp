// The XOP block's kernels: SATD of the 24 shapes above 4x4 and SA8D (the
// AVX forms with the lane pairs gathered by byte permutes), the pixel block
// SSDs of 8x8 and 16x16 and the block variance sums of 8x8 to 64x64 (the AVX
// forms). All final reductions are XOP horizontal adds into two 64-bit sums,
// the high one then added onto the low with a 32-bit add.
#include "zorv/common/x86/xopops.h"

#include "zorv/common/x86/pixel.h"
#include "zorv/common/x86/pixel-hadamard-sse4.h"
#include "zorv/common/x86/pixel-ssd8.h"
#include "zorv/common/x86/pixel-var.h"

namespace zorv {
namespace {

inline uint32_t addHighOntoLow(__m128i sums64)
{
    return (uint32_t)_mm_cvtsi128_si32(_mm_add_epi32(sums64, _mm_unpackhi_epi64(sums64, sums64)));
}

template<int N>
uint32_t ssdXop(const pixel* a, int sa, const pixel* b, int sb)
{
    return addHighOntoLow(xop::vphadddq(ssdPixelLanes<N, N, SsdInterleavedStep<N>>(a, sa, b, sb)));
}

template<int N>
uint64_t varXop(const pixel* p, int stride)
{
    __m128i sums, squares;
    if (N <= 16)
    {
        pixelVarSums<N>(p, stride, sums, squares);
        sums = xop::vphaddwq(sums);
    }
    else
    {
        pixelVarTileSums<N>(p, stride, sums, squares);
        sums = xop::vphadddq(sums);
    }
    return ((uint64_t)addHighOntoLow(xop::vphadddq(squares)) << 32) | addHighOntoLow(sums);
}

} // namespace

ZORV_DEFINE_SATD_SA8D_BY_BYTES(xop, ZORV_FOR_EACH_SHAPE_BUT_4x4)

uint32_t zorv_pixel_ssd_8x8_xop(const pixel* a, int sa, const pixel* b, int sb)
{
    return ssdXop<8>(a, sa, b, sb);
}

uint32_t zorv_pixel_ssd_16x16_xop(const pixel* a, int sa, const pixel* b, int sb)
{
    return ssdXop<16>(a, sa, b, sb);
}

uint64_t zorv_pixel_var_8x8_xop(const pixel* p, int stride)
{
    return varXop<8>(p, stride);
}

uint64_t zorv_pixel_var_16x16_xop(const pixel* p, int stride)
{
    return varXop<16>(p, stride);
}

uint64_t zorv_pixel_var_32x32_xop(const pixel* p, int stride)
{
    return varXop<32>(p, stride);
}

uint64_t zorv_pixel_var_64x64_xop(const pixel* p, int stride)
{
    return varXop<64>(p, stride);
}

} // namespace zorv
