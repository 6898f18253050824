// Macroblock state: the shared tables, the allocations of a context, and its
// per-frame and per-slice set-up.
#include "yatz/common/macroblock.h"

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Prepares the macroblock state an encoder context works on, in stages of different lifetime.
// Arrays that last as long as the context are laid out in one block, and working buffers are
// allocated separately for each thread. Every slice then redirects the state at the arrays of the
// frame being reconstructed and rebuilds the tables that depend on the reference lists. Those
// later stages read h->sh, h->fdec, h->fref and h->i_ref, so these must be set first. The constant
// tables translate block indices, sizes and modes.
const int8_t yatz_mb_type_fix[YATZ_MB_TYPE_COUNT] = {
    YATZ_I_4x4, YATZ_I_4x4, YATZ_I_16x16, YATZ_I_PCM, YATZ_P_L0, YATZ_P_8x8, YATZ_P_SKIP,
    YATZ_B_DIRECT, YATZ_B_L0_L0, YATZ_B_L0_L1, YATZ_B_L0_BI, YATZ_B_L1_L0, YATZ_B_L1_L1,
    YATZ_B_L1_BI, YATZ_B_BI_L0, YATZ_B_BI_L1, YATZ_B_BI_BI, YATZ_B_8x8, YATZ_B_SKIP,
};

// H.264 codes four chroma modes, so the extra indices 4 to 6 fold onto mode 0.
const uint8_t yatz_mb_chroma_pred_mode_fix[7] = {0, 1, 2, 3, 0, 0, 0};

// Indexed by height, then width, in units of 4 samples: [2][4] is 16 wide and 8 high.
const uint8_t yatz_size2pixel[5][5] = {
    {0, 0, 0, 0, 0},
    {0, YATZ_PIXEL_4x4, YATZ_PIXEL_8x4, 0, 0},
    {0, YATZ_PIXEL_4x8, YATZ_PIXEL_8x8, 0, YATZ_PIXEL_16x8},
    {0, 0, 0, 0, 0},
    {0, 0, YATZ_PIXEL_8x16, 0, YATZ_PIXEL_16x16},
};

// Positions in a cache 8 entries wide, with 40 entries per plane. Block 0 sits at 12 (row 1,
// column 4), so its left neighbour is at 11 and its top one at 4; the second plane repeats the
// pattern from 52. The last three values are the first entry of each plane's section.
const uint8_t yatz_scan8[YATZ_SCAN8_SIZE] = {
    12, 13, 20, 21, 14, 15, 22, 23, 28, 29, 36, 37, 30, 31, 38, 39,
    52, 53, 60, 61, 54, 55, 62, 63, 68, 69, 76, 77, 70, 71, 78, 79,
    92, 93, 100, 101, 94, 95, 102, 103, 108, 109, 116, 117, 110, 111, 118, 119,
    0, 40, 80,
};

namespace {

// Parts of one block, each a multiple of 64 bytes, placed once the total is
// known.
class BlockLayout
{
public:
    // Records where the pointer lives and its offset, but writes nothing through it until place
    // runs. Sizes round up to 64, so a part of 100 bytes advances the total by 128.
    template<typename T>
    void add(T** slot, int64_t bytes)
    {
        slots_[count_] = (void**)slot;
        offsets_[count_++] = total_;
        total_ += (bytes + 63) & ~(int64_t)63;
    }
    int64_t total() const { return total_; }
    void    place(uint8_t* base) const
    {
        for (int i = 0; i < count_; i++)
            *slots_[i] = base + offsets_[i];
    }

private:
    // add does not check the count, so this bound has to cover any part added to the layout.
    static const int MAX_PARTS = 16 + 4 * YATZ_REF_MAX + 16;
    void**  slots_[MAX_PARTS];
    int64_t offsets_[MAX_PARTS];
    int     count_ = 0;
    int64_t total_ = 0;
};

int is_444(yatz_encoder* h)
{
    return h->sps->chroma_format_idc == 3;
}

} // namespace

