// The encoder context and the macroblock of random levels the macroblock
// writer benchmarks time: a 4:2:0 High-profile context with the portable
// quantisation and scan kernels and the CAVLC tables, a third of the 4x4
// coefficients and every DC coefficient in -4..4, the cached counts to
// match, one intra mode everywhere and every pattern bit coded.
#ifndef BENCH_YATZ_MBSETUP_H
#define BENCH_YATZ_MBSETUP_H

#include "yatz/common/common.h"
#include "yatz/common/vlc.h"

#include <cstring>
#include <random>

namespace yatzbench {

inline dctcoef level(std::mt19937& rng)
{
    return (dctcoef)((int)(rng() % 9) - 4);
}

inline void setUpEncoder(yatz_encoder& h)
{
    memset((void*)&h, 0, sizeof(h));
    h.sps->profile_idc = 100;
    h.sps->chroma_format_idc = 1;
    h.mb.chroma_v_shift = h.mb.chroma_h_shift = 1;
    h.sh.i_type = YATZ_SLICE_TYPE_I;
    yatz_quant_init(&h, 0, &h.quantf);
    h.quantf.coeff_last[DCT_CHROMA_DC] = h.quantf.coeff_last4;
    h.quantf.coeff_level_run[DCT_CHROMA_DC] = h.quantf.coeff_level_run4;
    yatz_zigzag_init(0, &h.zigzagf_progressive, &h.zigzagf_interlaced);
    h.zigzagf = h.zigzagf_progressive;
    yatz_cavlc_init(&h);
}

inline void randomMacroblock(yatz_encoder& h, std::mt19937& rng)
{
    for (auto& block : h.dct.luma4x4)
        for (dctcoef& c : block)
            c = rng() % 3 ? 0 : level(rng);
    for (auto& c : h.dct.luma16x16_dc[0])
        c = level(rng);
    for (auto& dc : h.dct.chroma_dc)
        for (dctcoef& c : dc)
            c = level(rng);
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
}

} // namespace yatzbench

#endif
