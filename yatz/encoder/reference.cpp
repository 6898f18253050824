// Reference picture bookkeeping and reference lists.
#include "yatz/encoder/reference.h"

#include "yatz/encoder/ratecontrol_pass2.h"
#include "yatz/encoder/slicetype.h"

#include <cstring>
#include <cstdlib>

namespace {

// Removes entry i of a null-terminated list and releases it.
void release_entry(yatz_encoder* h, yatz_frame** list, int i)
{
    yatz_frame_push_unused(h, yatz_frame_shift(list + i));
}

// Queues the removal of f in the slice header. The POC is stored beside the frame number
// difference because yatz_reference_update finds the frame to release by it.
void add_command(yatz_encoder* h, const yatz_frame* f)
{
    yatz_assert(h->sh.i_mmco_command_count < YATZ_REF_MAX);
    h->sh.mmco[h->sh.i_mmco_command_count].i_difference_of_pic_nums = h->i_frame_num - f->i_frame_num;
    h->sh.mmco[h->sh.i_mmco_command_count].i_poc = f->i_poc;
    h->sh.i_mmco_command_count++;
}

int distance(const yatz_encoder* h, const yatz_frame* f)
{
    const int s = h->fenc->i_frame;
    // Frames count in pairs here, and the other member of a pair is one step further. From frame
    // 6, frame 4 is at 2 + 0 = 2 and frame 5 at 2 + 1 = 3, so 4 sorts first although 5 is closer
    // in plain numbers.
    if (h->param.i_frame_packing == 5)
        return abs((s & ~1) - (f->i_frame & ~1)) + ((s ^ f->i_frame) & 1);
    return abs(s - f->i_frame);
}

// Nearest reference in POC terms and the list sorted by display distance.
void order_list(yatz_encoder* h, int l)
{
    yatz_frame** list = h->fref[l];
    const int n = h->i_ref[l];
    // Null for an empty list, for which the loop below does nothing.
    h->fref_nearest[l] = list[0];
    for (bool swapped = true; swapped;)
    {
        swapped = false;
        for (int i = 0; i < n - 1; i++)
        {
            // This test must precede the swap: the last pass never looks at list[0], so an entry
            // moving to the front has to be compared beforehand.
            if (l == 0 ? list[i + 1]->i_poc > h->fref_nearest[0]->i_poc
                       : list[i + 1]->i_poc < h->fref_nearest[1]->i_poc)
                h->fref_nearest[l] = list[i + 1];
            if (distance(h, list[i]) > distance(h, list[i + 1]))
            {
                yatz_frame* t = list[i];
                list[i] = list[i + 1];
                list[i + 1] = t;
                swapped = true;
                // Each swap restarts the scan from the front; the sort ends with a full pass that
                // swaps nothing. Equal distances keep their order.
                break;
            }
        }
    }
}

// Inserts a copy of list-0 reference 0 carrying these weights at index 1:
// 1, or -1 when it cannot be had.
int insert_duplicate(yatz_encoder* h, const yatz_weight* w)
{
#if YATZ_BIT_DEPTH > 8
    // Only the unweighted copy exists in this build.
    if (w != yatz_weight_none)
        return -1;
#endif
    const int smart = 2;
    if (h->i_ref[0] < 2 || h->param.analyse.i_weightp != smart)
        return -1;
    yatz_frame* dup = yatz_frame_pop_blank_unused(h);
    if (!dup)
        return -1;
    // A shallow copy: the duplicate shares the picture planes of reference 0, while its own count
    // and orig, set below, tell it apart from the real frame.
    memcpy((void*)dup, (const void*)h->fref[0][0], sizeof(yatz_frame));
    dup->b_duplicate = 1;
    dup->i_reference_count = 1;
    dup->orig = h->fref[0][0];
    for (int p = 0; p < 3; p++)
        h->fenc->weight[1][p] = w[p];
    h->b_ref_reorder[0] = 1;
    // In a full list the count stays, and clearing the last slot before the insertion gives up the
    // farthest entry to make room.
    if (h->i_ref[0] < YATZ_REF_MAX)
        h->i_ref[0]++;
    h->fref[0][YATZ_REF_MAX - 1] = nullptr;
    yatz_frame_unshift(&h->fref[0][1], dup);
    return 1;
}

// Duplicates of a P picture's first reference: the blind-duplicate index.
int add_duplicates(yatz_encoder* h)
{
    if (h->param.analyse.i_weightp < 1)
        return -1;
    if (h->param.rc.b_stat_read)
        yatz_ratecontrol_set_weights(h, h->fenc);
    yatz_weight* w = &h->fenc->weight[0][0];
    const yatz_weight none[3] = {yatz_weight_none[0], yatz_weight_none[1], yatz_weight_none[2]};
    yatz_weight dup[3] = {none[0], none[1], none[2]};
    int blind = -1;
    if (!w->weight_kernels)
    {
        // Reference 0 is unweighted, so its duplicate gets unit gain (scale 1, denominator 2^0)
        // and a luma offset of -1; both entries then carry the same denominator.
        w->log2_denom = 0;
        dup[0].scale = 1;
        dup[0].log2_denom = 0;
        dup[0].offset = -1;
        h->mc.weight_cache(h, &dup[0]);
        if (insert_duplicate(h, dup) == 1)
            blind = 1;
    }
    else
    {
        // A weight that only adds an offset is reduced to its smallest form: scale 32 with
        // log2_denom 5 becomes 1 with 0. The cached kernels depend on these values and are set up
        // again.
        if (w->scale == 1 << w->log2_denom)
        {
            w->scale = 1;
            w->log2_denom = 0;
            h->mc.weight_cache(h, w);
        }
        // The shared array itself is passed, not the local copy, because insert_duplicate compares
        // the address. This insertion goes first: the next one also lands at index 1 and pushes
        // the unweighted copy to 2, so index 1 is the blind duplicate.
        insert_duplicate(h, yatz_weight_none);
        // Keeps the decremented offset within the signed 8-bit range, whose minimum is -128.
        if (w->offset > -128)
        {
            dup[0] = *w;
            dup[0].offset--;
            h->mc.weight_cache(h, &dup[0]);
            if (insert_duplicate(h, dup) == 1)
                blind = 1;
        }
    }
    return blind;
}

} // namespace

