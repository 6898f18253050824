// The lowres, propagate-list and fixed-point members on the edge cases of
// their contracts, and the checker's cases on planted faults.
#include "tests/yatz/simd_checker.h"

#include "tests/support/random.h"
#include "yatz/common/common.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/mc.h"
#include "yatz/yatz.h"
#include "yatz/common/mc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace yatzcheck {
namespace {

using LowresFn = void (*)(pixel*, pixel*, pixel*, pixel*, pixel*, intptr_t, intptr_t, int, int);
using ListFn = void (*)(yatz_encoder*, uint16_t*, int16_t (*)[2], int16_t*, uint16_t*, int, int, int, int);
using PackFn = void (*)(uint16_t*, float*, int);
using UnpackFn = void (*)(float*, uint16_t*, int);

// A member list with the portable kernel first.
std::vector<McCheckedMember> withPortable(const std::string& slot)
{
    // The portable entry carries false as its MMX flag, and the tests tell it from the members by
    // its name, "portable". mcPortableEntry gives null for a slot name that kSlots does not hold,
    // and the tests call the pointer directly, so the slot string must match a kSlots name to the
    // letter.
    std::vector<McCheckedMember> v = {{"portable", mcPortableEntry(slot), false}};
    for (const McCheckedMember& m : mcMembersOfSlot(slot))
        v.push_back(m);
    return v;
}

// Flat sources give four flat planes; alternating 0 and max columns give
// the rounded mean in every plane. Width 64 (a multiple of every step),
// height 1 (source rows 0 to 2).
TEST(SimdCheckerMbtree, LowresPlanesOfFlatAndAlternatingSources)
{
    const struct
    {
        const char* name;
        // Column values of the source and the sample wanted in all four planes. At 8 bits, 0 / max
        // averages two equal rows to 0 and 255, then (0 + 255 + 1) >> 1 = 128, which is (max + 1)
        // / 2. A plane shifted by one column sees the pair the other way round and gets the same
        // mean.
        int even, odd, want;
    } rows[] = {
        {"flat 0", 0, 0, 0},
        {"flat max", YATZ_PIXEL_MAX, YATZ_PIXEL_MAX, YATZ_PIXEL_MAX},
        {"flat 77", 77, 77, 77},
        {"0 / max", 0, YATZ_PIXEL_MAX, (YATZ_PIXEL_MAX + 1) / 2},
        {"max / 0", YATZ_PIXEL_MAX, 0, (YATZ_PIXEL_MAX + 1) / 2},
    };
    // The source stride is even, so the parity of i below is the parity of the column in each row.
    // The last sample needed is row 2, column 128 (the right neighbour of 127 in a shifted plane),
    // index 32 + 512 + 128 = 672 of 832.
    const int width = 64, ss = 256, ds = 128;
    for (const McCheckedMember& m : withPortable("mc.frame_init_lowres_core"))
        for (const auto& row : rows) {
            alignas(64) static pixel src[3 * ss + 64], dst[4][ds + 64];
            for (int i = 0; i < 3 * ss + 64; i++)
                src[i] = (pixel)(i & 1 ? row.odd : row.even);
            // Clears what the member before left in the static planes, so that a member that skips
            // a column cannot pass on its predecessor's result.
            memset(dst, 0, sizeof(dst));
            ((LowresFn)m.fn)(src + 32, dst[0] + 32, dst[1] + 32, dst[2] + 32, dst[3] + 32, ss, ds, width, 1);
            yatz_cpu_emms();
            for (int p = 0; p < 4; p++)
                for (int x = 0; x < width; x++)
                    ASSERT_EQ(dst[p][32 + x], row.want) << m.name << " " << row.name << " plane " << p << " x " << x;
        }
}

// The zero vector with an amount of 20000: the portable kernel and the
// AVX2 member add it whole, the SSSE3 and AVX members (whole-block weight
// 32767) one less; 16384 is whole for every member.
TEST(SimdCheckerMbtree, PropagateListZeroVectorAmounts)
{
    static yatz_encoder* h = new yatz_encoder();
    h->mb.i_mb_width = h->mb.i_mb_height = h->mb.i_mb_stride = 8;
    alignas(32) static int16_t records[48], amounts[8];
    alignas(32) static int16_t mvs[8][2];
    alignas(32) static uint16_t lowres[8];
    h->scratch_buffer2 = records;
    for (const McCheckedMember& m : withPortable("mc.mbtree_propagate_list"))
        for (int amount : {20000, 16384, 16385, 32767}) {
            std::vector<uint16_t> costs(64, 0);
            for (int i = 0; i < 8; i++) {
                amounts[i] = (int16_t)amount;
                // Bits 14 and 15 are the list bits; 1 << 14 marks list 0, the list the call
                // passes. A block with a single list propagates its whole amount, so the weight
                // argument of 32 does not show in the expected values.
                lowres[i] = (uint16_t)(1 << 14 | 100);
            }
            memset(mvs, 0, sizeof(mvs));
            ((ListFn)m.fn)(h, costs.data(), mvs, amounts, lowres, 32, 2, 8, 0);
            const bool capped = m.name != "portable" && propagateListCapped(m.name);
            // The capped results follow (amount * 32767 + 16384) >> 15: 20000 gives 19999 and
            // 16385 gives 16384, while 16384 stays 16384 because the rounding term just makes up
            // for the 1/32768 that the weight lacks.
            const int want = capped && amount > 16384 ? amount - 1 : amount;
            for (int i = 0; i < 8; i++)
                EXPECT_EQ(costs[2 * 8 + i], want) << m.name << " amount " << amount << " column " << i;
        }
    h->scratch_buffer2 = nullptr;
}

// The model without the cap is the portable kernel, on random rows with
// vectors in and out of the grid and both lists.
TEST(SimdCheckerMbtree, PropagateListModelIsThePortableKernel)
{
    static yatz_encoder* h = new yatz_encoder();
    testsupport::Random rnd(52);
    for (int round = 0; round < 200; round++) {
        // The grid may have up to four padding columns per row. They take part in the comparison
        // at the end, so a write into the padding shows as well.
        const int width = rnd.range(1, 24), height = rnd.range(1, 6), stride = width + rnd.range(0, 4);
        h->mb.i_mb_width = width;
        h->mb.i_mb_height = height;
        h->mb.i_mb_stride = stride;
        std::vector<int16_t> amounts(width), mvs(2 * width);
        std::vector<uint16_t> lowres(width), want(stride * height), got;
        for (int i = 0; i < width; i++) {
            amounts[i] = (int16_t)rnd.range(0, 32767);
            lowres[i] = (uint16_t)(rnd.range(0, 3) << 14);
            mvs[2 * i] = (int16_t)(round % 3 ? rnd.range(-200, 200) : 0);
            mvs[2 * i + 1] = (int16_t)rnd.range(-200, 200);
        }
        // Costs start as high as 32767, so two full amounts on top of one make 98301, past 16
        // bits: the model has to treat an overflowing sum as the kernel does.
        for (uint16_t& c : want)
            c = (uint16_t)rnd.range(0, 32767);
        got = want;
        const int y = rnd.range(0, height - 1), weight = rnd.range(0, 63), list = round & 1;
        ((ListFn)mcPortableEntry("mc.mbtree_propagate_list"))(h, want.data(), (int16_t (*)[2])mvs.data(),
                                                              amounts.data(), lowres.data(), weight, y, width, list);
        propagateListModel(false, width, height, stride, got.data(), (const int16_t (*)[2])mvs.data(),
                           amounts.data(), lowres.data(), weight, y, width, list);
        ASSERT_EQ(got, want) << "round " << round;
    }
}

// 1.5 packs to the bytes 01 80 and back, in the vector part (count 16) and
// the tail (count 1); the vector part saturates at +-128, the tail and the
// portable kernel wrap.
TEST(SimdCheckerMbtree, Fix8PackAndUnpack)
{
    const struct
    {
        float value;
        int count;
        // Bytes in memory order, high byte first: 1.5 * 256 = 384 = 0x0180. 128 * 256 = 32768 does
        // not fit into 16 signed bits and either stays at 0x7fff or wraps to 0x8000; -129 * 256 =
        // -33024 stays at 0x8000 or wraps to 0x7f00.
        uint8_t vectorBytes[2], tailBytes[2];
    } rows[] = {
        {1.5f, 16, {0x01, 0x80}, {0x01, 0x80}},
        {1.5f, 1, {0x01, 0x80}, {0x01, 0x80}},
        {-1.5f, 16, {0xfe, 0x80}, {0xfe, 0x80}},
        {128.0f, 16, {0x7f, 0xff}, {0x80, 0x00}},
        {-129.0f, 16, {0x80, 0x00}, {0x7f, 0x00}},
    };
    const std::vector<McCheckedMember> unpackers = withPortable("mc.mbtree_fix8_unpack");
    for (const McCheckedMember& m : withPortable("mc.mbtree_fix8_pack"))
        for (const auto& row : rows) {
            alignas(32) float in[16];
            alignas(32) uint16_t out[16];
            for (float& v : in)
                v = row.value;
            ((PackFn)m.fn)(out, in, row.count);
            // Sixteen is a multiple of eight, so the last element lies in the vector part; with a
            // count of 1 the tail does the work. The portable kernel has no vector part, whatever
            // the count.
            const bool vector = m.name != "portable" && row.count >= 8;
            const uint8_t* want = vector ? row.vectorBytes : row.tailBytes;
            const uint8_t* bytes = (const uint8_t*)&out[row.count - 1];
            EXPECT_EQ(bytes[0], want[0]) << m.name << " " << row.value << " count " << row.count;
            EXPECT_EQ(bytes[1], want[1]) << m.name << " " << row.value << " count " << row.count;
            // 128 and -129 have no 8.8 value to come back from, so the round trip is held to 1.5,
            // which a float stores exactly and which can be compared with ==.
            if (row.value != 1.5f)
                continue;
            for (const McCheckedMember& u : unpackers) {
                alignas(32) float back[16];
                ((UnpackFn)u.fn)(back, out, row.count);
                for (int i = 0; i < row.count; i++)
                    EXPECT_EQ(back[i], 1.5f) << u.name << " from " << m.name;
            }
        }
}

// The cpu-independent option puts the portable propagate kernels back and
// leaves the fixed-point members installed.
TEST(SimdCheckerMbtree, CpuIndependentRestoresOnlyThePropagateKernels)
{
    auto mask = [](const char* name) {
        // The name table ends at the entry without flags. A name that is not found gives mask 0,
        // hence the portable table, and the fixed-point comparisons below then fail.
        for (const yatz_cpu_name* n = yatz_cpu_names; n->flags; n++)
            if (!strcmp(n->name, name))
                return n->flags;
        return 0u;
    };
    const void* portableCost = mcPortableEntry("mc.mbtree_propagate_cost");
    const void* portableList = mcPortableEntry("mc.mbtree_propagate_list");
    const struct
    {
        const char* mask;
        int independent;
        const void *cost, *list, *pack, *unpack;
    } rows[] = {
        {"AVX2", 1, portableCost, portableList, (const void*)yatz_mbtree_fix8_pack_avx2,
         (const void*)yatz_mbtree_fix8_unpack_avx2},
        {"AVX2", 0, (const void*)yatz_mbtree_propagate_cost_avx2, (const void*)yatz_mbtree_propagate_list_avx2,
         (const void*)yatz_mbtree_fix8_pack_avx2, (const void*)yatz_mbtree_fix8_unpack_avx2},
        {"SSSE3", 1, portableCost, portableList, (const void*)yatz_mbtree_fix8_pack_ssse3,
         (const void*)yatz_mbtree_fix8_unpack_ssse3},
        {"FMA4", 0, (const void*)yatz_mbtree_propagate_cost_fma4, (const void*)yatz_mbtree_propagate_list_avx,
         (const void*)yatz_mbtree_fix8_pack_ssse3, (const void*)yatz_mbtree_fix8_unpack_ssse3},
    };
    for (const auto& row : rows) {
        // The table is filled and read but none of its kernels is called, so rows for sets this
        // processor lacks can be checked too.
        yatz_mc_functions t;
        yatz_mc_init(mask(row.mask), &t, row.independent);
        const std::string at = std::string(row.mask) + (row.independent ? " cpu-independent" : "");
        EXPECT_EQ((const void*)t.mbtree_propagate_cost, row.cost) << at;
        EXPECT_EQ((const void*)t.mbtree_propagate_list, row.list) << at;
        EXPECT_EQ((const void*)t.mbtree_fix8_pack, row.pack) << at;
        EXPECT_EQ((const void*)t.mbtree_fix8_unpack, row.unpack) << at;
    }
}

// --- Self-test: planted faults fail the checker's cases. ---

LowresFn portableLowres()
{
    return (LowresFn)mcPortableEntry("mc.frame_init_lowres_core");
}

// One column past the width in destination 0.
void plantedWideLowres(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc, intptr_t i_src,
                       intptr_t i_dst, int width, int height)
{
    portableLowres()(src0, dst0, dsth, dstv, dstc, i_src, i_dst, width, height);
    // In the first case, width 1, this is column 1 of row 0, the place that the expected message
    // names.
    dst0[width] = 0;
}

// Horizontal averages first: a different rounding.
void plantedHorizontalFirstLowres(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc, intptr_t i_src,
                                  intptr_t i_dst, int width, int height)
{
    // An example where the order matters: rows (0, 1) and (0, 3). Horizontally first, the pairs
    // give 1 and 2, then 2; columns first, they give 0 and 2, then 1.
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    for (int y = 0; y < height; y++) {
        const pixel* r0 = src0 + 2 * y * i_src;
        const pixel* r1 = r0 + i_src;
        const pixel* r2 = r1 + i_src;
        pixel* d[4] = {dst0 + y * i_dst, dsth + y * i_dst, dstv + y * i_dst, dstc + y * i_dst};
        for (int x = 0; x < width; x++)
            for (int p = 0; p < 4; p++) {
                // Planes 0 and 1 average source rows 2y and 2y + 1, planes 2 and 3 the rows one
                // lower; the odd planes start one column further right.
                const pixel* a = p < 2 ? r0 : r1;
                const pixel* b = p < 2 ? r1 : r2;
                const int s = 2 * x + (p & 1);
                d[p][x] = (pixel)avg(avg(a[s], a[s + 1]), avg(b[s], b[s + 1]));
            }
    }
}

TEST(SimdCheckerMbtreeSelfTest, PlantedFaultsFail)
{
    const struct
    {
        // The planted functions go by the names of real members, since a checker may take its
        // expectation from the name, as propagateListCapped does with the weight 32767.
        McCheckedMember member;
        const void* portable;
        const char* expect;
    } planted[] = {
        {{"yatz_frame_init_lowres_core_mmx2", (const void*)plantedWideLowres, false},
         mcPortableEntry("mc.frame_init_lowres_core"), "width 1 height 1 input random esp%16=0: plane 0 row 0 column 1"},
        {{"yatz_frame_init_lowres_core_sse2", (const void*)plantedHorizontalFirstLowres, false},
         mcPortableEntry("mc.frame_init_lowres_core"), "input random esp%16=0: plane"},
        // The portable list kernel adds whole amounts where the SSSE3 member's cap takes one off.
        {{"yatz_mbtree_propagate_list_ssse3", mcPortableEntry("mc.mbtree_propagate_list"), false},
         mcPortableEntry("mc.mbtree_propagate_list"), "(whole-block weight 32767)"},
        // The portable pack wraps where the vector part must saturate.
        {{"yatz_mbtree_fix8_pack_ssse3", mcPortableEntry("mc.mbtree_fix8_pack"), false},
         mcPortableEntry("mc.mbtree_fix8_pack"), "(saturating part)"},
    };
    for (const auto& p : planted) {
        std::vector<std::string> failures;
        const std::string& n = p.member.name;
        if (n.find("lowres") != std::string::npos)
            checkLowresMember(p.member, p.portable, "SSE2", 0, failures);
        else if (n.find("list") != std::string::npos)
            checkMbtreeListMember(p.member, p.portable, "SSE2", 0, failures);
        else
            checkFix8Member(p.member, true, p.portable, "SSE2", 0, failures);
        const std::string text = joined(failures);
        EXPECT_NE(text.find(p.expect), std::string::npos) << n << "\n" << text;
    }
}

} // namespace
} // namespace yatzcheck
