// Slice-type decision of the first waiting group.
#include "yatz/encoder/slicetype.h"

#include "yatz/encoder/lookahead.h"

namespace {

double tick_seconds(const yatz_encoder* h)
{
    return (double)h->sps->num_units_in_tick / h->sps->time_scale;
}

// Durations and display-field numbers of every waiting frame.
void set_durations(yatz_encoder* h, yatz_frame** list, int size)
{
    int s = size;
    for (int i = 0; i < size; i++)
    {
        yatz_frame* f = list[i];
        if (h->param.b_vfr_input)
        {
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
        h->i_previous_duration = f->i_duration;
        f->f_duration = (float)((double)f->i_duration * tick_seconds(h));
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

// Types the frames from the front of the list up to the group's anchor and
// returns the group's B-frame count (the anchor's index).
int type_group(yatz_encoder* h, yatz_lookahead* look, yatz_frame** list, int size)
{
    const yatz_param& p = h->param;
    const int key_type = p.b_open_gop ? YATZ_TYPE_I : YATZ_TYPE_IDR;
    int bframes = 0;
    int brefs = 0;
    for (;; bframes++)
    {
        yatz_frame* f = list[bframes];
        if (f->i_forced_type != YATZ_TYPE_AUTO && f->i_forced_type != f->i_type &&
            !(f->i_forced_type == YATZ_TYPE_KEYFRAME && yatz_type_is_i(f->i_type)))
            yatz_log(h, YATZ_LOG_WARNING, "forced frame type (%d) at %d was changed to frame type (%d)\n",
                     f->i_forced_type, f->i_frame, f->i_type);

        if (f->i_type == YATZ_TYPE_BREF && p.i_b_pyramid < YATZ_B_PYRAMID_NORMAL && brefs == p.i_b_pyramid)
        {
            f->i_type = YATZ_TYPE_B;
            yatz_log(h, YATZ_LOG_WARNING, "B-ref at frame %d incompatible with B-pyramid %s \n", f->i_frame,
                     yatz_b_pyramid_names[p.i_b_pyramid]);
        }
        else if (f->i_type == YATZ_TYPE_BREF && p.i_b_pyramid == YATZ_B_PYRAMID_NORMAL && brefs &&
                 p.i_ref <= brefs + 3)
        {
            f->i_type = YATZ_TYPE_B;
            yatz_log(h, YATZ_LOG_WARNING, "B-ref at frame %d incompatible with B-pyramid %s and %d reference frames\n",
                     f->i_frame, yatz_b_pyramid_names[p.i_b_pyramid], p.i_ref);
        }

        if (f->i_type == YATZ_TYPE_KEYFRAME)
            f->i_type = key_type;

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
    for (int i = 0; i <= bframes; i++)
        order[i]->i_reordered_pts = list[i]->i_pts;
    for (int i = 0; i <= bframes; i++)
        list[i] = order[i];
}

} // namespace

const uint8_t yatz_pic_struct_fields[10] = {0, 2, 1, 1, 2, 2, 3, 3, 4, 6};

void yatz_slicetype_set_timing(yatz_encoder* h, yatz_frame* f, int64_t* cpb_delay, int64_t* coded_fields)
{
    f->i_cpb_delay = *cpb_delay;
    f->i_dpb_output_delay = f->i_field_cnt - *coded_fields + 2 * (int64_t)h->sps->num_reorder_frames;
    if (f->i_dpb_output_delay < 0)
    {
        f->i_cpb_delay += f->i_dpb_output_delay;
        f->i_dpb_output_delay = 0;
    }
    if (f->b_keyframe && !h->param.b_intra_refresh)
        *cpb_delay = 0;
    *cpb_delay += f->i_duration;
    *coded_fields += f->i_duration;
    f->i_cpb_duration = f->i_duration;
}

void yatz_slicetype_decide(yatz_encoder* h)
{
    yatz_lookahead* look = h->lookahead;
    yatz_frame** list = look->decide_list.list;
    const int size = look->decide_list.i_size;
    if (!size)
        return;
    set_durations(h, list, size);

    const int bframes = type_group(h, look, list, size);
    yatz_frame* anchor = list[bframes];
    const int first = list[0]->i_frame;
    // A group of one keeps its place and its pts.
    reorder_group(list, bframes);

    for (int i = 0; i <= bframes; i++)
    {
        yatz_frame* f = list[i];
        f->i_coded = first + i;
        yatz_slicetype_set_timing(h, f, &h->i_cpb_delay, &h->i_coded_fields);
        if (i > 0)
            anchor->f_planned_cpb_duration[i - 1] = (double)f->i_cpb_duration * tick_seconds(h);
    }
}
