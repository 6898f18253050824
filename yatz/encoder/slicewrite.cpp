// Slice writing.
#include "yatz/encoder/slicewrite.h"

#include "yatz/common/cabac.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/cabac.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/frameend.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/rowfilter.h"
#include "yatz/encoder/sliceheader.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace {

// The largest QP at this bit depth: 51 for 8-bit, 63 for 10-bit. It caps the QP that rate control
// hands to the slice header.
const int kQpTop = 51 + 6 * (YATZ_BIT_DEPTH - 8);

// The state a slice goes back to. The partial form keeps the bit counters
// and the coder up to its bit count; the full form also the frame
// statistics, the QP state and the coder's context states.
struct Backup
{
    int                 skip_run;
    yatz_frame_stats    stat;
    int                 last_qp;
    int                 last_dqp;
    int                 field_decoding_flag;
    yatz_bit_writer     bs;
    alignas(16) yatz_cabac cabac;
    uint8_t             cabac_prevbyte;
};

// Size of the leading part of the coder struct, up to but not including bit_cost. A partial copy
// leaves everything from there on untouched, which suffices under CABAC because the slice is ended
// right after such a restore: the flush follows, and the next slice initialises its own contexts.
const size_t kCabacPartial = offsetof(yatz_cabac, bit_cost);

// Only one writer is saved: the CABAC coder, or the bit writer under CAVLC. With CABAC the bit
// writer does not move between the slice header and the final flush, so it needs no copy. full
// must have the same value in the matching restore, since the partial form leaves the other fields
// of the backup unset.
void backup_save(yatz_encoder* h, Backup* b, const yatz_cabac* cb, int skip_run, bool full)
{
    b->skip_run = skip_run;
    if (full)
    {
        b->stat = h->stat_frame;
        b->last_qp = h->mb.i_last_qp;
        b->last_dqp = h->mb.i_last_dqp;
        b->field_decoding_flag = h->mb.field_decoding_flag;
    }
    else
    {
        b->stat.mv_bits = h->stat_frame.mv_bits;
        b->stat.tex_bits = h->stat_frame.tex_bits;
    }
    if (h->param.b_cabac)
    {
        memcpy((void*)&b->cabac, cb, full ? sizeof(yatz_cabac) : kCabacPartial);
        // This byte lies in the output buffer, outside the struct, and a later carry of the
        // arithmetic coder can still change it. Without the copy, going back would leave a carry
        // from discarded data in the stream.
        b->cabac_prevbyte = cb->cur[-1];
    }
    else
        b->bs = h->out_bs;
}

// Bytes already written past the restored position stay in the buffer and are overwritten by what
// is coded next. The saved pointers are absolute, so they refer to the buffer as it was at the
// time of the save.
void backup_restore(yatz_encoder* h, const Backup* b, yatz_cabac* cb, int* skip_run, bool full)
{
    *skip_run = b->skip_run;
    if (full)
    {
        h->stat_frame = b->stat;
        h->mb.i_last_qp = b->last_qp;
        h->mb.i_last_dqp = b->last_dqp;
        h->mb.field_decoding_flag = b->field_decoding_flag;
    }
    else
    {
        h->stat_frame.mv_bits = b->stat.mv_bits;
        h->stat_frame.tex_bits = b->stat.tex_bits;
    }
    if (h->param.b_cabac)
    {
        memcpy((void*)cb, &b->cabac, full ? sizeof(yatz_cabac) : kCabacPartial);
        cb->cur[-1] = b->cabac_prevbyte;
    }
    else
        h->out_bs = b->bs;
}

// Bits the coder holds so far: bytes written, bytes held back for a possible carry, and the bits
// still queued. For example 10 written, 1 outstanding and a queue of 3 give 91. yatz_slice_write
// adds this to the bit writer's position, which stays at the end of the slice header meanwhile.
int cabac_pos(const yatz_cabac* cb)
{
    return (int)((cb->cur - cb->start + cb->outstanding) * 8 + cb->queue);
}

