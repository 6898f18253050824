// The cache fillers: one template per element kind, instantiated per size.
#include "yatz/common/rectangle.h"

#include "yatz/common/common.h"

#include <cstring>

namespace {

// Rows of the 8-wide arrays are 8 elements apart.
template<int W, int H, typename T>
void fill(void* slot, T value)
{
    // Counted in bytes, so one row step of 8 * sizeof(T) is 32 for vectors, 16 for MV differences
    // and 8 for references.
    uint8_t* row = (uint8_t*)slot;
    // Built once and copied by memcpy, which asks nothing of the slot's alignment or declared
    // type.
    T line[W];
    for (int x = 0; x < W; x++)
        line[x] = value;
    // Only W elements of a row change; the 8 - W elements up to the next row keep their values.
    // fill<2, 4, uint16_t> writes 4 bytes at each of the offsets 0, 16, 32 and 48 from slot.
    for (int y = 0; y < H; y++, row += 8 * sizeof(T))
        memcpy(row, line, sizeof(line));
}

template<int W, int H>
void fill_mv(void* slot, uint32_t mv)
{
    fill<W, H, uint32_t>(slot, mv);
}
template<int W, int H>
void fill_mvd(void* slot, uint16_t mvd)
{
    fill<W, H, uint16_t>(slot, mvd);
}
template<int W, int H>
void fill_ref(void* slot, int8_t ref)
{
    fill<W, H, int8_t>(slot, ref);
}

} // namespace

void yatz_macroblock_cache_mv_1_1(void* s, uint32_t v) { fill_mv<1, 1>(s, v); }
void yatz_macroblock_cache_mv_2_1(void* s, uint32_t v) { fill_mv<2, 1>(s, v); }
void yatz_macroblock_cache_mv_1_2(void* s, uint32_t v) { fill_mv<1, 2>(s, v); }
void yatz_macroblock_cache_mv_2_2(void* s, uint32_t v) { fill_mv<2, 2>(s, v); }
void yatz_macroblock_cache_mv_4_2(void* s, uint32_t v) { fill_mv<4, 2>(s, v); }
void yatz_macroblock_cache_mv_2_4(void* s, uint32_t v) { fill_mv<2, 4>(s, v); }
void yatz_macroblock_cache_mv_4_4(void* s, uint32_t v) { fill_mv<4, 4>(s, v); }
void yatz_macroblock_cache_mvd_1_1(void* s, uint16_t v) { fill_mvd<1, 1>(s, v); }
void yatz_macroblock_cache_mvd_2_1(void* s, uint16_t v) { fill_mvd<2, 1>(s, v); }
void yatz_macroblock_cache_mvd_1_2(void* s, uint16_t v) { fill_mvd<1, 2>(s, v); }
void yatz_macroblock_cache_mvd_2_2(void* s, uint16_t v) { fill_mvd<2, 2>(s, v); }
void yatz_macroblock_cache_mvd_4_2(void* s, uint16_t v) { fill_mvd<4, 2>(s, v); }
void yatz_macroblock_cache_mvd_2_4(void* s, uint16_t v) { fill_mvd<2, 4>(s, v); }
void yatz_macroblock_cache_mvd_4_4(void* s, uint16_t v) { fill_mvd<4, 4>(s, v); }
// Gives index 0 of the reference table a target that asserts rather than a null pointer; the 1x2
// form does the same for index 2.
void yatz_macroblock_cache_ref_1_1(void*, int8_t) { yatz_assert(0); }
void yatz_macroblock_cache_ref_2_1(void* s, int8_t v) { fill_ref<2, 1>(s, v); }
void yatz_macroblock_cache_ref_1_2(void*, int8_t) { yatz_assert(0); }
void yatz_macroblock_cache_ref_2_2(void* s, int8_t v) { fill_ref<2, 2>(s, v); }
void yatz_macroblock_cache_ref_4_2(void* s, int8_t v) { fill_ref<4, 2>(s, v); }
void yatz_macroblock_cache_ref_2_4(void* s, int8_t v) { fill_ref<2, 4>(s, v); }
void yatz_macroblock_cache_ref_4_4(void* s, int8_t v) { fill_ref<4, 4>(s, v); }

// The position encodes the size, so entries cannot be reordered: 2x2 is 2 + 4 - 3 = 3 and 4x4 is 4
// + 8 - 3 = 9. A 4x1 block would also give 3 and run the 2x2 filler, and 1x4 gives 6, a null
// entry, so callers must keep to the sizes present here.
yatz_cache_mv_fn const yatz_cache_mv_func_table[10] = {
    yatz_macroblock_cache_mv_1_1, yatz_macroblock_cache_mv_2_1, yatz_macroblock_cache_mv_1_2,
    yatz_macroblock_cache_mv_2_2, nullptr, yatz_macroblock_cache_mv_4_2, nullptr,
    yatz_macroblock_cache_mv_2_4, nullptr, yatz_macroblock_cache_mv_4_4,
};
yatz_cache_mvd_fn const yatz_cache_mvd_func_table[10] = {
    yatz_macroblock_cache_mvd_1_1, yatz_macroblock_cache_mvd_2_1, yatz_macroblock_cache_mvd_1_2,
    yatz_macroblock_cache_mvd_2_2, nullptr, yatz_macroblock_cache_mvd_4_2, nullptr,
    yatz_macroblock_cache_mvd_2_4, nullptr, yatz_macroblock_cache_mvd_4_4,
};
// Laid out like the two tables above, so one computed index serves vectors, differences and
// references alike; for references W must be at least 2.
yatz_cache_ref_fn const yatz_cache_ref_func_table[10] = {
    yatz_macroblock_cache_ref_1_1, yatz_macroblock_cache_ref_2_1, yatz_macroblock_cache_ref_1_2,
    yatz_macroblock_cache_ref_2_2, nullptr, yatz_macroblock_cache_ref_4_2, nullptr,
    yatz_macroblock_cache_ref_2_4, nullptr, yatz_macroblock_cache_ref_4_4,
};
