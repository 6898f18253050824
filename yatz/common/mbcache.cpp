// The neighbourhood cache of the current macroblock: its load before the
// macroblock is coded (slices without field/frame switching) and its save
// into the whole-frame arrays afterwards.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mbcache.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

pixel* plane_at(pixel* plane, intptr_t offset)
{
    return plane ? plane + offset : nullptr;
}

bool in_slice(const yatz_encoder* h, int xy)
{
    // The rows above this context's band (sliced threads) belong to another
    // context's slice, which may still be coding them: not read.
    if (xy < h->i_threadslice_start * h->mb.i_mb_stride)
        return false;
    return h->mb.slice_table[xy] == (uint32_t)h->sh.i_first_mb;
}

// Records one neighbour found inside the frame.
void add_neighbour(yatz_encoder* h, int flag, int xy, int type)
{
    yatz_macroblock_state& mb = h->mb;
    mb.i_neighbour_frame |= flag;
    if (in_slice(h, xy))
    {
        mb.i_neighbour |= flag;
        if (!h->param.b_constrained_intra || yatz_is_intra(type))
            mb.i_neighbour_intra |= flag;
    }
}

// Position of the macroblock; no neighbour yet.
void reset_neighbours(yatz_encoder* h, int mb_x, int mb_y)
{
    yatz_macroblock_state& mb = h->mb;
    mb.i_mb_x = mb_x;
    mb.i_mb_y = mb_y;
    mb.i_mb_xy = mb_y * mb.i_mb_stride + mb_x;
    mb.i_b8_xy = 2 * (mb_y * mb.i_b8_stride + mb_x);
    mb.i_b4_xy = 4 * (mb_y * mb.i_b4_stride + mb_x);
    mb.left_b8[0] = mb.left_b8[1] = mb.i_b8_xy - 2;
    mb.left_b4[0] = mb.left_b4[1] = mb.i_b4_xy - 4;
    mb.i_neighbour = mb.i_neighbour_intra = mb.i_neighbour_frame = 0;
    mb.i_mb_left_xy[0] = mb.i_mb_left_xy[1] = -1;
    mb.i_mb_top_xy = mb.i_mb_topleft_xy = mb.i_mb_topright_xy = -1;
    mb.i_mb_top_y = mb.i_mb_topleft_y = mb.i_mb_topright_y = -1;
    mb.i_mb_type_top = mb.i_mb_type_left[0] = mb.i_mb_type_left[1] = -1;
    mb.i_mb_type_topleft = mb.i_mb_type_topright = -1;
    mb.left_index_table = &yatz_left_indices_tab[3];
    mb.topleft_partition = 0;
}

// The progressive form of reset_neighbours and add_neighbour: the masks and
// the neighbour entries are built in locals and each field of the state is
// stored once (the state's fields would otherwise be read back and rewritten
// for every neighbour, the compiler unable to keep them in registers across
// the loads from the whole-frame arrays).
void load_neighbours(yatz_encoder* h, int mb_x, int mb_y)
{
    yatz_macroblock_state& mb = h->mb;
    const int stride = mb.i_mb_stride;
    const int xy = mb_y * stride + mb_x;
    mb.i_mb_x = mb_x;
    mb.i_mb_y = mb_y;
    mb.i_mb_xy = xy;
    mb.i_b8_xy = 2 * (mb_y * mb.i_b8_stride + mb_x);
    mb.i_b4_xy = 4 * (mb_y * mb.i_b4_stride + mb_x);
    mb.left_b8[0] = mb.left_b8[1] = mb.i_b8_xy - 2;
    mb.left_b4[0] = mb.left_b4[1] = mb.i_b4_xy - 4;
    mb.left_index_table = &yatz_left_indices_tab[3];
    mb.topleft_partition = 0;

    const int8_t* type = mb.type;
    const int first = h->sh.i_first_mb;
    // Every neighbour read here lies in this context's band (the row above
    // the band is never looked at), so in_slice's band test always holds.
    // Without field/frame pairs a slice is a run of addresses coded in
    // order: a neighbour (always at a lower address) belongs to the slice
    // exactly when it lies at or after the slice's first macroblock, which
    // is what the slice table records for it.
    int frame = 0, avail = 0;

    // Inside the picture, below the band's first row and with the top-left
    // neighbour (the lowest address of the four) in the slice, every
    // neighbour is there: most macroblocks. (The band starts at or below
    // the picture's first row, so a row below the band's first has a row
    // above it.)
    const int top_row = xy - stride;
    if (__builtin_expect((unsigned)(mb_x - 1) < (unsigned)(mb.i_mb_width - 2) && mb_y > h->i_threadslice_start &&
                             top_row - 1 >= first,
                         1))
    {
        const int all = YATZ_MB_LEFT | YATZ_MB_TOP | YATZ_MB_TOPLEFT | YATZ_MB_TOPRIGHT;
        const int type_left = type[xy - 1], type_top = type[top_row];
        const int type_topleft = type[top_row - 1], type_topright = type[top_row + 1];
        mb.i_mb_left_xy[0] = mb.i_mb_left_xy[1] = xy - 1;
        mb.i_mb_type_left[0] = mb.i_mb_type_left[1] = type_left;
        mb.i_mb_top_xy = top_row;
        mb.i_mb_topleft_xy = top_row - 1;
        mb.i_mb_topright_xy = top_row + 1;
        mb.i_mb_top_y = mb.i_mb_topleft_y = mb.i_mb_topright_y = mb_y - 1;
        mb.i_mb_type_top = type_top;
        mb.i_mb_type_topleft = type_topleft;
        mb.i_mb_type_topright = type_topright;
        int intra = all;
        if (h->param.b_constrained_intra)
            intra = (yatz_is_intra(type_left) ? YATZ_MB_LEFT : 0) | (yatz_is_intra(type_top) ? YATZ_MB_TOP : 0) |
                    (yatz_is_intra(type_topleft) ? YATZ_MB_TOPLEFT : 0) |
                    (yatz_is_intra(type_topright) ? YATZ_MB_TOPRIGHT : 0);
        mb.i_neighbour = all;
        mb.i_neighbour_intra = intra;
        mb.i_neighbour_frame = all;
        return;
    }

    int left = -1, type_left = -1;
    if (mb_x > 0)
    {
        left = xy - 1;
        type_left = type[left];
        frame = YATZ_MB_LEFT;
        if (left >= first)
            avail = YATZ_MB_LEFT;
    }
    mb.i_mb_left_xy[0] = mb.i_mb_left_xy[1] = left;
    mb.i_mb_type_left[0] = mb.i_mb_type_left[1] = type_left;

    int top = -1, topleft = -1, topright = -1, top_y = -1, topleft_y = -1, topright_y = -1;
    int type_top = -1, type_topleft = -1, type_topright = -1;
    // Rows of another slice thread are not coded yet.
    if (mb_y != h->i_threadslice_start && mb_y > 0)
    {
        top = xy - stride;
        top_y = mb_y - 1;
        type_top = type[top];
        frame |= YATZ_MB_TOP;
        if (top >= first)
            avail |= YATZ_MB_TOP;
        if (mb_x > 0)
        {
            topleft = top - 1;
            topleft_y = top_y;
            type_topleft = type[topleft];
            frame |= YATZ_MB_TOPLEFT;
            if (topleft >= first)
                avail |= YATZ_MB_TOPLEFT;
        }
        if (mb_x < mb.i_mb_width - 1)
        {
            topright = top + 1;
            topright_y = top_y;
            type_topright = type[topright];
            frame |= YATZ_MB_TOPRIGHT;
            if (topright >= first)
                avail |= YATZ_MB_TOPRIGHT;
        }
    }
    int intra = avail;
    if (h->param.b_constrained_intra)
        intra &= (yatz_is_intra(type_left) ? YATZ_MB_LEFT : 0) | (yatz_is_intra(type_top) ? YATZ_MB_TOP : 0) |
                 (yatz_is_intra(type_topleft) ? YATZ_MB_TOPLEFT : 0) |
                 (yatz_is_intra(type_topright) ? YATZ_MB_TOPRIGHT : 0);
    mb.i_mb_top_xy = top;
    mb.i_mb_topleft_xy = topleft;
    mb.i_mb_topright_xy = topright;
    mb.i_mb_top_y = top_y;
    mb.i_mb_topleft_y = topleft_y;
    mb.i_mb_topright_y = topright_y;
    mb.i_mb_type_top = type_top;
    mb.i_mb_type_topleft = type_topleft;
    mb.i_mb_type_topright = type_topright;
    mb.i_neighbour = avail;
    mb.i_neighbour_intra = intra;
    mb.i_neighbour_frame = frame;
}

