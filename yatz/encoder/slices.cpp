// Cutting a band into slices.
#include "yatz/encoder/slices.h"

#include "yatz/common/frame.h"

int yatz_slice_last_mb(yatz_encoder* h, int first, int band_last, int* n)
{
    const yatz_param& p = h->param;
    const int w = h->mb.i_mb_width;
    int last = band_last;
    // The first slice is cut by the settings whatever the frame's slice count.
    if (*n == 0 || !yatz_frame_new_slice(h, h->fdec))
    {
        if (p.i_slice_max_mbs)
        {
            if (h->sh.b_mbaff)
            {
                // Counted in pair order; the slice ends on a pair's bottom.
                const int pos = 2 * (first % w) + w * (first / w) + p.i_slice_max_mbs - 1;
                // At width 10, first 0 and 8 macroblocks, pos is 7, so the slice ends at 3 + 10 =
                // 13, the bottom of the fourth pair.
                last = (pos % (2 * w)) / 2 + (2 * (pos / (2 * w)) + 1) * w;
            }
            else
            {
                last = first + p.i_slice_max_mbs - 1;
                // With band_last 99 and a minimum of 10, an end at 94 moves back to 89.
                if (last < band_last && band_last - last < p.i_slice_min_mbs)
                    last = band_last - p.i_slice_min_mbs;
            }
            (*n)++;
        }
        else if (p.i_slices && !p.b_sliced_threads)
        {
            (*n)++;
            const int interlaced = p.b_interlaced ? 1 : 0;
            const int rows = h->mb.i_mb_height >> interlaced;
            // Rounded shares: 17 rows in 4 slices end after rows 4, 9, 13 and 17.
            last = ((rows * *n + p.i_slices / 2) / p.i_slices) * (w << interlaced) - 1;
        }
    }
    return last < band_last ? last : band_last;
}

int yatz_slice_next_first(yatz_encoder* h, int last)
{
    const int w = h->mb.i_mb_width;
    int first = last + 1;
    // At width 10, 13 leads to 4, but 19 to 20, already a top.
    if (h->sh.b_mbaff && first % w)
        first -= w;
    return first;
}
