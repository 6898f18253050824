// The kernel checker over the checked-in masks, its self-test on planted
// faults, the mask list and the program's options.
#include "tests/yatz/simd_checker.h"

#include "tests/support/random.h"
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/pixel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cpuid.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace yatzcheck;

namespace {

TEST(SimdMasks, TheListHoldsTheCumulativeRowsAndTheEdgeCases)
{
    std::map<std::string, uint32_t> byLabel;
    for (const Mask& m : checkedInMasks())
        byLabel[m.label] = m.bits;
    for (const char* row : {"MMX2", "SSE", "SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "AVX", "AVX2", "AVX512",
                            "SSE2Slow", "SSE2Fast", "LZCNT", "XOP", "FMA4"}) {
        const yatz_cpu_name* r = yatz_cpu_names;
        while (r->flags && strcmp(r->name, row))
            r++;
        ASSERT_TRUE(byLabel.count(row)) << row;
        EXPECT_EQ(byLabel[row], r->flags) << row;
    }
    EXPECT_EQ(byLabel["none"], 0u);
    EXPECT_EQ(byLabel["here"], yatz_cpu_detect());
    EXPECT_EQ(byLabel["AVXNoSSE4"] & (YATZ_CPU_SSE4 | YATZ_CPU_AVX), (uint32_t)YATZ_CPU_AVX);
    for (const char* label : {"SSE2FastCache32", "AVX2Cache64Atom", "Atom", "SlowPalignr", "SlowShuffle",
                              "SSE2Unaligned"})
        EXPECT_TRUE(byLabel.count(label)) << label;
}

TEST(SimdMasks, MalformedLinesAndUnknownNamesAreReported)
{
    // One file per process: both widths' checkers run side by side.
    const std::string path = testing::TempDir() + "yatz_masks_bad_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << "# comment\nfine SSE2+Cache64\nlonely\nodd SSE2+Bogus\ntoo many words\n";
    std::vector<std::string> errors;
    std::vector<Mask> masks = loadMasks(path, errors);
    ASSERT_EQ(errors.size(), 3u) << joined(errors);
    EXPECT_NE(errors[0].find(":3:"), std::string::npos);
    EXPECT_NE(errors[1].find("Bogus"), std::string::npos);
    ASSERT_GE(masks.size(), 1u);
    EXPECT_EQ(masks[0].bits, 0xfu | YATZ_CPU_CACHELINE_64);
    loadMasks(path + ".missing", errors);
    EXPECT_NE(errors.back().find("cannot read"), std::string::npos);
    unlink(path.c_str());
}

TEST(SimdMaskRange, NamesRangesOfSetsAndRejectsTheRest)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint32_t from, below;
    };
    const Case cases[] = {
        {":SSE3", true, 0, YATZ_CPU_SSE3},
        {"SSE3:SSE4.1", true, YATZ_CPU_SSE3, YATZ_CPU_SSE4},
        {"SSE4.2:", true, YATZ_CPU_SSE42, 0},
        {"SSE2Fast:AVX", true, YATZ_CPU_SSE2, YATZ_CPU_AVX},
        {":", true, 0, 0},
        {"SSE3", false, 0, 0},         // no colon
        {"SSE3:Bogus", false, 0, 0},   // no row
        {"Cache64:", false, 0, 0},     // a hint, no set
        {"SSSE3:SSE3", false, 0, 0},   // empty
        {"SSSE3:SSSE3", false, 0, 0},  // empty
    };
    for (const Case& c : cases) {
        std::string error;
        const MaskRange r = parseMaskRange(c.text, error);
        EXPECT_EQ(error.empty(), c.ok) << c.text << ": " << error;
        EXPECT_EQ(r.whole, !c.ok) << c.text;
        EXPECT_EQ(r.from, c.from) << c.text;
        EXPECT_EQ(r.below, c.below) << c.text;
    }
}

// The ranges of the emulated models, side by side, walk each mask of the
// list exactly once; a mask counts by its highest set, whatever it lacks
// below it or the hints it carries.
TEST(SimdMaskRange, AdjacentRangesWalkEveryMaskOfTheListOnce)
{
    const char* ranges[] = {":SSE3", "SSE3:SSE4.1", "SSE4.1:SSE4.2", "SSE4.2:"};
    std::map<std::string, std::string> rangeOf;
    for (const Mask& m : checkedInMasks()) {
        if (m.detected)
            continue;
        int in = 0;
        for (const char* text : ranges) {
            std::string error;
            if (inRange(parseMaskRange(text, error), m.bits)) {
                rangeOf[m.label] = text;
                in++;
            }
        }
        EXPECT_EQ(in, 1) << m.label;
    }
    const std::pair<const char*, const char*> placed[] = {
        {"none", ":SSE3"},          {"MMX2Cache64", ":SSE3"},         {"MMX2SSENoMMX", ":SSE3"},
        {"SSE2Unaligned", ":SSE3"}, {"LZCNT", ":SSE3"},               {"SSE3Cache64", "SSE3:SSE4.1"},
        {"Atom", "SSE3:SSE4.1"},    {"SSSE3LZCNT", "SSE3:SSE4.1"},    {"SSE4.1", "SSE4.1:SSE4.2"},
        {"SlowShuffle", "SSE4.2:"}, {"AVXNoSSE4", "SSE4.2:"},         {"AVX2NoSSSE3", "SSE4.2:"},
        {"XOP", "SSE4.2:"},         {"AVX2Unaligned", "SSE4.2:"}};
    for (const auto& [label, range] : placed)
        EXPECT_EQ(rangeOf[label], range) << label;
    EXPECT_TRUE(inRange(MaskRange(), 0));
    EXPECT_TRUE(inRange(MaskRange(), YATZ_CPU_AVX512));
}

// A processor that lacks a set below the range's top would skip those
// members of the range's masks, which no other run of the set-up checks.
TEST(SimdMaskRange, TheSetsAProcessorLacksForARangeAreNamed)
{
    const uint32_t sse = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE, sse2 = sse | YATZ_CPU_SSE2;
    const uint32_t ssse3 = sse2 | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3, sse4 = ssse3 | YATZ_CPU_SSE4;
    struct Case
    {
        const char* range;
        uint32_t usable;
        const char* missing;
    };
    const Case cases[] = {
        {":SSE3", sse2, ""},             // LZCNT is no link of the chain
        {":SSE3", sse, "SSE2"},
        {"SSE3:SSE4.1", ssse3, ""},
        {"SSE3:SSE4.1", sse, "SSE2 SSE3 SSSE3"},
        {"SSE4.1:SSE4.2", sse4, ""},
        {"SSE4.2:", sse4, "SSE4.2"},
        {"SSE4.2:", sse4 | YATZ_CPU_SSE42 | YATZ_CPU_AVX, ""}, // the AVX2 masks are the native run's
        {"SSE3:", sse2, "SSE3"},
    };
    for (const Case& c : cases) {
        std::string error;
        const MaskRange r = parseMaskRange(c.range, error);
        ASSERT_TRUE(error.empty()) << c.range;
        std::string missing;
        for (const std::string& set : setsMissingFor(r, c.usable))
            missing += (missing.empty() ? "" : " ") + set;
        EXPECT_EQ(missing, c.missing) << c.range;
    }
    EXPECT_TRUE(setsMissingFor(MaskRange(), 0).empty());
}

TEST(SimdCheckerProgram, TheMaskRangeOfTheEnvironmentIsWalkedOrRefused)
{
    const std::string walk = "--gtest_filter=SimdCheckerBitstream.EveryMember*";
    struct Case
    {
        const char* range;
        int status;
        const char* says;
    };
    const Case cases[] = {{"SSE4.2:", 0, "[  PASSED  ] 1 test"},
                          {":SSE3", 0, "[  PASSED  ] 1 test"},
                          {"SSE4.2", 2, "YATZ_SIMD_CHECKER_MASKS: \"SSE4.2\" is not FROM:BELOW"},
                          {"AVX:SSE2", 2, "holds no set"}};
    for (const Case& c : cases) {
        setenv("YATZ_SIMD_CHECKER_MASKS", c.range, 1);
        std::string out;
        EXPECT_EQ(runProgram(walk, out), c.status) << c.range << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.range << "\n" << out;
        unsetenv("YATZ_SIMD_CHECKER_MASKS");
    }
}