// The same for a macroblock of a field or frame pair: neighbours of the
// same parity for field macroblocks, both macroblocks of a left pair coded
// the other way.
void load_neighbours_interlaced(yatz_encoder* h, int mb_x, int mb_y)
{
    yatz_macroblock_state& mb = h->mb;
    reset_neighbours(h, mb_x, mb_y);
    const int field = mb.b_interlaced ? 1 : 0;
    const int stride = mb.i_mb_stride;
    int top_y = mb_y - 1 - field;
    int topleft_y = top_y, topright_y = top_y;
    mb.i_mb_top_mbpair_xy = mb.i_mb_xy - 2 * stride;
    int left[2] = {mb.i_mb_xy - 1, mb.i_mb_xy - 1};
    const bool left_differs = mb_x > 0 && !mb.field[mb.i_mb_xy - 1] != !field;
    auto second_left_down = [&] {
        mb.left_index_table = &yatz_left_indices_tab[2];
        left[1] += stride;
        mb.left_b8[1] += 2 * mb.i_b8_stride;
        mb.left_b4[1] += 4 * mb.i_b4_stride;
    };
    if (mb_y & 1)
    {
        if (left_differs)
        {
            left[0] = left[1] = mb.i_mb_xy - 1 - stride;
            mb.left_b8[0] = mb.left_b8[1] = mb.i_b8_xy - 2 - 2 * mb.i_b8_stride;
            mb.left_b4[0] = mb.left_b4[1] = mb.i_b4_xy - 4 - 4 * mb.i_b4_stride;
            if (field)
                second_left_down();
            else
            {
                mb.left_index_table = &yatz_left_indices_tab[1];
                topleft_y++;
                mb.topleft_partition = 1;
            }
        }
        if (!field)
            topright_y = -1;
    }
    else
    {
        // A field macroblock sees the bottom macroblock of a frame pair.
        if (field && top_y >= 0)
        {
            top_y += !mb.field[top_y * stride + mb_x];
            if (mb_x > 0)
                topleft_y += !mb.field[topleft_y * stride + mb_x - 1];
            if (mb_x < mb.i_mb_width - 1)
                topright_y += !mb.field[topright_y * stride + mb_x + 1];
        }
        if (left_differs)
        {
            if (field)
                second_left_down();
            else
                mb.left_index_table = &yatz_left_indices_tab[0];
        }
    }

    if (mb_x > 0)
    {
        mb.i_mb_left_xy[0] = left[0];
        mb.i_mb_left_xy[1] = left[1];
        mb.i_mb_type_left[0] = mb.type[left[0]];
        mb.i_mb_type_left[1] = mb.type[left[1]];
        add_neighbour(h, YATZ_MB_LEFT, left[0], mb.type[left[0]]);
    }
    // Rows of another slice thread are not coded yet.
    if ((mb_y >> field) == (h->i_threadslice_start >> field))
        return;
    if (top_y >= 0)
    {
        const int top = top_y * stride + mb_x;
        mb.i_mb_top_xy = top;
        mb.i_mb_top_y = top_y;
        mb.i_mb_type_top = mb.type[top];
        add_neighbour(h, YATZ_MB_TOP, top, mb.type[top]);
    }
    if (mb_x > 0 && topleft_y >= 0)
    {
        const int topleft = topleft_y * stride + mb_x - 1;
        mb.i_mb_topleft_xy = topleft;
        mb.i_mb_topleft_y = topleft_y;
        mb.i_mb_type_topleft = mb.type[topleft];
        add_neighbour(h, YATZ_MB_TOPLEFT, topleft, mb.type[topleft]);
    }
    if (mb_x < mb.i_mb_width - 1 && topright_y >= 0)
    {
        const int topright = topright_y * stride + mb_x + 1;
        mb.i_mb_topright_xy = topright;
        mb.i_mb_topright_y = topright_y;
        mb.i_mb_type_topright = mb.type[topright];
        add_neighbour(h, YATZ_MB_TOPRIGHT, topright, mb.type[topright]);
    }
}

// The left index record of the macroblock: the progressive one is known at
// compile time.
template<bool mbaff>
const yatz_left_indices& left_indices(const yatz_macroblock_state& mb)
{
    return mbaff ? *mb.left_index_table : yatz_left_indices_tab[3];
}

// Without field/frame pairs an available left neighbour is the macroblock
// this context coded last, and its right column is still in the cache as
// it was saved, so the left entries are copied within the cache instead of
// being read back from the frame arrays just written. The strength
// derivation rewrites cache entries after the save in two settings (the
// counts of an 8x8 transform under CAVLC, the references of duplicated
// weighted pictures); those read the arrays.
bool left_counts_in_cache(const yatz_encoder* h)
{
    return h->param.b_cabac || !h->pps->transform_8x8_mode;
}
bool left_motion_in_cache(const yatz_encoder* h)
{
    return !(h->sh.i_type == YATZ_SLICE_TYPE_P && h->param.analyse.i_weightp == 2);
}

// The neighbours' intra modes and the per-block intra availability are read
// only by 4x4 and 8x8 intra prediction and its coding, which the analysis
// tries only when the slice type's partition flags name it. Without it the
// load and save leave both alone: what they hold is then never read (a
// slice reads modes only of macroblocks it saved itself).
bool intra_nxn_possible(const yatz_encoder* h)
{
    const uint32_t flags = h->sh.i_type == YATZ_SLICE_TYPE_I ? h->param.analyse.intra : h->param.analyse.inter;
    return flags & (YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8);
}

// Whether a neighbour in the slice is a P skip.
bool skipped_neighbour(const yatz_macroblock_state& mb)
{
    return ((mb.i_neighbour & YATZ_MB_LEFT) && mb.i_mb_type_left[0] == YATZ_P_SKIP) ||
           ((mb.i_neighbour & YATZ_MB_TOP) && mb.i_mb_type_top == YATZ_P_SKIP) ||
           ((mb.i_neighbour & YATZ_MB_TOPLEFT) && mb.i_mb_type_topleft == YATZ_P_SKIP) ||
           ((mb.i_neighbour & YATZ_MB_TOPRIGHT) && mb.i_mb_type_topright == YATZ_P_SKIP);
}

// The macroblock's entry of the strengths, written by the strength
// derivation after the save and by the RD cost's deblocking.
void strength_entry(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    mb.cache.deblock_strength =
        h->deblock_strength[mb.i_mb_y & 1][h->param.b_sliced_threads ? mb.i_mb_xy : mb.i_mb_x];
}

bool strengths_derived(const yatz_encoder* h)
{
    return (h->sh.i_disable_deblocking_filter_idc != 1 && h->fdec->b_kept_as_ref) || h->param.b_full_recon ||
           h->param.psz_dump_yuv;
}

// The left counts and intra modes of a progressive macroblock from the
// previous macroblock's right column.
void left_block_data_from_cache(yatz_encoder* h, bool nxn)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    for (int s = 11; s < 43; s += 8)
        c.non_zero_count[s] = c.non_zero_count[s + 4];
    // Right column of each chroma plane: 4 >> h_shift entries wide.
    const int w = 4 >> mb.chroma_h_shift;
    const int rows = h->sps->chroma_format_idc == 1 ? 2 : 4;
    for (int r = 0; r < rows; r++)
    {
        c.non_zero_count[51 + 8 * r] = c.non_zero_count[51 + 8 * r + w];
        c.non_zero_count[91 + 8 * r] = c.non_zero_count[91 + 8 * r + w];
    }
    if (!nxn)
        return;
    // The save keeps modes only for 4x4 and 8x8 intra (one type in the
    // array); every other type stores one constant.
    const int type = mb.i_mb_type_left[0];
    if (type == YATZ_I_4x4)
        for (int s = 11; s < 43; s += 8)
            c.intra4x4_pred_mode[s] = c.intra4x4_pred_mode[s + 4];
    else
    {
        const int8_t mode = h->param.b_constrained_intra && !yatz_is_intra(type) ? -1 : 2;
        for (int s = 11; s < 43; s += 8)
            c.intra4x4_pred_mode[s] = mode;
    }
}

// The cold parts of the loads live out of line so that the code every
// macroblock runs stays short: the per-macroblock path is fetched anew each
// time (the analysis and coding in between run far more code than the
// instruction cache holds).
__attribute__((noinline, cold)) void top_block_data_unavailable(yatz_macroblock_cache& c)
{
    c.cbp_top = -1;
    memset(&c.intra4x4_pred_mode[4], YATZ_INTRA_NA, 4);
    memset(&c.non_zero_count[4], YATZ_NNZ_NA, 4);
    memset(&c.non_zero_count[44], YATZ_NNZ_NA, 4);
    memset(&c.non_zero_count[84], YATZ_NNZ_NA, 4);
}

