// The one numbering of a CTU's 4x4 luma partitions and the constant tables
// that convert it. Partitions are numbered in z-order (Morton order) from 0 at
// the CTU's top-left corner; a CU of depth d covers (CTU size / 4)^2 >> 2d
// consecutive indices from its first one. The tables are laid out for a 64x64
// CTU; smaller CTUs use their leading entries, which is why the raster form is
// always 16 units wide.
#ifndef ZORV_COMMON_PARTITIONTABLES_H
#define ZORV_COMMON_PARTITIONTABLES_H

#include <cstdint>

namespace zorv {

enum
{
    MAX_LOG2_CU_SIZE   = 6,
    MAX_CU_SIZE        = 1 << MAX_LOG2_CU_SIZE,
    MIN_LOG2_CU_SIZE   = 3,
    LOG2_UNIT_SIZE     = 2,                        // a partition is 4x4 luma samples
    UNIT_SIZE          = 1 << LOG2_UNIT_SIZE,
    NUM_CU_DEPTH       = MAX_LOG2_CU_SIZE - MIN_LOG2_CU_SIZE + 1,
    MAX_NUM_PARTITIONS = (MAX_CU_SIZE / UNIT_SIZE) * (MAX_CU_SIZE / UNIT_SIZE),
    RASTER_SIZE        = MAX_CU_SIZE / UNIT_SIZE,  // row length of the raster form
    MAX_NUM_REF        = 16,                       // references per list
    MAX_NUM_REF_PICS   = 16                        // entries of a reference picture set
};

// z-order index -> raster index (row * 16 + column) and back.
extern const uint32_t g_zscanToRaster[MAX_NUM_PARTITIONS];
extern const uint32_t g_rasterToZscan[MAX_NUM_PARTITIONS];

// z-order index -> luma offset of the partition from the CTU origin.
extern const uint8_t g_zscanToPelX[MAX_NUM_PARTITIONS];
extern const uint8_t g_zscanToPelY[MAX_NUM_PARTITIONS];

// [row][column] of an 8x8 grid -> its z-order index.
extern const uint32_t g_depthScanIdx[8][8];

// floor(log2(i)) for 1..64; entry 0 is 0.
extern const uint8_t g_log2Size[MAX_CU_SIZE + 1];

} // namespace zorv

#endif