// Bytes between *scan and end that form an escape: the budget loses 8
// bits for each.
int escapes(const uint8_t** scan, const uint8_t* end)
{
    int n = 0;
    const uint8_t* p = *scan;
    // The pattern takes three bytes, so up to two bytes before end can stay unscanned. *scan is
    // left on them, and the next call sees them together with the bytes that follow.
    while (p + 2 < end)
    {
        if (!p[0] && !p[1] && p[2] <= 3)
        {
            n++;
            p += 2;
        }
        p++;
    }
    *scan = p;
    return n;
}

// Adds the macroblock just coded to the frame statistics. It runs after rate control has accepted
// the macroblock; when a row is coded again, the full restore takes back what its earlier
// macroblocks added here.
void count_statistics(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_frame_stats& st = h->stat_frame;
    const int type = mb.i_type;
    st.i_mb_count[type]++;

    const bool info = h->param.i_log >= YATZ_LOG_INFO;
    if (info || h->param.rc.b_stat_write)
    {
        if (!yatz_is_intra(type) && !yatz_is_skip(type) && type != YATZ_B_DIRECT)
        {
            // Partitions are counted in 8x8 units, so both branches add four per macroblock: one
            // whole partition type counts 4, and a split macroblock counts each of its four
            // sub-partitions once.
            if (mb.i_partition != YATZ_D_8x8)
                st.mb_partition[mb.i_partition] += 4;
            else
                for (int i = 0; i < 4; i++)
                    st.mb_partition[mb.i_sub_partition[i]]++;
            if (h->param.i_ref > 1)
                for (int list = 0; list <= (h->sh.i_type == YATZ_SLICE_TYPE_B); list++)
                    for (int i = 0; i < 4; i++)
                    {
                        // A negative reference means that the list is not used for this 8x8 block.
                        const int ref = mb.cache.ref[list][yatz_scan8[4 * i]];
                        if (ref >= 0)
                            st.mb_count_ref[list][ref]++;
                    }
        }
    }
    if (!info)
        return;

    const bool intra = yatz_is_intra(type);
    if (mb.i_cbp_luma && !intra)
    {
        st.mb_count_8x8dct[0]++;
        st.mb_count_8x8dct[1] += mb.b_transform_8x8;
    }
    if (yatz_is_skip(type) || type == YATZ_I_PCM)
        ;
    else if (h->sps->chroma_format_idc == 3)
    {
        // Per coded luma 8x8 block and plane, whether any of its
        // coefficients is non-zero.
        for (int p = 0; p < 3; p++)
            for (int i = 0; i < 4; i++)
                if (mb.i_cbp_luma & (1 << i))
                {
                    const uint8_t* nnz = &mb.cache.non_zero_count[yatz_scan8[16 * p + 4 * i]];
                    // Even entries are for intra and odd ones for inter, one pair per plane. The
                    // cache has rows of 8 entries, so offsets 0, 1, 8 and 9 are the four 4x4
                    // blocks of the 8x8 block.
                    st.mb_cbp[!intra + 2 * p] += (nnz[0] | nnz[1] | nnz[8] | nnz[9]) != 0;
                }
    }
    else
    {
        const int cbp = mb.i_cbp_luma;
        // Counts the set bits of the four-bit luma pattern: 11 (binary 1011) gives 1 + 1 + 0 + 1 =
        // 3.
        st.mb_cbp[!intra] += (cbp & 1) + ((cbp >> 1) & 1) + ((cbp >> 2) & 1) + (cbp >> 3);
        st.mb_cbp[!intra + 2] += mb.i_cbp_chroma != 0;
        // The chroma pattern runs from 0 to 2. A value of 1 (DC only) counts just in the entry
        // above, while 2 (DC and AC) counts in both.
        st.mb_cbp[!intra + 4] += mb.i_cbp_chroma >> 1;
    }
    if (intra && type != YATZ_I_PCM)
    {
        if (type == YATZ_I_16x16)
            st.mb_pred_mode[0][mb.i_intra16x16_pred_mode]++;
        else if (type == YATZ_I_8x8)
            for (int i = 0; i < 16; i += 4)
                st.mb_pred_mode[1][mb.cache.intra4x4_pred_mode[yatz_scan8[i]]]++;
        else
            for (int i = 0; i < 16; i++)
                st.mb_pred_mode[2][mb.cache.intra4x4_pred_mode[yatz_scan8[i]]]++;
        st.mb_pred_mode[3][yatz_mb_chroma_pred_mode_fix[mb.i_chroma_pred_mode]]++;
    }
    st.mb_field[intra ? 0 : yatz_is_skip(type) ? 2 : 1] += mb.b_interlaced;
}