__attribute__((noinline, cold)) void left_block_data_unavailable(yatz_encoder* h)
{
    yatz_macroblock_cache& c = h->mb.cache;
    c.cbp_left = -1;
    for (int s : {11, 19, 27, 35})
    {
        c.intra4x4_pred_mode[s] = YATZ_INTRA_NA;
        c.non_zero_count[s] = YATZ_NNZ_NA;
    }
    for (int s : {51, 59, 91, 99})
        c.non_zero_count[s] = YATZ_NNZ_NA;
    if (h->sps->chroma_format_idc >= 2)
        for (int s : {67, 75, 107, 115})
            c.non_zero_count[s] = YATZ_NNZ_NA;
}

// The left counts and intra modes from the left macroblocks' saved arrays.
__attribute__((noinline)) void left_block_data_from_arrays(yatz_encoder* h, const yatz_left_indices& t)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    static const int left_slots[4] = {11, 19, 27, 35};
    const int l0 = mb.i_mb_left_xy[0], l1 = mb.i_mb_left_xy[1];
    for (int i = 0; i < 4; i++)
    {
        const int n = i < 2 ? l0 : l1;
        c.intra4x4_pred_mode[left_slots[i]] = mb.intra4x4_pred_mode[n][t.intra[i]];
        c.non_zero_count[left_slots[i]] = mb.non_zero_count[n][t.nnz[i]];
    }
    if (h->sps->chroma_format_idc == 1)
    {
        c.non_zero_count[51] = mb.non_zero_count[l0][t.nnz_chroma[0]];
        c.non_zero_count[59] = mb.non_zero_count[l1][t.nnz_chroma[1]];
        c.non_zero_count[91] = mb.non_zero_count[l0][t.nnz_chroma[2]];
        c.non_zero_count[99] = mb.non_zero_count[l1][t.nnz_chroma[3]];
    }
    else
    {
        // The right column of each chroma plane, rows as the luma rows.
        const int o = (4 >> mb.chroma_h_shift) - 4;
        for (int r = 0; r < 4; r++)
        {
            const int n = r < 2 ? l0 : l1;
            c.non_zero_count[51 + 8 * r] = mb.non_zero_count[n][t.nnz[r] + 16 + o];
            c.non_zero_count[91 + 8 * r] = mb.non_zero_count[n][t.nnz[r] + 32 + o];
        }
    }
}

// mbaff a template argument: the progressive load gets its own copy with
// the left index record and the field/frame branches folded away.
template<bool mbaff>
void load_block_data(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    const int v_shift = mb.chroma_v_shift;
    const bool nxn = intra_nxn_possible(h);
    if (mb.i_neighbour & YATZ_MB_TOP)
    {
        const int top = mb.i_mb_top_xy;
        c.cbp_top = mb.cbp[top];
        if (nxn)
            memcpy(&c.intra4x4_pred_mode[4], &mb.intra4x4_pred_mode[top][0], 4);
        memcpy(&c.non_zero_count[4], &mb.non_zero_count[top][12], 4);
        memcpy(&c.non_zero_count[44], &mb.non_zero_count[top][12 + (16 >> v_shift)], 4);
        memcpy(&c.non_zero_count[84], &mb.non_zero_count[top][28 + (16 >> v_shift)], 4);
    }
    else
        top_block_data_unavailable(c);

    const yatz_left_indices& t = left_indices<mbaff>(mb);
    if (mb.i_neighbour & YATZ_MB_LEFT)
    {
        // Slots 11 and 19 come from the first left macroblock, 27 and 35
        // from the second (the same one unless the left pair is coded the
        // other way).
        const int l0 = mb.i_mb_left_xy[0], l1 = mb.i_mb_left_xy[1];
        c.cbp_left = mb.cbp[l0];
        if (mbaff)
            c.cbp_left = (mb.cbp[l0] & 0xFFF0) | ((mb.cbp[l0] >> (t.mv[0] & 0xFE)) & 2) |
                         (((mb.cbp[l1] >> (t.mv[2] & 0xFE)) & 2) << 2);
        if (!mbaff && left_counts_in_cache(h))
            left_block_data_from_cache(h, nxn);
        else
            left_block_data_from_arrays(h, t);
    }
    else
        left_block_data_unavailable(h);

    if (h->pps->transform_8x8_mode)
        c.neighbour_transform_size = ((mb.i_neighbour & YATZ_MB_LEFT) && mb.mb_transform_size[mb.i_mb_left_xy[0]]) +
                                     ((mb.i_neighbour & YATZ_MB_TOP) && mb.mb_transform_size[mb.i_mb_top_xy]);
}

// The reconstruction row above a plane's macroblock (with the top-right
// samples) and its top-left sample, from a border line at the macroblock.
void place_top_row(pixel* dst, const pixel* line)
{
    memcpy(dst - 32, line, 24 * sizeof(pixel));
    dst[-33] = line[-1];
}

// The same for U and V from the interleaved chroma border line.
void place_chroma_top_rows(pixel* u, pixel* v, const pixel* line)
{
    memcpy(u - 32, line, 8 * sizeof(pixel));
    memcpy(v - 32, line + 8, 8 * sizeof(pixel));
    u[-33] = line[-9];
    v[-33] = line[-1];
}

// Column -1 of the macroblock's lines from the reconstructed plane (plane
// at the macroblock's first sample); U and V from the interleaved chroma
// plane. The destinations are arguments and the row count a constant: read
// through the macroblock record, every pointer would be loaded again after
// each sample's store. Out of line: the load takes the column from the
// buffer but for re-encodes and field/frame pairs, and the late placement
// runs for few macroblocks.
__attribute__((noinline)) void read_left_column(pixel* dst, const pixel* plane, intptr_t stride)
{
    for (int j = 0; j < 16; j++)
        dst[-1 + j * 32] = plane[-1 + j * stride];
}
template<int rows>
void chroma_left_columns(pixel* u, pixel* v, const pixel* plane, intptr_t stride)
{
    for (int j = 0; j < rows; j++)
    {
        u[-1 + j * 32] = plane[-2 + j * stride];
        v[-1 + j * 32] = plane[-1 + j * stride];
    }
}
__attribute__((noinline)) void read_chroma_left_columns(pixel* u, pixel* v, const pixel* plane, intptr_t stride, int rows)
{
    if (rows == 8)
        chroma_left_columns<8>(u, v, plane, stride);
    else
        chroma_left_columns<16>(u, v, plane, stride);
}

// The references' integral images at the macroblock (exhaustive searches).
__attribute__((noinline, cold)) void integral_pointers(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    for (int l = 0; l < 2; l++)
        for (int j = 0; j < mb.pic.i_fref[l]; j++)
            mb.pic.p_integral[l][j] = h->fref[l][j]->integral + 16 * (mb.i_mb_x + mb.i_mb_y * mb.pic.i_stride[0]);
}

// The intra neighbours: the row above (with the top-right samples) and the
// corner from the border line, the column left from the buffer, which still
// holds the previous macroblock (the left one past a row's start; at a row's
// start the column lies outside the picture and only the buffer gives what
// it holds there), or from the reconstructed frame: for a re-encode, and
// for a reader placing what the load left out, when the buffer's copy is
// gone (the skip probe and the inter analysis predict into it). The frame
// holds the left macroblock as saved then: it was coded just before in this
// context (rows of sliced threads start at a row's start; a re-encode reads
// what was saved before it) and the row filter has not reached the row.
void place_intra_neighbours(yatz_encoder* h, bool column_from_frame)
{
    yatz_macroblock_state& mb = h->mb;
    mb.b_intra_neighbours = 1;
    const int mb_x = mb.i_mb_x, mb_y = mb.i_mb_y;
    pixel* const* border = h->intra_border_backup[1 - (mb_y & 1)];
    const bool b444 = h->sps->chroma_format_idc == 3;
    const yatz_frame* fdec = h->fdec;
    for (int p = 0; p < (b444 ? 3 : 1); p++)
    {
        pixel* dst = mb.pic.p_fdec[p];
        const intptr_t stride = fdec->i_stride[p];
        if (column_from_frame)
            read_left_column(dst, fdec->plane[p] + 16 * mb_x + 16 * mb_y * stride, stride);
        else
        {
            yatz_copy_column8(dst - 1 + 4 * 32, dst + 15 + 4 * 32);
            yatz_copy_column8(dst - 1 + 12 * 32, dst + 15 + 12 * 32);
        }
        place_top_row(dst, border[p] + 16 * mb_x);
    }
    if (b444)
        return;
    const int height = 16 >> mb.chroma_v_shift;
    pixel* const u = mb.pic.p_fdec[1];
    pixel* const v = mb.pic.p_fdec[2];
    const intptr_t stride = fdec->i_stride[1];
    if (column_from_frame)
        read_chroma_left_columns(u, v, fdec->plane[1] + 16 * mb_x + height * mb_y * stride, stride, height);
    else
        for (pixel* dst : {u, v})
        {
            yatz_copy_column8(dst - 1 + 4 * 32, dst + 7 + 4 * 32);
            if (height == 16)
                yatz_copy_column8(dst - 1 + 12 * 32, dst + 7 + 12 * 32);
        }
    place_chroma_top_rows(u, v, border[1] + 16 * mb_x);
}

