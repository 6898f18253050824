// Row filtering of the reconstruction.
#include "yatz/encoder/rowfilter.h"

#include "yatz/common/deblock.h"
#include "yatz/common/frame.h"
#include "yatz/common/mc.h"

#include <cstring>

// Works one row, or one MBAFF pair, behind the caller, on the rows from min_y up to mb_y. Calls
// within a band go down the picture, because each one leaves its lowest 4 lines for the next.
void yatz_fdec_filter_row(yatz_encoder* h, int mb_y, int pass)
{
    yatz_frame* fdec = h->fdec;
    const int mbaff = h->sh.b_mbaff ? 1 : 0;
    const int sliced = h->param.b_sliced_threads;
    int b_hpel = fdec->b_kept_as_ref;
    int b_deblock = h->sh.i_disable_deblocking_filter_idc != 1 &&
                    (b_hpel || h->param.b_full_recon || h->param.psz_dump_yuv);
    const int b_end = mb_y == h->i_threadslice_end;
    const int min_y = mb_y - (1 << mbaff);
    const int b_start = min_y == h->i_threadslice_start;
    const int minpix_y = 16 * min_y - 4 * !b_start;
    int maxpix_y = 16 * mb_y - 4 * !b_end;
    int b_measure = 1;
    if (sliced)
    {
        if (pass == 1)
        {
            // With sliced threads a row is deblocked in a single pass: pass 0 under b_full_recon,
            // otherwise this one. Deblocking it twice would filter already filtered samples.
            b_deblock &= !h->param.b_full_recon;
            // The half-sample filter reaches across the band's upper edge, so the first rows of a
            // lower band wait for pass 2.
            b_hpel &= !(b_start && min_y > 0);
            b_measure = 0;
        }
        else if (pass == 2)
        {
            b_deblock = 0;
            b_measure = 0;
        }
        else
        {
            b_deblock &= h->param.b_full_recon;
            b_hpel = 0;
        }
    }
    // Nothing is complete yet when mb_y is the second row of an MBAFF pair, or when no row of this
    // band lies above it.
    if ((mb_y & mbaff) || min_y < h->i_threadslice_start)
        return;

    if (b_deblock)
        for (int y = min_y; y < mb_y; y += 1 << mbaff)
            yatz_frame_deblock_row(h, y);

    const int finishing = !sliced || pass == 1;
    if (h->param.b_interlaced && finishing)
        for (int p = 0; p < fdec->i_plane; p++)
        {
            // Only interleaved 4:2:0 chroma halves the lines: 28 to 43 become 14 to 21. The byte
            // width stays that of luma, as U and V share each line.
            const int shift = p && h->mb.chroma_v_shift && fdec->i_plane == 2 ? 1 : 0;
            const intptr_t stride = fdec->i_stride[p];
            for (int y = minpix_y >> shift; y < maxpix_y >> shift; y++)
                memcpy(fdec->plane_fld[p] + y * stride, fdec->plane[p] + y * stride,
                       16 * h->mb.i_mb_width * sizeof(pixel));
        }
    if (finishing && fdec->b_kept_as_ref)
        yatz_frame_expand_border(h, fdec, min_y);

    if (b_hpel && h->param.analyse.i_subme > 0)
    {
        const int end = mb_y == h->mb.i_mb_height;
        yatz_frame_filter(h, fdec, min_y, end);
        yatz_frame_expand_border_filtered(h, fdec, min_y, end);
    }

    // Exchanging the pointers moves slots 3 and 4 into slots 0 and 1 without copying samples.
    if (mbaff && pass == 0)
        for (int i = 0; i < 2; i++)
            for (int p = 0; p < 3; p++)
            {
                pixel* t = h->intra_border_backup[i][p];
                h->intra_border_backup[i][p] = h->intra_border_backup[i + 3][p];
                h->intra_border_backup[i + 3][p] = t;
            }

    // Announces only lines that later filtering leaves alone: mb_y 5 gives 80 - 24 = 56, an MBAFF
    // mb_y 6 gives 96 - 48 = 48. At the end the extra 10000 satisfies waits for lines beyond the
    // picture.
    if (h->i_thread_frames > 1 && fdec->b_kept_as_ref)
        yatz_frame_cond_broadcast(fdec, 16 * mb_y + (b_end ? 10000 : -(24 << mbaff)));

    if (!b_measure)
        return;
    // Macroblock padding below the picture is not measured: a height of 1080 is coded as 1088
    // lines, and the last 8 are left out. The range can become empty, hence the tests below.
    if (maxpix_y > h->param.i_height)
        maxpix_y = h->param.i_height;
    yatz_frame* fenc = h->fenc;
    if (h->param.analyse.b_psnr && maxpix_y > minpix_y)
    {
        const int rows = maxpix_y - minpix_y;
        if (fdec->i_plane == 3)
            for (int p = 0; p < 3; p++)
                h->stat_frame.ssd[p] += yatz_pixel_ssd_wxh(
                    &h->pixf, fdec->plane[p] + minpix_y * fdec->i_stride[p], fdec->i_stride[p],
                    fenc->plane[p] + minpix_y * fenc->i_stride[p], fenc->i_stride[p], h->param.i_width, rows);
        else
        {
            h->stat_frame.ssd[0] += yatz_pixel_ssd_wxh(
                &h->pixf, fdec->plane[0] + minpix_y * fdec->i_stride[0], fdec->i_stride[0],
                fenc->plane[0] + minpix_y * fenc->i_stride[0], fenc->i_stride[0], h->param.i_width, rows);
            const int v = h->mb.chroma_v_shift;
            uint64_t ssd_u = 0, ssd_v = 0;
            yatz_pixel_ssd_nv12(&h->pixf, fdec->plane[1] + (minpix_y >> v) * fdec->i_stride[1], fdec->i_stride[1],
                                fenc->plane[1] + (minpix_y >> v) * fenc->i_stride[1], fenc->i_stride[1],
                                h->param.i_width >> 1, (maxpix_y >> v) - (minpix_y >> v), &ssd_u, &ssd_v);
            h->stat_frame.ssd[1] += ssd_u;
            h->stat_frame.ssd[2] += ssd_v;
        }
    }
    if (h->param.analyse.b_ssim)
    {
        // The windows lie 2 rows and columns off the transform grid and
        // overlap the rows above by 4.
        const int top = minpix_y + (b_start ? 2 : -6);
        if (maxpix_y > top)
        {
            int count = 0;
            const intptr_t so = fdec->i_stride[0], si = fenc->i_stride[0];
            h->stat_frame.ssim += yatz_pixel_ssim_wxh(&h->pixf, fdec->plane[0] + 2 + top * so, so,
                                                      fenc->plane[0] + 2 + top * si, si, h->param.i_width - 2,
                                                      maxpix_y - top, h->scratch_buffer, &count);
            h->stat_frame.ssim_count += count;
        }
    }
}