// The coder the trellis prices with lives as long as the slice.
struct LiveCoder
{
    yatz_encoder* h;
    // A destructor clears the pointer on each return path, the failing ones included, so h->cabac
    // never outlives the coder on the stack of yatz_slice_write.
    ~LiveCoder() { h->cabac = nullptr; }
};

// Adapter for yatz_stack_align: the int result travels as a pointer, so 0 becomes null and -1 a
// non-null value that the caller reads as failure.
void* slice_write_entry(void* h, void*, void*)
{
    return (void*)(intptr_t)yatz_slice_write((yatz_encoder*)h);
}

} // namespace

// Makes room for one more macroblock row, or a row of pairs with MBAFF, at 2500 bytes per
// macroblock: a width of 120 asks for 300000 bytes, or 600000 with MBAFF. Returns 0 when the space
// is there or was gained, and -1 when the new size exceeds INT32_MAX or the allocation fails; the
// old buffer is then still in place.
int yatz_bitstream_check_buffer(yatz_encoder* h, yatz_cabac* cb)
{
    const int need = (2500 << h->sh.b_mbaff) * h->mb.i_mb_width;
    yatz_bit_writer* s = &h->out_bs;
    const bool cabac = h->param.b_cabac;
    if (!((cabac && cb->end - cb->cur < need) || s->end - s->cursor < need))
        return 0;

    const int64_t size = (int64_t)h->out.i_bitstream + need;
    uint8_t* grown = size <= INT32_MAX ? (uint8_t*)yatz_malloc((int)size) : nullptr;
    if (!grown)
        return -1;
    uint8_t* old = h->out.p_bitstream;
    const int aligned = h->out.i_bitstream & ~15;
    h->mc.memcpy_aligned(grown, old, aligned);
    memcpy(grown + aligned, old + aligned, h->out.i_bitstream - aligned);

    // The positions into the old buffer move by the same distance. The coder's pointers are
    // shifted only under CABAC, since otherwise they are null.
    const intptr_t delta = grown - old;
    s->start += delta;
    s->cursor += delta;
    if (cabac)
    {
        cb->start += delta;
        cb->cur += delta;
    }
    // The bound is inclusive because nal[i_nal] is the unit being written now and its payload lies
    // in this buffer too.
    for (int i = 0; i <= h->out.i_nal; i++)
        h->out.nal[i].payload += delta;
    h->out.i_bitstream = (int)size;
    h->out.p_bitstream = grown;
    s->end = grown + size;
    cb->end = grown + size;
    yatz_free(old);
    return 0;
}

