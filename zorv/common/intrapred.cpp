// Portable intra prediction kernels: reference smoothing, planar, DC and the
// 33 angular modes. A reference array of an N x N block is the corner, 2N
// samples above (then above-right) and 2N on the left (then below-left); the
// kernels read nothing outside it.
#include "zorv/common/primitives.h"
#include "zorv/common/constants.h"

#include <cstring>

namespace zorv {

namespace {

template<int N> constexpr int log2Of() { return N == 4 ? 2 : N == 8 ? 3 : N == 16 ? 4 : 5; }

inline pixel clipPixel(int v)
{
    return (pixel)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The [1 2 1] filter along the whole array. The corner is filtered between
// the first samples above and on the left; the last sample of each side is
// copied, having only one neighbour.
template<int N> void intraFilter(const pixel* ref, pixel* dst)
{
    constexpr int N2 = 2 * N;
    dst[0] = (pixel)((ref[1] + 2 * ref[0] + ref[N2 + 1] + 2) >> 2);
    for (int i = 1; i < N2; i++)
        dst[i] = (pixel)((ref[i - 1] + 2 * ref[i] + ref[i + 1] + 2) >> 2);
    dst[N2] = ref[N2];
    dst[N2 + 1] = (pixel)((ref[0] + 2 * ref[N2 + 1] + ref[N2 + 2] + 2) >> 2);
    for (int i = N2 + 2; i < 2 * N2; i++)
        dst[i] = (pixel)((ref[i - 1] + 2 * ref[i] + ref[i + 1] + 2) >> 2);
    dst[2 * N2] = ref[2 * N2];
}

// Reads above[0..N] and left[0..N] only; sums stay below 2^15.
template<int L> void planar_pred_c(pixel* dst, int dstStride, const pixel* ref, int /*dirMode*/, int /*bFilter*/)
{
    constexpr int N = 1 << L;
    const pixel* above = ref + 1;
    const pixel* left = ref + 2 * N + 1;
    const int topRight = above[N];
    const int bottomLeft = left[N];
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
            dst[y * dstStride + x] = (pixel)(((N - 1 - x) * left[y] + (x + 1) * topRight +
                                              (N - 1 - y) * above[x] + (y + 1) * bottomLeft + N) >> (L + 1));
}

// bFilter smooths the first row and column towards their neighbours at every
// size; callers pass it only where H.265 filters (luma below 32x32).
template<int N> void intra_pred_dc_c(pixel* dst, int dstStride, const pixel* ref, int /*dirMode*/, int bFilter)
{
    const pixel* above = ref + 1;
    const pixel* left = ref + 2 * N + 1;
    int sum = N;
    for (int i = 0; i < N; i++)
        sum += above[i] + left[i];
    const int dcVal = sum >> (log2Of<N>() + 1);
    for (int y = 0; y < N; y++)
        memset(dst + y * dstStride, dcVal, N);
    if (bFilter)
    {
        dst[0] = (pixel)((above[0] + left[0] + 2 * dcVal + 2) >> 2);
        for (int x = 1; x < N; x++)
            dst[x] = (pixel)((above[x] + 3 * dcVal + 2) >> 2);
        for (int y = 1; y < N; y++)
            dst[y * dstStride] = (pixel)((left[y] + 3 * dcVal + 2) >> 2);
    }
}

// Angle step of a mode in 1/32 sample per row (intraPredAngle of H.265).
inline int angleStep(int mode)
{
    const int8_t intraAngleSteps[17] = { -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9, 13, 17, 21, 26, 32 };
    return mode >= 18 ? intraAngleSteps[8 + mode - 26] : intraAngleSteps[8 + 10 - mode];
}

// Magnitude of the inverse angle of a negative step.
inline int inverseAngle(int step)
{
    const int16_t intraInverseAngles[8] = { 4096, 1638, 910, 630, 482, 390, 315, 256 };
    const int8_t negativeSteps[8] = { -2, -5, -9, -13, -17, -21, -26, -32 };
    int j = 0;
    while (negativeSteps[j] != step)
        j++;
    return intraInverseAngles[j];
}

// Predicts as a vertical mode from `ref` (corner, 2N main samples, 2N side
// samples) into dst. Horizontal modes arrive here with the halves exchanged
// and their result is the transpose of what is written.
template<int N> void predictVertical(pixel* dst, int dstStride, const pixel* ref, int step, int bFilter)
{
    const pixel corner = ref[0];
    const pixel* main = ref + 1;
    const pixel* side = ref + 2 * N + 1;

    if (step == 0)
    {
        for (int y = 0; y < N; y++)
            memcpy(dst + y * dstStride, main, N);
        if (bFilter)
            for (int y = 0; y < N; y++)
                dst[y * dstStride] = clipPixel(main[0] + ((side[y] - corner) >> 1));
        return;
    }

    // Extended main reference e[-N .. 2N-1]: for a negative step the side
    // samples the rows reach are projected onto the main direction, so the
    // interpolation below never tests the sign of the step.
    pixel extended[3 * N];
    pixel* e = extended + N;
    if (step > 0)
        memcpy(e, main, 2 * N);
    else
    {
        e[-1] = corner;
        memcpy(e, main, N);
        // The rows reach back to e[last], last = (N * step) >> 5 >= -N since
        // step >= -32: at most N - 1 projected samples before the corner,
        // a bound the loop states so the compiler sees every store land in
        // `extended`.
        const int last = (N * step) >> 5;
        if (last < -1)
        {
            const int inv = inverseAngle(step);
            const int projected = -last - 1;
            for (int k = 1; k < N && k <= projected; k++)
                e[-1 - k] = side[((k * inv + 128) >> 8) - 1];
        }
    }

    for (int y = 0; y < N; y++)
    {
        const int p = (y + 1) * step;
        const int i = p >> 5;
        const int f = p & 31;
        pixel* row = dst + y * dstStride;
        if (f)
            for (int x = 0; x < N; x++)
                row[x] = (pixel)(((32 - f) * e[i + x] + f * e[i + x + 1] + 16) >> 5);
        else
            memcpy(row, e + i, N);
    }
}

// Copy of a reference array with the above and left halves exchanged.
template<int N> void exchangeHalves(const pixel* ref, pixel* out)
{
    out[0] = ref[0];
    memcpy(out + 1, ref + 2 * N + 1, 2 * N);
    memcpy(out + 2 * N + 1, ref + 1, 2 * N);
}

template<int N> void transposeInPlace(pixel* dst, int dstStride)
{
    for (int y = 0; y < N; y++)
        for (int x = y + 1; x < N; x++)
        {
            const pixel t = dst[y * dstStride + x];
            dst[y * dstStride + x] = dst[x * dstStride + y];
            dst[x * dstStride + y] = t;
        }
}

// One kernel for all 33 angular modes. bFilter applies the edge filter of
// modes 10 and 26 at every size; callers pass it where H.265 filters.
template<int N> void intra_pred_ang_c(pixel* dst, int dstStride, const pixel* ref, int dirMode, int bFilter)
{
    if (dirMode < 18)
    {
        pixel exchanged[4 * N + 1];
        exchangeHalves<N>(ref, exchanged);
        predictVertical<N>(dst, dstStride, exchanged, angleStep(dirMode), bFilter);
        transposeInPlace<N>(dst, dstStride);
    }
    else
        predictVertical<N>(dst, dstStride, ref, angleStep(dirMode), bFilter);
}

// All 33 modes, N x N each with stride N from dst + (mode - 2) * N * N; the
// horizontal modes 2..17 stay transposed, so the caller compares them with
// one transposed source block.
template<int L> void all_angs_pred_c(pixel* dst, const pixel* refPix, const pixel* filtPix, int bLuma)
{
    constexpr int N = 1 << L;
    for (int mode = 2; mode <= 34; mode++)
    {
        const pixel* ref = (g_intraFilterFlags[mode] & N) ? filtPix : refPix;
        pixel* out = dst + (mode - 2) * N * N;
        if (mode < 18)
        {
            pixel exchanged[4 * N + 1];
            exchangeHalves<N>(ref, exchanged);
            predictVertical<N>(out, N, exchanged, angleStep(mode), bLuma);
        }
        else
            predictVertical<N>(out, N, ref, angleStep(mode), bLuma);
    }
}

template<int N> void setupIntraSize(BlockPrimitives& b)
{
    constexpr int L = log2Of<N>();
    b.intraFilter = intraFilter<N>;
    b.intra_pred[0] = planar_pred_c<L>;
    b.intra_pred[1] = intra_pred_dc_c<N>;
    for (int mode = 2; mode <= 34; mode++)
        b.intra_pred[mode] = intra_pred_ang_c<N>;
    b.all_angs_pred = all_angs_pred_c<L>;
}

} // namespace

void setupIntraPrimitives_c(EncoderPrimitives& p)
{
    setupIntraSize<4>(p.block[Square4x4]);
    setupIntraSize<8>(p.block[Square8x8]);
    setupIntraSize<16>(p.block[Square16x16]);
    setupIntraSize<32>(p.block[Square32x32]);
}

} // namespace zorv
