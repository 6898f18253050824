// The CABAC counting forms against the writer: the bins the writer codes,
// read back with the standard's decoder from the same context states and
// priced one by one with the entropy table, cost what the count says, for
// coefficient blocks, vector differences, reference indices, the luma
// pattern and mb_qp_delta of the decider's macroblocks; the bins the count
// leaves unadapted and the blocks whose contexts repeat differ as stated;
// and counting leaves the live coder alone.
#include "tests/yatz/mbdecider.h"
#include "tests/yatz/mblab.h"
#include "tests/yatz/support/cabacmodel.h"

#include "yatz/common/bitstream.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/cabac_size.h"
#include "yatz/encoder/cabac.h"
#include "yatz/encoder/cabactables.h"
#include "yatz/encoder/rdo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

// The writer's bins of one element, coded from the given states into a
// buffer and read back with the standard's decoder, each regular bin priced
// in the decoder's state before it and each bypass bin at 256.
class PricedBins
{
public:
    PricedBins(const uint8_t* state, const std::function<void(yatz_cabac*)>& write)
    {
        yatz_cabac cb;
        memcpy(cb.state, state, sizeof cb.state);
        buffer_.assign(8192, 0);
        yatz_cabac_encode_init(&cb, buffer_.data() + 1, buffer_.data() + buffer_.size());
        write(&cb);
        yatz_cabac_encode_flush(&cb);
        written_.assign(cb.state, cb.state + 1024);
        d_.reset(new cabacmodel::Decoder(buffer_.data() + 1, (size_t)(cb.cur - buffer_.data() - 1)));
        for (int i = 0; i < 1024; i++)
            d_->ctx[i] = cabacmodel::fromStateByte(state[i]);
        d_->init();
    }
    int decision(int ctx)
    {
        const uint8_t s = cabacmodel::toStateByte(d_->ctx[ctx]);
        const int b = d_->decision(ctx);
        cost += yatz_cabac_entropy[s ^ b];
        return b;
    }
    int bypass()
    {
        cost += 256;
        return d_->bypass();
    }
    unsigned ueg(int k)
    {
        unsigned v = 0;
        while (bypass())
            v += 1u << k++;
        while (k--)
            v += (unsigned)bypass() << k;
        return v;
    }
    uint8_t state(int ctx) const { return cabacmodel::toStateByte(d_->ctx[ctx]); }
    uint8_t writtenState(int ctx) const { return written_[ctx]; }
    long cost = 0;

private:
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> written_;
    std::unique_ptr<cabacmodel::Decoder> d_;
};

// Tables 9-34 and 9-40 for the categories below 5: coefficients, and the
// significance/last/level context offsets, frame then field.
const int kCount[5] = {16, 15, 16, 4, 15};
const int kCatOffset[5] = {0, 15, 29, 44, 47};
const int kLevelCatOffset[5] = {0, 10, 20, 30, 39};

// Where a block's bins go: coefficients, significance and last contexts by
// position, the level contexts and whether the chroma DC rule applies.
struct Layout
{
    int n;
    std::function<int(int)> sig, last;
    int level;
    bool chromaDc;
};

Layout layout4x4(int cat, int field)
{
    const int sig = (field ? 277 : 105) + kCatOffset[cat];
    const int last = (field ? 338 : 166) + kCatOffset[cat];
    return {kCount[cat], [sig](int i) { return sig + i; }, [last](int i) { return last + i; },
            227 + kLevelCatOffset[cat], cat == 3};
}

// The 8x8 categories and the 4:2:2 chroma DC block (kind 3), with the
// position maps the writer's streams decode with.
Layout layoutShared(int cat, int field)
{
    using namespace yatz_cabac_ctx;
    if (cat == DCT_CHROMA_DC)
    {
        const int sig = kSigOffset[field][cat], last = kLastOffset[field][cat];
        return {8, [sig](int i) { return sig + kDc422Inc[i]; }, [last](int i) { return last + kDc422Inc[i]; },
                kLevelOffset[cat], true};
    }
    const int sig = kSigOffset[field][cat], last = kLastOffset[field][cat];
    return {64, [sig, field](int i) { return sig + kSig8x8[field][i]; },
            [last](int i) { return last + kLast8x8[i]; }, kLevelOffset[cat], false};
}

