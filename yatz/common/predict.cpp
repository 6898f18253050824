/*
 * Builds intra predictions from the samples around a block in the reconstruction buffer, and fills
 * the tables through which they are called by mode. The 16x16, chroma and 4x4 predictors read the
 * row above and the column left of src in place and write only inside the block. The 8x8 luma
 * predictors that use neighbours take them from an edge array instead, so a filter step such as
 * yatz_predict_8x8_filter_c has to fill that first. The directional modes of both small sizes
 * share one set of formulas. Each init function stores the portable predictors, then passes the
 * same table to the x86 step.
 */
#include "yatz/common/predict.h"

#include "yatz/common/common.h"

#include "yatz/common/x86/predict.h"

namespace {

// Needed for plane prediction only, whose extrapolated slope can leave the sample range. The other
// modes yield copies or rounded averages, which cannot.
inline pixel clip_pixel(int v)
{
    return (pixel)(v < 0 ? 0 : v > YATZ_PIXEL_MAX ? YATZ_PIXEL_MAX : v);
}

inline int f2(int a, int b)
{
    return (a + b + 1) >> 1;
}

// The weights add up to 4, so three equal samples come back unchanged. Where a neighbour is
// missing at the end of a row, the last one is repeated, and f3(a, b, b) then appears written out
// as (a + 3 * b + 2) >> 2.
inline int f3(int a, int b, int c)
{
    return (a + 2 * b + c + 2) >> 2;
}

inline pixel* row(pixel* src, int y)
{
    return src + y * YATZ_FDEC_STRIDE;
}

// v is narrowed without clipping, so it must already be a valid sample value.
void fill(pixel* src, int x0, int y0, int w, int h, int v)
{
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            row(src, y)[x] = (pixel)v;
}

// The sum is returned unrounded, so that a caller can add two of them and round once.
int sum_top(const pixel* src, int x0, int n)
{
    int s = 0;
    for (int x = x0; x < x0 + n; x++)
        s += src[x - YATZ_FDEC_STRIDE];
    return s;
}

// Column -1 is never written by the predictors, so this may be called between fills, as
// pred_chroma_dc does.
int sum_left(const pixel* src, int y0, int n)
{
    int s = 0;
    for (int y = y0; y < y0 + n; y++)
        s += src[y * YATZ_FDEC_STRIDE - 1];
    return s;
}

template<int W, int H>
void pred_v(pixel* src)
{
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            row(src, y)[x] = src[x - YATZ_FDEC_STRIDE];
}

template<int W, int H>
void pred_h(pixel* src)
{
    for (int y = 0; y < H; y++) {
        pixel l = row(src, y)[-1];
        for (int x = 0; x < W; x++)
            row(src, y)[x] = l;
    }
}

// Square luma DC: N = 4 or 16 samples per side, log2 of N in S.
template<int N, int S>
void pred_dc(pixel* src)
{
    // 2 * N samples are averaged, hence the rounding term N and the shift S + 1: for N = 4, eight
    // samples of 10 give (80 + 4) >> 3 = 10.
    fill(src, 0, 0, N, N, (sum_top(src, 0, N) + sum_left(src, 0, N) + N) >> (S + 1));
}

template<int N, int S>
void pred_dc_left(pixel* src)
{
    // With one side only, N samples are averaged, so the rounding term and the shift are each one
    // step smaller than in pred_dc.
    fill(src, 0, 0, N, N, (sum_left(src, 0, N) + (N >> 1)) >> S);
}

template<int N, int S>
void pred_dc_top(pixel* src)
{
    fill(src, 0, 0, N, N, (sum_top(src, 0, N) + (N >> 1)) >> S);
}

template<int W, int H>
void pred_dc_128(pixel* src)
{
    fill(src, 0, 0, W, H, YATZ_PIXEL_MID);
}

// Chroma DC, one value per 4x4 block: H / 4 block rows. Block row 0 takes
// both neighbours on the left and the top on the right; lower rows take
// their left sums, and on the right both sums. For 8x8 chroma the
// bottom-right block takes both too, as H.264 defines it.
template<int H>
void pred_chroma_dc(pixel* src)
{
    int st0 = sum_top(src, 0, 4), st1 = sum_top(src, 4, 4);
    for (int k = 0; k < H / 4; k++) {
        int sl = sum_left(src, 4 * k, 4);
        // With st0 = 40, st1 = 80 and sl = 48, block row 0 gets (40 + 48 + 4) >> 3 = 11 and (80 +
        // 2) >> 2 = 20; a lower row with the same sums gets (48 + 2) >> 2 = 12 and (80 + 48 + 4)
        // >> 3 = 16.
        int left = k == 0 ? (st0 + sl + 4) >> 3 : (sl + 2) >> 2;
        int right = k == 0 ? (st1 + 2) >> 2 : (st1 + sl + 4) >> 3;
        fill(src, 0, 4 * k, 4, 4, left);
        fill(src, 4, 4 * k, 4, 4, right);
    }
}

template<int H>
void pred_chroma_dc_left(pixel* src)
{
    // Without the top row nothing tells the two blocks of a block row apart, so one value spans
    // all 8 columns.
    for (int k = 0; k < H / 4; k++)
        fill(src, 0, 4 * k, 8, 4, (sum_left(src, 4 * k, 4) + 2) >> 2);
}

template<int H>
void pred_chroma_dc_top(pixel* src)
{
    int st0 = sum_top(src, 0, 4), st1 = sum_top(src, 4, 4);
    // Without the left column every block row would get the same values, so each half is filled
    // over the full height at once.
    fill(src, 0, 0, 4, H, (st0 + 2) >> 2);
    fill(src, 4, 0, 4, H, (st1 + 2) >> 2);
}

// Plane prediction: gradients over the top row (half width HW) and left
// column (half height HH) about the centre, with top[-1] = left[-1] =
// corner. Every sample is clipped on its own.
template<int W, int H>
void pred_plane(pixel* src)
{
    const int hw = W / 2, hh = H / 2;
    const pixel* top = src - YATZ_FDEC_STRIDE;
    // Also called with y = -1, which is the same corner sample as top[-1].
    auto left = [src](int y) { return (int)src[y * YATZ_FDEC_STRIDE - 1]; };
    int gh = 0, gv = 0;
    // Sums mirrored pairs about index hw - 1, each weighted by its distance. The last pair, i =
    // hw, reaches the corner at top[-1].
    for (int i = 1; i <= hw; i++)
        gh += i * (top[hw - 1 + i] - top[hw - 1 - i]);
    for (int i = 1; i <= hh; i++)
        gv += i * (left(hh - 1 + i) - left(hh - 1 - i));
    // b and c are slopes in 1/32 sample per step; the factors make up for the different number of
    // pairs. A top row rising by 1 per sample gives gh = 60 at W = 8 and 408 at W = 16, and both
    // formulas then yield b = 32.
    int b = W == 16 ? (5 * gh + 32) >> 6 : (17 * gh + 16) >> 5;
    int c = H == 16 ? (5 * gv + 32) >> 6 : (17 * gv + 16) >> 5;
    // Value at (0, 0) in 1/32 units, with the 16 for rounding. At (hw - 1, hh - 1) the slope terms
    // cancel and the mean of the two far-end samples remains. Flat neighbours of 100 give base =
    // 3216, and 3216 >> 5 = 100 everywhere.
    int base = 16 * (left(H - 1) + top[W - 1]) - (hw - 1) * b - (hh - 1) * c + 16;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            row(src, y)[x] = clip_pixel((base + b * x + c * y) >> 5);
}

// Directional modes of an N x N block (4 or 8) on top[-1 ... 2N-1] and
// left[-1 ... N-1], both with the corner at index -1.
// Every index below stays within those ranges by the modes' geometry (in
// the vertical-right odd diagonals, for instance, y is odd, which keeps
// i - 2 at -1 or above), which GCC's range analysis cannot follow once
// -O3 unrolls and vectorises the loops: it reports indices it believes
// reach -2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template<int N>
struct DirNeighbours
{
    // Element 0 is the corner, hence the + 1 in the accessors. Both arrays hold a copy of it, so a
    // formula can run up to the corner from either side.
    int t[2 * N + 1];
    int l[N + 1];
    int top(int x) const { return t[x + 1]; }
    int left(int y) const { return l[y + 1]; }
    // p(-1, y) for y >= -1 and p(x, -1) for x >= -1.
    int p(int x, int y) const { return x < 0 ? left(y) : top(x); }
};

// Works from the copied neighbours in n, never from src, so the order in which samples are written
// does not matter.
template<int N>
void write_dir(pixel* src, int mode, const DirNeighbours<N>& n)
{
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            int v = 0;
            switch (mode) {
            case I_PRED_4x4_DDL:
                // The last sample would need top(2 * N), one past the row, so top(2 * N - 1) is
                // counted twice more in its place. For N = 4 that is index 8 where the row ends at
                // 7.
                v = x == N - 1 && y == N - 1 ? (n.top(2 * N - 2) + 3 * n.top(2 * N - 1) + 2) >> 2
                                             : f3(n.top(x + y), n.top(x + y + 1), n.top(x + y + 2));
                break;
            case I_PRED_4x4_DDR:
                // The value depends only on x - y: above the main diagonal it comes from the top
                // row, below it from the left column, and on it from both sides of the corner.
                if (x > y)
                    v = f3(n.top(x - y - 2), n.top(x - y - 1), n.top(x - y));
                else if (x < y)
                    v = f3(n.left(y - x - 2), n.left(y - x - 1), n.left(y - x));
                else
                    v = f3(n.top(0), n.top(-1), n.left(0));
                break;
            case I_PRED_4x4_VR: {
                // z picks the filter and i the top position. For N = 4, (2, 1) has z = 3 and i = 2
                // and filters top(0), top(1), top(2); (0, 3) has z = -3 and filters left(2),
                // left(1), left(0). The sign is tested before the parity because negative z leaves
                // the top row.
                int z = 2 * x - y, i = x - (y >> 1);
                if (z >= 0 && !(z & 1))
                    v = f2(n.top(i - 1), n.top(i));
                else if (z >= 0)
                    v = f3(n.top(i - 2), n.top(i - 1), n.top(i));
                else if (z == -1)
                    v = f3(n.left(0), n.left(-1), n.top(0));
                else
                    v = f3(n.left(y - 2 * x - 1), n.left(y - 2 * x - 2), n.left(y - 2 * x - 3));
                break;
            }
            case I_PRED_4x4_HD: {
                // The vertical-right case with x and y, and top and left, exchanged. For N = 4,
                // (3, 0) has z = -3 and filters top(2), top(1), top(0).
                int z = 2 * y - x, i = y - (x >> 1);
                if (z >= 0 && !(z & 1))
                    v = f2(n.left(i - 1), n.left(i));
                else if (z >= 0)
                    v = f3(n.left(i - 2), n.left(i - 1), n.left(i));
                else if (z == -1)
                    v = f3(n.left(0), n.left(-1), n.top(0));
                else
                    v = f3(n.top(x - 2 * y - 1), n.top(x - 2 * y - 2), n.top(x - 2 * y - 3));
                break;
            }
            case I_PRED_4x4_VL: {
                // The highest index read is i + 2 at the bottom-right sample: 6 for N = 4 and 12
                // for N = 8. The row is long enough, so no end case is needed.
                int i = x + (y >> 1);
                v = y & 1 ? f3(n.top(i), n.top(i + 1), n.top(i + 2)) : f2(n.top(i), n.top(i + 1));
                break;
            }
            default: { // HU
                // z counts half steps down the left column, which ends at left(N - 1). For N = 4,
                // z = 4 averages left(2) and left(3), z = 5 repeats left(3) inside the three-tap
                // filter, and any larger z is left(3) itself.
                int z = x + 2 * y, i = y + (x >> 1);
                if (z < 2 * N - 3)
                    v = z & 1 ? f3(n.left(i), n.left(i + 1), n.left(i + 2)) : f2(n.left(i), n.left(i + 1));
                else if (z == 2 * N - 3)
                    v = (n.left(N - 2) + 3 * n.left(N - 1) + 2) >> 2;
                else
                    v = n.left(N - 1);
                break;
            }
            }
            row(src, y)[x] = (pixel)v;
        }
}
#pragma GCC diagnostic pop

