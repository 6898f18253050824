// The kernel table after set-up: which slots are filled, which stay null, the
// alias equalities, the shape map, the capability report line, and that the
// slot lists reach every slot.
#include "tests/zorv/primitives_support.h"

#include "zorv/common/common.h"
#include "zorv/common/cpu.h"
#include "zorv/common/primitiveslots.h"
#include "zorv/zorv.h"

using namespace primtest;
using namespace zorv;

namespace {

// Clears the whole struct first, so a field the tests don't name reads as 0 rather than as stack
// garbage. Only the two fields that the set-up and report tests vary are then given values.
zorv_param makeParam(uint32_t cpuid, int logLevel)
{
    zorv_param param;
    memset(&param, 0, sizeof(param));
    param.cpuid = cpuid;
    param.logLevel = logLevel;
    return param;
}

// Returns whatever the set-up wrote to stderr, which the tests compare as a whole string. The call
// also leaves its mark on the process-wide `primitives` table, so several tests call it for that
// effect and drop the text.
std::string setupOutput(uint32_t cpuid, int logLevel)
{
    zorv_param param = makeParam(cpuid, logLevel);
    // The capture has to start before the call and be fetched straight after it: gtest allows one
    // stderr capture at a time, and text written earlier would not be in it.
    testing::internal::CaptureStderr();
    zorv_setup_primitives(&param);
    return testing::internal::GetCapturedStderr();
}

// Runs the report alone, without going through the set-up, so a mask can be tried without concern
// for which kernels it would install.
std::string reportOutput(uint32_t cpuid, int logLevel = ZORV_LOG_INFO)
{
    zorv_param param = makeParam(cpuid, logLevel);
    testing::internal::CaptureStderr();
    zorv_report_simd(&param);
    return testing::internal::GetCapturedStderr();
}

TEST(KernelTable, MaskZeroFillsEverySlotWithItsPortableKernel)
{
    // Even an empty mask prints a line, with "none!" in place of the names.
    EXPECT_EQ("zorv [info]: using cpu capabilities: none!\n", setupOutput(0, ZORV_LOG_INFO));
    // Compares the table byte for byte, null slots included. The kernels of the first set-up in
    // the process are the ones that stay, so this holds when that first set-up gave the portable
    // ones.
    EXPECT_EQ(0, memcmp(&primitives, &portable(), sizeof(EncoderPrimitives)));
}

TEST(KernelTable, LaterSetupsKeepTheFirstKernelsAndReportTheirOwnMask)
{
    // Makes sure the table is filled before the snapshot is taken, even when this test runs alone.
    // If an earlier test already filled it, the call changes nothing.
    setupOutput(0, ZORV_LOG_NONE);
    EncoderPrimitives snapshot;
    memcpy(&snapshot, &primitives, sizeof(snapshot));
    const uint32_t sse2 = ZORV_CPU_CMOV | ZORV_CPU_MMX | ZORV_CPU_MMX2 | ZORV_CPU_SSE | ZORV_CPU_SSE2;
    // The line describes the mask of this call, although the kernels still come from the first
    // one. CMOV, MMX and SSE are in the mask but go unnamed, because MMX2 and SSE2 stand for their
    // families.
    EXPECT_EQ("zorv [info]: using cpu capabilities: MMX2 SSE2\n", setupOutput(sse2, ZORV_LOG_DEBUG));
    EXPECT_EQ(0, memcmp(&snapshot, &primitives, sizeof(snapshot)));
}

TEST(KernelTable, NoReportBelowInfoLevel)
{
    // The level silences the report and nothing else: the table is filled all the same, as the
    // slot check below shows. INFO, DEBUG and FULL print the line, while WARNING and NONE don't.
    EXPECT_EQ("", setupOutput(0x1f, ZORV_LOG_WARNING));
    EXPECT_EQ("", setupOutput(0x1f, ZORV_LOG_NONE));
    EXPECT_TRUE(primitives.partition[Shape4x4].sad != nullptr);
    EXPECT_EQ("", reportOutput(0x1f, ZORV_LOG_WARNING));
    EXPECT_NE("", reportOutput(0x1f, ZORV_LOG_FULL));
}

TEST(KernelTable, ReportNamesTheStrongestRowOfEachFamily)
{
    // Holds several members of the same families, to show which one speaks for each: SSE2Fast
    // replaces SSE2, SSE4.2 replaces SSE4, and SSE3 is left out beside SSSE3.
    const uint32_t avxMachine = ZORV_CPU_CMOV | ZORV_CPU_MMX | ZORV_CPU_MMX2 | ZORV_CPU_SSE | ZORV_CPU_SSE2 |
                                ZORV_CPU_SSE2_IS_FAST | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 | ZORV_CPU_SSE4 |
                                ZORV_CPU_SSE42 | ZORV_CPU_LZCNT | ZORV_CPU_AVX;
    EXPECT_EQ("zorv [info]: using cpu capabilities: MMX2 SSE2Fast LZCNT SSSE3 SSE4.2 AVX\n", reportOutput(avxMachine));
    // BMI2 hides BMI1; the SSE4 and MMXEXT rows repeat their predecessor's mask.
    EXPECT_EQ("zorv [info]: using cpu capabilities: MMX2 SSE2 LZCNT SSSE3 SSE4.2 AVX BMI2\n", reportOutput(0x187ff));
    // SSE3 is named only for a 64-byte-line processor without SSSE3.
    EXPECT_EQ("zorv [info]: using cpu capabilities: MMX2 SSE2\n", reportOutput(0x3f));
    // The same mask as the line above plus the cache-line bit, which adds two names at once: SSE3
    // and Cache64.
    EXPECT_EQ("zorv [info]: using cpu capabilities: MMX2 SSE2 SSE3 Cache64\n", reportOutput(0x3f | ZORV_CPU_CACHELINE_64));
    EXPECT_EQ("zorv [info]: using cpu capabilities: MMX2 SSE2Slow SlowAtom\n", reportOutput(0x8001f | ZORV_CPU_SLOW_ATOM));
    // Without SSE2 the family falls back to its next row, so SSE is named here though it was
    // hidden in the cases above.
    EXPECT_EQ("zorv [info]: using cpu capabilities: MMX2 SSE\n", reportOutput(0xf));
    // A row is named only when its whole mask is present.
    EXPECT_EQ("zorv [info]: using cpu capabilities: none!\n", reportOutput(ZORV_CPU_SSE2 | ZORV_CPU_AVX));
}

// A SIMD block runs kernels of the sets below its own, so its bit survives
// only where the processor has its set and all below; the bits left still
// pick the blocks one by one.
TEST(KernelTable, SimdInstallationNeverGetsAnInstructionSetTheProcessorLacks)
{
    // Each mask builds on the one before, so `avx` describes a processor with no gaps. The cases
    // punch holes in these sets or ask for single bits of them.
    const uint32_t sse2 = ZORV_CPU_CMOV | ZORV_CPU_MMX | ZORV_CPU_MMX2 | ZORV_CPU_SSE | ZORV_CPU_SSE2;
    const uint32_t sse41 = sse2 | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 | ZORV_CPU_SSE4;
    const uint32_t avx = sse41 | ZORV_CPU_SSE42 | ZORV_CPU_AVX | ZORV_CPU_LZCNT;
    // These bits are not instruction sets, so no processor mask has to contain them for them to
    // survive.
    const uint32_t hints = ZORV_CPU_CACHELINE_64 | ZORV_CPU_SLOW_SHUFFLE;
    // `mask` is what was asked for, `processor` what the machine has, and `expect` the bits that
    // may pick blocks. Gaps count in `processor`, not in `mask`: a lone SSE4.1 bit survives on a
    // full SSE4.1 machine, but goes when the machine lacks SSSE3, and then SSE3 and below remain.
    // Where everything is asked, the bits outside ZORV_CPU_INSTRUCTION_SETS come through too,
    // hence the complement in `expect`.
    struct Case { const char* what; uint32_t mask, processor, expect; } cases[] = {
        { "nothing asked", 0, avx, 0 },
        { "everything asked", 0xffffffffu, avx, avx | ~(uint32_t)ZORV_CPU_INSTRUCTION_SETS },
        { "hints pass", ZORV_CPU_SSE2 | hints, avx, ZORV_CPU_SSE2 | hints },
        { "SSE4.1 without SSSE3", 0xffffffffu, sse41 & ~ZORV_CPU_SSSE3,
          (sse2 | ZORV_CPU_SSE3) | ~(uint32_t)ZORV_CPU_INSTRUCTION_SETS },
        { "lone SSE4.1 bit", ZORV_CPU_SSE4, sse41, ZORV_CPU_SSE4 },
        { "XOP without AVX", ZORV_CPU_XOP | ZORV_CPU_SSE4, sse41 | ZORV_CPU_XOP, ZORV_CPU_SSE4 },
        { "XOP with AVX", ZORV_CPU_XOP, avx | ZORV_CPU_XOP, ZORV_CPU_XOP },
        { "no SSE below SSE2", ZORV_CPU_SSE2 | ZORV_CPU_SSE3, ZORV_CPU_MMX | ZORV_CPU_SSE2 | ZORV_CPU_SSE3, 0 },
        { "AVX2 only where present", ZORV_CPU_AVX2 | ZORV_CPU_SSE2, sse2, ZORV_CPU_SSE2 },
    };
    // The processor mask is passed in rather than detected, so the outcome doesn't depend on the
    // machine running the test.
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, simdInstallMask(c.mask, c.processor)) << c.what;
}

