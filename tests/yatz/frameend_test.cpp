// NAL records and their packing, checked against an independent packer
// written here from the NAL unit syntax (start code or size, header byte,
// emulation prevention); the growth of the record array and of the output
// buffer, with refused allocations; and the reconstruction dump.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/frameend.h"

#include "tests/yatz/support/allocwrap.h"
#include "tests/yatz/support/encodercontext.h"
#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using yatztest::McContext;

// One NAL unit as it must appear in the stream.
std::vector<uint8_t> packed(const std::vector<uint8_t>& raw, int type, int ref_idc, bool annexb, bool long_code)
{
    std::vector<uint8_t> body;
    // The header byte can't take part in a run of zeros, since the types passed here are non-zero,
    // so the zero count below starts with the payload.
    body.push_back((uint8_t)(ref_idc << 5 | type));
    int zeros = 0;
    for (uint8_t b : raw)
    {
        // A payload byte of 0 to 3 after two zeros would read as a start code or an escape, so a 3
        // goes in first and the count restarts. For 0 0 0 0 0 2 this gives 0 0 3 0 0 3 0 2: after
        // the second 3 just one zero precedes the 2, which stays as it is.
        if (zeros >= 2 && b <= 3)
        {
            body.push_back(3);
            zeros = 0;
        }
        body.push_back(b);
        zeros = b ? 0 : zeros + 1;
    }
    std::vector<uint8_t> out;
    if (annexb)
    {
        if (long_code)
            out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
    }
    else
    {
        // The size is big-endian and counts the header byte and the inserted 3s, but not its own
        // four bytes.
        const uint32_t n = (uint32_t)body.size();
        out.insert(out.end(), {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

class NalRecords : public ::testing::Test
{
protected:
    NalRecords() : c_(32, 32)
    {
        yatz_encoder& h = c_.h;
        // The encoder acts as its own first thread, so state reached through thread[0] is the
        // state the tests look at.
        h.thread[0] = &h;
        yatz_bitstream_init(0, &h.bsf);
        // Four records are few enough for a test to reach the growth of the array with its fourth
        // NAL.
        h.out.i_nals_allocated = 4;
        h.out.nal = (yatz_nal*)yatz_malloc(4 * sizeof(yatz_nal));
        h.out.i_bitstream = 4096;
        h.out.p_bitstream = (uint8_t*)yatz_malloc(h.out.i_bitstream);
        bs_start(&h.out_bs, h.out.p_bitstream, h.out.i_bitstream);
    }
    ~NalRecords() override
    {
        // The pointers are read back from the context and not kept from the constructor, because
        // the tests make the code replace the record array and nal_buffer.
        yatz_free(c_.h.out.nal);
        yatz_free(c_.h.out.p_bitstream);
        yatz_free(c_.h.nal_buffer);
    }
    // Writes one NAL of these payload bytes: the result of the end.
    int nal(int type, int ref_idc, const std::vector<uint8_t>& bytes)
    {
        yatz_encoder& h = c_.h;
        yatz_nal_start(&h, type, ref_idc);
        for (uint8_t b : bytes)
            bs_write_bits(&h.out_bs, 8, b);
        // The flush moves pending bits into the buffer before yatz_nal_end takes the payload size
        // from the write position.
        bs_flush(&h.out_bs);
        return yatz_nal_end(&h);
    }

    McContext c_;
};

TEST_F(NalRecords, PackedUnitsMatchTheSyntax)
{
    const std::vector<uint8_t> sps = {0x42, 0, 0, 0x1e, 0x8d};
    // The bytes 0 0 1 need one escape: 6 payload bytes, 1 escape and the header make 8, or 12 with
    // a four-byte start code. The 0 0 0x1e in the SPS needs none, as 0x1e is above 3.
    const std::vector<uint8_t> sei = {5, 2, 0, 0, 1, 0x80};
    // Three escapes are needed here: before the third and the fifth zero of the long run and
    // before the literal 3. The 11 bytes become 14, or 18 with header and short start code and 19
    // with a size prefix.
    const std::vector<uint8_t> slice = {0x88, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0xff};
    for (int annexb : {1, 0})
    {
        SCOPED_TRACE(annexb ? "annex b" : "size prefixed");
        yatz_encoder& h = c_.h;
        h.param.b_annexb = annexb;
        // Both the record count and the bitstream go back to their start, so that the second pass
        // packs the same four NALs from index 0.
        h.out.i_nal = 0;
        bs_start(&h.out_bs, h.out.p_bitstream, h.out.i_bitstream);
        ASSERT_EQ(nal(6, 0, sei), 0);
        ASSERT_EQ(nal(7, 3, sps), 0);
        ASSERT_EQ(nal(5, 3, slice), 0);
        ASSERT_EQ(nal(1, 2, slice), 0);
        // Until the packing, payload_size is the raw length without header, prefix or escapes;
        // afterwards it is the packed length, which the sum at the end relies on.
        EXPECT_EQ(h.out.nal[2].payload_size, (int)slice.size());
        // Guard bytes follow every raw payload.
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(h.out.nal[3].payload[slice.size() + i], 0xff) << i;
        const int size = yatz_encoder_encapsulate_nals(&h, 0);
        std::vector<uint8_t> want;
        // The first unit and the SPS are expected with the four-byte start code, the slices with
        // the three-byte one. Without Annex B the long_code argument has no effect, so one table
        // serves both passes. The totals are 12 + 10 + 18 + 18 = 58 bytes and 12 + 10 + 19 + 19 =
        // 60.
        for (auto part : {packed(sei, 6, 0, annexb, true), packed(sps, 7, 3, annexb, true),
                          packed(slice, 5, 3, annexb, false), packed(slice, 1, 2, annexb, false)})
            want.insert(want.end(), part.begin(), part.end());
        ASSERT_EQ(size, (int)want.size());
        EXPECT_EQ(std::vector<uint8_t>(h.out.nal[0].payload, h.out.nal[0].payload + size), want);
        EXPECT_EQ(h.out.nal[2].long_startcode, 0);
        int sum = 0;
        for (int i = 0; i < 4; i++)
            sum += h.out.nal[i].payload_size;
        EXPECT_EQ(sum, size);
    }
}

// Each filler NAL costs 5 bytes beyond its 0xff bytes with a three-byte start code (code, header,
// stop-bit byte) and 6 with a size prefix. In the row of 401 a full first NAL of 400 would leave 1
// byte, too few for another NAL, so the first shrinks to 391 + 5 = 396 and the second takes the
// last 5.
TEST_F(NalRecords, FillerNalsKeepWithinTheSliceSize)
{
    const struct
    {
        int annexb, sliceMaxSize, filler;
        std::vector<int> bytes; // filler bytes per NAL
    } rows[] = {
        { 1, 400, 1000, { 395, 395, 195 } }, // packed 400, 400 and 200
        { 1, 0, 1000, { 995 } },
        { 0, 0, 10, { 4 } },                  // size prefix, header, stop-bit byte
        { 1, 400, 401, { 391, 0 } },          // the 5 bytes left make an empty NAL
        { 1, 0, 3, { 0 } },                   // an empty filler NAL when the overhead exceeds it
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.filler);
        yatz_encoder& h = c_.h;
        h.param.b_annexb = r.annexb;
        h.param.i_slice_max_size = r.sliceMaxSize;
        h.out.i_nal = 0;
        bs_start(&h.out_bs, h.out.p_bitstream, h.out.i_bitstream);
        // A slice packed before, as frame end finds the picture.
        ASSERT_EQ(nal(1, 2, { 0x88, 0x80 }), 0);
        // The size goes in as the bytes packed so far and comes back increased by the filler, so
        // the difference to the value before is the filler alone.
        int size = yatz_encoder_encapsulate_nals(&h, 0);
        const int before = size;
        ASSERT_EQ(yatz_encoder_write_filler(&h, r.filler, &size), 0);
        ASSERT_EQ(h.out.i_nal, 1 + (int)r.bytes.size());
        std::vector<uint8_t> want;
        for (int f : r.bytes)
        {
            std::vector<uint8_t> raw(f, 0xff);
            // The stop-bit byte ends the payload. Neither it nor 0xff is zero, so filler gets no
            // escapes and its packed length follows from the count alone.
            raw.push_back(0x80);
            const std::vector<uint8_t> part = packed(raw, 12, 0, r.annexb, false);
            want.insert(want.end(), part.begin(), part.end());
        }
        EXPECT_EQ(size - before, (int)want.size());
        // The filler may exceed the request but not fall short of it: a request of 3 yields the
        // smallest NAL, 5 bytes.
        EXPECT_GE(size - before, r.filler);
        // Packed records lie one after another, so reading on from the first filler record covers
        // all the filler NALs.
        EXPECT_EQ(std::vector<uint8_t>(h.out.nal[1].payload, h.out.nal[1].payload + (size - before)), want);
        for (int i = 1; i < h.out.i_nal && r.sliceMaxSize; i++)
        {
            EXPECT_LE(h.out.nal[i].payload_size, r.sliceMaxSize);
        }
    }
}

// A finished picture of a 64x32 4:2:0 encode for the statistics.
struct FinishedPicture
{
    yatztest::EncoderContext c, c0, current;
    yatz_frame fenc{}, fdec{};
    yatz_picture out{};

    FinishedPicture(int type)
    {
        yatz_encoder* h = c.h;
        h->thread[0] = c0.h;
        for (yatz_encoder* e : { h, c0.h, current.h })
        {
            e->param.i_width = 64;
            e->param.i_height = 32;
            e->param.analyse.b_psnr = 1;
            e->param.analyse.b_ssim = 1;
        }
        h->mb.chroma_h_shift = h->mb.chroma_v_shift = 1;
        // 64x32 luma samples are 4 by 2 macroblocks.
        h->mb.i_mb_count = 8;
        h->fenc = &fenc, h->fdec = &fdec;
        h->sh.i_type = type;
        h->i_frame = 7;
        h->i_nal_ref_idc = 2;
        fdec.i_poc = 14;
        fdec.f_qp_avg_aq = 26.5f;
        fenc.f_duration = 0.04f;
        fenc.i_bframes = 2;
        yatz_frame_stats& fs = h->stat_frame;
        // These counts are distinct so that a swapped field shows in the log line; they don't add
        // up to the 8 macroblocks and don't need to.
        fs.mb_count_i = 3, fs.mb_count_p = 10, fs.mb_count_skip = 5;
        fs.i_mb_count[YATZ_P_L0] = 4;
        // The SSIM is a sum over ssim_count windows: 1.9 / 2 = 0.95.
        fs.ssim = 1.9;
        fs.ssim_count = 2;
        // Luma at 30 dB, U and V without error.
        const double peak = (double)YATZ_PIXEL_MAX * YATZ_PIXEL_MAX;
        // PSNR is 10 log10(peak * samples / ssd), so an error of a thousandth of peak * samples
        // gives 10 log10(1000) = 30 dB. Rounding to an integer is why the tests compare with a
        // tolerance.
        fs.ssd[0] = (int64_t)llround(peak * 64 * 32 / 1000);
    }
};

TEST(FrameStatistics, FrameLinePsnrSsimAndTotals)
{
    FinishedPicture f(YATZ_SLICE_TYPE_P);
    f.c0.h->stat.frame_count[YATZ_SLICE_TYPE_P] = 4; // the encoder's totals so far
    yatz_encoder_frame_statistics(f.c.h, f.current.h, 1234, &f.out);
    EXPECT_NEAR(f.out.prop.f_psnr[0], 30.0, 1e-3);
    // Zero error would make the logarithm infinite; the result is capped at 100 instead.
    EXPECT_EQ(f.out.prop.f_psnr[1], 100);
    EXPECT_EQ(f.out.prop.f_psnr[2], 100);
    // All planes: the luma error over 1.5 times the samples.
    EXPECT_NEAR(f.out.prop.f_psnr_avg, 30.0 + 10 * log10(1.5), 1e-3);
    EXPECT_NEAR(f.out.prop.f_ssim, 0.95, 1e-9);
    EXPECT_EQ(f.c.messages("D"), (std::vector<std::string>{
                                     "D:frame=   7 QP=26.50 NAL=2 Slice:P Poc:14  I:3    P:10   SKIP:5    size=1234 "
                                     "bytes PSNR Y:30.00 U:100.00 V:100.00 SSIM Y:0.95000\n" }));
    // Only c0 started with 4 frames, so a count of 5 in all three contexts shows that the totals
    // are updated in thread[0] and then copied, not incremented in each context.
    for (yatz_encoder* e : { f.c.h, f.c0.h, f.current.h })
    {
        const yatz_encoder_stats& st = e->stat;
        EXPECT_EQ(st.frame_count[YATZ_SLICE_TYPE_P], 5);
        EXPECT_EQ(st.frame_size[YATZ_SLICE_TYPE_P], 1234);
        EXPECT_EQ(st.mb_count[YATZ_SLICE_TYPE_P][YATZ_P_L0], 4);
        EXPECT_EQ(st.consecutive_bframes[2], 1);
        // The sums are weighted by the picture's duration: 0.04 * 0.95 = 0.038 for SSIM and 0.04 *
        // 100 = 4 for the U plane.
        EXPECT_NEAR(st.duration_sum[YATZ_SLICE_TYPE_P], 0.04, 1e-6);
        EXPECT_NEAR(st.ssim_sum[YATZ_SLICE_TYPE_P], 0.04 * 0.95, 1e-6);
        EXPECT_NEAR(st.psnr_sum[YATZ_SLICE_TYPE_P][1], 0.04 * 100, 1e-4);
    }
}

// The decay looks at the sum of the old scores and comes before the new ones are added. 3 + 5 = 8
// doesn't exceed the 8 macroblocks, so both are kept; 30 + 51 = 81 does, so they become 27 and 45
// (from 45.9). Adding first would give 32 * 9 / 10 = 28 and not 29.
TEST(FrameStatistics, DirectScoresDecayOnceTheyOutgrowAFrame)
{
    const struct
    {
        int score0, score1;
        int want0, want1;
    } rows[] = {
        { 3, 5, 3 + 2, 5 + 1 },          // 8 MBs: not more than a frame
        { 30, 51, 27 + 2, 45 + 1 },      // nine tenths, truncated
    };
    for (const auto& r : rows)
    {
        FinishedPicture f(YATZ_SLICE_TYPE_B);
        f.c.h->b_direct_auto_write = 1;
        f.c.h->sh.b_direct_spatial_mv_pred = 1;
        f.c.h->stat_frame.i_direct_score[0] = 2;
        f.c.h->stat_frame.i_direct_score[1] = 1;
        f.c0.h->stat.direct_score[0] = r.score0;
        f.c0.h->stat.direct_score[1] = r.score1;
        yatz_encoder_frame_statistics(f.c.h, f.c.h, 100, &f.out);
        EXPECT_EQ(f.c0.h->stat.direct_score[0], r.want0);
        EXPECT_EQ(f.c0.h->stat.direct_score[1], r.want1);
        // The index is the spatial prediction flag set above.
        EXPECT_EQ(f.c0.h->stat.direct_frames[1], 1);
        EXPECT_EQ(f.c0.h->stat.consecutive_bframes[2], 0); // only non-B frames count them
    }
}

TEST_F(NalRecords, OutputBufferGrowsToTwiceTheNeedKeepingPackedRecords)
{
    yatz_encoder& h = c_.h;
    h.param.b_annexb = 1;
    // 100 bytes are less than the first packing needs, so the existing buffer has to be replaced.
    h.nal_buffer_size = 100;
    h.nal_buffer = (uint8_t*)yatz_malloc(100);
    ASSERT_EQ(nal(6, 0, std::vector<uint8_t>(10, 0x11)), 0);
    ASSERT_EQ(nal(1, 2, std::vector<uint8_t>(20, 0x22)), 0);
    // 10 + 20 raw bytes: 45 + 8 + 68 = 121 needed, 242 allocated.
    ASSERT_EQ(yatz_encoder_encapsulate_nals(&h, 0), 15 + 24);
    EXPECT_EQ(h.nal_buffer_size, 242);
    const std::vector<uint8_t> first(h.out.nal[0].payload, h.out.nal[0].payload + 15);
    // A later record packed on its own moves the earlier ones along.
    ASSERT_EQ(nal(12, 0, std::vector<uint8_t>(400, 0xff)), 0);
    ASSERT_EQ(yatz_encoder_encapsulate_nals(&h, 2), 404);
    // The need counts the 39 bytes already packed, half as much again as the 400 new raw bytes, 4
    // for each of the 3 records and the same constant 68: 719, doubled to 1438.
    EXPECT_EQ(h.nal_buffer_size, 2 * (39 + 600 + 12 + 68));
    EXPECT_EQ(std::vector<uint8_t>(h.out.nal[0].payload, h.out.nal[0].payload + 15), first);
    // The earlier records take 15 + 24 = 39 bytes, and the new one follows them directly in the
    // moved buffer.
    EXPECT_EQ(h.out.nal[2].payload, h.out.nal[0].payload + 39);

    // This fourth record also doubles the record array, so it has to be written before allocations
    // are refused; otherwise the failure would come from nal() and not from the packing.
    ASSERT_EQ(nal(12, 0, std::vector<uint8_t>(3000, 0xff)), 0);
    g_alloc.reset(0);
    // An EXPECT and not an ASSERT, so that the reset after it also runs on a mismatch and later
    // tests can allocate again.
    EXPECT_EQ(yatz_encoder_encapsulate_nals(&h, 3), -1);
    g_alloc.reset();
}

// The array grows when a record fills it, not when the next one finds no room, so a free slot is
// ready for the next start. Three records leave the size at 4 and the fourth doubles it to 8.
TEST_F(NalRecords, RecordArrayDoublesWhenFullAndReportsAFailedGrowth)
{
    yatz_encoder& h = c_.h;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(nal(1, 2, {1, 2, 3}), 0);
    EXPECT_EQ(h.out.i_nals_allocated, 4);
    ASSERT_EQ(nal(1, 2, {4, 5, 6}), 0);
    EXPECT_EQ(h.out.i_nals_allocated, 8);
    EXPECT_EQ(h.out.nal[3].payload[0], 4);
    EXPECT_EQ(h.out.nal[0].payload_size, 3);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(nal(1, 2, {7}), 0);
    g_alloc.reset(0);
    EXPECT_EQ(nal(1, 2, {8}), -1);
    g_alloc.reset();
    // The failed growth comes after the record was counted: the array is full with 8 of 8 and has
    // no slot for another NAL.
    EXPECT_EQ(h.out.i_nal, 8);
    EXPECT_EQ(h.out.i_nals_allocated, 8);
}

// What the callback saw. It is kept in a global because pf_nal_ready is a plain function pointer,
// and its opaque argument is itself under test.
struct Seen
{
    std::vector<int> sizes;
    void* opaque = nullptr;
};
Seen g_seen;
void nalReady(yatz_encoder*, yatz_nal* nal, void* opaque)
{
    g_seen.sizes.push_back(nal->payload_size);
    g_seen.opaque = opaque;
}

TEST_F(NalRecords, PerNalCallbackSeesEachRecordAndNothingIsPacked)
{
    yatz_encoder& h = c_.h;
    g_seen = Seen();
    h.param.pf_nal_ready = nalReady;
    // The callback's opaque pointer is taken from the source frame, so fenc must be set before the
    // first NAL ends.
    h.fenc = yatz_frame_pop_unused(&h, 0);
    ASSERT_TRUE(h.fenc);
    int marker = 0;
    h.fenc->opaque = &marker;
    ASSERT_EQ(nal(6, 0, {1, 2}), 0);
    ASSERT_EQ(nal(1, 2, {1, 2, 3, 4, 5}), 0);
    EXPECT_EQ(g_seen.sizes, (std::vector<int>{2, 5}));
    EXPECT_EQ(g_seen.opaque, &marker);
    // With a callback set the result is just the sum of the raw sizes, 2 + 5, with no header or
    // start code, and no output buffer is allocated.
    EXPECT_EQ(yatz_encoder_encapsulate_nals(&h, 0), 7);
    EXPECT_EQ(h.nal_buffer, nullptr);
    yatz_frame_push_unused(&h, h.fenc);
}

// The dump: pictures land at their presentation number times the picture
// size, also past 4 GiB, planar with U before V.
class Dump : public ::testing::Test
{
protected:
    Dump() : c_(48, 32)
    {
        yatz_encoder& h = c_.h;
        h.mb.chroma_h_shift = h.mb.chroma_v_shift = 1;
        path_ = testing::TempDir() + "yatz_dump_" + std::to_string(getpid()) + ".yuv";
        // The parameter points into path_, so the string must not change while the encoder may use
        // it.
        h.param.psz_dump_yuv = (char*)path_.c_str();
    }
    ~Dump() override
    {
        // A test may have closed the dump already or failed to open it, so closing has to accept
        // an encoder without an open dump.
        yatz_encoder_dump_close(&c_.h);
        unlink(path_.c_str());
    }
    yatz_frame* picture(int number)
    {
        yatz_frame* f = yatz_frame_pop_unused(&c_.h, 1);
        EXPECT_TRUE(f);
        f->i_frame = number;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 48; x++)
                f->plane[0][y * f->i_stride[0] + x] = (pixel)((x + y + number) & 0xff);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 24; x++)
            {
                // The frame holds chroma interleaved, U in even and V in odd columns; expected()
                // lists the same values plane by plane. The picture number is part of each sample,
                // so a picture at the wrong offset is noticed.
                f->plane[1][y * f->i_stride[1] + 2 * x] = (pixel)(100 + x + number);
                f->plane[1][y * f->i_stride[1] + 2 * x + 1] = (pixel)(200 - y - number);
            }
        return f;
    }
    std::vector<pixel> expected(int number) const
    {
        std::vector<pixel> v;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 48; x++)
                v.push_back((pixel)((x + y + number) & 0xff));
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 24; x++)
                v.push_back((pixel)(100 + x + number));
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 24; x++)
                v.push_back((pixel)(200 - y - number));
        return v;
    }
    std::vector<pixel> readBack(int64_t number) const
    {
        std::vector<pixel> v(48 * 32 * 3 / 2);
        FILE* f = fopen(path_.c_str(), "rb");
        EXPECT_TRUE(f);
        if (!f)
            return {};
        // The offset is computed in 64 bits: picture 3000000 starts at 3000000 * 2304 = 6912000000
        // samples, which 32 bits can't hold.
        EXPECT_EQ(fseeko(f, (off_t)(number * (int64_t)(v.size() * sizeof(pixel))), SEEK_SET), 0);
        EXPECT_EQ(fread(v.data(), sizeof(pixel), v.size(), f), v.size());
        fclose(f);
        return v;
    }

    McContext c_;
    std::string path_;
};

