// Slice-type decision of the first waiting group.
#include "yatz/encoder/slicetype.h"

#include "yatz/encoder/lookahead.h"
#include "yatz/encoder/lowrescost.h"
#include "yatz/encoder/mbtree.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/slicetype-cl.h"
#include "yatz/encoder/weights.h"

#include <algorithm>
#include <cstring>

namespace {

// Dividing as double keeps the fraction: a 1/50 second tick would come out as 0 in integer
// arithmetic.
double tick_seconds(const yatz_encoder* h)
{
    return (double)h->sps->num_units_in_tick / h->sps->time_scale;
}

// Durations and display-field numbers of every waiting frame.
void set_durations(yatz_encoder* h, yatz_frame** list, int size)
{
    // With variable frame rate, s counts down and reaches 0 at the newest frame. Otherwise it
    // stays at size, so that frame is treated like the others.
    int s = size;
    for (int i = 0; i < size; i++)
    {
        yatz_frame* f = list[i];
        if (h->param.b_vfr_input)
        {
            // The newest frame has no successor to measure against, so it borrows the previous
            // duration. Durations are in fields, hence the factor 2: timestamps 10 and 11 give 2.
            if (s > 1)
                f->i_duration = 2 * (list[i + 1]->i_pts - f->i_pts);
            else
                f->i_duration = h->i_previous_duration;
            // Timestamps that do not increase would give the frame no time
            // at all; it lasts one tick.
            if (f->i_duration < 1)
                f->i_duration = 1;
            s--;
        }
        else
            f->i_duration = yatz_pic_struct_fields[f->i_pic_struct];
        // Kept on the encoder because the newest frame, possibly the sole one in the next call,
        // falls back on it.
        h->i_previous_duration = f->i_duration;
        f->f_duration = (float)((double)f->i_duration * tick_seconds(h));
        // A frame counted by an earlier call is skipped, so waiting through several decisions does
        // not advance the counter again. The newest variable-rate frame gets a number but adds
        // nothing, because its duration is provisional: from 0, three frames of 2 fields get 0, 2
        // and 4, and the counter stops at 4.
        if (f->i_frame > h->i_display_fields_last && s > 0)
        {
            f->i_field_cnt = h->i_display_fields;
            h->i_display_fields += f->i_duration;
            h->i_display_fields_last = f->i_frame;
        }
        else if (s == 0)
            f->i_field_cnt = h->i_display_fields;
    }
}

bool auto_or_b(int t)
{
    return t == YATZ_TYPE_AUTO || yatz_type_is_b(t);
}
bool auto_or_i(int t)
{
    return t == YATZ_TYPE_AUTO || yatz_type_is_i(t);
}

// Without a VBV buffer or without a rate-control lookahead there is nothing to plan. Both places
// in the analysis that depend on the plan, the window length and the plan itself, ask here.
bool vbv_lookahead(const yatz_param& p)
{
    return p.rc.i_vbv_bufsize && p.rc.i_rc_lookahead;
}

// The frame's cost as the VBV plan counts it: with AQ the QP-offset
// weighted cost.
int vbv_frame_cost(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int b)
{
    // Runs before the AQ choice because the QP-weighted figure read below is taken from the
    // frame's own fields for the same p0, p1 and b.
    const int cost = yatz_slicetype_frame_cost(h, a, frames, p0, p1, b);
    if (!h->param.rc.i_aq_mode)
        return cost;
    if (h->param.rc.b_mbtree)
        return yatz_slicetype_frame_cost_recalculate(h, frames, p0, p1, b);
    // Indexed by the distance to the past and to the future reference, so p0 == p1 == b gives the
    // intra entry [0][0].
    return frames[b]->i_cost_est_aq[b - p0][p1 - b];
}

// One more path length of the trellis: the best path of each length ends
// in P after 0 to bframes B-frames appended to the best shorter path.
void trellis_step(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, char (*best_paths)[YATZ_LOOKAHEAD_MAX + 1],
                  int length)
{
    // Two buffers take turns: paths[x] is the candidate being built and paths[x ^ 1] the best one
    // so far. Flipping x accepts a candidate without copying it.
    char paths[2][YATZ_LOOKAHEAD_MAX + 1];
    memset(paths, 0, sizeof(paths));
    // A path of this length has room for at most length - 1 B-frames before its P, which also
    // keeps len from going negative.
    const int count = std::min(h->param.i_bframes + 1, length);
    int best_cost = 1 << 28;
    int best_possible = 0;
    int x = 0;
    for (int path = 0; path < count; path++)
    {
        // Length 5 with path 2 takes the best path of length 2 and appends "BBP". The table is a
        // ring of 17 slots, enough to look back 17 lengths, as 16 B-frames and their P require.
        const int len = length - (path + 1);
        memcpy(paths[x], best_paths[len % 17], len);
        memset(paths[x] + len, 'B', path);
        strcpy(paths[x] + len + path, "P");

        // Frames whose type is fixed must fit the path.
        int possible = 1;
        // Frame i owns letter i - 1. Frames before len were checked when the shorter path was
        // built, but frame len was then the closing frame and excused, so it is checked now.
        for (int i = 1; i <= length; i++)
        {
            const int t = frames[i]->i_type;
            if (t == YATZ_TYPE_AUTO)
                continue;
            // A fixed B may sit under the closing P, since a longer path can still cover it. At
            // length 4 with path 1, len is 2: if frame 2 is a fixed B, its letter is the shorter
            // path's closing anchor, and the path does not fit.
            if (yatz_type_is_b(t))
                possible = possible && (i < len || i == length || paths[x][i - 1] == 'B');
            else
            {
                possible = possible && (i < len || paths[x][i - 1] != 'B');
                // Writing the fixed type into the path makes the cost function charge an intra
                // frame where the type asks for one.
                paths[x][i - 1] = yatz_type_is_i(t) ? 'I' : 'P';
            }
        }
        // Paths that break a fixed type compete among themselves until one fits; from then on they
        // are passed over without being costed.
        if (!possible && best_possible)
            continue;
        // The first fitting path starts from a fresh limit, so a cheaper path that breaks a fixed
        // type cannot beat it.
        const int threshold = possible && !best_possible ? 1 << 28 : best_cost;
        const int cost = yatz_slicetype_path_cost(h, a, frames, paths[x], threshold);
        if (cost < threshold)
        {
            best_cost = cost;
            best_possible = possible;
            x ^= 1;
        }
        else
            best_cost = threshold;
    }
    // The slot is written after the loop because, with 16 B-frames, it still holds the path of
    // length - 17 that the last candidate reads. The terminator is not copied; readers go by
    // length.
    memcpy(best_paths[length % 17], paths[x ^ 1], length);
}

// B-frame placement by comparing two short paths per frame.
void fast_placement(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int n)
{
    // last_anchor is the nearest non-B frame before j, and budget is how many more B-frames may
    // follow it. Stopping at n - 1 leaves frames[j + 1] readable; the caller settles frame n.
    int last_anchor = 0;
    int budget = h->param.i_bframes;
    for (int j = 1; j < n; j++)
    {
        if (j > 1 && yatz_type_is_b(frames[j - 1]->i_type))
            budget--;
        else
        {
            last_anchor = j - 1;
            budget = h->param.i_bframes;
        }
        yatz_frame* f = frames[j];
        if (!budget)
        {
            if (auto_or_b(f->i_type))
                f->i_type = YATZ_TYPE_P;
            continue;
        }
        if (f->i_type != YATZ_TYPE_AUTO)
            continue;
        // The next frame is already a fixed B, so the comparison below, which closes both paths
        // with a P on that frame, would not describe it.
        if (yatz_type_is_b(frames[j + 1]->i_type))
        {
            f->i_type = YATZ_TYPE_P;
            continue;
        }
        // k B-frames already stand between the anchor and j. With the anchor at 0 and j at 3, k is
        // 2 and the contest is "BBPP" against "BBBP", both ending on frame 4.
        const int k = j - last_anchor - 1;
        char path[YATZ_BFRAME_MAX + 4];
        memset(path, 'B', k);
        strcpy(path + k, "PP");
        const int cost_p = yatz_slicetype_path_cost(h, a, frames + last_anchor, path, 1 << 28);
        strcpy(path + k, "BP");
        // The P path's cost is the limit, so summing stops once the B path can no longer win. A
        // tie gives P.
        const int cost_b = yatz_slicetype_path_cost(h, a, frames + last_anchor, path, cost_p);
        f->i_type = cost_b < cost_p ? YATZ_TYPE_B : YATZ_TYPE_P;
    }
}

// Keyframes where the interval needs them, moved back to the last frame
// that may take one.
void keyframe_limits(yatz_encoder* h, yatz_frame** frames, int n)
{
    const yatz_param& p = h->param;
    // A local copy, since this pass works on provisional types. The lookahead's own value moves in
    // type_group, when the group is really closed.
    int last_keyframe = h->lookahead->i_last_keyframe;
    int last_possible = 0;
    for (int j = 1; j <= n; j++)
    {
        yatz_frame* f = frames[j];
        int dist = f->i_frame - last_keyframe;
        // Tested on the forced types, not the decided ones, so a frame the analysis made P or B
        // can still be turned into a keyframe. With closed GOPs, a frame behind a forced B is
        // ruled out, because that B would have to become P.
        if (auto_or_i(f->i_forced_type) && (p.b_open_gop || !yatz_type_is_b(frames[j - 1]->i_forced_type)))
            last_possible = j;
        if (dist >= p.i_keyint)
        {
            // Moving j back makes the loop go over the later frames again, measured from the
            // earlier keyframe. With an interval of 250 from frame 0 and frame 250 forced to P,
            // the keyframe lands on 249 if that one may take it.
            if (last_possible != 0 && last_possible != j)
            {
                j = last_possible;
                f = frames[j];
                dist = f->i_frame - last_keyframe;
            }
            // Clearing this prevents a second jump back to the same frame, which could otherwise
            // repeat without end.
            last_possible = 0;
            if (f->i_type != YATZ_TYPE_IDR)
                f->i_type = p.b_open_gop ? YATZ_TYPE_I : YATZ_TYPE_IDR;
        }
        if (f->i_type == YATZ_TYPE_I && dist >= p.i_min_keyint)
        {
            if (p.b_open_gop)
            {
                last_keyframe = f->i_frame;
                if (p.b_bluray_compat)
                    for (int k = j - 1; k >= 1 && yatz_type_is_b(frames[k]->i_type); k--)
                        last_keyframe--;
            }
            else if (f->i_forced_type != YATZ_TYPE_I)
                f->i_type = YATZ_TYPE_IDR;
        }
        if (f->i_type == YATZ_TYPE_IDR)
        {
            last_keyframe = f->i_frame;
            // A B-frame right before an IDR could not refer forward across it, so it becomes the P
            // that closes its group.
            if (j > 1 && yatz_type_is_b(frames[j - 1]->i_type))
                frames[j - 1]->i_type = YATZ_TYPE_P;
        }
    }
}

// One planned frame of the VBV plan: its cost, type and timing on the
// plan's counters.
void plan_entry(yatz_encoder* h, yatz_frame* receiver, yatz_frame* f, int cost, int type, int idx,
                yatz_frame* previous)
{
    const double tick = tick_seconds(h);
    receiver->i_planned_satd[idx] = cost;
    receiver->i_planned_type[idx] = (uint8_t)type;
    // The counters are saved before set_timing advances them. When this frame is later the first
    // anchor of a plan, vbv_plan resumes from these values.
    f->i_coded_fields_lookahead = h->i_coded_fields_lookahead;
    f->i_cpb_delay_lookahead = h->i_cpb_delay_lookahead;
    yatz_slicetype_set_timing(h, f, &h->i_cpb_delay_lookahead, &h->i_coded_fields_lookahead);
    if (previous)
        receiver->f_planned_cpb_duration[idx - 1] = (double)previous->i_cpb_duration * tick;
    receiver->f_planned_cpb_duration[idx] = (double)f->i_cpb_duration * tick;
}

// The coding-order plan of the window's costs, types and CPB durations,
// kept by the next anchor (the last one in keyframe mode).
void vbv_plan(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int n, int keyframe)
{
    int last_anchor = 0;
    int cur = 1;
    while (cur < n && yatz_type_is_b(frames[cur]->i_type))
        cur++;
    // When an anchor receives the plan, it is left out of it: the entries are what is coded after
    // it, starting with its own B-frames.
    yatz_frame* receiver = keyframe ? frames[0] : frames[cur];
    // A value of 0 or more marks counters saved by an earlier plan. Restoring them discards what
    // that plan added for frames behind this anchor, which are about to be planned again.
    if (frames[cur]->i_coded_fields_lookahead >= 0)
    {
        h->i_coded_fields_lookahead = frames[cur]->i_coded_fields_lookahead;
        h->i_cpb_delay_lookahead = frames[cur]->i_cpb_delay_lookahead;
    }
    int idx = 0;
    yatz_frame* previous = nullptr;
    // Anchors come before the B-frames they close. With n = 6 and types B B P B P P, the plan kept
    // by frame 3 lists frames 1, 2, 5, 4. Frame n closes the window and is not planned.
    while (cur < n)
    {
        yatz_frame* f = frames[cur];
        if (receiver != f)
        {
            // Setting p0 to the frame itself asks for the intra cost.
            const int p0 = yatz_type_is_i(f->i_type) ? cur : last_anchor;
            plan_entry(h, receiver, f, vbv_frame_cost(h, a, frames, p0, cur, cur), f->i_type, idx, previous);
            previous = f;
            idx++;
        }
        for (int i = last_anchor + 1; i < cur; i++)
        {
            plan_entry(h, receiver, frames[i], vbv_frame_cost(h, a, frames, last_anchor, cur, i), YATZ_TYPE_B, idx,
                       previous);
            previous = frames[i];
            idx++;
        }
        last_anchor = cur;
        cur++;
        while (cur <= n && yatz_type_is_b(frames[cur]->i_type))
            cur++;
    }
    // AUTO is not a decided type, so it marks the end of the entries.
    receiver->i_planned_type[idx] = YATZ_TYPE_AUTO;
}

// The costs of the window behind the stream's first keyframe along the
// types just decided, by slice type, kept by that keyframe: a one-pass
// bitrate without a VBV (and not a first pass) starts from them before any
// frame is coded.
void window_costs(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int n)
{
    yatz_frame* key = frames[0];
    const auto add = [&](int t, int cost) {
        key->i_window_cost[t] += cost;
        key->i_window_frames[t]++;
    };
    add(YATZ_SLICE_TYPE_I, yatz_slicetype_frame_cost(h, a, frames, 0, 0, 0));
    int last_anchor = 0;
    for (int cur = 1; cur <= n; cur++)
    {
        if (yatz_type_is_b(frames[cur]->i_type))
            continue;
        const bool intra = yatz_type_is_i(frames[cur]->i_type);
        add(intra ? YATZ_SLICE_TYPE_I : YATZ_SLICE_TYPE_P,
            yatz_slicetype_frame_cost(h, a, frames, intra ? cur : last_anchor, cur, cur));
        // The B-frames can be costed once the anchor behind them is known. The analysis leaves
        // frame n as an anchor, so no run at the end is left out.
        for (int b = last_anchor + 1; b < cur; b++)
            add(YATZ_SLICE_TYPE_B, yatz_slicetype_frame_cost(h, a, frames, last_anchor, cur, b));
        last_anchor = cur;
    }
}

// The lowres costs rate control reads for the group: the anchor's, and
// with VBV its intra cost and every B-frame's.
void group_costs(yatz_encoder* h, yatz_frame** list, int bframes)
{
    // The returned costs are dropped: the calls are made for what they leave on the frames. The
    // list must still be in display order, because indexes here serve as distances.
    yatz_mb_analysis a;
    yatz_lowres_context_setup(h, &a);
    yatz_frame* frames[YATZ_BFRAME_MAX + 2];
    frames[0] = h->lookahead->last_anchor;
    for (int i = 0; i <= bframes; i++)
        frames[i + 1] = list[i];
    const int b = bframes + 1;
    int p0 = yatz_type_is_i(frames[b]->i_type) ? b : 0;
    int p1 = b;
    yatz_slicetype_frame_cost(h, &a, frames, p0, p1, b);
    // An intra anchor without B-frames already had its intra cost computed by the call above.
    if (!h->param.rc.i_vbv_bufsize || (p0 == p1 && !bframes))
        return;
    yatz_slicetype_frame_cost(h, &a, frames, b, b, b);
    p0 = 0;
    // A plain B lies between the nearest B-ref or anchor on either side; a B-ref reaches to the
    // group's anchor. For B, BREF, B, P the calls are (0,2) for frame 1, (0,4) for frame 2 and
    // (2,4) for frame 3.
    for (int i = 1; i <= bframes; i++)
    {
        if (frames[i]->i_type == YATZ_TYPE_B)
            for (p1 = i; frames[p1]->i_type == YATZ_TYPE_B; p1++)
                ;
        else
            p1 = bframes + 1;
        yatz_slicetype_frame_cost(h, &a, frames, p0, p1, i);
        if (frames[i]->i_type == YATZ_TYPE_BREF)
            p0 = i;
    }
}

// Types the frames from the front of the list up to the group's anchor and
// returns the group's B-frame count (the anchor's index).
int type_group(yatz_encoder* h, yatz_lookahead* look, yatz_frame** list, int size)
{
    const yatz_param& p = h->param;
    const int key_type = p.b_open_gop ? YATZ_TYPE_I : YATZ_TYPE_IDR;
    int bframes = 0;
    int brefs = 0;
    // bframes is both the index of the frame in hand and the number of B-frames before it. The
    // loop ends because the last frame of the list, or the one at the B-frame limit, cannot stay a
    // B.
    for (;; bframes++)
    {
        yatz_frame* f = list[bframes];
        if (f->i_forced_type != YATZ_TYPE_AUTO && f->i_forced_type != f->i_type &&
            !(f->i_forced_type == YATZ_TYPE_KEYFRAME && yatz_type_is_i(f->i_type)))
            yatz_log(h, YATZ_LOG_WARNING, "forced frame type (%d) at %d was changed to frame type (%d)\n",
                     f->i_forced_type, f->i_frame, f->i_type);

        // Below NORMAL the setting's own number is the limit of B-refs per group: at 0 the first
        // one is demoted, at 1 the second.
        if (f->i_type == YATZ_TYPE_BREF && p.i_b_pyramid < YATZ_B_PYRAMID_NORMAL && brefs == p.i_b_pyramid)
        {
            f->i_type = YATZ_TYPE_B;
            yatz_log(h, YATZ_LOG_WARNING, "B-ref at frame %d incompatible with B-pyramid %s \n", f->i_frame,
                     yatz_b_pyramid_names[p.i_b_pyramid]);
        }
        else if (f->i_type == YATZ_TYPE_BREF && p.i_b_pyramid == YATZ_B_PYRAMID_NORMAL && brefs &&
                 p.i_ref <= brefs + 3)
        {
            // The first B-ref is accepted at any reference count. A second needs more than 4
            // references and a third more than 5.
            f->i_type = YATZ_TYPE_B;
            yatz_log(h, YATZ_LOG_WARNING, "B-ref at frame %d incompatible with B-pyramid %s and %d reference frames\n",
                     f->i_frame, yatz_b_pyramid_names[p.i_b_pyramid], p.i_ref);
        }

        if (f->i_type == YATZ_TYPE_KEYFRAME)
            f->i_type = key_type;

        // With intra refresh, frame 0 alone is subject to the interval.
        if ((!p.b_intra_refresh || f->i_frame == 0) && f->i_frame - look->i_last_keyframe >= p.i_keyint)
        {
            const int type = p.b_open_gop && look->i_last_keyframe >= 0 ? YATZ_TYPE_I : YATZ_TYPE_IDR;
            if (f->i_type == YATZ_TYPE_AUTO || f->i_type == YATZ_TYPE_I)
                f->i_type = type;
            else if (f->i_type != YATZ_TYPE_IDR)
            {
                yatz_log(h, YATZ_LOG_WARNING, "specified frame type (%d) at %d is not compatible with keyframe interval\n",
                         f->i_type, f->i_frame);
                f->i_type = type;
            }
        }

        if (f->i_type == YATZ_TYPE_I && f->i_frame - look->i_last_keyframe >= p.i_min_keyint)
        {
            if (p.b_open_gop)
            {
                look->i_last_keyframe = f->i_frame;
                if (p.b_bluray_compat)
                    look->i_last_keyframe -= bframes;
                f->b_keyframe = 1;
            }
            else
                f->i_type = YATZ_TYPE_IDR;
        }

        if (f->i_type == YATZ_TYPE_IDR)
        {
            look->i_last_keyframe = f->i_frame;
            f->b_keyframe = 1;
            if (bframes > 0)
            {
                // The group closes before the IDR, which starts the next one.
                bframes--;
                list[bframes]->i_type = YATZ_TYPE_P;
            }
        }

        if (bframes == p.i_bframes || bframes + 1 >= size)
        {
            if (yatz_type_is_b(f->i_type))
                yatz_log(h, YATZ_LOG_WARNING, "specified frame type is not compatible with max B-frames\n");
            if (f->i_type == YATZ_TYPE_AUTO || yatz_type_is_b(f->i_type))
                f->i_type = YATZ_TYPE_P;
        }

        // Counted after the demotions above, so a B-ref turned into a plain B does not use up the
        // limit.
        if (f->i_type == YATZ_TYPE_BREF)
            brefs++;
        if (f->i_type == YATZ_TYPE_AUTO)
            f->i_type = YATZ_TYPE_B;
        if (!yatz_type_is_b(f->i_type))
            break;
    }

    if (bframes > 0)
        list[bframes - 1]->b_last_minigop_bframe = 1;
    list[bframes]->i_bframes = (uint8_t)bframes;
    // Without an explicit B-ref the middle one is promoted: of three B-frames list[1], of four
    // also list[1]. This is the same frame yatz_slicetype_path_cost takes as the middle.
    if (p.i_b_pyramid && bframes > 1 && !brefs)
        list[(bframes - 1) / 2]->i_type = YATZ_TYPE_BREF;
    return bframes;
}

// The anchor first, then the B-refs, then the plain B-frames, each in
// display order; every frame takes the pts of the position it lands on.
void reorder_group(yatz_frame** list, int bframes)
{
    yatz_frame* order[YATZ_BFRAME_MAX + 1];
    int n = 0;
    order[n++] = list[bframes];
    for (int i = 0; i < bframes; i++)
        if (list[i]->i_type == YATZ_TYPE_BREF)
            order[n++] = list[i];
    for (int i = 0; i < bframes; i++)
        if (list[i]->i_type != YATZ_TYPE_BREF)
            order[n++] = list[i];
    // Must run while list is still in display order. For B, BREF, B, P with pts 0 to 3, the coded
    // order is pts 3, 1, 0, 2 and the reordered pts are 0, 1, 2, 3.
    for (int i = 0; i <= bframes; i++)
        order[i]->i_reordered_pts = list[i]->i_pts;
    for (int i = 0; i <= bframes; i++)
        list[i] = order[i];
}

} // namespace

