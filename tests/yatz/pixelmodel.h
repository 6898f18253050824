// Models for the pixel and prediction tests, written from ITU-T H.264
// clause 8.3 (intra prediction) and from the plain definitions of the
// metrics (sums of differences, +1/-1 Hadamard matrices).
#ifndef TESTS_YATZ_PIXELMODEL_H
#define TESTS_YATZ_PIXELMODEL_H

#include "yatz/common/common.h"

#include "tests/support/random.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace yatzmodel {

// Straightforward reference versions of H.264 intra prediction and of two pixel metrics, which a
// test can compare with the real routines. A caller fills a Neighbours with the samples around a
// block, hands it to an intra function with a mode number and gets back a Block of expected
// samples. For 8x8 blocks there are two steps: filter8x8 first, then intra8x8 on its result,
// because intra8x8 does no filtering of its own. The availability flags in Neighbours steer DC
// prediction, the replacement of missing top-right samples and the 8x8 filter. Nothing is kept
// between calls, and inputs are never modified.
const int kMax = YATZ_PIXEL_MAX;

inline int clip1(int v)
{
    // std::min and std::max deduce one type from both arguments, so kMax has to be an int like v.
    // With 8-bit samples -59 becomes 0 and 614 becomes 255.
    return std::min(std::max(v, 0), kMax);
}

// The neighbours of a block as H.264 names them: p(x, -1) for x = -1 ...
// 15 and p(-1, y) for y = 0 ... 15. "Not available" neighbours are flagged
// and never read by a mode that needs them.
struct Neighbours
{
    // Neither array has an initialiser, so both must be filled before use, even for a side flagged
    // as missing: the DC code sums both sides before it looks at the flags.
    int top[17]; // top[0] is p(-1, -1)
    int left[16];
    bool haveLeft = true, haveTop = true, haveTopRight = true, haveTopLeft = true;
    // Any negative y selects the top row and x is then the column, so p(-1, -1) is the corner
    // top[0]. For y >= 0 the x argument is ignored. The prediction formulas rely on this when a
    // run along the left column steps up into the corner.
    int p(int x, int y) const { return y < 0 ? top[x + 1] : left[y]; }
};

// An N x M prediction, pred[y][x].
typedef std::vector<std::vector<int>> Block;

inline Block block(int w, int h, int v = 0)
{
    // The outer vector holds the rows, so the arguments are width first but the indexing is
    // [y][x]. block(8, 16) gives 16 rows of 8.
    return Block(h, std::vector<int>(w, v));
}