template<int MODE>
void pred_4x4_dir(pixel* src)
{
    DirNeighbours<4> n;
    // Takes the corner, the 4 samples above and the 4 above right whatever the mode is, so the row
    // above must be readable up to column 7.
    for (int x = -1; x < 8; x++)
        n.t[x + 1] = src[x - YATZ_FDEC_STRIDE];
    for (int y = -1; y < 4; y++)
        n.l[y + 1] = src[y * YATZ_FDEC_STRIDE - 1];
    write_dir<4>(src, MODE, n);
}

template<int MODE>
void pred_8x8_dir(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    // The edge array runs from the bottom of the left column up to the corner at 15 and on along
    // the top row, so left samples are fetched with a falling index. Entries 7 to 31 are copied;
    // the padding entries 6 and 32 are not.
    DirNeighbours<8> n;
    for (int x = -1; x < 16; x++)
        n.t[x + 1] = edge[16 + x];
    for (int y = -1; y < 8; y++)
        n.l[y + 1] = edge[14 - y];
    write_dir<8>(src, MODE, n);
}

// Both ends are included, so sum_edge(edge, 7, 14) adds 8 samples.
int sum_edge(const pixel* edge, int first, int last)
{
    int s = 0;
    for (int i = first; i <= last; i++)
        s += edge[i];
    return s;
}

} // namespace

