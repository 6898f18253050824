/*
 * Builds H.264 elementary streams by hand around the encoder's own parameter set and NAL packing
 * functions, then checks them. One bit writer, h.out_bs, runs through a single buffer; openNal and
 * closeNal mark payloads in it, and pack later escapes them into a second buffer. The headers have
 * to be written before the pictures that refer to them, since NALs leave pack in the order they
 * were opened. checkNals looks at the packed bytes alone, while decodesTo compares the decoder's
 * output with raw() of the expected pictures.
 */
#include "tests/yatz/streamlab.h"

#include "yatz/common/cabac.h"

#include "yatz/encoder/set.h"

#include "tests/yatz/testlog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>

namespace yatzlab {

// Plane sizes come from planeWidth and planeHeight, so width, height and chroma have to be set
// first. Every sample starts at mid level, which makes a picture flat grey until it is filled.
Picture::Picture(int w, int h, int chromaFormat) : width(w), height(h), chroma(chromaFormat)
{
    for (int p = 0; p < 3; p++)
        plane[p].assign((size_t)planeWidth(p) * planeHeight(p), YATZ_PIXEL_MID);
}

// mt19937 yields the same sequence on every platform, so one seed gives one picture and a failing
// comparison can be repeated.
Picture Picture::random(int w, int h, int chromaFormat, uint32_t seed)
{
    Picture pic(w, h, chromaFormat);
    std::mt19937 rng(seed);
    for (auto& plane : pic.plane)
        for (uint16_t& v : plane)
            v = (uint16_t)(rng() % (YATZ_PIXEL_MAX + 1));
    return pic;
}

// The offsets are in luma samples and are shifted down for subsampled chroma: in 4:2:0, y0 = 4
// starts at chroma row 2. Nothing is clamped, so the region has to lie inside the picture, and odd
// offsets round down in halved planes.
Picture Picture::crop(int x0, int y0, int w, int h) const
{
    Picture out(w, h, chroma);
    for (int p = 0; p < 3; p++)
    {
        int sx = p && chroma < 3 ? 1 : 0;
        int sy = p && chroma == 1 ? 1 : 0;
        for (int y = 0; y < out.planeHeight(p); y++)
            for (int x = 0; x < out.planeWidth(p); x++)
                out.at(p, x, y) = at(p, x + (x0 >> sx), y + (y0 >> sy));
    }
    return out;
}

Bytes Picture::raw() const
{
    Bytes out;
    for (const auto& plane : this->plane)
        for (uint16_t v : plane)
        {
            out.push_back((uint8_t)v);
            if (YATZ_BIT_DEPTH > 8)
                out.push_back((uint8_t)(v >> 8));
        }
    return out;
}

// CABAC, B-frames, weighted P prediction and the 8x8 transform are all off, so a test can turn on
// one of them and see what it alone does to the headers. The timebase 1/25 matches the 25 fps
// rate.
yatz_param labParam(int width, int height, int csp)
{
    yatz_param p;
    yatz_param_default(&p);
    p.i_width = width;
    p.i_height = height;
    p.i_csp = csp;
    p.b_cabac = 0;
    p.i_bframes = 0;
    p.analyse.i_weightp = 0;
    p.analyse.b_weightb = 0;
    p.analyse.b_8x8dct = 0;
    p.rc.i_method = YATZ_RC_CQP;
    p.rc.i_qp = 26;
    p.i_level = 40;
    p.analyse.i_mvrange = 512;
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 25;
    return p;
}

// The order matters: the param is stored before either init reads it, and the PPS init takes the
// SPS that was just filled. Changes to the sets belong after construction and before writeHeaders.
Lab::Lab(const yatz_param& settings)
{
    memset(&h, 0, sizeof(h));
    h.param = settings;
    yatz_bitstream_init(h.param.cpu, &h.bsf);
    yatz_sps_init(h.sps, h.param.i_sps_id, &h.param);
    yatz_pps_init(h.pps, h.param.i_sps_id, &h.param, h.sps);
    // Room for the largest lab picture: 16 bits for every sample of a
    // 4:4:4 1080p frame, and the headers.
    buffer_.assign((size_t)(h.sps->mb_width * h.sps->mb_height) * 256 * 3 * 2 + (1 << 16), 0);
    // The writer and every NAL payload point into buffer_, so it must not be resized from here on.
    // A 48x32 4:2:0 picture has 6 macroblocks and gets 6 * 1536 + 65536 = 74752 bytes.
    bs_start(&h.out_bs, buffer_.data(), (int)buffer_.size());
}

void Lab::openNal(int type, int ref_idc)
{
    yatz_nal nal;
    memset(&nal, 0, sizeof(nal));
    nal.ref_idc = ref_idc;
    nal.type = type;
    // The writer gathers bits in a 32-bit word, so whole bytes may be waiting past the cursor.
    // With bits_left at 16, two bytes are pending and the payload starts at cursor + 2. The writer
    // has to be byte aligned here.
    nal.payload = h.out_bs.cursor + (32 - h.out_bs.bits_left) / 8;
    nals_.push_back(nal);
}

// Closes the NAL opened last, so NALs cannot nest. The division by 8 drops a partial byte, so the
// trailing bits must have been written before this call.
void Lab::closeNal()
{
    yatz_nal& nal = nals_.back();
    nal.payload_size = (int)(h.out_bs.start + bs_bit_pos(&h.out_bs) / 8 - nal.payload);
    // The block kernels read up to 64 bytes past the payload.
    memset(nal.payload + nal.payload_size, 0xff, 64);
    h.out_bs.cursor = nal.payload + nal.payload_size + 64;
    bs_resync(&h.out_bs); // later NALs start after the guard bytes
}

// Type 7 is the SPS. H.264 requires a non-zero nal_ref_idc for parameter sets, hence the 3 here
// and in writePps.
void Lab::writeSps()
{
    openNal(7, 3);
    yatz_sps_write(&h.out_bs, h.sps);
    closeNal();
}

void Lab::writePps()
{
    openNal(8, 3);
    yatz_pps_write(&h.out_bs, h.sps, h.pps);
    closeNal();
}

// The field order is fixed by the standard, and which fields appear depends on the SPS and PPS. If
// those are changed after being written, the decoder parses this header out of step.
void Lab::writeSliceHeader(const SliceHeader& sh)
{
    const yatz_sps* sps = h.sps;
    const yatz_pps* pps = h.pps;
    yatz_bit_writer* s = &h.out_bs;
    bs_resync(s);
    bs_write_ue_long(s, 0); // first_mb_in_slice
    bs_write_ue_long(s, sh.type);
    bs_write_ue_long(s, pps->id);
    // Only the low bits are sent: with log2_max_frame_num of 4, frame 18 goes out as 2.
    bs_write_bits(s, sps->log2_max_frame_num, (uint32_t)sh.frame_num & ((1u << sps->log2_max_frame_num) - 1));
    if (!sps->frame_mbs_only)
        bs_write_flag(s, 0); // field_pic_flag: frame pictures
    if (sh.idr)
        bs_write_ue_long(s, sh.idr_pic_id);
    // With POC type 2 the decoder derives output order from frame_num, so sh.poc is not written.
    if (sps->poc_type == 0)
    {
        bs_write_bits(s, sps->log2_max_poc_lsb, (uint32_t)sh.poc & ((1u << sps->log2_max_poc_lsb) - 1));
        if (pps->pic_order_present)
            bs_write_se(s, 0); // delta_pic_order_cnt_bottom
    }
    const bool b = sh.type % 5 == 1;
    if (b)
        bs_write_flag(s, sh.direct_spatial); // direct_spatial_mv_pred_flag
    if (sh.type % 5 <= 1)
    {
        // The override is always sent, so the counts in sh apply whatever default the PPS holds.
        // Each count must be at least 1, because count - 1 is written as an unsigned code.
        bs_write_flag(s, 1); // num_ref_idx_active_override_flag
        bs_write_ue_long(s, sh.num_ref_idx_l0 - 1);
        if (b)
            bs_write_ue_long(s, sh.num_ref_idx_l1 - 1);
        bs_write_flag(s, 0); // ref_pic_list_modification_flag_l0
        if (b)
            bs_write_flag(s, 0); // ref_pic_list_modification_flag_l1
    }
    if (pps->weighted_pred && sh.type % 5 == 0)
    {
        // pred_weight_table of list 0
        bs_write_ue_long(s, sh.weight_denom[0]);
        if (sps->chroma_format_idc)
            bs_write_ue_long(s, sh.weight_denom[1]);
        // Each reference carries one flag for luma and, unless monochrome, one for both chroma
        // planes. Pass p = 0 writes plane 0, pass p = 1 writes planes 1 and 2, and a cleared flag
        // is followed by no weights.
        for (int i = 0; i < sh.num_ref_idx_l0; i++)
            for (int p = 0; p < (sps->chroma_format_idc ? 2 : 1); p++)
            {
                const bool on = sh.weights[i][p][0] != 0;
                bs_write_flag(s, on);
                for (int c = p; on && c < (p ? 3 : 1); c++)
                {
                    bs_write_se(s, sh.weights[i][c][0]);
                    bs_write_se(s, sh.weights[i][c][1]);
                }
            }
    }
    // Reference marking: an IDR picture has two flags, another reference picture has one, and a
    // non-reference picture has none. This has to agree with the nal_ref_idc the NAL was opened
    // with.
    if (sh.idr)
    {
        bs_write_flag(s, 0); // no_output_of_prior_pics_flag
        bs_write_flag(s, 0); // long_term_reference_flag
    }
    else if (sh.reference)
        bs_write_flag(s, 0); // adaptive_ref_pic_marking_mode_flag
    if (pps->cabac && sh.type % 5 <= 1)
        bs_write_ue_long(s, sh.cabac_init_idc);
    // slice_qp_delta is a difference of two values in the same scale, so any bit depth offset
    // cancels out.
    bs_write_se(s, sh.qp - pps->pic_init_qp);
    bs_write_ue_long(s, sh.deblock_idc);
    if (sh.deblock_idc != 1)
    {
        bs_write_se(s, sh.alpha);
        bs_write_se(s, sh.beta);
    }
}

void Lab::writePcmPicture(const Picture& coded, const SliceHeader& sh)
{
    const yatz_sps* sps = h.sps;
    // Sample positions are computed from whole macroblocks, so a picture of the visible size has
    // to go through codedFrom first.
    yatz_assert(coded.width == 16 * sps->mb_width && coded.height == 16 * sps->mb_height);
    openNal(sh.idr ? 5 : 1, 3);
    writeSliceHeader(sh);
    yatz_bit_writer* s = &h.out_bs;
    const bool mbaff = sps->mb_adaptive_frame_field;
    const bool cabac = h.pps->cabac;
    yatz_cabac cb;
    if (cabac)
    {
        bs_align_ones(s); // cabac_alignment_one_bit
        // The flush brings the cursor up to the last written byte, which is where the arithmetic
        // coder starts.
        bs_flush(s);
        // Context tables are indexed by QP 0 to 51 without the bit depth offset: at 10 bits, a QP
        // of 38 becomes 38 - 12 = 26.
        yatz_cabac_context_init(&h, &cb, YATZ_SLICE_TYPE_I, std::min(51, std::max(0, sh.qp - 6 * (YATZ_BIT_DEPTH - 8))),
                                0);
        yatz_cabac_encode_init(&cb, s->cursor, s->end);
    }
    const int mbs = sps->mb_width * sps->mb_height;
    for (int addr = 0; addr < mbs; addr++)
    {
        int mbx, mby;
        // MBAFF addresses run top then bottom within a pair, and pair by pair along the row. With
        // a width of 3, address 7 is the bottom of pair 3, so mbx = 0 and mby = 3.
        if (mbaff)
        {
            int pair = addr / 2;
            mbx = pair % sps->mb_width;
            mby = 2 * (pair / sps->mb_width) + (addr & 1);
        }
        else
            mbx = addr % sps->mb_width, mby = addr / sps->mb_width;
        if (cabac)
        {
            // A frame pair next to frame pairs; I_PCM beside I_PCM (ctxIdx
            // 3 + left + top), then the terminating bin 1 and the flush.
            if (mbaff && !(addr & 1))
                yatz_cabac_encode_decision_asm(&cb, 70, 0);
            // The context rises by one for each neighbour that exists and is not I_NxN. All
            // neighbours here are I_PCM, so the picture edges alone decide: 3 in the corner, 4
            // along the top or left edge, 5 inside.
            yatz_cabac_encode_decision_asm(&cb, 3 + (mbx > 0) + (mby > 0), 1);
            yatz_cabac_encode_flush(&cb);
            // The flush ends on a byte boundary, so the raw samples follow with no alignment bits.
            s->cursor = cb.cur;
            s->bits_left = 32;
            bs_resync(s);
        }
        else
        {
            if (mbaff && !(addr & 1))
                bs_write_flag(s, 0); // mb_field_decoding_flag: a frame pair
            // The code for 25 takes 9 bits. From an aligned start, as after an earlier
            // macroblock's samples, 7 zero bits then complete the second byte.
            bs_write_ue_long(s, 25); // I_PCM
            while (s->bits_left & 7)
                bs_write_flag(s, 0); // pcm_alignment_zero_bit
        }
        for (int p = 0; p < 3; p++)
        {
            // Chroma blocks are 8x8 in 4:2:0, 8x16 in 4:2:2 and 16x16 in 4:4:4.
            int bw = p && coded.chroma < 3 ? 8 : 16;
            int bh = p && coded.chroma == 1 ? 8 : 16;
            for (int y = 0; y < bh; y++)
                for (int x = 0; x < bw; x++)
                    bs_write_bits(s, YATZ_BIT_DEPTH, coded.at(p, mbx * bw + x, mby * bh + y));
        }
        if (!cabac)
            continue;
        // After the samples the arithmetic coder starts afresh at the new position, but H.264
        // keeps the context states, so the contexts are not initialised again.
        bs_flush(s);
        cb.cur = s->cursor;
        yatz_cabac_encode_init_core(&cb);
        // With MBAFF, end_of_slice_flag follows only the bottom macroblock of a pair. It is 0
        // until the last macroblock, whose flush codes the 1.
        if (!mbaff || (addr & 1))
        {
            if (addr == mbs - 1)
                yatz_cabac_encode_flush(&cb); // end_of_slice_flag 1
            else
                yatz_cabac_encode_terminal_asm(&cb);
        }
    }
    // The flush at the end of a CABAC slice ends in a 1 bit that serves as the stop bit, so only
    // the CAVLC branch adds trailing bits.
    if (cabac)
    {
        s->cursor = cb.cur;
        s->bits_left = 32;
        bs_resync(s);
    }
    else
    {
        bs_trailing_bits(s);
        bs_flush(s);
    }
    closeNal();
}

// One run covers the whole picture, for example 6 at 48x32. This is CAVLC syntax in a NAL of type
// 1, so the PPS must not select CABAC, and sh needs idr = 0 and a P or B type.
void Lab::writeSkipPicture(const SliceHeader& sh)
{
    openNal(1, sh.reference ? 2 : 0);
    writeSliceHeader(sh);
    bs_write_ue_long(&h.out_bs, h.sps->mb_width * h.sps->mb_height); // mb_skip_run
    bs_trailing_bits(&h.out_bs);
    bs_flush(&h.out_bs);
    closeNal();
}

Bytes Lab::pack()
{
    size_t total = 0;
    // Escaping adds at most one byte for every two, and 5 bytes hold a long start code or size and
    // the NAL header. A 100-byte payload reserves 150 + 5 + 32 = 187 bytes.
    for (const yatz_nal& nal : nals_)
        total += (size_t)nal.payload_size * 3 / 2 + 5 + 32;
    packed_.assign(total, 0);
    uint8_t* out = packed_.data();
    for (size_t i = 0; i < nals_.size(); i++)
    {
        // Works on a copy because yatz_nal_encode replaces payload_size with the packed length.
        // The stored entry keeps its raw size, so pack can be called again, as save does.
        yatz_nal nal = nals_[i];
        nal.long_startcode = i == 0 || nal.type == 7 || nal.type == 8 || h.param.i_avcintra_class;
        yatz_nal_encode(&h, out, &nal);
        out += nal.payload_size;
    }
    return Bytes(packed_.data(), out);
}

std::string Lab::save(const std::string& label)
{
    Bytes stream = pack();
    std::string path = streamcheck::tempPath(label + ".264");
    EXPECT_TRUE(streamcheck::writeFile(path, stream)) << path;
    // The first four digest bytes go into the name, so streams that share a label but differ in
    // content are kept side by side. An mkdir error is ignored because the directory often exists
    // already; the write below reports a directory that cannot be used.
    if (const char* dir = getenv("YATZ_STREAM_LAB_DIR"))
    {
        uint8_t digest[16];
        streamcheck::md5(stream.data(), stream.size(), digest);
        char hex[9];
        snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
        mkdir(dir, 0777);
        std::string kept = std::string(dir) + "/" + (YATZ_BIT_DEPTH == 8 ? "yatz-" : "yatz10-") + label + "-" + hex + ".264";
        EXPECT_TRUE(streamcheck::writeFile(kept, stream)) << kept;
    }
    return path;
}

// A 40-sample-wide source becomes 48 wide, with columns 40 to 47 repeating column 39. The result
// keeps the source's chroma format, which has to match the SPS.
Picture Lab::codedFrom(const Picture& source) const
{
    Picture coded(16 * h.sps->mb_width, 16 * h.sps->mb_height, source.chroma);
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < coded.planeHeight(p); y++)
            for (int x = 0; x < coded.planeWidth(p); x++)
            {
                int sx = x < source.planeWidth(p) ? x : source.planeWidth(p) - 1;
                int sy = y < source.planeHeight(p) ? y : source.planeHeight(p) - 1;
                coded.at(p, x, y) = source.at(p, sx, sy);
            }
    return coded;
}

