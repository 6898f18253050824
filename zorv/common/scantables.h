// Coefficient scans of transform blocks, shared by the scan choice of a CU,
// residual coding and rate-distortion quantisation. A scan lists, for each
// coding position, the raster position (y * N + x) in the N x N block; a group
// scan lists the raster indexes of the 4x4 coefficient groups in the order
// residual coding visits them.
#ifndef ZORV_COMMON_SCANTABLES_H
#define ZORV_COMMON_SCANTABLES_H

#include <cstdint>

namespace zorv {

enum ScanType
{
    SCAN_DIAG,     // up-right diagonal
    SCAN_HOR,
    SCAN_VER,
    NUM_SCAN_TYPE
};

enum { NUM_SCAN_SIZE = 4 };    // 4x4, 8x8, 16x16, 32x32

// [type][log2 size - 2]. Coefficient scans go group by group: the groups in
// the group scan of the type, the 16 coefficients of each group in the 4x4
// scan of the type. 16x16 and 32x32 blocks are scanned diagonally whatever
// the type, so their three entries are the same tables. Group scans: the 4x4
// scan itself for 4x4 blocks, the 2x2 scan of the type for 8x8, the 4x4
// diagonal for 16x16 and the plain 8x8 diagonal for 32x32. Every table starts
// on a 32-byte boundary.
extern const uint16_t* const g_scanOrder[NUM_SCAN_TYPE][NUM_SCAN_SIZE];
extern const uint16_t* const g_scanOrderCG[NUM_SCAN_TYPE][NUM_SCAN_SIZE];

} // namespace zorv

#endif
