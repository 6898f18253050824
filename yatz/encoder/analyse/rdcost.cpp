#include "yatz/encoder/analyse/rdcost.h"

#include "yatz/common/cabac.h"
#include "yatz/common/deblock.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/cabac_size.h"
#include "yatz/encoder/analyse/cavlc_size.h"
#include "yatz/encoder/cabacmb.h"
#include "yatz/encoder/cavlcsyntax.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/trellis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The counting policy of the CABAC macroblock syntax: every bin priced in
// the scratch coder's states, which adapt as writing would; the element
// coders with counting forms use them (their exceptions included).
struct Count
{
    static void decision(yatz_cabac* cb, int ctx, int b)
    {
        const int s = cb->state[ctx];
        cb->bit_cost += yatz_cabac_entropy[s ^ b];
        cb->state[ctx] = yatz_cabac_transition[s][b];
    }
    // The 0 bin of the terminating context inside an I_16x16 mb_type.
    static void terminal(yatz_cabac* cb) { cb->bit_cost += 7; }
    static uint16_t mvd(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int width)
    {
        return yatz_cabac_mvd_size(h, cb, list, idx, width);
    }
    static void ref_p(yatz_encoder* h, yatz_cabac* cb, int idx) { yatz_cabac_ref_p_size(h, cb, idx); }
    static void ref_b(yatz_encoder* h, yatz_cabac* cb, int list, int idx) { yatz_cabac_ref_b_size(h, cb, list, idx); }
    static void cbp_luma(yatz_encoder* h, yatz_cabac* cb) { yatz_cabac_cbp_luma_size(h, cb); }
    static void qp_delta(yatz_encoder* h, yatz_cabac* cb) { yatz_cabac_qp_delta_size(h, cb); }
    static void block_residual(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l)
    {
        if (cat == DCT_LUMA_8x8 || cat == DCT_CHROMAU_8x8 || cat == DCT_CHROMAV_8x8)
            yatz_cabac_block_residual_8x8_rd_c(h, cb, cat, l);
        else
            yatz_cabac_block_residual_rd_c(h, cb, cat, l);
    }
    static void block_residual_422_dc(yatz_encoder* h, yatz_cabac* cb, dctcoef* l)
    {
        yatz_cabac_block_residual_422_dc_size(h, cb, l);
    }
};

// The bits of the current coded macroblock from mb_type to its last
// residual block (no skip, field or end-of-slice flags), in 1/256 bit.
int cabac_macroblock_cost(yatz_encoder* h)
{
    alignas(16) yatz_cabac cb;
    yatz_rd_copy_coder(h, &cb);
    const int chroma = h->sps->chroma_format_idc != 3;
    yatz_cabac_mb::mb_type<Count>(h, &cb);
    yatz_cabac_mb::prediction<Count>(h, &cb, chroma);
    yatz_cabac_mb::pattern_and_residual<Count>(h, &cb, chroma);
    return cb.bit_cost;
}

inline int64_t capped(int64_t v)
{
    return std::min(v, (int64_t)COST_MAX);
}

// The psycho-visual distortion of the 16x16 luma against the cached source
// measure (computed on first use).
int64_t psy_mb(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    if (!mb.i_psy_rd)
        return 0;
    const uint64_t r = h->pixf.hadamard_ac[PIXEL_16x16](mb.pic.p_fdec[0], YATZ_FDEC_STRIDE);
    uint64_t s = mb.fenc_hadamard_cache[0];
    if (s)
        s--;
    else
    {
        s = h->pixf.hadamard_ac[PIXEL_16x16](mb.pic.p_fenc[0], YATZ_FENC_STRIDE);
        mb.fenc_hadamard_cache[0] = s + 1;
    }
    const int64_t d = std::llabs((int64_t)(int32_t)r - (int32_t)s) +
                      std::llabs((int64_t)(int32_t)(r >> 32) - (int32_t)(s >> 32));
    return yatz_psy_term(d, mb.i_psy_rd, mb.i_psy_rd_lambda, 1);
}

// Unweighted Cb + Cr SSD of the chroma block of a 16x16 luma block.
int64_t chroma_ssd(yatz_encoder* h)
{
    const yatz_macroblock_state& mb = h->mb;
    const int c = h->luma2chroma_pixel[PIXEL_16x16];
    return (int64_t)h->pixf.ssd[c](mb.pic.p_fenc[1], YATZ_FENC_STRIDE, mb.pic.p_fdec[1], YATZ_FDEC_STRIDE) +
           h->pixf.ssd[c](mb.pic.p_fenc[2], YATZ_FENC_STRIDE, mb.pic.p_fdec[2], YATZ_FDEC_STRIDE);
}

} // namespace

