// Fills of the current macroblock's reference and vector cache over a
// rectangle of 4x4 blocks (column x, row y, w x h blocks).
#ifndef YATZ_ENCODER_ANALYSE_CACHEFILL_H
#define YATZ_ENCODER_ANALYSE_CACHEFILL_H

#include "yatz/common/common.h"
#include "yatz/common/macroblock.h"
#include "yatz/encoder/me.h"

#include <cstdint>
#include <cstring>

// Cache slot of the 4x4 block at column x, row y of the macroblock.
inline int yatz_cache_slot(int x, int y) { return 12 + x + 8 * y; }

// Rectangles are 1, 2 or 4 blocks wide: a row is then one store of the
// repeated value.
inline void yatz_cache_fill_ref(yatz_encoder* h, int list, int x, int y, int w, int hgt, int ref)
{
    const uint32_t v = 0x01010101u * (uint8_t)ref;
    int8_t* row = &h->mb.cache.ref[list][yatz_cache_slot(x, y)];
    for (int j = 0; j < hgt; j++, row += 8)
        if (w == 4)
            memcpy(row, &v, 4);
        else if (w == 2)
            memcpy(row, &v, 2);
        else
            row[0] = (int8_t)ref;
}

// The vector is read once: it may lie in the cache itself (the skip vector),
// and the stores would otherwise make every element reread it.
inline void yatz_cache_fill_mv(yatz_encoder* h, int list, int x, int y, int w, int hgt, const int16_t mv[2])
{
    uint32_t v;
    memcpy(&v, mv, 4);
    int16_t(*row)[2] = &h->mb.cache.mv[list][yatz_cache_slot(x, y)];
    for (int j = 0; j < hgt; j++, row += 8)
        for (int i = 0; i < w; i++)
            memcpy(row[i], &v, 4);
}

inline void yatz_cache_fill_mvd(yatz_encoder* h, int list, int x, int y, int w, int hgt)
{
    for (int j = y; j < y + hgt; j++)
        for (int i = x; i < x + w; i++)
            h->mb.cache.mvd[list][yatz_cache_slot(i, j)][0] = h->mb.cache.mvd[list][yatz_cache_slot(i, j)][1] = 0;
}

// Reference and vector of one list over a block, or the list unused.
inline void yatz_cache_fill_list(yatz_encoder* h, int list, int x, int y, int w, int hgt, const yatz_me_block* m)
{
    if (m)
    {
        yatz_cache_fill_ref(h, list, x, y, w, hgt, m->ref_index);
        yatz_cache_fill_mv(h, list, x, y, w, hgt, m->mv);
    }
    else
    {
        static const int16_t zero[2] = {0, 0};
        yatz_cache_fill_ref(h, list, x, y, w, hgt, YATZ_REF_UNUSED);
        yatz_cache_fill_mv(h, list, x, y, w, hgt, zero);
        yatz_cache_fill_mvd(h, list, x, y, w, hgt);
    }
}

#endif