void load_pixels(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const int mb_x = mb.i_mb_x, mb_y = mb.i_mb_y;
    const bool b444 = h->sps->chroma_format_idc == 3;
    const int planes = b444 ? 3 : 1;
    yatz_frame* fdec = h->fdec;
    yatz_frame* fenc = h->fenc;
    intptr_t offsets[3] = {};

    // The intra neighbours now, while the buffer gives the column left,
    // unless the left macroblock was skipped: skips come in runs, mostly
    // without an intra search, and the first reader, if any, takes the
    // column left from the frame.
    if (mb_x == 0 || !yatz_is_skip(mb.i_mb_type_left[0]))
        place_intra_neighbours(h, mb.b_reencode_mb);
    else
        mb.b_intra_neighbours = 0;

    for (int p = 0; p < planes; p++)
    {
        const int stride = fdec->i_stride[p];
        mb.pic.i_stride[p] = stride;
        const intptr_t offset = 16 * mb_x + (intptr_t)16 * mb_y * stride;
        offsets[p] = offset;
        mb.pic.p_fenc_plane[p] = fenc->plane[p] + offset;
        h->mc.copy[YATZ_PIXEL_16x16](mb.pic.p_fenc[p], 16, mb.pic.p_fenc_plane[p], stride, 16);
    }

    intptr_t chroma_offset = 0;
    if (!b444)
    {
        const int height = 16 >> mb.chroma_v_shift;
        const int stride = fdec->i_stride[1];
        mb.pic.i_stride[1] = mb.pic.i_stride[2] = stride;
        chroma_offset = 16 * mb_x + (intptr_t)height * mb_y * stride;
        mb.pic.p_fenc_plane[1] = fenc->plane[1] + chroma_offset;
        h->mc.load_deinterleave_chroma_fenc(mb.pic.p_fenc[1], mb.pic.p_fenc_plane[1], stride, height);
    }

    // Every reference's planes at the macroblock, in one pass per
    // reference: the four interpolated planes of each coded plane, then
    // (4:2:0 and 4:2:2) the interleaved chroma in entry 4.
    const int lists = 1 + (h->sh.i_type == YATZ_SLICE_TYPE_B);
    for (int l = 0; l < lists; l++)
    {
        const int refs = mb.pic.i_fref[l];
        for (int j = 0; j < refs; j++)
        {
            const yatz_frame* ref = h->fref[l][j];
            pixel** dst = mb.pic.p_fref[l][j];
            for (int p = 0; p < planes; p++)
                for (int k = 0; k < 4; k++)
                    dst[4 * p + k] = plane_at(ref->filtered[p][k], offsets[p]);
            if (!b444)
                dst[4] = ref->plane[1] + chroma_offset;
        }
    }

    // The macroblock's offsets are those of the prefetch (whose chroma row
    // is the chroma plane's, or the second plane's in 4:4:4).
    h->mc.prefetch_fenc(fenc->plane[0] + offsets[0], fenc->i_stride[0],
                        fenc->plane[1] + (b444 ? offsets[1] : chroma_offset), fenc->i_stride[1], mb_x);
}

// The search's views of the references at the macroblock: the weighted
// luma of each list-0 reference, the integral images (exhaustive searches).
void search_pointers(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const yatz_frame* fenc = h->fenc;
    const intptr_t offset = 16 * mb.i_mb_x + (intptr_t)16 * mb.i_mb_y * mb.pic.i_stride[0];
    for (int j = 0; j < mb.pic.i_fref[0]; j++)
        mb.pic.p_fref_w[j] = h->sh.weight[j][0].weight_kernels ? fenc->weighted[j] + offset : mb.pic.p_fref[0][j][0];
    if (h->fdec->integral)
        integral_pointers(h);
}

int slice_lists(const yatz_encoder* h)
{
    return h->sh.i_type == YATZ_SLICE_TYPE_B ? 2 : h->sh.i_type == YATZ_SLICE_TYPE_P ? 1 : 0;
}

// Field/frame pairs: the column left of the macroblock always from the
// reconstructed frame, field macroblocks at doubled strides on the lines of
// their parity, and field references (same parity first) of each frame.
void load_pixels_interlaced(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const int mb_x = mb.i_mb_x, mb_y = mb.i_mb_y;
    const int field = mb.b_interlaced ? 1 : 0;
    const int set = field ? 3 + (mb_y & 1) : (mb_y & 1) ? 2 : 4;
    const bool b444 = h->sps->chroma_format_idc == 3;
    const int planes = b444 ? 3 : 1;
    const int lists = 1 + (h->sh.i_type == YATZ_SLICE_TYPE_B);
    yatz_frame* fdec = h->fdec;
    yatz_frame* fenc = h->fenc;
    mb.b_intra_neighbours = 1;
    auto offset_of = [&](intptr_t stride, int height) -> intptr_t {
        return field ? 16 * mb_x + (intptr_t)height * (mb_y & ~1) * stride + (mb_y & 1) * stride
                     : 16 * mb_x + (intptr_t)height * mb_y * stride;
    };
    // Odd field references are the opposite field of frame j >> 1.
    auto ref_offset = [&](int j, intptr_t offset, intptr_t stride) -> intptr_t {
        return field && (j & 1) ? offset + (1 - 2 * (mb_y & 1)) * stride : offset;
    };

    for (int p = 0; p < planes; p++)
    {
        pixel* dst = mb.pic.p_fdec[p];
        const int frame_stride = fdec->i_stride[p];
        const int stride = frame_stride << field;
        mb.pic.i_stride[p] = stride;
        const intptr_t offset = offset_of(frame_stride, 16);
        mb.pic.p_fenc_plane[p] = fenc->plane[p] + offset;
        h->mc.copy[YATZ_PIXEL_16x16](mb.pic.p_fenc[p], 16, mb.pic.p_fenc_plane[p], stride, 16);
        place_top_row(dst, h->intra_border_backup[set][p] + 16 * mb_x);
        read_left_column(dst, fdec->plane[p] + offset, stride);
        for (int l = 0; l < lists; l++)
            for (int j = 0; j < mb.pic.i_fref[l]; j++)
            {
                yatz_frame* ref = h->fref[l][j >> field];
                const intptr_t o = ref_offset(j, offset, frame_stride);
                for (int k = 0; k < 4; k++)
                    mb.pic.p_fref[l][j][4 * p + k] = plane_at(field ? ref->filtered_fld[p][k] : ref->filtered[p][k], o);
            }
        if (p == 0)
            for (int j = 0; j < mb.pic.i_fref[0]; j++)
                mb.pic.p_fref_w[j] = h->sh.weight[j >> field][0].weight_kernels
                                         ? fenc->weighted[j >> field] + ref_offset(j, offset, frame_stride)
                                         : mb.pic.p_fref[0][j][0];
    }

    if (!b444)
    {
        const int height = 16 >> mb.chroma_v_shift;
        const int frame_stride = fdec->i_stride[1];
        const int stride = frame_stride << field;
        mb.pic.i_stride[1] = mb.pic.i_stride[2] = stride;
        const intptr_t offset = offset_of(frame_stride, height);
        mb.pic.p_fenc_plane[1] = fenc->plane[1] + offset;
        h->mc.load_deinterleave_chroma_fenc(mb.pic.p_fenc[1], mb.pic.p_fenc_plane[1], stride, height);
        place_chroma_top_rows(mb.pic.p_fdec[1], mb.pic.p_fdec[2], h->intra_border_backup[set][1] + 16 * mb_x);
        read_chroma_left_columns(mb.pic.p_fdec[1], mb.pic.p_fdec[2], fdec->plane[1] + offset, stride, height);
        for (int l = 0; l < lists; l++)
            for (int j = 0; j < mb.pic.i_fref[l]; j++)
            {
                yatz_frame* ref = h->fref[l][j >> field];
                mb.pic.p_fref[l][j][4] = (field ? ref->plane_fld[1] : ref->plane[1]) + ref_offset(j, offset, frame_stride);
            }
    }

    // The integral images of the frames (their entries per frame reference).
    if (fdec->integral)
        for (int l = 0; l < 2; l++)
            for (int j = 0; j < std::min(mb.pic.i_fref[l] >> field, (int)YATZ_REF_MAX); j++)
                mb.pic.p_integral[l][j] = h->fref[l][j]->integral + 16 * (mb_x + mb_y * fdec->i_stride[0]);

    yatz_prefetch_fenc(h, fenc, mb_x, mb_y);
}