const uint8_t yatz_pic_struct_fields[10] = {0, 2, 1, 1, 2, 2, 3, 3, 4, 6};

// Must be called in coding order, since each call advances the two counters by the frame's
// duration. The caller passes either the real counters or the VBV plan's, so planning does not
// disturb the real timing.
void yatz_slicetype_set_timing(yatz_encoder* h, yatz_frame* f, int64_t* cpb_delay, int64_t* coded_fields)
{
    f->i_cpb_delay = *cpb_delay;
    f->i_dpb_output_delay = f->i_field_cnt - *coded_fields + 2 * (int64_t)h->sps->num_reorder_frames;
    // An output delay cannot be negative, so the shortfall moves to the removal delay. Field
    // number 6 with 10 coded fields and one reorder frame gives -2: the removal delay drops by 2
    // and the output delay is 0.
    if (f->i_dpb_output_delay < 0)
    {
        f->i_cpb_delay += f->i_dpb_output_delay;
        f->i_dpb_output_delay = 0;
    }
    // Reset after the keyframe took its own delay, which still counts from the previous keyframe;
    // later frames count from this one.
    if (f->b_keyframe && !h->param.b_intra_refresh)
        *cpb_delay = 0;
    *cpb_delay += f->i_duration;
    *coded_fields += f->i_duration;
    f->i_cpb_duration = f->i_duration;
}

