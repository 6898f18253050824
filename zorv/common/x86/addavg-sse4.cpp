// Bi-prediction averages, SSE4.1: two intermediate samples a and b become
// clip((a + b + 16448) >> 7). The sum saturates in 16 bits (a sum beyond the
// range gives 0 or 255 either way); the rounding multiply-high by 256 is
// (s + 64) >> 7 for every 16-bit s, and 128 removes the two 8192 offsets.
// Each row is covered by pieces of 16, 8, 4 and 2 samples that read exactly
// its W samples of both sources and write exactly its W bytes.
#include "zorv/common/x86/residual.h"

#include "zorv/common/x86/simdconst.h"
#include "zorv/common/x86/simdhelpers.h"

#include <smmintrin.h>

namespace zorv {
namespace {

struct Rounding
{
    __m128i mul, offset;
};

inline __m128i average(__m128i a, __m128i b, const Rounding& k)
{
    return _mm_add_epi16(_mm_mulhrs_epi16(_mm_adds_epi16(a, b), k.mul), k.offset);
}

inline __m128i load8Samples(const int16_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline __m128i load4Samples(const int16_t* p) { return _mm_loadl_epi64((const __m128i*)p); }
inline __m128i load2Samples(const int16_t* p) { return load4Bytes((const uint8_t*)p); }

template<int W, int H>
void addAvg(const int16_t* src0, const int16_t* src1, pixel* dst, int src0Stride, int src1Stride, int dstStride)
{
    const Rounding k = { _mm_load_si128((const __m128i*)zorv_pw_256), _mm_load_si128((const __m128i*)zorv_pw_128) };
    for (int y = 0; y < H; y++)
    {
        const int16_t* a = src0 + y * src0Stride;
        const int16_t* b = src1 + y * src1Stride;
        pixel* d = dst + y * dstStride;
        ZORV_UNROLL
        for (int x = 0; x + 16 <= W; x += 16)
            _mm_storeu_si128((__m128i*)(d + x),
                             _mm_packus_epi16(average(load8Samples(a + x), load8Samples(b + x), k),
                                              average(load8Samples(a + x + 8), load8Samples(b + x + 8), k)));
        constexpr int x8 = W & ~15;
        if constexpr (W - x8 >= 8)
        {
            const __m128i r = average(load8Samples(a + x8), load8Samples(b + x8), k);
            _mm_storel_epi64((__m128i*)(d + x8), _mm_packus_epi16(r, r));
        }
        constexpr int x4 = x8 + ((W - x8) & 8);
        if constexpr (W - x4 >= 4)
        {
            const __m128i r = average(load4Samples(a + x4), load4Samples(b + x4), k);
            const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
            memcpy(d + x4, &out, 4);
        }
        constexpr int x2 = x4 + ((W - x4) & 4);
        if constexpr (W - x2 >= 2)
        {
            const __m128i r = average(load2Samples(a + x2), load2Samples(b + x2), k);
            const int16_t out = (int16_t)_mm_extract_epi16(_mm_packus_epi16(r, r), 0);
            memcpy(d + x2, &out, 2);
        }
    }
}

} // namespace

#define ZORV_ADD_AVG(W, H)                                                                             \
    void zorv_addAvg_##W##x##H##_sse4(const int16_t* a, const int16_t* b, pixel* d, int sa, int sb, int sd) \
    {                                                                                                  \
        addAvg<W, H>(a, b, d, sa, sb, sd);                                                             \
    }
ZORV_FOR_EACH_COPY_PP_SIZE(ZORV_ADD_AVG)
#undef ZORV_ADD_AVG

} // namespace zorv