__attribute__((noinline, cold)) void top_motion_unavailable(yatz_macroblock_cache& c, int l)
{
    memset(&c.ref[l][4], YATZ_REF_NA, 4);
    memset(c.mv[l][4], 0, 4 * sizeof(*c.mv[l]));
}

__attribute__((noinline, cold)) void left_motion_unavailable(yatz_macroblock_cache& c, int l)
{
    for (int s : {11, 19, 27, 35})
    {
        c.ref[l][s] = YATZ_REF_NA;
        memset(c.mv[l][s], 0, sizeof(*c.mv[l]));
    }
}

// The left references and vectors of list l from the left macroblocks'
// saved arrays.
__attribute__((noinline)) void left_motion_from_arrays(yatz_encoder* h, int l, const yatz_left_indices& t)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    static const int left_slots[4] = {11, 19, 27, 35};
    for (int i = 0; i < 4; i++)
    {
        const int s = left_slots[i];
        c.ref[l][s] = mb.ref[l][mb.left_b8[i >> 1] + 1 + mb.i_b8_stride * t.ref[i]];
        memcpy(c.mv[l][s], mb.mv[l][mb.left_b4[i >> 1] + 3 + mb.i_b4_stride * t.mv[i]], sizeof(*c.mv[l]));
    }
}

template<bool mbaff>
void load_motion(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    const yatz_left_indices& t = left_indices<mbaff>(mb);
    const int lists = slice_lists(h);
    const int mb_x = mb.i_mb_x, b8_stride = mb.i_b8_stride, b4_stride = mb.i_b4_stride;
    // The bottom row of the top neighbour; the bottom-right block of the
    // top-left neighbour (its middle one after a frame bottom macroblock
    // beside a field pair), the bottom-left block of the top-right one.
    // Without pairs every top neighbour there is lies on the row above:
    // its blocks are those beside the block row above the macroblock.
    int top_8x8, top_4x4, topleft_8x8, topleft_4x4, topright_8x8, topright_4x4;
    if (!mbaff)
    {
        top_8x8 = mb.i_b8_xy - b8_stride;
        top_4x4 = mb.i_b4_xy - b4_stride;
        topleft_8x8 = top_8x8 - 1;
        topleft_4x4 = top_4x4 - 1;
        topright_8x8 = top_8x8 + 2;
        topright_4x4 = top_4x4 + 4;
    }
    else
    {
        const int part = mb.topleft_partition;
        top_8x8 = (2 * mb.i_mb_top_y + 1) * b8_stride + 2 * mb_x;
        top_4x4 = (4 * mb.i_mb_top_y + 3) * b4_stride + 4 * mb_x;
        topleft_8x8 = 2 * (b8_stride * mb.i_mb_topleft_y + mb_x - 1) + 1 + b8_stride - part * b8_stride;
        topleft_4x4 = 4 * (b4_stride * mb.i_mb_topleft_y + mb_x - 1) + 3 + 3 * b4_stride - part * 2 * b4_stride;
        topright_8x8 = 2 * (b8_stride * mb.i_mb_topright_y + mb_x + 1) + b8_stride;
        topright_4x4 = 4 * (b4_stride * mb.i_mb_topright_y + mb_x + 1) + 3 * b4_stride;
    }
    const bool left_from_cache = !mbaff && left_motion_in_cache(h);
    for (int l = 0; l < lists; l++)
    {
        int8_t* ref = mb.ref[l];
        int16_t (*mv)[2] = mb.mv[l];
        // A vector pair moves as one 4-byte unit.
        if (mb.i_neighbour & YATZ_MB_TOPLEFT)
        {
            c.ref[l][3] = ref[topleft_8x8];
            memcpy(c.mv[l][3], mv[topleft_4x4], sizeof(*mv));
        }
        else
        {
            c.ref[l][3] = YATZ_REF_NA;
            memset(c.mv[l][3], 0, sizeof(*mv));
        }
        if (mb.i_neighbour & YATZ_MB_TOP)
        {
            c.ref[l][4] = c.ref[l][5] = ref[top_8x8];
            c.ref[l][6] = c.ref[l][7] = ref[top_8x8 + 1];
            memcpy(c.mv[l][4], mv[top_4x4], 4 * sizeof(*mv));
        }
        else
            top_motion_unavailable(c, l);
        if (mb.i_neighbour & YATZ_MB_TOPRIGHT)
        {
            c.ref[l][8] = ref[topright_8x8];
            memcpy(c.mv[l][8], mv[topright_4x4], sizeof(*mv));
        }
        else
            c.ref[l][8] = YATZ_REF_NA; // its vector is never read
        static const int left_slots[4] = {11, 19, 27, 35};
        if ((mb.i_neighbour & YATZ_MB_LEFT) && left_from_cache)
        {
            // The saved references are those of the right 8x8 blocks (entries
            // 14 and 30), an intra macroblock's none and no vectors.
            if (yatz_is_intra(mb.i_mb_type_left[0]))
                for (int s : left_slots)
                {
                    c.ref[l][s] = YATZ_REF_UNUSED;
                    memset(c.mv[l][s], 0, sizeof(*mv));
                }
            else
                for (int s : left_slots)
                {
                    c.ref[l][s] = c.ref[l][s < 27 ? 14 : 30];
                    memcpy(c.mv[l][s], c.mv[l][s + 4], sizeof(*mv));
                }
        }
        else if (mb.i_neighbour & YATZ_MB_LEFT)
            left_motion_from_arrays(h, l, t);
        else
            left_motion_unavailable(c, l);
        if (h->param.b_cabac)
        {
            if (mb.i_neighbour & YATZ_MB_TOP)
                memcpy(c.mvd[l][4], mb.mvd[l][mb.i_mb_top_xy][0], 8);
            else
                memset(c.mvd[l][4], 0, 8);
            if ((mb.i_neighbour & YATZ_MB_LEFT) && left_from_cache)
            {
                // Types with coded differences keep them; the others save zeros.
                const bool coded = (0x3FF30 >> mb.i_mb_type_left[0]) & 1;
                for (int s : left_slots)
                    if (coded)
                        memcpy(c.mvd[l][s], c.mvd[l][s + 4], 2);
                    else
                        c.mvd[l][s][0] = c.mvd[l][s][1] = 0;
            }
            else
                for (int i = 0; i < 4; i++)
                {
                    uint8_t* dst = c.mvd[l][left_slots[i]];
                    // In field/frame pairs only left blocks that use the list,
                    // each by its own reference: beside a frame pair slots 11
                    // and 19 lie in different 8x8 blocks.
                    const bool used = !mbaff || c.ref[l][left_slots[i]] >= 0;
                    if ((mb.i_neighbour & YATZ_MB_LEFT) && used)
                        memcpy(dst, mb.mvd[l][mb.i_mb_left_xy[i >> 1]][t.intra[i]], 2);
                    else
                        dst[0] = dst[1] = 0;
                }
        }
    }
}

// Field/frame pairs: the top-right stand-ins of blocks 2, 8 and 10 from the
// left pair when it is coded the other way, then every neighbour entry of a
// differently coded macroblock converted to the current macroblock's units.
void load_motion_interlaced(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    const yatz_left_indices& t = *mb.left_index_table;
    const int lists = slice_lists(h);
    const int field = mb.b_interlaced ? 1 : 0;
    const int b8_stride = mb.i_b8_stride, b4_stride = mb.i_b4_stride;
    const bool left = mb.i_neighbour & YATZ_MB_LEFT;
    const bool left_differs = left && !mb.field[mb.i_mb_left_xy[0]] != !field;
    for (int l = 0; l < lists; l++)
    {
        const int8_t* ref = mb.ref[l];
        const int16_t (*mv)[2] = mb.mv[l];
        if (left_differs)
            for (int k = 0; k < 3; k++)
            {
                int r8, r4;
                if (!field)
                {
                    r8 = mb.left_b8[0] + 1 + 2 * b8_stride + b8_stride * t.ref[k];
                    r4 = mb.left_b4[0] + 3 + 4 * b4_stride + b4_stride * t.mv[k];
                }
                else
                {
                    r8 = k == 0 ? mb.left_b8[0] + 1 : k == 1 ? mb.left_b8[0] + 1 + b8_stride : mb.left_b8[1] + 1;
                    r4 = mb.left_b4[k < 2 ? 0 : 1] + 3 + b4_stride * (t.mv[k] + 1);
                }
                c.topright_ref[l][k] = ref[r8];
                c.topright_mv[l][k][0] = mv[r4][0];
                c.topright_mv[l][k][1] = mv[r4][1];
            }

        auto convert = [&](int8_t& r, int16_t* v, uint8_t* d) {
            if (r < 0)
                return;
            if (field)
            {
                r = (int8_t)(r * 2);
                v[1] = (int16_t)(v[1] / 2);
                if (d)
                    d[1] >>= 1;
            }
            else
            {
                r >>= 1;
                v[1] = (int16_t)(v[1] * 2);
                if (d)
                    d[1] = (uint8_t)(d[1] << 1);
            }
        };
        const bool cabac = h->param.b_cabac;
        auto differs = [&](int xy) { return xy >= 0 && !mb.field[xy] != !field; };
        if ((mb.i_neighbour & YATZ_MB_TOPLEFT) && differs(mb.i_mb_topleft_xy))
            convert(c.ref[l][3], c.mv[l][3], nullptr);
        if ((mb.i_neighbour & YATZ_MB_TOP) && differs(mb.i_mb_top_xy))
            for (int s = 4; s < 8; s++)
                convert(c.ref[l][s], c.mv[l][s], cabac ? c.mvd[l][s] : nullptr);
        if ((mb.i_neighbour & YATZ_MB_TOPRIGHT) && differs(mb.i_mb_topright_xy))
            convert(c.ref[l][8], c.mv[l][8], nullptr);
        if (left_differs)
        {
            for (int s : {11, 19, 27, 35})
                convert(c.ref[l][s], c.mv[l][s], cabac ? c.mvd[l][s] : nullptr);
            for (int k = 0; k < 3; k++)
                convert(c.topright_ref[l][k], c.topright_mv[l][k], nullptr);
        }
    }
}