// Codes one slice from sh.i_first_mb to sh.i_last_mb and closes its NAL. Each macroblock is
// loaded, analysed, encoded and written, then checked against the size budget, saved, and reported
// to rate control. The size check may end the slice early and rate control may send the loop back
// to the start of the row. sh.i_last_mb is thus also an output: yatz_slices_write starts the next
// slice behind it. Returns -1 when the buffer cannot grow or the NAL cannot be closed.
int yatz_slice_write(yatz_encoder* h)
{
    const yatz_param& p = h->param;
    yatz_macroblock_state& mb = h->mb;
    yatz_slice_header& sh = h->sh;
    yatz_bit_writer* s = &h->out_bs;
    const int W = mb.i_mb_width;
    const bool cabac = p.b_cabac;
    const bool mbaff = sh.b_mbaff;

    // Zero means no size limit, both when none is configured and when the limit is given up
    // further down.
    int budget = 0;
    if (p.i_slice_max_size > 0)
    {
        const int overhead = 11 + cabac - (p.b_annexb && h->out.i_nal > 0);
        // Bits; a size near INT_MAX bytes means no limit a slice can reach.
        budget = (int)std::min<int64_t>(((int64_t)p.i_slice_max_size - overhead) * 8, INT_MAX);
    }
    // Only CAVLC below profile_idc 100 can meet a level it cannot code, so only then is a copy
    // taken before each coded macroblock.
    const bool cavlc_backup = !cabac && sh.sps->profile_idc < 100;
    const bool deblock_strength = yatz_macroblock_strengths_derived(h);
    const int last_mb_wanted = sh.i_last_mb;
    const int band_last_mb = h->i_threadslice_end * W - 1;
    // Every restore follows its save (the row backup is taken whenever rate
    // control may ask for a row again); they start zeroed so that no path
    // the compiler cannot rule out copies indeterminate bytes.
    Backup bak_size{}, bak_overflow{}, bak_min{}, bak_row{};
    alignas(16) yatz_cabac cb;
    cb.start = cb.cur = cb.end = nullptr;
    LiveCoder live{ h };

    bs_resync(s);
    // Taken before the NAL and slice header are written, so their bits count against the size
    // budget.
    const int starting_bits = bs_bit_pos(s);
    yatz_nal_start(h, h->i_nal_type, h->i_nal_ref_idc);
    h->out.nal[h->out.i_nal].first_mb = sh.i_first_mb;

    yatz_macroblock_thread_init(h);
    mb.i_mb_xy = sh.i_first_mb;
    sh.i_qp = std::min(yatz_ratecontrol_mb_qp(h), kQpTop);
    sh.i_qp_delta = sh.i_qp - sh.pps->pic_init_qp;

    yatz_slice_header_write(s, &sh, h->i_nal_ref_idc);
    if (cabac)
    {
        bs_align_ones(s);
        bs_flush(s);
        // Context initialisation works on the 0 to 51 scale, so the bit-depth offset is taken off:
        // at 10 bits a QP of 40 becomes 28, and a QP below 12 becomes 0.
        const int qp = std::min(std::max(sh.i_qp - 6 * (YATZ_BIT_DEPTH - 8), 0), 51);
        yatz_cabac_context_init(h, &cb, sh.i_type, qp, sh.i_cabac_init_idc);
        yatz_cabac_encode_init(&cb, s->cursor, s->end);
        h->cabac = &cb;
    }
    const uint8_t* scan = cabac ? cb.cur : s->cursor;

    mb.i_last_qp = sh.i_qp;
    mb.i_last_dqp = 0;
    mb.field_decoding_flag = 0;
    int mb_x = sh.i_first_mb % W;
    int mb_y = sh.i_first_mb / W;
    int skip_run = 0;
    int i_mb = sh.i_first_mb;

    for (;;)
    {
        i_mb = mb_x + mb_y * W;
        const int mb_start = bs_bit_pos(s) + (cabac ? cabac_pos(&cb) : 0);
        const bool top_row = !(mb_y & 1);

        if (mb_x == 0)
        {
            // A grown buffer moves the bytes the size budget still has to
            // scan for escapes.
            const intptr_t scanned = scan - h->out.p_bitstream;
            if (yatz_bitstream_check_buffer(h, &cb))
                return -1;
            scan = h->out.p_bitstream + scanned;
            // With MBAFF the copy is taken at the top row only, because a repeated row means the
            // whole row of pairs. It comes after the buffer check so that the saved pointers
            // belong to the current buffer.
            if (!(mbaff && !top_row) && p.rc.i_vbv_bufsize)
                backup_save(h, &bak_row, &cb, skip_run, true);
            // When a row is started again its filter call has already been made, so it must not
            // run twice. The flag is still set here because it is cleared only after the first
            // repeated macroblock.
            if (!mb.b_reencode_mb)
                yatz_fdec_filter_row(h, mb_y, 0);
        }

        if (budget && !(mbaff && !top_row))
        {
            // The checkpoint from which the macroblock, or the pair with MBAFF, can be dropped if
            // it makes the slice too large.
            backup_save(h, &bak_size, &cb, skip_run, false);
            // A second checkpoint, where exactly i_slice_min_mbs macroblocks are left in the band.
            // With a last macroblock of 99 and a minimum of 10 it is taken at 90.
            if (band_last_mb + 1 - i_mb == p.i_slice_min_mbs)
                backup_save(h, &bak_min, &cb, skip_run, false);
        }

        if (mbaff)
        {
            if (h->b_adaptive_mbaff && top_row)
            {
                // The field or frame choice is made once at the top macroblock and holds for the
                // whole pair; the scan functions must match it before anything is coded.
                mb.b_interlaced = yatz_field_vsad(h, mb_x, mb_y);
                memcpy(&h->zigzagf, mb.b_interlaced ? &h->zigzagf_interlaced : &h->zigzagf_progressive,
                       sizeof(h->zigzagf));
                if (!mb.b_interlaced && mb_y == mb.i_mb_height - 2)
                    yatz_expand_border_mbpair(h, mb_x, mb_y);
            }
            mb.field[i_mb] = mb.b_interlaced;
            yatz_macroblock_cache_load_interlaced(h, mb_x, mb_y);
        }
        else
            yatz_macroblock_cache_load_progressive(h, mb_x, mb_y);

        yatz_macroblock_analyse(h);
        for (;;)
        {
            yatz_macroblock_encode(h);
            if (cabac)
            {
                // Codes the "slice goes on" flag of the previous macroblock or pair. Writing it
                // only when another one follows leaves the end of the slice to the flush, and the
                // size checkpoint, taken earlier, does not contain it yet.
                if (i_mb > sh.i_first_mb && !(mbaff && !top_row))
                    yatz_cabac_encode_terminal_asm(&cb);
                if (yatz_is_skip(mb.i_type))
                    yatz_cabac_mb_skip(h, &cb, 1);
                else
                {
                    if (sh.i_type != YATZ_SLICE_TYPE_I)
                        yatz_cabac_mb_skip(h, &cb, 0);
                    yatz_macroblock_write_cabac(h, &cb);
                }
                break;
            }
            if (yatz_is_skip(mb.i_type))
            {
                // CAVLC writes nothing for a skipped macroblock. The run is written before the
                // next coded one, or at the end of the slice.
                skip_run++;
                break;
            }
            // Taken only for a macroblock that writes codes: nothing before
            // them changes the writer, the skip run or the bit counts.
            if (cavlc_backup)
                backup_save(h, &bak_overflow, &cb, skip_run, false);
            if (sh.i_type != YATZ_SLICE_TYPE_I)
            {
                bs_write_ue_long(s, skip_run);
                skip_run = 0;
            }
            yatz_macroblock_write_cavlc(h);
            if (!mb.b_overflow)
                break;
            // A level the profile cannot code: one QP step coarser.
            mb.i_qp++;
            // The chroma QP follows the raised luma QP. The skip flags are cleared so that the
            // next encode builds its prediction anew, and the restore removes the codes and the
            // skip run already written.
            mb.i_chroma_qp = h->chroma_qp_table[mb.i_qp];
            mb.i_skip_intra = 0;
            mb.b_skip_mc = 0;
            mb.b_overflow = 0;
            backup_restore(h, &bak_overflow, &cb, &skip_run, false);
        }

        const int total_bits = bs_bit_pos(s) + (cabac ? cabac_pos(&cb) : 0);
        const int mb_size = total_bits - mb_start;

        bool end_slice = false;
        if (budget && !(mbaff && top_row))
        {
            int bits = total_bits;
            // A pending skip run is not in the stream yet but will be if the slice ends here, so
            // its code length is counted.
            if (!cabac)
                bits += bs_ue_size(skip_run) * (skip_run > 0);
            budget -= 8 * escapes(&scan, cabac ? cb.cur : s->cursor);
            // The first macroblock after a rollback is exempt, as its flag is still set. A budget
            // given up below becomes 0, which turns off the check for the rest of the slice.
            if (bits - starting_bits > budget && !mb.b_reencode_mb)
            {
                if (yatz_frame_new_slice(h, h->fdec) == -1)
                    budget = 0;
                else if (i_mb <= band_last_mb && band_last_mb - i_mb + 1 < p.i_slice_min_mbs)
                {
                    // Ending here would leave too few macroblocks for the last slice. Going back
                    // to the earlier checkpoint works only if this slice keeps enough of its own;
                    // otherwise the size limit yields to the minimum.
                    if (band_last_mb - p.i_slice_min_mbs < sh.i_first_mb + p.i_slice_min_mbs)
                    {
                        yatz_log(h, YATZ_LOG_WARNING, "slice-max-size violated (frame %d, cause: slice-min-mbs)\n",
                                 h->i_frame);
                        budget = 0;
                    }
                    else
                    {
                        backup_restore(h, &bak_min, &cb, &skip_run, false);
                        mb.b_reencode_mb = 1;
                        // With a last macroblock of 99 and a minimum of 10 the slice ends at 89,
                        // just before the checkpoint at 90, and the next slice gets exactly 10.
                        sh.i_last_mb = band_last_mb - p.i_slice_min_mbs;
                        end_slice = true;
                    }
                }
                else if (i_mb - (mbaff ? W : 0) != sh.i_first_mb)
                {
                    backup_restore(h, &bak_size, &cb, &skip_run, false);
                    mb.b_reencode_mb = 1;
                    if (!mbaff)
                        sh.i_last_mb = i_mb - 1;
                    else if (mb_x > 0)
                        sh.i_last_mb = i_mb - 1 + (top_row ? W : 0);
                    else
                        sh.i_last_mb = (mb_y - 2 + (top_row ? 1 : 0)) * W + W - 1;
                    end_slice = true;
                }
                else
                    sh.i_last_mb = i_mb;
            }
        }
        if (end_slice)
            break;

        mb.b_reencode_mb = 0;
        yatz_macroblock_cache_save(h);
        if (yatz_ratecontrol_mb(h, mb_size) < 0)
        {
            // Rate control wants the row again. This needs the full restore, because coding goes
            // on with the same context states, QP prediction and statistics that the row began
            // with.
            backup_restore(h, &bak_row, &cb, &skip_run, true);
            mb.b_reencode_mb = 1;
            mb_x = 0;
            // With MBAFF the loop stands on the bottom row, so it steps up to the top row of the
            // pair.
            mb_y -= mbaff;
            mb.i_mb_prev_xy = mb_y * W - 1;
            // The size check may have moved the end of the slice during the discarded pass.
            sh.i_last_mb = last_mb_wanted;
            continue;
        }

        count_statistics(h);
        if (deblock_strength)
            yatz_macroblock_deblock_strength(h);

        if (i_mb == sh.i_last_mb)
            break;
        if (mbaff)
        {
            // MBAFF visits top, bottom, then the next column: (0,0), (0,1), (1,0), (1,1). After
            // the last bottom macroblock mb_y stays odd, so the increment below reaches the top
            // row of the next pair.
            mb_x += mb_y & 1;
            mb_y ^= mb_x < W;
        }
        else
            mb_x++;
        if (mb_x == W)
        {
            mb_y++;
            mb_x = 0;
        }
    }

    if (sh.i_last_mb < sh.i_first_mb)
        return 0;
    h->out.nal[h->out.i_nal].last_mb = sh.i_last_mb;

    if (cabac)
    {
        yatz_cabac_encode_flush(&cb);
        // The bit writer still stands at the end of the slice header. It moves to where the coder
        // stopped, so that the bit count below and the next slice continue from there.
        s->cursor = cb.cur;
        s->bits_left = 32;
        bs_resync(s);
    }
    else
    {
        // Skipped macroblocks at the end have no coded one after them to carry their run, so it is
        // written here.
        if (skip_run)
            bs_write_ue_long(s, skip_run);
        bs_trailing_bits(s);
        bs_flush(s);
    }
    if (yatz_nal_end(h))
        return -1;

    if (sh.i_last_mb == band_last_mb)
    {
        // All bits of the band that are neither texture nor motion, with 40 bits added per NAL. A
        // position of 10000 bits with 2 NALs, 6000 texture and 2500 motion bits leaves 1580.
        h->stat_frame.misc_bits = bs_bit_pos(s) + h->out.i_nal * 40 - h->stat_frame.tex_bits - h->stat_frame.mv_bits;
        yatz_fdec_filter_row(h, h->i_threadslice_end, 0);
        if (p.b_sliced_threads)
        {
            // With sliced threads the order matters: stage 1 is announced, this band's rows get
            // their second filter pass, then stage 2 is announced. Only then does the thread wait
            // for stage 2 of its predecessor and filter the row at the shared border. Waiting
            // before its own broadcast would make the threads finish one after another.
            yatz_threadslice_cond_broadcast(h, 1);
            for (int y = h->i_threadslice_start; y <= h->i_threadslice_end; y++)
                yatz_fdec_filter_row(h, y, 1);
            yatz_threadslice_cond_broadcast(h, 2);
            int index = 0;
            while (index <= YATZ_THREAD_MAX && h->thread[index] != h)
                index++;
            if (index > 0 && index <= YATZ_THREAD_MAX)
            {
                yatz_threadslice_cond_wait(h->thread[index - 1], 2);
                yatz_fdec_filter_row(h, h->i_threadslice_start + (mbaff ? 2 : 1), 2);
            }
        }
        // The macroblock info belongs to the whole frame, so with sliced threads only the last
        // thread releases it.
        const bool last_thread = !p.b_sliced_threads || h == h->thread[p.i_threads - 1];
        if (h->fdec->mb_info && h->fdec->mb_info_free && last_thread)
        {
            h->fdec->mb_info_free(h->fdec->mb_info);
            h->fdec->mb_info = nullptr;
            h->fdec->mb_info_free = nullptr;
        }
    }
    return 0;
}