// Works in two passes: sizes are collected first, then one block is allocated and the pointers are
// set into it. Returns 0, or -1 when the block is too large or cannot be had.
int yatz_macroblock_cache_allocate(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const int interlaced = h->param.b_interlaced ? 1 : 0;
    const int count = mb.i_mb_count;
    mb.i_mb_stride = mb.i_mb_width;
    mb.i_b8_stride = 2 * mb.i_mb_width;
    mb.i_b4_stride = 4 * mb.i_mb_width;
    mb.b_interlaced = interlaced;

    // Room for the duplicate weighted references of "weightp" 2.
    int refs[2] = {std::min(16, h->param.i_ref) << interlaced, (1 + (h->param.i_b_pyramid != 0)) << interlaced};
    // At 8 bits, 3 references become 5, and 15 become 16 because of the cap.
    if (h->param.analyse.i_weightp == 2)
        for (int& r : refs)
            r = std::min(16, r + (YATZ_BIT_DEPTH == 8 ? 2 : 1));

    BlockLayout layout;
    layout.add(&mb.qp, count);
    layout.add(&mb.cbp, 2 * (int64_t)count);
    layout.add(&mb.mb_transform_size, count);
    layout.add(&mb.slice_table, 4 * (int64_t)count);
    layout.add(&mb.intra4x4_pred_mode, 8 * (int64_t)count);
    layout.add(&mb.non_zero_count, 48 * (int64_t)count);
    if (h->param.b_cabac)
    {
        layout.add(&mb.skipbp, count);
        layout.add(&mb.chroma_pred_mode, count);
        layout.add(&mb.mvd[0], 16 * (int64_t)count);
        if (h->param.i_bframes)
            layout.add(&mb.mvd[1], 16 * (int64_t)count);
    }
    // List 0 starts at 1 because yatz_macroblock_slice_init points mvr[0][0] at the frame's own
    // mv16x16. The extra vector becomes entry -1 further down.
    for (int l = 0; l < 2; l++)
        for (int i = l ? 0 : 1; i < refs[l]; i++)
            layout.add(&mb.mvr[l][i], 4 * ((int64_t)count + 1));

    const int weightp = h->param.analyse.i_weightp;
    if (weightp)
    {
        int i_stride, i_stride_lowres;
        yatz_frame_strides(h, &i_stride, &i_stride_lowres);
        const int i_padv = 32 << interlaced;
        // In this mode only lowres planes get a weighted copy, hence 8 rows per macroblock plus
        // padding above and below.
        if (weightp == -1)
        {
            if (h->b_lookahead_context || !h->param.i_sync_lookahead)
                layout.add(&mb.p_weight_buf[0],
                           (int64_t)i_stride_lowres * (8 * mb.i_mb_height + 2 * i_padv) * sizeof(pixel));
        }
        else
        {
            const int rows = mb.i_mb_height * (h->sps->chroma_format_idc == 2 ? 32 : 16) + 2 * i_padv;
            const int planes = YATZ_BIT_DEPTH == 8 ? 1 + (weightp == 2) : 1;
            for (int i = 0; i < planes; i++)
                layout.add(&mb.p_weight_buf[i], (int64_t)i_stride * rows * sizeof(pixel));
        }
    }

    // The total is kept in 64 bits and tested here because yatz_malloc is given an int; the cast
    // below would otherwise cut it short.
    if (layout.total() > INT32_MAX)
    {
        yatz_log(nullptr, YATZ_LOG_ERROR, "malloc of size %lld failed\n", (long long)layout.total());
        return -1;
    }
    mb.base = (uint8_t*)yatz_malloc((int)layout.total());
    if (!mb.base)
    {
        // Nothing but the block pointer is kept of a failed allocation.
        for (auto& list : mb.mvr)
            for (auto& p : list)
                p = nullptr;
        mb.qp = nullptr;
        mb.cbp = nullptr;
        mb.mb_transform_size = nullptr;
        mb.slice_table = nullptr;
        mb.intra4x4_pred_mode = nullptr;
        mb.non_zero_count = nullptr;
        mb.skipbp = nullptr;
        mb.chroma_pred_mode = nullptr;
        mb.mvd[0] = mb.mvd[1] = nullptr;
        for (auto& p : mb.p_weight_buf)
            p = nullptr;
        return -1;
    }
    layout.place(mb.base);

    // Every 4-byte entry becomes all ones, which is -1 when read as signed.
    memset(mb.slice_table, 0xFF, 4 * (size_t)count);
    for (int l = 0; l < 2; l++)
        for (int i = l ? 0 : 1; i < refs[l]; i++)
        {
            // The first vector is zeroed and the pointer moved past it, so index -1 reads as a
            // zero vector. The loop bounds must match those used for the layout, or a pointer that
            // was never placed would be followed.
            mb.mvr[l][i][0][0] = mb.mvr[l][i][0][1] = 0;
            mb.mvr[l][i]++;
        }
    return 0;
}