// Field/frame pairs: the pair's inferred field decoding flag, whether the
// bottom macroblock may be skipped, and the CABAC skip context from the
// neighbours that flag selects.
void load_skip_interlaced(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const int mb_x = mb.i_mb_x, mb_y = mb.i_mb_y, stride = mb.i_mb_stride;
    // At the start of a pair row the flag of a skipped pair is the one of
    // the pair above when that pair is in the slice (the address order of a
    // slice starting inside the row above is no test of that).
    if (mb_x == 0 && !(mb_y & 1))
        mb.field_decoding_flag = mb.i_mb_top_xy >= 0 && in_slice(h, mb.i_mb_top_xy) ? mb.field[mb.i_mb_top_xy] : 0;
    // A skipped top macroblock took the inferred coding; the bottom one
    // cannot change it.
    if ((mb_y & 1) && !mb.field_decoding_flag != !mb.b_interlaced && yatz_is_skip(mb.type[mb.i_mb_xy - stride]))
        mb.b_allow_skip = 0;
    if (!h->param.b_cabac)
        return;
    const int pair = mb_x + (mb_y & ~1) * stride;
    int left = pair - 1;
    if ((mb_y & 1) && mb_x > 0 && !mb.field[left] == !mb.field_decoding_flag)
        left += stride;
    int top;
    if (mb.field_decoding_flag)
    {
        top = pair - stride;
        if (!(mb_y & 1) && top >= 0 && in_slice(h, top) && mb.field[top])
            top -= stride;
    }
    else
        top = mb_x + (mb_y - 1) * stride;
    mb.cache.neighbour_skip = (mb_x > 0 && in_slice(h, left) && !yatz_is_skip(mb.type[left])) +
                              (top >= 0 && in_slice(h, top) && !yatz_is_skip(mb.type[top]));
}

template<bool mbaff>
void load_skip_and_intra(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    const bool left = mb.i_neighbour & YATZ_MB_LEFT;
    const bool top = mb.i_neighbour & YATZ_MB_TOP;
    mb.b_allow_skip = 1;
    if (mbaff)
        load_skip_interlaced(h);
    else if (h->param.b_cabac)
        c.neighbour_skip = (left && !yatz_is_skip(mb.i_mb_type_left[0])) + (top && !yatz_is_skip(mb.i_mb_type_top));
    if (h->sh.i_type == YATZ_SLICE_TYPE_B)
    {
        const int m = mb.b_interlaced;
        mb.dist_scale_factor = mb.dist_scale_factor_buf[m][m & (mb.i_mb_y & 1)];
        mb.bipred_weight = mb.bipred_weight_buf[m][m & (mb.i_mb_y & 1)];
        if (h->param.b_cabac)
        {
            for (int r = 1; r <= 4; r++)
                memset(&c.skip[8 * r + 4], 0, 4);
            if (mbaff)
            {
                // The bits of the left blocks that touch the macroblock.
                const yatz_left_indices& t = *mb.left_index_table;
                c.skip[11] = (int8_t)(left ? (mb.skipbp[mb.i_mb_left_xy[0]] >> ((t.mv[0] & ~1) + 1)) & 1 : 0);
                c.skip[27] = (int8_t)(left ? (mb.skipbp[mb.i_mb_left_xy[1]] >> ((t.mv[2] & ~1) + 1)) & 1 : 0);
            }
            else
            {
                c.skip[11] = (int8_t)(left ? mb.skipbp[mb.i_mb_left_xy[0]] & 2 : 0);
                c.skip[27] = (int8_t)(left ? mb.skipbp[mb.i_mb_left_xy[0]] & 8 : 0);
            }
            c.skip[4] = (int8_t)(top ? mb.skipbp[mb.i_mb_top_xy] & 4 : 0);
            c.skip[6] = (int8_t)(top ? mb.skipbp[mb.i_mb_top_xy] & 8 : 0);
        }
    }
    else if (h->sh.i_type == YATZ_SLICE_TYPE_P)
        yatz_mb_predict_mv_pskip(h, c.pskip_mv);

    if (!intra_nxn_possible(h))
        return;
    const int n = mb.i_neighbour_intra;
    const int L = YATZ_MB_LEFT, T = YATZ_MB_TOP, TL = YATZ_MB_TOPLEFT, TR = YATZ_MB_TOPRIGHT;
    mb.i_neighbour8[0] = mb.i_neighbour4[0] = (n & (L | T | TL)) | ((n & T) ? TR : 0);
    mb.i_neighbour4[1] = mb.i_neighbour4[4] = L | ((n & T) ? (T | TL | TR) : 0);
    mb.i_neighbour4[2] = mb.i_neighbour4[8] = mb.i_neighbour4[10] = mb.i_neighbour8[2] =
        T | TR | ((n & L) ? (L | TL) : 0);
    mb.i_neighbour4[5] = mb.i_neighbour8[1] = L | (n & TR) | ((n & T) ? (T | TL) : 0);
}

} // namespace

bool yatz_macroblock_strengths_derived(const yatz_encoder* h)
{
    return strengths_derived(h);
}

void yatz_macroblock_cache_load_progressive(yatz_encoder* h, int mb_x, int mb_y)
{
    yatz_macroblock_state& mb = h->mb;
    load_neighbours(h, mb_x, mb_y);
    // The strength derivation reads the neighbours' counts after the save,
    // when the previous macroblock's right column is gone from the cache:
    // with it, every macroblock takes them now. So does one without a
    // skipped neighbour, which the fast skip probe never tries first.
    mb.b_analysis_data =
        h->sh.i_type != YATZ_SLICE_TYPE_P || !skipped_neighbour(mb) || strengths_derived(h);
    if (mb.b_analysis_data)
    {
        strength_entry(h);
        load_block_data<false>(h);
    }
    mb.pic.i_fref[0] = h->i_ref[0];
    mb.pic.i_fref[1] = h->i_ref[1];
    load_pixels(h);
    if (mb.b_analysis_data)
        search_pointers(h);
    load_motion<false>(h);
    load_skip_and_intra<false>(h);
}

// The intra neighbours the load left out (only past a row's start, in
// slices without field/frame pairs).
void yatz_macroblock_cache_load_intra_neighbours(yatz_encoder* h)
{
    place_intra_neighbours(h, true);
}

// What the load left out for the analysis (P slices without field/frame
// pairs).
void yatz_macroblock_cache_load_analysis_data(yatz_encoder* h)
{
    h->mb.b_analysis_data = 1;
    strength_entry(h);
    load_block_data<false>(h);
    search_pointers(h);
}

void yatz_macroblock_cache_load_interlaced(yatz_encoder* h, int mb_x, int mb_y)
{
    yatz_macroblock_state& mb = h->mb;
    load_neighbours_interlaced(h, mb_x, mb_y);
    strength_entry(h);
    mb.b_analysis_data = 1;
    load_block_data<true>(h);
    mb.pic.i_fref[0] = h->i_ref[0] << mb.b_interlaced;
    mb.pic.i_fref[1] = h->i_ref[1] << mb.b_interlaced;
    load_pixels_interlaced(h);
    load_motion<true>(h);
    load_motion_interlaced(h);
    load_skip_and_intra<true>(h);
}