// Sums the path one group at a time: a run of B letters and the anchor that closes it. Once the
// sum passes the threshold the rest is left out, so a result above it serves only to reject the
// path. The path must end in a letter other than B, or the walk would step over its terminator.
int yatz_slicetype_path_cost(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, const char* path,
                             int threshold)
{
    const char* c = path - 1; // characters numbered from 1
    int anchor = 0;
    int cost = 0;
    for (int s = 1; c[s];)
    {
        int e = s;
        while (c[e] == 'B')
            e++;
        if (c[e] == 'P')
            cost += yatz_slicetype_frame_cost(h, a, frames, anchor, e, e);
        else
            cost += yatz_slicetype_frame_cost(h, a, frames, e, e, e);
        if (cost > threshold)
            break;
        // Two or more B-frames are costed as a pyramid. With the anchor at 0 and e at 4, frame 2
        // is costed from (0,4), frame 1 from (0,2) and frame 3 from (2,4).
        if (h->param.i_b_pyramid && e - anchor > 2)
        {
            const int middle = anchor + (e - anchor) / 2;
            cost += yatz_slicetype_frame_cost(h, a, frames, anchor, e, middle);
            for (int i = s; i < middle && cost < threshold; i++)
                cost += yatz_slicetype_frame_cost(h, a, frames, anchor, middle, i);
            for (int i = middle + 1; i < e && cost < threshold; i++)
                cost += yatz_slicetype_frame_cost(h, a, frames, middle, e, i);
        }
        else
            for (int i = s; i < e && cost < threshold; i++)
                cost += yatz_slicetype_frame_cost(h, a, frames, anchor, e, i);
        s = e + 1;
        anchor = e;
    }
    return cost;
}