int yatz_reference_update(yatz_encoder* h)
{
    // An unreferenced picture never enters the list. Without frame threads its buffer simply
    // serves the next picture; with them it is given back and another one taken.
    if (!h->fdec->b_kept_as_ref)
    {
        if (h->i_thread_frames > 1)
        {
            yatz_frame_push_unused(h, h->fdec);
            h->fdec = yatz_frame_pop_unused(h, 1);
            if (!h->fdec)
                return -1;
        }
        return 0;
    }

    yatz_frame** refs = h->frames_reference;
    // Explicit removals run before the new picture is added, so they can free the slot that would
    // otherwise cost the oldest reference. After a release the next entry has moved into position
    // i, hence no increment.
    for (int c = 0; c < h->sh.i_mmco_command_count; c++)
        for (int i = 0; refs[i];)
            if (refs[i]->i_poc == h->sh.mmco[c].i_poc)
                release_entry(h, refs, i);
            else
                i++;

    yatz_frame_push(refs, h->fdec);
    int n = 0;
    while (refs[n])
        n++;
    // Sliding window: one picture is added per call, so the list exceeds its limit by at most one.
    // With num_ref_frames 4, a fifth entry pushes out entry 0, the longest held.
    if (n == h->sps->num_ref_frames + 1)
        release_entry(h, refs, 0);

    // The old buffer now belongs to the reference list, so the next picture needs a new one; -1
    // leaves fdec null.
    h->fdec = yatz_frame_pop_unused(h, 1);
    return h->fdec ? 0 : -1;
}