// Any category: the 8x8 ones and the rest by their offsets, the 4:4:4
// Cb and Cr categories like luma's.
Layout layoutAny(int cat, int field)
{
    using namespace yatz_cabac_ctx;
    if (cat < 5)
        return layout4x4(cat, field);
    if (cat == DCT_LUMA_8x8 || cat == DCT_CHROMAU_8x8 || cat == DCT_CHROMAV_8x8)
        return layoutShared(cat, field);
    const int sig = kSigOffset[field][cat], last = kLastOffset[field][cat];
    return {kCount[(cat - 6) % 4], [sig](int i) { return sig + i; }, [last](int i) { return last + i; },
            kLevelOffset[cat], false};
}

// 7.3.5.3.3 and 9.3.3.1.3: a block read back; returns the levels.
std::vector<int> readBlock(PricedBins& d, const Layout& b)
{
    std::vector<int> significant(b.n, 0), levels(b.n, 0);
    int i = 0;
    for (; i < b.n - 1; i++)
    {
        significant[i] = d.decision(b.sig(i));
        if (significant[i] && d.decision(b.last(i)))
            break;
    }
    if (i == b.n - 1)
        significant[i] = 1;
    int eq1 = 0, gt1 = 0;
    for (int k = i; k >= 0; k--)
    {
        if (!significant[k])
            continue;
        int prefix = 0;
        if (d.decision(b.level + (gt1 ? 0 : std::min(4, 1 + eq1))))
        {
            prefix = 1;
            while (prefix < 14 && d.decision(b.level + 5 + std::min(4 - (int)b.chromaDc, gt1)))
                prefix++;
        }
        int a = prefix + 1;
        if (prefix == 14)
            a += (int)d.ueg(0);
        if (a == 1)
            eq1++;
        else
            gt1++;
        levels[k] = d.bypass() ? -a : a;
    }
    return levels;
}

std::vector<uint8_t> randomStates(std::mt19937& rng)
{
    std::vector<uint8_t> s(1024);
    for (auto& v : s)
        v = (uint8_t)(2 + rng() % 124);
    return s;
}

class CabacCount : public ::testing::Test
{
protected:
    CabacCount() : lab(labParam(32, 32))
    {
        yatz_rdo_init();
    }
    long count(const std::vector<uint8_t>& states, const std::function<void(yatz_cabac*)>& fn,
               std::vector<uint8_t>* after = nullptr)
    {
        yatz_cabac cb;
        memcpy(cb.state, states.data(), 1024);
        cb.bit_cost = 0;
        fn(&cb);
        if (after)
            after->assign(cb.state, cb.state + 1024);
        return cb.bit_cost;
    }
    MacroblockLab lab;
    std::mt19937 rng{36};
};

// Random blocks of every category below 5, frame and field, with levels up
// to escapes past 256 in the Exp-Golomb suffix.
TEST_F(CabacCount, BlocksCostTheWritersBinsAndEndInTheWritersStates)
{
    yatz_encoder* h = &lab.h;
    for (int field = 0; field < 2; field++)
        for (int cat = 0; cat < 5; cat++)
            for (int trial = 0; trial < 200; trial++)
            {
                h->mb.b_interlaced = field;
                const int n = kCount[cat];
                dctcoef l[16] = {};
                const int density = 1 + (int)(rng() % n);
                for (int i = 0; i < n; i++)
                    if ((int)(rng() % n) < density)
                    {
                        const int big = rng() % 8 == 0 ? 600 : rng() % 2 ? 20 : 2;
                        l[i] = (dctcoef)((1 + (int)(rng() % big)) * (rng() % 2 ? 1 : -1));
                    }
                if (trial == 0)
                    memset(l, 0, sizeof l), l[n - 1] = 1; // only at the final position
                if (trial == 1)
                    memset(l, 0, sizeof l), l[n - 1] = -15;
                if (!std::any_of(l, l + n, [](dctcoef c) { return c != 0; }))
                    l[rng() % n] = 3;
                const std::vector<uint8_t> s = randomStates(rng);
                std::vector<uint8_t> after;
                const long counted =
                    count(s, [&](yatz_cabac* cb) { yatz_cabac_block_residual_rd_c(h, cb, cat, l); }, &after);
                PricedBins d(s.data(), [&](yatz_cabac* cb) { yatz_cabac_block_residual_c(h, cb, cat, l); });
                std::vector<int> back = readBlock(d, layout4x4(cat, field));
                for (int i = 0; i < n; i++)
                    ASSERT_EQ(back[i], (int)l[i]) << "cat " << cat << " position " << i;
                ASSERT_EQ(counted, d.cost) << "cat " << cat << " field " << field << " trial " << trial;
                for (int c = 0; c < 1024; c++)
                    ASSERT_EQ(after[c], d.state(c)) << "context " << c;
                // At the final position: no significance or last bin of its
                // own, only the 0 bins of the positions before it and the level.
                const int level = 227 + kLevelCatOffset[cat];
                long zeros = 0;
                for (int i = 0; i < n - 1; i++)
                    zeros += yatz_cabac_entropy[s[layout4x4(cat, field).sig(i)]];
                if (trial == 0) // magnitude 1: the first level bin 0 and the sign
                {
                    EXPECT_EQ(counted, zeros + yatz_cabac_entropy[s[level + 1]] + 256);
                }
                if (trial == 1) // 15: the 1 bin, thirteen 1 bins and the sign, a one-bit suffix
                {
                    EXPECT_EQ(counted, zeros + yatz_cabac_entropy[s[level + 1] ^ 1] +
                                           yatz_cabac_size_unary[14][s[level + 5]] + 256 * yatz_ue_size_tab[1]);
                }
            }
}

