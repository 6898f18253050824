// The H.265 intra sample prediction written on the standard's p[x][y]
// neighbours (x, y = -1 .. 2N - 1): the [1 2 1] filtering of the neighbours,
// planar, DC with its edge filter, angular with the boundary filters of
// modes 10 and 26. Shared by the kernel and the prediction tests.
#ifndef TESTS_ZORV_SUPPORT_INTRAMODEL_H
#define TESTS_ZORV_SUPPORT_INTRAMODEL_H

#include <cstdint>
#include <vector>

namespace testsupport {
namespace intramodel {

// The neighbours of an N x N block as the standard names them.
struct Neighbours
{
    // Side of the block, a power of two; ref must hold 4N + 1 samples.
    int N;
    std::vector<uint8_t> ref; // the kernels' layout: corner, 2N above, 2N left
    // Maps a coordinate to the flat layout. For N = 4, p(7, -1) is ref[8], the last sample above,
    // and p(-1, 0) is ref[9], the first on the left. The last return ignores x, so callers must
    // pass x = -1 whenever y is 0 or more.
    int p(int x, int y) const
    {
        if (x == -1 && y == -1) return ref[0];
        if (y == -1) return ref[1 + x];
        return ref[2 * N + 1 + y];
    }
};

inline int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// [1 2 1] filtering of the neighbouring samples (pF of the standard).
inline std::vector<uint8_t> modelFilter(const Neighbours& nb)
{
    const int N = nb.N;
    std::vector<uint8_t> out(4 * N + 1);
    out[0] = (uint8_t)((nb.p(-1, 0) + 2 * nb.p(-1, -1) + nb.p(0, -1) + 2) >> 2);
    // At y = 0 the term p(-1, y - 1) is the corner, so the column joins the corner without a
    // special case. The loop ends at 2N - 2 because y + 1 must still be a neighbour.
    for (int y = 0; y <= 2 * N - 2; y++)
        out[2 * N + 1 + y] = (uint8_t)((nb.p(-1, y + 1) + 2 * nb.p(-1, y) + nb.p(-1, y - 1) + 2) >> 2);
    // The far end of each arm has a neighbour on one side only and is copied unfiltered. In the
    // flat layout out[2N] sits next to out[2N + 1], but these are the end of the row and the start
    // of the column, so they must not be filtered together.
    out[4 * N] = (uint8_t)nb.p(-1, 2 * N - 1);
    for (int x = 0; x <= 2 * N - 2; x++)
        out[1 + x] = (uint8_t)((nb.p(x - 1, -1) + 2 * nb.p(x, -1) + nb.p(x + 1, -1) + 2) >> 2);
    out[2 * N] = (uint8_t)nb.p(2 * N - 1, -1);
    return out;
}

// Displacement per row or column in 1/32 sample, indexed by mode. Entries 0 and 1 only fill the
// places of planar and DC, which return before the table is read.
const int intraPredAngle[35] = { 0, 0, 32, 26, 21, 17, 13, 9, 5, 2, 0, -2, -5, -9, -13, -17, -21, -26,
                                 -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9, 13, 17, 21, 26, 32 };
// Defined for modes 11 to 25 only, exactly those with a negative angle. Each value is 8192 /
// angle, rounded: mode 18 has angle -32 and gives -256.
inline int invAngle(int mode)
{
    static const int inv[15] = { -4096, -1638, -910, -630, -482, -390, -315, -256,
                                 -315, -390, -482, -630, -910, -1638, -4096 };
    return inv[mode - 11];
}

// predSamples[x][y] of one mode; disableBoundary = !bFilter (the callers
// pass the filter flag only for luma below 32x32).
inline std::vector<int> modelPredict(const Neighbours& nb, int mode, bool bFilter)
{
    const int N = nb.N;
    int log2N = 0;
    while ((1 << log2N) < N)
        log2N++;
    std::vector<int> pred(N * N);
    // The result is stored row by row, so the sample at (x, y) is pred[y * N + x].
    auto at = [&](int x, int y) -> int& { return pred[y * N + x]; };
    if (mode == 0)
    {
        // The horizontal pair of weights adds up to N and so does the vertical pair. The total
        // weight is 2N, hence the rounding term N and the shift by log2N + 1.
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                at(x, y) = ((N - 1 - x) * nb.p(-1, y) + (x + 1) * nb.p(N, -1) + (N - 1 - y) * nb.p(x, -1) +
                            (y + 1) * nb.p(-1, N) + N) >> (log2N + 1);
        return pred;
    }
    if (mode == 1)
    {
        int sum = 0;
        for (int i = 0; i < N; i++)
            sum += nb.p(i, -1) + nb.p(-1, i);
        const int dcVal = (sum + N) >> (log2N + 1);
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                at(x, y) = dcVal;
        // The edge filter blends towards the neighbours: the corner sample weighs left, DC and
        // above 1:2:1, the rest of the first row and column weigh neighbour and DC 1:3.
        if (bFilter)
        {
            at(0, 0) = (nb.p(-1, 0) + 2 * dcVal + nb.p(0, -1) + 2) >> 2;
            for (int x = 1; x < N; x++)
                at(x, 0) = (nb.p(x, -1) + 3 * dcVal + 2) >> 2;
            for (int y = 1; y < N; y++)
                at(0, y) = (nb.p(-1, y) + 3 * dcVal + 2) >> 2;
        }
        return pred;
    }

    const int angle = intraPredAngle[mode];
    std::vector<int> refStore(3 * N + 1);
    // The offset of N makes negative indices valid, which the projection for negative angles
    // needs.
    int* ref = refStore.data() + N; // ref[-N .. 2N]
    if (mode >= 18)
    {
        for (int x = 0; x <= N; x++)
            ref[x] = nb.p(-1 + x, -1);
        if (angle < 0)
        {
            // Negative angles reach past the corner, so samples of the left column are projected
            // onto the extension of the row above. With N = 4 and mode 18 the loop starts at -4:
            // ref[-1] becomes p(-1, 0) and ref[-4] becomes p(-1, 3). When the shift gives -1, the
            // lowest index read below is 0 and no extension is needed.
            if ((N * angle) >> 5 < -1)
                for (int x = (N * angle) >> 5; x <= -1; x++)
                    ref[x] = nb.p(-1, -1 + ((x * invAngle(mode) + 128) >> 8));
        }
        else
            for (int x = N + 1; x <= 2 * N; x++)
                ref[x] = nb.p(-1 + x, -1);
        for (int y = 0; y < N; y++)
        {
            // The shift rounds down and the mask stays in 0..31, also for negative products: -5
            // gives iIdx -1 and iFact 27, as -32 + 27 = -5. The case iFact = 0 must not read the
            // second sample: in mode 34 the last one would be ref[2N + 1], past the end of the
            // store.
            const int iIdx = ((y + 1) * angle) >> 5, iFact = ((y + 1) * angle) & 31;
            for (int x = 0; x < N; x++)
                at(x, y) = iFact ? ((32 - iFact) * ref[x + iIdx + 1] + iFact * ref[x + iIdx + 2] + 16) >> 5
                                 : ref[x + iIdx + 1];
        }
        // Mode 26 copies straight down; the first column then follows half the change along the
        // left edge. That can leave the pixel range, as in 250 + ((100 - 60) >> 1) = 270, clipped
        // to 255.
        if (mode == 26 && bFilter)
            for (int y = 0; y < N; y++)
                at(0, y) = clip1(nb.p(0, -1) + ((nb.p(-1, y) - nb.p(-1, -1)) >> 1));
    }
    else
    {
        // Modes 2 to 17 mirror the branch above: the left column is the main reference, the row
        // above supplies the projected samples, and the displacement depends on x instead of y.
        for (int x = 0; x <= N; x++)
            ref[x] = nb.p(-1, -1 + x);
        if (angle < 0)
        {
            if ((N * angle) >> 5 < -1)
                for (int x = (N * angle) >> 5; x <= -1; x++)
                    ref[x] = nb.p(-1 + ((x * invAngle(mode) + 128) >> 8), -1);
        }
        else
            for (int x = N + 1; x <= 2 * N; x++)
                ref[x] = nb.p(-1, -1 + x);
        for (int x = 0; x < N; x++)
        {
            const int iIdx = ((x + 1) * angle) >> 5, iFact = ((x + 1) * angle) & 31;
            for (int y = 0; y < N; y++)
                at(x, y) = iFact ? ((32 - iFact) * ref[y + iIdx + 1] + iFact * ref[y + iIdx + 2] + 16) >> 5
                                 : ref[y + iIdx + 1];
        }
        if (mode == 10 && bFilter)
            for (int x = 0; x < N; x++)
                at(x, 0) = clip1(nb.p(-1, 0) + ((nb.p(x, -1) - nb.p(-1, -1)) >> 1));
    }
    return pred;
}

} // namespace intramodel
} // namespace testsupport

#endif
