// The neighbours the three-mode intra members read, and the member
// definitions around each unit's row loop (pixel-intra-sse.h,
// pixel-intra-mmx2.cpp). Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_INTRA_H
#define YATZ_COMMON_X86_PIXEL_INTRA_H

#include "yatz/common/dct.h"
#include "yatz/common/x86/pixel.h"

namespace {

// The neighbours of one block: the row above (W samples), the left column
// (H samples) and the DC value of each quadrant (top-left, top-right,
// bottom-left, bottom-right; one value for luma blocks).
struct IntraEdges
{
    const pixel* top;
    int left[16];
    int dc[4];
};

// Neighbours of a block in the reconstruction buffer: the row above and
// the left column only (never the corner, the top-right or the block).
template<int W, int H>
IntraEdges edges_of(const pixel* fdec)
{
    IntraEdges e;
    e.top = fdec - YATZ_FDEC_STRIDE;
    int st = 0, sl = 0;
    for (int i = 0; i < W; i++)
        st += e.top[i];
    for (int y = 0; y < H; y++)
        sl += e.left[y] = fdec[y * YATZ_FDEC_STRIDE - 1];
    const int shift = W == 4 ? 3 : W == 8 ? 4 : 5;
    const int dc = (st + sl + (1 << (shift - 1))) >> shift;
    for (int& d : e.dc)
        d = dc;
    return e;
}

// The 8x8 chroma neighbours: one DC value per 4x4 quadrant, the top-right
// from the row above alone, the bottom-left from the left column alone.
inline IntraEdges chroma_edges_of(const pixel* fdec)
{
    IntraEdges e = edges_of<8, 8>(fdec);
    int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
    for (int i = 0; i < 4; i++) {
        t0 += e.top[i];
        t1 += e.top[4 + i];
        l0 += e.left[i];
        l1 += e.left[4 + i];
    }
    e.dc[0] = (t0 + l0 + 4) >> 3;
    e.dc[1] = (t1 + 2) >> 2;
    e.dc[2] = (l1 + 2) >> 2;
    e.dc[3] = (t1 + l1 + 4) >> 3;
    return e;
}

// The 8x8 luma neighbours from the filtered edge array: E[16 + x] above,
// E[14 - y] on the left.
inline IntraEdges luma_edges_of(const pixel* edge)
{
    IntraEdges e;
    e.top = edge + 16;
    int s = 0;
    for (int i = 0; i < 8; i++)
        s += e.top[i] + (e.left[i] = edge[14 - i]);
    for (int& d : e.dc)
        d = (s + 8) >> 4;
    return e;
}

} // namespace

// Member definitions: luma results V, H, DC; chroma DC, H, V.
#define YATZ_X86_DEFINE_INTRA_SAD(name, edges, rows)        \
    extern "C" void name(pixel* fenc, pixel* fdec, int costs[3]) \
    {                                                        \
        const IntraEdges e = edges(fdec);                    \
        rows(fenc, e, costs[0], costs[1], costs[2]);         \
    }
#define YATZ_X86_DEFINE_INTRA_SAD_CHROMA(name, rows)           \
    extern "C" void name(pixel* fenc, pixel* fdec, int costs[3]) \
    {                                                          \
        const IntraEdges e = chroma_edges_of(fdec);              \
        rows(fenc, e, costs[2], costs[1], costs[0]);           \
    }
#define YATZ_X86_DEFINE_INTRA_SAD_8x8(name, rows)                                 \
    extern "C" void name(pixel* fenc, pixel edge[YATZ_PRED_EDGE_SIZE], int costs[3]) \
    {                                                                             \
        const IntraEdges e = luma_edges_of(edge);                                   \
        rows(fenc, e, costs[0], costs[1], costs[2]);                              \
    }

#endif