void yatz_predict_16x16_v_c(pixel* src) { pred_v<16, 16>(src); }
void yatz_predict_16x16_h_c(pixel* src) { pred_h<16, 16>(src); }
void yatz_predict_16x16_dc_c(pixel* src) { pred_dc<16, 4>(src); }
void yatz_predict_16x16_dc_left_c(pixel* src) { pred_dc_left<16, 4>(src); }
void yatz_predict_16x16_dc_top_c(pixel* src) { pred_dc_top<16, 4>(src); }
void yatz_predict_16x16_dc_128_c(pixel* src) { pred_dc_128<16, 16>(src); }
void yatz_predict_16x16_p_c(pixel* src) { pred_plane<16, 16>(src); }

void yatz_predict_8x8c_v_c(pixel* src) { pred_v<8, 8>(src); }
void yatz_predict_8x8c_h_c(pixel* src) { pred_h<8, 8>(src); }
void yatz_predict_8x8c_dc_c(pixel* src) { pred_chroma_dc<8>(src); }
void yatz_predict_8x8c_dc_left_c(pixel* src) { pred_chroma_dc_left<8>(src); }
void yatz_predict_8x8c_dc_top_c(pixel* src) { pred_chroma_dc_top<8>(src); }
void yatz_predict_8x8c_dc_128_c(pixel* src) { pred_dc_128<8, 8>(src); }
void yatz_predict_8x8c_p_c(pixel* src) { pred_plane<8, 8>(src); }