// Compares the cost of predicting p1 from p0 with its intra cost. With real at 0 it is a probe: it
// skips the frame-packing exception and the log line.
int yatz_scenecut_internal(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int real)
{
    const yatz_param& p = h->param;
    yatz_frame* f = frames[p1];
    if (real && p.i_frame_packing == 5 && (f->i_frame & 1))
        return 0;
    // Called for the inter and intra costs it leaves in i_cost_est, read just below.
    yatz_slicetype_frame_cost(h, a, frames, p0, p1, p1);
    const int icost = f->i_cost_est[0][0];
    const int pcost = f->i_cost_est[p1 - p0][0];
    const int gop = f->i_frame - h->lookahead->i_last_keyframe;
    // The bias grows with the distance from the last keyframe. With scenecut 40, minimum interval
    // 25 and maximum 250, it is 0.025 up to distance 6, 0.08 at 20, 0.2 at 100 and 0.4 at 250.
    const float tmax = (float)(p.i_scenecut * 0.01);
    const float tmin = p.i_min_keyint == p.i_keyint ? tmax : tmax * 0.25f;
    float bias;
    if (gop <= p.i_min_keyint / 4 || p.b_intra_refresh)
        bias = tmin / 4;
    else if (gop <= p.i_min_keyint)
        bias = tmin * gop / p.i_min_keyint;
    else
        bias = tmin + (tmax - tmin) * (gop - p.i_min_keyint) / (p.i_keyint - p.i_min_keyint);
    // With a bias of 0.2 and an intra cost of 1000, a P cost of 800 or more is a cut, so cuts get
    // easier as the GOP grows.
    const int cut = (double)pcost >= (1.0 - bias) * icost;
    if (cut && real)
    {
        const int mb_w = h->mb.i_mb_width, mb_h = h->mb.i_mb_height;
        // Used for the log line's P count: the outer ring of macroblocks is left out unless the
        // picture is too small to have an interior.
        const int scored = mb_w > 2 && mb_h > 2 ? (mb_w - 2) * (mb_h - 2) : mb_w * mb_h;
        const int imb = f->i_intra_mbs[p1 - p0];
        yatz_log(h, YATZ_LOG_DEBUG, "scene cut at %d Icost:%d Pcost:%d ratio:%.4f bias:%.4f gop:%d (imb:%d pmb:%d)\n",
                 f->i_frame, icost, pcost, 1. - (double)pcost / icost, bias, gop, imb, scored - imb);
    }
    return cut;
}