// 8x8 and 4:2:2 chroma DC blocks share significance and last contexts
// between positions: the count, walking down, may price them slightly
// differently from the writer walking up, but equals it where no context
// repeats (one coefficient) and stays close otherwise.
TEST_F(CabacCount, BlocksWithSharedContextsCostAboutTheWritersBins)
{
    yatz_encoder* h = &lab.h;
    for (int field = 0; field < 2; field++)
        for (int kind = 0; kind < 4; kind++)
        {
            const int cat = kind == 0 ? DCT_LUMA_8x8 : kind == 1 ? DCT_CHROMAU_8x8 : DCT_CHROMAV_8x8;
            const int n = kind == 3 ? 8 : 64;
            long sumCount = 0, sumWriter = 0;
            double maxDiff = 0;
            for (int trial = 0; trial < 300; trial++)
            {
                h->mb.b_interlaced = field;
                dctcoef l[64] = {};
                // One coefficient first or final: no context sees two bins.
                const bool single = trial % 3 == 0;
                if (single)
                    l[trial % 2 ? 0 : n - 1] = (dctcoef)(1 + rng() % 40);
                else
                    for (int i = 0; i < n; i++)
                        if (rng() % 3 == 0)
                            l[i] = (dctcoef)((1 + (int)(rng() % 5)) * (rng() % 2 ? 1 : -1));
                if (!std::any_of(l, l + n, [](dctcoef c) { return c != 0; }))
                    l[0] = 1;
                const std::vector<uint8_t> s = randomStates(rng);
                const long counted = count(s, [&](yatz_cabac* cb) {
                    if (kind == 3)
                        yatz_cabac_block_residual_422_dc_size(h, cb, l);
                    else
                        yatz_cabac_block_residual_8x8_rd_c(h, cb, cat, l);
                });
                PricedBins d(s.data(), [&](yatz_cabac* cb) {
                    if (kind == 3)
                        yatz_cabac_block_residual_422_dc(h, cb, l);
                    else
                        yatz_cabac_block_residual_c(h, cb, cat, l);
                });
                std::vector<int> back = readBlock(d, layoutShared(kind == 3 ? DCT_CHROMA_DC : cat, field));
                for (int i = 0; i < n; i++)
                    ASSERT_EQ(back[i], (int)l[i]) << "kind " << kind << " position " << i;
                if (single)
                {
                    ASSERT_EQ(counted, d.cost) << "kind " << kind << " trial " << trial;
                }
                maxDiff = std::max(maxDiff, std::abs(counted - d.cost) / (double)d.cost);
                sumCount += counted;
                sumWriter += d.cost;
            }
            // Same bins, same costs but for the order of shared contexts.
            EXPECT_LT(maxDiff, 0.1) << "kind " << kind;
            EXPECT_LT(std::abs(sumCount - sumWriter), sumWriter / 100) << "kind " << kind;
        }
}