// One free releases every array, since all of them lie inside the block. Their pointers are not
// cleared and must not be used afterwards.
void yatz_macroblock_cache_free(yatz_encoder* h)
{
    yatz_free(h->mb.base);
    h->mb.base = nullptr;
}

// Allocates the buffers one thread works in. With sliced threads, h->thread[0] has to come first
// because the others copy its deblock_strength pointer. On -1, what was already allocated stays in
// the context for yatz_macroblock_thread_free.
int yatz_macroblock_thread_allocate(yatz_encoder* h, int b_lookahead)
{
    const int interlaced = h->param.b_interlaced ? 1 : 0;
    if (!b_lookahead)
    {
        // 16 spare samples on each side; the stored pointer skips the left ones, so small negative
        // indices are valid.
        const int line = h->sps->mb_width * 16 + 32;
        for (int i = 0; i < (interlaced ? 5 : 2); i++)
            for (int j = 0; j < (is_444(h) ? 3 : 2); j++)
            {
                pixel* p = (pixel*)yatz_malloc(line * (int)sizeof(pixel));
                // A slot left null marks a line that was never allocated.
                h->intra_border_backup[i][j] = p ? p + 16 : nullptr;
                if (!p)
                    return -1;
            }

        for (int i = 0; i <= interlaced; i++)
        {
            // Sliced threads share one array covering the whole frame, 64 bytes per macroblock.
            // Otherwise each context holds a single macroblock row per entry.
            if (h->param.b_sliced_threads)
            {
                if (h == h->thread[0] && !i)
                    h->deblock_strength[0] =
                        (uint8_t(*)[2][8][4])yatz_malloc(h->mb.i_mb_count * 64);
                else
                    h->deblock_strength[i] = h->thread[0]->deblock_strength[0];
            }
            else
                h->deblock_strength[i] = (uint8_t(*)[2][8][4])yatz_malloc(h->mb.i_mb_width * 64);
            if (!h->deblock_strength[i])
                return -1;
        }
        // Both entries name the same memory here, so it may be freed only once.
        if (!interlaced)
            h->deblock_strength[1] = h->deblock_strength[0];
    }

    // The width is rounded up to 16 entries of 2 bytes: 45 macroblocks give 48 entries, 96 bytes.
    const int mbtree_size =
        h->param.rc.b_mbtree ? ((h->mb.i_mb_width + 15) & ~15) * 2 : 0;
    int scratch_size = 0;
    if (!b_lookahead)
    {
        const int width = 16 * h->mb.i_mb_width;
        const int buf_hpel = (width + 80) * (int)sizeof(int16_t);
        const int buf_ssim = h->param.analyse.b_ssim * 8 * (width / 4 + 3) * (int)sizeof(int);
        const int me_range = std::min(h->param.analyse.i_merange, h->param.analyse.i_mvrange);
        // Exhaustive searches: the candidate list of one row and the
        // per-row sums.
        const int buf_tesa = h->param.analyse.i_me >= YATZ_ME_ESA
                                 ? 4 * (me_range + 8 * (me_range + 1) * (me_range + 4) + 12)
                                 : 0;
        // The largest need is taken, not the sum, so the uses share the same bytes and cannot keep
        // data there at the same time.
        scratch_size = std::max(buf_hpel, std::max(buf_ssim, buf_tesa));
    }
    scratch_size = std::max(scratch_size, mbtree_size);
    // The size is zero for a lookahead context without b_mbtree, which then has no scratch_buffer.
    if (scratch_size)
    {
        h->scratch_buffer = yatz_malloc(scratch_size);
        if (!h->scratch_buffer)
            return -1;
    }
    else
        h->scratch_buffer = nullptr;

    const int buf_lookahead = (h->mb.i_mb_height + 36 * h->param.i_lookahead_threads) * 8;
    h->scratch_buffer2 = yatz_malloc(std::max(buf_lookahead, mbtree_size * 12));
    if (!h->scratch_buffer2)
        return -1;
    return 0;
}

