/*
 * Runs the yatz_cavlc syntax functions on a Counter bound to the encoder's own bit writer. The
 * macroblock size restarts the count, while block and vector sizes add to what it holds.
 */
#include "yatz/encoder/analyse/cavlc_size.h"

#include "yatz/encoder/cavlcsyntax.h"

int yatz_macroblock_size_cavlc(yatz_encoder* h)
{
    yatz_assert(h->mb.i_type != YATZ_I_PCM);
    // Otherwise bits from earlier sizing calls would be included.
    h->out_bs.bits_counted = 0;
    yatz_cavlc::Counter o{&h->out_bs};
    yatz_cavlc::macroblock(h, o);
    return h->out_bs.bits_counted;
}

int yatz_cavlc_block_residual_size(yatz_encoder* h, int cat, dctcoef* l, int ct)
{
    yatz_cavlc::Counter o{&h->out_bs};
    return yatz_cavlc::block_residual(h, o, cat, l, ct);
}

int yatz_cavlc_block_residual_4x4_size(yatz_encoder* h, dctcoef* l, int ct)
{
    yatz_cavlc::Counter o{&h->out_bs};
    return yatz_cavlc::block_residual(h, o, DCT_LUMA_4x4, l, ct);
}

void yatz_cavlc_mvd_size(yatz_encoder* h, int list, int idx, int width)
{
    yatz_cavlc::Counter o{&h->out_bs};
    yatz_cavlc::mvd(h, o, list, idx, width);
}
