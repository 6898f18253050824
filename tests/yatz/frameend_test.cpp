// NAL records and their packing, checked against an independent packer
// written here from the NAL unit syntax (start code or size, header byte,
// emulation prevention); the growth of the record array and of the output
// buffer, with refused allocations; and the reconstruction dump.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/frameend.h"

#include "tests/yatz/support/allocwrap.h"
#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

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
    body.push_back((uint8_t)(ref_idc << 5 | type));
    int zeros = 0;
    for (uint8_t b : raw)
    {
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
        h.thread[0] = &h;
        yatz_bitstream_init(0, &h.bsf);
        h.out.i_nals_allocated = 4;
        h.out.nal = (yatz_nal*)yatz_malloc(4 * sizeof(yatz_nal));
        h.out.i_bitstream = 4096;
        h.out.p_bitstream = (uint8_t*)yatz_malloc(h.out.i_bitstream);
        bs_start(&h.out_bs, h.out.p_bitstream, h.out.i_bitstream);
    }
    ~NalRecords() override
    {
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
        bs_flush(&h.out_bs);
        return yatz_nal_end(&h);
    }

    McContext c_;
};

TEST_F(NalRecords, PackedUnitsMatchTheSyntax)
{
    const std::vector<uint8_t> sps = {0x42, 0, 0, 0x1e, 0x8d};
    const std::vector<uint8_t> sei = {5, 2, 0, 0, 1, 0x80};
    const std::vector<uint8_t> slice = {0x88, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0xff};
    for (int annexb : {1, 0})
    {
        SCOPED_TRACE(annexb ? "annex b" : "size prefixed");
        yatz_encoder& h = c_.h;
        h.param.b_annexb = annexb;
        h.out.i_nal = 0;
        bs_start(&h.out_bs, h.out.p_bitstream, h.out.i_bitstream);
        ASSERT_EQ(nal(6, 0, sei), 0);
        ASSERT_EQ(nal(7, 3, sps), 0);
        ASSERT_EQ(nal(5, 3, slice), 0);
        ASSERT_EQ(nal(1, 2, slice), 0);
        EXPECT_EQ(h.out.nal[2].payload_size, (int)slice.size());
        // Guard bytes follow every raw payload.
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(h.out.nal[3].payload[slice.size() + i], 0xff) << i;
        const int size = yatz_encoder_encapsulate_nals(&h, 0);
        std::vector<uint8_t> want;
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

TEST_F(NalRecords, OutputBufferGrowsToTwiceTheNeedKeepingPackedRecords)
{
    yatz_encoder& h = c_.h;
    h.param.b_annexb = 1;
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
    EXPECT_EQ(h.nal_buffer_size, 2 * (39 + 600 + 12 + 68));
    EXPECT_EQ(std::vector<uint8_t>(h.out.nal[0].payload, h.out.nal[0].payload + 15), first);
    EXPECT_EQ(h.out.nal[2].payload, h.out.nal[0].payload + 39);

    ASSERT_EQ(nal(12, 0, std::vector<uint8_t>(3000, 0xff)), 0);
    g_alloc.reset(0);
    EXPECT_EQ(yatz_encoder_encapsulate_nals(&h, 3), -1);
    g_alloc.reset();
}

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
    EXPECT_EQ(h.out.i_nal, 8);
    EXPECT_EQ(h.out.i_nals_allocated, 8);
}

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
    h.fenc = yatz_frame_pop_unused(&h, 0);
    ASSERT_TRUE(h.fenc);
    int marker = 0;
    h.fenc->opaque = &marker;
    ASSERT_EQ(nal(6, 0, {1, 2}), 0);
    ASSERT_EQ(nal(1, 2, {1, 2, 3, 4, 5}), 0);
    EXPECT_EQ(g_seen.sizes, (std::vector<int>{2, 5}));
    EXPECT_EQ(g_seen.opaque, &marker);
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
        h.param.psz_dump_yuv = (char*)path_.c_str();
    }
    ~Dump() override
    {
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
        yatz_encoder_dump_frame(&h, f);
        yatz_frame_push_unused(&h, f);
    }
    yatz_encoder_dump_close(&h);
    for (int n : numbers)
        EXPECT_EQ(readBack(n), expected(n)) << n;
    EXPECT_EQ(c_.log().find("error"), std::string::npos) << c_.log();
}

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

TEST_F(DumpDeathTest, AFailedWriteIsReportedOnce)
{
    // The file may not grow past 4 KiB: every picture from number 2 on fails.
    auto run = [this] {
        yatz_encoder& h = c_.h;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &lim);
        if (yatz_encoder_dump_open(&h))
            _exit(2);
        for (int n = 5; n < 8; n++)
        {
            yatz_frame* f = picture(n);
            yatz_encoder_dump_frame(&h, f);
            yatz_frame_push_unused(&h, f);
        }
        const std::string want = "error: can't write frame 5 to " + path_ + "\n";
        _exit(c_.log() == want ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

} // namespace