// b_lookahead must be the value given at allocation, as it decides which buffers are looked at.
void yatz_macroblock_thread_free(yatz_encoder* h, int b_lookahead)
{
    if (!b_lookahead)
    {
        const int interlaced = h->param.b_interlaced ? 1 : 0;
        for (int i = 0; i <= interlaced; i++)
        {
            // Sliced threads share the first context's array; the second
            // entry is only its own without them.
            const bool own = h->param.b_sliced_threads ? (i == 0 && h == h->thread[0]) : (i == 0 || interlaced);
            if (own)
                yatz_free(h->deblock_strength[i]);
        }
        h->deblock_strength[0] = h->deblock_strength[1] = nullptr;
        for (int i = 0; i < (interlaced ? 5 : 2); i++)
            for (int j = 0; j < (is_444(h) ? 3 : 2); j++)
            {
                // Only lines that were allocated move back by their margin.
                if (h->intra_border_backup[i][j])
                    yatz_free(h->intra_border_backup[i][j] - 16);
                h->intra_border_backup[i][j] = nullptr;
            }
    }
    yatz_free(h->scratch_buffer);
    yatz_free(h->scratch_buffer2);
    h->scratch_buffer = h->scratch_buffer2 = nullptr;
}

void yatz_macroblock_slice_init(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_frame* fdec = h->fdec;
    const bool b_slice = h->sh.i_type == YATZ_SLICE_TYPE_B;

    mb.type = fdec->mb_type;
    mb.partition = fdec->mb_partition;
    mb.field = fdec->field;
    for (int l = 0; l < 2; l++)
    {
        mb.mv[l] = fdec->mv[l];
        mb.ref[l] = fdec->ref[l];
    }
    mb.mvr[0][0] = fdec->mv16x16;

    // Kept with the frame because a later B slice may use it as its first list-1 reference and
    // then needs to know which pictures its indices meant.
    fdec->i_ref[0] = h->i_ref[0];
    fdec->i_ref[1] = h->i_ref[1];
    for (int l = 0; l < 1 + b_slice; l++)
        for (int i = 0; i < std::min(16, h->i_ref[l]); i++)
            fdec->ref_poc[l][i] = h->fref[l][i]->i_poc;

    if (b_slice)
    {
        // Translates list-0 indices of the first list-1 frame into indices of the current list 0
        // by matching picture order counts. If that frame referred to counts {8, 4} and the
        // current list holds {4, 0}, the map is {-2, 0}, where -2 means no match. Entries -2 and
        // -1 let negative indices pass through unchanged.
        int8_t* map = mb.map_col_to_list0();
        map[-2] = -2;
        map[-1] = -1;
        yatz_frame* col = h->fref[1][0];
        for (int i = 0; i < col->i_ref[0]; i++)
        {
            map[i] = -2;
            for (int j = 0; j < h->i_ref[0]; j++)
                if (h->fref[0][j]->i_poc == col->ref_poc[0][i])
                {
                    map[i] = (int8_t)j;
                    break;
                }
        }
    }
    else if (h->sh.i_type == YATZ_SLICE_TYPE_P && h->sh.i_disable_deblocking_filter_idc != 1 &&
             h->param.analyse.i_weightp == 2)
    {
        // With duplicated references several indices can stand for one picture; entries with equal
        // frame numbers get equal values here. Masking keeps values in 0 to 63, apart from the
        // negative markers.
        int8_t* table = mb.deblock_ref_table();
        table[-2] = -2;
        table[-1] = -1;
        for (int i = 0; i < h->i_ref[0]; i++)
            table[i] = (int8_t)(h->fref[0][i]->i_frame_num & 63);
    }

    memset(mb.cache.ref, YATZ_REF_NA, sizeof(mb.cache.ref));

    if (h->i_ref[0] > 0)
        for (int field = 0; field <= (h->sh.b_mbaff ? 1 : 0); field++)
        {
            yatz_frame* ref = h->fref[0][0];
            // The distance is a divisor below, so the frame and its first reference must differ in
            // order count.
            const int d = (fdec->i_poc + fdec->i_delta_poc[field]) - (ref->i_poc + ref->i_delta_poc[field]);
            // Rounded reciprocal with 8 fractional bits: a distance of 4 gives 258 / 4 = 64.
            fdec->inv_ref_poc[field] = (int16_t)((256 + d / 2) / d);
        }

    const int all = YATZ_MB_LEFT | YATZ_MB_TOP | YATZ_MB_TOPLEFT | YATZ_MB_TOPRIGHT;
    const int no_topright = YATZ_MB_LEFT | YATZ_MB_TOP | YATZ_MB_TOPLEFT;
    // These blocks have all their neighbours inside the macroblock and already coded. Blocks on
    // the top or left edge are not set here, as theirs depend on the surrounding macroblocks.
    for (int i : {6, 9, 12, 14})
        mb.i_neighbour4[i] = all;
    // The top-right neighbour of these blocks is coded later, either in this macroblock or in the
    // one to the right.
    for (int i : {3, 7, 11, 13, 15})
        mb.i_neighbour4[i] = no_topright;
    mb.i_neighbour8[3] = no_topright;
}