void yatz_reference_reset(yatz_encoder* h)
{
    // No old reference may survive the restart of POC at 0: one left with POC 40 would count as a
    // future picture in yatz_reference_build_list.
    while (h->frames_reference[0])
        yatz_frame_push_unused(h, yatz_frame_pop(h->frames_reference));
    h->fenc->i_poc = 0;
    h->fdec->i_poc = 0;
}

void yatz_reference_check_forced_idr(yatz_encoder* h)
{
    if (yatz_type_is_i(h->fenc->i_type))
        return;
    // One intact reference is enough to keep the type. An empty list, or one with only corrupt
    // frames, would leave a P or B picture nothing to predict from, so it becomes an IDR.
    for (int i = 0; h->frames_reference[i]; i++)
        if (!h->frames_reference[i]->b_corrupt)
            return;
    h->fenc->i_type = YATZ_TYPE_IDR;
    h->fenc->b_keyframe = 1;
}

void yatz_reference_hierarchy_reset(yatz_encoder* h)
{
    int b_delay = 0;
    // Looks only at the run of B-frames at the head of the queue, and notes whether one of them is
    // coded at another position than its display number plus the reorder depth.
    for (int i = 0; h->frames_current[i] && yatz_type_is_b(h->frames_current[i]->i_type); i++)
        b_delay |= h->frames_current[i]->i_coded != h->frames_current[i]->i_frame + h->sps->num_reorder_frames;

    if (h->param.i_b_pyramid != YATZ_B_PYRAMID_STRICT && !b_delay && h->i_poc_last_open_gop == -1)
        return;

    yatz_frame** refs = h->frames_reference;
    for (int i = 0; refs[i];)
    {
        yatz_frame* f = refs[i];
        // Two kinds leave early: B references under the strict pyramid, and frames from before the
        // last open GOP. The latter stay while a B slice is coded, since it may still predict
        // across that boundary.
        if ((h->param.i_b_pyramid == YATZ_B_PYRAMID_STRICT && f->i_type == YATZ_TYPE_BREF) ||
            (f->i_poc < h->i_poc_last_open_gop && h->sh.i_type != YATZ_SLICE_TYPE_B))
        {
            add_command(h, f);
            release_entry(h, refs, i);
            h->b_ref_reorder[0] = 1;
        }
        else
            i++;
    }

    if (h->param.i_b_pyramid)
    {
        int n = 0;
        while (refs[n])
            n++;
        // With 3 references left and a DPB of 4 this gives 3 + 2 - 4 = 1, the number of frames
        // yatz_reference_build_list then marks for removal.
        h->sh.i_mmco_remove_from_end = n + 2 - h->i_max_dpb > 0 ? n + 2 - h->i_max_dpb : 0;
    }
}

void yatz_reference_check_reorder(yatz_encoder* h)
{
    for (int i = 0; h->frames_reference[i]; i++)
        if (h->frames_reference[i]->b_corrupt)
        {
            // Corrupt frames are left out of the lists built here but still sit in the decoder's
            // default order, so list 0 must be signalled explicitly.
            h->b_ref_reorder[0] = 1;
            return;
        }
    const int b = h->sh.i_type == YATZ_SLICE_TYPE_B;
    for (int l = 0; l <= b; l++)
        for (int i = 0; i < h->i_ref[l] - 1; i++)
        {
            const yatz_frame* a = h->fref[l][i];
            const yatz_frame* c = h->fref[l][i + 1];
            // The default order is falling frame number for P, falling POC for list 0 of B and
            // rising POC for list 1. Frame numbers 9, 7, 8 in a P slice break it at the pair 7, 8.
            const bool need = !b ? c->i_frame_num > a->i_frame_num
                                 : l == 0 ? c->i_poc > a->i_poc : c->i_poc < a->i_poc;
            if (need)
            {
                h->b_ref_reorder[l] = 1;
                return;
            }
        }
}