TEST(KernelTable, LumaShapeMap)
{
    // Covers all 256 sizes in steps of 4 up to 64x64, not just the real shapes, so a stray entry
    // is found as well as a wrong one.
    for (int w = 4; w <= 64; w += 4)
        for (int h = 4; h <= 64; h += 4)
        {
            // 255 marks a size that is no luma shape, and stays unless the search below finds one.
            int expect = 255;
            for (const Shape& s : lumaShapes())
                if (s.w == w && s.h == h)
                    expect = s.index;
            // The width picks the row and the height the column, each as size / 4 - 1: 16x12 is
            // read at [3][2].
            EXPECT_EQ(expect, lumaPartitionMapTable[w / 4 - 1][h / 4 - 1]) << sizeName(w, h);
        }
    // This is 24x16, fixed by hand so that one check doesn't rest on the shape list.
    EXPECT_EQ(255, lumaPartitionMapTable[5][3]);
}

// Square shape q of PartitionShape and SquareSize q are the same size.
TEST(KernelTable, EnumerationsAreTheTableIndices)
{
    // Written as plain numbers on purpose: `alwaysNull` below names slots by index, so inserting
    // or reordering an enumerator would shift its meaning. This test fails first and shows why.
    EXPECT_EQ(25, NumPartitionShapes);
    EXPECT_EQ(5, NumSquareSizes);
    EXPECT_EQ(24, Shape16x64);
    EXPECT_EQ(3, Chroma444);
    for (const Shape& s : lumaShapes())
        EXPECT_EQ(s.index, lumaPartitionMapTable[s.w / 4 - 1][s.h / 4 - 1]);
}