namespace {

// mbaff a template argument as for the load: slices without field/frame
// pairs get a copy with the pair branches and field strides folded away.
template<bool mbaff>
void save(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    const int xy = mb.i_mb_xy;
    const int mb_x = mb.i_mb_x, mb_y = mb.i_mb_y;
    const int type = yatz_mb_type_fix[mb.i_type];
    const bool b444 = h->sps->chroma_format_idc == 3;
    const int v_shift = mb.chroma_v_shift;
    const bool field = mbaff && mb.b_interlaced;

    // Bottom rows for intra prediction of the next row (row r of each plane).
    auto backup = [&](int set, int luma_row, int chroma_row) {
        for (int p = 0; p < (b444 ? 3 : 1); p++)
            memcpy(h->intra_border_backup[set][p] + 16 * mb_x, mb.pic.p_fdec[p] + luma_row * 32,
                   16 * sizeof(pixel));
        if (!b444)
        {
            pixel* line = h->intra_border_backup[set][1] + 16 * mb_x;
            memcpy(line, mb.pic.p_fdec[1] + chroma_row * 32, 8 * sizeof(pixel));
            memcpy(line + 8, mb.pic.p_fdec[2] + chroma_row * 32, 8 * sizeof(pixel));
        }
    };
    if (!mbaff)
        backup(mb_y & 1, 15, 15 >> v_shift);
    else
    {
        backup((mb_y & 1) ? 1 : (mb.b_interlaced ? 0 : 2), 15, 15 >> v_shift);
        if (mb_y & 1)
        {
            if (mb.b_interlaced)
                backup(2, 7, v_shift ? 3 : 7);
            else
                backup(0, 14, v_shift ? 6 : 14);
        }
    }

    // The reconstruction into the frame.
    yatz_frame* fdec = h->fdec;
    for (int p = 0; p < (b444 ? 3 : 2); p++)
    {
        const int height = p && !b444 ? 16 >> v_shift : 16;
        const int stride = fdec->i_stride[p] << field;
        const intptr_t offset = field ? 16 * mb_x + (intptr_t)height * (mb_y & ~1) * fdec->i_stride[p] +
                                            (mb_y & 1) * fdec->i_stride[p]
                                      : 16 * mb_x + (intptr_t)height * mb_y * fdec->i_stride[p];
        if (p && !b444)
            h->mc.store_interleave_chroma(fdec->plane[1] + offset, stride, mb.pic.p_fdec[1], mb.pic.p_fdec[2],
                                          height);
        else
            h->mc.copy[YATZ_PIXEL_16x16](fdec->plane[p] + offset, stride, mb.pic.p_fdec[p], 32, 16);
    }
    // The progressive offsets are those of the prefetch's rows.
    if (mbaff)
        yatz_prefetch_fenc(h, fdec, mb_x, mb_y);
    else
    {
        const int chroma_height = b444 ? 16 : 16 >> v_shift;
        h->mc.prefetch_fenc(fdec->plane[0] + 16 * mb_x + (intptr_t)16 * mb_y * fdec->i_stride[0], fdec->i_stride[0],
                            fdec->plane[1] + 16 * mb_x + (intptr_t)chroma_height * mb_y * fdec->i_stride[1],
                            fdec->i_stride[1], mb_x);
    }

    mb.type[xy] = (int8_t)type;
    mb.slice_table[xy] = (uint32_t)h->sh.i_first_mb;
    mb.partition[xy] = (uint8_t)(yatz_is_intra(type) ? YATZ_D_16x16 : mb.i_partition);
    mb.i_mb_prev_xy = xy;

    int8_t* modes = mb.intra4x4_pred_mode[xy];
    if (type == YATZ_I_4x4)
    {
        yatz_assert(intra_nxn_possible(h));
        memcpy(modes, &c.intra4x4_pred_mode[36], 4);
        modes[4] = c.intra4x4_pred_mode[15];
        modes[5] = c.intra4x4_pred_mode[23];
        modes[6] = c.intra4x4_pred_mode[31];
        modes[7] = 0;
    }
    else if (intra_nxn_possible(h))
        memset(modes, h->param.b_constrained_intra && !yatz_is_intra(type) ? -1 : 2, 8);

    if (type == YATZ_I_PCM)
    {
        mb.qp[xy] = 0;
        mb.i_last_dqp = 0;
        mb.i_cbp_chroma = b444 ? 0 : 2;
        mb.i_cbp_luma = 15;
        mb.cbp[xy] = (int16_t)(b444 ? 0x170F : 0x172F);
        mb.b_transform_8x8 = 0;
        const uint8_t count = h->param.b_cabac ? 1 : 16;
        for (int i = 0; i < 48; i++)
            c.non_zero_count[yatz_scan8[i]] = count;
    }
    else
    {
        // Without coded residual the quantiser carries over.
        if (type != YATZ_I_16x16 && !mb.i_cbp_luma && !mb.i_cbp_chroma)
            mb.i_qp = mb.i_last_qp;
        mb.qp[xy] = (int8_t)mb.i_qp;
        mb.i_last_dqp = mb.i_qp - mb.i_last_qp;
        mb.i_last_qp = mb.i_qp;
    }

    uint8_t* nnz = mb.non_zero_count[xy];
    const int chroma_rows = v_shift ? 2 : 4;
    for (int r = 0; r < 4; r++)
        memcpy(nnz + 4 * r, &c.non_zero_count[12 + 8 * r], 4);
    for (int r = 0; r < chroma_rows; r++)
    {
        memcpy(nnz + 16 + 4 * r, &c.non_zero_count[52 + 8 * r], 4);
        memcpy(nnz + 32 + 4 * r, &c.non_zero_count[92 + 8 * r], 4);
    }

    if (!mb.i_cbp_luma && mb.i_type != YATZ_I_8x8)
        mb.b_transform_8x8 = 0;
    mb.mb_transform_size[xy] = (int8_t)mb.b_transform_8x8;

    if (h->sh.i_type != YATZ_SLICE_TYPE_I)
    {
        const int lists = h->sh.i_type == YATZ_SLICE_TYPE_B ? 2 : 1;
        for (int l = 0; l < lists; l++)
        {
            int8_t* ref = mb.ref[l] + mb.i_b8_xy;
            int16_t (*mv)[2] = mb.mv[l] + mb.i_b4_xy;
            const bool intra = yatz_is_intra(type);
            ref[0] = intra ? -1 : c.ref[l][12];
            ref[1] = intra ? -1 : c.ref[l][14];
            ref[mb.i_b8_stride] = intra ? -1 : c.ref[l][28];
            ref[mb.i_b8_stride + 1] = intra ? -1 : c.ref[l][30];
            for (int r = 0; r < 4; r++)
                if (intra)
                    memset(mv + r * mb.i_b4_stride, 0, 4 * sizeof(*mv));
                else
                    memcpy(mv + r * mb.i_b4_stride, c.mv[l][12 + 8 * r], 4 * sizeof(*mv));
        }
    }

    if (h->param.b_cabac)
    {
        mb.chroma_pred_mode[xy] =
            (int8_t)(type <= YATZ_I_16x16 ? yatz_mb_chroma_pred_mode_fix[mb.i_chroma_pred_mode] : 0);
        const int lists = h->sh.i_type == YATZ_SLICE_TYPE_B ? 2 : 1;
        for (int l = 0; l < lists; l++)
        {
            uint8_t (*mvd)[2] = mb.mvd[l][xy];
            if ((0x3FF30 >> type) & 1)
            {
                memcpy(mvd, c.mvd[l][36], 8);
                memcpy(mvd[4], c.mvd[l][15], 2);
                memcpy(mvd[5], c.mvd[l][23], 2);
                memcpy(mvd[6], c.mvd[l][31], 2);
            }
            else
                memset(mvd, 0, 16);
        }
        if (h->sh.i_type == YATZ_SLICE_TYPE_B)
        {
            int bits = 0;
            if (type == YATZ_B_DIRECT || type == YATZ_B_SKIP)
                bits = 15;
            else if (type == YATZ_B_8x8)
                for (int k = 0; k < 4; k++)
                    bits |= (mb.i_sub_partition[k] == YATZ_D_DIRECT_8x8) << k;
            mb.skipbp[xy] = (int8_t)bits;
        }
    }
}

} // namespace

void yatz_macroblock_cache_save(yatz_encoder* h)
{
    if (h->sh.b_mbaff)
        save<true>(h);
    else
        save<false>(h);
}