void yatz_reference_build_list(yatz_encoder* h, int i_poc)
{
    h->i_ref[0] = h->i_ref[1] = 0;
    h->mb.pic.i_fref[0] = h->mb.pic.i_fref[1] = 0;
    for (int l = 0; l < 2; l++)
        for (yatz_frame*& f : h->fref[l])
            f = nullptr;
    if (h->sh.i_type == YATZ_SLICE_TYPE_I)
        return;

    for (int i = 0; h->frames_reference[i]; i++)
    {
        yatz_frame* f = h->frames_reference[i];
        if (f->b_corrupt)
            continue;
        // A POC below the current one goes to list 0, one above to list 1; an equal one goes to
        // neither.
        if (f->i_poc < i_poc)
            h->fref[0][h->i_ref[0]++] = f;
        else if (f->i_poc > i_poc)
            h->fref[1][h->i_ref[1]++] = f;
    }

    if (h->sh.i_mmco_remove_from_end > 0)
    {
        yatz_frame** l0 = h->fref[0];
        // Sorts list 0 from newest to oldest in display order, starting over after each swap, so
        // that the removals are taken from the oldest end. The frames stay usable for this picture
        // and are released in yatz_reference_update.
        for (int i = 0; i < h->i_ref[0] - 1;)
            if (l0[i]->i_frame < l0[i + 1]->i_frame)
            {
                yatz_frame* t = l0[i];
                l0[i] = l0[i + 1];
                l0[i + 1] = t;
                i = 0;
            }
            else
                i++;
        for (int i = h->i_ref[0] - 1; i >= h->i_ref[0] - h->sh.i_mmco_remove_from_end && i >= 0; i--)
            add_command(h, l0[i]);
    }

    order_list(h, 0);
    order_list(h, 1);
    yatz_reference_check_reorder(h);

    // The limits apply after sorting, so each cut drops the farthest references.
    if (h->i_ref[1] > h->i_max_ref1)
        h->i_ref[1] = h->i_max_ref1;
    if (h->i_ref[0] > h->i_max_ref0)
        h->i_ref[0] = h->i_max_ref0;
    if (h->i_ref[0] > h->param.i_ref)
        h->i_ref[0] = h->param.i_ref;
    if (h->param.b_bluray_compat && yatz_type_is_b(h->fenc->i_type))
    {
        const int limit = h->i_ref[0] && yatz_type_is_b(h->fref[0][0]->i_type) ? 2 : 1;
        if (h->i_ref[0] > limit)
            h->i_ref[0] = limit;
    }
    // Duplicates come after the limits and may take the list past param.i_ref; the counts for
    // macroblock coding are copied below so that they include them.
    if (h->fenc->i_type == YATZ_TYPE_P)
        h->mb.ref_blind_dupe = add_duplicates(h);

    yatz_assert(h->i_ref[0] + h->i_ref[1] <= YATZ_REF_MAX);
    h->mb.pic.i_fref[0] = h->i_ref[0];
    h->mb.pic.i_fref[1] = h->i_ref[1];
}

