// Models of the H.264 inter prediction equations for the kernel and
// macroblock tests: luma sample interpolation (8.4.2.2.1) over a padded test
// plane with its half-sample planes, and explicit weighting (8.4.2.3).
#ifndef TESTS_YATZ_SUPPORT_MCMODEL_H
#define TESTS_YATZ_SUPPORT_MCMODEL_H

#include "tests/yatz/support/mcfixture.h"
#include "yatz/common/bitdepth.h"

#include <cstdint>
#include <vector>

namespace yatztest {

inline int clip1(int v)
{
    return v < 0 ? 0 : v > YATZ_PIXEL_MAX ? YATZ_PIXEL_MAX : v;
}

// A plane of W x H visible samples with 32 samples of margin on each side,
// the margin filled too.
struct Plane
{
    static const int M = 32;
    Plane(int w, int h, Fill fill) : width(w), height(h), stride(w + 2 * M), data(stride * (h + 2 * M))
    {
        for (int y = -M; y < h + M; y++)
            for (int x = -M; x < w + M; x++)
                at(x, y) = (pixel)fillSample(fill, x, y);
    }
    Plane(int w, int h) : width(w), height(h), stride(w + 2 * M), data(stride * (h + 2 * M), 0) {}
    pixel& at(int x, int y) { return data[(y + M) * stride + x + M]; }
    pixel* origin() { return &at(0, 0); }
    int width, height, stride;
    std::vector<pixel> data;
};

// 8.4.2.2.1: the six-tap half samples b (right), h (below) and j (centre)
// of full sample G at (x, y), and the quarter sample at (xFrac, yFrac), over
// any source with at(x, y).
template<class Source>
struct LumaModelOf
{
    Source& g;
    int G(int x, int y) { return g.at(x, y); }
    int b1(int x, int y)
    {
        return G(x - 2, y) - 5 * G(x - 1, y) + 20 * G(x, y) + 20 * G(x + 1, y) - 5 * G(x + 2, y) + G(x + 3, y);
    }
    int h1(int x, int y)
    {
        return G(x, y - 2) - 5 * G(x, y - 1) + 20 * G(x, y) + 20 * G(x, y + 1) - 5 * G(x, y + 2) + G(x, y + 3);
    }
    int b(int x, int y) { return clip1((b1(x, y) + 16) >> 5); }
    int h(int x, int y) { return clip1((h1(x, y) + 16) >> 5); }
    int j(int x, int y)
    {
        int j1 = b1(x, y - 2) - 5 * b1(x, y - 1) + 20 * b1(x, y) + 20 * b1(x, y + 1) - 5 * b1(x, y + 2) +
                 b1(x, y + 3);
        return clip1((j1 + 512) >> 10);
    }
    int sample(int x, int y, int xf, int yf)
    {
        auto av = [](int p, int q) { return (p + q + 1) >> 1; };
        int s = b(x, y + 1), m = h(x + 1, y);
        switch (yf * 4 + xf)
        {
        case 0: return G(x, y);
        case 1: return av(G(x, y), b(x, y));                // a
        case 2: return b(x, y);                             // b
        case 3: return av(G(x + 1, y), b(x, y));            // c
        case 4: return av(G(x, y), h(x, y));                // d
        case 5: return av(b(x, y), h(x, y));                // e
        case 6: return av(b(x, y), j(x, y));                // f
        case 7: return av(b(x, y), m);                      // g
        case 8: return h(x, y);                             // h
        case 9: return av(h(x, y), j(x, y));                // i
        case 10: return j(x, y);                            // j
        case 11: return av(j(x, y), m);                     // k
        case 12: return av(G(x, y + 1), h(x, y));           // n
        case 13: return av(h(x, y), s);                     // p
        case 14: return av(j(x, y), s);                     // q
        case 15: return av(m, s);                           // r
        }
        return -1;
    }
};
typedef LumaModelOf<Plane> LumaModel;

// 8.4.2.3 explicit weighting of one prediction sample.
inline int weightModel(int v, int logWD, int w, int o8)
{
    int o = o8 * (1 << (YATZ_BIT_DEPTH - 8));
    if (logWD >= 1)
        return clip1(((v * w + (1 << (logWD - 1))) >> logWD) + o);
    return clip1(v * w + o);
}

// The three half-sample planes of a test plane, filtered 8 samples and rows
// beyond each side as the frame pass does.
struct HalfPlanes
{
    explicit HalfPlanes(McContext& c, Plane& full)
        : hp(full.width, full.height), vp(full.width, full.height), cp(full.width, full.height)
    {
        std::vector<int16_t> scratch(full.width + 64);
        intptr_t offs = -8 * full.stride - 8;
        c.h.mc.hpel_filter(hp.origin() + offs, vp.origin() + offs, cp.origin() + offs, full.origin() + offs,
                           full.stride, full.width + 16, full.height + 16, scratch.data());
        planes[0] = full.origin();
        planes[1] = hp.origin();
        planes[2] = vp.origin();
        planes[3] = cp.origin();
    }
    Plane hp, vp, cp;
    pixel* planes[4];
};

} // namespace yatztest

#endif