namespace {

// 1 when any of the four entries holds a count.
uint8_t any_of(const uint8_t* nnz, int a, int b, int c, int d)
{
    return nnz[a] || nnz[b] || nnz[c] || nnz[d];
}

// Reloads what the load left unavailable for neighbours of other slices
// that deblocking sees.
void reload_for_deblocking(yatz_encoder* h, int changed)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    const yatz_left_indices& t = *mb.left_index_table;
    const int lists = h->sh.i_type == YATZ_SLICE_TYPE_B ? 2 : 1;
    static const int left_slots[4] = {11, 19, 27, 35};
    if (changed & YATZ_MB_TOP)
    {
        memcpy(&c.non_zero_count[4], &mb.non_zero_count[mb.i_mb_top_xy][12], 4);
        const int top_8x8 = (2 * mb.i_mb_top_y + 1) * mb.i_b8_stride + 2 * mb.i_mb_x;
        const int top_4x4 = (4 * mb.i_mb_top_y + 3) * mb.i_b4_stride + 4 * mb.i_mb_x;
        for (int l = 0; l < lists; l++)
        {
            c.ref[l][4] = c.ref[l][5] = mb.ref[l][top_8x8];
            c.ref[l][6] = c.ref[l][7] = mb.ref[l][top_8x8 + 1];
            memcpy(c.mv[l][4], mb.mv[l][top_4x4], 4 * sizeof(*mb.mv[l]));
        }
    }
    if (changed & YATZ_MB_LEFT)
        for (int i = 0; i < 4; i++)
        {
            const int s = left_slots[i];
            c.non_zero_count[s] = mb.non_zero_count[mb.i_mb_left_xy[i >> 1]][t.nnz[i]];
            for (int l = 0; l < lists; l++)
            {
                c.ref[l][s] = mb.ref[l][mb.left_b8[i >> 1] + 1 + mb.i_b8_stride * t.ref[i]];
                const int16_t* v = mb.mv[l][mb.left_b4[i >> 1] + 3 + mb.i_b4_stride * t.mv[i]];
                c.mv[l][s][0] = v[0];
                c.mv[l][s][1] = v[1];
            }
        }
}

} // namespace

void yatz_macroblock_deblock_strength(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& c = mb.cache;
    uint8_t (*bs)[8][4] = c.deblock_strength;
    yatz_assert(mb.b_analysis_data);
    if (yatz_is_intra(mb.i_type))
    {
        memset(&bs[0][1], 3, 3 * 4);
        memset(&bs[1][1], 3, 3 * 4);
        return;
    }
    // Every edge touches a coded 8x8 block.
    const int mask = 15 >> mb.chroma_v_shift;
    if (mb.b_transform_8x8 && h->sps->chroma_format_idc != 3 && (mb.i_cbp_luma & mask) == mask)
    {
        for (int e : {0, 2, 4})
            memset(bs[0][e], 2, 4);
        for (int e = 0; e < 5; e++)
            memset(bs[1][e], 2, 4);
        return;
    }

    if (h->sh.i_disable_deblocking_filter_idc != 2)
    {
        const int changed = mb.i_neighbour_frame & ~mb.i_neighbour;
        mb.i_neighbour = mb.i_neighbour_frame;
        if (changed)
            reload_for_deblocking(h, changed);
    }

    // A left pair coded the other way touches the MB with both of its MBs.
    const bool left_mixed = h->sh.b_mbaff && (mb.i_neighbour & YATZ_MB_LEFT) &&
                            !mb.field[mb.i_mb_xy - 1] != !mb.b_interlaced;
    if (left_mixed)
    {
        mb.i_mb_left_xy[0] = mb.i_mb_left_xy[1] = mb.i_mb_xy - 1;
        if (mb.i_mb_y & 1)
            mb.i_mb_left_xy[0] -= mb.i_mb_stride;
        else
            mb.i_mb_left_xy[1] += mb.i_mb_stride;
    }

    // Weighted duplicates of one picture are one reference to the filter.
    if (h->sh.i_type == YATZ_SLICE_TYPE_P && h->param.analyse.i_weightp == 2)
    {
        const int8_t* table = mb.deblock_ref_table();
        int8_t* ref = c.ref[0];
        ref[4] = ref[5] = table[ref[4]];
        ref[6] = ref[7] = table[ref[6]];
        ref[11] = ref[19] = table[ref[11]];
        ref[27] = ref[35] = table[ref[27]];
        const int8_t own[4] = {table[ref[12]], table[ref[14]], table[ref[28]], table[ref[30]]};
        for (int q = 0; q < 4; q++)
            yatz_cache_ref_func_table[3](&ref[12 + 2 * (q & 1) + 16 * (q >> 1)], own[q]);
    }

    // CAVLC keeps one count per 4x4 of an 8x8 transform; the filter asks
    // whether the 8x8 block has coefficients.
    if (!h->param.b_cabac && h->pps->transform_8x8_mode)
    {
        uint8_t* nnz = c.non_zero_count;
        if ((mb.i_neighbour & YATZ_MB_TOP) && mb.mb_transform_size[mb.i_mb_top_xy])
        {
            const uint8_t* top = mb.non_zero_count[mb.i_mb_top_xy];
            nnz[4] = nnz[5] = any_of(top, 8, 9, 12, 13);
            nnz[6] = nnz[7] = any_of(top, 10, 11, 14, 15);
        }
        if (mb.i_neighbour & YATZ_MB_LEFT)
        {
            if (mb.mb_transform_size[mb.i_mb_left_xy[0]])
                nnz[11] = nnz[19] = any_of(mb.non_zero_count[mb.i_mb_left_xy[0]], 2, 3, 6, 7);
            if (mb.mb_transform_size[mb.i_mb_left_xy[1]])
                nnz[27] = nnz[35] = any_of(mb.non_zero_count[mb.i_mb_left_xy[1]], 10, 11, 14, 15);
        }
        if (mb.b_transform_8x8)
            for (int q = 0; q < 4; q++)
            {
                const int s = 12 + 2 * (q & 1) + 16 * (q >> 1);
                const uint8_t v = any_of(nnz, s, s + 1, s + 8, s + 9);
                nnz[s] = nnz[s + 1] = nnz[s + 8] = nnz[s + 9] = v;
            }
    }

    h->deblockf.deblock_strength(c.non_zero_count, c.ref, c.mv, bs, 4 >> mb.b_interlaced,
                                 h->sh.i_type == YATZ_SLICE_TYPE_B);
    if (!h->sh.b_mbaff)
        return;

    // Counts of a neighbour as the filter asks for them: with CAVLC and the
    // 8x8 transform, whether the 8x8 block holding 4x4 entry e has any.
    const bool cavlc_8x8 = !h->param.b_cabac && h->pps->transform_8x8_mode;
    auto coded = [&](int xy, int e) -> uint8_t {
        const uint8_t* nnz = mb.non_zero_count[xy];
        if (cavlc_8x8 && mb.mb_transform_size[xy])
        {
            const int base = e & ~5; // top-left entry of the 8x8 block
            return any_of(nnz, base, base + 1, base + 4, base + 5);
        }
        return nnz[e] != 0;
    };

    // Mixed left edge: eight pieces of two lines, the first half on edge 0
    // and the second on edge 4 (field MB), or alternating lines (frame MB).
    if (left_mixed)
    {
        static const uint8_t offsets[2][2][8] = {
            {{0, 0, 0, 0, 1, 1, 1, 1}, {2, 2, 2, 2, 3, 3, 3, 3}},
            {{0, 1, 2, 3, 0, 1, 2, 3}, {0, 1, 2, 3, 0, 1, 2, 3}},
        };
        const int field = mb.b_interlaced ? 1 : 0;
        const uint8_t* off = offsets[field][mb.i_mb_y & 1];
        uint8_t tmp[8];
        for (int i = 0; i < 8; i++)
        {
            const int left = mb.i_mb_left_xy[field ? i >> 2 : i & 1];
            const uint8_t nnz_left = coded(left, 3 + 4 * off[i]);
            tmp[i] = nnz_left || c.non_zero_count[12 + 8 * (i >> 1)] ? 2 : 1;
        }
        for (int i = 0; i < 4; i++)
        {
            bs[0][0][i] = tmp[field ? i : 2 * i];
            bs[0][4][i] = tmp[field ? 4 + i : 2 * i + 1];
        }
    }

    // Mixed top edge.
    if ((mb.i_neighbour & YATZ_MB_TOP) && !mb.field[mb.i_mb_top_xy] != !mb.b_interlaced)
    {
        if (!mb.b_interlaced && !(mb.i_mb_y & 1))
        {
            // A frame MB under a field pair meets both fields: edge 0 the
            // top field MB, edge 4 the bottom one.
            for (int i = 0; i < 4; i++)
            {
                const bool own = c.non_zero_count[12 + i] != 0;
                bs[1][0][i] = own || coded(mb.i_mb_xy - 2 * mb.i_mb_stride, 12 + i) ? 2 : 1;
                bs[1][4][i] = own || coded(mb.i_mb_xy - mb.i_mb_stride, 12 + i) ? 2 : 1;
            }
        }
        else
            for (int i = 0; i < 4; i++)
                bs[1][0][i] = std::max<uint8_t>(bs[1][0][i], 1);
    }
}
