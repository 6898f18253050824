// A deterministic mutation driver for the readers of the multi-pass files:
// the statistics texts of the damaged-file table and MB-tree records, each
// changed a few times by byte flips, insertions of the format's own
// characters, cuts, copies and extreme numbers, then read. Every read ends
// in success with consistent entries or in a failure with one message; the
// sanitized build checks the memory and arithmetic on the way.
#include "yatz/common/mc.h"
#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/ratecontrol_stats.h"

#include "tests/support/mutate.h"
#include "tests/yatz/support/fuzzcases.h"
#include "tests/yatz/support/statsfixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using yatztest::StatsFixture;

using Random = testsupport::MutationRandom;

// Characters that occur in the records, so that an insertion often leaves text the parser still
// follows for a while. The letters n, a, i and f can also spell nan and inf where a number is
// expected.
const testsupport::MutationAlphabet kStatsAlphabet = { "0123456789-:;, \nwxIiPBbnaf.", testsupport::extreme_numbers() };

std::string mutate(const std::string& text, Random& r) { return testsupport::mutate(text, r, kStatsAlphabet); }

std::vector<std::string> stats_seeds()
{
    const std::string valid = yatztest::stats_text(yatztest::stats_records());
    // The second seed claims a first pass of 256x192, four times the fixture's area, so mutations
    // also reach the scaling of counts and bits.
    std::vector<std::string> seeds = { valid, yatztest::stats_text(yatztest::stats_records(), "256x192") };
    for (const auto& e : yatztest::stats_damage_edits())
        seeds.push_back(yatztest::apply_edit(valid, e));
    return seeds;
}

TEST(StatsFuzz, MutatedStatisticsTextsAreReadOrRefused)
{
    const std::vector<std::string> seeds = stats_seeds();
    // A fixed seed repeats the same texts on every run. A failing case also prints its text, so it
    // can be replayed alone.
    Random r{ 0x2545f491u };
    int accepted = 0, refused = 0;
    const int cases = yatztest::fuzz_cases(20000);
    for (int iteration = 0; iteration < cases; iteration++)
    {
        // A new context for each text: the message count below covers this read only, and a
        // refused text leaves nothing behind for the next.
        StatsFixture f;
        f.h->param.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
        ASSERT_TRUE(f.open(iteration & 1));
        const std::string text = mutate(seeds[r.below(seeds.size())], r);
        const int ret = f.parse(text);
        ASSERT_TRUE(ret == 0 || ret == -1);
        if (ret < 0)
        {
            refused++;
            // Exactly one error: a silent refusal fails here, and so does a second message from a
            // caller further up.
            ASSERT_EQ(f.messages("E").size(), 1u) << text;
            continue;
        }
        accepted++;
        const yatz_ratecontrol* rc = f.h->rc;
        ASSERT_GT(rc->num_entries, 0);
        for (int i = 0; i < rc->num_entries; i++)
        {
            const yatz_ratecontrol_entry& e = rc->entries[i];
            // Mutated output numbers may repeat or leave gaps. A slot left null or pointing
            // outside the entries fails here.
            ASSERT_TRUE(rc->entries_by_output[i] >= rc->entries && rc->entries_by_output[i] < rc->entries + rc->num_entries);
            ASSERT_TRUE(e.tex_bits >= 0 && e.mv_bits >= 0 && e.misc_bits >= 0) << text;
            ASSERT_TRUE(e.intra_mbs >= 0 && e.inter_mbs >= 0 && e.skip_mbs >= 0) << text;
            // -1 means no weight; otherwise this is a log2 denominator from 0 to 7. Index 0 is
            // luma, index 1 is shared by both chroma planes.
            ASSERT_TRUE(e.weight_denoms[0] >= -1 && e.weight_denoms[0] <= 7) << text;
            ASSERT_TRUE(e.weight_denoms[1] >= -1 && e.weight_denoms[1] <= 7) << text;
            ASSERT_TRUE(e.ref_usage_count >= 0 && e.ref_usage_count <= 16);
        }
        // The upper bound grows by 6 per extra bit of depth: 51 at 8 bits, 63 at 10.
        ASSERT_TRUE(f.h->pps->pic_init_qp >= 0 && f.h->pps->pic_init_qp <= 51 + 6 * (YATZ_BIT_DEPTH - 8));
        ASSERT_TRUE(f.h->param.rc.i_rc_lookahead >= 0 && f.h->param.rc.i_rc_lookahead <= 250);
    }
    // The driver reaches both ends.
    EXPECT_GT(accepted, cases / 200);
    // With 20000 cases, each outcome has to occur more than 100 times.
    EXPECT_GT(refused, cases / 200);
}

