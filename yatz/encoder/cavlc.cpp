/*
 * Holds the CAVLC code-number tables, decides which inter macroblocks may use the 8x8 transform,
 * and runs the templates of cavlcsyntax.h with a Writer on h->out_bs, so whole macroblocks and
 * single blocks go to the same bit stream.
 */
#include "yatz/encoder/cavlc.h"

#include "yatz/encoder/cavlcsyntax.h"

// The 4:4:4 rows fill only 16 of 48 entries, since the pattern there has just luma bits.
const uint8_t yatz_cbp_to_golomb[2][2][48] = {
    {
        {0, 2, 3, 7, 4, 8, 17, 13, 5, 18, 9, 14, 10, 15, 16, 11, 1, 32, 33, 36, 34, 37, 44, 40,
         35, 45, 38, 41, 39, 42, 43, 19, 6, 24, 25, 20, 26, 21, 46, 28, 27, 47, 22, 29, 23, 30, 31, 12},
        {3, 29, 30, 17, 31, 18, 37, 8, 32, 38, 19, 9, 20, 10, 11, 2, 16, 33, 34, 21, 35, 22, 39, 4,
         36, 40, 23, 5, 24, 6, 7, 1, 41, 42, 43, 25, 44, 26, 46, 12, 45, 47, 27, 13, 28, 14, 15, 0},
    },
    {
        {0, 1, 2, 5, 3, 6, 14, 10, 4, 15, 7, 11, 8, 12, 13, 9},
        {1, 10, 11, 6, 12, 7, 14, 2, 13, 15, 8, 3, 9, 4, 5, 0},
    },
};

// 255 marks the mixed-list types, which have no 16x16 form.
const uint8_t yatz_mb_type_b_to_golomb[3][9] = {
    {4, 8, 12, 10, 6, 14, 16, 18, 20},
    {5, 9, 13, 11, 7, 15, 17, 19, 21},
    {1, 255, 255, 255, 2, 255, 255, 255, 3},
};

const uint8_t yatz_subpartition_p_to_golomb[4] = {3, 1, 2, 0};
const uint8_t yatz_subpartition_b_to_golomb[13] = {10, 4, 5, 1, 11, 6, 7, 2, 12, 8, 9, 3, 0};

int yatz_transform_8x8_allowed(yatz_encoder* h)
{
    const yatz_macroblock_state& mb = h->mb;
    if (mb.i_type == YATZ_P_8x8)
    {
        for (int i = 0; i < 4; i++)
            if (mb.i_sub_partition[i] != YATZ_D_L0_8x8)
                return 0;
        return 1;
    }
    // The range test depends on the enum order: B_SKIP must stay outside B_DIRECT to B_8x8.
    return mb.i_type == YATZ_P_L0 || (mb.i_type >= YATZ_B_DIRECT && mb.i_type <= YATZ_B_8x8);
}

void yatz_macroblock_write_cavlc(yatz_encoder* h)
{
    yatz_cavlc::Writer o{&h->out_bs};
    yatz_cavlc::macroblock(h, o);
}

int yatz_cavlc_block_residual_internal(yatz_encoder* h, int cat, dctcoef* l, int ct)
{
    yatz_cavlc::Writer o{&h->out_bs};
    return yatz_cavlc::block_residual(h, o, cat, l, ct);
}
