// SATD, block SAD (one, three and four candidates) and vsad on the 64-bit
// MMX registers with the SSE integer extensions (psadbw, pmaxsw). The kernels leave the MMX
// state in use; callers run yatz_cpu_emms before floating-point code.
#include "yatz/common/x86/pixel-cmp.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

#include "yatz/common/x86/mc-mmx.h"

namespace {

inline __m64 load64(const void* p)
{
    __m64 v;
    memcpy(&v, p, 8);
    return v;
}

// The four 16-bit lanes as unsigned values, added, in the registers: taking
// the lanes apart in memory cost a store and four reloads per call.
inline int sum_u16(__m64 v)
{
    const __m64 zero = _mm_setzero_si64();
    const __m64 pairs = _mm_add_pi32(_mm_unpacklo_pi16(v, zero), _mm_unpackhi_pi16(v, zero));
    return low32(_mm_add_pi32(pairs, _mm_srli_si64(pairs, 32)));
}

inline __m64 abs16(__m64 v)
{
    return _mm_max_pi16(v, _mm_sub_pi16(_mm_setzero_si64(), v));
}

// Four samples of a row as 16-bit words.
inline __m64 row4(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_unpacklo_pi8(load4(p), _mm_setzero_si64());
#else
    return load64(p);
#endif
}

// One 4x4 tile of the difference: the column transform, a transpose, the
// first row stage and the last one folded into max(|a|, |b|), which is half
// of |a + b| + |a - b|. Each lane gets two maxima.
inline __m64 satd_tile(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    __m64 r0 = _mm_sub_pi16(row4(a), row4(b));
    __m64 r1 = _mm_sub_pi16(row4(a + sa), row4(b + sb));
    __m64 r2 = _mm_sub_pi16(row4(a + 2 * sa), row4(b + 2 * sb));
    __m64 r3 = _mm_sub_pi16(row4(a + 3 * sa), row4(b + 3 * sb));
    __m64 s0 = _mm_add_pi16(r0, r1), s1 = _mm_sub_pi16(r0, r1);
    __m64 s2 = _mm_add_pi16(r2, r3), s3 = _mm_sub_pi16(r2, r3);
    r0 = _mm_add_pi16(s0, s2);
    r1 = _mm_add_pi16(s1, s3);
    r2 = _mm_sub_pi16(s0, s2);
    r3 = _mm_sub_pi16(s1, s3);
    __m64 t0 = _mm_unpacklo_pi16(r0, r1), t1 = _mm_unpackhi_pi16(r0, r1);
    __m64 t2 = _mm_unpacklo_pi16(r2, r3), t3 = _mm_unpackhi_pi16(r2, r3);
    __m64 c0 = _mm_unpacklo_pi32(t0, t2), c1 = _mm_unpackhi_pi32(t0, t2);
    __m64 c2 = _mm_unpacklo_pi32(t1, t3), c3 = _mm_unpackhi_pi32(t1, t3);
    s0 = _mm_add_pi16(c0, c1);
    s1 = _mm_sub_pi16(c0, c1);
    s2 = _mm_add_pi16(c2, c3);
    s3 = _mm_sub_pi16(c2, c3);
    return _mm_add_pi16(_mm_max_pi16(abs16(s0), abs16(s2)), _mm_max_pi16(abs16(s1), abs16(s3)));
}

// A lane holds up to 16 tiles of 8-bit maxima (65280) or 4 of 10-bit ones
// (65472) before it is widened.
constexpr int TILES_PER_SUM = YATZ_BIT_DEPTH == 8 ? 16 : 4;

template<int W, int H>
int satd(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    int total = 0, tiles = 0;
    __m64 acc = _mm_setzero_si64();
    #pragma GCC unroll 16
    for (int y = 0; y < H; y += 4)
        #pragma GCC unroll 16
        for (int x = 0; x < W; x += 4) {
            acc = _mm_add_pi16(acc, satd_tile(a + y * sa + x, sa, b + y * sb + x, sb));
            if (++tiles == TILES_PER_SUM) {
                total += sum_u16(acc);
                acc = _mm_setzero_si64();
                tiles = 0;
            }
        }
    return total + sum_u16(acc);
}

#if YATZ_BIT_DEPTH == 8

// Rows y and y + 1 of a 4-wide block in one register.
inline __m64 rows4x2(const pixel* p, intptr_t stride)
{
    return _mm_unpacklo_pi32(load4(p), load4(p + stride));
}

// One way of loading for every member of this unit.
#define YATZ_SAD_LOAD_mmx2 0

// psadbw leaves each sum in the low word; 16-bit adds cannot wrap below the
// 16x16 maximum of 65280. Two rows per step; 4-wide rows are paired in one
// register, so exactly 4 samples of each row are read.
template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t fstride, pixel* const* cand, intptr_t stride, int* scores)
{
    if (N == 1 && W == 16) {
        // Two accumulators, the halves of each row: one chain of 32 adds
        // bounded the single-block member by the add latency.
        __m64 lo = _mm_setzero_si64(), hi = _mm_setzero_si64();
        const pixel* a = fenc;
        const pixel* b = cand[0];
        #pragma GCC unroll 16
        for (int y = 0; y < H; y++, a += fstride, b += stride) {
            lo = _mm_add_pi16(lo, _mm_sad_pu8(load64(a), load64(b)));
            hi = _mm_add_pi16(hi, _mm_sad_pu8(load64(a + 8), load64(b + 8)));
        }
        scores[0] = low32(_mm_add_pi16(lo, hi));
        return;
    }
    // Each candidate's pointer moves one row a step: i386 has too few
    // general registers for the candidates' precomputed row addresses,
    // which the compiler otherwise reloads from the stack for every load.
    __m64 acc[N];
    const pixel* c[N];
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++) {
        acc[i] = _mm_setzero_si64();
        c[i] = cand[i];
    }
    #pragma GCC unroll 16
    for (int y = 0; y < H; y += 2) {
        if (W == 4) {
            __m64 f = rows4x2(fenc + y * fstride, fstride);
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++) {
                acc[i] = _mm_add_pi16(acc[i], _mm_sad_pu8(f, rows4x2(c[i], stride)));
                c[i] += 2 * stride;
            }
            continue;
        }
        #pragma GCC unroll 16
        for (int r = 0; r < 2; r++) {
            #pragma GCC unroll 16
            for (int x = 0; x < W; x += 8) {
                __m64 f = load64(fenc + (y + r) * fstride + x);
                #pragma GCC unroll 16
                for (int i = 0; i < N; i++)
                    acc[i] = _mm_add_pi16(acc[i], _mm_sad_pu8(f, load64(c[i] + x)));
            }
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++)
                c[i] += stride;
        }
    }
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        scores[i] = low32(acc[i]);
}

