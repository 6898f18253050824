// Models of the H.264 decoding equations the residual and loop-filter
// kernels must agree with, written from the standard's formulation (matrix
// rows = vertical position or frequency, columns = horizontal) and its
// tables, independently of the kernels' own transposed layout.
#ifndef TESTS_YATZ_H264MODEL_H
#define TESTS_YATZ_H264MODEL_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace h264 {

const int kBitDepth = YATZ_BIT_DEPTH;
const int kMaxSample = (1 << kBitDepth) - 1;

inline int clip1(int v)
{
    return std::min(std::max(v, 0), kMaxSample);
}
inline int clip3(int lo, int hi, int v)
{
    return std::min(std::max(v, lo), hi);
}

// Residual of a 4x4 block of scaled coefficients d[i][j] (row i, column j).
inline void inverse4x4(const int d[4][4], int r[4][4])
{
    int f[4][4], h[4][4];
    for (int i = 0; i < 4; i++) {
        int e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
        int e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
        f[i][0] = e0 + e3;
        f[i][1] = e1 + e2;
        f[i][2] = e1 - e2;
        f[i][3] = e0 - e3;
    }
    for (int j = 0; j < 4; j++) {
        int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        h[0][j] = g0 + g3;
        h[1][j] = g1 + g2;
        h[2][j] = g1 - g2;
        h[3][j] = g0 - g3;
    }
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r[i][j] = (h[i][j] + 32) >> 6;
}

// The one-dimensional 8-point inverse of the 8x8 residual transform.
inline void inverse8(const int* d, int stride, int* g, int gstride)
{
    int e0 = d[0] + d[4 * stride];
    int e1 = -d[3 * stride] + d[5 * stride] - d[7 * stride] - (d[7 * stride] >> 1);
    int e2 = d[0] - d[4 * stride];
    int e3 = d[1 * stride] + d[7 * stride] - d[3 * stride] - (d[3 * stride] >> 1);
    int e4 = (d[2 * stride] >> 1) - d[6 * stride];
    int e5 = -d[1 * stride] + d[7 * stride] + d[5 * stride] + (d[5 * stride] >> 1);
    int e6 = d[2 * stride] + (d[6 * stride] >> 1);
    int e7 = d[3 * stride] + d[5 * stride] + d[1 * stride] + (d[1 * stride] >> 1);
    int f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
    int f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    g[0 * gstride] = f0 + f7;
    g[1 * gstride] = f2 + f5;
    g[2 * gstride] = f4 + f3;
    g[3 * gstride] = f6 + f1;
    g[4 * gstride] = f6 - f1;
    g[5 * gstride] = f4 - f3;
    g[6 * gstride] = f2 - f5;
    g[7 * gstride] = f0 - f7;
}

inline void inverse8x8(const int d[8][8], int r[8][8])
{
    int g[8][8], m[8][8];
    for (int i = 0; i < 8; i++)
        inverse8(&d[i][0], 1, &g[i][0], 1);
    for (int j = 0; j < 8; j++)
        inverse8(&g[0][j], 8, &m[0][j], 8);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            r[i][j] = (m[i][j] + 32) >> 6;
}

// The 4x4 Hadamard of the luma DC, f = H c H.
inline void hadamard4x4(const int c[4][4], int f[4][4])
{
    static const int H[4][4] = { { 1, 1, 1, 1 }, { 1, 1, -1, -1 }, { 1, -1, -1, 1 }, { 1, -1, 1, -1 } };
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            int s = 0;
            for (int a = 0; a < 4; a++)
                for (int b = 0; b < 4; b++)
                    s += H[i][a] * c[a][b] * H[b][j];
            f[i][j] = s;
        }
}

// normAdjust4x4(m, i, j) and normAdjust8x8(m, i, j).
inline int normAdjust4x4(int m, int i, int j)
{
    static const int v[6][3] = { { 10, 16, 13 }, { 11, 18, 14 }, { 13, 20, 16 },
                                 { 14, 23, 18 }, { 16, 25, 20 }, { 18, 29, 23 } };
    if (i % 2 == 0 && j % 2 == 0)
        return v[m][0];
    if (i % 2 == 1 && j % 2 == 1)
        return v[m][1];
    return v[m][2];
}