// 8.3.1.2 Intra_4x4 with modes 0 ... 8; DC from the available neighbours.
// Top-right samples p(4..7, -1) are replaced by p(3, -1) when missing.
inline Block intra4x4(const Neighbours& n0, int mode)
{
    // The replacement below works on a copy, so the caller's neighbours keep their real top-right
    // samples.
    Neighbours n = n0;
    if (!n.haveTopRight)
        for (int x = 4; x < 8; x++)
            n.top[x + 1] = n.p(3, -1);
    // Captures the copy n, not n0, so each mode sees the replaced top-right samples.
    auto p = [&](int x, int y) { return n.p(x, y); };
    Block pred = block(4, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            int v = 0;
            switch (mode) {
            case 0: v = p(x, -1); break;
            case 1: v = p(-1, y); break;
            case 2: {
                // Both sums are formed whatever is available; the flags then pick the one to use.
                // Eight samples divide by 8 with rounding term 4, four samples by 4 with rounding
                // term 2.
                int st = p(0, -1) + p(1, -1) + p(2, -1) + p(3, -1), sl = p(-1, 0) + p(-1, 1) + p(-1, 2) + p(-1, 3);
                if (n.haveTop && n.haveLeft)
                    v = (st + sl + 4) >> 3;
                else if (n.haveLeft)
                    v = (sl + 2) >> 2;
                else if (n.haveTop)
                    v = (st + 2) >> 2;
                else
                    v = 1 << (YATZ_BIT_DEPTH - 1);
                break;
            }
            case 3:
                // The general formula would reach p(8, -1) here, beyond the eight samples a 4x4
                // block may use, so p(7, -1) takes the weight of the missing sample as well: 1 + 2
                // becomes 3.
                if (x == 3 && y == 3)
                    v = (p(6, -1) + 3 * p(7, -1) + 2) >> 2;
                else
                    v = (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
                break;
            case 4:
                // The three cases follow the diagonal through the top row, the left column or the
                // corner. At x - y = 1 the first term is p(-1, -1), and at y - x = 1 likewise, so
                // both sides join at the corner without a special case.
                if (x > y)
                    v = (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
                else if (x < y)
                    v = (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
                else
                    v = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
                break;
            case 5: {
                // z tells on which kind of position the steep diagonal meets the border. Even
                // values average two top samples, odd ones filter three, -1 is centred on the
                // corner, and -2 and -3 occur only at x = 0 and use the left column. For x = 0, y
                // = 2 the last branch reads p(-1, 1), p(-1, 0) and the corner.
                int z = 2 * x - y;
                if (z == 0 || z == 2 || z == 4 || z == 6)
                    v = (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
                else if (z == 1 || z == 3 || z == 5)
                    v = (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
                else if (z == -1)
                    v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
                else
                    v = (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
                break;
            }
            case 6: {
                // Mode 5 with x and y exchanged: even and odd z now read the left column, and the
                // last branch, reached only at y = 0 with x = 2 or 3, reads the top row.
                int z = 2 * y - x;
                if (z == 0 || z == 2 || z == 4 || z == 6)
                    v = (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
                else if (z == 1 || z == 3 || z == 5)
                    v = (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
                else
                    v = (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
                break;
            }
            case 7:
                // Even rows average two samples and odd rows filter three, moving one sample right
                // every two rows. The furthest read is at x = y = 3, which ends on p(6, -1).
                if (y == 0 || y == 2)
                    v = (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
                else
                    v = (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
                break;
            default: {
                // z counts half-sample steps down the left column. At z = 5 the three-tap filter
                // would need p(-1, 4), so p(-1, 3) gets weight 3; beyond that no samples are left
                // and p(-1, 3) is simply repeated.
                int z = x + 2 * y;
                if (z == 0 || z == 2 || z == 4)
                    v = (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
                else if (z == 1 || z == 3)
                    v = (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
                else if (z == 5)
                    v = (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
                else
                    v = p(-1, 3);
                break;
            }
            }
            pred[y][x] = v;
        }
    return pred;
}

// 8.3.2.2.1 reference sample filtering: the filtered neighbours p'(x, y),
// for x = -1 ... 15 (y = -1) and y = 0 ... 7 (x = -1).
inline Neighbours filter8x8(const Neighbours& n0)
{
    Neighbours n = n0;
    // This must come before the filtering, because p'(7, -1) already reads p(8, -1). After it,
    // samples 7 to 15 are equal, so p'(8..15, -1) come out as p(7, -1) unchanged.
    if (n.haveTop && !n.haveTopRight)
        for (int x = 8; x < 16; x++)
            n.top[x + 1] = n.p(7, -1);
    // Results go to f while the formulas read n, so that no filtered value feeds into the next
    // one. Whatever is not filtered below, such as left[8] to left[15], keeps its input value, and
    // the flags are carried over for intra8x8.
    Neighbours f = n;
    auto p = [&](int x, int y) { return n.p(x, y); };
    if (n.haveTop) {
        // Without a corner the first sample stands in for it, which turns the weights 1, 2, 1 into
        // 3, 1.
        f.top[1] = n.haveTopLeft ? (p(-1, -1) + 2 * p(0, -1) + p(1, -1) + 2) >> 2 : (3 * p(0, -1) + p(1, -1) + 2) >> 2;
        for (int x = 1; x < 15; x++)
            f.top[x + 1] = (p(x - 1, -1) + 2 * p(x, -1) + p(x + 1, -1) + 2) >> 2;
        f.top[16] = (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
    }
    // A missing neighbour on one side hands its weight to the corner. If both the top row and the
    // left column are missing, no branch applies and the corner stays unfiltered.
    if (n.haveTopLeft) {
        if (!n.haveTop && n.haveLeft)
            f.top[0] = (3 * p(-1, -1) + p(-1, 0) + 2) >> 2;
        else if (n.haveTop && !n.haveLeft)
            f.top[0] = (3 * p(-1, -1) + p(0, -1) + 2) >> 2;
        else if (n.haveTop && n.haveLeft)
            f.top[0] = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    }
    if (n.haveLeft) {
        // The same end rule as for the top row: without a corner, p(-1, 0) takes weight 3. With
        // left samples 100 and 60 that gives (300 + 60 + 2) >> 2 = 90.
        f.left[0] = n.haveTopLeft ? (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2 : (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
        for (int y = 1; y < 7; y++)
            f.left[y] = (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
        f.left[7] = (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
    }
    return f;
}

// 8.3.2.2.2 ... 8.3.2.2.10 Intra_8x8 on filtered neighbours f.
inline Block intra8x8(const Neighbours& f, int mode)
{
    auto p = [&](int x, int y) { return f.p(x, y); };
    Block pred = block(8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int v = 0;
            switch (mode) {
            case 0: v = p(x, -1); break;
            case 1: v = p(-1, y); break;
            case 2: {
                // As in the 4x4 case both sums are taken before the flags are tested, here over
                // filtered samples: 16 of them shift by 4, 8 of them by 3.
                int st = 0, sl = 0;
                for (int i = 0; i < 8; i++) {
                    st += p(i, -1);
                    sl += p(-1, i);
                }
                if (f.haveTop && f.haveLeft)
                    v = (st + sl + 8) >> 4;
                else if (f.haveLeft)
                    v = (sl + 4) >> 3;
                else if (f.haveTop)
                    v = (st + 4) >> 3;
                else
                    v = 1 << (YATZ_BIT_DEPTH - 1);
                break;
            }
            case 3:
                // x + y + 2 would be 16 here, and p(16, -1) lies past the end of top, so the last
                // sample is weighted three times instead.
                if (x == 7 && y == 7)
                    v = (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
                else
                    v = (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
                break;
            case 4:
                if (x > y)
                    v = (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
                else if (x < y)
                    v = (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
                else
                    v = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
                break;
            case 5: {
                // z runs from -7 to 14. The test for z >= 0 comes first because % gives -1 for
                // negative odd values in C++. Below -1 the left column is used, stepping by 2 * x:
                // for x = 1, y = 7 it reads p(-1, 4), p(-1, 3) and p(-1, 2).
                int z = 2 * x - y;
                if (z >= 0 && z % 2 == 0)
                    v = (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
                else if (z >= 0)
                    v = (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
                else if (z == -1)
                    v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
                else
                    v = (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >> 2;
                break;
            }
            case 6: {
                int z = 2 * y - x;
                if (z >= 0 && z % 2 == 0)
                    v = (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
                else if (z >= 0)
                    v = (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
                else
                    v = (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >> 2;
                break;
            }
            case 7:
                if (y % 2 == 0)
                    v = (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
                else
                    v = (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
                break;
            default: {
                // The left column ends at p(-1, 7). The last full three-tap position is z = 11,
                // for example x = 1, y = 5 with samples 5, 6 and 7; z = 13 weights the last sample
                // by 3 and larger values repeat it.
                int z = x + 2 * y;
                if (z <= 12 && z % 2 == 0)
                    v = (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
                else if (z < 13)
                    v = (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
                else if (z == 13)
                    v = (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
                else
                    v = p(-1, 7);
                break;
            }
            }
            pred[y][x] = v;
        }
    return pred;
}

// 8.3.3 Intra_16x16: 0 V, 1 H, 2 DC (from the available neighbours), 3 plane.
inline Block intra16x16(const Neighbours& n, int mode)
{
    auto p = [&](int x, int y) { return n.p(x, y); };
    Block pred = block(16, 16);
    int st = 0, sl = 0;
    for (int i = 0; i < 16; i++) {
        st += p(i, -1);
        sl += p(-1, i);
    }
    int hh = 0, vv = 0;
    // At i = 7 the subtracted index is -1 in both lines, which p() maps to the corner for the
    // column as well as for the row. The plane mode therefore needs the corner besides both sides.
    for (int i = 0; i <= 7; i++) {
        hh += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
        vv += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
    }
    // The slopes can be negative, and >> must then round towards minus infinity: for a sum of
    // -9180 the slope is (-45900 + 32) >> 6 = -717.
    int a = 16 * (p(-1, 15) + p(15, -1)), b = (5 * hh + 32) >> 6, c = (5 * vv + 32) >> 6;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            if (mode == 0)
                pred[y][x] = p(x, -1);
            else if (mode == 1)
                pred[y][x] = p(-1, y);
            else if (mode == 2)
                pred[y][x] = n.haveTop && n.haveLeft ? (st + sl + 16) >> 5
                             : n.haveLeft            ? (sl + 8) >> 4
                             : n.haveTop             ? (st + 8) >> 4
                                                     : 1 << (YATZ_BIT_DEPTH - 1);
            else
                pred[y][x] = clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
        }
    return pred;
}

// 8.3.4 chroma (4:2:0 with H = 8, 4:2:2 with H = 16): 0 DC per 4x4 block
// from the available neighbours, 1 H, 2 V, 3 plane.
inline Block intra_chroma(const Neighbours& n, int height, int mode)
{
    auto p = [&](int x, int y) { return n.p(x, y); };
    Block pred = block(8, height);
    // The width is always 8, so the horizontal offset stays 0, while a height of 16 moves the
    // vertical centre down by 4 and doubles the number of differences from 4 to 8.
    int xCF = 0, yCF = height == 16 ? 4 : 0;
    int hh = 0, vv = 0;
    for (int i = 0; i <= 3 + xCF; i++)
        hh += (i + 1) * (p(4 + xCF + i, -1) - p(2 + xCF - i, -1));
    for (int i = 0; i <= 3 + yCF; i++)
        vv += (i + 1) * (p(-1, 4 + yCF + i) - p(-1, 2 + yCF - i));
    int a = 16 * (p(-1, height - 1) + p(7, -1));
    int b = ((34 - 29 * 0) * hh + 32) >> 6;
    // The comparison yields 0 or 1, so the factor is 34 for 8 rows and 5 for 16 rows, the same 5
    // as in the 16x16 plane.
    int c = ((34 - 29 * (height == 16)) * vv + 32) >> 6;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < 8; x++) {
            if (mode == 0) {
                // Clearing the low two bits gives the origin of the 4x4 block: x = 5, y = 9
                // belongs to (4, 8) and averages top samples 4 to 7 with left samples 8 to 11.
                int xO = x & ~3, yO = y & ~3, st = 0, sl = 0;
                for (int i = 0; i < 4; i++) {
                    st += p(xO + i, -1);
                    sl += p(-1, yO + i);
                }
                int both = (st + sl + 4) >> 3, top = (st + 2) >> 2, left = (sl + 2) >> 2;
                int v = 1 << (YATZ_BIT_DEPTH - 1);
                // Blocks at the top-left corner, or away from both edges, use both sides. The
                // others prefer the edge they touch: the top for the upper right block, the left
                // for the lower blocks in the left column. They take the other side only if their
                // own is missing, and v keeps the mid value if there is none.
                if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
                    if (n.haveTop && n.haveLeft)
                        v = both;
                    else if (n.haveLeft)
                        v = left;
                    else if (n.haveTop)
                        v = top;
                } else if (xO > 0) {
                    if (n.haveTop)
                        v = top;
                    else if (n.haveLeft)
                        v = left;
                } else {
                    if (n.haveLeft)
                        v = left;
                    else if (n.haveTop)
                        v = top;
                }
                pred[y][x] = v;
            } else if (mode == 1)
                pred[y][x] = p(-1, y);
            else if (mode == 2)
                pred[y][x] = p(x, -1);
            else
                pred[y][x] = clip1((a + b * (x - 3 - xCF) + c * (y - 3 - yCF) + 16) >> 5);
        }
    return pred;
}

// Hadamard matrix of order n (4 or 8) with +1/-1 entries, Sylvester order.
inline int hadamardEntry(int i, int j)
{
    // The sign is the parity of the bits that i and j share: (3, 1) share one bit and give -1, (3,
    // 3) share two and give 1.
    return __builtin_popcount(i & j) & 1 ? -1 : 1;
}

// Sum of |H d H| for an n x n block d.
inline long long hadamardAbsSum(const std::vector<int>& d, int n)
{
    // The sum is not normalised. A 4x4 block of ones has a single non-zero coefficient, 16, so the
    // result is 16. d must hold n * n values, row by row.
    long long sum = 0;
    for (int u = 0; u < n; u++)
        for (int v = 0; v < n; v++) {
            long long c = 0;
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                    c += (long long)hadamardEntry(u, y) * d[y * n + x] * hadamardEntry(x, v);
            sum += c < 0 ? -c : c;
        }
    return sum;
}

// The U and V sums of squared differences of interleaved chroma, width
// pairs by height rows.
inline void nv12Ssd(const pixel* a, const pixel* b, int stride, int width, int height, uint64_t& u, uint64_t& v)
{
    u = v = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // One stride, counted in samples, serves both pictures, and it must cover 2 * width
            // samples. Even positions go to u and odd ones to v.
            int du = a[y * stride + 2 * x] - b[y * stride + 2 * x];
            int dv = a[y * stride + 2 * x + 1] - b[y * stride + 2 * x + 1];
            u += du * du;
            v += dv * dv;
        }
}

} // namespace yatzmodel

#endif