void yatz_predict_8x16c_v_c(pixel* src) { pred_v<8, 16>(src); }
void yatz_predict_8x16c_h_c(pixel* src) { pred_h<8, 16>(src); }
void yatz_predict_8x16c_dc_c(pixel* src) { pred_chroma_dc<16>(src); }
void yatz_predict_8x16c_dc_left_c(pixel* src) { pred_chroma_dc_left<16>(src); }
void yatz_predict_8x16c_dc_top_c(pixel* src) { pred_chroma_dc_top<16>(src); }
void yatz_predict_8x16c_dc_128_c(pixel* src) { pred_dc_128<8, 16>(src); }
void yatz_predict_8x16c_p_c(pixel* src) { pred_plane<8, 16>(src); }

void yatz_predict_4x4_v_c(pixel* src) { pred_v<4, 4>(src); }
void yatz_predict_4x4_h_c(pixel* src) { pred_h<4, 4>(src); }
void yatz_predict_4x4_dc_c(pixel* src) { pred_dc<4, 2>(src); }
void yatz_predict_4x4_dc_left_c(pixel* src) { pred_dc_left<4, 2>(src); }
void yatz_predict_4x4_dc_top_c(pixel* src) { pred_dc_top<4, 2>(src); }
void yatz_predict_4x4_dc_128_c(pixel* src) { pred_dc_128<4, 4>(src); }
void yatz_predict_4x4_ddl_c(pixel* src) { pred_4x4_dir<I_PRED_4x4_DDL>(src); }
void yatz_predict_4x4_ddr_c(pixel* src) { pred_4x4_dir<I_PRED_4x4_DDR>(src); }
void yatz_predict_4x4_vr_c(pixel* src) { pred_4x4_dir<I_PRED_4x4_VR>(src); }
void yatz_predict_4x4_hd_c(pixel* src) { pred_4x4_dir<I_PRED_4x4_HD>(src); }
void yatz_predict_4x4_vl_c(pixel* src) { pred_4x4_dir<I_PRED_4x4_VL>(src); }
void yatz_predict_4x4_hu_c(pixel* src) { pred_4x4_dir<I_PRED_4x4_HU>(src); }