// Checks the counting forms on each macroblock the decider gives, from the
// live coder's states, before the live write.
class DecidedMacroblocks
{
public:
    DecidedMacroblocks(MacroblockLab& lab) : lab_(lab) {}
    void operator()(yatz_encoder* h)
    {
        yatz_macroblock_state& mb = h->mb;
        const yatz_cabac live = lab_.cabac;
        const std::vector<uint8_t> s(live.state, live.state + 1024);
        const bool b = h->sh.i_type == YATZ_SLICE_TYPE_B;
        if (mb.i_type != YATZ_I_PCM && (h->sh.i_type == YATZ_SLICE_TYPE_P || (b && allSlices_)))
        {
            cbpLuma(h, s);
            qpDelta(h, s);
            if (mb.i_type == YATZ_P_L0 && mb.i_partition == YATZ_D_16x16)
                refAndMvd(h, s);
            if (allSlices_ && !yatz_is_intra(mb.i_type) && mb.i_type != YATZ_B_DIRECT)
                motion(h, s);
            blocks(h, s);
        }
        EXPECT_EQ(memcmp(&live, &lab_.cabac, sizeof live), 0);
        if (b)
        {
            // The direct 8x8 blocks, for the reference contexts of later
            // macroblocks (a macroblock never seen here was skipped).
            int bits = mb.i_type == YATZ_B_DIRECT ? 15 : 0;
            for (int i = 0; mb.i_type == YATZ_B_8x8 && i < 4; i++)
                bits |= (mb.i_sub_partition[i] == YATZ_D_DIRECT_8x8) << i;
            seen_.resize(mb.i_mb_count, -1), direct_.resize(mb.i_mb_count, 0);
            seen_[mb.i_mb_xy] = h->fdec->i_poc, direct_[mb.i_mb_xy] = bits;
        }
        yatz_macroblock_write_cabac(h, &lab_.cabac);
    }
    int checked = 0;
    int motionChecked = 0;
    int planeBlocks = 0;
    int blocks8x8 = 0;
    // Also B slices, every partition's references and differences, and
    // the blocks of every plane and the 8x8 blocks.
    bool allSlices_ = false;
    // The sums of the 8x8 blocks' counts and priced bins.
    long sum8x8Count = 0, sum8x8Priced = 0;

private:
    MacroblockLab& lab_;
    std::vector<int> seen_, direct_;

    // Whether the 4x4 block of cache slot lies in a direct (or skipped) B
    // block, from the types seen so far.
    bool directAt(yatz_encoder* h, int slot) const
    {
        const yatz_macroblock_state& mb = h->mb;
        if (h->sh.i_type != YATZ_SLICE_TYPE_B)
            return false;
        // Slot 12 + x + 8 y for the block (x, y), x and y from -1.
        const int by = (slot - 11 + 16) / 8 - 2, bx = slot - 12 - 8 * by;
        const int x = mb.i_mb_x + (bx < 0 ? -1 : 0), y = mb.i_mb_y + (by < 0 ? -1 : 0);
        if (x < 0 || y < 0)
            return false;
        const int b8 = ((bx & 3) >> 1) + 2 * ((by & 3) >> 1);
        if (x == mb.i_mb_x && y == mb.i_mb_y)
            return mb.i_type == YATZ_B_8x8 && mb.i_sub_partition[b8] == YATZ_D_DIRECT_8x8;
        const int xy = x + y * mb.i_mb_stride;
        if (xy >= (int)seen_.size() || seen_[xy] != h->fdec->i_poc)
            return true;
        return (direct_[xy] >> b8) & 1;
    }

    struct Part
    {
        int list, idx, w, hgt;
    };

    // 7.3.5.1 and 7.3.5.2: the partitions with a vector difference in
    // syntax order (list 0 first, then list 1), and those with a
    // reference index (one per 8x8 block in the 8x8 types).
    static void partitions(yatz_encoder* h, std::vector<Part>& mvds, std::vector<Part>& refs)
    {
        const yatz_macroblock_state& mb = h->mb;
        const yatz_macroblock_cache& c = mb.cache;
        for (int l = 0; l < 2; l++)
        {
            auto uses = [&](int idx) { return c.ref[l][yatz_scan8[idx]] >= 0; };
            if (mb.i_type == YATZ_P_8x8 || mb.i_type == YATZ_B_8x8)
                for (int i8 = 0; i8 < 4; i8++)
                {
                    const int b = 4 * i8, sub = mb.i_sub_partition[i8];
                    if (sub == YATZ_D_DIRECT_8x8 || !uses(b))
                        continue;
                    refs.push_back({l, b, 2, 2});
                    if (mb.i_type == YATZ_B_8x8 || sub == YATZ_D_L0_8x8)
                        mvds.push_back({l, b, 2, 2});
                    else if (sub == YATZ_D_L0_8x4)
                        mvds.push_back({l, b, 2, 1}), mvds.push_back({l, b + 2, 2, 1});
                    else if (sub == YATZ_D_L0_4x8)
                        mvds.push_back({l, b, 1, 2}), mvds.push_back({l, b + 1, 1, 2});
                    else
                        for (int k = 0; k < 4; k++)
                            mvds.push_back({l, b + k, 1, 1});
                }
            else
            {
                const int part = mb.i_partition;
                const Part all[3][2] = {{{l, 0, 4, 4}, {-1, 0, 0, 0}}, {{l, 0, 4, 2}, {l, 8, 4, 2}},
                                        {{l, 0, 2, 4}, {l, 4, 2, 4}}};
                const int shape = part == YATZ_D_16x16 ? 0 : part == YATZ_D_16x8 ? 1 : 2;
                for (const Part& q : all[shape])
                    if (q.list >= 0 && uses(q.idx))
                        refs.push_back(q), mvds.push_back(q);
            }
        }
    }