// Vertical SAD of a 16-wide column (vsad_loop): sums of whole rows in
// 32-bit lanes.
struct VsadSum
{
    __m64 acc = _mm_setzero_si64();
    void add(const pixel* a, const pixel* b)
    {
        acc = _mm_add_pi32(acc, _mm_add_pi32(_mm_sad_pu8(load64(a), load64(b)), _mm_sad_pu8(load64(a + 8), load64(b + 8))));
    }
};

template<int L>
int vsad(const pixel* src, intptr_t stride, int height)
{
    VsadSum sum;
    vsad_loop(src, stride, height, sum);
    return low32(sum.acc);
}

#else

#define YATZ_SAD_LOAD_mmx2 0

// Absolute differences of 10-bit samples added into 16-bit lanes; the 16x16
// total per lane is at most 64 x 1023, read back as unsigned.
template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t fstride, pixel* const* cand, intptr_t stride, int* scores)
{
    __m64 acc[N];
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        acc[i] = _mm_setzero_si64();
    #pragma GCC unroll 16
    for (int y = 0; y < H; y++)
        #pragma GCC unroll 16
        for (int x = 0; x < W; x += 4) {
            __m64 f = load64(fenc + y * fstride + x);
            #pragma GCC unroll 16
            for (int i = 0; i < N; i++) {
                __m64 c = load64(cand[i] + y * stride + x);
                acc[i] = _mm_add_pi16(acc[i], _mm_max_pi16(_mm_sub_pi16(f, c), _mm_sub_pi16(c, f)));
            }
        }
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++)
        scores[i] = sum_u16(acc[i]);
}

#endif

} // namespace

extern "C" {
YATZ_X86_PIXEL_SATD_MMX2(YATZ_X86_DEFINE_SATD)
YATZ_X86_PIXEL_SAD_X3_MMX2(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_MMX2(YATZ_X86_DEFINE_SAD_X4)
YATZ_X86_PIXEL_SAD_MMX2(YATZ_X86_DEFINE_SAD)
YATZ_X86_PIXEL_VSAD_MMX2(YATZ_X86_DEFINE_VSAD)
}