void yatz_macroblock_thread_init(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = h->sh.i_type;
    const int subme = h->param.analyse.i_subme;
    mb.i_me_method = h->param.analyse.i_me;
    // B slices drop one level at 6 and 8, so 8 refines as 7 there but stays 8 in P slices. The
    // chroma thresholds below test the reduced value.
    mb.i_subpel_refine = subme - (type == YATZ_SLICE_TYPE_B && (subme == 6 || subme == 8));
    mb.b_chroma_me = h->param.analyse.b_chroma_me &&
                     ((type == YATZ_SLICE_TYPE_P && mb.i_subpel_refine >= 5) ||
                      (type == YATZ_SLICE_TYPE_B && mb.i_subpel_refine >= 9));
    mb.b_dct_decimate = type == YATZ_SLICE_TYPE_B || (h->param.analyse.b_dct_decimate && type != YATZ_SLICE_TYPE_I);
    mb.i_mb_prev_xy = -1;

    const bool b444 = is_444(h);
    mb.pic.p_fenc[0] = mb.pic.fenc_buf;
    mb.pic.p_fenc[1] = mb.pic.fenc_buf + 16 * 16;
    // Source rows are 16 samples apart, so subsampled chroma planes lie side by side, 8 samples
    // each; 4:4:4 stacks full planes instead.
    mb.pic.p_fenc[2] = b444 ? mb.pic.fenc_buf + 32 * 16 : mb.pic.fenc_buf + 16 * 16 + 8;
    // Rows are 32 samples apart here, and two rows are left free above each plane: 2 + 16 + 2 =
    // 20, then 20 + 16 + 2 = 38.
    mb.pic.p_fdec[0] = mb.pic.fdec_buf + 2 * 32;
    mb.pic.p_fdec[1] = mb.pic.fdec_buf + 20 * 32;
    mb.pic.p_fdec[2] = b444 ? mb.pic.fdec_buf + 38 * 32 : mb.pic.fdec_buf + 20 * 32 + 16;
}