void yatz_predict_8x8_v_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            row(src, y)[x] = edge[16 + x];
}

void yatz_predict_8x8_h_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            row(src, y)[x] = edge[14 - y];
}

void yatz_predict_8x8_dc_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    // Entry 15, the corner, lies between the two ranges and is left out: 16 samples, rounded by 8
    // and shifted by 4.
    fill(src, 0, 0, 8, 8, (sum_edge(edge, 7, 14) + sum_edge(edge, 16, 23) + 8) >> 4);
}

void yatz_predict_8x8_dc_left_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    fill(src, 0, 0, 8, 8, (sum_edge(edge, 7, 14) + 4) >> 3);
}

void yatz_predict_8x8_dc_top_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    fill(src, 0, 0, 8, 8, (sum_edge(edge, 16, 23) + 4) >> 3);
}

// Takes the edge argument only to match the table's function type; it is not read, so no filtering
// is needed beforehand.
void yatz_predict_8x8_dc_128_c(pixel* src, pixel*)
{
    pred_dc_128<8, 8>(src);
}

void yatz_predict_8x8_ddl_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]) { pred_8x8_dir<I_PRED_4x4_DDL>(src, edge); }
void yatz_predict_8x8_ddr_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]) { pred_8x8_dir<I_PRED_4x4_DDR>(src, edge); }
void yatz_predict_8x8_vr_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]) { pred_8x8_dir<I_PRED_4x4_VR>(src, edge); }
void yatz_predict_8x8_hd_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]) { pred_8x8_dir<I_PRED_4x4_HD>(src, edge); }
void yatz_predict_8x8_vl_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]) { pred_8x8_dir<I_PRED_4x4_VL>(src, edge); }
void yatz_predict_8x8_hu_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]) { pred_8x8_dir<I_PRED_4x4_HU>(src, edge); }