// Clears b_scenecut on frames that only look like cuts, then tests p1 if its flag survived.
// Cleared flags stay cleared on the frames, and the analysis reads them again when it looks for a
// cut inside the first group.
int yatz_slicetype_scenecut(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int real,
                            int o, int m)
{
    const yatz_param& p = h->param;
    if (real && p.i_bframes)
    {
        // A flash (a frame unlike both neighbours) or a fade cut in steps
        // is no cut.
        const int e = p0 + 1 + (p.i_b_adapt == 2 ? p.i_bframes : 1);
        const int last = std::min(e, o);
        // If some later frame q still predicts well from p0, the old scene has returned and
        // everything between was a flash, so frames p0 + 1 to q lose their flags.
        for (int q = p1; q <= last; q++)
            if (!yatz_scenecut_internal(h, a, frames, p0, q, 0))
                for (int r = q; r > p0; r--)
                    frames[r]->b_scenecut = 0;
        // A frame that is itself cut off from the last one looked at belongs to a change still in
        // progress. When the window is shorter than the look-ahead distance e, nothing can be
        // confirmed and the flags are cleared too.
        for (int q = p0; q <= last; q++)
            if (e > m || (q < last && yatz_scenecut_internal(h, a, frames, q, last, 0)))
                frames[q]->b_scenecut = 0;
    }
    if (!frames[p1]->b_scenecut)
        return 0;
    return yatz_scenecut_internal(h, a, frames, p0, p1, real);
}

