/*
 * Weights luma rows in bands, resuming at the line count kept in the current frame, so that rows
 * already done are not scaled again.
 */
#include "yatz/encoder/analyse/weightplanes.h"

#include "yatz/common/frame.h"

#include <algorithm>

void yatz_analyse_weight_frame(yatz_encoder* h, int end)
{
    for (int j = 0; j < h->i_ref[0]; j++)
    {
        if (!h->sh.weight[j][0].weight_kernels)
            continue;
        yatz_frame* ref = h->fref[0][j];
        yatz_frame* fenc = h->fenc;
        const intptr_t stride = ref->i_stride[0];
        const int width = ref->i_width[0] + 2 * YATZ_PADH;
        const int padv = YATZ_PADV << h->param.b_interlaced;
        const int target = std::min(16 + end + padv, ref->i_lines[0] + 2 * padv);
        // Lines count from the top of the padding, not of the picture: with padv 32, end 16 gives
        // target 64, and if 48 lines are done the next 16 start at picture row 16.
        const int height = target - fenc->i_lines_weighted;
        const intptr_t offset = fenc->i_lines_weighted * stride;
        pixel* src = ref->filtered[0][0] - stride * padv - YATZ_PADH;
        // An end above an earlier one makes height negative; the maximum keeps the finished rows
        // counted.
        fenc->i_lines_weighted = std::max(target, fenc->i_lines_weighted);
        if (height > 0)
            for (int k = j; k < h->i_ref[0]; k++)
                if (h->sh.weight[k][0].weight_kernels)
                {
                    pixel* dst = fenc->weighted[k] - stride * padv - YATZ_PADH;
                    yatz_weight_scale_plane(h, dst + offset, stride, src + offset, stride, width, height,
                                            &h->sh.weight[k][0]);
                }
        return;
    }
}