// Every mask of the walk: each member its table holds agrees with the
// portable kernel; on a walk of the whole list, every member this processor
// runs is reached by some mask.
TEST(SimdChecker, EveryMemberOfEveryMaskAgreesWithThePortableKernel)
{
    std::set<std::string> reached;
    for (const Mask& mask : walkedMasks()) {
        yatz_pixel_functions table;
        yatz_pixel_init(mask.bits, &table);
        int checked = 0;
        std::vector<std::string> failures = checkMask(mask, Options(), &checked);
        EXPECT_TRUE(failures.empty()) << joined(failures);
        for (const Member& m : allMembers()) {
            if (tableHolds(table, m) && processorRuns(m))
                reached.insert(m.name);
        }
    }
    for (const Member& m : allMembers()) {
        if (processorRuns(m) && wholeWalk()) {
            EXPECT_TRUE(reached.count(m.name)) << m.name << " is installed by no mask of the list";
        }
    }
    EXPECT_FALSE(reached.empty());
}

// The name of a slot's entry: a member of this build, a portable kernel, a
// kernel composed of members, or "?" (none of these).
std::string entryName(const void* fn)
{
    if (const Member* m = memberAt(fn))
        return m->name;
    const std::string deblock = deblockEntryName(fn);
    if (!deblock.empty())
        return deblock;
    static const std::map<const void*, std::string> portable = [] {
        std::map<const void*, std::string> n;
#define PORTABLE_NAME(fam, size, sfx) n[(const void*)yatz_pixel_##fam##_##size] = "yatz_pixel_" #fam "_" #size;
        YATZ_PIXEL_S8(PORTABLE_NAME, satd, ) YATZ_PIXEL_S7(PORTABLE_NAME, sad_x3, ) YATZ_PIXEL_S7(PORTABLE_NAME, sad_x4, )
        YATZ_PIXEL_S8(PORTABLE_NAME, sad, ) PORTABLE_NAME(sa8d, 16x16, ) PORTABLE_NAME(sa8d, 8x8, )
        YATZ_PIXEL_S4(PORTABLE_NAME, hadamard_ac, ) YATZ_PIXEL_S8(PORTABLE_NAME, ssd, )
        YATZ_PIXEL_VAR3(PORTABLE_NAME, var, ) YATZ_PIXEL_VAR2(PORTABLE_NAME, var2, )
        n[(const void*)yatz_pixel_vsad] = "yatz_pixel_vsad";
        n[(const void*)yatz_pixel_asd8] = "yatz_pixel_asd8";
        n[(const void*)yatz_pixel_ssd_nv12_core] = "yatz_pixel_ssd_nv12_core";
        n[(const void*)yatz_ssim_4x4x2_core] = "yatz_ssim_4x4x2_core";
        n[(const void*)yatz_ssim_end4] = "yatz_ssim_end4";
        n[(const void*)yatz_pixel_ads4] = "yatz_pixel_ads4";
        n[(const void*)yatz_pixel_ads2] = "yatz_pixel_ads2";
        n[(const void*)yatz_pixel_ads1] = "yatz_pixel_ads1";
#define PORTABLE_INTRA(kind) n[(const void*)yatz_intra_##kind] = "yatz_intra_" #kind;
        PORTABLE_INTRA(sad_x3_4x4) PORTABLE_INTRA(satd_x3_4x4) PORTABLE_INTRA(sad_x3_8x8c)
        PORTABLE_INTRA(satd_x3_8x8c) PORTABLE_INTRA(sad_x3_16x16) PORTABLE_INTRA(satd_x3_16x16)
        PORTABLE_INTRA(sad_x3_8x8) PORTABLE_INTRA(sa8d_x3_8x8) PORTABLE_INTRA(sad_x3_8x16c)
        PORTABLE_INTRA(satd_x3_8x16c)
        YATZ_PIXEL_S7(PORTABLE_NAME, satd_x3, ) YATZ_PIXEL_S7(PORTABLE_NAME, satd_x4, )
        // The kernels composed of members, by the suffix of what they call.
#define COMPOSED_NAME(fam, size, sfx) \
    n[(const void*)yatz_pixel_##fam##_##size##_##sfx] = "yatz_pixel_" #fam "_" #size "_" #sfx;
#define COMPOSED_SATD(sizes, sfx) sizes(COMPOSED_NAME, satd_x3, sfx) sizes(COMPOSED_NAME, satd_x4, sfx)
#define COMPOSED_INTRA(kind, sfx) n[(const void*)yatz_intra_##kind##_##sfx] = "yatz_intra_" #kind "_" #sfx;
        YATZ_PIXEL_SATD_X34_COMPOSED(COMPOSED_SATD)
        YATZ_INTRA_COMPOSED(COMPOSED_INTRA) YATZ_INTRA_COMPOSED_8x8(COMPOSED_INTRA)
        return n;
    }();
    auto it = portable.find(fn);
    return it == portable.end() ? "?" : it->second;
}

// The installed member per mask and slot against the list transcribed for
// this width.
TEST(SimdSnapshot, TheSetUpInstallsTheListedMemberPerMaskAndSlot)
{
    int lines = 0;
    for (const SnapshotLine& l : snapshotLines("")) {
        const std::string &mask = l.mask, &slot = l.slot, &want = l.want, &line = l.text;
        yatz_pixel_functions t;
        yatz_pixel_init(l.bits, &t);
        const size_t bracket = slot.find('[');
        const std::string fam = slot.substr(0, bracket);
        const int index = bracket == std::string::npos ? 0 : std::stoi(slot.substr(bracket + 1));
        const bool deblock = !fam.compare(0, 8, "deblock_");
        const void* fn = deblock ? deblockSlotEntry(l.bits, slot) : slotEntry(t, fam, index);
        if (!fn && !deblock)
            continue; // lines of other tables, checked by their own tests
        ASSERT_TRUE(fn) << line;
        EXPECT_EQ(entryName(fn), want) << mask << " " << slot;
        lines++;
    }
    EXPECT_GT(lines, YATZ_BIT_DEPTH == 8 ? 3900 : 3850);
}

// The pixel table's slots by their snapshot names: the indexed families at
// every index the table has, then the single slots and the intra ones.
std::vector<std::pair<std::string, int>> pixelSlots()
{
    std::vector<std::pair<std::string, int>> slots;
    for (const char* fam : {"sad", "sad_aligned", "satd", "sa8d", "ssd", "hadamard_ac", "var", "var2", "sad_x3",
                            "sad_x4", "satd_x3", "satd_x4", "ads"})
        for (int i = 0; i < 8; i++)
            slots.push_back({fam, i});
    for (const char* single : {"vsad", "asd8", "ssd_nv12_core", "ssim_4x4x2_core", "ssim_end4"})
        slots.push_back({single, -1});
    for (int i = 0; i < 8; i++)
        slots.push_back({intraSlotName(i), -1});
    slots.push_back({"intra_sad_x3_8x16c", -1});
    slots.push_back({"intra_satd_x3_8x16c", -1});
    for (int i = 0; i < 3; i++)
        slots.push_back({intraX9SlotName(i), -1});
    return slots;
}

// The snapshot is complete: every slot the set-up fills holds a member, a
// portable kernel or a kernel composed of members, and has a line for
// every mask of the list but this processor's own.
TEST(SimdSnapshot, EverySlotHasALineForEveryMask)
{
    const int required = requireSnapshotLines("", [](const Mask& mask) {
        yatz_pixel_functions t;
        yatz_pixel_init(mask.bits, &t);
        std::vector<std::string> filled;
        for (const auto& [fam, index] : pixelSlots()) {
            const void* fn = slotEntry(t, fam, std::max(index, 0));
            if (!fn)
                continue;
            filled.push_back(index < 0 ? fam : fam + "[" + std::to_string(index) + "]");
            EXPECT_NE(entryName(fn), "?") << mask.label << " " << filled.back();
        }
        return filled;
    });
    // 3781 slots in the 8-bit build, 3720 in the 10-bit one.
    EXPECT_GT(required, YATZ_BIT_DEPTH == 8 ? 3750 : 3700);
}

// The SA8D tile patterns whose energy sits in one lane of one layout: every
// 8x8 member gives the portable value; 16x16 blocks of four tiles give
// 40800, or 32768 where the member's 8-bit lanes saturate.
TEST(SimdCheckerSa8d, TilePatternsGiveTheListedValuePerMember)
{
    const int a[8] = {-1, 1, 1, -1, 1, -1, 1, 1};
    const int bRow0[8] = {1, 1, -1, -1, 1, 1, -1, -1};
    auto patternA = [&](int y, int x) { return a[x & 7]; };
    auto patternB = [&](int y, int x) {
        const int r = y & 7;
        return r == 3 || r == 7 ? 1 : r == 0 || r == 4 ? bRow0[x & 7] : -bRow0[x & 7];
    };
    const std::function<int(int, int)> patterns[2] = {patternA, patternB};
    for (int p = 0; p < 2; p++) {
        alignas(16) pixel first[16 * 16], second[16 * 16];
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                first[16 * y + x] = (pixel)(patterns[p](y, x) > 0 ? 255 : 0);
                second[16 * y + x] = (pixel)(255 - first[16 * y + x]);
            }
        for (const Member& m : allMembers()) {
            if (m.kind != Kind::Sa8d || !processorRuns(m))
                continue;
            const std::string sfx = m.name.substr(m.name.find('_', strlen("yatz_pixel_sa8d_")) + 1);
            int want = 10200; // 8x8 Pattern A
            if (m.size == 0) {
                const bool rowLanes = sfx == "sse2" || sfx == "ssse3_atom";
                const bool saturates = YATZ_BIT_DEPTH == 8 && sfx != "mmx2" && (p == 0) == rowLanes;
                want = saturates ? 32768 : 40800;
            } else if (p == 1) {
                want = yatz_pixel_sa8d_8x8(first, 16, second, 16);
            }
            const int got = ((yatz_pixel_cmp_t)runnable(m))(first, 16, second, 16);
            yatz_cpu_emms();
            EXPECT_EQ(got, want) << m.name << " pattern " << "AB"[p];
            EXPECT_EQ(got, sa8dModel(m, first, 16, second, 16)) << m.name << " pattern " << "AB"[p];
        }
    }
}

