// Pictures of clip content written by the slice writer (analysis, encoding,
// entropy coding, row filtering and the slice cutting and size limits)
// decode in the reference decoder to the writer's own reconstruction.
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/frameend.h"
#include "yatz/encoder/prefix.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/set.h"
#include "yatz/encoder/slicewrite.h"

#include "tests/yatz/mblab.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const int kWidth = 160, kHeight = 96;

struct Row
{
    const char* name;
    bool cabac;
    int slices, maxSize, maxMbs, minMbs;
    int qp; // 8-bit scale
    bool mbaff = false;
};

// A context readied as the open leaves it (the lab's tables, analysis
// costs, deblocking, rate control at constant QP), setting up and writing
// I and P pictures through yatz_slices_write into a deliberately small
// bitstream buffer.
class SliceWriterLab
{
public:
    explicit SliceWriterLab(const Row& r) : lab(param(r)), h(lab.h)
    {
        lab.prepareEncoding();
        yatz_mbcmp_init(&h);
        h.pixf.intra_mbcmp_x3_chroma = h.pixf.intra_mbcmp_x3_8x8c;
        h.i_thread_frames = 1;
        h.mb.b_allow_skip = 1;
        h.b_adaptive_mbaff = h.param.b_interlaced && h.param.analyse.i_subme;
        EXPECT_EQ(yatz_analyse_init_costs(&h), 0);
        yatz_deblock_init(0, &h.deblockf);
        // The chroma slots the open copies for 4:2:0.
        h.deblockf.deblock_chroma[0] = h.deblockf.deblock_h_chroma_420;
        h.deblockf.deblock_chroma_intra[0] = h.deblockf.deblock_h_chroma_420_intra;
        h.deblockf.deblock_chroma_mbaff = h.deblockf.deblock_chroma_420_mbaff;
        h.deblockf.deblock_chroma_intra_mbaff = h.deblockf.deblock_chroma_420_intra_mbaff;
        memset(&rc, 0, sizeof(rc));
        rc.qp_cur = (float)(r.qp + 6 * (YATZ_BIT_DEPTH - 8));
        h.rc = &rc;
        h.out.i_nals_allocated = 2;
        h.out.nal = (yatz_nal*)yatz_malloc(2 * sizeof(yatz_nal));
        h.out.i_bitstream = 4000; // grown at the first row
        h.out.p_bitstream = (uint8_t*)yatz_malloc(h.out.i_bitstream);
        bs_start(&h.out_bs, h.out.p_bitstream, h.out.i_bitstream);
        yatz_nal_start(&h, 7, 3);
        yatz_sps_write(&h.out_bs, h.sps);
        EXPECT_EQ(yatz_nal_end(&h), 0);
        yatz_nal_start(&h, 8, 3);
        yatz_pps_write(&h.out_bs, h.sps, h.pps);
        EXPECT_EQ(yatz_nal_end(&h), 0);
        for (int i = 0; i < 2; i++)
            recon[i] = yatz_frame_new(&h, 1);
    }
    ~SliceWriterLab()
    {
        for (yatz_frame* f : recon)
            yatz_frame_delete(f);
        yatz_analyse_free_costs(&h);
        yatz_free(h.out.nal);
        yatz_free(h.out.p_bitstream);
        yatz_free(h.nal_buffer);
    }

    static yatz_param param(const Row& r)
    {
        yatz_param p = yatzlab::labParam(kWidth, kHeight);
        p.b_cabac = r.cabac;
        p.analyse.i_subme = 7;
        p.analyse.i_me = YATZ_ME_HEX;
        p.analyse.i_merange = 16;
        p.analyse.intra = YATZ_ANALYSE_I4x4;
        p.analyse.inter = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_PSUB16x16;
        p.analyse.b_psy = 0;
        p.analyse.f_psy_rd = 0;
        p.analyse.i_trellis = 0;
        p.i_ref = 1;
        p.rc.i_qp = r.qp;
        p.i_slices = r.slices;
        p.i_slice_max_size = r.maxSize;
        p.i_slice_max_mbs = r.maxMbs;
        p.i_slice_min_mbs = r.minMbs;
        p.i_log = YATZ_LOG_NONE;
        p.b_interlaced = r.mbaff;
        return p;
    }

    // Picture n of the clip: an IDR I picture, or a P picture predicted
    // from the one before. The NAL records it added.
    ::testing::AssertionResult picture(int n, bool idr, std::vector<yatz_nal>& slices)
    {
        ::testing::AssertionResult loaded = yatzlab::loadClipFrame(lab.frame(1), n, kWidth, kHeight);
        if (!loaded)
            return loaded;
        yatz_frame* fdec = recon[n & 1];
        fdec->i_poc = 2 * n;
        fdec->b_kept_as_ref = 1;
        fdec->i_slice_count = 1;
        h.fdec = fdec;
        h.fenc = lab.frame(1);
        h.fenc->i_type = idr ? YATZ_TYPE_IDR : YATZ_TYPE_P;
        h.sh.i_type = idr ? YATZ_SLICE_TYPE_I : YATZ_SLICE_TYPE_P;
        h.i_ref[0] = idr ? 0 : 1;
        h.i_ref[1] = 0;
        h.fref[0][0] = idr ? nullptr : recon[(n - 1) & 1];
        h.i_nal_type = idr ? 5 : 1;
        h.i_nal_ref_idc = idr ? 3 : 2;
        h.i_frame_num = idr ? 0 : n;
        yatz_encoder_slice_setup(&h, (int)rc.qp_cur);
        const int first = h.out.i_nal;
        if (yatz_slices_write(&h))
            return ::testing::AssertionFailure() << "slice writing failed";
        slices.assign(h.out.nal + first, h.out.nal + h.out.i_nal);
        expected.push_back(lab.visible(yatzlab::framePicture(fdec)));
        return ::testing::AssertionSuccess();
    }