TEST_F(Dump, PicturesLandInDisplayOrderAlsoPastFourGigabytes)
{
    yatz_encoder& h = c_.h;
    EXPECT_EQ(yatz_encoder_dump_frame_size(&h), (int64_t)(48 * 32 * 3 / 2 * sizeof(pixel)));
    ASSERT_EQ(yatz_encoder_dump_open(&h), 0);
    // 2^32 / 2304 is about 1.9 million: number 3 000 000 lies past 4 GiB.
    const int numbers[] = {2, 0, 1, 3000000};
    for (int n : numbers)
    {
        yatz_frame* f = picture(n);
        EXPECT_EQ(yatz_encoder_dump_frame(&h, f), 0);
        yatz_frame_push_unused(&h, f);
    }
    // Closing comes before the read, so that buffered data is in the file when readBack opens it
    // through its own handle.
    yatz_encoder_dump_close(&h);
    for (int n : numbers)
        EXPECT_EQ(readBack(n), expected(n)) << n;
    EXPECT_EQ(c_.log().find("error"), std::string::npos) << c_.log();
}

// The directory already fails to open for writing, while the device opens but isn't a regular
// file. Both must leave dump_file null, which the fixture's close relies on.
TEST_F(Dump, OpenRefusesWhatCannotHoldTheDump)
{
    yatz_encoder& h = c_.h;
    const struct
    {
        const char* name;
        const char* message;
    } table[] = {
        {"/", "error: dump_yuv: can't write to /\n"},
        {"/dev/null", "error: dump_yuv: incompatible with non-regular file /dev/null\n"},
    };
    for (const auto& t : table)
    {
        c_.clearLog();
        h.param.psz_dump_yuv = (char*)t.name;
        EXPECT_EQ(yatz_encoder_dump_open(&h), -1);
        EXPECT_EQ(c_.log(), t.message);
        EXPECT_EQ(h.dump_file, nullptr);
    }
}

using DumpDeathTest = Dump;

TEST_F(DumpDeathTest, AFailedWriteIsReportedOnceAndFailsEachLaterWrite)
{
    // The file may not grow past 4 KiB: every picture from number 2 on fails.
    auto run = [this] {
        yatz_encoder& h = c_.h;
        // Exceeding the file size limit raises SIGXFSZ, which ends the process by default;
        // ignored, it lets the write fail with an error that the code can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim;
        // The hard limit is lowered too and can't normally be raised again, which is acceptable
        // because run() executes in the child process of EXPECT_EXIT.
        lim.rlim_cur = lim.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &lim);
        if (yatz_encoder_dump_open(&h))
            _exit(2);
        for (int n = 5; n < 8; n++)
        {
            yatz_frame* f = picture(n);
            if (yatz_encoder_dump_frame(&h, f) != -1)
                _exit(3);
            yatz_frame_push_unused(&h, f);
        }
        // The exact comparison proves that frames 6 and 7 failed without a second message. Exit
        // code 1 means a different log, 2 a failed open and 3 a write that didn't return -1.
        const std::string want = "error: can't write frame 5 to " + path_ + "\n";
        _exit(c_.log() == want ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

} // namespace