#if YATZ_BIT_DEPTH != 8
// High depth: Pattern A at 1023 puts 81840 into the row-0 lane of the
// row-lane members, which keep it modulo 65536 (16304: 8x8 result 8152);
// the grouped members spread it and stay exact (40920).
TEST(SimdCheckerSa8d, HighDepthRowLanesWrapForPatternA)
{
    const int a[8] = {-1, 1, 1, -1, 1, -1, 1, 1};
    alignas(16) pixel first[8 * 8], second[8 * 8];
    for (int i = 0; i < 64; i++) {
        first[i] = (pixel)(a[i & 7] > 0 ? 1023 : 0);
        second[i] = (pixel)(1023 - first[i]);
    }
    ASSERT_EQ(yatz_pixel_sa8d_8x8(first, 8, second, 8), 40920);
    for (const Member& m : allMembers()) {
        if (m.kind != Kind::Sa8d || m.size != 3 || !processorRuns(m))
            continue;
        const int got = ((yatz_pixel_cmp_t)m.fn)(first, 8, second, 8);
        EXPECT_EQ(got, m.name == "yatz_pixel_sa8d_8x8_sse2" ? 8152 : 40920) << m.name;
        EXPECT_EQ(got, sa8dModel(m, first, 8, second, 8)) << m.name;
    }
}
#endif

// --- Self-test: planted faults each fail. ---

YATZ_REGARGS int plantedOffByOne(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    // Wrong only near the largest sums, which random input never reaches.
    const int v = yatz_pixel_satd_8x8(a, sa, b, sb);
    return v + (v > 120 * YATZ_PIXEL_MAX);
}

YATZ_REGARGS void plantedOverRead(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, pixel* p3, intptr_t stride,
                                  int scores[4])
{
    volatile pixel past = p0[7 * stride + 8]; // one sample after the block's last row
    (void)past;
    yatz_pixel_sad_x4_8x8(fenc, p0, p1, p2, p3, stride, scores);
}

YATZ_REGARGS int plantedStrayMmx(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    __asm__ volatile("pxor %%mm0, %%mm0" ::: "mm0");
    return yatz_pixel_satd_8x8(a, sa, b, sb);
}

const uint32_t kSse2 = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;

// vsad that counts down two rows per step the way the members do: it adds
// the rows below an odd height, which only the members with a row of the
// vsad allowances may.
int plantedVsadTwoRowSteps(pixel* src, intptr_t stride, int height)
{
    return yatz_pixel_vsad(src, stride, height & 1 ? std::max(height + 1, 4) : height);
}

