// Oracles of the frame filter's measurements: the plain squared-error sum,
// box sums of a padded plane from its 2-D prefix sums, and the SSIM of one
// 8x8 window from its sums.
#ifndef TESTS_ZORV_FRAMEFILTER_TESTUTIL_H
#define TESTS_ZORV_FRAMEFILTER_TESTUTIL_H

#include <cstdint>
#include <vector>

#include "zorv/common/primitives.h"

namespace framefiltertest {

using zorv::pixel;

inline uint64_t plainSum(const pixel* a, const pixel* b, intptr_t stride, uint32_t width, uint32_t height)
{
    uint64_t sum = 0;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
        {
            int64_t d = (int64_t)a[y * stride + x] - (int64_t)b[y * stride + x];
            sum += (uint64_t)(d * d);
        }
    return sum;
}

// Box sums of a padded plane from its 2-D prefix sums.
struct BoxSums
{
    std::vector<uint64_t> prefix;   // (lines + 1) x (stride + 1)
    intptr_t stride;
    BoxSums(const pixel* buffer, intptr_t stride_, intptr_t lines) : prefix((lines + 1) * (stride_ + 1), 0), stride(stride_)
    {
        for (intptr_t y = 0; y < lines; y++)
            for (intptr_t x = 0; x < stride; x++)
                at(y + 1, x + 1) = buffer[y * stride + x] + at(y, x + 1) + at(y + 1, x) - at(y, x);
    }
    uint64_t& at(intptr_t y, intptr_t x) { return prefix[y * (stride + 1) + x]; }
    uint32_t box(intptr_t y, intptr_t x, int w, int h)
    {
        return (uint32_t)(at(y + h, x + w) - at(y, x + w) - at(y + h, x) + at(y, x));
    }
};

// SSIM of the 8x8 window at (x, y), from the window's sums.
inline double windowSsim(const pixel* a, const pixel* b, intptr_t stride, int x, int y)
{
    int64_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++)
        {
            int p = a[(y + j) * stride + x + i], q = b[(y + j) * stride + x + i];
            s1 += p;
            s2 += q;
            ss += p * p + q * q;
            s12 += p * q;
        }
    // Constants of 8-bit samples over 64-sample sums: (0.01 x 255)^2 x 64
    // and (0.03 x 255)^2 x 64 x 63.
    const double c1 = 416, c2 = 235963;
    double vars = (double)(ss * 64 - s1 * s1 - s2 * s2), covar = (double)(s12 * 64 - s1 * s2);
    return ((2.0 * s1 * s2 + c1) * (2.0 * covar + c2)) / (((double)(s1 * s1 + s2 * s2) + c1) * (vars + c2));
}

} // namespace framefiltertest

#endif