// Splits the band of this thread into slices and writes them in order. On entry sh holds the first
// and last macroblock of the band. The statistics are cleared once here and add up over its
// slices.
int yatz_slices_write(yatz_encoder* h)
{
    yatz_slice_header& sh = h->sh;
    const yatz_param& p = h->param;
    const int W = h->mb.i_mb_width;
    const bool mbaff = sh.b_mbaff;
    const int band_last_mb = sh.i_last_mb;
    memset(&h->stat_frame, 0, sizeof(h->stat_frame));
    h->mb.b_reencode_mb = 0;

    int slice = 0;
    // With MBAFF i_first_mb is the top of a pair, so its bottom macroblock, one row further, is
    // compared with the end of the band.
    while (sh.i_first_mb + (mbaff ? W : 0) <= band_last_mb)
    {
        sh.i_last_mb = band_last_mb;
        // When no further slice may be opened, the limits are ignored and this slice takes the
        // rest of the band.
        if (!slice || yatz_frame_new_slice(h, h->fdec) != -1)
        {
            if (p.i_slice_max_mbs)
            {
                if (mbaff)
                {
                    // Converts to a position in pair order, adds the limit and converts back to
                    // the bottom macroblock of a pair. With W 10, first 5 and a limit of 8, pos is
                    // 17 and the last macroblock 18: columns 5 to 8 of both rows.
                    const int pos = 2 * (sh.i_first_mb % W) + W * (sh.i_first_mb / W) + p.i_slice_max_mbs - 1;
                    sh.i_last_mb = (pos % (2 * W)) / 2 + (2 * (pos / (2 * W)) + 1) * W;
                }
                else
                {
                    sh.i_last_mb = sh.i_first_mb + p.i_slice_max_mbs - 1;
                    if (sh.i_last_mb < band_last_mb && band_last_mb - sh.i_last_mb < p.i_slice_min_mbs)
                        sh.i_last_mb = band_last_mb - p.i_slice_min_mbs;
                }
                slice++;
            }
            else if (p.i_slices && !p.b_sliced_threads)
            {
                slice++;
                const int height = h->mb.i_mb_height >> mbaff;
                const int width = W << mbaff;
                // Spreads whole rows, or rows of pairs, over the slices with rounding: 45 rows in
                // 4 slices end after rows 11, 23, 34 and 45.
                sh.i_last_mb = ((height * slice + p.i_slices / 2) / p.i_slices) * width - 1;
            }
        }
        sh.i_last_mb = std::min(sh.i_last_mb, band_last_mb);
        if (yatz_stack_align(slice_write_entry, h, nullptr, nullptr))
        {
            // The thread of the next band may be waiting for stage 2 of this one, so it is
            // announced on failure too; otherwise that wait would not end.
            if (p.b_sliced_threads)
                yatz_threadslice_cond_broadcast(h, 2);
            return -1;
        }
        sh.i_first_mb = sh.i_last_mb + 1;
        // In mid-row the macroblock after the last one lies in the bottom row, and the next pair
        // starts one row above it: with W 10, an end at 14 gives 15 and then 5.
        if (mbaff && sh.i_first_mb % W)
            sh.i_first_mb -= W;
    }
    return 0;
}
