// The multi-pass files in one context: the statistics reader's entries,
// scaling and settings, every damaged form refused with its message, the
// MB-tree records fed into frames (pyramid order, rescaled from another
// size, past the first pass's end), and the writer's records read back,
// with failed writes keeping the temporary name.
#include "yatz/common/mc.h"
#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/ratecontrol_stats.h"

#include "tests/yatz/cli_run.h"
#include "tests/yatz/support/statsfixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using yatztest::StatsFixture;

// True for whatever stat finds, a folder included, and false when stat fails for any reason.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(StatsRead, DamagedTextsAreRefusedWithTheirMessage)
{
    for (const auto& e : yatztest::stats_damage_edits())
    {
        SCOPED_TRACE(e.name);
        StatsFixture f;
        ASSERT_TRUE(f.open());
        const std::string text = yatztest::apply_edit(yatztest::stats_text(yatztest::stats_records()), e);
        // Guards the table itself: an edit whose search text no longer occurs in the valid
        // statistics would change nothing, and the case would then test an undamaged file.
        ASSERT_NE(text, yatztest::stats_text(yatztest::stats_records()));
        EXPECT_EQ(f.parse(text), -1);
        // Comparing the whole list checks the wording and also that no second error follows. The
        // recorded messages start with their level letter.
        EXPECT_EQ(f.messages("E"), std::vector<std::string>{ std::string("E:") + e.message });
    }
}

TEST(StatsRead, RecordsFillTheEntriesByInputNumber)
{
    StatsFixture f;
    ASSERT_TRUE(f.open());
    ASSERT_EQ(f.parse(yatztest::stats_text(yatztest::stats_records())), 0);
    // Line 1 has direct=1 while the fixture's direct is automatic.
    EXPECT_EQ(f.messages("EW"), std::vector<std::string>{ "W:direct=auto not used on the first pass\n" });
    EXPECT_EQ(f.h->b_direct_auto_write, 1);
    const yatz_ratecontrol* rc = f.h->rc;
    ASSERT_EQ(rc->num_entries, 4);
    // The rows stand in coding order, while the entries are indexed by input number: the P-frame
    // is input 3 but output 1. In each row the three macroblock counts add up to 48, the 8x6
    // macroblocks of 128x96.
    const struct
    {
        int   in, out, slice_type, frame_type, is_reference;
        float q;
        int   tex, mv, misc, imb, pmb, smb;
        char  direct;
        int   refs;
        int   ref0;
        int   denoms[2];
    } rows[] = {
        { 0, 0, YATZ_SLICE_TYPE_I, YATZ_TYPE_IDR, 1, 22, 4000, 100, 50, 48, 0, 0, '-', 0, 0, { -1, -1 } },
        { 3, 1, YATZ_SLICE_TYPE_P, YATZ_TYPE_P, 1, 25, 900, 300, 40, 4, 30, 14, '-', 1, 40, { 6, 5 } },
        { 2, 2, YATZ_SLICE_TYPE_B, YATZ_TYPE_BREF, 1, 27, 300, 200, 30, 1, 20, 27, 's', 2, 30, { -1, -1 } },
        { 1, 3, YATZ_SLICE_TYPE_B, YATZ_TYPE_B, 0, 29, 100, 90, 20, 0, 10, 38, 't', 1, 12, { 5, -1 } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.in);
        const yatz_ratecontrol_entry& e = rc->entries[r.in];
        // Both arrays must lead to the same entry, by address and not just by equal values.
        EXPECT_EQ(rc->entries_by_output[r.out], &e);
        EXPECT_EQ(e.slice_type, r.slice_type);
        EXPECT_EQ(e.frame_type, r.frame_type);
        EXPECT_EQ(e.is_reference, r.is_reference);
        // The file holds a QP and the entry a linear scale that doubles every 6 QP. At 8 bits, q
        // 22 gives 0.85 x 2^(10/6), about 2.70. Each further bit of depth shifts the QP by 6.
        EXPECT_NEAR(e.first_pass_qscale, 0.85 * pow(2.0, (r.q - 12.0 - 6 * (YATZ_BIT_DEPTH - 8)) / 6.0), 1e-4);
        EXPECT_EQ(e.tex_bits, r.tex);
        EXPECT_EQ(e.mv_bits, r.mv);
        EXPECT_EQ(e.misc_bits, r.misc);
        EXPECT_EQ(e.intra_mbs, r.imb);
        EXPECT_EQ(e.inter_mbs, r.pmb);
        EXPECT_EQ(e.skip_mbs, r.smb);
        EXPECT_EQ(e.direct_choice, r.direct);
        EXPECT_EQ(e.duration, 2);
        EXPECT_EQ(e.cpb_duration, 2);
        EXPECT_EQ(e.ref_usage_count, r.refs);
        // An intra frame lists no references, so there is no first count to compare.
        if (r.refs)
        {
            EXPECT_EQ(e.ref_usage[0], r.ref0);
        }
        EXPECT_EQ(e.weight_denoms[0], r.denoms[0]);
        EXPECT_EQ(e.weight_denoms[1], r.denoms[1]);
    }
    // Each weight is a scale and an offset for one plane. Luma has denominator 2^6, so 70 means
    // 70/64; planes 1 and 2 share 2^5, so 60 and 66 are taken over 32.
    const yatz_ratecontrol_entry& p = rc->entries[3];
    EXPECT_EQ(p.weights[0][0], 70);
    EXPECT_EQ(p.weights[0][1], -3);
    EXPECT_EQ(p.weights[1][0], 60);
    EXPECT_EQ(p.weights[1][1], 1);
    EXPECT_EQ(p.weights[2][0], 66);
    EXPECT_EQ(p.weights[2][1], -2);
    EXPECT_EQ(rc->entries[2].ref_usage[1], 8);
    EXPECT_EQ(rc->entries[1].weights[0][0], 40);
    // The mean coded QP (21.5 + 24.6 + 26.7 + 28.9) / 4 = 25.425, rounded.
    EXPECT_EQ(f.h->pps->pic_init_qp, 25);
    // The file's b-adapt replaces the setting.
    EXPECT_EQ(f.h->param.i_b_adapt, 1);
}