TEST(SimdCheckerSelfTest, ExtraVsadRowsPassOnlyUnderARow)
{
    Member m = {"planted_vsad", (const void*)plantedVsadTwoRowSteps, Kind::Vsad, 0, 0, false};
    const std::string text = joined(checkMember(m, "none", false));
    EXPECT_NE(text.find("vsad member planted_vsad mask none input random place end-at-guard stride 16 height 1 esp%16=0: got "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(", allowed at odd heights: nothing, no row"), std::string::npos) << text;
    EXPECT_EQ(text.find("height 2 "), std::string::npos) << text;
    m.name = "planted_vsad_sse2";
    EXPECT_EQ(joined(checkMember(m, "none", false)), "");
}

#if YATZ_BIT_DEPTH != 8
// A vsad SIMDe build whose total stays in 16 bits, as a sum of 16-bit lanes kept
// in a word would (31 x 16 x 1023 at height 32 does not fit).
int plantedVsadWordTotal(pixel* src, intptr_t stride, int height)
{
    return (uint16_t)YATZ_SIMDE_BUILD(yatz_pixel_vsad_xop)(src, stride, height);
}

// Where the processor lacks XOP the checker calls an XOP member's SIMDe
// build.
TEST(SimdCheckerSelfTest, AnXopMemberIsCheckedThroughItsSimdeBuild)
{
    if (processorRunsSets(setsOf("xop")))
        GTEST_SKIP() << "this processor runs the XOP members themselves";
    Member m = {"yatz_pixel_vsad_xop", (const void*)yatz_pixel_vsad_xop, Kind::Vsad, 0, setsOf("xop"), false,
                (const void*)plantedVsadWordTotal};
    const std::string text = joined(checkMember(m, "XOP", false));
    EXPECT_NE(text.find("vsad member yatz_pixel_vsad_xop mask XOP input"), std::string::npos) << text;
    EXPECT_NE(text.find(": got "), std::string::npos) << text;
    EXPECT_EQ(text.find("height 2 "), std::string::npos) << text;
    m.simde = simdeBuild("yatz_pixel_vsad_xop");
    EXPECT_TRUE(checkMember(m, "XOP", false).empty());
}
#endif

// SIMDe builds one off in their result: each fails under its member's name
// and the unit's own SIMDe build passes, so every family's checker runs the
// build it is given where the processor lacks XOP.
#if YATZ_BIT_DEPTH == 8
YATZ_REGARGS int plantedSsdSimde(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    return YATZ_SIMDE_BUILD(yatz_pixel_ssd_16x16_xop)(a, sa, b, sb) | 1;
}
YATZ_REGARGS int plantedSa8dSimde(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    return YATZ_SIMDE_BUILD(yatz_pixel_sa8d_8x8_xop)(a, sa, b, sb) + 1;
}
uint64_t plantedHadamardAcSimde(pixel* p, intptr_t stride)
{
    return YATZ_SIMDE_BUILD(yatz_pixel_hadamard_ac_16x8_xop)(p, stride) + ((uint64_t)1 << 32);
}
YATZ_REGARGS int plantedX9Simde(pixel* fenc, pixel* fdec, uint16_t* bitcosts)
{
    return YATZ_SIMDE_BUILD(yatz_intra_satd_x9_4x4_xop)(fenc, fdec, bitcosts) + 1;
}
#else
int plantedAsd8Simde(pixel* a, intptr_t sa, pixel* b, intptr_t sb, int height)
{
    return YATZ_SIMDE_BUILD(yatz_pixel_asd8_xop)(a, sa, b, sb, height) + 1;
}
#endif
void plantedNv12Simde(pixel* a, intptr_t sa, pixel* b, intptr_t sb, int width, int height, uint64_t* u, uint64_t* v)
{
    YATZ_SIMDE_BUILD(yatz_pixel_ssd_nv12_core_xop)(a, sa, b, sb, width, height, u, v);
    *v += 1;
}

TEST(SimdCheckerSelfTest, EveryXopFamilyIsCheckedThroughItsSimdeBuild)
{
    if (processorRunsSets(setsOf("xop")))
        GTEST_SKIP() << "this processor runs the XOP members themselves";
    const struct
    {
        Member member; // with the planted SIMDe build
        const void* simde;
    } rows[] = {
#if YATZ_BIT_DEPTH == 8
        {{"yatz_pixel_ssd_16x16_xop", (const void*)yatz_pixel_ssd_16x16_xop, Kind::Ssd, 0, setsOf("xop"), false,
          (const void*)plantedSsdSimde},
         simdeBuild("yatz_pixel_ssd_16x16_xop")},
        {{"yatz_pixel_sa8d_8x8_xop", (const void*)yatz_pixel_sa8d_8x8_xop, Kind::Sa8d, 3, setsOf("xop"), false,
          (const void*)plantedSa8dSimde},
         simdeBuild("yatz_pixel_sa8d_8x8_xop")},
        {{"yatz_pixel_hadamard_ac_16x8_xop", (const void*)yatz_pixel_hadamard_ac_16x8_xop, Kind::HadamardAc, 1,
          setsOf("xop"), false, (const void*)plantedHadamardAcSimde},
         simdeBuild("yatz_pixel_hadamard_ac_16x8_xop")},
        {{"yatz_intra_satd_x9_4x4_xop", (const void*)yatz_intra_satd_x9_4x4_xop, Kind::IntraX9,
          intraX9SlotIndex("intra_satd_x9_4x4"), setsOf("xop"), false, (const void*)plantedX9Simde},
         simdeBuild("yatz_intra_satd_x9_4x4_xop")},
#else
        {{"yatz_pixel_asd8_xop", (const void*)yatz_pixel_asd8_xop, Kind::Asd8, 0, setsOf("xop"), false,
          (const void*)plantedAsd8Simde},
         simdeBuild("yatz_pixel_asd8_xop")},
#endif
        {{"yatz_pixel_ssd_nv12_core_xop", (const void*)yatz_pixel_ssd_nv12_core_xop, Kind::SsdNv12, 0, setsOf("xop"),
          false, (const void*)plantedNv12Simde},
         simdeBuild("yatz_pixel_ssd_nv12_core_xop")},
    };
    for (const auto& row : rows) {
        Member m = row.member;
        const std::string text = joined(checkMember(m, "XOP", false));
        EXPECT_NE(text.find(slotName(m.kind, m.size) + " member " + m.name + " mask XOP"), std::string::npos)
            << m.name << "\n" << text;
        m.simde = row.simde;
        EXPECT_TRUE(checkMember(m, "XOP", false).empty()) << m.name;
    }
}

TEST(SimdCheckerSelfTest, AnOffByOneAtExtremeInputFails)
{
    const Member m = {"planted_satd_off_by_one", (const void*)plantedOffByOne, Kind::Satd, 3, kSse2, false};
    std::string text = joined(checkMember(m, "SSE2", false));
    EXPECT_NE(text.find("satd[3] member planted_satd_off_by_one mask SSE2 input hadamard-tiles"), std::string::npos)
        << text;
    // Hadamard tiles give the largest 8x8 sum, 128 times the largest sample.
    EXPECT_NE(text.find("got " + std::to_string(128 * YATZ_PIXEL_MAX + 1) + " want " + std::to_string(128 * YATZ_PIXEL_MAX)),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("input random"), std::string::npos) << text;
}

TEST(SimdCheckerSelfTest, AReadPastTheBlockFails)
{
    const Member m = {"planted_sad_x4_over_read", (const void*)plantedOverRead, Kind::SadX4, 3, kSse2, false};
    std::string text = joined(checkMember(m, "SSE2", false));
    EXPECT_NE(text.find("place end-at-guard"), std::string::npos) << text;
    EXPECT_NE(text.find("outside what it may touch"), std::string::npos) << text;
    EXPECT_EQ(text.find("place inside"), std::string::npos) << text;
}

TEST(SimdCheckerSelfTest, StrayMmxStateFails)
{
    const Member m = {"planted_satd_stray_mmx", (const void*)plantedStrayMmx, Kind::Satd, 3, kSse2, false};
    std::string text = joined(checkMember(m, "SSE2", false));
    EXPECT_NE(text.find("MMX state left in use"), std::string::npos) << text;
    // The same kernel is correct for a caller that runs EMMS after it.
    const Member mmx = {"planted_satd_stray_mmx", (const void*)plantedStrayMmx, Kind::Satd, 3, kSse2, true};
    EXPECT_TRUE(checkMember(mmx, "SSE2", false).empty());
}

// The plane-pair SSD through each mask's table: the installed core takes
// the width rounded down to eight pairs (0 for 5), the portable core the
// rest; both sums equal the portable core's over the whole width.
TEST(SimdCheckerNv12, PlaneSsdOfEveryMaskMatchesThePortableCoreAtAnyWidth)
{
    testsupport::Random rnd(0x512);
    const int kStride = 64, kRows = 3;
    alignas(16) pixel a[kStride * kRows], b[kStride * kRows];
    for (int i = 0; i < kStride * kRows; i++) {
        a[i] = (pixel)rnd.range(0, YATZ_PIXEL_MAX);
        b[i] = (pixel)rnd.range(0, YATZ_PIXEL_MAX);
    }
    for (const Mask& mask : checkedInMasks()) {
        yatz_pixel_functions t;
        yatz_pixel_init(mask.bits, &t);
        const Member* m = memberAt((const void*)t.ssd_nv12_core);
        if (m ? !processorRuns(*m) : t.ssd_nv12_core != yatz_pixel_ssd_nv12_core)
            continue; // not run here, or not a kernel this check knows
        if (m) // an XOP member runs as its SIMDe build where the processor lacks XOP
            t.ssd_nv12_core = (decltype(t.ssd_nv12_core))runnable(*m);
        for (int width : {5, 8, 13, 24, 29}) {
            uint64_t u = 1, v = 2, wantU, wantV;
            yatz_pixel_ssd_nv12(&t, a, kStride, b, kStride, width, kRows, &u, &v);
            yatz_pixel_ssd_nv12_core(a, kStride, b, kStride, width, kRows, &wantU, &wantV);
            EXPECT_EQ(u, wantU) << mask.label << " width " << width;
            EXPECT_EQ(v, wantV) << mask.label << " width " << width;
        }
    }
}

// The listed variance blocks for every var and var2 member: a 16x16 block at
// the maximum; var2 with equal blocks, U differences of -3 (576 stored,
// variance 0) and, in the high-depth build, 8x16 differences of 1023
// whose sums' squares leave 32 bits (the members keep the low bits).
TEST(SimdCheckerVar, ListedBlocksGiveTheListedValuesPerMember)
{
    const uint64_t mx = YATZ_PIXEL_MAX;
    alignas(64) pixel block[16 * 16], fenc[16 * 16], fdec[32 * 16];
    for (pixel& p : block)
        p = (pixel)mx;
    struct Var2Row
    {
        const char* name;
        int size;               // 2: 8x16, 3: 8x8
        int src, recU, recV;    // samples (U source = V source)
        int want, ssdU, ssdV;   // -1: not listed (the model only)
    };
    const Var2Row rows[] = {
        {"equal", 3, 77, 77, 77, 0, 0, 0},
        {"U -3", 3, 100, 103, 100, 0, 576, 0},
        {"8x16 U -3", 2, 100, 103, 100, 0, 1152, 0},
        {"8x16 max", 2, (int)mx, 0, 0, YATZ_BIT_DEPTH == 8 ? 0 : 201326592, 128 * (int)(mx * mx),
         128 * (int)(mx * mx)},
    };
    int checked = 0;
    for (const Member& m : allMembers()) {
        if (!processorRuns(m))
            continue;
        if (m.kind == Kind::Var && m.size == 0) {
            const uint64_t got = ((yatz_pixel_stat_t)runnable(m))(block, 16);
            EXPECT_EQ(got, 256 * mx | (256 * mx * mx) << 32) << m.name;
            checked++;
        }
        if (m.kind != Kind::Var2)
            continue;
        for (const Var2Row& row : rows) {
            if (row.size != m.size)
                continue;
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                    fenc[16 * y + x] = (pixel)row.src;
            for (int i = 0; i < 32 * 16; i++)
                fdec[i] = (pixel)((i & 31) < 8 ? row.recU : (i & 31) >= 16 && (i & 31) < 24 ? row.recV : i & 63);
            int ssd[2], model[2];
            const int got = ((yatz_pixel_var2_t)runnable(m))(fenc, fdec, ssd);
            EXPECT_EQ(got, row.want) << m.name << " " << row.name;
            EXPECT_EQ(ssd[0], row.ssdU) << m.name << " " << row.name;
            EXPECT_EQ(ssd[1], row.ssdV) << m.name << " " << row.name;
            EXPECT_EQ(got, var2Model(m, fenc, fdec, model)) << m.name << " " << row.name;
            checked++;
        }
    }
    EXPECT_GT(checked, 0);
    // The portable kernel squares exactly.
    int ssd[2];
    EXPECT_EQ(yatz_pixel_var2_8x16(fenc, fdec, ssd), 0);
}

// The listed SSIM cases for every core and end member: a block at the
// maximum against 0 gives (16 max, 0, 16 max^2, 0) per record; identical
// regions give windows of exactly 1 (the sum of count of them); a count of
// 0 gives 0; random regions agree with the portable end step within the
// rounding of the addition order (and, high depth, of the variance term).
TEST(SimdCheckerSsim, ListedCasesGiveTheListedValuesPerMember)
{
    const int mx = YATZ_PIXEL_MAX;
    alignas(16) pixel maxBlock[8 * 4], zeroBlock[8 * 4], a[24 * 8], b[24 * 8];
    for (int i = 0; i < 8 * 4; i++) {
        maxBlock[i] = (pixel)mx;
        zeroBlock[i] = 0;
    }
    testsupport::Random rnd(0x55);
    // Rows of records of the 24x8 regions (a, b), or (a, a) when identical.
    auto records = [&](bool identical, int rows[2][6][4]) {
        for (int r = 0; r < 2; r++)
            for (int x = 0; x < 3; x++)
                yatz_ssim_4x4x2_core(a + 4 * r * 24 + 8 * x, 24, (identical ? a : b) + 4 * r * 24 + 8 * x, 24,
                                     (int(*)[4])rows[r][2 * x]);
    };
    int checked = 0;
    for (const Member& m : allMembers()) {
        if (!processorRuns(m))
            continue;
        if (m.kind == Kind::SsimCore) {
            alignas(16) int sums[2][4];
            ((yatz_pixel_ssim_core_t)m.fn)(maxBlock, 8, zeroBlock, 8, sums);
            yatz_cpu_emms();
            for (int k = 0; k < 2; k++) {
                EXPECT_EQ(sums[k][0], 16 * mx) << m.name;
                EXPECT_EQ(sums[k][1], 0) << m.name;
                EXPECT_EQ(sums[k][2], 16 * mx * mx) << m.name;
                EXPECT_EQ(sums[k][3], 0) << m.name;
            }
            checked++;
        }
        if (m.kind != Kind::SsimEnd)
            continue;
        const yatz_pixel_ssim_end_t end = (yatz_pixel_ssim_end_t)m.fn;
        for (int round = 0; round < 20; round++) {
            for (int i = 0; i < 24 * 8; i++) {
                a[i] = (pixel)rnd.range(0, mx);
                b[i] = (pixel)rnd.range(0, mx);
            }
            alignas(16) int same[2][6][4], differ[2][6][4];
            records(true, same);
            records(false, differ);
            for (int count = 0; count <= 4; count++)
                EXPECT_EQ(end(same[0], same[1], count), (float)count) << m.name << " count " << count;
            const float portable = yatz_ssim_end4(differ[0], differ[1], 4), got = end(differ[0], differ[1], 4);
            EXPECT_NEAR(got, portable, 1e-5f * std::fabs(portable)) << m.name;
        }
        checked++;
    }
    EXPECT_GT(checked, 0);
}

// The listed Hadamard AC blocks (samples at the maximum or 0): flat; an
// 8x8 tile with only its top-left quarter set (every 4x4 sub-block flat,
// three 8x8 coefficients of 16 times the maximum); 16x16 blocks whose
// quadrants put all 8x8 energy into one row lane (rows alternate with their
// complement) or one group lane (rows of a 4-row pattern). In 8-bit the
// SSE-class 16x16 members whose layout has that lane cap it, giving 16383;
// everything else gives the portable value.
TEST(SimdCheckerHadamardAc, ListedBlocksGiveTheListedValuesPerMember)
{
    const int mx = YATZ_PIXEL_MAX;
    static const int rowLane[8] = {1, 1, 1, 0, 0, 0, 0, 0};
    static const int groupLane[4][8] = {{1, 1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0},
                                        {0, 0, 0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1}};
    struct Row
    {
        const char* name;
        std::function<bool(int, int)> on; // (y, x)
        int size;                          // 0: 16x16, 3: 8x8
        int64_t low, high;                 // portable (low -1: not listed)
        const char* capping;               // suffixes whose 8-bit 16x16 member caps the high half
    };
    const Row rows[] = {
        {"flat", [](int, int) { return true; }, 0, 0, 0, ""},
        {"flat 8x8", [](int, int) { return false; }, 3, 0, 0, ""},
        {"quarter", [](int y, int x) { return y < 4 && x < 4; }, 3, 0, 12 * mx, ""},
        {"row lane", [](int y, int x) { return rowLane[x & 7] != (y & 1); }, 0, 96 * mx, 80 * mx,
         " sse2 ssse3_atom "},
        {"group lane", [](int y, int x) { return groupLane[y & 3][x & 7] != 0; }, 0, -1, 80 * mx,
         " ssse3 sse4 avx xop avx2 "},
    };
    for (const Row& row : rows) {
        const int n = row.size == 0 ? 16 : 8;
        alignas(16) pixel block[16 * 16];
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                block[y * 16 + x] = (pixel)(row.on(y, x) ? mx : 0);
        const uint64_t portable = row.size == 0 ? yatz_pixel_hadamard_ac_16x16(block, 16)
                                                : yatz_pixel_hadamard_ac_8x8(block, 16);
        EXPECT_EQ(portable >> 32, (uint64_t)row.high) << row.name;
        if (row.low >= 0) {
            EXPECT_EQ(portable & 0xffffffffu, (uint64_t)row.low) << row.name;
        }
        for (const Member& m : allMembers()) {
            if (m.kind != Kind::HadamardAc || m.size != row.size || !processorRuns(m))
                continue;
            const std::string sfx = m.name.substr(m.name.find('_', strlen("yatz_pixel_hadamard_ac_")) + 1);
            const bool caps = YATZ_BIT_DEPTH == 8 && strstr(row.capping, (" " + sfx + " ").c_str());
            const uint64_t want = caps ? (uint64_t)16383 << 32 | (portable & 0xffffffffu) : portable;
            const uint64_t got = ((yatz_pixel_stat_t)runnable(m))(block, 16);
            yatz_cpu_emms();
            EXPECT_EQ(got, want) << m.name << " " << row.name;
            EXPECT_EQ(got, hadamardAcModel(m, block, 16)) << m.name << " " << row.name;
        }
    }
}

#if YATZ_BIT_DEPTH == 8
// The group-lane block with sample (0, 0) cleared: one lane capped at 65535
// and odd sums in others, so halving lane by lane (the 128-bit grouped
// members) and shifting the capped sum once (avx2) differ by one.
TEST(SimdCheckerHadamardAc, Avx2ShiftsTheCappedLaneSumOnce)
{
    static const int groupLane[4][8] = {{1, 1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0},
                                        {0, 0, 0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1}};
    alignas(16) pixel block[16 * 16];
    for (int i = 0; i < 16 * 16; i++)
        block[i] = (pixel)(groupLane[(i / 16) & 3][i & 7] ? 255 : 0);
    block[0] = 0;
    const uint64_t portable = yatz_pixel_hadamard_ac_16x16(block, 16);
    ASSERT_EQ(portable >> 32, 23778u);
    const std::map<std::string, uint64_t> highs = {{"avx2", 19890}, {"avx", 19889}, {"xop", 19889}, {"sse4", 19889},
                                                   {"ssse3", 19889}, {"mmx2", 23778}};
    int checked = 0;
    for (const Member& m : allMembers()) {
        if (m.kind != Kind::HadamardAc || m.size != 0 || !processorRuns(m))
            continue;
        const std::string sfx = m.name.substr(strlen("yatz_pixel_hadamard_ac_16x16_"));
        const uint64_t got = ((yatz_pixel_stat_t)runnable(m))(block, 16);
        yatz_cpu_emms();
        EXPECT_EQ(got, hadamardAcModel(m, block, 16)) << m.name;
        EXPECT_EQ(got & 0xffffffffu, portable & 0xffffffffu) << m.name;
        if (highs.count(sfx)) {
            EXPECT_EQ(got >> 32, highs.at(sfx)) << m.name;
            checked++;
        }
    }
    EXPECT_GT(checked, 0);
}
#endif

// Rounds each 8x8 tile of a 16x16 block on its own instead of the block once.
YATZ_REGARGS int plantedSa8dPerTile(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    int sum = 0;
    for (int y = 0; y < 16; y += 8)
        for (int x = 0; x < 16; x += 8)
            sum += yatz_pixel_sa8d_8x8(a + y * sa + x, sa, b + y * sb + x, sb);
    return sum;
}

TEST(SimdCheckerSelfTest, AnSa8dRoundedPerTileFails)
{
    const Member m = {"yatz_pixel_sa8d_16x16_planted", (const void*)plantedSa8dPerTile, Kind::Sa8d, 0, kSse2, false};
    std::string text = joined(checkMember(m, "SSE2", false));
    EXPECT_NE(text.find("sa8d[0] member yatz_pixel_sa8d_16x16_planted mask SSE2 input random"), std::string::npos)
        << text;
}

// Keeps the sum in 16 bits, as a member accumulating words would.
YATZ_REGARGS int plantedSsdWordSum(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    return yatz_pixel_ssd_16x16(a, sa, b, sb) & 0xffff;
}

TEST(SimdCheckerSelfTest, AnSsdSumKeptInSixteenBitsFails)
{
    const Member m = {"planted_ssd_word_sum", (const void*)plantedSsdWordSum, Kind::Ssd, 0, kSse2, false};
    std::string text = joined(checkMember(m, "SSE2", false));
    const int full = 16 * 16 * YATZ_PIXEL_MAX * YATZ_PIXEL_MAX;
    EXPECT_NE(text.find("ssd[0] member planted_ssd_word_sum mask SSE2 input max-vs-0"), std::string::npos) << text;
    EXPECT_NE(text.find("got " + std::to_string(full & 0xffff) + " want " + std::to_string(full)), std::string::npos)
        << text;
    EXPECT_EQ(text.find("input zero"), std::string::npos) << text;
}

// Drops the high half (the 8x8 energy) of the portable result.
uint64_t plantedAcLowHalf(pixel* pix, intptr_t stride)
{
    return yatz_pixel_hadamard_ac_8x8(pix, stride) & 0xffffffffu;
}

TEST(SimdCheckerSelfTest, AHadamardAcMemberLosingItsHighHalfFails)
{
    const Member m = {"yatz_pixel_hadamard_ac_8x8_planted", (const void*)plantedAcLowHalf, Kind::HadamardAc, 3,
                      kSse2, false};
    std::string text = joined(checkMember(m, "SSE2", false));
    EXPECT_NE(text.find("hadamard_ac[3] member yatz_pixel_hadamard_ac_8x8_planted mask SSE2 input random"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("got 0x00000000"), std::string::npos) << text;
    EXPECT_EQ(text.find("input zero"), std::string::npos) << text; // flat: both halves 0
}

// Planted variance kernels: var with its halves swapped; var2 reading the
// reconstruction's V at column 8.
uint64_t plantedVarSwapped(pixel* pix, intptr_t stride)
{
    const uint64_t v = yatz_pixel_var_8x8(pix, stride);
    return v >> 32 | v << 32;
}

YATZ_REGARGS int plantedVar2NearV(pixel* fenc, pixel* fdec, int ssd[2])
{
    int64_t sum[2] = {0, 0}, sqr[2] = {0, 0};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            const int d = fenc[y * YATZ_FENC_STRIDE + x] - fdec[y * YATZ_FDEC_STRIDE + x];
            sum[x >> 3] += d;
            sqr[x >> 3] += d * d;
        }
    ssd[0] = (int)sqr[0];
    ssd[1] = (int)sqr[1];
    return (int)(sqr[0] - (sum[0] * sum[0] >> 6) + sqr[1] - (sum[1] * sum[1] >> 6));
}

TEST(SimdCheckerSelfTest, PlantedVarianceKernelsFail)
{
    const Member var = {"yatz_pixel_var_8x8_planted", (const void*)plantedVarSwapped, Kind::Var, 3, kSse2, false};
    std::string text = joined(checkMember(var, "SSE2", false));
    EXPECT_NE(text.find("var[3] member yatz_pixel_var_8x8_planted mask SSE2 input max"), std::string::npos) << text;
    EXPECT_EQ(text.find("input zero"), std::string::npos) << text;
    const Member var2 = {"yatz_pixel_var2_8x8_planted", (const void*)plantedVar2NearV, Kind::Var2, 3, kSse2, false};
    text = joined(checkMember(var2, "SSE2", false));
    EXPECT_NE(text.find("var2[3] member yatz_pixel_var2_8x8_planted mask SSE2 input source = reconstruction"),
              std::string::npos)
        << text;
}

// Planted SSIM kernels: a core with its records swapped; an end step that
// leaves out the last window.
void plantedSsimCoreSwapped(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb, int sums[2][4])
{
    int right[2][4];
    yatz_ssim_4x4x2_core(a, sa, b, sb, right);
    memcpy(sums[0], right[1], sizeof(right[1]));
    memcpy(sums[1], right[0], sizeof(right[0]));
}

float plantedSsimEndOneShort(int sum0[5][4], int sum1[5][4], int count)
{
    return ssimEnd4Model(sum0, sum1, count > 0 ? count - 1 : 0);
}

TEST(SimdCheckerSelfTest, PlantedSsimKernelsFail)
{
    const Member core = {"yatz_pixel_ssim_4x4x2_core_planted", (const void*)plantedSsimCoreSwapped, Kind::SsimCore,
                         0, kSse2, false};
    std::string text = joined(checkMember(core, "SSE2", false));
    EXPECT_NE(text.find("ssim_4x4x2_core member yatz_pixel_ssim_4x4x2_core_planted mask SSE2 input random"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("input flat"), std::string::npos) << text; // both records equal
    const Member end = {"yatz_pixel_ssim_end4_planted", (const void*)plantedSsimEndOneShort, Kind::SsimEnd, 0,
                        kSse2, false};
    text = joined(checkMember(end, "SSE2", false));
    EXPECT_NE(text.find("input identical count 4"), std::string::npos) << text;
    EXPECT_EQ(text.find("count 0"), std::string::npos) << text;
}

// Planted interleaved chroma cores: U and V swapped; sums kept in 32 bits.
void plantedNv12Swapped(pixel* a, intptr_t sa, pixel* b, intptr_t sb, int w, int h, uint64_t* u, uint64_t* v)
{
    yatz_pixel_ssd_nv12_core(a, sa, b, sb, w, h, v, u);
}

void plantedNv12Narrow(pixel* a, intptr_t sa, pixel* b, intptr_t sb, int w, int h, uint64_t* u, uint64_t* v)
{
    yatz_pixel_ssd_nv12_core(a, sa, b, sb, w, h, u, v);
    *u = (uint32_t)*u;
    *v = (uint32_t)*v;
}

TEST(SimdCheckerSelfTest, PlantedNv12CoresFail)
{
    const struct
    {
        void (*fn)(pixel*, intptr_t, pixel*, intptr_t, int, int, uint64_t*, uint64_t*);
        const char* expected; // in the failure text
    } rows[] = {{plantedNv12Swapped, "input V differs, U equal width 8"},
                {plantedNv12Narrow, "input 0-vs-max width 1024 height 80"}};
    for (const auto& row : rows) {
        const Member m = {"yatz_pixel_ssd_nv12_core_planted", (const void*)row.fn, Kind::SsdNv12, 0, kSse2, false};
        const std::string text = joined(checkMember(m, "SSE2", false));
        EXPECT_NE(text.find(row.expected), std::string::npos) << text;
        EXPECT_EQ(text.find("input identical"), std::string::npos) << text; // both sums 0
    }
}

#if defined(__i386__)
// Returns 0x0123456789abcdef in edx:eax.
extern "C" uint64_t yatz_planted_wide_result(void);
__asm__(".text\n"
        ".globl yatz_planted_wide_result\n"
        ".hidden yatz_planted_wide_result\n"
        ".type yatz_planted_wide_result, @function\n"
        "yatz_planted_wide_result:\n"
        "    movl $0x89abcdef, %eax\n"
        "    movl $0x01234567, %edx\n"
        "    ret\n"
        ".size yatz_planted_wide_result, .-yatz_planted_wide_result\n");

TEST(SimdCheckerSelfTest, ACheckedCallHandsBackBothHalvesOfA64BitResult)
{
    for (int misalign : {0, 4, 8, 12}) {
        const yatztest::CheckedResult r =
            yatztest::checkedCall((const void*)yatz_planted_wide_result, nullptr, 0, misalign, false,
                                  yatztest::ArgPassing::Stack);
        EXPECT_TRUE(r.broken.empty()) << r.broken;
        EXPECT_EQ(r.wide(), 0x0123456789abcdefull) << "esp%16=" << misalign;
    }
}
#endif

#if defined(__i386__) && !defined(SUITE_ADDRESS_SANITIZER) // the trampoline's checks
extern "C" int yatz_planted_ebx_clobber(pixel*, intptr_t, pixel*, intptr_t);
__asm__(".text\n"
        ".globl yatz_planted_ebx_clobber\n"
        ".hidden yatz_planted_ebx_clobber\n"
        ".type yatz_planted_ebx_clobber, @function\n"
        "yatz_planted_ebx_clobber:\n"
        "    movl $0x0badf00d, %ebx\n"
        "    xorl %eax, %eax\n"
        "    ret\n"
        ".size yatz_planted_ebx_clobber, .-yatz_planted_ebx_clobber\n");

TEST(SimdCheckerSelfTest, AClobberedEbxFailsAtEveryStackRemainder)
{
    const Member m = {"planted_ebx_clobber", (const void*)yatz_planted_ebx_clobber, Kind::Satd, 6, kSse2, false};
    std::string text = joined(checkMember(m, "SSE2Unaligned", true));
    for (const char* misalign : {"esp%16=0", "esp%16=4", "esp%16=8", "esp%16=12"})
        EXPECT_NE(text.find(std::string(misalign) + ": ebx 0x3b3b3b3b became 0x0badf00d"), std::string::npos)
            << misalign << "\n" << text;
}
#endif

// --- The program. ---

// The lowest instruction set this processor (or emulated model) reports
// absent is refused: one instruction of it ends the program with SIGILL.
// Shows that an emulated model below a level really lacks it, so the
// checker's runs under that model reach no member above it. The sets are
// read from the processor itself: detection also withholds sets a processor
// has but runs slowly (SSE2 and SSE3 of the Pentium M and Core Duo).
TEST(ProcessorModel, RefusesAnInstructionOfTheFirstSetItLacks)
{
#if defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    const bool sse3 = ecx & (1u << 0), ssse3 = ecx & (1u << 9), sse41 = ecx & (1u << 19);
    const bool avx = (ecx & (1u << 28)) && (ecx & (1u << 27));
    unsigned ebx7 = 0;
    if (__get_cpuid_max(0, nullptr) >= 7)
        __cpuid_count(7, 0, eax, ebx7, ecx, edx);
    const bool avx2 = avx && (ebx7 & (1u << 5));
    // Forked, not run again: an emulator does not follow a new program.
    testing::FLAGS_gtest_death_test_style = "fast";
    if (!sse3)
        EXPECT_EXIT(__asm__ volatile("haddps %%xmm0, %%xmm0" ::: "xmm0"), testing::KilledBySignal(SIGILL), "");
    else if (!ssse3)
        EXPECT_EXIT(__asm__ volatile("pabsw %%xmm0, %%xmm0" ::: "xmm0"), testing::KilledBySignal(SIGILL), "");
    else if (!sse41)
        EXPECT_EXIT(__asm__ volatile("pminsd %%xmm0, %%xmm0" ::: "xmm0"), testing::KilledBySignal(SIGILL), "");
    else if (!avx)
        EXPECT_EXIT(__asm__ volatile("vpxor %%xmm0, %%xmm0, %%xmm0" ::: "xmm0"), testing::KilledBySignal(SIGILL), "");
    else if (!avx2)
        EXPECT_EXIT(__asm__ volatile("vpxor %%ymm0, %%ymm0, %%ymm0" ::: "xmm0"), testing::KilledBySignal(SIGILL), "");
    else
        GTEST_SKIP() << "this processor has every set up to AVX2";
#else
    GTEST_SKIP() << "the probes are i386 code";
#endif
}

// What runs here, set by set: every member of every registry, natively or
// (AVX-512, XOP, FMA4, where the processor lacks the set) through its SIMDe
// build. A member that runs nowhere fails.
TEST(SimdCoverage, AllMembersRunNativelyOrThroughTheirSimdeBuilds)
{
    const Coverage c = coverage(usableSets());
    printf("%s", c.summary().c_str());
    ASSERT_FALSE(c.sets().empty());
    for (const SetCoverage& s : c.sets())
        for (const std::string& m : s.unrun)
            ADD_FAILURE() << s.set << ": " << m << " runs nowhere";
}

// On a processor with every set but those with SIMDe builds, every member
// of AVX-512, XOP and FMA4 runs through its build: none lacks one, whatever
// this processor has.
TEST(SimdCoverage, EachMemberOfTheSimdeSetsHasItsBuild)
{
    const Coverage c = coverage(YATZ_CPU_INSTRUCTION_SETS & ~kSimdeSets);
    int built = 0;
    for (const SetCoverage& s : c.sets()) {
        const bool simdeSet = s.set == "avx512" || s.set == "xop" || s.set == "fma4";
        EXPECT_EQ(s.nowhere, 0) << s.set << ": " << (s.unrun.empty() ? "" : s.unrun[0]);
        EXPECT_EQ(simdeSet ? 0 : s.simde, simdeSet ? s.native : 0) << s.set;
        built += s.simde;
    }
    EXPECT_GT(built, 0);
}

// On a processor without AVX neither the AVX and AVX2 members nor the
// SIMDe builds (which take the sets below theirs natively) run: the summary
// counts them as not run, and the coverage test would fail.
TEST(SimdCoverage, MembersOfSetsTheProcessorCannotRunAreCountedAsNotRun)
{
    const uint32_t upToSse4 = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2 | YATZ_CPU_LZCNT |
                              YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4 | YATZ_CPU_SSE42;
    const Coverage c = coverage(upToSse4);
    int unrun = 0;
    for (const SetCoverage& s : c.sets()) {
        const bool above = s.set.compare(0, 3, "avx") == 0 || s.set == "xop" || s.set == "fma4" || s.set == "fma3";
        EXPECT_EQ(above ? 0 : s.nowhere, above ? s.native + s.simde : 0) << s.set;
        EXPECT_EQ(s.nowhere, (int)s.unrun.size()) << s.set;
        unrun += s.nowhere;
    }
    EXPECT_GT(unrun, 0);
    EXPECT_NE(c.summary().find("avx2: 0 native, 0 through SIMDe, "), std::string::npos) << c.summary();
}

TEST(SimdCheckerProgram, BadOptionsGiveTheUsageAndExit2)
{
    for (const char* bad : {"--frobnicate", "bench", "--bench=3"}) {
        std::string out;
        EXPECT_EQ(runProgram(bad, out), 2) << bad;
        EXPECT_NE(out.find("usage:"), std::string::npos) << out;
    }
}

TEST(SimdCheckerProgram, BenchPrintsEveryMemberWithItsSpeedUp)
{
    std::string out;
    ASSERT_EQ(runProgram("--bench", out), 0) << out;
    EXPECT_NE(out.find("speed-up"), std::string::npos) << out;
    for (const Member& m : allMembers()) {
        if (processorRunsSets(m.needs)) { // the bench times native members only
            EXPECT_NE(out.find(m.name), std::string::npos) << m.name;
        }
    }
    // A name part times only the members whose name holds it.
    std::string only;
    ASSERT_EQ(runProgram("--bench yatz_pixel_ssd_1", only), 0) << only;
    for (const Member& m : allMembers()) {
        if (processorRunsSets(m.needs)) {
            const bool named = m.name.find("yatz_pixel_ssd_1") != std::string::npos;
            EXPECT_EQ(only.find(m.name + " ") != std::string::npos, named) << m.name << "\n" << only;
        }
    }
}

} // namespace


// Three-mode intra members on listed blocks, from the prediction rules:
// a source at the maximum against neighbours of 0 costs w * h * max in each
// mode as SAD (16x16: 65,280 in 8-bit, exactly), half that as SATD, a
// quarter as SA8D; 8x8 chroma with a different
// neighbour sum per half uses one DC value per quadrant (top-right from the
// row above alone, bottom-left from the left column alone), so a source of
// those four values costs 0 in DC.
TEST(SimdCheckerIntra, ListedBlocksGiveTheListedCostsPerMember)
{
    int checked = 0;
    for (const Member& m : allMembers()) {
        if (m.kind != Kind::IntraX3 || !processorRuns(m))
            continue;
        const std::string slot = intraSlotName(m.size);
        const int w = slot.find("16x16") != std::string::npos ? 16 : slot.find("4x4") != std::string::npos ? 4 : 8;
        const bool chroma = slot.find("8x8c") != std::string::npos, luma8x8 = slot.back() == '8';
        alignas(16) pixel fenc[16 * YATZ_FENC_STRIDE];
        alignas(16) pixel rec[18 * YATZ_FDEC_STRIDE] = {};
        alignas(16) pixel edge[YATZ_PRED_EDGE_SIZE] = {};
        pixel* fdec = rec + 2 * YATZ_FDEC_STRIDE;
        auto run = [&](int costs[3]) {
            if (luma8x8)
                ((yatz_intra_x3_8x8_t)runnable(m))(fenc, edge, costs);
            else
                ((yatz_intra_x3_t)runnable(m))(fenc, fdec, costs);
            yatz_cpu_emms();
        };
        for (pixel& p : fenc)
            p = (pixel)YATZ_PIXEL_MAX;
        int costs[3];
        run(costs);
        // SATD: a constant difference leaves only each tile's DC
        // coefficient, 16 x max, halved; SA8D: only 64 x max, (x + 2) >> 2.
        const bool satd = slot.find("satd") != std::string::npos, sa8d = slot.find("sa8d") != std::string::npos;
        const int all = w * w * YATZ_PIXEL_MAX / (satd ? 2 : sa8d ? 4 : 1);
        EXPECT_EQ(costs[0], all) << m.name;
        EXPECT_EQ(costs[1], all) << m.name;
        EXPECT_EQ(costs[2], all) << m.name;
        if (chroma) {
            const int t0 = 10, t1 = 200, l0 = 50, l1 = 90;
            for (int i = 0; i < 8; i++) {
                fdec[i - YATZ_FDEC_STRIDE] = (pixel)(i < 4 ? t0 : t1);
                fdec[i * YATZ_FDEC_STRIDE - 1] = (pixel)(i < 4 ? l0 : l1);
            }
            const int dc[4] = {(4 * t0 + 4 * l0 + 4) >> 3, (4 * t1 + 2) >> 2, (4 * l1 + 2) >> 2,
                               (4 * t1 + 4 * l1 + 4) >> 3}; // 30, 200, 90, 145
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    fenc[y * YATZ_FENC_STRIDE + x] = (pixel)dc[(y >= 4) * 2 + (x >= 4)];
            run(costs);
            EXPECT_EQ(costs[0], 0) << m.name << ": DC";
            if (!satd) { // SAD: H and V from the quadrant values
                int h = 0, v = 0;
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++) {
                        const int s = dc[(y >= 4) * 2 + (x >= 4)];
                        h += abs(s - (y < 4 ? l0 : l1));
                        v += abs(s - (x < 4 ? t0 : t1));
                    }
                EXPECT_EQ(costs[1], h) << m.name << ": H";
                EXPECT_EQ(costs[2], v) << m.name << ": V";
            }
        }
        checked++;
    }
    EXPECT_GT(checked, 0);
}