    // Every reference index (when the list has more than one) and every
    // vector difference of an inter macroblock, counted and written in
    // syntax order with the differences stored in the cache between them;
    // read back with 9.3.3.1.1.6 and 9.3.3.1.1.7, including direct and
    // skipped B neighbours.
    void motion(yatz_encoder* h, const std::vector<uint8_t>& s)
    {
        yatz_macroblock_cache& c = h->mb.cache;
        const bool b = h->sh.i_type == YATZ_SLICE_TYPE_B;
        std::vector<Part> mvds, refs;
        partitions(h, mvds, refs);
        uint8_t saved[2][40][2];
        memcpy(saved, c.mvd, sizeof saved);
        auto code = [&](yatz_cabac* cb, bool counting, std::vector<uint16_t>& pairs) {
            for (const Part& q : refs)
                if (h->i_ref[q.list] > 1)
                {
                    if (counting)
                        b ? yatz_cabac_ref_b_size(h, cb, q.list, q.idx) : yatz_cabac_ref_p_size(h, cb, q.idx);
                    else
                        b ? yatz_cabac_ref_b(h, cb, q.list, q.idx) : yatz_cabac_ref_p(h, cb, q.idx);
                }
            for (const Part& q : mvds)
            {
                const uint16_t pair = counting ? yatz_cabac_mvd_size(h, cb, q.list, q.idx, q.w)
                                               : yatz_cabac_mvd(h, cb, q.list, q.idx, q.w);
                yatz_cache_mvd_func_table[q.w + 2 * q.hgt - 3](c.mvd[q.list][yatz_scan8[q.idx]], pair);
                pairs.push_back(pair);
            }
            memcpy(c.mvd, saved, sizeof saved);
        };
        std::vector<uint8_t> after;
        std::vector<uint16_t> counted_pairs, written_pairs;
        const long counted = count(s, &after, [&](yatz_cabac* cb) { code(cb, true, counted_pairs); });
        PricedBins d(s.data(), [&](yatz_cabac* cb) { code(cb, false, written_pairs); });

        for (const Part& q : refs)
        {
            if (h->i_ref[q.list] <= 1)
                continue;
            const int slot = yatz_scan8[q.idx];
            auto cond = [&](int n) { return c.ref[q.list][n] > 0 && !directAt(h, n); };
            int ctx = 54 + cond(slot - 1) + 2 * cond(slot - 8), ref = 0;
            while (d.decision(ctx))
                ref++, ctx = 54 + (ref == 1 ? 4 : 5);
            ASSERT_EQ(ref, c.ref[q.list][slot]) << "list " << q.list << " block " << q.idx;
        }
        int absMvd[2][40][2];
        for (int l = 0; l < 2; l++)
            for (int i = 0; i < 40; i++)
                for (int k = 0; k < 2; k++)
                    absMvd[l][i][k] = saved[l][i][k];
        for (const Part& q : mvds)
        {
            const int slot = yatz_scan8[q.idx];
            int16_t mvp[2];
            yatz_mb_predict_mv(h, q.list, q.idx, q.w, mvp);
            int a[2];
            for (int comp = 0; comp < 2; comp++)
            {
                const int base = comp ? 47 : 40;
                const int sum = absMvd[q.list][slot - 1][comp] + absMvd[q.list][slot - 8][comp];
                a[comp] = 0;
                if (d.decision(base + (sum < 3 ? 0 : sum <= 32 ? 1 : 2)))
                {
                    static const int kInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
                    a[comp] = 1;
                    while (a[comp] < 9 && d.decision(base + kInc[a[comp] - 1]))
                        a[comp]++;
                    if (a[comp] == 9)
                        a[comp] += (int)d.ueg(3);
                    if (d.bypass())
                        a[comp] = -a[comp];
                }
                ASSERT_EQ(a[comp], c.mv[q.list][slot][comp] - mvp[comp])
                    << "list " << q.list << " block " << q.idx << " component " << comp;
            }
            for (int y = 0; y < q.hgt; y++)
                for (int x = 0; x < q.w; x++)
                    for (int k = 0; k < 2; k++)
                        absMvd[q.list][slot + x + 8 * y][k] = std::abs(a[k]);
        }
        ASSERT_EQ(counted_pairs, written_pairs);
        ASSERT_EQ(counted, d.cost);
        for (int i = 0; i < 1024; i++)
            ASSERT_EQ(after[i], d.state(i)) << "context " << i;
        motionChecked++;
    }