TEST(StatsRead, StitchableStreamsKeepTheirInitialQp)
{
    StatsFixture f;
    f.h->param.b_stitchable = 1;
    ASSERT_TRUE(f.open());
    ASSERT_EQ(f.parse(yatztest::stats_text(yatztest::stats_records())), 0);
    // The same text gives 25 without the flag. Streams that are to be joined need matching
    // parameter sets, so this value must not follow the content of one of them.
    EXPECT_EQ(f.h->pps->pic_init_qp, 26);
}

TEST(StatsRead, FirstPassAtAnotherSizeScalesCountsAndBits)
{
    // Four times the area: counts by 0.25, bits by 0.25^0.7.
    StatsFixture f;
    ASSERT_TRUE(f.open());
    ASSERT_EQ(f.parse(yatztest::stats_text(yatztest::stats_records(), "256x192")), 0);
    const yatz_ratecontrol_entry& e = f.h->rc->entries[3];
    // About 0.379. The products are cut, not rounded: 900 gives 341, 300 gives 113 and 40 gives
    // 15.
    const float bits = powf(0.25f, 0.7f);
    EXPECT_EQ(e.tex_bits, (int)(900 * bits));
    EXPECT_EQ(e.mv_bits, (int)(300 * bits));
    EXPECT_EQ(e.misc_bits, (int)(40 * bits));
    EXPECT_EQ(e.intra_mbs, 1);
    // 30 x 0.25 = 7.5 is cut to 7, and 14 x 0.25 = 3.5 below to 3. The three counts then add up to
    // 11, not to the 12 that a quarter of 48 would give, so no exact sum can be relied on after
    // scaling.
    EXPECT_EQ(e.inter_mbs, 7);
    EXPECT_EQ(e.skip_mbs, 3);
}

TEST(StatsRead, FrameTotalAgainstTheFirstPass)
{
    // A total of 0 means the length is not known and nothing is compared. Fewer frames than the 4
    // recorded only warn, since each one still has an entry; a fifth frame would have none, so
    // that total is refused.
    const struct
    {
        int         total;
        int         ret;
        const char* message;
    } rows[] = {
        { 0, 0, nullptr },
        { 4, 0, nullptr },
        { 2, 0, "W:2nd pass has fewer frames than 1st pass (2 vs 4)\n" },
        { 5, -1, "E:2nd pass has more frames than 1st pass (5 vs 4)\n" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.total);
        StatsFixture f;
        // A fixed direct mode keeps out the direct=auto warning that the fixture's default brings
        // with this text, so the list below holds nothing but the message on the frame total.
        f.h->param.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
        f.h->param.i_frame_total = r.total;
        ASSERT_TRUE(f.open());
        EXPECT_EQ(f.parse(yatztest::stats_text(yatztest::stats_records())), r.ret);
        EXPECT_EQ(f.messages("EW"), r.message ? std::vector<std::string>{ r.message } : std::vector<std::string>{});
    }
}

TEST(StatsRead, LosslessFirstPassWarnsAnAverageBitrate)
{
    // The first pass is the same for both methods. Only the average bitrate has to predict sizes
    // from its records, so a constant QP stays silent.
    for (int method : { YATZ_RC_ABR, YATZ_RC_CQP })
    {
        StatsFixture f;
        f.h->param.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
        f.h->param.rc.i_method = method;
        f.h->param.rc.i_bitrate = 500;
        ASSERT_TRUE(f.open());
        std::string text = yatztest::stats_text(yatztest::stats_records());
        // The 8 is the length of the replaced text. If the fixture's options ever lose this key,
        // find returns npos and replace throws, so the test cannot pass on an unchanged text.
        text.replace(text.find("crf=23.0"), 8, "qp=0");
        EXPECT_EQ(f.parse(text), 0);
        EXPECT_EQ(f.messages("EW"), method == YATZ_RC_ABR ? std::vector<std::string>{ "W:1st pass was lossless, bitrate "
                                                                                      "prediction will be inaccurate\n" }
                                                          : std::vector<std::string>{});
    }
}