inline int normAdjust8x8(int m, int i, int j)
{
    static const int v[6][6] = { { 20, 18, 32, 19, 25, 24 }, { 22, 19, 35, 21, 28, 26 }, { 26, 23, 42, 24, 33, 31 },
                                 { 28, 25, 45, 26, 35, 33 }, { 32, 28, 51, 30, 40, 38 }, { 36, 32, 58, 34, 46, 43 } };
    if (i % 4 == 0 && j % 4 == 0)
        return v[m][0];
    if (i % 2 == 1 && j % 2 == 1)
        return v[m][1];
    if (i % 4 == 2 && j % 4 == 2)
        return v[m][2];
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return v[m][3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return v[m][4];
    return v[m][5];
}

// Scaling of a 4x4 AC/residual coefficient (not the DC of Intra16x16 or
// chroma) with LevelScale4x4 = ls.
inline int scale4x4(int c, int ls, int qP)
{
    if (qP >= 24)
        return (c * ls) * (1 << (qP / 6 - 4)); // << of the standard, on negative values too
    return (c * ls + (1 << (3 - qP / 6))) >> (4 - qP / 6);
}

inline int scale8x8(int c, int ls, int qP)
{
    if (qP >= 36)
        return (c * ls) * (1 << (qP / 6 - 6));
    return (c * ls + (1 << (5 - qP / 6))) >> (6 - qP / 6);
}

// Intra16x16 luma DC and 4:2:2 chroma DC (with qP,DC = QP'c + 3).
inline int scaleDc(int f, int ls, int qP)
{
    if (qP >= 36)
        return (f * ls) * (1 << (qP / 6 - 6));
    return (f * ls + (1 << (5 - qP / 6))) >> (6 - qP / 6);
}

// 4:2:0 chroma DC of the 2x2 transform.
inline int scaleDc420(int f, int ls, int qP)
{
    return ((f * ls) * (1 << (qP / 6))) >> 5;
}

// ---- deblocking ----

// Table 8-16 (alpha', beta') and 8-17 (tC0' for bS 1, 2, 3) by indexA / indexB.
const int kAlpha[52] = { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   4,   4,
                         5,  6,  7,  8,  9,  10, 12, 13, 15, 17,  20,  22,  25,  28,  32,  36,  40,  45,
                         50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255 };
const int kBeta[52] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4,
                        6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18 };
const int kTc0[52][3] = {
    { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 },
    { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 },
    { 0, 0, 0 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 1, 1 }, { 0, 1, 1 }, { 1, 1, 1 },
    { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 2 }, { 1, 1, 2 }, { 1, 1, 2 }, { 1, 1, 2 }, { 1, 2, 3 },
    { 1, 2, 3 }, { 2, 2, 3 }, { 2, 2, 4 }, { 2, 3, 4 }, { 2, 3, 4 }, { 3, 3, 5 }, { 3, 4, 6 }, { 3, 4, 6 },
    { 4, 5, 7 }, { 4, 5, 8 }, { 4, 6, 9 }, { 5, 7, 10 }, { 6, 8, 11 }, { 6, 8, 13 }, { 7, 10, 14 }, { 8, 11, 16 },
    { 9, 12, 18 }, { 10, 13, 20 }, { 11, 15, 23 }, { 13, 17, 25 },
};

// One line p[0..3] = p0..p3, q[0..3] = q0..q3 of an edge with strength bS,
// thresholds of indexA / indexB at this bit depth, filtered in place.
inline void filterLine(int p[4], int q[4], int bS, int indexA, int indexB, bool chroma)
{
    const int scale = 1 << (kBitDepth - 8);
    const int alpha = kAlpha[indexA] * scale, beta = kBeta[indexB] * scale;
    if (!(bS && abs(p[0] - q[0]) < alpha && abs(p[1] - p[0]) < beta && abs(q[1] - q[0]) < beta))
        return;
    const int p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3], q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    const int ap = abs(p2 - p0), aq = abs(q2 - q0);
    if (bS < 4) {
        const int tc0 = kTc0[indexA][bS - 1] * scale;
        const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta) + (aq < beta);
        const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        p[0] = clip1(p0 + delta);
        q[0] = clip1(q0 - delta);
        if (!chroma && ap < beta)
            p[1] = p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1);
        if (!chroma && aq < beta)
            q[1] = q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1);
        return;
    }
    if (!chroma && ap < beta && abs(p0 - q0) < ((alpha >> 2) + 2)) {
        p[0] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
        p[1] = (p2 + p1 + p0 + q0 + 2) >> 2;
        p[2] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
    } else
        p[0] = (2 * p1 + p0 + q1 + 2) >> 2;
    if (!chroma && aq < beta && abs(p0 - q0) < ((alpha >> 2) + 2)) {
        q[0] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
        q[1] = (p0 + q0 + q1 + q2 + 2) >> 2;
        q[2] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
    } else
        q[0] = (2 * q1 + q0 + p1 + 2) >> 2;
}

} // namespace h264

#endif
