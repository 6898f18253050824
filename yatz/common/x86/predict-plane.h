// The plane predictors' shared parts: the ramp parameters their wrappers
// compute from the neighbours (the same for every instruction set) and the
// cores that write the ramp. A core gets the block, the ramp value at its
// first sample with the rounding term (i00) and the steps per column (b)
// and row (c), and writes clip((i00 + b x + c y) >> 5) over the block.
#ifndef YATZ_COMMON_X86_PREDICT_PLANE_H
#define YATZ_COMMON_X86_PREDICT_PLANE_H

#include "yatz/common/predict.h"

extern "C" {
#define YATZ_X86_DECLARE_PLANE_CORE(size, sfx) void yatz_predict_##size##_p_core_##sfx(pixel* src, int i00, int b, int c);
#if YATZ_BIT_DEPTH == 8
#define YATZ_X86_PLANE_CORES(X) \
    X(16x16, mmx2) X(16x16, sse2) X(16x16, avx) X(16x16, avx2) X(8x8c, mmx2) X(8x8c, sse2) X(8x8c, avx) \
    X(8x8c, avx2) X(8x16c, mmx2) X(8x16c, sse2) X(8x16c, avx) X(8x16c, avx2)
#else
#define YATZ_X86_PLANE_CORES(X) \
    X(16x16, sse2) X(16x16, avx2) X(8x8c, sse2) X(8x8c, avx) X(8x8c, avx2) X(8x16c, sse2) X(8x16c, avx) X(8x16c, avx2)
#endif
YATZ_X86_PLANE_CORES(YATZ_X86_DECLARE_PLANE_CORE)
}

// Internal linkage: each unit keeps its own copy, built with its set's flags.
namespace {

struct Ramp
{
    int i00, b, c;
};

// t(x) is the sample above column x, l(y) left of row y; index -1 of
// either is the corner.
inline int top(const pixel* src, int x) { return src[x - YATZ_FDEC_STRIDE]; }
inline int left(const pixel* src, int y) { return src[y * YATZ_FDEC_STRIDE - 1]; }

// sum over i = 1 ... n of i * (v(n - 1 + i) - v(n - 1 - i)).
template <class F>
inline int gradient(F v, int n)
{
    int g = 0;
    for (int i = 1; i <= n; i++)
        g += i * (v(n - 1 + i) - v(n - 1 - i));
    return g;
}

inline Ramp ramp16x16(const pixel* src)
{
    const int h = gradient([&](int x) { return top(src, x); }, 8);
    const int v = gradient([&](int y) { return left(src, y); }, 8);
    const int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
    return {16 * (left(src, 15) + top(src, 15)) - 7 * b - 7 * c + 16, b, c};
}

inline Ramp ramp8x8c(const pixel* src)
{
    const int h = gradient([&](int x) { return top(src, x); }, 4);
    const int v = gradient([&](int y) { return left(src, y); }, 4);
    const int b = (17 * h + 16) >> 5, c = (17 * v + 16) >> 5;
    return {16 * (left(src, 7) + top(src, 7)) - 3 * b - 3 * c + 16, b, c};
}

inline Ramp ramp8x16c(const pixel* src)
{
    const int h = gradient([&](int x) { return top(src, x); }, 4);
    const int v = gradient([&](int y) { return left(src, y); }, 8);
    const int b = (17 * h + 16) >> 5, c = (5 * v + 32) >> 6;
    return {16 * (left(src, 15) + top(src, 7)) - 3 * b - 7 * c + 16, b, c};
}

} // namespace

// yatz_predict_<size>_p_<sfx>: the ramp, then the core of `core`.
#define YATZ_X86_DEFINE_PLANE(size, sfx, core)                     \
    void yatz_predict_##size##_p_##sfx(pixel* src)                 \
    {                                                              \
        const Ramp r = ramp##size(src);                            \
        yatz_predict_##size##_p_core_##core(src, r.i00, r.b, r.c); \
    }

#endif