// Builds one MB-tree record, a type byte and two pseudo-random bytes per macroblock: 97 bytes for
// 48 macroblocks. The set low bit keeps the generator's seed from being zero.
std::string record(int type, int mbs, uint32_t seed)
{
    std::string r(1, (char)type);
    Random g{ seed | 1 };
    for (int i = 0; i < 2 * mbs; i++)
        r.push_back((char)g.next());
    return r;
}

TEST(StatsFuzz, MutatedMbtreeFilesAreReadOrRefused)
{
    // Four frames of stats_records(); the first pass at the fixture's size
    // and at twice it (rescaled).
    Random r{ 0x9e3779b9u };
    const std::string path = testing::TempDir() + "/stats_fuzz_" + std::to_string(YATZ_BIT_DEPTH) + "_" +
                             std::to_string(getpid()) + ".mbtree";
    int failed = 0, read = 0;
    const int cases = yatztest::fuzz_cases(300);
    for (int iteration = 0; iteration < cases; iteration++)
    {
        const bool rescale = iteration & 1;
        const int src_mbs = rescale ? 16 * 12 : 48;
        // The types follow coding order: I, P, then the B-frame kept as a reference. The fourth
        // frame is no reference and has no record.
        std::string file = record(2, src_mbs, r.next()) + record(0, src_mbs, r.next()) + record(1, src_mbs, r.next());
        // Up to three edits; with none the file stays whole and must read well.
        for (int i = 0, n = (int)r.below(4); i < n; i++)
        {
            const size_t at = r.below(file.size() + 1);
            if (r.below(2))
                file.erase(at, r.below(file.size() + 1 - at));
            else if (at < file.size())
                file[at] = (char)r.below(4);
        }
        {
            // The inner block closes the stream, so the bytes are on disk before the file is
            // opened for reading.
            std::ofstream o(path, std::ios::binary | std::ios::trunc);
            o << file;
        }
        StatsFixture f;
        yatz_param& p = f.h->param;
        p.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
        p.rc.i_aq_mode = 1;
        p.rc.f_aq_strength = 0;
        ASSERT_TRUE(f.open(true));
        ASSERT_EQ(f.parse(yatztest::stats_text(yatztest::stats_records(), rescale ? "256x192" : "128x96")), 0);
        p.analyse.i_weightp = 0;
        yatz_mc_init_mbtree_kernels(&f.h->mc);
        f.h->rc->mbtree_in = fopen(path.c_str(), "rb");
        ASSERT_TRUE(f.h->rc->mbtree_in);
        ASSERT_EQ(yatz_ratecontrol_mbtree_init(f.h), 0);
        std::vector<float> offsets(48);
        yatz_frame frame{};
        frame.f_qp_offset = frame.f_qp_offset_aq = offsets.data();
        // Inputs 4 and 5 lie past the four entries of the first pass, and input 1 has no record.
        for (int input = 0; input < 6; input++)
        {
            frame.i_frame = input;
            const int ret = yatz_macroblock_tree_read(f.h, &frame, nullptr);
            ASSERT_TRUE(ret == 0 || ret == -1);
            if (ret < 0)
            {
                failed++;
                ASSERT_EQ(f.messages("E").size(), 1u);
                // Stops at the first failure, because another failing read would add a second
                // message.
                break;
            }
            read++;
            // A signed 8.8 value lies between -128 and just under 128, and a normalised filter
            // without negative weights cannot leave that range.
            for (float v : offsets)
                ASSERT_TRUE(v >= -128.0f && v <= 128.0f) << v;
        }
    }
    unlink(path.c_str());
    EXPECT_GT(failed, cases / 12);
    EXPECT_GT(read, cases);
}

} // namespace
