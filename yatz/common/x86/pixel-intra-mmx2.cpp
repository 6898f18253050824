// The 8-bit MMX2 three-mode intra SAD members: rows of up to 8 samples per
// MMX register (16x16 in two halves), psadbw against the V row, the
// broadcast left neighbour and the DC row of the row's quadrant pair. They
// return with the MMX state set.
#include <xmmintrin.h>

#include <cstring>

#include "yatz/common/x86/pixel-intra.h"

#if YATZ_BIT_DEPTH == 8

namespace {

// Up to 8 samples at p in the low bytes, the rest zero.
template<int W>
__m64 loadRow(const pixel* p)
{
    int v[2] = {0, 0};
    memcpy(v, p, W < 8 ? W : 8);
    return _mm_set_pi32(v[1], v[0]);
}

inline __m64 broadcast(int v)
{
    return _mm_shuffle_pi16(_mm_cvtsi32_si64(v * 0x0101), 0);
}

template<int W, int H>
void sadX3RowsMmx2(const pixel* fenc, const IntraEdges& e, int& v, int& h, int& dc)
{
    const int chunks = W == 16 ? 2 : 1;
    const __m64 keep = W == 4 ? _mm_cvtsi32_si64(-1) : _mm_set1_pi32(-1);
    // Chroma (W = 8): the row's left quadrant in bytes 0-3, the right in 4-7.
    const __m64 half = W == 8 ? _mm_set_pi32(-1, 0) : _mm_setzero_si64();
    auto dcRow = [&](int a, int b) {
        return _mm_and_si64(keep, _mm_or_si64(_mm_andnot_si64(half, broadcast(e.dc[a])),
                                              _mm_and_si64(half, broadcast(e.dc[b]))));
    };
    const __m64 dcTop = dcRow(0, 1), dcBottom = dcRow(2, 3);
    __m64 top[2], sv = _mm_setzero_si64(), sh = sv, sd = sv;
    for (int c = 0; c < chunks; c++)
        top[c] = loadRow<W>(e.top + 8 * c);
    for (int y = 0; y < H; y++) {
        const __m64 hRow = _mm_and_si64(keep, broadcast(e.left[y]));
        for (int c = 0; c < chunks; c++) {
            const __m64 s = loadRow<W>(fenc + y * YATZ_FENC_STRIDE + 8 * c);
            sv = _mm_add_pi32(sv, _mm_sad_pu8(s, top[c]));
            sh = _mm_add_pi32(sh, _mm_sad_pu8(s, hRow));
            sd = _mm_add_pi32(sd, _mm_sad_pu8(s, y < H / 2 ? dcTop : dcBottom));
        }
    }
    v = _mm_cvtsi64_si32(sv);
    h = _mm_cvtsi64_si32(sh);
    dc = _mm_cvtsi64_si32(sd);
}

} // namespace

YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_4x4_mmx2, (edgesOf<4, 4>), (sadX3RowsMmx2<4, 4>))
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_16x16_mmx2, (edgesOf<16, 16>), (sadX3RowsMmx2<16, 16>))
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_sad_x3_8x8c_mmx2, (sadX3RowsMmx2<8, 8>))
YATZ_X86_DEFINE_INTRA_SAD_8x8(yatz_intra_sad_x3_8x8_mmx2, (sadX3RowsMmx2<8, 8>))

#endif