TEST(KernelTable, ChromaEntriesAliasTheLumaKernelsOfTheirSize)
{
    // Aliases are checked by comparing function pointers, so a separate kernel with equal results
    // would still fail here.
    const EncoderPrimitives& p = portable();
    const ChromaPrimitives& c420 = p.chromaFormat[Chroma420];
    const ChromaPrimitives& c422 = p.chromaFormat[Chroma422];
    const ChromaPrimitives& c444 = p.chromaFormat[Chroma444];
    for (const Shape& s : lumaShapes())
    {
        const std::string n = sizeName(s.w, s.h);
        // In 4:4:4 a chroma block has the size of its luma block, so the entries must be the luma
        // kernels themselves.
        EXPECT_EQ(p.partition[s.index].satd, c444.partition[s.index].satd) << n;
        EXPECT_EQ(p.partition[s.index].addAvg, c444.partition[s.index].addAvg) << n;
        EXPECT_EQ(p.partition[s.index].blockcopy_pp, c444.partition[s.index].blockcopy_pp) << n;
        EXPECT_EQ(p.partition[s.index].filterPixelToShort, c444.partition[s.index].filterPixelToShort) << n;

        // 4:2:0 chroma blocks that are luma shapes take the luma satd; the rest have none.
        int cw = s.w / 2, ch = s.h / 2;
        // Both sides are halved: 32x24 becomes 16x12, a luma shape, while 16x12 becomes 8x6 and
        // has none. The size tests come before the lookup because a side of 2 would give index 2 /
        // 4 - 1 = -1.
        int shape420 = cw >= 4 && ch >= 4 && !(cw % 4) && !(ch % 4) ? lumaPartitionMapTable[cw / 4 - 1][ch / 4 - 1] : 255;
        if (shape420 != 255)
        {
            EXPECT_EQ(p.partition[shape420].satd, c420.partition[s.index].satd) << n;
        }
        else
        {
            EXPECT_EQ(nullptr, c420.partition[s.index].satd) << n;
        }

        // Only the width is halved in 4:2:2. The height remains a luma height, a multiple of 4, so
        // it needs no test before the lookup.
        int shape422 = cw >= 4 && !(cw % 4) ? lumaPartitionMapTable[cw / 4 - 1][s.h / 4 - 1] : 255;
        if (shape422 != 255)
        {
            EXPECT_EQ(p.partition[shape422].satd, c422.partition[s.index].satd) << n;
        }
        else if (cw % 4)
        {
            // Widths of 2 and 6, from luma widths 4 and 12, have no satd whatever the height.
            EXPECT_EQ(nullptr, c422.partition[s.index].satd) << n;
        }
        else
        {
            // A width that divides by 4 but whose size is no luma shape, such as 8x12 from 16x12,
            // must have a kernel of its own to call.
            EXPECT_NE(nullptr, c422.partition[s.index].satd) << n << " keeps its own chroma-size kernel";
        }
    }
    for (int q = 0; q < NumSquareSizes; q++)
    {
        EXPECT_EQ(p.block[q].sa8d, c444.block[q].sa8d);
        EXPECT_EQ(p.block[q].sse_pp, c444.block[q].sse_pp);
        EXPECT_EQ(p.block[q].sub_ps, c444.block[q].sub_ps);
        EXPECT_EQ(p.block[q].add_ps, c444.block[q].add_ps);
        EXPECT_EQ(p.block[q].blockcopy_ps, c444.block[q].blockcopy_ps);
        EXPECT_EQ(p.block[q].blockcopy_sp, c444.block[q].blockcopy_sp);
        EXPECT_EQ(p.block[q].blockcopy_ss, c444.block[q].blockcopy_ss);
        // Works with one index for both arrays because the first shapes are the squares in the
        // order of the square sizes.
        EXPECT_EQ(p.partition[q].blockcopy_pp, p.block[q].blockcopy_pp);
        for (int c = 0; c < NumChromaFormats; c++)
            EXPECT_EQ(p.chromaFormat[c].partition[q].blockcopy_pp, p.chromaFormat[c].block[q].blockcopy_pp);
        if (q >= Square8x8)
        {
            // A 4:2:0 chroma block has half the side, so it uses the luma kernel one size down:
            // the entry for 16x16 holds the 8x8 kernel.
            EXPECT_EQ(p.block[q - 1].sse_pp, c420.block[q].sse_pp);
        }
        // Starts one size later than the sse check, since the 8x8 entry covers a 4x4 chroma block
        // and takes a satd instead, checked below.
        if (q >= Square16x16)
        {
            EXPECT_EQ(p.block[q - 1].sa8d, c420.block[q].sa8d);
        }
    }
    // Blocks with a side of 4 can't hold an 8x8 transform, so their sa8d slots are filled with the
    // satd of the block's real size: 4x4 here and for 4:2:0, 4x8 for 4:2:2.
    EXPECT_EQ(p.partition[Shape4x4].satd, p.block[Square4x4].sa8d);
    EXPECT_EQ(p.partition[Shape4x4].satd, c420.block[Square8x8].sa8d);
    EXPECT_EQ(p.partition[Shape4x8].satd, c422.block[Square8x8].sa8d);
    EXPECT_EQ(p.partition[Shape16x12].satd, c420.partition[Shape32x24].satd);
}