// Smooths the neighbours of an 8x8 block into edge, and writes only the parts that filters asks
// for. All inputs are raw samples read from src, so no smoothed value feeds into another.
// neighbours tells which corner samples exist; a missing one is replaced by the nearest sample of
// the same side.
void yatz_predict_8x8_filter_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE], int neighbours, int filters)
{
    auto top = [src](int x) { return (int)src[x - YATZ_FDEC_STRIDE]; };
    auto left = [src](int y) { return (int)src[y * YATZ_FDEC_STRIDE - 1]; };
    const int corner = src[-1 - YATZ_FDEC_STRIDE];
    const bool lt = neighbours & YATZ_MB_TOPLEFT;
    const bool tr = neighbours & YATZ_MB_TOPRIGHT;
    if (filters & YATZ_PRED_FILTER_LEFT) {
        // The corner entry is written with the left part only, so a mode that uses it must request
        // YATZ_PRED_FILTER_LEFT. It reads top(0) and the corner without looking at neighbours.
        edge[15] = (pixel)f3(top(0), corner, left(0));
        edge[14] = (pixel)f3(lt ? corner : left(0), left(0), left(1));
        for (int y = 1; y <= 6; y++)
            edge[14 - y] = (pixel)f3(left(y - 1), left(y), left(y + 1));
        // There is no sample below left(7), so it is repeated. Entry 6 pads the array with the
        // same value.
        edge[7] = edge[6] = (pixel)((left(6) + 3 * left(7) + 2) >> 2);
    }
    if (filters & YATZ_PRED_FILTER_TOP) {
        edge[16] = (pixel)f3(lt ? corner : top(0), top(0), top(1));
        for (int x = 1; x <= 6; x++)
            edge[16 + x] = (pixel)f3(top(x - 1), top(x), top(x + 1));
        // The last top sample looks one column into the above-right block, so this entry depends
        // on tr even when the top-right part is not requested.
        edge[23] = (pixel)f3(top(6), top(7), tr ? top(8) : top(7));
        // Nested in the top case: asking for the top-right part without YATZ_PRED_FILTER_TOP
        // writes nothing.
        if (filters & YATZ_PRED_FILTER_TOPRIGHT) {
            if (tr) {
                for (int x = 8; x <= 14; x++)
                    edge[16 + x] = (pixel)f3(top(x - 1), top(x), top(x + 1));
                edge[31] = edge[32] = (pixel)((top(14) + 3 * top(15) + 2) >> 2);
            } else {
                // Filtering a row that repeats top(7) would give top(7) again, since (4 * v + 2)
                // >> 2 = v, so the value is stored directly.
                for (int x = 24; x <= 32; x++)
                    edge[x] = (pixel)top(7);
            }
        }
    }
}

void yatz_predict_16x16_init(uint32_t cpu, yatz_predict_t pf[7])
{
    pf[I_PRED_16x16_V] = yatz_predict_16x16_v_c;
    pf[I_PRED_16x16_H] = yatz_predict_16x16_h_c;
    pf[I_PRED_16x16_DC] = yatz_predict_16x16_dc_c;
    pf[I_PRED_16x16_P] = yatz_predict_16x16_p_c;
    pf[I_PRED_16x16_DC_LEFT] = yatz_predict_16x16_dc_left_c;
    pf[I_PRED_16x16_DC_TOP] = yatz_predict_16x16_dc_top_c;
    pf[I_PRED_16x16_DC_128] = yatz_predict_16x16_dc_128_c;
    // Has to come last: run earlier, any entry it stored would be overwritten by the portable ones
    // above.
    yatz_predict_16x16_init_mmx(cpu, pf);
}

// Shares its mode indices with the 8x16 chroma table below, so a caller can swap tables by chroma
// format without translating the mode.
void yatz_predict_8x8c_init(uint32_t cpu, yatz_predict_t pf[7])
{
    pf[I_PRED_CHROMA_DC] = yatz_predict_8x8c_dc_c;
    pf[I_PRED_CHROMA_H] = yatz_predict_8x8c_h_c;
    pf[I_PRED_CHROMA_V] = yatz_predict_8x8c_v_c;
    pf[I_PRED_CHROMA_P] = yatz_predict_8x8c_p_c;
    pf[I_PRED_CHROMA_DC_LEFT] = yatz_predict_8x8c_dc_left_c;
    pf[I_PRED_CHROMA_DC_TOP] = yatz_predict_8x8c_dc_top_c;
    pf[I_PRED_CHROMA_DC_128] = yatz_predict_8x8c_dc_128_c;
    yatz_predict_8x8c_init_mmx(cpu, pf);
}

