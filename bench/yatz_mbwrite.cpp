// Times both macroblock writers and their counting forms per macroblock on
// I_4x4, I_16x16, P_L0 16x16 and P_8x8 macroblocks (4x4 sub-blocks, sixteen
// vector differences) of random levels, and the CABAC counting forms per
// element: a dense 4x4 block, a dense 8x8 block, a vector difference of
// each prefix kind, the luma pattern and mb_qp_delta.
//
//   yatz_bench_mbwrite
#include "yatz/common/cabac.h"
#include "yatz/common/common.h"
#include "yatz/common/vlc.h"
#include "yatz/encoder/analyse/cabac_size.h"
#include "yatz/encoder/analyse/cavlc_size.h"
#include "yatz/encoder/cabac.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/rdo.h"

#include "bench/yatz_mbsetup.h"
#include "tests/support/benchtime.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Macroblock
{
    const char* name;
    int slice, type, partition, sub;
};

const Macroblock kMacroblocks[] = {
    {"I_4x4", YATZ_SLICE_TYPE_I, YATZ_I_4x4, YATZ_D_16x16, 0},
    {"I_16x16", YATZ_SLICE_TYPE_I, YATZ_I_16x16, YATZ_D_16x16, 0},
    {"P_L0 16x16", YATZ_SLICE_TYPE_P, YATZ_P_L0, YATZ_D_16x16, 0},
    {"P_8x8 4x4", YATZ_SLICE_TYPE_P, YATZ_P_8x8, YATZ_D_8x8, YATZ_D_L0_4x4},
};

} // namespace

int main()
{
    static yatz_encoder h;
    yatzbench::setUpEncoder(h);
    yatz_cabac_init();
    yatz_rdo_init();

    // One macroblock with no neighbours: its own pattern, type and chroma
    // mode entries of the frame arrays.
    int16_t cbp[1] = {0x2F};
    int8_t type[1] = {0}, chroma_mode[1] = {0}, transform[1] = {0};
    h.mb.cbp = cbp;
    h.mb.type = type;
    h.mb.chroma_pred_mode = chroma_mode;
    h.mb.mb_transform_size = transform;
    h.mb.i_mb_prev_xy = -1;
    h.mb.cache.cbp_left = h.mb.cache.cbp_top = -1;

    std::mt19937 rng(5);
    auto level = [&] { return yatzbench::level(rng); };
    yatzbench::randomMacroblock(h, rng);
    // Reference 0 inside the macroblock, none around it; random vectors.
    memset(h.mb.cache.ref, YATZ_REF_NA, sizeof(h.mb.cache.ref));
    for (int i = 0; i < 16; i++)
    {
        const int slot = yatz_scan8[i];
        h.mb.cache.ref[0][slot] = 0;
        h.mb.cache.mv[0][slot][0] = (int16_t)((int)(rng() % 161) - 80);
        h.mb.cache.mv[0][slot][1] = (int16_t)((int)(rng() % 41) - 20);
    }
    h.mb.pic.i_fref[0] = 1;
    h.mb.i_qp = 28;
    h.mb.i_last_qp = 26;
    std::vector<uint8_t> buffer(1 << 16);
    yatz_cabac cb;

    for (const Macroblock& m : kMacroblocks)
    {
        h.sh.i_type = m.slice;
        h.mb.i_type = type[0] = (int8_t)m.type;
        h.mb.i_partition = m.partition;
        for (uint8_t& s : h.mb.i_sub_partition)
            s = (uint8_t)m.sub;
        memcpy(cb.state, yatz_cabac_contexts[m.slice == YATZ_SLICE_TYPE_I ? 0 : 1][26], YATZ_CABAC_CONTEXTS);
        double ns = testsupport::timeCall([&] {
            bs_start(&h.out_bs, buffer.data(), (int)buffer.size());
            yatz_macroblock_write_cavlc(&h);
        });
        printf("cavlc write %-10s           %8.2f Mmacroblocks/s\n", m.name, 1e3 / ns);
        ns = testsupport::timeCall([&] { yatz_macroblock_size_cavlc(&h); });
        printf("cavlc size  %-10s           %8.2f Mmacroblocks/s\n", m.name, 1e3 / ns);
        ns = testsupport::timeCall([&] {
            yatz_cabac_encode_init(&cb, buffer.data() + 1, buffer.data() + buffer.size());
            yatz_macroblock_write_cabac(&h, &cb);
        });
        printf("cabac write %-10s           %8.2f Mmacroblocks/s\n", m.name, 1e3 / ns);
    }

    // The CABAC counting forms, each on a scratch coder of P-slice states.
    h.sh.i_type = YATZ_SLICE_TYPE_P;
    h.mb.i_type = YATZ_P_L0;
    h.mb.i_partition = YATZ_D_16x16;
    memcpy(cb.state, yatz_cabac_contexts[1][26], YATZ_CABAC_CONTEXTS);
    cb.bit_cost = 0;
    dctcoef dense[16], dense8x8[64];
    for (dctcoef& c : dense)
        c = level() | 1;
    for (dctcoef& c : dense8x8)
        c = rng() % 2 ? 0 : level() | 1;
    double ns = testsupport::timeCall([&] { yatz_cabac_block_residual_rd_c(&h, &cb, DCT_LUMA_4x4, dense); });
    printf("cabac size  residual 4x4, 16 levels %8.1f Mblocks/s\n", 1e3 / ns);
    ns = testsupport::timeCall([&] { yatz_cabac_block_residual_8x8_rd_c(&h, &cb, DCT_LUMA_8x8, dense8x8); });
    printf("cabac size  residual 8x8, ~32 levels %7.1f Mblocks/s\n", 1e3 / ns);
    // Differences of 0..3, 4..8 and 9 or more (an Exp-Golomb suffix).
    for (int mvx : {2, 6, 120})
    {
        h.mb.cache.mv[0][yatz_scan8[0]][0] = (int16_t)mvx;
        h.mb.cache.mv[0][yatz_scan8[0]][1] = (int16_t)(-mvx);
        ns = testsupport::timeCall([&] { yatz_cabac_mvd_size(&h, &cb, 0, 0, 4); });
        printf("cabac size  mvd %-3d                   %8.1f Mcalls/s\n", mvx, 1e3 / ns);
    }
    ns = testsupport::timeCall([&] { yatz_cabac_cbp_luma_size(&h, &cb); });
    printf("cabac size  luma pattern              %8.1f Mcalls/s\n", 1e3 / ns);
    ns = testsupport::timeCall([&] { yatz_cabac_qp_delta_size(&h, &cb); });
    printf("cabac size  mb_qp_delta +2            %8.1f Mcalls/s\n", 1e3 / ns);
    return 0;
}