// ---- Which slots are filled ------------------------------------------------------------------

// Every slot of the table with its name, so a null or a stray pointer is named.
struct Slot
{
    std::string name;
    // Kept as an untyped pointer because the slots have many function types; it is compared with
    // null and never called.
    const void* value;
};

// "partition[3].sad", "block[4].intra_pred[12]", "chroma1.block[0].sa8d", "processSaoCUE2[1]".
std::string slotPath(const SlotId& id)
{
    // `alwaysNull` matches these strings literally, so a change of format here has to be made
    // there too.
    std::string path;
    if (id.csp >= 0)
        path = "chroma" + std::to_string(id.csp) + ".";
    // Slots in neither kind of group belong to the table itself and get no array prefix.
    if (id.group == PartitionSlots || id.group == ChromaPartitionSlots)
        path += "partition[" + std::to_string(id.size) + "].";
    else if (id.group == BlockSlots || id.group == ChromaBlockSlots)
        path += "block[" + std::to_string(id.size) + "].";
    path += id.member;
    // A negative element marks a slot that isn't an array member.
    if (id.element >= 0)
        path += "[" + std::to_string(id.element) + "]";
    return path;
}

std::vector<Slot> allSlots(const EncoderPrimitives& p)
{
    std::vector<Slot> slots;
    // The visitor takes the slot by value, which is enough to read it; the coverage test below
    // needs a reference to learn where it lies.
    forEachSlot([&](const SlotId& id, auto, auto slot) { slots.push_back({ slotPath(id), (const void*)slot }); }, p);
    return slots;
}