TEST(StatsRead, MissingOptionalKeysAreAccepted)
{
    for (const char* key : { "bframes=3", "keyint=250", "interlaced=0", "b_adapt=1" })
    {
        SCOPED_TRACE(key);
        StatsFixture f;
        // The b_adapt case runs with no B-frames set, the other cases with the 3 that the file
        // names.
        f.h->param.i_bframes = key == std::string("b_adapt=1") ? 0 : 3;
        ASSERT_TRUE(f.open());
        std::string text = yatztest::stats_text(yatztest::stats_records());
        text.erase(text.find(key), strlen(key));
        // With the setting at 0, the file's bframes=3 would contradict it, so that key goes as
        // well and leaves nothing to compare.
        if (!f.h->param.i_bframes)
            text.erase(text.find("bframes=3"), 9);
        EXPECT_EQ(f.parse(text), 0);
        EXPECT_EQ(f.messages("E"), std::vector<std::string>{});
    }
}

TEST(StatsRead, LookaheadDepthFromTheFileStaysInTheOpenWindow)
{
    // The window of the open is max(bframes 3, rc-lookahead) with the tree.
    const struct
    {
        // With the tree on, the result is the file's depth limited to the window fixed at the
        // open. Open depth 0 still gives a window of 3 for the B-frames, so 40 becomes 3; a window
        // of 20 cuts 40 to 20 but lets 10 through; -5 rises to 0; and 300 with 500 ends at 250.
        // With the tree off the setting stays at 20, whatever the file says.
        int open_depth, file_depth, mbtree, expect;
    } rows[] = {
        { 0, 40, 1, 3 }, { 20, 40, 1, 20 }, { 20, 10, 1, 10 }, { 20, -5, 1, 0 }, { 300, 500, 1, 250 }, { 20, 40, 0, 20 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.file_depth);
        StatsFixture f;
        f.h->param.rc.i_rc_lookahead = r.open_depth;
        ASSERT_TRUE(f.open(r.mbtree));
        std::string text = yatztest::stats_text(yatztest::stats_records());
        text.replace(text.find("rc_lookahead=40"), 15, "rc_lookahead=" + std::to_string(r.file_depth));
        ASSERT_EQ(f.parse(text), 0);
        EXPECT_EQ(f.h->param.rc.i_rc_lookahead, r.expect);
    }
}

// The message names the file that is missing: the statistics file, also
// when the MB-tree file beside it is missing too.
TEST(StatsRead, MissingFilesAreRefused)
{
    const std::string path = testsupport::tempPath("missing.log");
    for (int mbtree : { 0, 1 })
        for (bool stats_there : { false, true })
        {
            // Without the tree the statistics file is all that is needed, so this combination
            // would be no failure.
            if (!mbtree && stats_there)
                continue;
            SCOPED_TRACE(std::to_string(mbtree) + (stats_there ? " statistics there" : " nothing there"));
            StatsFixture f;
            ASSERT_TRUE(f.open(mbtree));
            // Both names are cleared in each round, because the round before may have left a
            // statistics file that would hide the error expected here.
            unlink(path.c_str());
            unlink((path + ".mbtree").c_str());
            if (stats_there)
                testsupport::writeFile(path, yatztest::stats_text(yatztest::stats_records()));
            // The parameter is a plain char pointer, so it gets a writable copy with its own
            // terminating zero, which has to live until the read is done.
            std::vector<char> name(path.begin(), path.end());
            name.push_back(0);
            f.h->param.rc.psz_stat_in = name.data();
            // This goes through the call that opens the files by name; the tree file is looked for
            // under the same name with .mbtree added.
            EXPECT_EQ(yatz_ratecontrol_stats_read(f.h), -1);
            EXPECT_EQ(f.messages("E"), std::vector<std::string>{ stats_there
                                                                     ? "E:ratecontrol_init: can't open mbtree stats file\n"
                                                                     : "E:ratecontrol_init: can't open stats file\n" });
        }
    unlink(path.c_str());
}

// The rescaler's filter of one direction: per destination position j a
// tent of half-width src / dst (1 when enlarging) around about
// (j + 0.5) x src / dst - 0.5, sampled at `taps` source positions
// from the truncated (2 - taps) / 2 + centre, normalised.
struct ReferenceFilter
{
    int                              taps;
    std::vector<int>                 first;
    std::vector<std::vector<double>> weights;