// Planted three-mode members: the portable kernel (it leaves its last
// prediction in the reconstruction block); one DC value for all four
// chroma quadrants; the 8x8 luma H and DC taking the corner E[15] for row
// 0's left neighbour E[14].
YATZ_REGARGS void plantedChromaOneDc(pixel* fenc, pixel* fdec, int costs[3])
{
    int s = 0;
    for (int i = 0; i < 8; i++)
        s += fdec[i - YATZ_FDEC_STRIDE] + fdec[i * YATZ_FDEC_STRIDE - 1];
    const int dc = (s + 8) >> 4;
    costs[0] = costs[1] = costs[2] = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const int p = fenc[y * YATZ_FENC_STRIDE + x];
            costs[0] += abs(p - dc);
            costs[1] += abs(p - fdec[y * YATZ_FDEC_STRIDE - 1]);
            costs[2] += abs(p - fdec[x - YATZ_FDEC_STRIDE]);
        }
}

YATZ_REGARGS void plantedLumaCorner(pixel* fenc, pixel edge[YATZ_PRED_EDGE_SIZE], int costs[3])
{
    pixel shifted[YATZ_PRED_EDGE_SIZE];
    memcpy(shifted, edge, sizeof(shifted));
    shifted[14] = edge[15];
    yatz_intra_sad_x3_8x8(fenc, shifted, costs);
}