void yatz_predict_8x16c_init(uint32_t cpu, yatz_predict_t pf[7])
{
    pf[I_PRED_CHROMA_DC] = yatz_predict_8x16c_dc_c;
    pf[I_PRED_CHROMA_H] = yatz_predict_8x16c_h_c;
    pf[I_PRED_CHROMA_V] = yatz_predict_8x16c_v_c;
    pf[I_PRED_CHROMA_P] = yatz_predict_8x16c_p_c;
    pf[I_PRED_CHROMA_DC_LEFT] = yatz_predict_8x16c_dc_left_c;
    pf[I_PRED_CHROMA_DC_TOP] = yatz_predict_8x16c_dc_top_c;
    pf[I_PRED_CHROMA_DC_128] = yatz_predict_8x16c_dc_128_c;
    yatz_predict_8x16c_init_mmx(cpu, pf);
}

// The nine prediction modes are followed through by three DC variants for blocks that lack the
// left side, the top side or both.
void yatz_predict_4x4_init(uint32_t cpu, yatz_predict_t pf[12])
{
    pf[I_PRED_4x4_V] = yatz_predict_4x4_v_c;
    pf[I_PRED_4x4_H] = yatz_predict_4x4_h_c;
    pf[I_PRED_4x4_DC] = yatz_predict_4x4_dc_c;
    pf[I_PRED_4x4_DDL] = yatz_predict_4x4_ddl_c;
    pf[I_PRED_4x4_DDR] = yatz_predict_4x4_ddr_c;
    pf[I_PRED_4x4_VR] = yatz_predict_4x4_vr_c;
    pf[I_PRED_4x4_HD] = yatz_predict_4x4_hd_c;
    pf[I_PRED_4x4_VL] = yatz_predict_4x4_vl_c;
    pf[I_PRED_4x4_HU] = yatz_predict_4x4_hu_c;
    pf[I_PRED_4x4_DC_LEFT] = yatz_predict_4x4_dc_left_c;
    pf[I_PRED_4x4_DC_TOP] = yatz_predict_4x4_dc_top_c;
    pf[I_PRED_4x4_DC_128] = yatz_predict_4x4_dc_128_c;
    yatz_predict_4x4_init_mmx(cpu, pf);
}

// Indexed by the 4x4 mode constants, although the entries have another signature because they take
// the edge array. predict_filter is written unconditionally, so it must not be null.
void yatz_predict_8x8_init(uint32_t cpu, yatz_predict8x8_t pf[12], yatz_predict_8x8_filter_t* predict_filter)
{
    pf[I_PRED_4x4_V] = yatz_predict_8x8_v_c;
    pf[I_PRED_4x4_H] = yatz_predict_8x8_h_c;
    pf[I_PRED_4x4_DC] = yatz_predict_8x8_dc_c;
    pf[I_PRED_4x4_DDL] = yatz_predict_8x8_ddl_c;
    pf[I_PRED_4x4_DDR] = yatz_predict_8x8_ddr_c;
    pf[I_PRED_4x4_VR] = yatz_predict_8x8_vr_c;
    pf[I_PRED_4x4_HD] = yatz_predict_8x8_hd_c;
    pf[I_PRED_4x4_VL] = yatz_predict_8x8_vl_c;
    pf[I_PRED_4x4_HU] = yatz_predict_8x8_hu_c;
    pf[I_PRED_4x4_DC_LEFT] = yatz_predict_8x8_dc_left_c;
    pf[I_PRED_4x4_DC_TOP] = yatz_predict_8x8_dc_top_c;
    pf[I_PRED_4x4_DC_128] = yatz_predict_8x8_dc_128_c;
    *predict_filter = yatz_predict_8x8_filter_c;
    // Gets the filter pointer as well as the table, so both must already hold their portable
    // entries here.
    yatz_predict_8x8_init_mmx(cpu, pf, predict_filter);
}
