// Times the CAVLC residual coder on one dense 4x4 block, and the CAVLC
// macroblock writer and its counting form on I_4x4 and I_16x16 macroblocks
// of random levels, per block and per macroblock.
//
//   yatz_bench_cavlc
#include "yatz/common/common.h"
#include "yatz/common/vlc.h"
#include "yatz/encoder/analyse/cavlc_size.h"
#include "yatz/encoder/cavlc.h"

#include "tests/zorv/support/benchtime.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

int main()
{
    static yatz_encoder h;
    memset((void*)&h, 0, sizeof(h));
    h.sps->profile_idc = 100;
    h.sps->chroma_format_idc = 1;
    h.mb.chroma_v_shift = h.mb.chroma_h_shift = 1;
    h.sh.i_type = YATZ_SLICE_TYPE_I;
    yatz_quant_init(&h, 0, &h.quantf);
    h.quantf.coeff_level_run[DCT_CHROMA_DC] = h.quantf.coeff_level_run4;
    yatz_zigzag_init(0, &h.zigzagf_progressive, &h.zigzagf_interlaced);
    h.zigzagf = h.zigzagf_progressive;
    yatz_cavlc_init(&h);
    std::vector<uint8_t> buffer(1 << 16);

    std::mt19937 rng(5);
    auto level = [&] { return (dctcoef)((int)(rng() % 9) - 4); };
    for (auto& block : h.dct.luma4x4)
        for (dctcoef& c : block)
            c = rng() % 3 ? 0 : level();
    for (auto& c : h.dct.luma16x16_dc[0])
        c = level();
    for (auto& dc : h.dct.chroma_dc)
        for (dctcoef& c : dc)
            c = level();
    memset(h.mb.cache.non_zero_count, YATZ_NNZ_NA, sizeof(h.mb.cache.non_zero_count));
    for (int i = 0; i < 48; i++)
    {
        int n = 0;
        for (int k = 0; k < 16; k++)
            n += h.dct.luma4x4[i][k] != 0;
        h.mb.cache.non_zero_count[yatz_scan8[i]] = (uint8_t)n;
    }
    memset(h.mb.cache.intra4x4_pred_mode, 2, sizeof(h.mb.cache.intra4x4_pred_mode));
    h.mb.i_cbp_luma = 15;
    h.mb.i_cbp_chroma = 2;
    h.mb.i_qp = h.mb.i_last_qp = 26;

    dctcoef dense[16];
    for (dctcoef& c : dense)
        c = level() | 1;
    double ns = testsupport::timeCall([&] {
        bs_start(&h.out_bs, buffer.data(), (int)buffer.size());
        yatz_cavlc_block_residual_internal(&h, DCT_LUMA_4x4, dense, 1);
    });
    printf("cavlc residual 4x4, 16 levels      %8.1f Mblocks/s\n", 1e3 / ns);

    for (int type : {YATZ_I_4x4, YATZ_I_16x16})
    {
        h.mb.i_type = type;
        ns = testsupport::timeCall([&] {
            bs_start(&h.out_bs, buffer.data(), (int)buffer.size());
            yatz_macroblock_write_cavlc(&h);
        });
        printf("cavlc write %-8s                %8.2f Mmacroblocks/s\n", type == YATZ_I_4x4 ? "I_4x4" : "I_16x16",
               1e3 / ns);
        ns = testsupport::timeCall([&] { yatz_macroblock_size_cavlc(&h); });
        printf("cavlc size  %-8s                %8.2f Mmacroblocks/s\n", type == YATZ_I_4x4 ? "I_4x4" : "I_16x16",
               1e3 / ns);
    }
    return 0;
}