// Works on provisional types: place B-frames, run the macroblock tree, apply keyframe limits, fill
// the VBV plan and window costs, then reset. The tree and the plans read the decided types, so the
// reset must stay last. With keyframe set, all the types are reset and just the gathered data
// remains.
void yatz_slicetype_analyse(yatz_encoder* h, int keyframe)
{
    const yatz_param& p = h->param;
    yatz_lookahead* look = h->lookahead;
    int m = std::min(look->decide_list.i_size, YATZ_LOOKAHEAD_MAX);
    if (p.b_deterministic)
        m = std::min(m, look->i_decision_window + 1 - keyframe);
    yatz_assert(h->frames.b_have_lowres);
    // Before the first anchor there is nothing to predict from; type_group settles the type from
    // the keyframe interval.
    if (!look->last_anchor)
        return;
    yatz_frame* frames[YATZ_LOOKAHEAD_MAX + 3] = {};
    frames[0] = look->last_anchor;
    for (int i = 0; i < m; i++)
        frames[i + 1] = look->decide_list.list[i];
    yatz_mb_analysis a;
    yatz_lowres_context_setup(h, &a);
    if (!m)
    {
        if (p.rc.b_mbtree)
            yatz_macroblock_tree(h, &a, frames, 0, keyframe);
        return;
    }

    // The number of frames that fit before the next keyframe is due. With an interval of 250, the
    // last keyframe at 100 and the anchor at 340, it is 9: frames 341 to 349.
    const int keyint_limit = p.i_keyint - frames[0]->i_frame + look->i_last_keyframe - 1;
    const int limited = p.b_intra_refresh ? m : std::min(m, keyint_limit);
    int n;
    if ((p.analyse.b_psy && p.rc.b_mbtree) || vbv_lookahead(p))
        n = m;
    else if (p.b_open_gop)
        n = limited < m ? limited + 1 : limited;
    else if (!limited)
    {
        frames[1]->i_type = YATZ_TYPE_I;
        return;
    }
    else
        n = limited;

    // A cut at the very next frame ends the analysis at once: it becomes an anchor without any
    // B-frames before it.
    if (auto_or_i(frames[1]->i_type) && p.i_scenecut &&
        yatz_slicetype_scenecut(h, &a, frames, 0, 1, 1, limited, m))
    {
        if (frames[1]->i_type == YATZ_TYPE_AUTO)
            frames[1]->i_type = YATZ_TYPE_I;
        return;
    }

#if YATZ_BIT_DEPTH == 8
    // Every intra pass and trellis search of the window in one batch; what
    // a failure leaves undone is computed on the CPU when asked for.
    yatz_opencl_slicetype_prep(h, frames, n, a.lambda, yatz_lowres_intra_cost);
#endif

    for (int j = 1; j <= n; j++)
        if (frames[j]->i_type == YATZ_TYPE_KEYFRAME)
            frames[j]->i_type = p.b_open_gop ? YATZ_TYPE_I : YATZ_TYPE_IDR;
    for (int j = 2; j <= n; j++)
        if (frames[j]->i_type == YATZ_TYPE_IDR && auto_or_b(frames[j - 1]->i_type))
            frames[j - 1]->i_type = YATZ_TYPE_P;

    int reset_start;
    if (p.i_bframes)
    {
        if (p.i_b_adapt == 2 && n > 1)
        {
            static_assert(YATZ_LOOKAHEAD_MAX + 1 == 251, "path length");
            char best_paths[17][YATZ_LOOKAHEAD_MAX + 1];
            memset(best_paths, 0, sizeof(best_paths));
            // The seed: a path of one frame is its closing P, and trellis_step builds from length
            // 2 upwards.
            best_paths[1][0] = 'P';
            for (int length = 2; length <= n; length++)
                trellis_step(h, &a, frames, best_paths, length);
            const char* path = best_paths[n % 17];
            for (int j = 1; j < n; j++)
            {
                if (path[j - 1] == 'B')
                {
                    if (frames[j]->i_type == YATZ_TYPE_AUTO)
                        frames[j]->i_type = YATZ_TYPE_B;
                }
                else if (auto_or_b(frames[j]->i_type))
                    frames[j]->i_type = YATZ_TYPE_P;
            }
        }
        else if (p.i_b_adapt == 1 && n > 1)
            fast_placement(h, &a, frames, n);
        else if (n > 1)
        {
            // Without adaptive placement, runs are as long as allowed: with two B-frames,
            // automatic frames come out as B B P B B P.
            int budget = p.i_bframes;
            for (int j = 1; j < n; j++)
            {
                if (!budget)
                {
                    if (auto_or_b(frames[j]->i_type))
                        frames[j]->i_type = YATZ_TYPE_P;
                }
                else if (frames[j]->i_type == YATZ_TYPE_AUTO)
                    frames[j]->i_type = yatz_type_is_b(frames[j + 1]->i_type) ? YATZ_TYPE_P : YATZ_TYPE_B;
                budget = yatz_type_is_b(frames[j]->i_type) ? budget - 1 : p.i_bframes;
            }
        }
        // The window's end needs an anchor, because the frames behind it are not there to predict
        // from.
        if (auto_or_b(frames[n]->i_type))
            frames[n]->i_type = YATZ_TYPE_P;
        int nb = 0;
        while (nb < n && yatz_type_is_b(frames[nb + 1]->i_type))
            nb++;
        int analysed = n;
        // A cut inside the first group's B-frames closes the group before it.
        for (int j = 1; j <= nb; j++)
            if (frames[j]->i_forced_type == YATZ_TYPE_AUTO && auto_or_i(frames[j + 1]->i_forced_type) &&
                p.i_scenecut && frames[j + 1]->b_scenecut && yatz_scenecut_internal(h, &a, frames, j, j + 1, 0))
            {
                // The cut at j + 1 then falls outside the group, and the reset below returns it to
                // its forced type for the next decision.
                frames[j]->i_type = YATZ_TYPE_P;
                analysed = j;
                break;
            }
        // The first group and its anchor, frames 1 to nb + 1, keep their types. With two B-frames
        // the reset starts at 4; if a cut closed the group at frame 1, it starts at 2.
        reset_start = keyframe ? 1 : std::min(nb + 2, analysed + 1);
    }
    else
    {
        for (int j = 1; j <= n; j++)
            if (auto_or_b(frames[j]->i_type))
                frames[j]->i_type = YATZ_TYPE_P;
        reset_start = keyframe ? 1 : 2;
    }

    if (p.rc.b_mbtree)
        yatz_macroblock_tree(h, &a, frames, std::min(n, p.i_keyint), keyframe);
    if (!p.b_intra_refresh)
        keyframe_limits(h, frames, n);
    if (vbv_lookahead(p))
        vbv_plan(h, &a, frames, n, keyframe);
    if (keyframe && frames[0]->i_frame == 0 && p.rc.i_method == YATZ_RC_ABR && !p.rc.b_stat_read &&
        !p.rc.b_stat_write && !p.rc.i_vbv_bufsize && !frames[0]->i_window_frames[YATZ_SLICE_TYPE_I])
        window_costs(h, &a, frames, n);
    // Types past the first group were guesses made with a partial window, so the next decision
    // starts again from the forced ones.
    for (int j = reset_start; j <= n; j++)
        frames[j]->i_type = frames[j]->i_forced_type;
}

