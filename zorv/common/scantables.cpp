#include "zorv/common/scantables.h"

namespace zorv {

namespace {

// Every table is generated at compile time from the two elementary orders
// of a square grid: up-right diagonal and raster (horizontal); the vertical
// order is the raster order of the transposed grid.
struct ScanStore
{
    alignas(32) uint16_t diag4[16];
    alignas(32) uint16_t hor4[16];
    alignas(32) uint16_t ver4[16];
    alignas(32) uint16_t diag2[4];
    alignas(32) uint16_t hor2[4];
    alignas(32) uint16_t ver2[4];
    alignas(32) uint16_t diag8Plain[64];
    alignas(32) uint16_t diag8[64];
    alignas(32) uint16_t hor8[64];
    alignas(32) uint16_t ver8[64];
    alignas(32) uint16_t diag16[256];
    alignas(32) uint16_t diag32[1024];
};

// Up-right diagonal of an n x n grid: each anti-diagonal from its bottom-left
// end to its top-right end, starting at the top-left corner.
constexpr void diagonal(uint16_t* out, int n)
{
    int i = 0;
    for (int sum = 0; i < n * n; sum++)
        for (int y = sum; y >= 0; y--)
        {
            const int x = sum - y;
            if (x < n && y < n)
                out[i++] = (uint16_t)(y * n + x);
        }
}

constexpr void horizontal(uint16_t* out, int n)
{
    for (int i = 0; i < n * n; i++)
        out[i] = (uint16_t)i;
}

constexpr void vertical(uint16_t* out, int n)
{
    for (int i = 0; i < n * n; i++)
        out[i] = (uint16_t)((i % n) * n + i / n);
}

// The coefficient scan of a (4 g) x (4 g) block: groups in groupScan order,
// positions inside each group in the 4x4 scan.
constexpr void grouped(uint16_t* out, int g, const uint16_t* groupScan, const uint16_t* scan4)
{
    const int n = 4 * g;
    for (int k = 0; k < g * g; k++)
    {
        const int gx = groupScan[k] % g, gy = groupScan[k] / g;
        for (int j = 0; j < 16; j++)
        {
            const int x = 4 * gx + scan4[j] % 4, y = 4 * gy + scan4[j] / 4;
            out[16 * k + j] = (uint16_t)(y * n + x);
        }
    }
}

constexpr ScanStore build()
{
    ScanStore s{};
    diagonal(s.diag4, 4);
    horizontal(s.hor4, 4);
    vertical(s.ver4, 4);
    diagonal(s.diag2, 2);
    horizontal(s.hor2, 2);
    vertical(s.ver2, 2);
    diagonal(s.diag8Plain, 8);
    grouped(s.diag8, 2, s.diag2, s.diag4);
    grouped(s.hor8, 2, s.hor2, s.hor4);
    grouped(s.ver8, 2, s.ver2, s.ver4);
    grouped(s.diag16, 4, s.diag4, s.diag4);
    grouped(s.diag32, 8, s.diag8Plain, s.diag4);
    return s;
}

constexpr ScanStore s_scans = build();

} // anonymous namespace

const uint16_t* const g_scanOrder[NUM_SCAN_TYPE][NUM_SCAN_SIZE] = {
    { s_scans.diag4, s_scans.diag8, s_scans.diag16, s_scans.diag32 },
    { s_scans.hor4,  s_scans.hor8,  s_scans.diag16, s_scans.diag32 },
    { s_scans.ver4,  s_scans.ver8,  s_scans.diag16, s_scans.diag32 },
};

const uint16_t* const g_scanOrderCG[NUM_SCAN_TYPE][NUM_SCAN_SIZE] = {
    { s_scans.diag4, s_scans.diag2, s_scans.diag4, s_scans.diag8Plain },
    { s_scans.hor4,  s_scans.hor2,  s_scans.diag4, s_scans.diag8Plain },
    { s_scans.ver4,  s_scans.ver2,  s_scans.diag4, s_scans.diag8Plain },
};

} // namespace zorv