// Starting at the crop origin and taking only the remaining size drops both the crop rectangle and
// the padding at the right and bottom. The values come from h.param, not from the SPS.
Picture Lab::visible(const Picture& coded) const
{
    const yatz_param& p = h.param;
    return coded.crop((int)p.crop_rect.i_left, (int)p.crop_rect.i_top,
                      p.i_width - (int)(p.crop_rect.i_left + p.crop_rect.i_right),
                      p.i_height - (int)(p.crop_rect.i_top + p.crop_rect.i_bottom));
}

namespace {

::testing::AssertionResult checkBody(const uint8_t* p, size_t n, int index)
{
    if (n < 2)
        return ::testing::AssertionFailure() << "NAL " << index << " has " << n << " bytes";
    if (p[0] & 0x80)
        return ::testing::AssertionFailure() << "NAL " << index << " sets forbidden_zero_bit";
    // After two zero bytes, 0 to 2 are forbidden, and 3 is allowed only as an escape, before a
    // byte up to 3 or at the end. So 00 00 03 01 passes and 00 00 03 05 fails.
    for (size_t i = 2; i < n; i++)
        if (!p[i - 2] && !p[i - 1] && (p[i] <= 2 || (p[i] == 3 && i + 1 < n && p[i + 1] > 3)))
            return ::testing::AssertionFailure() << "NAL " << index << " holds 00 00 " << (int)p[i] << " at " << i;
    if (!p[n - 1])
        return ::testing::AssertionFailure() << "NAL " << index << " ends in a zero byte";
    // Escapes are removed first because a final 03 may be an escape byte and not payload.
    Bytes rbsp = yatztest::removeEscapes(p + 1, n - 1);
    // rbsp_trailing_bits: the last byte is the stop bit and zero alignment
    // bits (slices and SEI alike end that way here).
    if (rbsp.empty() || !rbsp.back())
        return ::testing::AssertionFailure() << "NAL " << index << " has no trailing bits";
    return ::testing::AssertionSuccess();
}

} // namespace