// The slots that stay null after the set-up whatever the CPU mask.
bool alwaysNull(const std::string& n)
{
    // Indices are those of the enumerations: block[4] is the largest square and chroma1 is 4:2:0.
    // A slot that gains a kernel must leave this list, since the test below also fails on an entry
    // that is no longer null.
    static const char* const names[] = {
        "block[4].dct", "block[4].idct", "block[4].copy_count", "block[4].count_nonzero", "block[4].intraFilter",
        "chroma1.partition[0].satd", "chroma1.partition[0].interp_vert_pp", "chroma1.partition[0].interp_vert_ps",
        "chroma1.partition[0].interp_vert_sp", "chroma1.partition[0].interp_vert_ss", "chroma1.partition[0].interp_horiz_pp",
        "chroma1.partition[0].interp_horiz_ps", "chroma1.partition[0].filterPixelToShort",
        "chroma1.partition[5].satd", "chroma1.partition[6].satd", "chroma1.partition[13].satd",
        "chroma1.partition[14].satd", "chroma1.partition[15].satd", "chroma1.partition[16].satd",
        "chroma2.partition[0].satd", "chroma2.partition[6].satd", "chroma2.partition[14].satd", "chroma2.partition[16].satd",
        "chroma1.block[0].sa8d", "chroma1.block[0].sse_pp", "chroma2.block[0].sa8d", "chroma2.block[0].sse_pp",
    };
    for (const char* name : names)
        if (n == name)
            return true;
    // `rfind(prefix, 0) == 0` means "starts with". These patterns cover whole families: everything
    // of 4:0:0, `all_angs_pred` wherever it appears, and each mode of the largest block's
    // `intra_pred`.
    return n.rfind("chroma0.", 0) == 0 || n.find(".all_angs_pred") != std::string::npos ||
           n.rfind("block[4].intra_pred[", 0) == 0;
}

TEST(KernelTable, EverySlotIsFilledExceptThoseWithoutAKernel)
{
    std::vector<Slot> slots = allSlots(portable());
    // The table holds nothing but function pointers, so its size gives the number of slots.
    // Without this check a slot missing from the lists would simply not be looked at.
    EXPECT_EQ(sizeof(EncoderPrimitives) / sizeof(void (*)()), slots.size()) << "every slot enumerated";
    for (const Slot& s : slots)
    {
        if (alwaysNull(s.name))
            EXPECT_EQ(nullptr, s.value) << s.name;
        else
            EXPECT_NE(nullptr, s.value) << s.name;
    }
}

