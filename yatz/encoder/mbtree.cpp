/*
 * Walks a window of frames from its last non-B frame back towards its first and turns what arrives
 * at the references into QP offsets. yatz_slicetype_frame_cost runs for a frame before propagate,
 * which reads that frame's lowres vectors and costs and passes amounts into the i_propagate_cost
 * arrays of its references. A frame passes on its amounts only after the frames predicted from it
 * have done so, hence the order outer B frames, middle B frame, anchor.
 * yatz_macroblock_tree_finish then converts collected amounts into f_qp_offset on top of the
 * adaptive-quantisation offsets.
 */
#include "yatz/encoder/mbtree.h"

#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/lowrescost.h"
#include "yatz/encoder/slicetype.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Halves fps_factor in propagate; the 512 in yatz_macroblock_tree_finish, shifted down by 8, is
// the factor of 2 that cancels it.
const double kPrecision = 0.5;

// Frame durations are clipped to a sane range (halved for frame packing 5,
// whose frames are shown in pairs).
double yatz_clip_duration(const yatz_encoder* h, float duration)
{
    const double lo = h->param.i_frame_packing == 5 ? (double)0.005f : (double)0.01f;
    const double hi = h->param.i_frame_packing == 5 ? 0.5 : 1.0;
    return std::min(std::max((double)duration, lo), hi);
}

// Needs p0 < b <= p1: the vector tables are indexed by distance minus one, and p1 - p0 is a
// divisor. With b == p1 only list 0 exists.
void propagate(yatz_encoder* h, yatz_frame** frames, float average_duration, int p0, int p1, int b, bool referenced)
{
    yatz_frame* fb = frames[b];
    uint16_t* ref_costs[2] = {frames[p0]->i_propagate_cost, frames[p1]->i_propagate_cost};
    // Position of b between its references in 256ths, rounded: p0 0, p1 3, b 1 gives 85, so w1 is
    // 21 and w0 43, the nearer reference weighing more.
    const int dist_scale_factor = ((b - p0) * 256 + (p1 - p0) / 2) / (p1 - p0);
    const int w0 = h->param.analyse.b_weightb ? 64 - (dist_scale_factor >> 2) : 32;
    const int w1 = h->param.analyse.b_weightb ? dist_scale_factor >> 2 : 32;
    int16_t (*mvs[2])[2] = {fb->lowres_mvs[0][b - p0 - 1], b != p1 ? fb->lowres_mvs[1][p1 - b - 1] : nullptr};
    uint16_t* lowres_costs = fb->lowres_costs[b - p0][p1 - b];
    int16_t* buf = (int16_t*)h->scratch_buffer;
    float fps_factor =
        (float)(yatz_clip_duration(h, fb->f_duration) / (yatz_clip_duration(h, average_duration) * 256.0) * kPrecision);

    // A frame nothing refers to passes on its own information only: one
    // zeroed row stands for every row of its input.
    uint16_t* propagate_in = fb->i_propagate_cost;
    if (!referenced)
        memset(propagate_in, 0, h->mb.i_mb_width * sizeof(uint16_t));

    const int mb_w = h->mb.i_mb_width;
    for (int y = 0; y < h->mb.i_mb_height; y++)
    {
        const int row = y * h->mb.i_mb_stride;
        h->mc.mbtree_propagate_cost(buf, propagate_in, fb->i_intra_cost + row, lowres_costs + row,
                                    fb->i_inv_qscale_factor + row, &fps_factor, mb_w);
        if (referenced)
            propagate_in += h->mb.i_mb_stride;
        // Both lists read the same row of amounts from buf, so they must run before the next row
        // overwrites the shared scratch buffer.
        h->mc.mbtree_propagate_list(h, ref_costs[0], mvs[0] + row, buf, lowres_costs + row, w0, y, mb_w, 0);
        if (b != p1)
            h->mc.mbtree_propagate_list(h, ref_costs[1], mvs[1] + row, buf, lowres_costs + row, w1, y, mb_w, 1);
    }

    // With VBV and a lookahead each referenced frame gets its offsets here, not just the one the
    // tree ends on. Only a frame with b == p1 passes a distance for the weighted-cost term.
    if (referenced && h->param.rc.i_vbv_bufsize && h->param.rc.i_rc_lookahead)
        yatz_macroblock_tree_finish(h, fb, average_duration, b == p1 ? b - p0 : 0);
}

void zero_propagate(const yatz_encoder* h, yatz_frame* f)
{
    memset(f->i_propagate_cost, 0, h->mb.i_mb_count * sizeof(uint16_t));
}

} // namespace

