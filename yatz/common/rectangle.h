// Fillers writing one value into a W x H block (in 4x4 blocks) of an 8-wide
// cache array with whole-word stores, reached through tables indexed
// W + 2H - 3. Vectors are packed 32-bit words, MV differences 16-bit byte
// pairs, references bytes.
#ifndef YATZ_COMMON_RECTANGLE_H
#define YATZ_COMMON_RECTANGLE_H

#include <cstdint>

#include "yatz/common/bitdepth.h"

typedef YATZ_REGARGS void (*yatz_cache_mv_fn)(void* mv_slot, uint32_t mv);
typedef YATZ_REGARGS void (*yatz_cache_mvd_fn)(void* mvd_slot, uint16_t mvd);
typedef YATZ_REGARGS void (*yatz_cache_ref_fn)(void* ref_slot, int8_t ref);

// Sizes 1x1, 2x1, 1x2, 2x2, 4x2, 2x4, 4x4; entries 4, 6 and 8 are empty. A
// reference is kept per 8x8 block: its 1x1 and 1x2 fillers stop the process.
extern yatz_cache_mv_fn const yatz_cache_mv_func_table[10];
extern yatz_cache_mvd_fn const yatz_cache_mvd_func_table[10];
extern yatz_cache_ref_fn const yatz_cache_ref_func_table[10];

YATZ_REGARGS void yatz_macroblock_cache_mv_1_1(void* slot, uint32_t v);
YATZ_REGARGS void yatz_macroblock_cache_mv_2_1(void* slot, uint32_t v);
YATZ_REGARGS void yatz_macroblock_cache_mv_1_2(void* slot, uint32_t v);
YATZ_REGARGS void yatz_macroblock_cache_mv_2_2(void* slot, uint32_t v);
YATZ_REGARGS void yatz_macroblock_cache_mv_4_2(void* slot, uint32_t v);
YATZ_REGARGS void yatz_macroblock_cache_mv_2_4(void* slot, uint32_t v);
YATZ_REGARGS void yatz_macroblock_cache_mv_4_4(void* slot, uint32_t v);
YATZ_REGARGS void yatz_macroblock_cache_mvd_1_1(void* slot, uint16_t v);
YATZ_REGARGS void yatz_macroblock_cache_mvd_2_1(void* slot, uint16_t v);
YATZ_REGARGS void yatz_macroblock_cache_mvd_1_2(void* slot, uint16_t v);
YATZ_REGARGS void yatz_macroblock_cache_mvd_2_2(void* slot, uint16_t v);
YATZ_REGARGS void yatz_macroblock_cache_mvd_4_2(void* slot, uint16_t v);
YATZ_REGARGS void yatz_macroblock_cache_mvd_2_4(void* slot, uint16_t v);
YATZ_REGARGS void yatz_macroblock_cache_mvd_4_4(void* slot, uint16_t v);
YATZ_REGARGS void yatz_macroblock_cache_ref_1_1(void* slot, int8_t v);
YATZ_REGARGS void yatz_macroblock_cache_ref_2_1(void* slot, int8_t v);
YATZ_REGARGS void yatz_macroblock_cache_ref_1_2(void* slot, int8_t v);
YATZ_REGARGS void yatz_macroblock_cache_ref_2_2(void* slot, int8_t v);
YATZ_REGARGS void yatz_macroblock_cache_ref_4_2(void* slot, int8_t v);
YATZ_REGARGS void yatz_macroblock_cache_ref_2_4(void* slot, int8_t v);
YATZ_REGARGS void yatz_macroblock_cache_ref_4_4(void* slot, int8_t v);

inline uint32_t yatz_pack_mv(int x, int y)
{
    return (uint16_t)x | ((uint32_t)(uint16_t)y << 16);
}

#endif
