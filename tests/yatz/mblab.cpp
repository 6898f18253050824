/*
 * Codes pictures macroblock by macroblock with the library's CAVLC or CABAC writers and computes
 * beside them the samples a decoder gets from the same modes, vectors and levels. writePicture
 * drives this: a callback fills h.mb and h.dct for a macroblock, the writer codes it, and oracle()
 * works out its samples in out_ from the standard's equations. With libraryReconstruction on,
 * reconstruct() builds the same samples with the library's functions in the macroblock's fdec
 * buffer, and the two are compared. A reference picture is kept twice, as a Picture in decoded_
 * for the oracle and as a padded frame in frames_ from index 2 for the library. The steps share h,
 * so their order within a macroblock matters: load, decide, reconstruct, write, oracle, compare,
 * save.
 */
#include "tests/yatz/mblab.h"
#include "tests/yatz/support/clipframe.h"

#include "yatz/common/dct.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mbcache.h"
#include "yatz/common/mc.h"
#include "yatz/common/quant.h"
#include "yatz/common/set.h"
#include "yatz/common/predict.h"
#include "yatz/common/vlc.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/cavlc_size.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/cabac.h"
#include "yatz/encoder/cavlc.h"

#include "tests/yatz/h264model.h"
#include "tests/yatz/pixelmodel.h"
#include "tests/yatz/support/mcmodel.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

namespace yatzlab {

::testing::AssertionResult loadClipFrame(yatz_frame* dst, int n, int width, int height)
{
    // The picture is a window of the clip with its top-left luma sample at column 128, row 96, and
    // so at 64, 48 in the clip's chroma. Nothing is clamped, so width and height have to keep the
    // window inside the clip.
    std::vector<int> samples;
    const std::string error = readClipFrame(SUITE_CLIPS_DIR, n, samples);
    // A non-empty string is the reader's error; dst is still untouched then.
    if (!error.empty())
        return ::testing::AssertionFailure() << error;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            dst->plane[0][x + y * dst->i_stride[0]] = (pixel)samples[(size_t)(96 + y) * kClipWidth + 128 + x];
    // 4:2:2 and 4:4:4 frames repeat the clip's chroma samples.
    const size_t chroma = (size_t)kClipWidth * kClipHeight, quarter = chroma / 4;
    // Three planes mean 4:4:4 with separate chroma; otherwise plane 1 holds both chroma
    // components, sample by sample in turn.
    const bool planar = dst->i_plane == 3;
    // dy is 2 when chroma has half the luma lines and 1 when it has all of them. The source row 48
    // + y * dy / 2 then moves on with each row for 4:2:0 and with every second row for 4:2:2: row
    // 5 reads clip row 53 or 50.
    const int rows = planar ? height : dst->i_lines[1], dy = height / rows;
    // dx repeats columns in the same way: a 4:4:4 row is as wide as luma, so two neighbouring
    // samples share one clip sample.
    const int columns = planar ? width : width / 2, dx = planar ? 2 : 1;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < columns; x++)
            for (int p = 0; p < 2; p++)
            {
                // The clip stores luma, then the two chroma planes, each a quarter of the luma
                // size, so p * quarter selects the component.
                const pixel v = (pixel)samples[chroma + p * quarter + (size_t)(48 + y * dy / 2) * (kClipWidth / 2) +
                                               64 + x / dx];
                if (planar)
                    dst->plane[1 + p][x + y * dst->i_stride[1 + p]] = v;
                else
                    dst->plane[1][2 * x + p + y * dst->i_stride[1]] = v;
            }
    return ::testing::AssertionSuccess();
}

Picture MacroblockLab::reconstruction()
{
    return framePicture(frame(0));
}

Picture framePicture(const yatz_frame* f)
{
    // In a two-plane frame the component c - 1 picks the first or second sample of each
    // interleaved pair; luma and the planes of 4:4:4 are read directly.
    const bool planar = f->i_plane == 3;
    Picture pic(f->i_width[0], f->i_lines[0], planar ? 3 : f->i_lines[1] == f->i_lines[0] ? 2 : 1);
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < pic.planeHeight(c); y++)
            for (int x = 0; x < pic.planeWidth(c); x++)
                pic.at(c, x, y) = !c || planar ? f->plane[c][x + y * f->i_stride[c]]
                                               : f->plane[1][2 * x + (c - 1) + y * f->i_stride[1]];
    return pic;
}


void cavlcWriter(yatz_encoder* h)
{
    yatz_macroblock_write_cavlc(h);
}

// The returned writer keeps a reference to the lab and codes into its CABAC state, so it must not
// outlive the lab.
MbWriter cabacWriter(MacroblockLab& lab)
{
    return [&lab](yatz_encoder* h) { yatz_macroblock_write_cabac(h, &lab.cabac); };
}

// Starts the CABAC part of a slice, after the slice header has been written; a CAVLC slice needs
// nothing here. The contexts depend on the slice type, the slice QP and cabac_init_idc, so these
// must be the values the header carries.
void MacroblockLab::sliceStart(int type, int qp, int cabacInitIdc)
{
    if (!pps().cabac)
        return;
    // CABAC data begin on a byte boundary, and the coder takes over the raw cursor. The alignment
    // bits have to be flushed to memory first, or the coder would write over them. From here until
    // sliceEnd the position in out_bs is out of date.
    yatz_bit_writer* s = &h.out_bs;
    bs_align_ones(s); // cabac_alignment_one_bit
    bs_flush(s);
    // SliceQPY: the encoder's QP less the high-depth offset, from 0.
    const int slice_qp = std::min(51, std::max(0, qp - 6 * (YATZ_BIT_DEPTH - 8)));
    // At 10 bits the offset is 12, so an encoder QP of 30 starts the contexts at 18. QPs below the
    // offset are held at 0.
    yatz_cabac_context_init(&h, &cabac, type, slice_qp, cabacInitIdc);
    yatz_cabac_encode_init(&cabac, s->cursor, s->end);
}

// Signals skipping before a macroblock. CABAC codes one flag for each macroblock of a P or B
// slice. CAVLC counts skipped macroblocks in run, which the caller keeps across calls, and writes
// the count before the next coded one. For coded, skip, skip, coded it writes 0 and then 2.
void MacroblockLab::beforeMacroblock(int type, bool skip, int& run)
{
    if (pps().cabac)
    {
        if (type != YATZ_SLICE_TYPE_I)
            yatz_cabac_mb_skip(&h, &cabac, skip);
        return;
    }
    if (skip)
    {
        run++;
        return;
    }
    if (type != YATZ_SLICE_TYPE_I)
        bs_write_ue_long(&h.out_bs, run);
    run = 0;
}

// Codes the end-of-slice decision that CABAC places after a macroblock, or after a pair in MBAFF.
// The last one ends the arithmetic code and flushes it; the others just code that the slice goes
// on.
void MacroblockLab::afterMacroblock(bool last)
{
    if (!pps().cabac)
        return;
    if (last)
        yatz_cabac_encode_flush(&cabac);
    else
        yatz_cabac_encode_terminal_asm(&cabac);
}

// Ends the slice data. run is the number of skipped macroblocks since the last coded one, which
// beforeMacroblock has counted but not written.
void MacroblockLab::sliceEnd(int run)
{
    yatz_bit_writer* s = &h.out_bs;
    // The coder advanced its own pointer, so the bit writer has to take the position over before
    // anything else is written to out_bs.
    if (pps().cabac)
    {
        // The flush wrote the stop bit and the alignment.
        s->cursor = cabac.cur;
        s->bits_left = 32;
        bs_resync(s);
        return;
    }
    // Skipped macroblocks at the end have no coded one to carry their run, so it is written here.
    // With a run of 0 nothing is added: the trailing bits follow the last macroblock directly.
    if (run)
        bs_write_ue_long(s, run);
    bs_trailing_bits(s);
    bs_flush(s);
}

// Stores the coded pattern of the current macroblock under its address. Bits 0 to 3 are the luma
// quadrants, bits 4 and 5 the chroma pattern, and the bits from 8 up tell which DC blocks have a
// nonzero level. An I_16x16 macroblock in 4:2:0 with luma 15, chroma 2, a luma DC and a DC in the
// second chroma component gives 15 + 32 + 256 + 1024 = 1327.
void MacroblockLab::storePattern()
{
    yatz_macroblock_state& mb = h.mb;
    if (mb.i_type == YATZ_I_PCM)
        return; // the cache save stores it
    // Gives exactly 0 or 1, as the result is shifted into a flag bit.
    auto any = [](const dctcoef* l, int n) {
        for (int i = 0; i < n; i++)
            if (l[i])
                return 1;
        return 0;
    };
    int cbp = mb.i_cbp_luma | mb.i_cbp_chroma << 4;
    // In 4:4:4 bits 8, 9 and 10 are the luma-style DC blocks of the three planes. In the other
    // formats bit 8 is the luma DC and bits 9 and 10 are the chroma DC blocks.
    if (sps().chroma_format_idc == 3)
    {
        if (mb.i_type == YATZ_I_16x16)
            for (int p = 0; p < 3; p++)
                cbp |= any(h.dct.luma16x16_dc[p], 16) << (8 + p);
    }
    else
    {
        if (mb.i_type == YATZ_I_16x16)
            cbp |= any(h.dct.luma16x16_dc[0], 16) << 8;
        // With a chroma pattern of 0 no DC block is coded, so the flags stay 0 whatever levels the
        // arrays hold.
        if (mb.i_cbp_chroma)
            for (int ch = 0; ch < 2; ch++)
                cbp |= any(h.dct.chroma_dc[ch], 8) << (9 + ch);
    }
    mb.cbp[mb.i_mb_xy] = (int16_t)cbp;
}

namespace {

// The 4x4 frame zig-zag scan of H.264 (Table 8-13): position -> (row, column).
const int kZigzag[16][2] = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2},
                            {2, 1}, {3, 0}, {3, 1}, {2, 2}, {1, 3}, {2, 3}, {3, 2}, {3, 3}};

// The 8x8 frame zig-zag scan (Table 8-14): along the anti-diagonals,
// down-left on odd ones, up-right on even ones.
struct Zigzag8
{
    // pos[k] is the row and column of scan position k.
    int pos[64][2];
    Zigzag8()
    {
        int k = 0;
        for (int d = 0; d < 15; d++)
        {
            // The rows that anti-diagonal d has inside the block: d = 9 runs from row 2 to row 7,
            // six positions.
            const int lo = std::max(0, d - 7), hi = std::min(d, 7);
            for (int i = 0; i <= hi - lo; i++)
            {
                // The column is always d - row. For d = 1 this gives (0,1) and then (1,0); for d =
                // 2 it gives (2,0), (1,1), (0,2).
                const int row = d % 2 ? lo + i : hi - i;
                pos[k][0] = row, pos[k][1] = d - row, k++;
            }
        }
    }
};
const Zigzag8 kZigzag8;

// Position of luma 4x4 block b (6.4.3) in 4x4 units.
int blockX(int b)
{
    // Bits 0 and 2 of b make the column and bits 1 and 3 the row, as the blocks run in z-order
    // within each quadrant and the quadrants do too. Block 6 is at column 2, row 1.
    return 2 * ((b / 4) % 2) + b % 2;
}
int blockY(int b)
{
    return 2 * (b / 8) + (b / 2) % 2;
}

// The default scaling lists (H.264 Tables 7-3 and 7-4), intra then inter,
// in zigzag order.
const int kDefault4x4[2][16] = {{6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42},
                                {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34}};
const int kDefault8x8[2][64] = {
    {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
     25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
     31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42},
    {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
     22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
     27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35}};

} // namespace