::testing::AssertionResult checkNals(const Bytes& stream, bool annexb)
{
    size_t pos = 0;
    int index = 0;
    // Each NAL follows a 4-byte big-endian size. An empty stream passes here, while the start code
    // branch rejects it.
    if (!annexb)
    {
        while (pos < stream.size())
        {
            if (pos + 4 > stream.size())
                return ::testing::AssertionFailure() << "size prefix cut at " << pos;
            size_t n = ((size_t)stream[pos] << 24) | (stream[pos + 1] << 16) | (stream[pos + 2] << 8) | stream[pos + 3];
            pos += 4;
            if (pos + n > stream.size())
                return ::testing::AssertionFailure() << "NAL " << index << " runs past the end";
            ::testing::AssertionResult ok = checkBody(&stream[pos], n, index++);
            if (!ok)
                return ok;
            pos += n;
        }
        return ::testing::AssertionSuccess();
    }
    if (stream.size() < 4 || stream[0] || stream[1] || stream[2] || stream[3] != 1)
        return ::testing::AssertionFailure() << "the stream does not begin with 00 00 00 01";
    while (pos < stream.size())
    {
        // At a start code: 00 00 01 or 00 00 00 01.
        bool longCode = stream[pos + 2] == 0;
        size_t body = pos + (longCode ? 4 : 3);
        if (body > stream.size() || stream[body - 1] != 1)
            return ::testing::AssertionFailure() << "no start code at " << pos;
        // Escaping keeps 00 00 00 and 00 00 01 out of a payload, so the first such pattern is the
        // next start code. With fewer than three bytes left none can fit, and the NAL runs to the
        // end.
        size_t next = body;
        while (next + 2 < stream.size() && !(stream[next] == 0 && stream[next + 1] == 0 && stream[next + 2] <= 1))
            next++;
        if (next + 2 >= stream.size())
            next = stream.size();
        int type = stream[body] & 31;
        if ((type == 7 || type == 8) && !longCode)
            return ::testing::AssertionFailure() << "parameter set NAL " << index << " has a short start code";
        ::testing::AssertionResult ok = checkBody(&stream[body], next - body, index++);
        if (!ok)
            return ok;
        pos = next;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult decodesTo(const std::string& path, const std::vector<Picture>& expected)
{
    Bytes decoded;
    ::testing::AssertionResult ok = streamcheck::decodeRaw(path, decoded);
    if (!ok)
        return ok;
    Bytes want;
    for (const Picture& pic : expected)
    {
        Bytes raw = pic.raw();
        want.insert(want.end(), raw.begin(), raw.end());
    }
    // Sizes are compared first, so a missing picture is reported as such and the loop below can
    // index both buffers.
    if (decoded.size() != want.size())
        return ::testing::AssertionFailure() << "decoded " << decoded.size() << " bytes, expected " << want.size();
    for (size_t i = 0; i < want.size(); i++)
        if (decoded[i] != want[i])
        {
            // Name the picture, plane and sample of the first difference.
            size_t at = i / (YATZ_BIT_DEPTH > 8 ? 2 : 1);
            for (size_t f = 0; f < expected.size(); f++)
                for (int p = 0; p < 3; p++)
                {
                    const Picture& pic = expected[f];
                    const size_t n = (size_t)pic.planeWidth(p) * pic.planeHeight(p);
                    if (at < n)
                        return ::testing::AssertionFailure()
                               << "decoded output differs at byte " << i << ": picture " << f << ", plane " << p
                               << ", sample (" << at % pic.planeWidth(p) << ", " << at / pic.planeWidth(p) << ")";
                    at -= n;
                }
            return ::testing::AssertionFailure() << "decoded output differs at byte " << i;
        }
    return ::testing::AssertionSuccess();
}

} // namespace yatzlab