// Example with equal durations and f_qcomp 0.6: intra 100 and a stored amount of 150 give amount
// 300 and total 400, a ratio of 4 with log2 2; strength is 2, so the offset ends 4 below the
// adaptive-quantisation one.
void yatz_macroblock_tree_finish(yatz_encoder* h, yatz_frame* frame, float average_duration, int ref0_distance)
{
    const int fps_factor =
        (int)lround(yatz_clip_duration(h, average_duration) / yatz_clip_duration(h, frame->f_duration) * 512);
    const float weight_delta = ref0_distance && frame->f_weighted_cost_delta[ref0_distance - 1] > 0
                                   ? 1 - frame->f_weighted_cost_delta[ref0_distance - 1]
                                   : 0;
    const float strength = 5.0f * (1.0f - h->param.rc.f_qcomp);
    for (int xy = 0; xy < h->mb.i_mb_count; xy++)
    {
        const int intra = (frame->i_intra_cost[xy] * frame->i_inv_qscale_factor[xy] + 128) >> 8;
        // The bit count of zero is undefined, so such a block is skipped and keeps its earlier
        // f_qp_offset.
        if (!intra)
            continue;
        const int amount = (frame->i_propagate_cost[xy] * fps_factor + 128) >> 8;
        const uint32_t total = (uint32_t)(intra + amount);
        const int lz = __builtin_clz(total);
        const int lz_intra = __builtin_clz((uint32_t)intra);
        // Table-based log2(total / intra): the leading-zero count gives the integer part, the
        // seven bits after the leading one the fraction.
        const float log2_ratio = ((yatz_log2_lz_lut[lz] + weight_delta) - yatz_log2_lz_lut[lz_intra]) +
                                 yatz_log2_lut[((total << lz) >> 24) & 0x7f] -
                                 yatz_log2_lut[(((uint32_t)intra << lz_intra) >> 24) & 0x7f];
        // Starts from f_qp_offset_aq, not from the old result, so finishing a frame twice does not
        // add up.
        frame->f_qp_offset[xy] = frame->f_qp_offset_aq[xy] - strength * log2_ratio;
    }
}

void yatz_macroblock_tree_propagate(yatz_encoder* h, yatz_frame** frames, float average_duration, int p0, int p1,
                                    int b)
{
    propagate(h, frames, average_duration, p0, p1, b, true);
}

void yatz_macroblock_tree(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int num_frames, int b_intra)
{
    const int start = b_intra ? 0 : 1;
    float total_duration = 0;
    for (int j = 0; j <= num_frames; j++)
        total_duration += frames[j]->f_duration;
    const float average_duration = total_duration / (num_frames + 1);

    if (b_intra)
        yatz_slicetype_frame_cost(h, a, frames, 0, 0, 0);

    // B frames after the last non-B frame have no later anchor in the window and are left out.
    int i = num_frames;
    while (i > 0 && yatz_type_is_b(frames[i]->i_type))
        i--;
    int last_nonb = i;

    const bool lookahead = h->param.rc.i_rc_lookahead != 0;
    if (!lookahead)
    {
        if (b_intra)
        {
            zero_propagate(h, frames[0]);
            memcpy(frames[0]->f_qp_offset, frames[0]->f_qp_offset_aq, h->mb.i_mb_count * sizeof(float));
            return;
        }
        // Without a lookahead the amounts kept in frames[0] stand in for those of the last anchor;
        // the buffer frames[0] gets in exchange is cleared to collect new ones.
        std::swap(frames[last_nonb]->i_propagate_cost, frames[0]->i_propagate_cost);
        zero_propagate(h, frames[0]);
    }
    else
    {
        if (last_nonb < start)
            return;
        zero_propagate(h, frames[last_nonb]);
    }

    // Outlives the loop: it ends as the B-frame count of the group walked last, which the final
    // step uses to find that group's middle frame.
    int bframes = 0;
    while (i-- > start)
    {
        int cur_nonb = i;
        while (yatz_type_is_b(frames[cur_nonb]->i_type) && cur_nonb > 0)
            cur_nonb--;
        if (cur_nonb < start)
            break;
        yatz_slicetype_frame_cost(h, a, frames, cur_nonb, last_nonb, last_nonb);
        // Cleared before any frame of the group adds to it; last_nonb was cleared when it was the
        // nearer anchor or before the loop.
        zero_propagate(h, frames[cur_nonb]);
        bframes = last_nonb - cur_nonb - 1;
        if (h->param.i_b_pyramid && bframes > 1)
        {
            const int middle = cur_nonb + (bframes + 1) / 2;
            yatz_slicetype_frame_cost(h, a, frames, cur_nonb, last_nonb, middle);
            zero_propagate(h, frames[middle]);
            while (i > cur_nonb)
            {
                // With anchors 0 and 4 the middle is 2: frame 3 predicts from 2 and 4, frame 1
                // from 0 and 2.
                const int p0 = i > middle ? middle : cur_nonb;
                const int p1 = i < middle ? middle : last_nonb;
                if (i != middle)
                {
                    yatz_slicetype_frame_cost(h, a, frames, p0, p1, i);
                    propagate(h, frames, average_duration, p0, p1, i, false);
                }
                i--;
            }
            propagate(h, frames, average_duration, cur_nonb, last_nonb, middle, true);
        }
        else
        {
            while (i > cur_nonb)
            {
                yatz_slicetype_frame_cost(h, a, frames, cur_nonb, last_nonb, i);
                propagate(h, frames, average_duration, cur_nonb, last_nonb, i, false);
                i--;
            }
        }
        propagate(h, frames, average_duration, cur_nonb, last_nonb, last_nonb, true);
        last_nonb = cur_nonb;
    }

    if (!lookahead)
    {
        yatz_slicetype_frame_cost(h, a, frames, 0, last_nonb, last_nonb);
        propagate(h, frames, average_duration, 0, last_nonb, last_nonb, true);
        // Hands the amounts that arrived at frames[0] to the anchor, whose offsets are made from
        // them next.
        std::swap(frames[last_nonb]->i_propagate_cost, frames[0]->i_propagate_cost);
    }

    yatz_macroblock_tree_finish(h, frames[last_nonb], average_duration, last_nonb);
    // Under VBV with a lookahead, propagate has already finished the middle frame.
    if (h->param.i_b_pyramid && bframes > 1 && !h->param.rc.i_vbv_bufsize)
        yatz_macroblock_tree_finish(h, frames[last_nonb + (bframes + 1) / 2], average_duration, 0);
}