    ReferenceFilter(double src, double dst, int src_mbs, int dst_mbs)
    {
        // Shrinking needs enough taps to span the widened tent: 120 to 80 gives 1 + 319 / 80 = 4,
        // and 68 to 45 gives 1 + 180 / 45 = 5, in whole-number division. Enlarging uses 3. The
        // counts are whole macroblocks, while src and dst may be fractions.
        taps = src > dst ? 1 + (2 * src_mbs + dst_mbs - 1) / dst_mbs : 3;
        const float inc = (float)(src / dst);
        const double reach = inc > 1 ? src / dst : 1;
        // The centre steps by inc in single precision, as the encoder's:
        // positions on a boundary follow its rounding.
        float centre = 0.5f * inc - 0.5f;
        for (int j = 0; j < dst_mbs; j++, centre += inc)
        {
            // The cast cuts towards zero and does not round down. With 5 taps and a first centre
            // of 0.25 the sum is -1.25, which gives -1 where a floor would give -2.
            const int f = (int)((2 - taps) * 0.5f + centre);
            std::vector<double> w(taps);
            double sum = 0;
            // For that first position the samples -1 to 3 lie 1.25, 0.25, 0.75, 1.75 and 2.75 from
            // the centre. With a reach of 1.5 they weigh 1/6, 5/6, 1/2, 0 and 0; divided by their
            // sum of 1.5 this is 1/9, 5/9 and 1/3.
            for (int k = 0; k < taps; k++)
                sum += w[k] = std::max(0.0, 1 - std::fabs(f + k - centre) / reach);
            for (double& v : w)
                v /= sum;
            first.push_back(f);
            weights.push_back(w);
        }
    }

    // The source line (clamped at its ends) filtered to the destination.
    std::vector<double> apply(const std::vector<double>& line) const
    {
        std::vector<double> out;
        const int n = (int)line.size();
        for (size_t j = 0; j < first.size(); j++)
        {
            double v = 0;
            // Positions outside the line repeat its end sample, which then counts with several
            // weights: when position -1 is read as 0, the first sample of that filter gets 1/9 +
            // 5/9 = 2/3.
            for (int k = 0; k < taps; k++)
                v += line[std::min(std::max(first[j] + k, 0), n - 1)] * weights[j][k];
            out.push_back(v);
        }
        return out;
    }
};

// From 1920x1080 to 1280x720 (120x68 to 80x45 macroblocks, 4 taps across
// and 5 down), and enlarging.
TEST(MbtreeRescale, FiltersFrom1080pTo720p)
{
    const struct
    {
        // Sizes in macroblocks before rounding up: 1080 lines are 67.5 macroblocks but are stored
        // as 68 rows. The ratio comes from the exact sizes, the number of taps from the whole
        // ones.
        float src, dst;
        int   src_mbs, dst_mbs, taps, first0;
        float first_row[5];
    } rows[] = {
        { 120.0f, 80.0f, 120, 80, 4, 0, { 0.625f, 0.375f, 0, 0, 0 } },
        { 67.5f, 45.0f, 68, 45, 5, -1, { 1.0f / 9, 5.0f / 9, 1.0f / 3, 0, 0 } },
        { 80.0f, 120.0f, 80, 120, 3, 0, { 1, 0, 0, 0, 0 } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.dst_mbs);
        int taps = 0;
        float* coeffs = nullptr;
        int* pos = nullptr;
        ASSERT_EQ(yatz_mbtree_filter_init(r.src, r.dst, r.src_mbs, r.dst_mbs, &taps, &coeffs, &pos), 0);
        // This has to stop the test on a mismatch, because taps sets the stride of the
        // coefficients and the bound of the loop over first_row.
        ASSERT_EQ(taps, r.taps);
        EXPECT_EQ(pos[0], r.first0);
        for (int k = 0; k < taps; k++)
            EXPECT_NEAR(coeffs[k], r.first_row[k], 1e-6) << k;
        // The literal rows above check only the first position; the reference covers the rest,
        // where the stepped centre gathers rounding.
        const ReferenceFilter ref(r.src, r.dst, r.src_mbs, r.dst_mbs);
        for (int j = 0; j < r.dst_mbs; j++)
        {
            // Positions must match exactly, since a shift by one would move every weight. The
            // coefficients get a tolerance, as the reference sums in double.
            ASSERT_EQ(pos[j], ref.first[j]) << j;
            for (int k = 0; k < taps; k++)
                ASSERT_NEAR(coeffs[j * taps + k], ref.weights[j][k], 1e-5) << j << "," << k;
        }
        // The filter's two arrays belong to the caller, who frees them with the library's own
        // function.
        yatz_free(coeffs);
        yatz_free(pos);
    }
}

// A fixture reading MB-tree records for the four frames of stats_records().
struct MbtreeFixture : StatsFixture
{
    std::vector<float>    offsets;
    std::vector<uint16_t> inv_qscale;
    yatz_frame            frame{};