    // Every NAL packed; the stream's path.
    std::string save(const std::string& label)
    {
        const int size = yatz_encoder_encapsulate_nals(&h, 0);
        EXPECT_GT(size, 0);
        const std::string path = streamcheck::tempPath("yatz_slicewrite_" + label + ".264");
        EXPECT_TRUE(streamcheck::writeFile(path, std::vector<uint8_t>(h.nal_buffer, h.nal_buffer + size)));
        return path;
    }

    yatzlab::MacroblockLab lab;
    yatz_encoder& h;
    yatz_ratecontrol rc;
    yatz_frame* recon[2];
    std::vector<yatzlab::Picture> expected;
};

TEST(SliceWriter, PicturesDecodeToTheReconstruction)
{
    const Row rows[] = {
        { "cavlc", false, 0, 0, 0, 0, 26 },
        { "cabac", true, 0, 0, 0, 0, 26 },
        { "slices4", true, 4, 0, 0, 0, 24 },
        { "maxsize_cavlc", false, 0, 500, 0, 0, 18 },
        { "maxsize_cabac", true, 0, 500, 0, 0, 18 },
        { "maxmbs", false, 0, 0, 7, 0, 28 },
        { "maxmbs_min", true, 0, 0, 7, 5, 28 },
        { "mbaff_cabac", true, 0, 0, 0, 0, 26, true },
        { "mbaff_cavlc_maxmbs", false, 0, 0, 6, 0, 26, true },
    };
    const int mbs = (kWidth / 16) * (kHeight / 16);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        SliceWriterLab w(r);
        EXPECT_EQ(w.h.sps->frame_mbs_only, !r.mbaff);
        EXPECT_EQ(w.h.sh.b_mbaff, 0); // set by the slice set-up
        for (int n = 0; n < 4; n++)
        {
            SCOPED_TRACE(n);
            std::vector<yatz_nal> slices;
            const bool idr = n == 0 || n == 3;
            ASSERT_TRUE(w.picture(n, idr, slices));
            // IDR picture ids alternate.
            EXPECT_EQ(w.h.sh.i_idr_pic_id, idr ? n == 3 : -1);
            EXPECT_EQ(w.h.sh.i_poc, w.h.sps->poc_type == 0 ? 2 * n : 0);
            EXPECT_EQ(w.h.sh.i_frame_num, idr ? 0 : n);
            EXPECT_EQ(w.h.sh.b_mbaff, (int)r.mbaff);
            // The slices cover the picture in order.
            ASSERT_FALSE(slices.empty());
            EXPECT_EQ(slices.front().first_mb, 0);
            EXPECT_EQ(slices.back().last_mb, mbs - 1);
            // With MBAFF a slice ends on the bottom MB of a pair and the
            // next starts on the top MB of the following pair.
            const int width = kWidth / 16;
            for (size_t i = 1; i < slices.size(); i++)
            {
                const int next = slices[i - 1].last_mb + 1;
                EXPECT_EQ(slices[i].first_mb, r.mbaff && next % width ? next - width : next);
            }
            int counted = 0;
            for (int t = 0; t < YATZ_MB_TYPE_COUNT; t++)
                counted += w.h.stat_frame.i_mb_count[t];
            EXPECT_EQ(counted, mbs);
            if (r.slices)
            {
                // 6 rows in 4 slices end at rows (6k + 2) / 4: 2, 3, 5, 6.
                ASSERT_EQ(slices.size(), 4u);
                const int ends[4] = { 2, 3, 5, 6 };
                for (int k = 0; k < 4; k++)
                    EXPECT_EQ(slices[k].last_mb, ends[k] * kWidth / 16 - 1);
            }
            if (r.maxMbs && r.mbaff)
            {
                EXPECT_EQ((int)slices.size(), (mbs + r.maxMbs - 1) / r.maxMbs);
            }
            else if (r.maxMbs)
            {
                // Slices of 7, the last two cut to leave slice-min-mbs.
                for (size_t i = 0; i + 2 < slices.size(); i++)
                    EXPECT_EQ(slices[i].last_mb - slices[i].first_mb + 1, r.maxMbs);
                EXPECT_GE(slices.back().last_mb - slices.back().first_mb + 1, std::max(r.minMbs, 1));
            }
            if (r.maxSize)
            {
                if (n == 0)
                {
                    EXPECT_GT(slices.size(), 2u); // the I picture needs several
                }
                for (const yatz_nal& s : slices)
                {
                    // The raw payload; escapes are counted by the budget and
                    // checked on the packed stream below.
                    EXPECT_LE(s.payload_size, r.maxSize);
                }
            }
        }
        const std::string path = w.save(r.name);
        if (r.maxSize)
        {
            // Each packed slice NAL (start code excluded) within the limit.
            for (int i = 2; i < w.h.out.i_nal; i++)
                EXPECT_LE(w.h.out.nal[i].payload_size - 4, r.maxSize) << "NAL " << i;
        }
        EXPECT_TRUE(yatzlab::decodesTo(path, w.expected));
    }
}

} // namespace