TEST(SimdCheckerSelfTest, PlantedIntraCostMembersFail)
{
    const struct
    {
        const void* fn;
        int slot;
        const char* want;
    } rows[] = {{(const void*)yatz_intra_sad_x3_16x16, 4, "changed the reconstruction block"},
                {(const void*)plantedChromaOneDc, 2, "intra_sad_x3_8x8c member planted mask SSE2 input random"},
                {(const void*)plantedLumaCorner, 6, "intra_sad_x3_8x8 member planted mask SSE2 input random"}};
    for (const auto& row : rows) {
        const Member m = {"planted", row.fn, Kind::IntraX3, row.slot, kSse2, false};
        const std::string text = joined(checkMember(m, "SSE2", false));
        EXPECT_NE(text.find(row.want), std::string::npos) << text;
    }
}

// Planted nine-mode members: the highest mode winning ties; the chosen
// prediction not written to the block.
YATZ_REGARGS int plantedX9LastOnTie(pixel* fenc, pixel* fdec, uint16_t* bitcosts)
{
    pixel block[16];
    int best = 1 << 30, mode = 0;
    for (int m = 0; m < 9; m++) {
        uint16_t only[9];
        for (int j = 0; j < 9; j++)
            only[j] = j == m ? bitcosts[m] : 30000;
        const int c = x9Model(false, fenc, fdec, only, block) & 0xffff;
        if (c <= best) {
            best = c;
            mode = m;
        }
    }
    uint16_t only[9];
    for (int j = 0; j < 9; j++)
        only[j] = j == mode ? bitcosts[mode] : 30000;
    x9Model(false, fenc, fdec, only, block);
    for (int y = 0; y < 4; y++)
        memcpy(fdec + y * YATZ_FDEC_STRIDE, block + 4 * y, 4 * sizeof(pixel));
    return mode << 16 | best;
}

YATZ_REGARGS int plantedX9NoBlock(pixel* fenc, pixel* fdec, uint16_t* bitcosts)
{
    pixel block[16];
    return x9Model(true, fenc, fdec, bitcosts, block);
}

TEST(SimdCheckerSelfTest, PlantedNineModeMembersFail)
{
    const struct
    {
        const void* fn;
        int slot;
        const char* want;
    } rows[] = {{(const void*)plantedX9LastOnTie, 0, "intra_sad_x9_4x4 member planted mask SSE4.1 input flat"},
                {(const void*)plantedX9NoBlock, 1, "does not hold the chosen prediction"}};
    for (const auto& row : rows) {
        const Member m = {"planted", row.fn, Kind::IntraX9, row.slot, kSse2, false};
        const std::string text = joined(checkMember(m, "SSE4.1", false));
        EXPECT_NE(text.find(row.want), std::string::npos) << text;
    }
}