int64_t yatz_psy_term(int64_t d, int strength, int lambda, int halve)
{
    const int64_t p = ((halve ? d >> 1 : d) * strength * lambda + 128) >> 8;
    return capped(p);
}

void yatz_rd_copy_coder(yatz_encoder* h, yatz_cabac* cb)
{
    const int bytes = h->sps->chroma_format_idc == 3 ? 1040 : 464;
    h->mc.memcpy_aligned(&cb->bit_cost, &h->cabac->bit_cost, bytes);
    // The count starts at 0 whatever the slice's coder carries there.
    cb->bit_cost = 0;
}

int ssd_mb(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const int64_t chroma = (chroma_ssd(h) * mb.i_chroma_lambda2_offset + 128) >> 8;
    const int64_t luma = h->pixf.ssd[PIXEL_16x16](mb.pic.p_fenc[0], YATZ_FENC_STRIDE, mb.pic.p_fdec[0],
                                                   YATZ_FDEC_STRIDE);
    return (int)capped(luma + psy_mb(h) + chroma);
}

int yatz_rd_cost_mb(yatz_encoder* h, int lambda2)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    const int transform_8x8 = mb.b_transform_8x8;
    yatz_macroblock_encode(h);
    if (mb.b_deblock_rdo)
        yatz_macroblock_deblock(h);
    const int64_t d = ssd_mb(h);
    int64_t r;
    if (yatz_is_skip(mb.i_type))
        r = ((int64_t)lambda2 + 128) >> 8;
    else if (h->param.b_cabac)
        r = ((int64_t)cabac_macroblock_cost(h) * lambda2 + 32768) >> 16;
    else
        r = ((int64_t)yatz_macroblock_size_cavlc(h) * lambda2 + 128) >> 8;
    mb.i_type = type;
    mb.b_transform_8x8 = transform_8x8;
    return (int)capped(d + r);
}

uint64_t yatz_rd_cost_chroma(yatz_encoder* h, int lambda2, int mode, int b_encode)
{
    yatz_macroblock_state& mb = h->mb;
    if (b_encode)
        yatz_mb_encode_chroma(h, 0, mb.i_chroma_qp);
    const uint64_t d = (uint64_t)chroma_ssd(h);
    mb.i_chroma_pred_mode = mode;
    uint64_t r;
    if (h->param.b_cabac)
    {
        alignas(16) yatz_cabac cb;
        yatz_rd_copy_coder(h, &cb);
        yatz_cabac_mb::chroma_pred_mode<Count>(h, &cb);
        yatz_cabac_mb::cbp_chroma<Count>(h, &cb);
        if (mb.i_cbp_chroma)
            yatz_cabac_mb::chroma_residual<Count>(h, &cb);
        r = ((uint64_t)cb.bit_cost * (uint32_t)lambda2 + 128) >> 8;
    }
    else
    {
        yatz_bit_writer& bs = h->out_bs;
        bs.bits_counted = yatz_ue_size_tab[yatz_mb_chroma_pred_mode_fix[mode] + 1];
        yatz_cavlc::Counter o{&bs};
        if (mb.i_cbp_chroma)
        {
            const int ct = mb.chroma_v_shift ? 4 : 5;
            yatz_cavlc::dc_block(h, o, DCT_CHROMA_DC, yatz_scan8[49], h->dct.chroma_dc[0], ct);
            yatz_cavlc::dc_block(h, o, DCT_CHROMA_DC, yatz_scan8[50], h->dct.chroma_dc[1], ct);
            if (mb.i_cbp_chroma == 2)
            {
                const int blocks = mb.chroma_v_shift ? 4 : 8;
                for (int ch = 0; ch < 2; ch++)
                    for (int j = 0; j < blocks; j++)
                    {
                        const int i = 16 + 16 * ch + (j & 3) + 8 * (j >> 2);
                        yatz_cavlc::cached_block(h, o, DCT_CHROMA_AC, i, h->dct.luma4x4[i] + 1);
                    }
            }
        }
        r = (uint64_t)bs.bits_counted * (uint32_t)lambda2;
    }
    return (d << 8) + r;
}

void yatz_mb_init_fenc_cache(yatz_encoder* h, int clear_satd)
{
    yatz_macroblock_state& mb = h->mb;
    if (h->param.analyse.i_trellis == 2 && mb.i_psy_trellis)
        yatz_psy_trellis_init(h, h->param.analyse.b_8x8dct);
    if (!mb.i_psy_rd)
        return;
    memset(mb.fenc_hadamard_cache, 0, sizeof(mb.fenc_hadamard_cache));
    if (clear_satd)
        memset(mb.fenc_satd_cache, 0, sizeof(mb.fenc_satd_cache));
}