    static long count(const std::vector<uint8_t>& s, std::vector<uint8_t>* after,
                      const std::function<void(yatz_cabac*)>& fn)
    {
        yatz_cabac cb;
        memcpy(cb.state, s.data(), 1024);
        cb.bit_cost = 0;
        fn(&cb);
        after->assign(cb.state, cb.state + 1024);
        return cb.bit_cost;
    }
    // Every context as the decoder left it but the one of the bin the count
    // prices without adapting, which keeps its state from before that bin.
    static void expectStates(const std::vector<uint8_t>& after, const PricedBins& d, int fixedCtx, uint8_t fixedState)
    {
        for (int c = 0; c < 1024; c++)
            ASSERT_EQ(after[c], c == fixedCtx ? fixedState : d.state(c)) << "context " << c;
    }

    // 9.3.3.1.1.4: increments from the neighbours' and the decoded bits.
    void cbpLuma(yatz_encoder* h, const std::vector<uint8_t>& s)
    {
        const yatz_macroblock_cache& c = h->mb.cache;
        std::vector<uint8_t> after;
        const long counted = count(s, &after, [&](yatz_cabac* cb) { yatz_cabac_cbp_luma_size(h, cb); });
        PricedBins d(s.data(), [&](yatz_cabac* cb) { yatz_cabac_cbp_luma(h, cb); });
        int cbp = 0, ctx = 0;
        uint8_t before = 0;
        for (int i = 0; i < 4; i++)
        {
            const int x = i & 1, y = i >> 1;
            const int a = x ? (cbp >> (i - 1)) & 1 : (c.cbp_left >> (i + 1)) & 1;
            const int b = y ? (cbp >> (i - 2)) & 1 : (c.cbp_top >> (i + 2)) & 1;
            ctx = 73 + !a + 2 * !b;
            before = d.state(ctx);
            cbp |= d.decision(ctx) << i;
        }
        ASSERT_EQ(cbp, h->mb.i_cbp_luma);
        ASSERT_EQ(counted, d.cost);
        expectStates(after, d, ctx, before);
        checked++;
    }

    // 9.3.3.1.1.5 and 9.3.2.7: unary bins in 60 + c, 62, then 63.
    void qpDelta(yatz_encoder* h, const std::vector<uint8_t>& s)
    {
        yatz_macroblock_state& mb = h->mb;
        const int qp = mb.i_qp;
        std::vector<uint8_t> after;
        const long counted = count(s, &after, [&](yatz_cabac* cb) { yatz_cabac_qp_delta_size(h, cb); });
        ASSERT_EQ(mb.i_qp, qp);
        PricedBins d(s.data(), [&](yatz_cabac* cb) { yatz_cabac_qp_delta(h, cb); });
        const int written = mb.i_qp;
        mb.i_qp = qp;
        const int prev = mb.i_mb_prev_xy;
        const int c = mb.i_last_dqp && prev >= 0 && (mb.type[prev] == YATZ_I_16x16 || (mb.cbp[prev] & 0x3F));
        int ctx = 60 + c, k = 0;
        uint8_t before = d.state(ctx);
        while (d.decision(ctx))
        {
            k++;
            ctx = k == 1 ? 62 : 63;
            before = d.state(ctx);
        }
        const int delta = k & 1 ? (k + 1) / 2 : -(k / 2);
        ASSERT_EQ(delta, yatz_qp_delta_wrap(written - mb.i_last_qp));
        ASSERT_EQ(counted, d.cost);
        expectStates(after, d, ctx, before);
        checked++;
    }

