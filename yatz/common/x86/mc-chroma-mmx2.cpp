// Chroma motion compensation on the MMX registers: interleaved words, four
// lanes (two sample pairs) per step, products in unsigned 16 bits.
#include "yatz/common/x86/mc-chroma.h"

#include <xmmintrin.h>

namespace {

// Reads exactly two interleaved U/V pairs, 4 bytes at 8 bits or 8 at high depth, as four words.
inline __m64 words4(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    int v;
    memcpy(&v, p, 4);
    return _mm_unpacklo_pi8(_mm_cvtsi32_si64(v), _mm_setzero_si64());
#else
    return *(const __m64_u*)p;
#endif
}

} // namespace

extern "C" void yatz_mc_chroma_mmx2(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                    int mvy, int width, int height)
{
    // Also advances src, so it must precede the loop. The weights sum to 64: mvx 3, mvy 2 give 30,
    // 18, 10, 6.
    const ChromaWeights c = chroma_setup(src, i_src, mvx, mvy);
    const __m64 wa = _mm_set1_pi16((short)c.ca), wb = _mm_set1_pi16((short)c.cb), wc = _mm_set1_pi16((short)c.cc),
                wd = _mm_set1_pi16((short)c.cd), round = _mm_set1_pi16(32);
    for (int y = 0; y < height; y++, dstu += i_dst, dstv += i_dst, src += i_src)
        for (int x = 0; x < width; x += 2) { // U x, V x, U x+1, V x+1
            const pixel* r0 = src + 2 * x;
            const pixel* r1 = r0 + i_src;
            // Two samples on is the right neighbour of the same component, since U and V
            // alternate.
            __m64 s = _mm_add_pi16(_mm_mullo_pi16(words4(r0), wa), _mm_mullo_pi16(words4(r0 + 2), wb));
            s = _mm_add_pi16(s, _mm_add_pi16(_mm_mullo_pi16(words4(r1), wc), _mm_mullo_pi16(words4(r1 + 2), wd)));
            // The shift must be logical: at 10 bits the sum reaches 64 * 1023 + 32 = 65504,
            // negative as a signed word.
            s = _mm_srli_pi16(_mm_add_pi16(s, round), 6);
            const int lo = _mm_cvtsi64_si32(s), hi = _mm_cvtsi64_si32(_mm_srli_si64(s, 32));
            dstu[x] = (pixel)(lo & 0xffff);
            // Results fit 10 bits, so the sign bit is clear and this shift yields V alone.
            dstv[x] = (pixel)(lo >> 16);
            dstu[x + 1] = (pixel)(hi & 0xffff);
            dstv[x + 1] = (pixel)(hi >> 16);
        }
}