void yatz_weighted_pred_init(yatz_encoder* h)
{
    yatz_frame* fenc = h->fenc;
    // By default a reference is read from its own luma plane; only those with a real luma weight
    // are redirected to a weighted buffer below.
    for (int i = 0; i < h->i_ref[0]; i++)
        fenc->weighted[i] = h->fref[0][i]->filtered[0][0];
    fenc->i_lines_weighted = 0;
    for (int i = 0; i < (h->i_ref[0] << h->sh.b_mbaff); i++)
        for (int p = 0; p < 3; p++)
            h->sh.weight[i][p].weight_kernels = nullptr;

    if (h->sh.i_type != YATZ_SLICE_TYPE_P || h->param.analyse.i_weightp < 1)
        return;

    const int padv = YATZ_PADV << h->param.b_interlaced;
    const int padh = YATZ_PADH;
    int denom[2] = {-1, -1};
    int buffer = 0;
    for (int p = 0; p < 3; p++)
        for (int j = 0; j < h->i_ref[0]; j++)
        {
            if (!fenc->weight[j][p].weight_kernels)
                continue;
            yatz_weight* w = &h->sh.weight[j][p];
            *w = fenc->weight[j][p];
            // Scale 32 with log2_denom 5 and offset 0 changes nothing, so the weight is switched
            // off and needs no buffer.
            if (w->scale == 1 << w->log2_denom && w->offset == 0)
            {
                w->weight_kernels = nullptr;
                continue;
            }
            const int cls = p ? 1 : 0;
            // The bitstream has one denominator for luma and one shared by both chroma planes. The
            // first active weight fixes it and stores it at reference 0, even if that reference is
            // unweighted; later weights must match.
            if (denom[cls] < 0)
            {
                denom[cls] = w->log2_denom;
                h->sh.weight[0][cls].log2_denom = w->log2_denom;
            }
            yatz_assert(w->log2_denom >= 0 && w->log2_denom <= 7);
            yatz_assert(w->log2_denom == denom[cls]);
            if (p == 0)
            {
                const int stride = fenc->i_stride[0];
                // The buffer is padded like the frame, so the pointer skips the padding to the
                // first picture sample. Buffers are handed out in order, to weighted references
                // only.
                fenc->weighted[j] = h->mb.p_weight_buf[buffer++] + padv * stride + padh;
                // With one thread the whole plane, padding included, is weighted at once;
                // otherwise i_lines_weighted stays 0.
                if (h->param.i_threads == 1)
                {
                    const int height = fenc->i_lines[0] + 2 * padv;
                    yatz_weight_scale_plane(h, fenc->weighted[j] - padv * stride - padh, stride,
                                            h->fref[0][j]->filtered[0][0] - padv * stride - padh, stride,
                                            fenc->i_width[0] + 2 * padh, height, w);
                    fenc->i_lines_weighted = height;
                }
            }
        }

    if (denom[1] >= 0)
        for (int j = 0; j < h->i_ref[0]; j++)
        {
            yatz_weight* cb = &h->sh.weight[j][1];
            yatz_weight* cr = &h->sh.weight[j][2];
            // Cb and Cr weights are sent together, so if only one is active the other gets an
            // identity weight: with denominator 5, scale 32 and offset 0.
            if (!cb->weight_kernels != !cr->weight_kernels)
            {
                yatz_weight* other = cb->weight_kernels ? cr : cb;
                other->scale = 1 << denom[1];
                other->offset = 0;
            }
        }
    if (denom[0] < 0)
        h->sh.weight[0][0].log2_denom = 0;
    if (denom[1] < 0)
        h->sh.weight[0][1].log2_denom = 0;
    h->sh.weight[0][2].log2_denom = h->sh.weight[0][1].log2_denom;
}

int yatz_reference_build_list_optimal(yatz_encoder* h)
{
    const yatz_ratecontrol_entry* e = h->rc->cur_entry;
    const int refs = h->i_ref[0];
    // The recorded usage counts only fit a list of the same length; otherwise the list and weights
    // stay untouched.
    if (refs != e->ref_usage_count)
        return -1;
    yatz_frame* frames[16];
    int usage[16];
    yatz_weight weights[16][3];
    memcpy(frames, h->fref[0], sizeof(frames));
    memcpy(usage, e->ref_usage, sizeof(usage));
    memcpy(weights, h->fenc->weight, sizeof(weights));
    memset((void*)h->fenc->weight[1], 0, sizeof(weights) - sizeof(weights[0]));
    // Selection sort by falling usage, with index 0 kept in place and each weight moving with its
    // frame. A taken entry is set to -1 and cannot win again, and ties go to the lower index:
    // usage 9, 2, 5, 5 gives the order 0, 2, 3, 1.
    for (int r = 1; r < refs; r++)
    {
        int best = 1, most = -1;
        for (int i = 1; i < refs; i++)
            if (usage[i] > most)
            {
                most = usage[i];
                best = i;
            }
        usage[best] = -1;
        h->fref[0][r] = frames[best];
        memcpy(h->fenc->weight[r], weights[best], sizeof(weights[best]));
    }
    return 0;
}