    // 9.3.3.1.1.6 and 9.3.3.1.1.7: the reference index and the difference
    // of a 16x16 partition.
    void refAndMvd(yatz_encoder* h, const std::vector<uint8_t>& s)
    {
        const yatz_macroblock_cache& c = h->mb.cache;
        const int slot = yatz_scan8[0];
        std::vector<uint8_t> after;
        uint16_t pair = 0, written = 0;
        const long counted = count(s, &after, [&](yatz_cabac* cb) {
            yatz_cabac_ref_p_size(h, cb, 0);
            pair = yatz_cabac_mvd_size(h, cb, 0, 0, 4);
        });
        PricedBins d(s.data(), [&](yatz_cabac* cb) {
            yatz_cabac_ref_p(h, cb, 0);
            written = yatz_cabac_mvd(h, cb, 0, 0, 4);
        });
        int ctx = 54 + (c.ref[0][slot - 1] > 0) + 2 * (c.ref[0][slot - 8] > 0), ref = 0;
        while (d.decision(ctx))
            ref++, ctx = 54 + (ref == 1 ? 4 : 5);
        ASSERT_EQ(ref, c.ref[0][slot]);
        int16_t mvp[2];
        yatz_mb_predict_mv(h, 0, 0, 4, mvp);
        for (int comp = 0; comp < 2; comp++)
        {
            const int base = comp ? 47 : 40;
            const int sum = c.mvd[0][slot - 1][comp] + c.mvd[0][slot - 8][comp];
            int a = 0;
            if (d.decision(base + (sum < 3 ? 0 : sum <= 32 ? 1 : 2)))
            {
                static const int kInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
                a = 1;
                while (a < 9 && d.decision(base + kInc[a - 1]))
                    a++;
                if (a == 9)
                    a += (int)d.ueg(3);
                if (d.bypass())
                    a = -a;
            }
            ASSERT_EQ(a, c.mv[0][slot][comp] - mvp[comp]);
        }
        ASSERT_EQ(pair, written);
        ASSERT_EQ(counted, d.cost);
        for (int i = 0; i < 1024; i++)
            ASSERT_EQ(after[i], d.state(i));
        checked++;
    }

    // The 4x4 luma blocks with coefficients of a macroblock coded with
    // them; with allSlices_ also the other planes and the 8x8 blocks.
    void blocks(yatz_encoder* h, const std::vector<uint8_t>& s)
    {
        const yatz_macroblock_state& mb = h->mb;
        if (allSlices_ && mb.i_type != YATZ_I_16x16)
            planes(h, s);
        if (mb.i_type == YATZ_I_16x16 || mb.b_transform_8x8)
            return;
        for (int i = 0; i < 16; i++)
        {
            dctcoef* l = h->dct.luma4x4[i];
            if (!std::any_of(l, l + 16, [](dctcoef v) { return v != 0; }))
                continue;
            std::vector<uint8_t> after;
            const long counted =
                count(s, &after, [&](yatz_cabac* cb) { yatz_cabac_block_residual_rd_c(h, cb, DCT_LUMA_4x4, l); });
            PricedBins d(s.data(), [&](yatz_cabac* cb) { yatz_cabac_block_residual_c(h, cb, DCT_LUMA_4x4, l); });
            std::vector<int> back = readBlock(d, layout4x4(DCT_LUMA_4x4, mb.b_interlaced));
            for (int k = 0; k < 16; k++)
                ASSERT_EQ(back[k], (int)l[k]);
            ASSERT_EQ(counted, d.cost);
            checked++;
        }
    }