// Durations come first because the timing needs them. Group costs and weights need the types but
// also display order, so both run before reorder_group; coded numbers and real timing follow in
// coding order.
void yatz_slicetype_decide(yatz_encoder* h)
{
    yatz_lookahead* look = h->lookahead;
    yatz_frame** list = look->decide_list.list;
    const int size = look->decide_list.i_size;
    if (!size)
        return;
    set_durations(h, list, size);

    const yatz_param& p = h->param;
    if (p.rc.b_stat_read)
    {
        // An earlier pass's types; past its end the statistics stop being
        // read and the types are left automatic.
        for (int i = 0; i < size; i++)
            list[i]->i_type = p.rc.b_stat_read ? yatz_ratecontrol_slice_type(h, list[i]->i_frame) : YATZ_TYPE_AUTO;
    }
    else if ((p.i_bframes && p.i_b_adapt) || p.i_scenecut || p.rc.b_mbtree || vbv_lookahead(p))
        yatz_slicetype_analyse(h, 0);

    const int bframes = type_group(h, look, list, size);
    yatz_frame* anchor = list[bframes];
    if (p.rc.i_method != YATZ_RC_CQP)
        group_costs(h, list, bframes);
    // A later pass that fell back past its statistics has no lowres planes
    // to weigh with (the open kept none): its frames stay unweighted.
    if (!p.rc.b_stat_read && h->frames.b_have_lowres && anchor->i_type == YATZ_TYPE_P && p.analyse.i_weightp >= 1 &&
        look->last_anchor)
        yatz_weights_analyse(h, anchor, look->last_anchor, 0, yatz_lowres_intra_cost);
    // Read before the reorder, after which list[0] is the anchor. B-frames 5 and 6 with anchor 7
    // get coded numbers 6, 7 and 5.
    const int first = list[0]->i_frame;
    // A group of one keeps its place and its pts.
    reorder_group(list, bframes);

    for (int i = 0; i <= bframes; i++)
    {
        yatz_frame* f = list[i];
        f->i_coded = first + i;
        // These are the real counters, and this call replaces the timing fields that the VBV plan
        // may have written on the same frames.
        yatz_slicetype_set_timing(h, f, &h->i_cpb_delay, &h->i_coded_fields);
        // The group's B-frames are the first ones coded after the anchor, so they fill the front
        // of its planned durations.
        if (i > 0)
            anchor->f_planned_cpb_duration[i - 1] = (double)f->i_cpb_duration * tick_seconds(h);
    }
}