// The slot lists reach every pointer of the table, each through one entry: a
// slot added to the table but not to the lists, or an entry that reaches the
// wrong place, leaves a word that no entry claims.
TEST(KernelTable, SlotListsReachEveryPointerOfTheTableOnce)
{
    // A way to fill the table before looking for unclaimed words. The portable fill shows slots
    // that really get a kernel; setting every byte also exposes those that are null after a normal
    // set-up.
    struct Fill
    {
        const char* name;
        void (*fill)(EncoderPrimitives& p);
    };
    const Fill fills[] = {
        { "portable set-ups and alias pass",
          [](EncoderPrimitives& p) {
              // The set-ups store into some slots only, so without clearing, leftover bytes would
              // count as filled words.
              memset(&p, 0, sizeof(p));
              setupCPrimitives(p);
              setupAliasPrimitives(p);
          } },
        { "every byte set", [](EncoderPrimitives& p) { memset(&p, 0xff, sizeof(p)); } },
    };
    const size_t words = sizeof(EncoderPrimitives) / sizeof(void (*)());
    for (const Fill& f : fills)
    {
        EncoderPrimitives table;
        f.fill(table);
        // One entry per pointer-sized word, empty until a slot claims it; the owner's name is kept
        // so that a second claim can name both.
        std::vector<std::string> claimedBy(words);
        forEachSlot(
            [&](const SlotId& id, auto, auto& slot) {
                // The slot must arrive by reference, as its address gives its place in the table.
                const size_t offset = (size_t)((const char*)&slot - (const char*)&table);
                // An address before the table wraps to a huge unsigned offset, so one comparison
                // covers both ends. A failed ASSERT leaves only this visit, before `claimedBy` is
                // indexed out of range.
                ASSERT_LT(offset, sizeof(table)) << slotPath(id) << " lies outside the table";
                ASSERT_EQ(0u, offset % sizeof(slot)) << slotPath(id);
                std::string& owner = claimedBy[offset / sizeof(slot)];
                EXPECT_EQ("", owner) << slotPath(id) << " reaches the slot " << owner << " already reached";
                owner = slotPath(id);
            },
            table);
        // Copied out as integers so that each word can be tested without knowing its function
        // type.
        std::vector<uintptr_t> word(words);
        memcpy(word.data(), &table, sizeof(table));
        for (size_t i = 0; i < words; i++)
        {
            if (word[i])
            {
                EXPECT_NE("", claimedBy[i]) << "word " << i << " is set by " << f.name << " but no slot entry reaches it";
            }
        }
    }
}

TEST(KernelTable, SetupsOnlyStoreAndAreRepeatable)
{
    EncoderPrimitives a, b;
    // Opposite starting contents: a set-up that read the table or left a slot to its old value
    // would give different results in `a` and `b`.
    memset(&a, 0, sizeof(a));
    memset(&b, 0xff, sizeof(b));
    setupCPrimitives(a);
    setupCPrimitives(a);
    // A set-up writes the same kernels whatever the table held before.
    setupCPrimitives(b);
    const size_t count = sizeof(a) / sizeof(uintptr_t);
    std::vector<uintptr_t> pa(count), pb(count);
    memcpy(pa.data(), &a, sizeof(a));
    memcpy(pb.data(), &b, sizeof(b));
    for (size_t i = 0; i < count; i++)
    {
        // A word still 0 in `a` was not stored to, and `b` holds its 0xff filler there, so only
        // stored words can be compared.
        if (pa[i])
        {
            ASSERT_EQ(pa[i], pb[i]) << "slot " << i;
        }
    }
    // There is no chroma in 4:0:0, so its whole section must keep the zeros put there before the
    // set-up.
    EXPECT_EQ(0, memcmp(&a.chromaFormat[Chroma400], std::vector<char>(sizeof(ChromaPrimitives), 0).data(),
                        sizeof(ChromaPrimitives)));
}

} // namespace