    // The 4x4 blocks of the Cb and Cr planes of 4:4:4 and the 8x8 blocks
    // of every plane: 4x4 counts equal the priced bins; 8x8 counts equal
    // them when one coefficient is coded and are summed otherwise.
    void planes(yatz_encoder* h, const std::vector<uint8_t>& s)
    {
        const yatz_macroblock_state& mb = h->mb;
        const int count_planes = h->sps->chroma_format_idc == 3 ? 3 : 1;
        static const int k4x4[3] = {DCT_LUMA_4x4, DCT_CHROMAU_4x4, DCT_CHROMAV_4x4};
        static const int k8x8[3] = {DCT_LUMA_8x8, DCT_CHROMAU_8x8, DCT_CHROMAV_8x8};
        for (int p = mb.b_transform_8x8 ? 0 : 1; p < count_planes; p++)
            for (int i = 0; i < (mb.b_transform_8x8 ? 4 : 16); i++)
            {
                const bool t8 = mb.b_transform_8x8;
                dctcoef* l = t8 ? h->dct.luma8x8[4 * p + i] : h->dct.luma4x4[16 * p + i];
                const int n = t8 ? 64 : 16, cat = t8 ? k8x8[p] : k4x4[p];
                const int coded = (int)std::count_if(l, l + n, [](dctcoef v) { return v != 0; });
                if (!coded)
                    continue;
                std::vector<uint8_t> after;
                const long counted = count(s, &after, [&](yatz_cabac* cb) {
                    if (t8)
                        yatz_cabac_block_residual_8x8_rd_c(h, cb, cat, l);
                    else
                        yatz_cabac_block_residual_rd_c(h, cb, cat, l);
                });
                PricedBins d(s.data(), [&](yatz_cabac* cb) { yatz_cabac_block_residual_c(h, cb, cat, l); });
                std::vector<int> back = readBlock(d, layoutAny(cat, mb.b_interlaced));
                for (int k = 0; k < n; k++)
                    ASSERT_EQ(back[k], (int)l[k]) << "category " << cat << " position " << k;
                if (t8)
                {
                    if (coded == 1)
                    {
                        ASSERT_EQ(counted, d.cost) << "category " << cat;
                    }
                    sum8x8Count += counted, sum8x8Priced += d.cost;
                    blocks8x8++;
                }
                else
                {
                    ASSERT_EQ(counted, d.cost) << "category " << cat;
                    for (int c = 0; c < 1024; c++)
                        ASSERT_EQ(after[c], d.state(c)) << "context " << c;
                    planeBlocks++;
                }
            }
    }
};

class CabacCountLab : public ::testing::TestWithParam<Mix>
{
};

// I and P pictures of the decider's macroblocks (the P ones checked); the
// stream still decodes.
TEST_P(CabacCountLab, DecidedMacroblocksCostTheWritersBins)
{
    const Mix& m = GetParam();
    yatz_param p = mixParam(m);
    p.b_cabac = 1;
    p.analyse.b_8x8dct = 0;
    yatz_rdo_init();
    MacroblockLab lab(p, 3);
    lab.writeHeaders();
    Decider decide(lab, m);
    DecidedMacroblocks check(lab);
    std::vector<Picture> pictures = writeIntraAndPPictures(lab, decide, std::ref(check));
    EXPECT_GT(check.checked, 50);
    EXPECT_TRUE(decodesTo(lab.save(std::string("cabac-count-") + m.name), pictures));
}

// With the 8x8 transform and B pictures: every inter macroblock's
// references and differences (P_8x8 sub-partitions, every B type and
// B_8x8 with direct blocks, next to B_SKIP and B_DIRECT neighbours,
// quarter-sample vectors), the 4:4:4 planes' blocks and the 8x8 blocks,
// in I, P and B pictures; the streams still decode.
TEST_P(CabacCountLab, PartitionsPlanesAnd8x8BlocksCostTheWritersBins)
{
    const Mix& m = GetParam();
    yatz_param p = mixParam(m);
    p.b_cabac = 1;
    p.i_bframes = 2;
    yatz_rdo_init();
    MacroblockLab lab(p, 3);
    lab.writeHeaders();
    Decider decide(lab, m);
    DecidedMacroblocks check(lab);
    check.allSlices_ = true;
    std::vector<Picture> pictures = writeIntraAndPPictures(lab, decide, std::ref(check));
    EXPECT_TRUE(decodesTo(lab.save(std::string("cabac-count-p8x8-") + m.name), pictures));

    MacroblockLab blab(p, 2);
    blab.writeHeaders();
    Decider bdecide(blab, m);
    bdecide.direct = bdecide.subSample = true;
    DecidedMacroblocks bcheck(blab);
    bcheck.allSlices_ = true;
    std::vector<Picture> bpictures = writeBPicturesBetweenTwoReferences(blab, bdecide, std::ref(bcheck));
    EXPECT_TRUE(decodesTo(blab.save(std::string("cabac-count-b-") + m.name), bpictures));

    for (const DecidedMacroblocks* c : {&check, &bcheck})
    {
        EXPECT_GT(c->motionChecked, 10);
        EXPECT_GT(c->blocks8x8, 10);
        if (m.csp == YATZ_CSP_I444)
        {
            EXPECT_GT(c->planeBlocks, 20);
        }
        // The 8x8 blocks' shared contexts: close, not equal.
        EXPECT_LT(std::abs(c->sum8x8Count - c->sum8x8Priced), c->sum8x8Priced / 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, CabacCountLab, ::testing::ValuesIn(kMixes),
                         [](const ::testing::TestParamInfo<Mix>& i) { return std::string(i.param.name); });

} // namespace
} // namespace yatzlab
