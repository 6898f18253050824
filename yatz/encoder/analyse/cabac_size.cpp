/*
 * Prices CABAC syntax elements by replaying their bins on a scratch coder: a bin adds the table
 * cost for its context's current state and, as a rule, moves that state on, so later elements are
 * priced with adapted contexts and call order matters. Small elements work on the coder directly,
 * while coefficient blocks go through residual, which gathers the cost in a local Walk and adds it
 * once at the end. Costs are in 1/256 bit, so a bypass bin such as a sign adds 256.
 */
#include "yatz/encoder/analyse/cabac_size.h"

#include "yatz/common/bitstream.h"
#include "yatz/common/macroblock.h"
#include "yatz/encoder/cabactables.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/rdo.h"

#include <cstdlib>

namespace {

using namespace yatz_cabac_ctx;

// The XOR picks one of two neighbouring entries: state 20 prices a 0 at entry 20 and a 1 at entry
// 21, and state 21 does the reverse.
inline void bin(yatz_cabac* cb, int ctx, int b)
{
    const int s = cb->state[ctx];
    cb->bit_cost += yatz_cabac_entropy[s ^ b];
    cb->state[ctx] = yatz_cabac_transition[s][b];
}

inline void bin_fixed(yatz_cabac* cb, int ctx, int b)
{
    cb->bit_cost += yatz_cabac_entropy[cb->state[ctx] ^ b];
}

// A unary run from the tables: row p, in context ctx.
inline void unary(yatz_cabac* cb, int ctx, int p)
{
    const int s = cb->state[ctx];
    cb->bit_cost += yatz_cabac_size_unary[p][s];
    cb->state[ctx] = yatz_cabac_transition_unary[p][s];
}

// Bits of the Exp-Golomb code of m - 1 (m >= 1).
inline int ue_bits(int m)
{
    // The code has 2 * floor(log2 m) + 1 bits, so shifting m down by 8 takes off 16: for m = 300
    // the shifted value is 1, giving 1 + 16 = 17 bits.
    return m < 0x100 ? yatz_ue_size_tab[m] : yatz_ue_size_tab[m >> 8] + 16;
}

void ref_index(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int b_slice)
{
    const yatz_macroblock_cache& c = h->mb.cache;
    const int slot = yatz_scan8[idx];
    int ctx = ref_first_inc(c, list, idx, b_slice);
    for (int r = c.ref[list][slot]; r > 0; r--)
    {
        bin(cb, 54 + ctx, 1);
        // After the first increment, contexts go to 4 and then stay at 5: reference 3 codes 1, 1,
        // 1, 0 in the first context, 4, 5 and 5.
        ctx = (ctx >> 2) + 4;
    }
    bin(cb, 54 + ctx, 0);
}

// A unary prefix of the magnitude followed by the sign. Its bins use base + inc, then base + 3, 4
// and 5, and base + 6 from the fifth on; a = 2 codes 1, 1, 0 and a sign.
void mvd_component(yatz_cabac* cb, int base, int sum, int d)
{
    const int inc = mvd_first_inc(sum);
    const int a = abs(d);
    if (!a)
    {
        bin(cb, base + inc, 0);
        return;
    }
    bin(cb, base + inc, 1);
    if (a < 4)
    {
        if (a > 1)
            bin(cb, base + 3, 1);
        if (a > 2)
            bin(cb, base + 4, 1);
        bin(cb, base + 2 + a, 0);
        cb->bit_cost += 256;
        return;
    }
    bin(cb, base + 3, 1);
    bin(cb, base + 4, 1);
    bin(cb, base + 5, 1);
    // Neither this branch nor the next adds a sign bit, so the table costs must include it.
    if (a < 9)
        unary(cb, base + 6, a - 3);
    else
    {
        const int s = cb->state[base + 6];
        // The prefix stops at nine ones, four coded above and five here; the rest is a third-order
        // Exp-Golomb code of a - 9. For a = 20 it takes ue_bits(19) - 3 = 9 - 3 = 6 bits.
        cb->bit_cost += yatz_cabac_size_5ones[s] + 256 * (ue_bits(a - 1) - 3);
        cb->state[base + 6] = yatz_cabac_transition_5ones[s];
    }
}

// The residual walk's count, apart from the coder: the states are bytes,
// which may alias anything, so a count kept in the coder would be loaded
// and stored again around every state update.
struct Walk
{
    int cost;