// Fills the distance scale and list-0 weight for each pair of references. With counts 0 and 8 for
// the references and 2 for the current frame, tx is 2048, scale is 64 and the weight is 64 - 16 =
// 48, favouring the nearer picture.
void yatz_macroblock_bipred_init(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const int mbaff = h->sh.b_mbaff ? 1 : 0;
    for (int mbfield = 0; mbfield <= mbaff; mbfield++)
        for (int field = 0; field <= mbaff; field++)
            for (int i_ref0 = 0; i_ref0 < (h->i_ref[0] << mbfield); i_ref0++)
            {
                yatz_frame* l0 = h->fref[0][i_ref0 >> mbfield];
                // For field macroblocks each frame yields two indices: even ones pick the field of
                // the same parity, odd ones the opposite. With mbfield 0 the field offset drops
                // out.
                const int poc0 = l0->i_poc + mbfield * l0->i_delta_poc[field ^ (i_ref0 & 1)];
                for (int i_ref1 = 0; i_ref1 < (h->i_ref[1] << mbfield); i_ref1++)
                {
                    yatz_frame* l1 = h->fref[1][i_ref1 >> mbfield];
                    const int poc1 = l1->i_poc + mbfield * l1->i_delta_poc[field ^ (i_ref1 & 1)];
                    const int cur = h->fdec->i_poc + mbfield * h->fdec->i_delta_poc[field];
                    const int td = std::min(std::max(poc1 - poc0, -128), 127);
                    const int tb = std::min(std::max(cur - poc0, -128), 127);
                    // Stays in force when both references have the same order count, which also
                    // avoids dividing by zero.
                    int scale = 256;
                    if (td)
                    {
                        const int tx = (16384 + abs(td / 2)) / td;
                        scale = std::min(std::max((tb * tx + 32) >> 6, -1024), 1023);
                    }
                    mb.dist_scale_factor_buf[mbfield][field][i_ref0][i_ref1] = (int16_t)scale;

                    int weight = 32;
                    int dist_scale_factor = scale >> 2;
                    if (h->param.analyse.b_weightb && td && dist_scale_factor >= -64 && dist_scale_factor <= 128)
                    {
                        // The lists never give the bounds themselves: the
                        // list-1 weight would leave the averaging range.
                        yatz_assert(dist_scale_factor >= -63 && dist_scale_factor <= 127);
                        // Ranges from -63 to 127, which just fits the int8_t table; -64 would give
                        // 128.
                        weight = 64 - dist_scale_factor;
                    }
                    mb.bipred_weight_buf[mbfield][field][i_ref0][i_ref1] = (int8_t)weight;
                }
            }
}

void yatz_prefetch_fenc(yatz_encoder* h, yatz_frame* fenc, int i_mb_x, int i_mb_y)
{
    const int stride_y = fenc->i_stride[0];
    const int stride_uv = fenc->i_stride[1];
    const int off_y = 16 * i_mb_x + 16 * i_mb_y * stride_y;
    // Chroma samples are interleaved in pairs, so 8 pairs also take 16 samples across; only the
    // row offset shrinks with vertical subsampling.
    const int off_uv = 16 * i_mb_x + ((16 * i_mb_y * stride_uv) >> h->mb.chroma_v_shift);
    h->mc.prefetch_fenc(fenc->plane[0] + off_y, stride_y, fenc->plane[1] + off_uv, stride_uv, i_mb_x);
}

