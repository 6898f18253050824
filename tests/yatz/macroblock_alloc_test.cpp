// Allocation, slice and thread set-up of the macroblock state, through the
// wrapped allocator.
#include "tests/yatz/support/allocwrap.h"
#include "tests/yatz/support/mbfixture.h"
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace yatztest {
namespace {

// Every part of the block lies inside it, starts on 64 bytes and overlaps
// no other part.
struct BlockPart
{
    const char* name;
    uint8_t*    p;
    int64_t     bytes;
};

// Takes the list by value because it sorts it. Once the parts are ordered by address, comparing
// each end with the next start is enough to rule out an overlap between any two of them.
void expectDisjointParts(const yatz_macroblock_state& mb, std::vector<BlockPart> parts, int64_t block)
{
    std::sort(parts.begin(), parts.end(), [](const BlockPart& a, const BlockPart& b) { return a.p < b.p; });
    for (size_t i = 0; i < parts.size(); i++)
    {
        // The alignment is measured from the block's own base, so it says nothing about the
        // absolute address the allocator returned.
        EXPECT_EQ((parts[i].p - mb.base) % 64, 0) << parts[i].name;
        EXPECT_GE(parts[i].p, mb.base) << parts[i].name;
        EXPECT_LE(parts[i].p + parts[i].bytes, mb.base + block) << parts[i].name;
        if (i + 1 < parts.size())
        {
            EXPECT_LE(parts[i].p + parts[i].bytes, parts[i + 1].p) << parts[i].name << " / " << parts[i + 1].name;
        }
    }
}

int countArrays(const yatz_macroblock_state& mb, int list)
{
    int n = 0;
    for (auto* p : mb.mvr[list])
        n += p != nullptr;
    return n;
}

struct CacheCase
{
    const char* what;
    int         ref, pyramid, weightp, interlaced, cabac, bframes, lookahead_ctx, sync_lookahead;
    int         list0_arrays, list1_arrays; // 16x16 arrays carved from the block
    int         weight_planes;
    int         half_resolution;             // the weight plane is a lowres one
};

// list 0 has R0 - 1 arrays (reference 0 is the frame's), list 1 has R1.
const CacheCase kCacheCases[] = {
    {"plain", 3, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0},
    {"pyramid, interlaced doubles both lists", 3, 2, 0, 1, 1, 2, 0, 1, 5, 4, 0, 0},
    {"ref 15 with weightp 2 stops at 16", 15, 0, 2, 0, 1, 0, 0, 1, 15, YATZ_BIT_DEPTH == 8 ? 3 : 2,
     YATZ_BIT_DEPTH == 8 ? 2 : 1, 0},
    {"weightp 1", 1, 0, 1, 0, 0, 3, 0, 1, 0, 1, 1, 0},
    {"weightp -1 in the lookahead's copy", 2, 0, -1, 0, 0, 0, 1, 1, 1, 1, 1, 1},
    {"weightp -1 in a frame thread", 2, 0, -1, 0, 0, 0, 0, 1, 1, 1, 0, 0},
    {"weightp -1 without sync-lookahead", 2, 0, -1, 0, 0, 0, 0, 0, 1, 1, 1, 1},
};

// Each case allocates from a fresh context, collects the arrays its settings call for with their
// expected sizes, and hands them to expectDisjointParts together with the size the wrapper
// recorded.
TEST(MacroblockCache, AllocationCarvesEveryArrayFromOneBlock)
{
    for (const CacheCase& c : kCacheCases)
    {
        SCOPED_TRACE(c.what);
        MbContext ctx(80, 48, 1);
        yatz_encoder& h = ctx.h;
        h.param.i_ref = c.ref;
        h.param.i_b_pyramid = c.pyramid;
        h.param.analyse.i_weightp = c.weightp;
        h.param.b_interlaced = c.interlaced;
        h.param.b_cabac = c.cabac;
        h.param.i_bframes = c.bframes;
        h.param.i_sync_lookahead = c.sync_lookahead;
        h.b_lookahead_context = c.lookahead_ctx;
        // Clearing the record here keeps whatever the fixture allocated out of the count, so calls
        // must be 1 and sizes[0] is the whole block.
        g_alloc.reset();
        ASSERT_EQ(yatz_macroblock_cache_allocate(&h), 0);
        ASSERT_EQ(g_alloc.calls, 1);
        const int64_t block = g_alloc.sizes[0];
        yatz_macroblock_state& mb = h.mb;
        // A width of 80 is 5 macroblocks, hence 10 blocks of 8x8 and 20 blocks of 4x4 in a row.
        EXPECT_EQ(mb.i_mb_stride, 5);
        EXPECT_EQ(mb.i_b8_stride, 10);
        EXPECT_EQ(mb.i_b4_stride, 20);
        EXPECT_EQ(mb.b_interlaced, c.interlaced);
        EXPECT_EQ(mb.mvr[0][0], nullptr);
        // In the interlaced case the 3 references double to 6, and leaving out reference 0 gives
        // the 5 arrays the table expects.
        EXPECT_EQ(countArrays(mb, 0), c.list0_arrays);
        EXPECT_EQ(countArrays(mb, 1), c.list1_arrays);

        const int n = mb.i_mb_count;
        std::vector<BlockPart> parts = {
            {"qp", (uint8_t*)mb.qp, n},
            {"cbp", (uint8_t*)mb.cbp, 2 * n},
            {"transform size", (uint8_t*)mb.mb_transform_size, n},
            {"slice table", (uint8_t*)mb.slice_table, 4 * n},
            {"intra modes", (uint8_t*)mb.intra4x4_pred_mode, 8 * n},
            {"counts", (uint8_t*)mb.non_zero_count, 48 * n},
        };
        // The skip patterns exist only with CABAC, and the list 1 vector differences need B-frames
        // as well.
        EXPECT_EQ(mb.skipbp != nullptr, c.cabac != 0);
        EXPECT_EQ(mb.mvd[1] != nullptr, c.cabac && c.bframes);
        if (c.cabac)
        {
            parts.push_back({"skip pattern", (uint8_t*)mb.skipbp, n});
            parts.push_back({"chroma mode", (uint8_t*)mb.chroma_pred_mode, n});
            parts.push_back({"mvd 0", (uint8_t*)mb.mvd[0], 16 * n});
            if (c.bframes)
                parts.push_back({"mvd 1", (uint8_t*)mb.mvd[1], 16 * n});
        }
        for (int l = 0; l < 2; l++)
            for (auto* v : mb.mvr[l])
                if (v)
                {
                    // One zero vector before the array reads as the vector of
                    // an absent neighbour.
                    EXPECT_EQ(v[-1][0], 0);
                    EXPECT_EQ(v[-1][1], 0);
                    // The part begins one vector early so that the zero entry is covered too: n +
                    // 1 vectors of 4 bytes each.
                    parts.push_back({"16x16 vectors", (uint8_t*)(v - 1), 4 * (n + 1)});
                }
        int planes = 0;
        for (auto* p : mb.p_weight_buf)
            planes += p != nullptr;
        EXPECT_EQ(planes, c.weight_planes);
        int stride, stride_lowres;
        yatz_frame_strides(&h, &stride, &stride_lowres);
        // The padding is counted above and below the picture: 32 rows each, or 64 each when
        // interlaced.
        const int padv = 32 << c.interlaced;
        for (int i = 0; i < planes; i++)
        {
            // For a progressive picture 3 macroblocks high, a full plane has 16 * 3 + 64 = 112
            // rows and a half-resolution one 8 * 3 + 64 = 88.
            const int64_t samples = c.half_resolution ? (int64_t)stride_lowres * (8 * mb.i_mb_height + 2 * padv)
                                                      : (int64_t)stride * (16 * mb.i_mb_height + 2 * padv);
            // The size pushed is the one the plane needs, not one read back from the allocator, so
            // a plane carved too small shows up as an overlap or as an end past the block.
            parts.push_back({"weight plane", (uint8_t*)mb.p_weight_buf[i], samples * (int64_t)sizeof(pixel)});
        }
        expectDisjointParts(mb, parts, block);

        // No macroblock of the first slice may see an earlier one.
        for (int i = 0; i < n; i++)
            EXPECT_EQ(mb.slice_table[i], 0xFFFFFFFFu);

        yatz_macroblock_cache_free(&h);
        EXPECT_TRUE(g_alloc.live.empty());
    }
}

TEST(MacroblockCache, FourTwoTwoWeightPlanesHoldTwiceTheRows)
{
    MbContext ctx(32, 32, 2);
    yatz_encoder& h = ctx.h;
    h.param.analyse.i_weightp = 1;
    g_alloc.reset();
    ASSERT_EQ(yatz_macroblock_cache_allocate(&h), 0);
    int stride, stride_lowres;
    yatz_frame_strides(&h, &stride, &stride_lowres);
    const int64_t plane = (int64_t)stride * (32 * h.mb.i_mb_height + 64) * sizeof(pixel);
    // This compares the room from the plane's start to the block's end, which is a lower bound.
    // Two macroblock rows need 32 * 2 + 64 = 128 rows here, against 96 at 16 rows per macroblock.
    EXPECT_GE(h.mb.base + g_alloc.sizes[0] - (uint8_t*)h.mb.p_weight_buf[0], plane);
    yatz_macroblock_cache_free(&h);
}

TEST(MacroblockCache, FailedAllocationKeepsNothing)
{
    MbContext ctx(64, 48);
    // The argument is the index of the allocation to refuse, so 0 makes the very first one fail.
    g_alloc.reset(0);
    EXPECT_EQ(yatz_macroblock_cache_allocate(&ctx.h), -1);
    EXPECT_EQ(ctx.h.mb.base, nullptr);
    EXPECT_EQ(ctx.h.mb.qp, nullptr);
    EXPECT_EQ(ctx.h.mb.mvr[0][1], nullptr);
    // The free must be callable after a failed allocation, and must not hand the wrapper a pointer
    // it never gave out.
    yatz_macroblock_cache_free(&ctx.h);
    EXPECT_EQ(g_alloc.foreign_frees, 0);
}

struct ThreadCase
{
    const char* what;
    int         interlaced, chroma_format, sliced, lookahead;
    int         lines;     // border lines
    int         strengths; // strength arrays of this context
};

// The line counts are row sets times planes. Progressive 4:2:0 has 2 sets of 2 lines (U and V
// share one), 4:4:4 has 2 sets of 3, and interlaced 4:2:0 has 5 sets of 2. The lookahead context
// has neither lines nor strengths.
const ThreadCase kThreadCases[] = {
    {"progressive 4:2:0", 0, 1, 0, 0, 4, 1},
    {"interlaced 4:2:0", 1, 1, 0, 0, 10, 2},
    {"progressive 4:4:4", 0, 3, 0, 0, 6, 1},
    {"interlaced sliced", 1, 1, 1, 0, 10, 1},
    {"lookahead", 0, 1, 0, 1, 0, 0},
};

// Allocations of a successful run, then a run refusing each of them in turn:
// the free afterwards releases exactly what was handed out and nothing else.
TEST(MacroblockThread, FreeReleasesExactlyWhatEachFailedAllocateMade)
{
    for (const ThreadCase& c : kThreadCases)
    {
        SCOPED_TRACE(c.what);
        MbContext ctx(64, 48, c.chroma_format);
        yatz_encoder& h = ctx.h;
        h.param.b_interlaced = c.interlaced;
        h.param.b_sliced_threads = c.sliced;
        h.param.rc.b_mbtree = 1;
        h.param.i_lookahead_threads = 1;
        g_alloc.reset();
        ASSERT_EQ(yatz_macroblock_thread_allocate(&h, c.lookahead), 0);
        // The count from the successful run bounds the loop below, so each allocation gets its
        // turn to fail.
        const int total = g_alloc.calls;
        // Lines, strengths, scratch and scratch2.
        EXPECT_EQ(total, c.lines + c.strengths + 2);
        if (!c.lookahead)
        {
            // The second strength pointer is an alias of the first unless the context is
            // interlaced without sliced threads; only then is there a second array to release.
            EXPECT_EQ(h.deblock_strength[1] == h.deblock_strength[0], !c.interlaced || c.sliced);
            // Sizes are recorded in call order, so this also fixes the border lines as the first
            // allocations made.
            for (int i = 0; i < c.lines; i++)
                EXPECT_EQ(g_alloc.sizes[i], (64 + 32) * (int)sizeof(pixel));
            // This is the last row set and the last plane, which would stay null if the loops over
            // either stopped early.
            EXPECT_NE(h.intra_border_backup[c.interlaced ? 4 : 1][c.chroma_format == 3 ? 2 : 1], nullptr);
        }
        yatz_macroblock_thread_free(&h, c.lookahead);
        EXPECT_TRUE(g_alloc.live.empty());

        for (int fail = 0; fail < total; fail++)
        {
            SCOPED_TRACE(fail);
            MbContext again(64, 48, c.chroma_format);
            // The same parameters make the second context ask for the same sequence of
            // allocations, so the index refused means the same thing in both runs.
            again.h.param = h.param;
            g_alloc.reset(fail);
            EXPECT_EQ(yatz_macroblock_thread_allocate(&again.h, c.lookahead), -1);
            // The function has to stop at the first refusal: with fail = 3 it makes 4 requests and
            // no more.
            EXPECT_EQ(g_alloc.calls, fail + 1);
            yatz_macroblock_thread_free(&again.h, c.lookahead);
            EXPECT_TRUE(g_alloc.live.empty());
            EXPECT_EQ(g_alloc.foreign_frees, 0);
        }
    }
}

TEST(MacroblockThread, SlicedThreadsShareTheFirstContextsStrengths)
{
    MbContext first(64, 48), second(64, 48);
    for (MbContext* c : {&first, &second})
    {
        c->h.param.b_sliced_threads = 1;
        c->h.thread[0] = &first.h;
    }
    g_alloc.reset();
    ASSERT_EQ(yatz_macroblock_thread_allocate(&first.h, 0), 0);
    // Index 4 follows the 4 border lines. Each macroblock takes 2 directions * 8 edges * 4
    // segments = 64 bytes.
    EXPECT_EQ(g_alloc.sizes[4], first.h.mb.i_mb_count * 64);
    // The second context copies the first one's pointer, so the first must already have been
    // allocated.
    ASSERT_EQ(yatz_macroblock_thread_allocate(&second.h, 0), 0);
    EXPECT_EQ(second.h.deblock_strength[0], first.h.deblock_strength[0]);
    // The borrowing context is freed first. The shared array must still be live afterwards, since
    // it belongs to the first context.
    yatz_macroblock_thread_free(&second.h, 0);
    EXPECT_TRUE(g_alloc.live.count(first.h.deblock_strength[0]));
    yatz_macroblock_thread_free(&first.h, 0);
    EXPECT_TRUE(g_alloc.live.empty());
}

// One scratch buffer serves several users, so its size is the largest need and not the sum. The
// test switches on a larger user at each step while leaving the earlier ones on.
TEST(MacroblockThread, ScratchCoversTheLargestUser)
{
    MbContext ctx(320, 64);
    yatz_encoder& h = ctx.h;
    h.param.rc.b_mbtree = 0;
    h.param.analyse.b_ssim = 0;
    h.param.analyse.i_me = YATZ_ME_HEX;
    h.param.i_lookahead_threads = 2;
    g_alloc.reset();
    ASSERT_EQ(yatz_macroblock_thread_allocate(&h, 0), 0);
    const int width = 320;
    // Four border lines and a strength row come first.
    EXPECT_EQ(g_alloc.sizes[5], (width + 80) * 2);
    // With 4 macroblock rows and 2 lookahead threads the second scratch buffer comes to 76 * 8 =
    // 608 bytes.
    EXPECT_EQ(g_alloc.sizes[6], (4 + 36 * 2) * 8);
    yatz_macroblock_thread_free(&h, 0);

    h.param.analyse.b_ssim = 1;
    g_alloc.reset();
    ASSERT_EQ(yatz_macroblock_thread_allocate(&h, 0), 0);
    // SSIM needs 8 * 83 * 4 = 2656 bytes, which replaces the 800 bytes of the step before.
    EXPECT_EQ(g_alloc.sizes[5], 8 * (width / 4 + 3) * 4);
    yatz_macroblock_thread_free(&h, 0);

    h.param.analyse.i_me = YATZ_ME_ESA;
    h.param.analyse.i_merange = 16;
    h.param.analyse.i_mvrange = 512;
    g_alloc.reset();
    ASSERT_EQ(yatz_macroblock_thread_allocate(&h, 0), 0);
    // The exhaustive search needs 4 * 2748 = 10992 bytes. SSIM is still on, and its 2656 bytes are
    // not added.
    EXPECT_EQ(g_alloc.sizes[5], 4 * (16 + 8 * 17 * 20 + 12));
    yatz_macroblock_thread_free(&h, 0);

    // The lookahead's copy: only the tree's row when it has one.
    h.param.rc.b_mbtree = 1;
    g_alloc.reset();
    ASSERT_EQ(yatz_macroblock_thread_allocate(&h, 1), 0);
    ASSERT_EQ(g_alloc.calls, 2);
    // SSIM and the exhaustive search are still enabled, yet the buffer is only 64 bytes: the
    // lookahead's copy ignores both. Its indices start at 0 because no border lines or strengths
    // come first.
    EXPECT_EQ(g_alloc.sizes[0], 32 * 2);
    EXPECT_EQ(g_alloc.sizes[1], 12 * 32 * 2);
    yatz_macroblock_thread_free(&h, 1);
    h.param.rc.b_mbtree = 0;
    g_alloc.reset();
    ASSERT_EQ(yatz_macroblock_thread_allocate(&h, 1), 0);
    EXPECT_EQ(h.scratch_buffer, nullptr);
    yatz_macroblock_thread_free(&h, 1);
    EXPECT_TRUE(g_alloc.live.empty());
}

// Frames with only what the per-frame set-up reads.
struct FakeFrames
{
    // The frames are cleared as raw bytes, so a field that a test does not set reads as zero.
    yatz_frame frames[8];
    FakeFrames()
    {
        for (yatz_frame& f : frames)
            memset((void*)&f, 0, sizeof(f));
    }
};

TEST(MacroblockSlice, PerFrameSetUp)
{
    MbContext ctx(64, 48);
    yatz_encoder& h = ctx.h;
    FakeFrames ff;
    yatz_frame* fdec = &ff.frames[0];
    // One entry for each of the 4 * 3 macroblocks of a 64x48 picture. Only the address is
    // compared.
    static int8_t types[12];
    fdec->mb_type = types;
    fdec->i_poc = 10;
    // List 0: POC 9, 7, 12 (3 and -2 units away from 10 among them).
    const int pocs0[3] = {9, 7, 12};
    for (int i = 0; i < 3; i++)
    {
        ff.frames[1 + i].i_poc = pocs0[i];
        ff.frames[1 + i].i_frame_num = 64 + i;
        h.fref[0][i] = &ff.frames[1 + i];
    }
    // The co-located picture refers to POC 7, 8 and 12.
    yatz_frame* col = &ff.frames[4];
    col->i_poc = 14;
    col->i_ref[0] = 3;
    col->ref_poc[0][0] = 7;
    col->ref_poc[0][1] = 8;
    col->ref_poc[0][2] = 12;
    h.fref[1][0] = col;
    h.i_ref[0] = 3;
    h.i_ref[1] = 1;
    h.fdec = fdec;
    h.sh.i_type = YATZ_SLICE_TYPE_B;
    // The fill value 5 differs from the expected -2, so the check further down proves that the
    // set-up wrote all 40 slots of both lists.
    memset(h.mb.cache.ref, 5, sizeof(h.mb.cache.ref));

    yatz_macroblock_slice_init(&h);
    EXPECT_EQ(h.mb.type, types);
    EXPECT_EQ(fdec->i_ref[0], 3);
    EXPECT_EQ(fdec->i_ref[1], 1);
    EXPECT_EQ(fdec->ref_poc[0][2], 12);
    EXPECT_EQ(fdec->ref_poc[1][0], 14);
    // The table is read through a pointer set past its start, so that the reference values -2 and
    // -1 are valid indices and map to themselves.
    const int8_t* map = h.mb.map_col_to_list0();
    EXPECT_EQ(map[-2], -2);
    EXPECT_EQ(map[-1], -1);
    // Entries translate the co-located picture's references by POC: 7 is found at list 0 index 1,
    // 8 is not in list 0 and gives -2, and 12 is at index 2.
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[1], -2);
    EXPECT_EQ(map[2], 2);
    for (int l = 0; l < 2; l++)
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(h.mb.cache.ref[l][i], -2);
    // The expected inverse distances equal (256 + d / 2) / d in integer arithmetic. Here d = 10 -
    // 9 = 1 gives 256; below, d = 3 gives 257 / 3 = 85 and d = -2 gives 255 / -2 = -127.
    EXPECT_EQ(fdec->inv_ref_poc[0], 256);

    const int inner = YATZ_MB_LEFT | YATZ_MB_TOP | YATZ_MB_TOPLEFT;
    // The block above and to the right of these lies in the same macroblock and comes earlier in
    // coding order. For block 6 at (2, 1) it is block 5.
    for (int i : {6, 9, 12, 14})
        EXPECT_EQ(h.mb.i_neighbour4[i], inner | YATZ_MB_TOPRIGHT) << i;
    // For these it is coded later or lies in the macroblock to the right. For block 3 it is block
    // 4, and for block 7 it is outside.
    for (int i : {3, 7, 11, 13, 15})
        EXPECT_EQ(h.mb.i_neighbour4[i], inner) << i;
    EXPECT_EQ(h.mb.i_neighbour8[3], inner);

    // Inverse distances 3 and -2 units away, both fields of an MBAFF frame.
    struct
    {
        int ref_poc, expected;
    } distances[] = {{7, 85}, {12, -127}};
    for (auto d : distances)
    {
        h.fref[0][0]->i_poc = d.ref_poc;
        h.sh.b_mbaff = 1;
        // Both pictures get the same offset for the second field, so it cancels out and both
        // fields must yield the same inverse distance.
        fdec->i_delta_poc[1] = 1;
        h.fref[0][0]->i_delta_poc[1] = 1;
        yatz_macroblock_slice_init(&h);
        EXPECT_EQ(fdec->inv_ref_poc[0], d.expected);
        EXPECT_EQ(fdec->inv_ref_poc[1], d.expected);
    }
}

TEST(MacroblockSlice, WeightedDuplicatesShareADeblockingIdentity)
{
    MbContext ctx(64, 48);
    yatz_encoder& h = ctx.h;
    FakeFrames ff;
    h.fdec = &ff.frames[0];
    h.fdec->i_poc = 8;
    // Two entries with the same frame number stand for one picture listed twice. 70 & 63 = 6 for
    // both and 69 & 63 = 5 for the third, so the filter sees the duplicates as one reference.
    const int frame_nums[3] = {70, 70, 69};
    for (int i = 0; i < 3; i++)
    {
        ff.frames[1 + i].i_poc = 6;
        ff.frames[1 + i].i_frame_num = frame_nums[i];
        h.fref[0][i] = &ff.frames[1 + i];
    }
    h.i_ref[0] = 3;
    h.sh.i_type = YATZ_SLICE_TYPE_P;
    h.param.analyse.i_weightp = 2;
    yatz_macroblock_slice_init(&h);
    const int8_t* t = h.mb.deblock_ref_table();
    EXPECT_EQ(t[-2], -2);
    EXPECT_EQ(t[-1], -1);
    EXPECT_EQ(t[0], 70 & 63);
    EXPECT_EQ(t[1], t[0]);
    EXPECT_EQ(t[2], 69 & 63);

    // Deblocking off for the slice: the table is left as it was.
    ff.frames[1].i_frame_num = 1;
    // A rebuilt table would hold 1 & 63 = 1 at entry 0; finding 6 there shows that the slice
    // set-up skipped it.
    h.sh.i_disable_deblocking_filter_idc = 1;
    yatz_macroblock_slice_init(&h);
    EXPECT_EQ(t[0], 70 & 63);
}

struct SliceSettingsCase
{
    // These are the settings as given; the members after them are what the thread set-up must make
    // of them for the slice type.
    int type, subme, chroma_me, decimate;
    int subpel, expect_chroma_me, expect_decimate;
};

TEST(MacroblockThreadInit, PerSliceSettingsAndBuffers)
{
    // In B slices subme 6 and 8 drop to 5 and 7, while 7 and 10 stay. Chroma search is on for P at
    // 6 but not at 4, for B at 10 but not at 8, and off for I. Decimation is on in each B case
    // whatever the setting, follows the setting in P, and is off for I.
    const SliceSettingsCase cases[] = {
        {YATZ_SLICE_TYPE_P, 6, 1, 1, 6, 1, 1},  {YATZ_SLICE_TYPE_B, 6, 1, 0, 5, 0, 1},
        {YATZ_SLICE_TYPE_B, 8, 1, 0, 7, 0, 1},  {YATZ_SLICE_TYPE_B, 10, 1, 0, 10, 1, 1},
        {YATZ_SLICE_TYPE_P, 4, 1, 0, 4, 0, 0},  {YATZ_SLICE_TYPE_I, 9, 1, 1, 9, 0, 0},
        {YATZ_SLICE_TYPE_P, 7, 0, 1, 7, 0, 1},  {YATZ_SLICE_TYPE_B, 7, 1, 1, 7, 0, 1},
    };
    for (int chroma_format : {1, 3})
        for (const SliceSettingsCase& c : cases)
        {
            MbContext ctx(64, 48, chroma_format);
            yatz_encoder& h = ctx.h;
            h.sh.i_type = c.type;
            h.param.analyse.i_subme = c.subme;
            h.param.analyse.b_chroma_me = c.chroma_me;
            h.param.analyse.b_dct_decimate = c.decimate;
            h.param.analyse.i_me = YATZ_ME_UMH;
            // A stale index from an earlier slice, which the set-up must reset to -1.
            h.mb.i_mb_prev_xy = 7;
            yatz_macroblock_thread_init(&h);
            SCOPED_TRACE(testing::Message() << c.type << " " << c.subme);
            EXPECT_EQ(h.mb.i_me_method, YATZ_ME_UMH);
            EXPECT_EQ(h.mb.i_subpel_refine, c.subpel);
            EXPECT_EQ(h.mb.b_chroma_me, c.expect_chroma_me);
            EXPECT_EQ(h.mb.b_dct_decimate, c.expect_decimate);
            EXPECT_EQ(h.mb.i_mb_prev_xy, -1);
            pixel* fenc = h.mb.pic.fenc_buf;
            pixel* fdec = h.mb.pic.fdec_buf;
            EXPECT_EQ(h.mb.pic.p_fenc[0], fenc);
            // The source buffer has rows of 16 samples. Chroma starts at row 16, with V beside U
            // at column 8, or at row 32 in 4:4:4 where each plane is 16 wide.
            EXPECT_EQ(h.mb.pic.p_fenc[1], fenc + 16 * 16);
            EXPECT_EQ(h.mb.pic.p_fenc[2], chroma_format == 3 ? fenc + 32 * 16 : fenc + 16 * 16 + 8);
            // Rows here are 32 samples, and 2 rows stay free above each plane for the neighbours'
            // samples. Luma takes rows 2 to 17, so the next plane starts at row 20, and the third
            // 4:4:4 plane at row 20 + 16 + 2 = 38.
            EXPECT_EQ(h.mb.pic.p_fdec[0], fdec + 2 * 32);
            EXPECT_EQ(h.mb.pic.p_fdec[1], fdec + 20 * 32);
            EXPECT_EQ(h.mb.pic.p_fdec[2], chroma_format == 3 ? fdec + 38 * 32 : fdec + 20 * 32 + 16);
        }
}

TEST(MacroblockServices, ColumnCopyMovesEightRowsAroundTheBlock)
{
    pixel buf[16 * 32];
    for (int i = 0; i < 16 * 32; i++)
        buf[i] = (pixel)(i % 251);
    // Both pointers are in row 4. Column 15 is the last column of a 16-wide block, and column 31
    // of one row is position -1 of the next, where a left neighbour's sample is read.
    pixel* src = buf + 4 * 32 + 15;
    pixel* dst = buf + 4 * 32 + 31;
    pixel before[16 * 32];
    memcpy(before, buf, sizeof(buf));
    yatz_copy_column8(dst, src);
    for (int i = 0; i < 16 * 32; i++)
    {
        const int row = i / 32 - 4, col = i % 32;
        // The copy runs from 4 rows above the pointers to 3 below, so only rows 0 to 7 of column
        // 31 change, each taking the sample 16 columns to its left.
        if (col == 31 && row >= -4 && row < 4)
            EXPECT_EQ(buf[i], before[i - 16]) << i;
        else
            EXPECT_EQ(buf[i], before[i]) << i;
    }
}

TEST(MacroblockTables, ScanAndTypeTables)
{
    // Each luma block's slot is its position: column 4 + x, row 1 + y.
    for (int b = 0; b < 16; b++)
    {
        // Bits 0 and 2 of the block index give x, bits 1 and 3 give y. Block 6 is at (2, 1), so
        // its slot is 4 + 2 + 8 * (1 + 1) = 22.
        const int x = 2 * ((b >> 2) & 1) + (b & 1), y = 2 * (b >> 3) + ((b >> 1) & 1);
        EXPECT_EQ(yatz_scan8[b], slotAt(x, y)) << b;
        EXPECT_EQ(blockAt(x, y), b);
        // The second and third planes repeat the layout 40 and 80 slots on, each plane taking 5
        // rows of 8.
        EXPECT_EQ(yatz_scan8[16 + b], yatz_scan8[b] + 40);
        EXPECT_EQ(yatz_scan8[32 + b], yatz_scan8[b] + 80);
    }
    for (int t = 0; t < YATZ_MB_TYPE_COUNT; t++)
        EXPECT_EQ(yatz_mb_type_fix[t], t == YATZ_I_8x8 ? YATZ_I_4x4 : t);
    EXPECT_EQ(yatz_size2pixel[4][4], YATZ_PIXEL_16x16);
    // The first index is the height and the second the width, both in units of 4 samples, so
    // [2][4] is 16 wide and 8 high.
    EXPECT_EQ(yatz_size2pixel[2][4], YATZ_PIXEL_16x8);
    EXPECT_EQ(yatz_size2pixel[4][2], YATZ_PIXEL_8x16);
    EXPECT_EQ(yatz_size2pixel[1][2], YATZ_PIXEL_8x4);
    EXPECT_EQ(yatz_size2pixel[2][1], YATZ_PIXEL_4x8);
}

} // namespace
} // namespace yatztest