    // Prepares a context up to the first frame's read and returns false if any step fails. The
    // frame size must be set before the call, because the buffers and the filters follow it; size
    // is what the statistics name as the first pass's picture.
    bool start(const std::string& records, const std::string& size = "128x96")
    {
        yatz_param& p = h->param;
        p.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
        p.rc.i_aq_mode = 1;
        // At strength 0 adaptive quantisation adds nothing of its own, so frames without a record
        // end up with exactly the offsets the caller passes in.
        p.rc.f_aq_strength = 0;
        if (!open(true) || parse(yatztest::stats_text(yatztest::stats_records(), size)) < 0)
            return false;
        p.analyse.i_weightp = 0; // plain adaptive quantisation reads no pixels
        yatz_mc_init_mbtree_kernels(&h->mc);
        h->frames.b_have_lowres = 1;
        const std::string path = testsupport::tempPath("in.mbtree");
        testsupport::writeFile(path, records);
        h->rc->mbtree_in = fopen(path.c_str(), "rb");
        // No test expects -99, so a macroblock that the read leaves out shows up in the
        // comparisons.
        offsets.assign(h->mb.i_mb_count, -99.0f);
        inv_qscale.assign(h->mb.i_mb_count, 0);
        // Both pointers share one buffer, so the tests find the result in the same place whether
        // it comes from a record or from plain adaptive quantisation.
        frame.f_qp_offset = offsets.data();
        frame.f_qp_offset_aq = offsets.data();
        frame.i_inv_qscale_factor = inv_qscale.data();
        // Comes after the parse, which supplies the first pass's size for the record length and
        // the rescaling.
        return h->rc->mbtree_in && yatz_ratecontrol_mbtree_init(h) == 0;
    }

    int read(int input_number, float* quant_offsets = nullptr)
    {
        frame.i_frame = input_number;
        return yatz_macroblock_tree_read(h, &frame, quant_offsets);
    }
};

// One record: the type byte and the values v(i) big-endian in 8.8.
std::string mbtree_record(int type, int mbs, float base)
{
    std::string r(1, (char)type);
    for (int i = 0; i < mbs; i++)
    {
        // Steps of a quarter are exact in 8.8, so unscaled reads can be compared for equality:
        // -0.75 is stored as -192, the bytes ff 40. The pattern repeats every 7 values against a
        // row of 8 macroblocks, so neighbouring rows differ and a shifted row is noticed.
        const int16_t v = (int16_t)((base + 0.25f * (i % 7)) * 256);
        r.push_back((char)((uint16_t)v >> 8));
        r.push_back((char)(v & 0xff));
    }
    return r;
}

TEST(MbtreeRead, PyramidOrderUsesBothRecordBuffers)
{
    // Coding order I (input 0), P (input 3), B-ref (input 2); the reads come
    // in input order, so the B-ref's read passes the P record, keeps it in
    // buffer 0 and serves the P from it without a read.
    MbtreeFixture f;
    const int mbs = 48;
    const std::string file = mbtree_record(2, mbs, -1.0f) + mbtree_record(0, mbs, 2.0f) + mbtree_record(1, mbs, 0.5f);
    ASSERT_TRUE(f.start(file));
    const struct
    {
        int   input;
        float base;
        // The position shows which reads touch the file. A record is 97 bytes: input 0 ends at 97,
        // input 2 reads two records and ends at 291, and input 3 stays at 291 because its record
        // is already in memory.
        long  file_pos;
    } steps[] = {
        { 0, -1.0f, 1 + 2 * mbs }, { 2, 0.5f, 3 * (1 + 2 * mbs) }, { 3, 2.0f, 3 * (1 + 2 * mbs) },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.input);
        ASSERT_EQ(f.read(s.input), 0);
        EXPECT_EQ(ftell(f.h->rc->mbtree_in), s.file_pos);
        for (int i = 0; i < mbs; i++)
        {
            ASSERT_EQ(f.offsets[i], s.base + 0.25f * (i % 7)) << i;
            EXPECT_EQ(f.inv_qscale[i], yatz_exp2fix8(f.offsets[i]));
        }
    }
    EXPECT_EQ(f.messages("E"), std::vector<std::string>{});
}

TEST(MbtreeRead, FramesWithoutRecordsGetPlainOffsets)
{
    // Input 1 was no reference in the first pass; input 9 is past its end.
    for (int input : { 1, 9 })
    {
        SCOPED_TRACE(input);
        MbtreeFixture f;
        // The file does hold a valid record, so the position of 0 checked below proves that it was
        // left alone and not merely missing.
        ASSERT_TRUE(f.start(mbtree_record(2, 48, 1.0f)));
        std::vector<float> quant(48, 0.75f);
        ASSERT_EQ(f.read(input, quant.data()), 0);
        EXPECT_EQ(ftell(f.h->rc->mbtree_in), 0);
        for (int i = 0; i < 48; i++)
            ASSERT_EQ(f.offsets[i], 0.75f) << i;
        EXPECT_EQ(f.messages("E"), std::vector<std::string>{});
    }
}