// The chroma QP of a luma QP (8.5.8, Table 8-15), both with the
// high-depth offset.
int chromaQp(const yatz_pps& pps, int qp)
{
    // Covers indices 30 to 51; below 30 the chroma QP equals the index.
    static const int table[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                  36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    const int off = 6 * (YATZ_BIT_DEPTH - 8);
    // At 8 bits a luma QP of 40 with offset -2 gives index 38, entry 8 of the table, and a chroma
    // QP of 35. The lower bound of -off makes the result 0 at the least once the offset is added
    // back.
    const int qpi = std::min(std::max(qp - off + pps.chroma_qp_index_offset, -off), 51);
    return (qpi < 30 ? qpi : table[qpi - 30]) + off;
}

// Sets up by hand the parts of an encoder that coding single macroblocks needs, then allocates the
// frames. Several steps rest on earlier ones: the entries picked per chroma format come from
// tables the init calls fill, the chroma QP table is ready before the matrices are built, and the
// frames come last. refs is the number of reference frames in the ring.
MacroblockLab::MacroblockLab(const yatz_param& settings, int refs) : Lab(settings), refs_(refs)
{
    yatz_encoder& e = h;
    const int chroma = sps().chroma_format_idc;
    // Flat 16, or the default lists for every plane.
    const bool defaults = settings.i_cqm == YATZ_CQM_JVT;
    // Index 0 holds the intra weights and index 1 the inter weights. They are stored by row and
    // column, so the oracle can use them without the scan.
    for (int inter = 0; inter < 2; inter++)
    {
        for (int k = 0; k < 16; k++)
            weight4_[inter][kZigzag[k][0]][kZigzag[k][1]] = defaults ? kDefault4x4[inter][k] : 16;
        for (int k = 0; k < 64; k++)
            weight8_[inter][kZigzag8.pos[k][0]][kZigzag8.pos[k][1]] = defaults ? kDefault8x8[inter][k] : 16;
    }
    // The stride equals the width, so macroblock (x, y) has the address x + y * width with no gap
    // between rows.
    e.mb.i_mb_width = sps().mb_width;
    e.mb.i_mb_height = sps().mb_height;
    e.mb.i_mb_stride = e.mb.i_mb_width;
    e.mb.i_mb_count = e.mb.i_mb_width * e.mb.i_mb_height;
    // Chroma is halved across in 4:2:0 and 4:2:2, but down in 4:2:0 only.
    e.mb.chroma_h_shift = chroma < 3;
    e.mb.chroma_v_shift = chroma == 1;
    // The encoder acts as its own single thread, whose slice covers all macroblock rows.
    e.thread[0] = &e;
    e.i_threadslice_start = 0;
    e.i_threadslice_end = e.mb.i_mb_height;
    pthread_mutex_init(&e.mutex, nullptr);
    pthread_cond_init(&e.cv, nullptr);
    // Each list gets its full size before its address is handed to the encoder; growing a vector
    // later would leave that pointer dangling.
    for (int i = 0; i < 3; i++)
        pools_[i].assign(64, nullptr);
    e.frames.unused[0] = pools_[0].data();
    e.frames.unused[1] = pools_[1].data();
    e.frames.blank_unused = pools_[2].data();
    yatz_mc_init(0, &e.mc, 0);
    // Chosen from members that yatz_mc_init has just filled, so it cannot move above that call.
    e.mc.prefetch_fenc = chroma == 2 ? e.mc.prefetch_fenc_422 : e.mc.prefetch_fenc_420;
    yatz_zigzag_init(0, &e.zigzagf_progressive, &e.zigzagf_interlaced);
    e.zigzagf = e.zigzagf_progressive;
    // Comes before the chroma DC entries below, which are copied from members filled here. A
    // chroma DC block has 8 levels in 4:2:2 and 4 otherwise.
    yatz_quant_init(&e, 0, &e.quantf);
    // As the encoder open sets the chroma DC entries for the format.
    e.quantf.coeff_last[DCT_CHROMA_DC] = chroma == 2 ? e.quantf.coeff_last8 : e.quantf.coeff_last4;
    e.quantf.coeff_level_run[DCT_CHROMA_DC] = chroma == 2 ? e.quantf.coeff_level_run8 : e.quantf.coeff_level_run4;
    yatz_cavlc_init(&e);
    yatz_cabac_init();
    // What the reconstruction needs: predictors, transforms, the dequant
    // tables of the stream's matrices and its chroma QP mapping.
    yatz_predict_16x16_init(0, predict_.predict_16x16);
    // These predictors go to the lab's own table, used by reconstruct(). The encoder's table in h
    // is filled by prepareEncoding or setUpAnalysisLab.
    yatz_predict_8x8c_init(0, predict_.predict_8x8c);
    yatz_predict_8x16c_init(0, predict_.predict_8x16c);
    yatz_predict_8x8_init(0, predict_.predict_8x8, &predict_.predict_8x8_filter);
    yatz_predict_4x4_init(0, predict_.predict_4x4);
    yatz_dct_init(0, &e.dctf);
    // As the encoder open sets it: the chroma block size of each luma one.
    static const uint8_t luma2chroma[4][7] = {
        {0, 0, 0, 0, 0, 0, 0}, {3, 4, 5, 6, 8, 10, 11}, {2, 3, 7, 5, 6, 9, 10}, {0, 1, 2, 3, 4, 5, 6}};
    // The row is chosen by the chroma format, the column by the luma block size.
    memcpy(e.luma2chroma_pixel, luma2chroma[chroma], 7);
    // The table reaches up to YATZ_QP_MAX, and entries above the highest coded QP repeat the value
    // of that QP.
    for (int q = 0; q < YATZ_QP_MAX + 1; q++)
        chroma_qp_.push_back((uint8_t)chromaQp(pps(), std::min(q, YATZ_QP_MAX_CODED)));
    // Taken after the last push_back, as growth of the vector would move the data.
    e.chroma_qp_table = chroma_qp_.data();
    e.param.analyse.b_8x8dct = pps().transform_8x8_mode;
    EXPECT_EQ(yatz_cqm_init(&e), 0);
    {
        // Scanning a block whose coefficients are their own indices reveals the scan: order[k] is
        // the storage index that scan position k reads. reconstruct() uses it backwards to put
        // levels in place, which works for whatever coefficient order the library stores.
        alignas(16) dctcoef raster[64], order[64];
        for (int i = 0; i < 64; i++)
            raster[i] = (dctcoef)i;
        e.zigzagf.scan_4x4(order, raster);
        for (int k = 0; k < 16; k++)
            unscan4_[k] = order[k];
        e.zigzagf.scan_8x8(order, raster);
        for (int k = 0; k < 64; k++)
            unscan8_[k] = order[k];
    }
    EXPECT_EQ(yatz_macroblock_cache_allocate(&e), 0);
    EXPECT_EQ(yatz_macroblock_thread_allocate(&e, 0), 0);
    // The exhaustive searches of sub-8x8 blocks need the frames' 4x4 sums,
    // as encoder control sets it up.
    e.frames.b_have_sub8x8_esa =
        e.param.analyse.i_me >= YATZ_ME_ESA && (e.param.analyse.inter & YATZ_ANALYSE_PSUB8x8) ? 1 : 0;
    // frames_[0] receives the reconstruction, frames_[1] is the source, and the refs frames from
    // index 2 hold the references. writePicture and keepPlanes rely on this numbering.
    frames_.push_back(yatz_frame_new(&e, 1));
    frames_.push_back(yatz_frame_new(&e, 0));
    for (int i = 0; i < refs; i++)
        frames_.push_back(yatz_frame_new(&e, 1));
    // The source is random noise. An I_PCM macroblock takes its samples from here, both in
    // reconstruct() and in the oracle.
    yatz_frame* src = frames_[1];
    for (int p = 0; p < src->i_plane; p++)
        for (int y = 0; y < src->i_lines[p]; y++)
            for (int x = 0; x < src->i_width[p] * (p && chroma < 3 ? 2 : 1); x++)
                src->plane[p][x + y * src->i_stride[p]] = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
}

// Adds what a decider needs when it calls the library's own macroblock encoding instead of filling
// in levels: pixel functions, the predictors in h, the noise reduction buffers and the CABAC
// state. Writing given levels works without it.
void MacroblockLab::prepareEncoding()
{
    yatz_encoder& e = h;
    yatz_pixel_init(0, &e.pixf);
    yatz_predict_16x16_init(0, e.predictf.predict_16x16);
    yatz_predict_8x8c_init(0, e.predictf.predict_8x8c);
    yatz_predict_8x16c_init(0, e.predictf.predict_8x16c);
    yatz_predict_8x8_init(0, e.predictf.predict_8x8, &e.predictf.predict_8x8_filter);
    yatz_predict_4x4_init(0, e.predictf.predict_4x4);
    // The noise reduction works through pointers, which are aimed at the first buffer of each set
    // here.
    e.nr.offset = e.nr.offset_denoise;
    e.nr.residual_sum = e.nr.residual_sum_buf[0];
    e.nr.count = e.nr.count_buf[0];
    e.cabac = &cabac;
}

// The frames belong to the lab, so they are deleted here one by one, before the tables and the
// caches of h go.
MacroblockLab::~MacroblockLab()
{
    for (yatz_frame* f : frames_)
        if (f)
            yatz_frame_delete(f);
    yatz_cqm_delete(&h);
    yatz_macroblock_thread_free(&h, 0);
    yatz_macroblock_cache_free(&h);
    pthread_mutex_destroy(&h.mutex);
    pthread_cond_destroy(&h.cv);
}

// Writes one single-slice picture and returns the expected samples. decide(x, y) runs after the
// cache load and must leave a complete macroblock in h.mb and h.dct, with type, patterns, counts,
// modes, references and vectors. Setting fieldPairs makes the picture MBAFF, which needs the
// sequence flag and libraryReconstruction off. Without a writer argument the entropy mode of the
// PPS chooses one.
Picture MacroblockLab::writePicture(const SliceHeader& sh, const Decide& decide, MbWriter writer)
{
    if (!writer)
        writer = pps().cabac ? cabacWriter(*this) : MbWriter(cavlcWriter);
    yatz_encoder& e = h;
    const int type = sh.type % 5;
    e.sh.i_type = type;
    const bool mbaff = (bool)fieldPairs;
    yatz_assert(!mbaff || (sps().mb_adaptive_frame_field && !libraryReconstruction));
    e.sh.b_mbaff = mbaff;
    e.sh.i_first_mb = 0;
    e.sh.i_disable_deblocking_filter_idc = sh.deblock_idc;
    e.i_ref[0] = type == YATZ_SLICE_TYPE_I ? 0 : sh.num_ref_idx_l0;
    e.i_ref[1] = type == YATZ_SLICE_TYPE_B ? sh.num_ref_idx_l1 : 0;
    e.sh.b_direct_spatial_mv_pred = sh.direct_spatial;
    // The oracle reads the explicit weights from this copy, so it doesn't depend on the form in
    // which the library keeps them.
    sh_ = sh;
    // The explicit weights of the slice, as the encoder keeps them.
    for (int j = 0; j < 16; j++)
        for (int p = 0; p < 3; p++)
        {
            yatz_weight& w = e.sh.weight[j][p];
            // Clears what an earlier slice left, since the entries skipped below must mean no
            // weighting.
            w = yatz_weight();
            // The scale itself serves as the flag. Plane 0 decides for luma, and plane 1 decides
            // for both chroma planes, so a scale of 0 there leaves the second chroma plane
            // unweighted too.
            const int on = sh.weights[j][p ? 1 : 0][0];
            if (!pps().weighted_pred || type != YATZ_SLICE_TYPE_P || j >= sh.num_ref_idx_l0 || !on)
                continue;
            w.log2_denom = sh.weight_denom[p ? 1 : 0];
            w.scale = sh.weights[j][p][0];
            w.offset = sh.weights[j][p][1];
            // Called once scale, offset and denominator are all set, as it prepares the entry from
            // them.
            e.mc.weight_cache(&e, &w);
        }
    // 8.2.4.2: P lists by decreasing frame_num; B lists by POC, the
    // earlier pictures first in list 0 and the later ones in list 1.
    const int n = (int)decoded_.size();
    for (int l = 0; l < 2; l++)
    {
        lists_[l].clear();
        std::vector<int> before, after;
        // Take decoded pictures with POC 0, 8 and 4 and a current POC of 6. Pictures 2 and 0 come
        // before it, nearest first, and picture 1 after it, so list 0 is 2, 0, 1 and list 1 is 1,
        // 2, 0.
        for (int k = n - 1; k >= 0; k--)
            (pocs_[k] < sh.poc ? before : after).push_back(k);
        std::sort(before.begin(), before.end(), [&](int a, int b) { return pocs_[a] > pocs_[b]; });
        std::sort(after.begin(), after.end(), [&](int a, int b) { return pocs_[a] < pocs_[b]; });
        if (type == YATZ_SLICE_TYPE_P)
            for (int k = n - 1; k >= 0; k--)
                lists_[l].push_back(k);
        else
        {
            const std::vector<int>& first = l ? after : before;
            const std::vector<int>& second = l ? before : after;
            lists_[l].insert(lists_[l].end(), first.begin(), first.end());
            lists_[l].insert(lists_[l].end(), second.begin(), second.end());
        }
        // A slice may not ask for more references than have been decoded, nor for more than the
        // ring has frames.
        yatz_assert(e.i_ref[l] <= (int)lists_[l].size() && e.i_ref[l] <= refs_);
        for (int i = 0; i < e.i_ref[l]; i++)
        {
            // Picture k is kept in frame 2 + k % refs_, so with two reference frames picture 5 is
            // in frames_[3]. The frames hold just the newest refs_ pictures; an older one survives
            // in decoded_ alone.
            yatz_frame* f = frames_[2 + lists_[l][i] % refs_];
            f->i_poc = pocs_[lists_[l][i]];
            f->i_frame_num = lists_[l][i];
            e.fref[l][i] = f;
        }
    }
    // The same frame receives each picture in turn, which is why a reference has to be copied out
    // of it at the end.
    e.fdec = frames_[0];
    e.fdec->i_poc = sh.poc;
    e.fenc = frames_[1];
    yatz_macroblock_slice_init(&e);
    // Follows the reference lists and their POCs, as the implicit weights and direct scaling of B
    // slices come from POC distances.
    if (type == YATZ_SLICE_TYPE_B)
        yatz_macroblock_bipred_init(&e);
    yatz_macroblock_thread_init(&e);
    // The QP delta of the first macroblock counts from the slice QP.
    e.mb.i_last_qp = e.mb.i_qp = sh.qp;
    out_ = Picture(16 * e.mb.i_mb_width, 16 * e.mb.i_mb_height, sps().chroma_format_idc);

    // NAL type 5 marks an IDR slice and 1 another one; a nal_ref_idc of 0 tells the decoder that
    // nothing refers to the picture.
    openNal(sh.idr ? 5 : 1, sh.reference ? 2 : 0);
    writeSliceHeader(sh);
    sliceStart(type, sh.qp, sh.cabac_init_idc);
    const bool cabac_slice = pps().cabac;
    yatz_bit_writer* s = &e.out_bs;
    int run = 0;
    // MBAFF codes both macroblocks of a pair before moving right: (0,0), (0,1), (1,0), (1,1). In
    // other pictures the inner loop runs once, which gives plain raster order.
    const int pair = mbaff ? 2 : 1;
    for (int row = 0; row < e.mb.i_mb_height; row += pair)
    {
        for (int x = 0; x < e.mb.i_mb_width; x++)
        for (int y = row; y < row + pair; y++)
        {
            if (mbaff)
            {
                // The field flag the slice loop keeps for the neighbours.
                e.mb.b_interlaced = fieldPairs(x, row / 2);
                e.mb.field[x + y * e.mb.i_mb_stride] = (uint8_t)e.mb.b_interlaced;
                // As the slice loop does per pair: the field scan in field pairs.
                e.zigzagf = e.mb.b_interlaced ? e.zigzagf_interlaced : e.zigzagf_progressive;
                yatz_macroblock_cache_load_interlaced(&e, x, y);
            }
            else
                yatz_macroblock_cache_load_progressive(&e, x, y);
            // Zero levels are the starting point, so a decider sets just those it wants. It also
            // keeps the levels of the previous macroblock from leaking into this one.
            memset(&e.dct, 0, sizeof(e.dct));
            // Blocks without a coded difference keep zero magnitudes.
            for (int l = 0; l < 2; l++)
                for (int r = 0; r < 4; r++)
                    memset(e.mb.cache.mvd[l][12 + 8 * r], 0, 8);
            e.mb.b_overflow = 0;
            decide(x, y);
            // Reads the type, patterns and levels that decide has just set, so it can't come
            // earlier.
            storePattern();
            // The vector range the analysis keeps to: up to 24 samples
            // beyond the picture, which the padded references serve. The
            // lab's vectors go further; such macroblocks are not the
            // encoder's and take the oracle's samples instead.
            e.mb.mv_min[0] = 4 * (-16 * x - 24);
            e.mb.mv_max[0] = 4 * (16 * (e.mb.i_mb_width - x - 1) + 24);
            e.mb.mv_min[1] = 4 * (-16 * y - 24);
            e.mb.mv_max[1] = 4 * (16 * (e.mb.i_mb_height - y - 1) + 24);
            const bool inRange = vectorsInRange();
            // Runs before the writer, while the cache still holds what the decider put there. It
            // reads the levels but doesn't change them.
            if (libraryReconstruction && inRange)
                reconstruct();
            const bool skip = yatz_is_skip(e.mb.i_type);
            beforeMacroblock(type, skip, run);
            if (!skip)
            {
                // Stays -1 when no size is counted, as for CABAC and I_PCM, and then no comparison
                // is made.
                int counted = -1;
                if (e.mb.i_type != YATZ_I_PCM && !cabac_slice)
                {
                    // The size count works on the same cache as the writer, so the nonzero counts
                    // are put back and the writer starts from the decider's values.
                    uint8_t nnz[sizeof(e.mb.cache.non_zero_count)];
                    memcpy(nnz, e.mb.cache.non_zero_count, sizeof(nnz));
                    const int qp = e.mb.i_qp;
                    counted = yatz_macroblock_size_cavlc(&e);
                    EXPECT_EQ(e.mb.i_qp, qp) << "the count changed the QP";
                    memcpy(e.mb.cache.non_zero_count, nnz, sizeof(nnz));
                }
                // Taken after beforeMacroblock, so the skip run is not part of the length compared
                // with the count.
                const int before = bs_bit_pos(s);
                writer(&e);
                if (counted >= 0 && counted != bs_bit_pos(s) - before)
                {
                    count_mismatches_++;
                    ADD_FAILURE() << "macroblock " << x << "," << y << " type " << e.mb.i_type << ": counted "
                                  << counted << " bits, wrote " << bs_bit_pos(s) - before;
                }
            }
            // MBAFF slices end only after a pair.
            if (y == row + pair - 1)
                afterMacroblock(x == e.mb.i_mb_width - 1 && y == e.mb.i_mb_height - 1);
            // Comes after the writer, because coded8x8 reads the counts that the CAVLC writer
            // leaves for 8x8 blocks. MBAFF pictures have no oracle; their samples are read from
            // the frame at the end.
            if (!mbaff)
                oracle(x, y);
            // With vectors beyond the range the library has not predicted anything, so the
            // oracle's samples are put in fdec. Later macroblocks and pictures then still predict
            // from what a decoder has. With libraryReconstruction off, this loop puts no samples
            // in fdec.
            if (!libraryReconstruction)
                ;
            else if (inRange)
                checkReconstruction(x, y);
            else
                copyOracle(x, y);
            // Stores the macroblock for the neighbours that load their caches later; afterSave
            // therefore sees the stored state.
            yatz_macroblock_cache_save(&e);
            if (afterSave)
                afterSave();
        }
        // Called with the first macroblock row just finished, so with 0, 2, 4 and so on in MBAFF
        // pictures.
        if (afterRow)
            afterRow(row);
        // The rows' filter keeps the unfiltered bottom rows of a pair row
        // for the intra prediction of the next one.
        if (mbaff)
            for (int i = 0; i < 2; i++)
                for (int p = 0; p < 3; p++)
                    std::swap(e.intra_border_backup[i][p], e.intra_border_backup[i + 3][p]);
    }
    // Passes on the skipped macroblocks still pending; a CAVLC slice that ends in skips would lose
    // them otherwise.
    sliceEnd(run);
    closeNal();
    // oracle() did not run for this picture, so out_ is replaced with the frame's samples.
    if (mbaff)
        out_ = reconstruction();
    // The ring size is the divisor below, so writing a reference picture needs a lab with at least
    // one reference frame. Its index is decoded_.size() - 1, taken after the push.
    if (sh.reference)
    {
        decoded_.push_back(out_);
        pocs_.push_back(sh.poc);
        keepMotion(frames_[2 + (decoded_.size() - 1) % refs_], type);
        keepPlanes(frames_[2 + (decoded_.size() - 1) % refs_]);
    }
    return out_;
}

// Copies the types, partitions, references and vectors of the finished picture to its reference
// frame. It must run before the next picture, which overwrites them in fdec.
void MacroblockLab::keepMotion(yatz_frame* ref, int type)
{
    // What direct prediction reads of a co-located picture.
    const yatz_frame* f = h.fdec;
    const int n = h.mb.i_mb_count;
    memcpy(ref->mb_type, f->mb_type, n);
    memcpy(ref->mb_partition, f->mb_partition, n);
    // A frame without vectors for list 1 has just list 0 copied.
    for (int l = 0; l < (ref->mv[1] ? 2 : 1); l++)
    {
        // fdec is reused, so its list 1 may still hold the references of an earlier B picture. For
        // other pictures they are set to -1, unused; otherwise direct prediction could take up
        // stale motion. Each macroblock has four references, one per 8x8 block, and sixteen
        // vectors of two values.
        if (l && type != YATZ_SLICE_TYPE_B)
            memset(ref->ref[l], -1, 4 * n);
        else
            memcpy(ref->ref[l], f->ref[l], 4 * n);
        memcpy(ref->mv[l], f->mv[l], 2 * 16 * n * sizeof(int16_t));
    }
    ref->i_ref[0] = f->i_ref[0];
    memcpy(ref->ref_poc, f->ref_poc, sizeof ref->ref_poc);
}

// Writes a P picture of field pairs and returns what it must decode to. Each macroblock is one
// 16x16 block with a zero vector and no residual, so the field it refers to is all that varies.
// fieldRef gives 0 for the field of the same parity and 1 for the other. The library's cache load
// is not used; the neighbour state the writers read is set by hand. ref must hold the samples of
// the reference the decoder will use.
Picture MacroblockLab::writeFieldPairPicture(const SliceHeader& sh, const Picture& ref,
                                             const std::function<int(int x, int y)>& fieldRef, MbWriter writer)
{
    if (!writer)
        writer = pps().cabac ? cabacWriter(*this) : MbWriter(cavlcWriter);
    yatz_encoder& e = h;
    yatz_macroblock_state& mb = e.mb;
    // The chroma shift below is worked out for 4:2:0, and the slice has to be of type P.
    yatz_assert(sps().mb_adaptive_frame_field && sps().chroma_format_idc == 1 && sh.type % 5 == 0);
    e.sh.i_type = YATZ_SLICE_TYPE_P;
    e.sh.b_mbaff = 1;
    e.i_ref[0] = 1;
    e.i_ref[1] = 0;
    e.fdec = frames_[0];
    e.fdec->i_poc = sh.poc;
    e.fref[0][0] = frames_[2];
    e.fref[0][0]->i_poc = 0;
    yatz_macroblock_slice_init(&e);
    Picture out(ref.width, ref.height, 1);
    openNal(1, 2);
    writeSliceHeader(sh);
    sliceStart(YATZ_SLICE_TYPE_P, sh.qp, sh.cabac_init_idc);
    int run = 0;
    for (int py = 0; py < mb.i_mb_height / 2; py++)
        for (int px = 0; px < mb.i_mb_width; px++)
            for (int bottom = 0; bottom < 2; bottom++)
            {
                // Nothing but zero vectors around: every predictor is zero.
                const int y = 2 * py + bottom;
                mb.i_mb_x = px, mb.i_mb_y = y, mb.i_mb_xy = y * mb.i_mb_stride + px;
                mb.i_type = YATZ_P_L0;
                mb.i_partition = YATZ_D_16x16;
                mb.b_interlaced = 1;
                mb.b_transform_8x8 = 0;
                mb.i_cbp_luma = mb.i_cbp_chroma = 0;
                mb.pic.i_fref[0] = 2; // a field macroblock sees two fields per frame
                // Everything starts as unavailable or zero, so what the previous macroblock left
                // can't pass for a neighbour. The block itself and its neighbours are filled in
                // below.
                memset(mb.cache.ref, YATZ_REF_NA, sizeof(mb.cache.ref));
                memset(mb.cache.mv, 0, sizeof(mb.cache.mv));
                memset(mb.cache.non_zero_count, 0, sizeof(mb.cache.non_zero_count));
                const int field = fieldRef(px, y);
                setMotion(0, 0, 0, 4, 4, field, 0, 0);
                // The CABAC contexts' neighbours: the left pair and the
                // pair above, all field pairs, in the same field.
                mb.i_neighbour = (px ? YATZ_MB_LEFT : 0) | (py ? YATZ_MB_TOP : 0);
                // No macroblock is skipped here, so the number of unskipped neighbours is simply
                // the number of available ones.
                mb.cache.neighbour_skip = (px > 0) + (py > 0);
                // -1 marks a missing neighbour, while 0 is a present one with nothing coded.
                mb.cache.cbp_left = px ? 0 : -1;
                mb.cache.cbp_top = py ? 0 : -1;
                // Column -1 is the edge of the left neighbour; with both pairs in field mode, it
                // is the macroblock of the same parity in the left pair.
                if (px)
                    setMotion(0, -1, 0, 1, 4, fieldRef(px - 1, y), 0, 0);
                // Row -1 is the edge of the pair above. Two macroblock rows up is the one of the
                // same field, hence y - 2.
                if (py)
                    setMotion(0, 0, -1, 4, 1, fieldRef(px, y - 2), 0, 0);
                memset(mb.cache.mvd, 0, sizeof(mb.cache.mvd));
                // No previous macroblock and a last QP delta of 0, as no macroblock of this
                // picture codes a delta.
                mb.i_mb_prev_xy = -1;
                mb.i_last_dqp = 0;
                // Never skipped, so run stays 0 and a CAVLC slice writes a zero run before each
                // macroblock.
                beforeMacroblock(YATZ_SLICE_TYPE_P, false, run);
                writer(&e);
                // MBAFF slices end only after a pair.
                if (bottom)
                    afterMacroblock(px == mb.i_mb_width - 1 && py == mb.i_mb_height / 2 - 1);
                // Stands in for the cache save: later macroblocks look up the type, field flag and
                // slice of their neighbours in these arrays.
                mb.type[mb.i_mb_xy] = YATZ_P_L0;
                mb.field[mb.i_mb_xy] = 1;
                mb.slice_table[mb.i_mb_xy] = (uint32_t)e.sh.i_first_mb;
                // The oracle: rows of the same or the other field.
                const int other = bottom ^ field;
                // The rows of a field macroblock are spread over the whole pair. Row 3 of the
                // bottom macroblock in pair row 1 is picture row 32 + 6 + 1 = 39.
                for (int r = 0; r < 16; r++)
                    for (int i = 0; i < 16; i++)
                        out.at(0, 16 * px + i, 32 * py + 2 * r + bottom) =
                            ref.at(0, 16 * px + i, 32 * py + 2 * r + other);
                // Chroma of the other field is a quarter sample off (Table 8-9).
                const int lines = ref.planeHeight(1) / 2;
                for (int p = 1; p < 3; p++)
                    for (int r = 0; r < 8; r++)
                        for (int i = 0; i < 8; i++)
                        {
                            auto at = [&](int row) {
                                row = std::min(std::max(row, 0), lines - 1);
                                return (int)ref.at(p, 8 * px + i, 2 * row + other);
                            };
                            const int k = 8 * py + r;
                            int v = at(k);
                            // A top field that refers to the bottom one reads a quarter sample
                            // higher, so the row above has weight 2 of 8: samples 100 above and
                            // 108 here give (200 + 648 + 4) >> 3 = 106. A bottom field referring
                            // to the top one mixes in the row below instead.
                            if (field && !bottom)
                                v = (2 * at(k - 1) + 6 * at(k) + 4) >> 3;
                            else if (field)
                                v = (6 * at(k) + 2 * at(k + 1) + 4) >> 3;
                            out.at(p, 8 * px + i, 16 * py + 2 * r + bottom) = (uint16_t)v;
                        }
            }
    sliceEnd(run);
    closeNal();
    // Clears the flag again, since helpers such as topAvailable and buildPlanes read it.
    e.sh.b_mbaff = 0;
    return out;
}

// ---- deciders' helpers ----

bool MacroblockLab::topAvailable() const
{
    // In a field pair both macroblocks have their upper neighbours in the pair above, so the
    // bottom one of the first pair, y = 1, has none. In a frame pair, or without MBAFF, y = 1 has
    // the macroblock at y = 0 above it.
    return h.sh.b_mbaff && h.mb.b_interlaced ? h.mb.i_mb_y >= 2 : h.mb.i_mb_y > 0;
}

int MacroblockLab::randomIntra4x4Mode(int i)
{
    const bool left = h.mb.i_mb_x > 0 || blockX(i) > 0, top = topAvailable() || blockY(i) > 0;
    // DC, mode 2, works without neighbours. Modes 0, 3 and 7 read the row above, 1 and 8 the left
    // column, and 4, 5 and 6 need both and the corner. Blocks inside the macroblock always have
    // the neighbours their position implies.
    std::vector<int> modes = {2};
    if (top)
        modes.insert(modes.end(), {0, 3, 7});
    if (left)
        modes.insert(modes.end(), {1, 8});
    if (top && left)
        modes.insert(modes.end(), {4, 5, 6});
    return modes[rng() % modes.size()];
}

namespace {

// DC, or one of V, H and plane when the neighbours allow it.
int randomWholeBlockMode(std::mt19937& rng, bool left, bool top, int dc, int v, int hor, int plane)
{
    std::vector<int> modes = {dc};
    if (top)
        modes.push_back(v);
    if (left)
        modes.push_back(hor);
    // Plane prediction also reads the corner sample, which exists in a single-slice picture when
    // left and top do.
    if (left && top)
        modes.push_back(plane);
    return modes[rng() % modes.size()];
}

} // namespace

int MacroblockLab::randomIntra16x16Mode()
{
    return randomWholeBlockMode(rng, h.mb.i_mb_x > 0, topAvailable(), I_PRED_16x16_DC, I_PRED_16x16_V,
                                I_PRED_16x16_H, I_PRED_16x16_P);
}

int MacroblockLab::randomChromaMode()
{
    return randomWholeBlockMode(rng, h.mb.i_mb_x > 0, topAvailable(), I_PRED_CHROMA_DC, I_PRED_CHROMA_V,
                                I_PRED_CHROMA_H, I_PRED_CHROMA_P);
}

// Gives each of the n levels a chance of density in 16 to become nonzero; the others keep the
// value they had. The limit depends on the QP, so i_qp must be set first. At 8 bits and QP 30 it
// is 65536 / (464 << 5) = 4; at QP 51 the division gives 0 and the limit is 1.
void MacroblockLab::randomLevels(dctcoef* l, int n, int density, int big)
{
    // Scaled coefficients and transform sums stay in the range a stream
    // may use (2^(7 + bit depth)): the largest scale is 464 << (QP / 6) / 16,
    // and a block sums up to 16 of them.
    const int limit = std::max(1, (1 << (YATZ_BIT_DEPTH + 8)) / (464 << (h.mb.i_qp / 6)));
    for (int i = 0; i < n; i++)
    {
        if ((int)(rng() % 16) >= density)
            continue;
        int r = (int)(rng() % 100);
        // Out of 100 draws, 60 give 1, 25 give 2 to 4, 12 give 5 to 64 and 3 give 1 to big, so the
        // short and the escape codes both occur. big must be at least 1.
        int a = r < 60 ? 1 : r < 85 ? 2 + (int)(rng() % 3) : r < 97 ? 5 + (int)(rng() % 60) : 1 + (int)(rng() % big);
        a = std::min(a, limit);
        l[i] = (dctcoef)(rng() & 1 ? -a : a);
    }
}

// Derives from the levels in h.dct what the writers need to know of them: the nonzero counts, both
// coded patterns and the final transform flag. The levels, the type and b_transform_8x8 have to be
// set before the call, and levels changed afterwards need another one.
void MacroblockLab::finishResidual()
{
    yatz_macroblock_state& mb = h.mb;
    const bool b444 = sps().chroma_format_idc == 3;
    const int planes = b444 ? 3 : 1;
    const bool i16 = mb.i_type == YATZ_I_16x16;
    auto count = [](const dctcoef* l, int from, int to) {
        int n = 0;
        for (int i = from; i < to; i++)
            n += l[i] != 0;
        return n;
    };
    int cbp = 0;
    for (int p = 0; p < planes; p++)
        for (int i = 0; i < 16; i++)
        {
            // With the 8x8 transform all four 4x4 entries of a quadrant get the count of the whole
            // 8x8 block. In I_16x16 position 0 is left out, since the DC levels are coded in a
            // block of their own.
            const int n = mb.b_transform_8x8 ? count(h.dct.luma8x8[4 * p + i / 4], 0, 64)
                                             : count(h.dct.luma4x4[16 * p + i], i16 ? 1 : 0, 16);
            mb.cache.non_zero_count[yatz_scan8[16 * p + i]] = (uint8_t)n;
            // One bit per quadrant: block 6 sets bit 1. In 4:4:4 the three planes share the bits,
            // so a level in one of them marks the quadrant for all.
            if (n)
                cbp |= 1 << (i / 4);
        }
    // A DC block's count says whether it is coded, as an AC block's does.
    for (int p = 0; p < planes; p++)
        mb.cache.non_zero_count[yatz_scan8[48 + p]] = (uint8_t)(i16 ? count(h.dct.luma16x16_dc[p], 0, 16) : 0);
    // The I_16x16 type can express just none or all, so a single AC level anywhere turns the
    // pattern into 15.
    mb.i_cbp_luma = i16 ? (cbp ? 15 : 0) : cbp;
    // Without coded luma the stream carries no transform flag and the decoder assumes 4x4, so the
    // flag has to be 0 here too. In I_8x8 the flag is part of the type and stays.
    if (!mb.i_cbp_luma && mb.i_type != YATZ_I_8x8)
        mb.b_transform_8x8 = 0;
    mb.i_cbp_chroma = 0;
    if (!b444)
    {
        int ac = 0, dc = 0;
        for (int ch = 0; ch < 2; ch++)
        {
            const int n_dc = count(h.dct.chroma_dc[ch], 0, 8);
            mb.cache.non_zero_count[yatz_scan8[49 + ch]] = (uint8_t)n_dc;
            dc |= n_dc;
            for (int j = 0; j < 8; j++)
            {
                // The blocks of a component start at 16 or 32, and its second group of four lies 8
                // further on: ch = 1 and j = 5 give 41. In 4:2:0 the second group isn't coded and
                // has to be zero, which it is unless a decider fills it.
                const int i = 16 + 16 * ch + (j & 3) + 8 * (j >> 2);
                const int n = count(h.dct.luma4x4[i], 1, 16);
                mb.cache.non_zero_count[yatz_scan8[i]] = (uint8_t)n;
                ac |= n;
            }
        }
        // 2 means DC and AC, 1 DC alone. One nonzero AC level in either component raises the
        // pattern for both.
        mb.i_cbp_chroma = ac ? 2 : dc ? 1 : 0;
    }
}

// Fills a rectangle of the motion cache, with position and size in 4x4 blocks. x or y may be -1 to
// set a neighbour's edge. A negative ref means the list is unused, and its vectors are stored as
// zero whatever is passed.
void MacroblockLab::setMotion(int list, int x, int y, int w, int hgt, int ref, int mvx, int mvy)
{
    for (int j = y; j < y + hgt; j++)
        for (int i = x; i < x + w; i++)
        {
            // A cache row has eight slots and block (0,0) is at slot 12, so (2,1) is slot 22, the
            // left neighbour of (0,0) slot 11 and the upper one slot 4.
            const int slot = 12 + i + 8 * j;
            h.mb.cache.ref[list][slot] = (int8_t)ref;
            h.mb.cache.mv[list][slot][0] = (int16_t)(ref < 0 ? 0 : mvx);
            h.mb.cache.mv[list][slot][1] = (int16_t)(ref < 0 ? 0 : mvy);
        }
}

// ---- the library's reconstruction ----

namespace {

// The DC predictor for the neighbours there are, as the analysis picks it
// (the writers code all of them as DC).
int dcFor(int mode, int neighbours, int dc, int dcLeft, int dcTop, int dc128)
{
    // Other modes pass unchanged, so they must have been chosen for neighbours that exist; the
    // prediction functions read the edge without asking.
    if (mode != dc)
        return mode;
    const bool left = neighbours & YATZ_MB_LEFT, top = neighbours & YATZ_MB_TOP;
    return left && top ? dc : left ? dcLeft : top ? dcTop : dc128;
}

} // namespace

// Builds the current macroblock in its fdec buffer with the library's prediction, dequantisation
// and inverse transforms. Dequantisation and transforms work in place, so the levels are first
// copied from scan order into local blocks: h.dct must stay intact for the writer and the oracle.
// Intra blocks predict from samples already in the buffer, so each block is finished before the
// next is predicted.
void MacroblockLab::reconstruct()
{
    yatz_encoder& e = h;
    yatz_macroblock_state& mb = e.mb;
    const int chroma = sps().chroma_format_idc;
    if (mb.i_type == YATZ_I_PCM)
    {
        for (int p = 0; p < 3; p++)
        {
            const int w = p && chroma < 3 ? 8 : 16, hgt = p && chroma == 1 ? 8 : 16;
            for (int j = 0; j < hgt; j++)
                for (int i = 0; i < w; i++)
                    mb.pic.p_fdec[p][i + j * YATZ_FDEC_STRIDE] = mb.pic.p_fenc[p][i + j * YATZ_FENC_STRIDE];
        }
        return;
    }
    const bool intra = yatz_is_intra(mb.i_type);
    // The intra call sets the neighbour masks for the 4x4 and 8x8 blocks that the loops below
    // read. The inter call leaves the whole prediction in fdec, to which the residual is added.
    if (intra)
        yatz_macroblock_intra_neighbours(&e);
    else
        yatz_mb_mc(&e);
    const int planes = chroma == 3 ? 3 : 1;
    alignas(64) dctcoef blocks[16][16];
    alignas(64) dctcoef block8[64];
    // Moves levels from scan order to storage order. With ac set, the DC place is cleared, to be
    // filled from the separate DC block.
    auto unscan4 = [this](dctcoef* dst, const dctcoef* levels, bool ac) {
        for (int k = 0; k < 16; k++)
            dst[unscan4_[k]] = ac && !k ? 0 : levels[k];
    };
    for (int p = 0; p < planes; p++)
    {
        pixel* dst = mb.pic.p_fdec[p];
        const int qp = p ? chroma_qp_[mb.i_qp] : mb.i_qp;
        // The matrix number: 0 and 1 are intra and inter luma, 2 and 3 the same for chroma.
        const int cat = (p ? 2 : 0) + !intra;
        int (*dq4)[16] = e.cqm.cqm_dequant4[cat];
        auto add8x8 = [&](int b8) {
            pixel* d8 = dst + 8 * (b8 & 1) + 8 * (b8 >> 1) * YATZ_FDEC_STRIDE;
            const dctcoef* levels = h.dct.luma8x8[4 * p + b8];
            for (int k = 0; k < 64; k++)
                block8[unscan8_[k]] = levels[k];
            e.quantf.dequant_8x8(block8, e.cqm.cqm_dequant8[cat], qp);
            e.dctf.add8x8_idct8(d8, block8);
        };
        auto add4x4 = [&](int b) {
            pixel* d4 = dst + 4 * blockX(b) + 4 * blockY(b) * YATZ_FDEC_STRIDE;
            unscan4(blocks[0], h.dct.luma4x4[16 * p + b], false);
            e.quantf.dequant_4x4(blocks[0], dq4, qp);
            e.dctf.add4x4_idct(d4, blocks[0]);
        };
        if (mb.i_type == YATZ_I_16x16)
        {
            predict_.predict_16x16[dcFor(mb.i_intra16x16_pred_mode, mb.i_neighbour, I_PRED_16x16_DC,
                                         I_PRED_16x16_DC_LEFT, I_PRED_16x16_DC_TOP, I_PRED_16x16_DC_128)](dst);
            // The DC levels are transformed first and scaled afterwards, the order the standard
            // sets for I_16x16.
            alignas(16) dctcoef dc[16];
            unscan4(dc, h.dct.luma16x16_dc[p], false);
            e.dctf.idct4x4dc(dc);
            e.quantf.dequant_4x4_dc(dc, dq4, qp);
            for (int b = 0; b < 16; b++)
            {
                unscan4(blocks[b], h.dct.luma4x4[16 * p + b], true);
                e.quantf.dequant_4x4(blocks[b], dq4, qp);
                // Set after the block's dequantisation, since the DC value is already scaled and
                // would be scaled twice otherwise.
                blocks[b][0] = dc[blockX(b) + 4 * blockY(b)];
            }
            e.dctf.add16x16_idct(dst, blocks);
        }
        else if (mb.i_type == YATZ_I_8x8)
            for (int b8 = 0; b8 < 4; b8++)
            {
                pixel* d8 = dst + 8 * (b8 & 1) + 8 * (b8 >> 1) * YATZ_FDEC_STRIDE;
                alignas(16) pixel edge[YATZ_PRED_EDGE_SIZE];
                // I_8x8 predicts from smoothed edge samples, so the filter has to run on each
                // block right before its prediction, after the previous block got its residual.
                predict_.predict_8x8_filter(d8, edge, mb.i_neighbour8[b8],
                                            YATZ_PRED_FILTER_LEFT | YATZ_PRED_FILTER_TOP | YATZ_PRED_FILTER_TOPRIGHT);
                predict_.predict_8x8[dcFor(mb.cache.intra4x4_pred_mode[yatz_scan8[4 * b8]], mb.i_neighbour8[b8],
                                           I_PRED_4x4_DC, I_PRED_4x4_DC_LEFT, I_PRED_4x4_DC_TOP, I_PRED_4x4_DC_128)](
                    d8, edge);
                if (mb.i_cbp_luma & (1 << b8))
                    add8x8(b8);
            }
        else if (mb.i_type == YATZ_I_4x4)
            for (int b = 0; b < 16; b++)
            {
                pixel* d4 = dst + 4 * blockX(b) + 4 * blockY(b) * YATZ_FDEC_STRIDE;
                // A missing top-right repeats the last top sample.
                if ((mb.i_neighbour4[b] & (YATZ_MB_TOPRIGHT | YATZ_MB_TOP)) == YATZ_MB_TOP)
                    for (int i = 4; i < 8; i++)
                        d4[i - YATZ_FDEC_STRIDE] = d4[3 - YATZ_FDEC_STRIDE];
                predict_.predict_4x4[dcFor(mb.cache.intra4x4_pred_mode[yatz_scan8[b]], mb.i_neighbour4[b], I_PRED_4x4_DC,
                                           I_PRED_4x4_DC_LEFT, I_PRED_4x4_DC_TOP, I_PRED_4x4_DC_128)](d4);
                if (mb.i_cbp_luma & (1 << (b / 4)))
                    add4x4(b);
            }
        else if (!yatz_is_skip(mb.i_type))
            for (int b8 = 0; b8 < 4; b8++)
                if (mb.i_cbp_luma & (1 << b8))
                {
                    if (mb.b_transform_8x8)
                        add8x8(b8);
                    else
                        for (int b = 4 * b8; b < 4 * b8 + 4; b++)
                            add4x4(b);
                }
    }
    if (chroma < 3)
        reconstructChroma(intra);
}

// Adds chroma for 4:2:0 and 4:2:2; in 4:4:4 the plane loop of reconstruct() has done it. Inter
// prediction is already in the buffer, intra prediction is made here.
void MacroblockLab::reconstructChroma(bool intra)
{
    yatz_encoder& e = h;
    yatz_macroblock_state& mb = e.mb;
    const bool c422 = sps().chroma_format_idc == 2;
    const int rows = c422 ? 4 : 2;
    for (int ch = 0; ch < 2; ch++)
    {
        pixel* dst = mb.pic.p_fdec[1 + ch];
        if (intra)
            (c422 ? predict_.predict_8x16c : predict_.predict_8x8c)[dcFor(
                mb.i_chroma_pred_mode, mb.i_neighbour, I_PRED_CHROMA_DC, I_PRED_CHROMA_DC_LEFT, I_PRED_CHROMA_DC_TOP,
                I_PRED_CHROMA_DC_128)](dst);
        // Checked after the prediction, which is needed even when no residual is coded.
        if (!mb.i_cbp_chroma || yatz_is_skip(mb.i_type))
            continue;
        const int qp = chroma_qp_[mb.i_qp];
        int (*dq4)[16] = e.cqm.cqm_dequant4[2 + !intra];
        alignas(64) dctcoef blocks[8][16];
        for (int blk = 0; blk < 2 * rows; blk++)
        {
            const dctcoef* levels = h.dct.luma4x4[16 + 16 * ch + (blk & 3) + 8 * (blk >> 2)];
            // With a pattern of 1 just the DC is coded, so the AC levels are ignored even if the
            // arrays hold some. Position 0 stays empty for the DC value set below.
            for (int k = 0; k < 16; k++)
                blocks[blk][unscan4_[k]] = mb.i_cbp_chroma == 2 && k ? levels[k] : 0;
            e.quantf.dequant_4x4(blocks[blk], dq4, qp);
        }
        const dctcoef* levels = h.dct.chroma_dc[ch];
        if (c422)
        {
            // The DC levels of the 2x4 scan back to rows of two.
            static const int order[8] = {0, 2, 1, 4, 6, 3, 5, 7};
            alignas(16) dctcoef dc[8];
            for (int k = 0; k < 8; k++)
                dc[order[k]] = levels[k];
            // The DC of 4:2:2 is scaled with a QP three higher than that of the AC. The results go
            // to position 0 of the eight blocks.
            e.quantf.idct_dequant_2x4_dc(dc, blocks, dq4, qp + 3);
        }
        else
        {
            // The 2x2 DC inverse, written here from the equations (the
            // library's is inside the chroma encoding); its dequantisation
            // scale comes from the library's table.
            const int d0 = levels[0] + levels[1], d1 = levels[2] + levels[3];
            const int d2 = levels[0] - levels[1], d3 = levels[2] - levels[3];
            // Sums and differences of the four levels are multiplied by this scale and shifted
            // right by 5. It comes after the AC dequantisation, so the DC places are not scaled
            // again.
            const int dmf = dq4[qp % 6][0] << (qp / 6);
            blocks[0][0] = (dctcoef)(((d0 + d1) * dmf) >> 5);
            blocks[1][0] = (dctcoef)(((d2 + d3) * dmf) >> 5);
            blocks[2][0] = (dctcoef)(((d0 - d1) * dmf) >> 5);
            blocks[3][0] = (dctcoef)(((d2 - d3) * dmf) >> 5);
        }
        e.dctf.add8x8_idct(dst, blocks);
        // One call covers four 4x4 blocks; the lower eight rows of 4:2:2 come from blocks 4 to 7.
        if (c422)
            e.dctf.add8x8_idct(dst + 8 * YATZ_FDEC_STRIDE, blocks + 4);
    }
}

// Tells whether the library may predict this macroblock from its padded references. It uses the
// limits writePicture has set for the position, both ends included. Unused lists don't count, and
// an intra macroblock always passes.
bool MacroblockLab::vectorsInRange() const
{
    const yatz_macroblock_state& mb = h.mb;
    if (yatz_is_intra(mb.i_type))
        return true;
    for (int l = 0; l < 2; l++)
        for (int b = 0; b < 16; b++)
        {
            const int s = yatz_scan8[b];
            if (mb.cache.ref[l][s] < 0)
                continue;
            for (int c = 0; c < 2; c++)
                if (mb.cache.mv[l][s][c] < mb.mv_min[c] || mb.cache.mv[l][s][c] > mb.mv_max[c])
                    return false;
        }
    return true;
}

// Overwrites the macroblock's fdec samples with the oracle's, so oracle(x, y) must have run first.
void MacroblockLab::copyOracle(int x, int y)
{
    yatz_macroblock_state& mb = h.mb;
    const int chroma = out_.chroma;
    for (int p = 0; p < 3; p++)
    {
        const int w = p && chroma < 3 ? 8 : 16, hgt = p && chroma == 1 ? 8 : 16;
        for (int j = 0; j < hgt; j++)
            for (int i = 0; i < w; i++)
                mb.pic.p_fdec[p][i + j * YATZ_FDEC_STRIDE] = (pixel)out_.at(p, x * w + i, y * hgt + j);
    }
}

// Compares the macroblock in fdec with the oracle's samples in out_. It stops at the first
// difference, so recon_mismatches_ counts macroblocks and not samples.
void MacroblockLab::checkReconstruction(int x, int y)
{
    // Prints library/oracle pairs for columns -1 to 1 of rows -1 to 15, so a wrong edge can be
    // told from a wrong residual. A dash stands for a place left of or above the picture.
    auto dumpRows = [this](int p, int x0, int y0, int w) {
        std::string t = "\n";
        for (int j = -1; j < 16; j++)
        {
            for (int i = -1; i < 2; i++)
                t += std::to_string(h.mb.pic.p_fdec[p][i + j * YATZ_FDEC_STRIDE]) + "/" +
                     (x0 + i >= 0 && y0 + j >= 0 ? std::to_string(out_.at(p, x0 + i, y0 + j)) : std::string("-")) + " ";
            t += "\n";
        }
        return t;
    };
    const yatz_macroblock_state& mb = h.mb;
    const int chroma = out_.chroma;
    for (int p = 0; p < 3; p++)
    {
        const int w = p && chroma < 3 ? 8 : 16, hgt = p && chroma == 1 ? 8 : 16;
        for (int j = 0; j < hgt; j++)
            for (int i = 0; i < w; i++)
            {
                const int want = out_.at(p, x * w + i, y * hgt + j);
                const int got = mb.pic.p_fdec[p][i + j * YATZ_FDEC_STRIDE];
                if (got != want)
                {
                    // The counter goes on past 8 while the messages stop, so one early error
                    // doesn't flood the output.
                    if (recon_mismatches_++ < 8)
                        ADD_FAILURE() << "reconstruction of macroblock " << x << "," << y << " type " << mb.i_type
                                      << " plane " << p << " sample " << i << "," << j << ": library " << got
                                      << ", oracle " << want << dumpRows(p, x * w, y * hgt, w);
                    return;
                }
            }
    }
}

namespace {

// A rectangle of a frame's buffers in samples, rows and columns relative
// to the plane's origin.
struct PlaneArea
{
    pixel* origin;
    intptr_t stride;
    // The end values x1 and y1 are not included; negative starts reach into the padding.
    int x0, x1, y0, y1;
    std::string name;
};

// What of a reference the encoder may read: each plane (the half-sample
// ones too) with the padding the vectors reach, and in interlaced streams
// the field copies, whose padding is as many rows of each field.
std::vector<PlaneArea> referenceAreas(const yatz_frame* f, int chroma)
{
    std::vector<PlaneArea> areas;
    for (int p = 0; p < f->i_plane; p++)
    {
        const int w = f->i_width[p] * (p && chroma < 3 ? 2 : 1), lines = f->i_lines[p];
        // Planes with fewer lines than luma, as in 4:2:0, have half the vertical padding.
        const int padv = YATZ_PADV >> (lines < f->i_lines[0] ? 1 : 0);
        // k = 0 is the plane itself and 1 to 3 are its half-sample planes. A null pointer means
        // the frame has no such plane, and it is left out.
        for (int k = 0; k < 4; k++)
        {
            pixel* frame = k ? f->filtered[p][k] : f->plane[p];
            pixel* field = k ? f->filtered_fld[p][k] : f->plane_fld[p];
            const std::string name = "plane " + std::to_string(p) + (k ? " half-sample " + std::to_string(k) : "");
            if (frame)
                areas.push_back({frame, f->i_stride[p], -YATZ_PADH, w + YATZ_PADH, -padv, lines + padv, name});
            if (field)
                areas.push_back({field, f->i_stride[p], -YATZ_PADH, w + YATZ_PADH, -2 * padv, lines + 2 * padv,
                                 name + " of the fields"});
        }
    }
    return areas;
}

} // namespace

// Builds the sample planes of a new reference from the current reconstruction. The first time for
// each kind of picture it does so twice and checks that the result doesn't depend on earlier
// memory.
void MacroblockLab::keepPlanes(yatz_frame* ref)
{
    // The reference must come from the reconstruction alone, never from
    // what the frame's memory held before: built over two different fills,
    // every sample the encoder may read is the same. The steps are the same
    // for every picture of a kind, so the first frame and the first MBAFF
    // reference are checked only.
    bool& checked = planesChecked_[h.sh.b_mbaff ? 1 : 0];
    if (checked)
    {
        buildPlanes(ref);
        return;
    }
    // Set before the test, so a failure is reported once and not again for each later picture.
    checked = true;
    const std::vector<PlaneArea> areas = referenceAreas(ref, sps().chroma_format_idc);
    std::vector<pixel> first;
    // The first pass records the samples built over zeros, and the second compares them with those
    // built over 0xff bytes. A sample that nothing writes keeps its fill and so differs between
    // the passes.
    for (int fill : {0x00, 0xff})
    {
        for (const PlaneArea& a : areas)
            for (int y = a.y0; y < a.y1; y++)
                memset(a.origin + y * a.stride + a.x0, fill, (a.x1 - a.x0) * sizeof(pixel));
        buildPlanes(ref);
        // i follows the second pass through first; both passes visit areas and rows in the same
        // order, so the positions match.
        size_t i = 0;
        for (const PlaneArea& a : areas)
            for (int y = a.y0; y < a.y1; y++)
            {
                const pixel* row = a.origin + y * a.stride + a.x0;
                const int n = a.x1 - a.x0;
                if (!fill)
                    first.insert(first.end(), row, row + n);
                else if (memcmp(&first[i], row, n * sizeof(pixel)))
                {
                    // Turns the offset within the row into a plane column, which is negative in
                    // the left padding.
                    const int x = (int)(std::mismatch(row, row + n, &first[i]).first - row) + a.x0;
                    ADD_FAILURE() << "reference " << a.name << ": sample " << x << "," << y
                                  << " is not rebuilt from the reconstruction";
                    return;
                }
                i += n;
            }
    }
}

// Copies the reconstruction into ref and then pads and interpolates it row by row, as the encoder
// does after coding.
void MacroblockLab::buildPlanes(yatz_frame* ref)
{
    const yatz_frame* f = h.fdec;
    for (int p = 0; p < f->i_plane; p++)
    {
        const int w = f->i_width[p] * (p && sps().chroma_format_idc < 3 ? 2 : 1);
        for (int y = 0; y < f->i_lines[p]; y++)
        {
            memcpy(ref->plane[p] + y * ref->i_stride[p], f->plane[p] + y * f->i_stride[p], w * sizeof(pixel));
            // Field macroblocks predict from the copy the fields are padded in.
            if (ref->plane_fld[p])
                memcpy(ref->plane_fld[p] + y * ref->i_stride[p], f->plane[p] + y * f->i_stride[p],
                       w * sizeof(pixel));
        }
    }
    // As the row filter steps: by pair rows in MBAFF pictures (the row
    // functions ignore the bottom row of a pair, so the last step must be
    // the last pair's top row or the bottom rows and their padding are
    // never filled).
    const int rows = h.mb.i_mb_height, step = h.sh.b_mbaff ? 2 : 1;
    for (int y = 0; y < rows; y += step)
    {
        // Tells the filter that no further row follows, so it has to finish the bottom of the
        // picture as well.
        const bool last = y + step >= rows;
        // Interpolation near the picture edge reads samples beyond it, so the plain border comes
        // first. The half-sample planes get their own border once they have been computed.
        yatz_frame_expand_border(&h, ref, y);
        // Without sub-sample refinement the frame has no half-sample planes.
        if (ref->filtered[0][1])
        {
            yatz_frame_filter(&h, ref, y, last);
            yatz_frame_expand_border_filtered(&h, ref, y, last);
        }
    }
}

// ---- the oracle ----

void MacroblockLab::residualBlock(int plane, int bx, int by, const dctcoef* l, int qp, bool haveDc, int dc)
{
    // Adds the residual of one 4x4 block to the prediction already in out_. bx and by count 4x4
    // blocks from the plane's origin, and l is in scan order. A null l stands for a block without
    // coded levels, which can still have a DC value.
    int c[4][4] = {}, d[4][4], r[4][4];
    for (int k = 0; k < 16; k++)
        c[kZigzag[k][0]][kZigzag[k][1]] = l ? l[k] : 0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            d[i][j] = h264::scale4x4(c[i][j], weight4_[oracleInter_][i][j] * h264::normAdjust4x4(qp % 6, i, j), qp);
    // dc arrives already transformed and scaled, so it replaces the value after the scaling step.
    if (haveDc)
        d[0][0] = dc;
    h264::inverse4x4(d, r);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
        {
            uint16_t& v = out_.at(plane, 4 * bx + j, 4 * by + i);
            v = (uint16_t)h264::clip1(v + r[i][j]);
        }
}

void MacroblockLab::residualBlock8x8(int plane, int px, int py, const dctcoef* l, int qp)
{
    // Does the same for an 8x8 block, but px and py are in samples here, and l can't be null:
    // callers ask coded8x8 first.
    static int c[8][8], d[8][8], r[8][8];
    for (int k = 0; k < 64; k++)
        c[kZigzag8.pos[k][0]][kZigzag8.pos[k][1]] = l[k];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            d[i][j] = h264::scale8x8(c[i][j], weight8_[oracleInter_][i][j] * h264::normAdjust8x8(qp % 6, i, j), qp);
    h264::inverse8x8(d, r);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
        {
            uint16_t& v = out_.at(plane, px + j, py + i);
            v = (uint16_t)h264::clip1(v + r[i][j]);
        }
}

// The factor for separately coded DC blocks, which all use the weight and norm of position (0,0).
// With flat weights and QP 28 it is 16 * 16 = 256.
int MacroblockLab::levelScaleDc(int qp) const
{
    return weight4_[oracleInter_][0][0] * h264::normAdjust4x4(qp % 6, 0, 0);
}

// Computes the expected samples of one macroblock into out_. Intra prediction reads neighbours
// from out_, so macroblocks must come in coding order, and inter prediction reads decoded_.
void MacroblockLab::oracle(int x, int y)
{
    const yatz_macroblock_state& mb = h.mb;
    // Selects the intra or inter weights for the residual functions, so it must be set before they
    // run.
    oracleInter_ = !yatz_is_intra(mb.i_type);
    if (mb.i_type == YATZ_I_PCM)
    {
        for (int p = 0; p < 3; p++)
        {
            const int w = p && out_.chroma < 3 ? 8 : 16, hgt = p && out_.chroma == 1 ? 8 : 16;
            for (int j = 0; j < hgt; j++)
                for (int i = 0; i < w; i++)
                    out_.at(p, x * w + i, y * hgt + j) = mb.pic.p_fenc[p][i + j * YATZ_FENC_STRIDE];
        }
        return;
    }
    if (yatz_is_intra(mb.i_type))
        oracleIntra(x, y);
    else
        oracleInter(x, y);
}

namespace {

// A plane of a reference picture, samples outside clamped to its edges.
struct ClampedPlane
{
    // A reference and not a copy, so the picture has to outlive this view.
    const Picture& pic;
    int p;
    int at(int x, int y) const
    {
        return pic.at(p, std::min(std::max(x, 0), pic.planeWidth(p) - 1),
                      std::min(std::max(y, 0), pic.planeHeight(p) - 1));
    }
};

// The neighbours of the w x hgt block at (x0, y0) of a plane.
yatzmodel::Neighbours gather(const Picture& pic, int p, int x0, int y0, int w, int hgt, bool left, bool top,
                             bool topright, bool topleft)
{
    // top[0] is the corner and top[1] onwards the row above. Samples that aren't available stay 0,
    // and the have flags tell the model not to use them.
    yatzmodel::Neighbours n;
    n.haveLeft = left, n.haveTop = top, n.haveTopRight = topright, n.haveTopLeft = topleft;
    for (int i = 0; i < 17; i++)
        n.top[i] = 0;
    for (int i = 0; i < 16; i++)
        n.left[i] = 0;
    if (topleft)
        n.top[0] = pic.at(p, x0 - 1, y0 - 1);
    // Reads up to twice the block width, 16 at the most. A missing top-right part repeats the last
    // sample above the block, as the standard prescribes for 4x4 and 8x8 blocks.
    if (top)
        for (int i = 0; i < std::min(2 * w, 16); i++)
            n.top[i + 1] = i < w || topright ? pic.at(p, x0 + i, y0 - 1) : pic.at(p, x0 + w - 1, y0 - 1);
    if (left)
        for (int i = 0; i < hgt; i++)
            n.left[i] = pic.at(p, x0 - 1, y0 + i);
    return n;
}

// Whether 8x8 block b8 of plane p is coded: its pattern bit (which in 4:4:4
// covers the three planes) and a count in one of its four 4x4 entries (the
// CAVLC writer leaves each entry the count of its interleaved quarter).
// The encoder leaves the levels of an uncoded block as they were.
bool coded8x8(const yatz_macroblock_state& mb, int p, int b8)
{
    if (!(mb.i_cbp_luma & (1 << b8)))
        return false;
    for (int k = 0; k < 4; k++)
        if (mb.cache.non_zero_count[yatz_scan8[16 * p + 4 * b8 + k]])
            return true;
    return false;
}

} // namespace

// Predicts an intra macroblock from out_ and adds the luma residual, for all three planes in
// 4:4:4. For the other formats it predicts chroma too and leaves the chroma residual to
// oracleInter.
void MacroblockLab::oracleIntra(int x, int y)
{
    const yatz_macroblock_state& mb = h.mb;
    const int chroma = out_.chroma;
    const int planes = chroma == 3 ? 3 : 1;
    // The whole picture is one slice, so a neighbour is available as soon as it lies inside the
    // picture and is already decoded.
    const bool left = x > 0, top = y > 0, topleft = left && top;
    const bool topright = top && x + 1 < mb.i_mb_width;
    for (int p = 0; p < planes; p++)
    {
        const int qp = p ? chromaQp(*h.pps, mb.i_qp) : mb.i_qp;
        if (mb.i_type == YATZ_I_16x16)
        {
            // Folds the DC variants for missing neighbours back into plain DC; the model chooses
            // by the have flags.
            const int mode = yatz_mb_pred_mode16x16_fix[mb.i_intra16x16_pred_mode];
            auto pred = yatzmodel::intra16x16(gather(out_, p, 16 * x, 16 * y, 16, 16, left, top, false, topleft), mode);
            for (int j = 0; j < 16; j++)
                for (int i = 0; i < 16; i++)
                    out_.at(p, 16 * x + i, 16 * y + j) = (uint16_t)pred[j][i];
            // The DC levels count only when the DC block is coded: the
            // encoder leaves those of an uncoded block as they were.
            int c[4][4] = {}, f[4][4];
            if (mb.cache.non_zero_count[yatz_scan8[48 + p]])
                for (int k = 0; k < 16; k++)
                    c[kZigzag[k][0]][kZigzag[k][1]] = h.dct.luma16x16_dc[p][k];
            // The DC levels go through the Hadamard transform before scaling, and f is then
            // indexed by block row and column.
            h264::hadamard4x4(c, f);
            for (int b = 0; b < 16; b++)
            {
                const int bx = blockX(b), by = blockY(b);
                const int dc = h264::scaleDc(f[by][bx], levelScaleDc(qp), qp);
                dctcoef ac[16];
                memcpy(ac, h.dct.luma4x4[16 * p + b], sizeof(ac));
                ac[0] = 0;
                // Blocks without their flag code no AC (coded_block_flag 0).
                const bool coded = mb.cache.non_zero_count[yatz_scan8[16 * p + b]];
                // The DC value is added even when the block has no AC levels.
                residualBlock(p, 4 * x + bx, 4 * y + by, coded ? ac : nullptr, qp, true, dc);
            }
        }
        else if (mb.i_type == YATZ_I_8x8)
        {
            // I_8x8: filtered neighbours (8.3.2.2.1), the top-right 8x8 of
            // block 1 from the top-right macroblock, none for block 3.
            for (int b8 = 0; b8 < 4; b8++)
            {
                const int px = 16 * x + 8 * (b8 & 1), py = 16 * y + 8 * (b8 >> 1);
                const bool l = px > 0, t = py > 0, tl = l && t;
                // Block 2 has block 1 at its top right, already decoded. Block 3 would need the
                // macroblock to the right, which comes later.
                const bool tr = b8 == 0 ? top : b8 == 1 ? topright : b8 == 2;
                // The index is shifted by one, so that entry 0 belongs to mode -1.
                const int mode = yatz_mb_pred_mode4x4_fix[mb.cache.intra4x4_pred_mode[yatz_scan8[4 * b8]] + 1];
                auto edge = yatzmodel::filter8x8(gather(out_, p, px, py, 8, 8, l, t, tr, tl));
                auto pred = yatzmodel::intra8x8(edge, mode);
                for (int j = 0; j < 8; j++)
                    for (int i = 0; i < 8; i++)
                        out_.at(p, px + i, py + j) = (uint16_t)pred[j][i];
                if (coded8x8(mb, p, b8))
                    residualBlock8x8(p, px, py, h.dct.luma8x8[4 * p + b8], qp);
            }
        }
        else
        {
            // I_4x4: each block predicted from the reconstruction so far.
            for (int b = 0; b < 16; b++)
            {
                const int bx = blockX(b), by = blockY(b);
                const int px = 16 * x + 4 * bx, py = 16 * y + 4 * by;
                const bool l = px > 0, t = py > 0, tl = l && t;
                bool tr = t;
                if (by == 0)
                    tr = bx < 3 ? top : topright;
                else if (b == 3 || b == 7 || b == 11 || b == 13 || b == 15)
                    tr = false;
                const int mode = yatz_mb_pred_mode4x4_fix[mb.cache.intra4x4_pred_mode[yatz_scan8[b]] + 1];
                auto pred = yatzmodel::intra4x4(gather(out_, p, px, py, 4, 4, l, t, tr, tl), mode);
                for (int j = 0; j < 4; j++)
                    for (int i = 0; i < 4; i++)
                        out_.at(p, px + i, py + j) = (uint16_t)pred[j][i];
                const bool coded = (mb.i_cbp_luma & (1 << (b / 4))) && mb.cache.non_zero_count[yatz_scan8[16 * p + b]];
                // Added at once, since the next block predicts from these samples.
                residualBlock(p, 4 * x + bx, 4 * y + by, coded ? h.dct.luma4x4[16 * p + b] : nullptr, qp, false, 0);
            }
        }
    }
    if (chroma == 3)
        return;
    const int hgt = chroma == 1 ? 8 : 16;
    const int mode = yatz_mb_chroma_pred_mode_fix[mb.i_chroma_pred_mode];
    for (int p = 1; p < 3; p++)
    {
        auto pred = yatzmodel::intra_chroma(gather(out_, p, 8 * x, hgt * y, 8, hgt, left, top, false, topleft), hgt,
                                            mode);
        for (int j = 0; j < hgt; j++)
            for (int i = 0; i < 8; i++)
                out_.at(p, 8 * x + i, hgt * y + j) = (uint16_t)pred[j][i];
    }
    oracleInter(x, y); // the chroma residual is the same for both kinds
}

// Predicts inter macroblocks and adds the luma residual, then the chroma residual for both inter
// and intra ones. oracleIntra calls it with its chroma prediction already in out_.
void MacroblockLab::oracleInter(int x, int y)
{
    const yatz_macroblock_state& mb = h.mb;
    const int chroma = out_.chroma;
    const bool intra = yatz_is_intra(mb.i_type);
    if (!intra)
    {
        // Quarter-sample luma and eighth-sample chroma prediction (4:4:4
        // chroma as luma), references clamped at the picture edges;
        // bi-prediction averages the two lists (8.4.2.3.1).
        for (int b = 0; b < 16; b++)
            for (int l = 0; l < 2; l++)
        {
            const int bx = blockX(b), by = blockY(b);
            const int slot = yatz_scan8[b];
            // Outside B slices list 1 is ignored, whatever the cache holds.
            if (h.sh.i_type != YATZ_SLICE_TYPE_B && l)
                continue;
            const int refIdx = mb.cache.ref[l][slot];
            if (refIdx < 0)
                continue;
            // List 0 has been written to out_ by the time list 1 comes, so the loop over lists
            // must stay inside the loop over blocks and in this order. The average rounds up: 100
            // and 103 give 102.
            const bool average = l == 1 && mb.cache.ref[0][slot] >= 0;
            const Picture& ref = decoded_[lists_[l][refIdx]];
            const int mvx = mb.cache.mv[l][slot][0], mvy = mb.cache.mv[l][slot][1];
            for (int p = 0; p < 3; p++)
            {
                const int sx = p && chroma < 3, sy = p && chroma == 1;
                const int w = 4 >> sx, hgt = 4 >> sy;
                const int x0 = ((16 * x + 4 * bx) >> sx), y0 = ((16 * y + 4 * by) >> sy);
                const ClampedPlane src{ref, p};
                yatztest::LumaModelOf<const ClampedPlane> luma{src};
                for (int j = 0; j < hgt; j++)
                    for (int i = 0; i < w; i++)
                    {
                        int pred;
                        // The shift rounds down and the mask gives the rest, for negative vectors
                        // too: -5 is -2 full samples and 3 quarters.
                        if (!p || chroma == 3)
                            pred = luma.sample(x0 + i + (mvx >> 2), y0 + j + (mvy >> 2), mvx & 3, mvy & 3);
                        else
                        {
                            // 8.4.2.2.2: eighth samples; 4:2:2 halves the
                            // vertical quarter steps.
                            const int xf = mvx & 7, xi = x0 + i + (mvx >> 3);
                            // 4:2:2 chroma has the full height, so the vertical vector is still in
                            // quarter samples: mvy = 5 moves one row down and gives an
                            // eighth-sample fraction of 2. In 4:2:0 the same vector is five
                            // eighths.
                            const int yf = chroma == 1 ? mvy & 7 : (mvy & 3) << 1;
                            const int yi = y0 + j + (chroma == 1 ? mvy >> 3 : mvy >> 2);
                            // The four weights add up to 64, so the sum is rounded with 32 and
                            // shifted by 6.
                            pred = ((8 - xf) * (8 - yf) * src.at(xi, yi) + xf * (8 - yf) * src.at(xi + 1, yi) +
                                    (8 - xf) * yf * src.at(xi, yi + 1) + xf * yf * src.at(xi + 1, yi + 1) + 32) >>
                                   6;
                        }
                        // 8.4.2.3.2: explicit weights of P slices.
                        const int cls = p ? 1 : 0;
                        if (h.pps->weighted_pred && h.sh.i_type == YATZ_SLICE_TYPE_P && sh_.weights[refIdx][cls][0])
                        {
                            const int logWD = sh_.weight_denom[cls], wt = sh_.weights[refIdx][p][0];
                            // The stream's offset is in 8-bit units and grows with the bit depth.
                            const int o = sh_.weights[refIdx][p][1] * (1 << (YATZ_BIT_DEPTH - 8));
                            // With denominator 5, scale 40 and offset 3, a sample of 100 gives
                            // ((4000 + 16) >> 5) + 3 = 128. At denominator 0 there is no rounding
                            // term, as its shift would be negative.
                            pred = logWD >= 1 ? ((pred * wt + (1 << (logWD - 1))) >> logWD) + o : pred * wt + o;
                            pred = std::min(std::max(pred, 0), (int)YATZ_PIXEL_MAX);
                        }
                        uint16_t& v = out_.at(p, x0 + i, y0 + j);
                        v = (uint16_t)(average ? (v + pred + 1) >> 1 : pred);
                    }
            }
        }
        // A skipped macroblock is its prediction alone; the level arrays are not looked at.
        if (yatz_is_skip(mb.i_type))
            return;
        const int planes = chroma == 3 ? 3 : 1;
        for (int p = 0; p < planes; p++)
        {
            const int qp = p ? chromaQp(*h.pps, mb.i_qp) : mb.i_qp;
            for (int b = 0; b < 16; b++)
                if (!(mb.i_cbp_luma & (1 << (b / 4))))
                    continue;
                else if (mb.b_transform_8x8)
                {
                    // Each 8x8 block is handled once, at its first 4x4 block, whose position is
                    // also that of the 8x8 block.
                    if (b % 4 == 0 && coded8x8(mb, p, b / 4))
                        residualBlock8x8(p, 16 * x + 4 * blockX(b), 16 * y + 4 * blockY(b),
                                         h.dct.luma8x8[4 * p + b / 4], qp);
                }
                else
                    residualBlock(p, 4 * x + blockX(b), 4 * y + blockY(b),
                                  mb.cache.non_zero_count[yatz_scan8[16 * p + b]] ? h.dct.luma4x4[16 * p + b] : nullptr,
                                  qp, false, 0);
        }
    }
    // Planes of 4:4:4 were coded like luma above, and a pattern of 0 leaves the prediction as it
    // is.
    if (chroma == 3 || !mb.i_cbp_chroma)
        return;
    // Chroma DC (2x2 or 2x4) and AC of 4:2:0 and 4:2:2.
    const int qpc = chromaQp(*h.pps, mb.i_qp);
    const int rows = chroma == 1 ? 2 : 4;
    for (int ch = 0; ch < 2; ch++)
    {
        // As for the luma DC: an uncoded DC block's levels are left over.
        static const dctcoef none[8] = {};
        const dctcoef* dc = mb.cache.non_zero_count[yatz_scan8[49 + ch]] ? h.dct.chroma_dc[ch] : none;
        int f[4][2];
        if (rows == 2)
        {
            const int c[2][2] = {{dc[0], dc[1]}, {dc[2], dc[3]}};
            for (int i = 0; i < 2; i++)
                for (int j = 0; j < 2; j++)
                {
                    // i flips the sign of the lower row and j that of the right column. Levels 4,
                    // 2, 1, 0 become 7 and 3 in the first row, 5 and 1 in the second, before
                    // scaling.
                    const int v = c[0][0] + (i ? -1 : 1) * c[1][0] + (j ? -1 : 1) * c[0][1] +
                                  (i ? -1 : 1) * (j ? -1 : 1) * c[1][1];
                    f[i][j] = h264::scaleDc420(v, levelScaleDc(qpc), qpc);
                }
        }
        else
        {
            // 8.5.11.1: c in the 4:2:2 chroma DC scan, f = A c B.
            const int c[4][2] = {{dc[0], dc[2]}, {dc[1], dc[5]}, {dc[3], dc[6]}, {dc[4], dc[7]}};
            static const int A[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
            // The 2x4 DC block is scaled with the chroma QP plus 3, which changes both the norm
            // and the shift. The AC levels keep qpc.
            const int qpdc = qpc + 3;
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 2; j++)
                {
                    int v = 0;
                    // A combines the four rows, and the sign chosen by j combines the two columns.
                    for (int k = 0; k < 4; k++)
                        v += A[i][k] * (c[k][0] + (j ? -1 : 1) * c[k][1]);
                    f[i][j] = h264::scaleDc(v, levelScaleDc(qpdc), qpdc);
                }
        }
        for (int blk = 0; blk < 2 * rows; blk++)
        {
            const int bi = blk / 2, bj = blk % 2;
            const int idx = 16 + 16 * ch + (blk & 3) + 8 * (blk >> 2);
            dctcoef ac[16];
            memcpy(ac, h.dct.luma4x4[idx], sizeof(ac));
            ac[0] = 0;
            // AC levels count only with a pattern of 2 and a nonzero count of the block itself;
            // with a pattern of 1 the block gets its DC value alone.
            const bool coded = mb.i_cbp_chroma == 2 && mb.cache.non_zero_count[yatz_scan8[idx]];
            residualBlock(1 + ch, 2 * x + bj, rows * y + bi, coded ? ac : nullptr, qpc, true, f[bi][bj]);
        }
    }
}

// Prepares a lab for calling the library's analysis functions directly, writes the stream headers
// and returns a table of vector costs. Entry k + 2000 is the cost of a vector difference k, valid
// from -2000 to 2000.
std::vector<uint16_t> setUpAnalysisLab(MacroblockLab& lab)
{
    yatz_encoder& e = lab.h;
    yatz_pixel_init(0, &e.pixf);
    yatz_predict_16x16_init(0, e.predictf.predict_16x16);
    yatz_predict_8x8c_init(0, e.predictf.predict_8x8c);
    yatz_predict_8x16c_init(0, e.predictf.predict_8x16c);
    yatz_predict_4x4_init(0, e.predictf.predict_4x4);
    yatz_predict_8x8_init(0, e.predictf.predict_8x8, &e.predictf.predict_8x8_filter);
    // The search settings and pixel functions are in place before yatz_mbcmp_init picks the
    // comparison functions.
    e.param.analyse.i_me = YATZ_ME_HEX;
    e.param.analyse.i_subme = 7;
    e.param.analyse.i_merange = 16;
    yatz_mbcmp_init(&e);
    // The samples now come from the functions under test, so writePicture must not replace them
    // with reconstruct().
    lab.libraryReconstruction = false;
    lab.writeHeaders();
    std::vector<uint16_t> costs(4001);
    // At 8 bits a difference of -3 costs 12, found at index 1997; at 10 bits it costs 48.
    for (int k = -2000; k <= 2000; k++)
        costs[k + 2000] = (uint16_t)(4 * std::abs(k) << (YATZ_BIT_DEPTH - 8));
    return costs;
}

// Puts the macroblock state that the analysis reads into a fixed, plain setting: no trellis, noise
// reduction or psychovisual terms. It depends on the position, so it has to be called for each
// macroblock, after the cache load.
void prepareAnalysis(MacroblockLab& lab, int x, int y, int qp)
{
    yatz_encoder& e = lab.h;
    yatz_macroblock_state& mb = e.mb;
    mb.b_transform_8x8 = 0;
    mb.b_skip_mc = 0;
    mb.b_trellis = 0;
    mb.b_noise_reduction = 0;
    mb.b_allow_skip = 1;
    mb.b_dct_decimate = 1;
    mb.i_qp = qp;
    mb.i_chroma_qp = e.chroma_qp_table[qp];
    mb.mv_min[0] = mb.mv_min[1] = -1024;
    mb.mv_max[0] = mb.mv_max[1] = 1024;
    e.cabac = &lab.cabac;
    mb.i_psy_rd = 0;
    mb.i_psy_trellis = 0;
    mb.i_psy_rd_lambda = yatz_lambda_tab[qp];
    mb.i_chroma_lambda2_offset = 256;
    mb.b_deblock_rdo = 0;
    // What is cached here belongs to the source of the previous macroblock and must not carry
    // over.
    memset(mb.fenc_hadamard_cache, 0, sizeof(mb.fenc_hadamard_cache));
    // In full samples: the block may go 12 samples beyond the picture. For x = 1 the left limit is
    // -28.
    mb.mv_limit_fpel[0][0] = (int16_t)(-16 * x - 12);
    mb.mv_limit_fpel[1][0] = (int16_t)(16 * (mb.i_mb_width - x - 1) + 12);
    mb.mv_limit_fpel[0][1] = (int16_t)(-16 * y - 12);
    mb.mv_limit_fpel[1][1] = (int16_t)(16 * (mb.i_mb_height - y - 1) + 12);
    for (int d = 0; d < 2; d++)
    {
        // The sub-sample limits are in quarter samples with half a sample more on each side: -28
        // becomes -114.
        mb.mv_min_spel[d] = 4 * mb.mv_limit_fpel[0][d] - 2;
        mb.mv_max_spel[d] = 4 * mb.mv_limit_fpel[1][d] + 2;
    }
}

// Chooses a simple I_16x16 macroblock and sets no levels or patterns. The modes depend on the
// position, because the library's DC predictors differ by which neighbours exist; the vertical
// mode is used just where both do.
void decideFlatIntra(MacroblockLab& lab, int x, int y)
{
    yatz_macroblock_state& mb = lab.h.mb;
    mb.i_type = YATZ_I_16x16;
    mb.i_partition = YATZ_D_16x16;
    mb.i_intra16x16_pred_mode = x && y ? I_PRED_16x16_V : x ? I_PRED_16x16_DC_LEFT : y ? I_PRED_16x16_DC_TOP
                                                                                     : I_PRED_16x16_DC_128;
    mb.i_chroma_pred_mode = x && y ? I_PRED_CHROMA_DC : x ? I_PRED_CHROMA_DC_LEFT : y ? I_PRED_CHROMA_DC_TOP
                                                                                 : I_PRED_CHROMA_DC_128;
    // Marks both lists as unused, so neighbours loading this macroblock find no motion.
    for (int l = 0; l < 2; l++)
        lab.setMotion(l, 0, 0, 4, 4, -1, 0, 0);
}

// Draws random motion for one rectangle in 4x4 blocks. use is 0 for list 0, 1 for list 1 and 2 for
// both.
void drawMotion(MacroblockLab& lab, const MotionDraw& d, int use, int x, int y, int w, int h)
{
    for (int l = 0; l < 2; l++)
    {
        const int ref = use == l || use == 2 ? d.rand(lab.h.i_ref[l]) : -1;
        // The components are drawn in separate statements, as the order in which function
        // arguments are evaluated is not fixed and the draws would not be repeatable. They are
        // drawn for an unused list too, where setMotion stores zeros.
        const int mvx = d.mv();
        const int mvy = d.mv();
        lab.setMotion(l, x, y, w, h, ref, mvx, mvy);
    }
}

// Draws a random B macroblock without residual: shape 0 is 16x16, 1 is 16x8, 2 is 8x16 and others
// are 8x8. Both lists need at least one reference, since either may be drawn.
void drawBCandidate(MacroblockLab& lab, const MotionDraw& d, int shape)
{
    yatz_macroblock_state& mb = lab.h.mb;
    if (shape < 3)
    {
        // a and b say which lists the two partitions use. A 16x16 block has one partition, so b
        // repeats a instead of using up another draw.
        const int a = d.rand(3), b = shape ? d.rand(3) : a;
        mb.i_type = yatz_mb_type_b_table[a][b];
        mb.i_partition = shape == 0 ? YATZ_D_16x16 : shape == 1 ? YATZ_D_16x8 : YATZ_D_8x16;
        if (shape == 0)
            drawMotion(lab, d, a, 0, 0, 4, 4);
        else if (shape == 1)
            drawMotion(lab, d, a, 0, 0, 4, 2), drawMotion(lab, d, b, 0, 2, 4, 2);
        else
            drawMotion(lab, d, a, 0, 0, 2, 4), drawMotion(lab, d, b, 2, 0, 2, 4);
        return;
    }
    mb.i_type = YATZ_B_8x8;
    mb.i_partition = YATZ_D_8x8;
    // Indexed by the same 0, 1, 2 as use in drawMotion, so the sub-type always agrees with the
    // lists filled. Direct sub-blocks are not drawn.
    static const uint8_t subs[3] = {YATZ_D_L0_8x8, YATZ_D_L1_8x8, YATZ_D_BI_8x8};
    for (int i = 0; i < 4; i++)
    {
        const int use = d.rand(3);
        mb.i_sub_partition[i] = subs[use];
        // Quadrant i covers 2x2 blocks; quadrant 3 starts at block (2,2).
        drawMotion(lab, d, use, 2 * (i & 1), 2 * (i >> 1), 2, 2);
    }
}

} // namespace yatzlab