    void bin(uint8_t* ctx, int b)
    {
        const int s = *ctx;
        cost += yatz_cabac_entropy[s ^ b];
        *ctx = yatz_cabac_transition[s][b];
    }
    // One level's magnitude and sign in the level contexts at ctx_level;
    // t is the level context's node, rest_of its row of later-bin contexts.
    int level(uint8_t* ctx_level, const uint8_t* rest_of, int a, int t)
    {
        if (a == 1)
        {
            bin(ctx_level + kLevelFirst[t], 0);
            cost += 256;
            // The node carries what earlier levels of the block were like into the context choice
            // of the next one, so levels must be walked in coding order.
            return kLevelNext1[t];
        }
        bin(ctx_level + kLevelFirst[t], 1);
        uint8_t* const ctx = ctx_level + rest_of[t];
        // The prefix saturates at row 14, and magnitudes from 15 up add a suffix: a = 15 takes
        // ue_bits(1) = 1 bit, a = 20 takes ue_bits(6) = 5.
        const int p = a - 1 < 14 ? a - 1 : 14;
        const int s = *ctx;
        cost += yatz_cabac_size_unary[p][s];
        *ctx = yatz_cabac_transition_unary[p][s];
        if (a >= 15)
            cost += 256 * ue_bits(a - 14);
        return kLevelNextG[t];
    }
};

// The walk from the last coefficient down; with Mapped, sig_inc and
// last_inc map positions to significance and last increments (else the
// increment is the position itself). One copy per mapping keeps the
// choice out of the walk.
template<bool Mapped>
inline void residual(yatz_cabac* cb, const dctcoef* l, int last, int n, int sig, int lst, const uint8_t* sig_inc,
                     const uint8_t* last_inc, int ctx_level, int rest)
{
    uint8_t* const sig_state = cb->state + sig;
    uint8_t* const last_state = cb->state + lst;
    uint8_t* const level_state = cb->state + ctx_level;
    const uint8_t* const rest_of = kLevelRest[rest];
    Walk w{0};
    // A coefficient in the final position has no significance or last bin, since a decoder that
    // gets that far infers it.
    if (last != n - 1)
    {
        w.bin(sig_state + (Mapped ? sig_inc[last] : last), 1);
        w.bin(last_state + (Mapped ? last_inc[last] : last), 1);
    }
    // l[last] must be non-zero: level takes any magnitude other than 1 as at least 2 and would
    // index its table below row 0.
    int t = w.level(level_state, rest_of, abs((int)l[last]), 0);
    for (int i = last - 1; i >= 0; i--)
    {
        // Without a map each position has its own significance and last contexts, so pricing them
        // backwards costs the same as coding them forwards.
        uint8_t* const si = sig_state + (Mapped ? sig_inc[i] : i);
        if (l[i])
        {
            w.bin(si, 1);
            w.bin(last_state + (Mapped ? last_inc[i] : i), 0);
            t = w.level(level_state, rest_of, abs((int)l[i]), t);
        }
        else
            w.bin(si, 0);
    }
    cb->bit_cost += w.cost;
}

} // namespace

void yatz_cabac_ref_p_size(yatz_encoder* h, yatz_cabac* cb, int idx)
{
    ref_index(h, cb, 0, idx, 0);
}

void yatz_cabac_ref_b_size(yatz_encoder* h, yatz_cabac* cb, int list, int idx)
{
    ref_index(h, cb, list, idx, 1);
}

uint16_t yatz_cabac_mvd_size(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int width)
{
    int d[2], sum[2];
    mvd_and_sums(h, list, idx, width, d, sum);
    // The components own seven contexts each, 40 to 46 and 47 to 53.
    mvd_component(cb, 40, sum[0], d[0]);
    mvd_component(cb, 47, sum[1], d[1]);
    return mvd_pair(d);
}

void yatz_cabac_cbp_luma_size(yatz_encoder* h, yatz_cabac* cb)
{
    const int cbp = h->mb.i_cbp_luma;
    for (int i = 0; i < 3; i++)
        bin(cb, cbp_luma_ctx(h->mb.cache, cbp, i), (cbp >> i) & 1);
    bin_fixed(cb, cbp_luma_ctx(h->mb.cache, cbp, 3), (cbp >> 3) & 1);
}

void yatz_cabac_qp_delta_size(yatz_encoder* h, yatz_cabac* cb)
{
    const yatz_macroblock_state& mb = h->mb;
    const int delta = qp_delta_zeroed(mb) ? 0 : yatz_qp_delta_wrap(mb.i_qp - mb.i_last_qp);
    // Folds the signed delta into a unary count: 1, -1, 2, -2 become 1, 2, 3, 4. A delta of 2 thus
    // codes 1, 1, 1, 0 in contexts first, 62, 63 and 63.
    const int k = delta > 0 ? 2 * delta - 1 : -2 * delta;
    const int first = qp_delta_first_ctx(mb);
    if (!k)
    {
        bin_fixed(cb, first, 0);
        return;
    }
    bin(cb, first, 1);
    for (int i = 1; i < k; i++)
        bin(cb, i == 1 ? 62 : 63, 1);
    bin_fixed(cb, k == 1 ? 62 : 63, 0);
}

void yatz_cabac_block_residual_rd_c(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l)
{
    // Coefficients per block category; 64 marks the 8x8 categories, which need mapped contexts and
    // are refused here.
    static const uint8_t kCount[14] = {16, 15, 16, 4, 15, 64, 16, 15, 16, 64, 16, 15, 16, 64};
    yatz_assert(kCount[cat] != 64);
    const int field = h->mb.b_interlaced;
    residual<false>(cb, l, h->quantf.coeff_last[cat](l), kCount[cat], kSigOffset[field][cat], kLastOffset[field][cat], nullptr,
             nullptr, kLevelOffset[cat], cat == DCT_CHROMA_DC);
}

void yatz_cabac_block_residual_8x8_rd_c(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l)
{
    yatz_assert(cat == DCT_LUMA_8x8 || cat == DCT_CHROMAU_8x8 || cat == DCT_CHROMAV_8x8);
    const int field = h->mb.b_interlaced;
    // Field and frame macroblocks use different significance maps but share the map for last.
    residual<true>(cb, l, h->quantf.coeff_last[cat](l), 64, kSigOffset[field][cat], kLastOffset[field][cat],
             kSig8x8[field], kLast8x8, kLevelOffset[cat], 0);
}

void yatz_cabac_block_residual_422_dc_size(yatz_encoder* h, yatz_cabac* cb, dctcoef* l)
{
    const int field = h->mb.b_interlaced;
    // Eight coefficients use the chroma DC contexts, one map serving both significance and last.
    residual<true>(cb, l, h->quantf.coeff_last8(l), 8, kSigOffset[field][DCT_CHROMA_DC], kLastOffset[field][DCT_CHROMA_DC],
             kDc422Inc, kDc422Inc, kLevelOffset[DCT_CHROMA_DC], 1);
}
