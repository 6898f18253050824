// Hadamard block costs written from their definition for the test models:
// the unnormalised Walsh-Hadamard transform of a difference block and the
// SATD of the block-cost kernels.
#ifndef TESTS_ZORV_SUPPORT_HADAMARD_H
#define TESTS_ZORV_SUPPORT_HADAMARD_H

#include <cstdint>
#include <cstdlib>

namespace testsupport {

typedef uint8_t pixel;

// Unnormalised Walsh-Hadamard matrix of order n: entry (u, i) is
// (-1)^popcount(u & i).
inline int hadamardSign(int u, int i)
{
    return __builtin_popcount(u & i) & 1 ? -1 : 1;
}

// Sum of |H D H^T| of the n x n difference block at (x0, y0).
inline int rawHadamard(const pixel* a, int sa, const pixel* b, int sb, int x0, int y0, int n)
{
    int sum = 0;
    for (int u = 0; u < n; u++)
        for (int v = 0; v < n; v++)
        {
            int t = 0;
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    t += hadamardSign(u, i) * hadamardSign(v, j) *
                         (a[(y0 + i) * sa + x0 + j] - b[(y0 + i) * sb + x0 + j]);
            sum += abs(t);
        }
    return sum;
}

// SATD: sum over 4x4 tiles of R4 / 2.
inline int modelSatd(const pixel* a, int sa, const pixel* b, int sb, int w, int h)
{
    int sum = 0;
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4)
            sum += rawHadamard(a, sa, b, sb, x, y, 4) >> 1;
    return sum;
}

// The sa8d slot: SATD for blocks 4 wide, rounding per 8x8 tile for blocks 8
// wide, once per 16x16 tile otherwise.
inline int modelSa8d(const pixel* a, int sa, const pixel* b, int sb, int w, int h)
{
    if (w == 4)
        return modelSatd(a, sa, b, sb, w, h);
    int sum = 0;
    if (w == 8)
    {
        for (int y = 0; y < h; y += 8)
            sum += (rawHadamard(a, sa, b, sb, 0, y, 8) + 2) >> 2;
        return sum;
    }
    for (int y = 0; y < h; y += 16)
        for (int x = 0; x < w; x += 16)
        {
            int r = 0;
            for (int k = 0; k < 4; k++)
                r += rawHadamard(a, sa, b, sb, x + 8 * (k & 1), y + 8 * (k >> 1), 8);
            sum += (r + 2) >> 2;
        }
    return sum;
}

} // namespace testsupport

#endif