TEST(MbtreeRead, BrokenFilesFailTheFrame)
{
    const int mbs = 48;
    const struct
    {
        // A single record of the wrong type is no error, since it may belong to a frame shown
        // later; it is kept and the next one is read. TwoWrongTypes fails on the second mismatch,
        // for the B-ref of type 1. WrongThenShort passes over a type 2 record and then finds only
        // 9 of the 97 bytes that the P-frame needs.
        const char* name;
        std::string file;
        int         input;
        const char* message;
    } rows[] = {
        { "Truncated", mbtree_record(2, mbs, 0).substr(0, 50), 0, "E:Incomplete MB-tree stats file.\n" },
        { "Empty", "", 0, "E:Incomplete MB-tree stats file.\n" },
        { "TwoWrongTypes", mbtree_record(0, mbs, 0) + mbtree_record(0, mbs, 0), 2,
          "E:MB-tree frametype 0 doesn't match actual frametype 1.\n" },
        { "WrongThenShort", mbtree_record(2, mbs, 0) + mbtree_record(1, mbs, 0).substr(0, 9), 3,
          "E:Incomplete MB-tree stats file.\n" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        MbtreeFixture f;
        // Opening succeeds even for the empty file: the damage only shows when a frame asks for
        // its record.
        ASSERT_TRUE(f.start(r.file));
        EXPECT_EQ(f.read(r.input), -1);
        EXPECT_EQ(f.messages("E"), std::vector<std::string>{ r.message });
    }
}

TEST(MbtreeRead, RecordsOfA1080pPassAreRescaledTo720p)
{
    MbtreeFixture f;
    yatz_param& p = f.h->param;
    // The size is changed before start(), so the 3600 offsets and both filters are made for 80x45
    // macroblocks and not for the fixture's 8x6.
    p.i_width = 1280;
    p.i_height = 720;
    f.h->mb.i_mb_width = f.h->mb.i_mb_stride = 80;
    f.h->mb.i_mb_height = 45;
    f.h->mb.i_mb_count = 3600;
    const int src_w = 120, src_h = 68;
    // A record of pseudo-random offsets (whole 1/256 steps, so the 8.8
    // form holds them exactly), filtered across then down.
    std::vector<std::vector<double>> source(src_h, std::vector<double>(src_w));
    std::string file(1, (char)2);
    uint32_t seed = 12345;
    for (int y = 0; y < src_h; y++)
        for (int x = 0; x < src_w; x++)
        {
            seed = seed * 1103515245u + 12345u;
            // The upper bits of the generator give whole numbers from -1024 to 1023, offsets from
            // -4 to just under 4. The shift goes through an unsigned type so that negative values
            // split cleanly into two bytes.
            const int16_t v = (int16_t)((int)(seed >> 16) % 2048 - 1024);
            source[y][x] = v / 256.0;
            file.push_back((char)((uint16_t)v >> 8));
            file.push_back((char)(v & 0xff));
        }
    ASSERT_TRUE(f.start(file, "1920x1080"));
    EXPECT_EQ(f.h->rc->mbtree_rescale, 1);
    EXPECT_EQ(f.h->rc->mbtree_src_mbs, src_w * src_h);
    EXPECT_EQ(f.h->rc->mbtree_filter_taps[0], 4);
    EXPECT_EQ(f.h->rc->mbtree_filter_taps[1], 5);
    ASSERT_EQ(f.read(0), 0);
    // The whole record of 1 + 2 x 8160 bytes is consumed, its length taken from the source size
    // and not from the smaller picture.
    EXPECT_EQ(ftell(f.h->rc->mbtree_in), (long)file.size());
    // The vertical ratio uses 67.5, not the 68 stored rows; with 68 the sampling positions would
    // drift down the picture.
    const ReferenceFilter across(120.0, 80.0, src_w, 80), down(67.5, 45.0, src_h, 45);
    std::vector<std::vector<double>> mid;
    for (const auto& row : source)
        mid.push_back(across.apply(row));
    for (int x = 0; x < 80; x++)
    {
        std::vector<double> column;
        for (int y = 0; y < src_h; y++)
            column.push_back(mid[y][x]);
        const std::vector<double> out = down.apply(column);
        // The offsets lie in raster order, 80 to a row. The tolerance covers the encoder's single
        // precision over two filter passes.
        for (int y = 0; y < 45; y++)
            ASSERT_NEAR(f.offsets[y * 80 + x], out[y], 1e-4) << x << "," << y;
    }
}

// A writing context: frames of the fixture's size written through the
// frame-end call's writer.
struct WriteFixture : StatsFixture
{
    std::string           name;
    // The context keeps a pointer to this text and needs it until the end, when the temporary
    // files are renamed, so it is a member and not a local of start().
    std::vector<char>     name_text;
    yatz_frame            fenc{};
    yatz_frame            fdec{};
    std::vector<float>    qp_offset;
    yatz_weight_fn        kernel_table[6] = {};

    bool start(bool mbtree)
    {
        name = testsupport::tempPath("out.log");
        // Files left by an earlier run would make the exists() checks meaningless, so all four
        // names are removed first.
        for (const std::string& n : { name, name + ".temp", name + ".mbtree", name + ".mbtree.temp" })
            unlink(n.c_str());
        name_text.assign(name.begin(), name.end());
        name_text.push_back(0);
        yatz_param& p = h->param;
        p.rc.psz_stat_out = name_text.data();
        p.rc.b_stat_write = 1;
        p.rc.b_mbtree = mbtree;
        yatz_mc_init_mbtree_kernels(&h->mc);
        qp_offset.assign(48, 0);
        // The offsets run from -2.5 to 3.375 in steps of 1/8, which 8.8 holds exactly.
        for (int i = 0; i < 48; i++)
            qp_offset[i] = -2.5f + 0.125f * i;
        fenc.f_qp_offset = qp_offset.data();
        h->fenc = &fenc;
        h->fdec = &fdec;
        return yatz_ratecontrol_new(h) == 0;
    }
    // Some tests end the context themselves to look at the files afterwards, so this call can be
    // the second one and must then find nothing left to do. It also follows a start() that failed.
    ~WriteFixture() { yatz_ratecontrol_delete(h); } // before the name goes

    // Codes the frame with these values and writes its records.
    int frame(int in, int out, int type, int kept, int poc, const int (&counts)[6], int refs, const int* ref_counts,
              const int (*weights)[3], bool chroma)
    {
        fenc.i_frame = in;
        fenc.i_poc = poc;
        fenc.i_duration = fenc.i_cpb_duration = 2;
        fdec.b_kept_as_ref = kept;
        // The QPs are derived from the input number, so a record written under the wrong frame is
        // visible in the text: input 2 gives q:22.00 and aq:21.50.
        fdec.f_qp_avg_rc = 20.0f + in;
        fdec.f_qp_avg_aq = 19.5f + in;
        h->i_frame = out;
        h->sh.i_type = type;
        yatz_frame_stats& st = h->stat_frame;
        // The statistics and, further down, the weights are cleared for each frame, so nothing
        // from the frame before can slip into a record.
        st = yatz_frame_stats{};
        st.tex_bits = counts[0];
        st.mv_bits = counts[1];
        st.misc_bits = counts[2];
        st.mb_count_i = counts[3];
        st.mb_count_p = counts[4];
        st.mb_count_skip = counts[5];
        h->i_ref[0] = refs;
        for (int i = 0; i < refs; i++)
            st.mb_count_ref[0][i] = ref_counts[i];
        for (auto& plane : h->sh.weight[0])
            plane = yatz_weight{};
        // Without chroma only plane 0 gets a weight. With it, planes 1 and 2 need equal
        // denominators, because the text has room for just one that serves both.
        if (weights)
            for (int plane = 0; plane < (chroma ? 3 : 1); plane++)
            {
                yatz_weight& w = h->sh.weight[0][plane];
                w.log2_denom = weights[plane][0];
                w.scale = weights[plane][1];
                w.offset = weights[plane][2];
                w.weight_kernels = kernel_table;
            }
        return yatz_ratecontrol_stats_write_frame(h);
    }
};

TEST(StatsWrite, RecordsAreReadBackByTheReader)
{
    // Declared outside the block so that the text outlives the writing context, which is gone
    // before the reader starts.
    std::string stats;
    {
        WriteFixture f;
        f.h->param.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
        ASSERT_TRUE(f.start(true));
        EXPECT_TRUE(exists(f.name + ".temp"));
        EXPECT_TRUE(exists(f.name + ".mbtree.temp"));
        const int luma[1][3] = { { 6, 70, -3 } };
        const int all[3][3] = { { 5, 60, 1 }, { 4, 20, 2 }, { 4, 18, -1 } };
        const int refs_p[2] = { 30, 7 };
        const int refs_b[1] = { 12 };
        // The calls come in coding order, inputs 0, 2, 1 and 3. The B-frame is not kept as a
        // reference, which gives it the small letter b and no tree record.
        ASSERT_EQ(f.frame(0, 0, YATZ_SLICE_TYPE_I, 1, 0, { 4000, 100, 50, 48, 0, 0 }, 0, nullptr, nullptr, false), 0);
        ASSERT_EQ(f.frame(2, 1, YATZ_SLICE_TYPE_P, 1, 4, { 900, 300, 40, 4, 30, 14 }, 2, refs_p, luma, false), 0);
        ASSERT_EQ(f.frame(1, 2, YATZ_SLICE_TYPE_B, 0, 2, { 100, 90, 20, 0, 10, 38 }, 1, refs_b, nullptr, false), 0);
        ASSERT_EQ(f.frame(3, 3, YATZ_SLICE_TYPE_P, 1, 6, { 800, 200, 30, 2, 30, 16 }, 1, refs_b, all, true), 0);
        f.h->i_frame = 4;
        // Until the context ends there is only the temporary name, so a reader cannot pick up a
        // half-written file. Deleting the context moves both files to their final names.
        EXPECT_FALSE(exists(f.name));
        yatz_ratecontrol_delete(f.h);
        EXPECT_FALSE(exists(f.name + ".temp"));
        EXPECT_FALSE(exists(f.name + ".mbtree.temp"));
        stats = testsupport::readFile(f.name);
        // Three reference frames: type byte and 48 values each.
        const std::string tree = testsupport::readFile(f.name + ".mbtree");
        ASSERT_EQ(tree.size(), 3u * (1 + 2 * 48));
        // Type 2 stands for the I-frame and 0 for the two P-frames, at the start of each 97-byte
        // record.
        EXPECT_EQ(tree[0], 2);
        EXPECT_EQ(tree[97], 0);
        EXPECT_EQ(tree[194], 0);
        EXPECT_EQ((uint8_t)tree[1], 0xfd); // -2.5 x 256 = -640 = 0xfd80
        EXPECT_EQ((uint8_t)tree[2], 0x80);
        EXPECT_EQ(f.messages("E"), std::vector<std::string>{});
    }
    ASSERT_EQ(stats.compare(0, 17, "#options: 128x96 "), 0) << stats;
    // Only the records are compared to the letter; of the options line the test fixes no more than
    // its beginning.
    const std::string records = stats.substr(stats.find('\n') + 1);
    // The weight list is the luma denominator, scale and offset, then one chroma denominator
    // followed by a scale and offset for each chroma plane: 5,60,1 and 4,20,2,18,-1.
    EXPECT_EQ(records,
              "in:0 out:0 type:I dur:2 cpbdur:2 q:20.00 aq:19.50 tex:4000 mv:100 misc:50 imb:48 pmb:0 smb:0 d:- ref:;\n"
              "in:2 out:1 type:P dur:2 cpbdur:2 q:22.00 aq:21.50 tex:900 mv:300 misc:40 imb:4 pmb:30 smb:14 d:- "
              "ref:30 7 w:6,70,-3 ;\n"
              "in:1 out:2 type:b dur:2 cpbdur:2 q:21.00 aq:20.50 tex:100 mv:90 misc:20 imb:0 pmb:10 smb:38 d:- "
              "ref:12 ;\n"
              "in:3 out:3 type:P dur:2 cpbdur:2 q:23.00 aq:22.50 tex:800 mv:200 misc:30 imb:2 pmb:30 smb:16 d:- "
              "ref:12 w:5,60,1,4,20,2,18,-1 ;\n");

    // A second context parses what the first one wrote, so a change of the format on one side
    // alone fails here.
    StatsFixture r;
    r.h->param.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
    ASSERT_TRUE(r.open());
    ASSERT_EQ(r.parse(stats), 0);
    const yatz_ratecontrol_entry& p = r.h->rc->entries[2];
    EXPECT_EQ(p.frame_type, YATZ_TYPE_P);
    EXPECT_EQ(p.ref_usage_count, 2);
    EXPECT_EQ(p.weight_denoms[0], 6);
    // The P-frame had a luma weight only, which reads back as -1 for chroma. The last frame below
    // has both.
    EXPECT_EQ(p.weight_denoms[1], -1);
    EXPECT_EQ(r.h->rc->entries[1].frame_type, YATZ_TYPE_B);
    EXPECT_EQ(r.h->rc->entries[3].weight_denoms[1], 4);
    EXPECT_EQ(r.h->rc->entries[3].weights[2][1], -1);
}

// A failed write fails its frame, buffered or not (each frame's record is
// flushed), and nothing gets the final name.
TEST(StatsWrite, FailuresFailTheFrameAndKeepTheFinalName)
{
    for (bool unbuffered : { true, false })
    {
        SCOPED_TRACE(unbuffered);
        WriteFixture f;
        ASSERT_TRUE(f.start(false));
        yatz_ratecontrol* rc = f.h->rc;
        fclose(rc->stats_out);
        // On Linux this device opens normally and refuses every write for lack of space. The
        // temporary file that start() created stays on disk, empty.
        rc->stats_out = fopen("/dev/full", "w");
        ASSERT_TRUE(rc->stats_out);
        // Without a buffer the write itself fails; with one, the error only appears at the flush.
        // The mode has to be set before the stream is used.
        if (unbuffered)
            setvbuf(rc->stats_out, nullptr, _IONBF, 0);
        const int ret = f.frame(0, 0, YATZ_SLICE_TYPE_I, 1, 0, { 1, 1, 1, 48, 0, 0 }, 0, nullptr, nullptr, false);
        EXPECT_EQ(ret, -1);
        f.h->i_frame = 1;
        yatz_ratecontrol_delete(f.h);
        // The file with failed writes keeps its temporary name, and the whole run reports one
        // error.
        EXPECT_TRUE(exists(f.name + ".temp"));
        EXPECT_FALSE(exists(f.name));
        EXPECT_EQ(f.messages("E"), std::vector<std::string>{ "E:ratecontrol_end: stats file could not be written to\n" });
    }
}

TEST(StatsWrite, UnopenableOutputsFailTheOpen)
{
    // A folder in the place of the temporary name of one output.
    for (int mbtree : { 0, 1 })
    {
        SCOPED_TRACE(mbtree);
        WriteFixture f;
        // Must be the same name that start() builds from out.log, or the blocked path would have
        // no effect.
        const std::string blocked = testsupport::tempPath(mbtree ? "out.log.mbtree.temp" : "out.log.temp");
        // Removes what an earlier run may have left, whether a folder or a file, so that mkdir
        // succeeds.
        rmdir(blocked.c_str());
        unlink(blocked.c_str());
        // A folder cannot be opened for writing even by a privileged user, unlike a file with its
        // permissions taken away. It also survives the unlink calls in start().
        ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
        EXPECT_FALSE(f.start(mbtree));
        EXPECT_EQ(f.messages("E"), std::vector<std::string>{ mbtree ? "E:ratecontrol_init: can't open mbtree stats file\n"
                                                                    : "E:ratecontrol_init: can't open stats file\n" });
        // Frees the name again for the other tests that write out.log.
        rmdir(blocked.c_str());
    }
}

} // namespace
