// The pixel table set-up: which kernel each slot holds for a mask. SIMD
// members are named by simdMemberName from the lists that declare them.
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/pixel.h"
#include "yatz/common/x86/pixel.h"

#include "tests/yatz/doubles/kernelargs.h"
#include "tests/zorv/support/random.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Names of the portable and composed kernels of this build.
const std::map<const void*, std::string>& ownNames()
{
    // Built once, on the first call, and kept for the whole run, so the reference handed back
    // stays valid. Kernels are keyed by address, so if two functions shared one address, the entry
    // written last would give the name.
    static const std::map<const void*, std::string> names = [] {
        std::map<const void*, std::string> n;
// The # operator takes fn as it is spelled at this point, so the stored text is the plain kernel
// name even if that name is itself a macro for another symbol; the cast beside it uses the
// expanded symbol.
#define OWN(fn) n[(const void*)fn] = #fn;
// Takes a suffix and ignores it, so that portable and suffixed kernels can go through the same
// three-argument size lists. With sad and 4x16 it registers yatz_pixel_sad_4x16.
#define OWN_SIZED(fam, size, sfx) OWN(yatz_pixel_##fam##_##size)
// With satd_x3, 4x4 and avx this registers yatz_pixel_satd_x3_4x4_avx. The suffix has to stay
// last, because capabilityOf reads the needed instruction set from the end of the name.
#define OWN_SIZED_SFX(fam, size, sfx) OWN(yatz_pixel_##fam##_##size##_##sfx)
#define OWN_INTRA_SFX(kind, sfx) OWN(yatz_intra_##kind##_##sfx)
        // A kernel that the set-up can choose must be known either here or to simdMemberName;
        // otherwise it is dumped as "?" and the every-mask test fails. The composed MMX2 SATD
        // kernels are listed at both bit depths, the later suffixes only at 8 bits, which matches
        // the high-depth expectation that satd_x3 and satd_x4 never go beyond MMX2.
        YATZ_PIXEL_S8(OWN_SIZED, sad, ) YATZ_PIXEL_S8(OWN_SIZED, ssd, ) YATZ_PIXEL_S8(OWN_SIZED, satd, )
        YATZ_PIXEL_S7(OWN_SIZED, sad_x3, ) YATZ_PIXEL_S7(OWN_SIZED, sad_x4, ) YATZ_PIXEL_S7(OWN_SIZED, satd_x3, )
        YATZ_PIXEL_S7(OWN_SIZED, satd_x4, ) YATZ_PIXEL_S4(OWN_SIZED, hadamard_ac, )
        OWN(yatz_pixel_sa8d_16x16) OWN(yatz_pixel_sa8d_8x8) OWN(yatz_pixel_var_16x16) OWN(yatz_pixel_var_8x16)
        OWN(yatz_pixel_var_8x8) OWN(yatz_pixel_var2_8x16) OWN(yatz_pixel_var2_8x8) OWN(pixel_ssd_nv12_core)
        OWN(yatz_pixel_ads4) OWN(yatz_pixel_ads2) OWN(yatz_pixel_ads1) OWN(ssim_4x4x2_core) OWN(ssim_end4)
        OWN(pixel_vsad) OWN(pixel_asd8) OWN(yatz_intra_sad_x3_4x4) OWN(yatz_intra_satd_x3_4x4)
        OWN(yatz_intra_sad_x3_8x8) OWN(yatz_intra_sa8d_x3_8x8) OWN(yatz_intra_sad_x3_8x8c)
        OWN(yatz_intra_satd_x3_8x8c) OWN(yatz_intra_sad_x3_8x16c) OWN(yatz_intra_satd_x3_8x16c)
        OWN(yatz_intra_sad_x3_16x16) OWN(yatz_intra_satd_x3_16x16)
        YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x3, mmx2) YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x4, mmx2)
#if YATZ_BIT_DEPTH == 8
        YATZ_PIXEL_S6(OWN_SIZED_SFX, satd_x3, sse2) YATZ_PIXEL_S6(OWN_SIZED_SFX, satd_x4, sse2)
        YATZ_PIXEL_S6(OWN_SIZED_SFX, satd_x3, ssse3_atom) YATZ_PIXEL_S6(OWN_SIZED_SFX, satd_x4, ssse3_atom)
        YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x3, ssse3) YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x4, ssse3)
        YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x3, sse4) YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x4, sse4)
        YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x3, avx) YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x4, avx)
        YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x3, xop) YATZ_PIXEL_S7(OWN_SIZED_SFX, satd_x4, xop)
#endif
        YATZ_INTRA_COMPOSED(OWN_INTRA_SFX) YATZ_INTRA_COMPOSED_8x8(OWN_INTRA_SFX)
        return n;
    }();
    return names;
}

std::string nameOf(const void* fn)
{
    // Three results must stay apart: "" for an empty slot, a real name for a known kernel, and "?"
    // for a non-null pointer that neither source knows.
    if (!fn)
        return "";
    auto it = ownNames().find(fn);
    if (it != ownNames().end())
        return it->second;
    // Asked only after the own list has missed. An empty answer means unknown and becomes "?", so
    // that it can't be mistaken for an empty slot.
    std::string member = yatztest::simdMemberName(fn);
    return member.empty() ? "?" : member;
}

// Every slot as "slot[index]" -> the name of its kernel ("" when empty).
typedef std::map<std::string, std::string> Dump;

Dump dump(const yatz_pixel_functions& pf)
{
    Dump d;
    // Reads the slots as an array of plain pointers, which relies on function and data pointers
    // having the same size and representation on the platform. The index is part of the key even
    // for single slots, so vsad is stored as "vsad[0]".
    auto add = [&](const char* slot, const void* const* entries, int n) {
        for (int i = 0; i < n; i++)
            d[std::string(slot) + "[" + std::to_string(i) + "]"] = nameOf(entries[i]);
    };
// The count is written by hand and must equal the length of the array in the struct: a larger one
// would read into the next slot, a smaller one would leave entries unchecked.
#define ADD(slot, n) add(#slot, (const void* const*)pf.slot, n);
#define ADD1(slot) add(#slot, (const void* const*)&pf.slot, 1);
    // The counts add up to 121 array entries and 30 single slots, which is the 151 pointers that
    // the assertion below compares with the struct size. A new slot changes that size and stops
    // the build; add it to this list as well as raising the number, since the assertion doesn't
    // look at the list itself.
    ADD(sad, 8) ADD(ssd, 8) ADD(satd, 8) ADD(sa8d, 4) ADD(mbcmp, 8) ADD(mbcmp_refplane, 8) ADD(fullpel_cmp, 8)
    ADD(fullpel_cmp_x3, 7) ADD(fullpel_cmp_x4, 7) ADD(sad_aligned, 8) ADD1(vsad) ADD1(asd8) ADD1(sa8d_satd_16x16)
    ADD(var, 4) ADD(var2, 4) ADD(hadamard_ac, 4) ADD1(ssd_nv12_core) ADD1(ssim_4x4x2_core) ADD1(ssim_end4)
    ADD(sad_x3, 7) ADD(sad_x4, 7) ADD(satd_x3, 7) ADD(satd_x4, 7) ADD(ads, 7)
    ADD1(intra_mbcmp_x3_16x16) ADD1(intra_satd_x3_16x16) ADD1(intra_sad_x3_16x16) ADD1(intra_mbcmp_x3_4x4)
    ADD1(intra_satd_x3_4x4) ADD1(intra_sad_x3_4x4) ADD1(intra_mbcmp_x3_chroma) ADD1(intra_satd_x3_chroma)
    ADD1(intra_sad_x3_chroma) ADD1(intra_mbcmp_x3_8x16c) ADD1(intra_satd_x3_8x16c) ADD1(intra_sad_x3_8x16c)
    ADD1(intra_mbcmp_x3_8x8c) ADD1(intra_satd_x3_8x8c) ADD1(intra_sad_x3_8x8c) ADD1(intra_mbcmp_x3_8x8)
    ADD1(intra_sa8d_x3_8x8) ADD1(intra_sad_x3_8x8) ADD1(intra_mbcmp_x9_4x4) ADD1(intra_satd_x9_4x4)
    ADD1(intra_sad_x9_4x4) ADD1(intra_mbcmp_x9_8x8) ADD1(intra_sa8d_x9_8x8) ADD1(intra_sad_x9_8x8)
    static_assert(sizeof(yatz_pixel_functions) == 151 * sizeof(void*), "every slot is listed");
    return d;
}

Dump table(uint32_t mask)
{
    yatz_pixel_functions pf;
    // A slot the set-up skips keeps this non-null pattern, which no name list knows, so it is
    // dumped as "?" instead of passing for empty or filled.
    memset(&pf, 0x5a, sizeof(pf)); // set-up must empty what it does not fill
    yatz_pixel_init(mask, &pf);
    return dump(pf);
}

// The slots whose kernels differ between two tables.
std::set<std::string> changed(const Dump& a, const Dump& b)
{
    std::set<std::string> out;
    // Walks the keys of the first table only. That is enough because dump writes the same keys for
    // every table; at() would throw if one were absent from the second.
    for (auto& kv : a)
        if (b.at(kv.first) != kv.second)
            out.insert(kv.first);
    return out;
}

std::set<std::string> slots(const char* slot, std::initializer_list<int> idx)
{
    // Must build keys exactly as dump does. For example, "var2" with 2 and 3 gives "var2[2]" and
    // "var2[3]".
    std::set<std::string> out;
    for (int i : idx)
        out.insert(std::string(slot) + "[" + std::to_string(i) + "]");
    return out;
}

std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string>& b)
{
    // Set union. The left operand is a copy, so the caller's set is unchanged, and a slot named on
    // both sides appears once.
    a.insert(b.begin(), b.end());
    return a;
}

// The capability a kernel name's suffix needs (0 for portable kernels).
uint32_t capabilityOf(std::string name)
{
    // These endings mark a variant, not an instruction set, so they come off first:
    // "..._sse2_aligned" is judged as sse2 and "..._ssse3_atom" as ssse3. The size test keeps the
    // unsigned subtraction from wrapping on short names, including the "" of an empty slot.
    for (const char* q : {"_aligned", "_atom"})
        if (name.size() > strlen(q) && name.compare(name.size() - strlen(q), strlen(q), q) == 0)
            name.resize(name.size() - strlen(q));
    // Takes the text after the last underscore. "yatz_pixel_sad_16x16_cache64_ssse3" yields
    // "ssse3", while "yatz_pixel_sad_4x16" yields "4x16", which is no set and so counts as
    // portable. Without any underscore rfind gives npos, and adding 1 wraps to 0, so the whole
    // name is used.
    std::string sfx = name.substr(name.rfind('_') + 1);
    // A suffix absent from this map counts as portable and needs nothing from the mask, so a
    // kernel family with a new suffix needs an entry here for the capability check to cover it.
    // "sse2slow" asks for SSE2 alone, not for the slow hint.
    const std::map<std::string, uint32_t> bits = {
        {"mmx", YATZ_CPU_MMX},     {"mmx2", YATZ_CPU_MMX2},   {"sse2", YATZ_CPU_SSE2},     {"sse2slow", YATZ_CPU_SSE2},
        {"sse3", YATZ_CPU_SSE3},   {"ssse3", YATZ_CPU_SSSE3}, {"sse4", YATZ_CPU_SSE4},     {"avx", YATZ_CPU_AVX},
        {"xop", YATZ_CPU_XOP},     {"avx2", YATZ_CPU_AVX2},   {"avx512", YATZ_CPU_AVX512}, {"sse", YATZ_CPU_SSE}};
    auto it = bits.find(sfx);
    return it == bits.end() ? 0 : it->second;
}

const uint32_t SSE2_SET = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;
// As detection reports them: an Atom (family 6 model 28) and an AMD family
// 0x14 (Bobcat).
const uint32_t ATOM = SSE2_SET | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE2_IS_FAST | YATZ_CPU_CACHELINE_64 |
                      YATZ_CPU_SLOW_ATOM | YATZ_CPU_SLOW_PSHUFB;
// Has the same instruction sets as ATOM and differs only in the hints, so any difference between
// their two tables comes from the hints.
const uint32_t AMD_14 = SSE2_SET | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE2_IS_SLOW | YATZ_CPU_SLOW_PALIGNR |
                        YATZ_CPU_CACHELINE_64;
const uint32_t ALL = YATZ_CPU_INSTRUCTION_SETS;

std::vector<uint32_t> sampleMasks()
{
    // The last entry is the mask of the machine running the test, so this part of the sample
    // varies from host to host.
    std::vector<uint32_t> masks = {0, YATZ_CPU_MMX, SSE2_SET, ATOM, AMD_14, ALL, ALL | YATZ_CPU_HINTS, yatz_cpu_detect()};
    // Processor-like masks: each instruction set comes with the ones
    // before it, with any hints.
    const uint32_t levels[] = {YATZ_CPU_MMX,  YATZ_CPU_MMX2, YATZ_CPU_SSE, YATZ_CPU_SSE2,  YATZ_CPU_SSE3,
                               YATZ_CPU_SSSE3, YATZ_CPU_SSE4, YATZ_CPU_SSE42, YATZ_CPU_AVX, YATZ_CPU_XOP,
                               YATZ_CPU_AVX2, YATZ_CPU_AVX512};
    testsupport::Random rnd(40);
    for (int i = 0; i < 60; i++) {
        uint32_t mask = 0;
        // Index of the highest level, drawn from the twelve above. A value of 4 gives MMX up to
        // SSE3. XOP is left to chance because processors with AVX2 need not have it.
        int top = rnd.range(0, 11);
        for (int l = 0; l <= top; l++)
            if (levels[l] != YATZ_CPU_XOP || rnd.chance(50))
                mask |= levels[l];
        // Masking with the hint bits keeps the random draw from adding an instruction set that the
        // level loop left out.
        uint32_t hints = (uint32_t)rnd.range(0, 0x3ffffff) & YATZ_CPU_HINTS;
        // The fast-SSE2 step tests only its hint, which processors report
        // only with SSE2.
        if (!(mask & YATZ_CPU_SSE2))
            hints &= ~YATZ_CPU_SSE2_IS_FAST;
        masks.push_back(mask | hints);
    }
    return masks;
}

TEST(PixelTable, EveryMaskFillsTheKernelSlotsAndLeavesTheDerivedOnesEmpty)
{
    // Never filled by the set-up: the derived slots, the unfilled sizes and
    // the slots no kernel serves. The nine-mode slots depend on the mask.
    const std::set<std::string> empty = slots("sa8d", {1, 2}) + slots("var", {1}) + slots("var2", {0, 1}) +
                                        std::set<std::string>{"sa8d_satd_16x16[0]", "intra_sa8d_x9_8x8[0]",
                                                              "intra_satd_x3_chroma[0]", "intra_sad_x3_chroma[0]"};
    // These may be filled or empty depending on the mask, so neither is demanded of them in the
    // loop, but a kernel found here must still be known and supported by the mask.
    const std::set<std::string> maskDependent = {"intra_sad_x9_4x4[0]", "intra_satd_x9_4x4[0]",
                                                 "intra_sad_x9_8x8[0]"};
    for (uint32_t mask : sampleMasks()) {
        Dump d = table(mask);
        for (auto& kv : d) {
            const std::string& slot = kv.first;
            // Derived slots are recognised by name: "fullpel_cmp_x3[0]" and
            // "intra_mbcmp_x3_4x4[0]" both match. A new slot with either word in its name will be
            // expected to be empty after set-up.
            bool derived = slot.find("mbcmp") != std::string::npos || slot.find("fullpel") != std::string::npos;
            EXPECT_NE(kv.second, "?") << slot << " holds an unknown pointer, mask " << std::hex << mask;
            if (derived || empty.count(slot)) {
                EXPECT_EQ(kv.second, "") << slot << " mask " << std::hex << mask;
            } else if (!maskDependent.count(slot)) {
                EXPECT_NE(kv.second, "") << slot << " mask " << std::hex << mask;
            }
            // Every bit the kernel needs must be in the mask. Empty slots and portable kernels
            // need 0 and pass for any mask.
            uint32_t need = capabilityOf(kv.second);
            EXPECT_EQ(need & mask, need) << slot << " holds " << kv.second << " for mask " << std::hex << mask;
        }
        // The shared successive-elimination entries.
        EXPECT_EQ(d["ads[2]"], d["ads[1]"]);
        // Entries 1, 2, 4 and 5 hold one kernel and entries 3 and 6 another, so a set-up step that
        // replaces one of a group must replace the rest too.
        EXPECT_EQ(d["ads[4]"], d["ads[1]"]);
        EXPECT_EQ(d["ads[5]"], d["ads[1]"]);
        EXPECT_EQ(d["ads[6]"], d["ads[3]"]);
#if YATZ_BIT_DEPTH == 10
        // The joined string is empty only if all three slots are, and a failure prints the name
        // that was found. Keys must be spelled as dump writes them, since indexing the map with an
        // unknown key creates an empty entry.
        EXPECT_EQ(d["intra_sad_x9_4x4[0]"] + d["intra_satd_x9_4x4[0]"] + d["intra_sad_x9_8x8[0]"], "");
        // Multi-candidate SATD stays on the composed MMX2 kernels.
        for (int i = 0; i < 7; i++) {
            // The order must follow the slot index, 0 for 16x16 to 6 for 4x4.
            std::string sizes[] = {"16x16", "16x8", "8x16", "8x8", "8x4", "4x8", "4x4"};
            std::string want = mask & YATZ_CPU_MMX2 ? "_mmx2" : "";
            EXPECT_EQ(d["satd_x3[" + std::to_string(i) + "]"], "yatz_pixel_satd_x3_" + sizes[i] + want);
            EXPECT_EQ(d["satd_x4[" + std::to_string(i) + "]"], "yatz_pixel_satd_x4_" + sizes[i] + want);
        }
#endif
    }
}

TEST(PixelTable, MaskZeroIsThePortableTable)
{
    Dump d = table(0);
    EXPECT_EQ(d["sad[7]"], "yatz_pixel_sad_4x16");
    EXPECT_EQ(d["sad_aligned[0]"], "yatz_pixel_sad_16x16");
    EXPECT_EQ(d["satd_x4[6]"], "yatz_pixel_satd_x4_4x4");
    EXPECT_EQ(d["sa8d[3]"], "yatz_pixel_sa8d_8x8");
    EXPECT_EQ(d["var[2]"], "yatz_pixel_var_8x16");
    EXPECT_EQ(d["ads[0]"], "yatz_pixel_ads4");
    EXPECT_EQ(d["ads[5]"], "yatz_pixel_ads2");
    EXPECT_EQ(d["ads[6]"], "yatz_pixel_ads1");
    EXPECT_EQ(d["ssd_nv12_core[0]"], "pixel_ssd_nv12_core");
    EXPECT_EQ(d["vsad[0]"], "pixel_vsad");
    EXPECT_EQ(d["intra_sa8d_x3_8x8[0]"], "yatz_intra_sa8d_x3_8x8");
    EXPECT_EQ(d["intra_satd_x9_4x4[0]"], "");
    // Besides the samples above, no slot may carry an instruction-set suffix. The tests below use
    // this table as the baseline for changed.
    for (auto& kv : d)
        EXPECT_EQ(capabilityOf(kv.second), 0u) << kv.first << " " << kv.second;
}

#if YATZ_BIT_DEPTH == 8

TEST(PixelTable, MmxAloneChangesOnlyTheSsdEntries)
{
    Dump d = table(YATZ_CPU_MMX);
    // Comparing whole sets checks both directions: all eight SSD entries change, and nothing else
    // does.
    EXPECT_EQ(changed(table(0), d), slots("ssd", {0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(d["ssd[7]"], "yatz_pixel_ssd_4x16_mmx");
}

TEST(PixelTable, Cache32BeatsCache64AndSlowAtomWithholdsTheCache64MmxKernels)
{
    // Leaves out SSE2 so that the choices of the MMX2 step stay visible in the table.
    const uint32_t mmx2 = YATZ_CPU_MMX | YATZ_CPU_MMX2;
    Dump both = table(mmx2 | YATZ_CPU_CACHELINE_32 | YATZ_CPU_CACHELINE_64);
    EXPECT_EQ(both["sad[4]"], "yatz_pixel_sad_8x4_cache32_mmx2");
    EXPECT_EQ(both["sad[5]"], "yatz_pixel_sad_4x8_mmx2");
    EXPECT_EQ(both["sad_x3[3]"], "yatz_pixel_sad_x3_8x8_cache32_mmx2");
    EXPECT_EQ(both["sad_x4[4]"], "yatz_pixel_sad_x4_8x4_mmx2");
    EXPECT_EQ(table(mmx2 | YATZ_CPU_CACHELINE_64)["sad[0]"], "yatz_pixel_sad_16x16_cache64_mmx2");
    Dump atom = table(mmx2 | YATZ_CPU_CACHELINE_64 | YATZ_CPU_SLOW_ATOM);
    EXPECT_EQ(atom["sad[0]"], "yatz_pixel_sad_16x16_mmx2");
    EXPECT_EQ(atom["sad_x3[0]"], "yatz_pixel_sad_x3_16x16_mmx2");
    // The Atom hint holds back only the MMX2 cache kernels: with SSSE3 the 16x16 entry gets its
    // cache64 version, while 8x16 remains on plain MMX2.
    Dump atomSsse3 = table(mmx2 | YATZ_CPU_SSSE3 | YATZ_CPU_CACHELINE_64 | YATZ_CPU_SLOW_ATOM);
    EXPECT_EQ(atomSsse3["sad[0]"], "yatz_pixel_sad_16x16_cache64_ssse3");
    EXPECT_EQ(atomSsse3["sad[2]"], "yatz_pixel_sad_8x16_mmx2");
}

TEST(PixelTable, SlowSse2AddsOnlyTheFirstSse2Step)
{
    Dump slow = table(0x8000f);
    // SSD changes only for entries 0 to 4, the sizes at least 8 wide; the 4-wide ones keep their
    // earlier kernels. SATD and plain SAD are absent because they stay on MMX2 when SSE2 is slow.
    const std::set<std::string> step8 =
        slots("sad_aligned", {0, 1}) + slots("ssd", {0, 1, 2, 3, 4}) + slots("sa8d", {0, 3}) + slots("var", {0}) +
        slots("var2", {2, 3}) +
        std::set<std::string>{"ssd_nv12_core[0]", "ssim_4x4x2_core[0]", "ssim_end4[0]", "vsad[0]", "asd8[0]"};
    // The baseline already has SSE, so the difference shows the SSE2 step alone.
    EXPECT_EQ(changed(table(YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE), slow), step8);
    EXPECT_EQ(slow["satd[0]"], "yatz_pixel_satd_16x16_mmx2");
    EXPECT_EQ(slow["ssd[0]"], "yatz_pixel_ssd_16x16_sse2slow");
    EXPECT_EQ(slow["sad_aligned[0]"], "yatz_pixel_sad_16x16_sse2_aligned");
}

TEST(PixelTable, Ssse3FillsTheFourByFourSatdUnlessSlowAtom)
{
    const uint32_t ssse3 = SSE2_SET | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3;
    // The two masks differ in a single hint. With it, 4x4 SATD and its multi-candidate forms stay
    // on MMX2, while the other sizes checked move to the ssse3_atom kernels.
    Dump fast = table(ssse3), atom = table(ssse3 | YATZ_CPU_SLOW_ATOM);
    EXPECT_EQ(fast["satd[6]"], "yatz_pixel_satd_4x4_ssse3");
    EXPECT_EQ(fast["satd_x3[6]"], "yatz_pixel_satd_x3_4x4_ssse3");
    EXPECT_EQ(fast["satd_x4[0]"], "yatz_pixel_satd_x4_16x16_ssse3");
    EXPECT_EQ(fast["ssd[0]"], "yatz_pixel_ssd_16x16_ssse3");
    EXPECT_EQ(atom["satd[6]"], "yatz_pixel_satd_4x4_mmx2");
    EXPECT_EQ(atom["satd_x3[6]"], "yatz_pixel_satd_x3_4x4_mmx2");
    EXPECT_EQ(atom["satd_x4[6]"], "yatz_pixel_satd_x4_4x4_mmx2");
    EXPECT_EQ(atom["satd[7]"], "yatz_pixel_satd_4x16_ssse3_atom");
    EXPECT_EQ(atom["satd_x3[0]"], "yatz_pixel_satd_x3_16x16_ssse3_atom");
    EXPECT_EQ(atom["hadamard_ac[0]"], "yatz_pixel_hadamard_ac_16x16_ssse3_atom");
    EXPECT_EQ(atom["ssd[0]"], "yatz_pixel_ssd_16x16_sse2");
}

TEST(PixelTable, XopKeepsTheEarlierFourBySixteenSatd)
{
    // Without AVX2 and AVX512 no later step can cover what XOP chose. Entry 7 keeps its AVX kernel
    // while entry 0 moves on to XOP.
    Dump d = table(ALL & ~(YATZ_CPU_AVX2 | YATZ_CPU_AVX512));
    EXPECT_EQ(d["satd[7]"], "yatz_pixel_satd_4x16_avx");
    EXPECT_EQ(d["satd[0]"], "yatz_pixel_satd_16x16_xop");
    EXPECT_EQ(d["satd_x3[6]"], "yatz_pixel_satd_x3_4x4_xop");
    EXPECT_EQ(d["intra_satd_x3_8x16c[0]"], "yatz_intra_satd_x3_8x16c_xop");
    EXPECT_EQ(d["intra_satd_x9_4x4[0]"], "yatz_intra_satd_x9_4x4_xop");
}

TEST(PixelTable, UnalignedStackEmptiesTheNineModeSlotsUnlessAvx2)
{
    const uint32_t avx = SSE2_SET | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4 | YATZ_CPU_AVX;
    Dump d = table(avx | YATZ_CPU_STACK_MOD4);
    EXPECT_EQ(d["intra_sad_x9_4x4[0]"] + d["intra_satd_x9_4x4[0]"] + d["intra_sad_x9_8x8[0]"], "");
    EXPECT_EQ(table(avx)["intra_sad_x9_8x8[0]"], "yatz_intra_sad_x9_8x8_avx");
    // AVX2 fills the 8x8 SAD slot again in spite of the stack hint, but the 4x4 SATD slot stays
    // empty.
    Dump avx2 = table(avx | YATZ_CPU_AVX2 | YATZ_CPU_STACK_MOD4);
    EXPECT_EQ(avx2["intra_sad_x9_8x8[0]"], "yatz_intra_sad_x9_8x8_avx2");
    EXPECT_EQ(avx2["intra_satd_x9_4x4[0]"], "");
}

TEST(PixelTable, Avx512TakesOverTheAlignedSad)
{
    Dump d = table(ALL);
    const char* sizes[] = {"16x16", "16x8", "8x16", "8x8", "8x4", "4x8", "4x4", "4x16"};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(d["sad_aligned[" + std::to_string(i) + "]"], std::string("yatz_pixel_sad_") + sizes[i] + "_avx512");
    // Without AVX512 the aligned slot holds the plain SSE2 kernel, even though AVX and AVX2 are in
    // the mask.
    EXPECT_EQ(table(ALL & ~YATZ_CPU_AVX512)["sad_aligned[0]"], "yatz_pixel_sad_16x16_sse2");
    EXPECT_EQ(d["ads[4]"], "yatz_pixel_ads2_avx2");
    EXPECT_EQ(d["ads[6]"], "yatz_pixel_ads1_avx2");
}

TEST(PixelTable, RealProcessors)
{
    Dump atom = table(ATOM);
    EXPECT_EQ(atom["sad[0]"], "yatz_pixel_sad_16x16_cache64_ssse3");
    EXPECT_EQ(atom["sad[2]"], "yatz_pixel_sad_8x16_mmx2");
    EXPECT_EQ(atom["sad_x3[2]"], "yatz_pixel_sad_x3_8x16_cache64_sse2");
    EXPECT_EQ(atom["ssd[4]"], "yatz_pixel_ssd_8x4_sse2");
    EXPECT_EQ(atom["ssd[5]"], "yatz_pixel_ssd_4x8_mmx");
    EXPECT_EQ(atom["satd[6]"], "yatz_pixel_satd_4x4_mmx2");
    EXPECT_EQ(atom["sa8d[0]"], "yatz_pixel_sa8d_16x16_ssse3_atom");
    EXPECT_EQ(atom["intra_sad_x3_16x16[0]"], "yatz_intra_sad_x3_16x16_sse2");
    EXPECT_EQ(atom["intra_satd_x3_8x16c[0]"], "yatz_intra_satd_x3_8x16c_ssse3");
    EXPECT_EQ(atom["intra_sad_x9_8x8[0]"], "yatz_intra_sad_x9_8x8_ssse3");

    // With slow SSE2 and no Atom hint, 8x16 SAD gets the cache64 MMX2 kernel that the Atom table
    // lacks, and 8x16 variance stays portable.
    Dump amd = table(AMD_14);
    EXPECT_EQ(amd["sad[0]"], "yatz_pixel_sad_16x16_cache64_ssse3");
    EXPECT_EQ(amd["sad[2]"], "yatz_pixel_sad_8x16_cache64_mmx2");
    EXPECT_EQ(amd["sad_x4[2]"], "yatz_pixel_sad_x4_8x16_cache64_mmx2");
    EXPECT_EQ(amd["var[2]"], "yatz_pixel_var_8x16");
    EXPECT_EQ(amd["satd[6]"], "yatz_pixel_satd_4x4_ssse3");
    EXPECT_EQ(amd["ssd[0]"], "yatz_pixel_ssd_16x16_ssse3");
    EXPECT_EQ(amd["ads[0]"], "yatz_pixel_ads4_ssse3");
    EXPECT_EQ(amd["intra_sad_x3_16x16[0]"], "yatz_intra_sad_x3_16x16_ssse3");
    EXPECT_EQ(amd["intra_sad_x3_8x16c[0]"], "yatz_intra_sad_x3_8x16c_mmx2");

    // This machine: every slot's kernel is of a set it has (checked for
    // every mask above), and a processor with SSE2 has no portable SAD.
    uint32_t here = yatz_cpu_detect();
    Dump d = table(here);
    // MMX2 is the right bit to test, because that step already gives sad[0] a SIMD kernel, whereas
    // MMX alone changes only SSD.
    if (here & YATZ_CPU_MMX2) {
        EXPECT_NE(capabilityOf(d["sad[0]"]), 0u) << d["sad[0]"];
    }
}

#else

TEST(PixelTable, HighDepthSteps)
{
    EXPECT_EQ(changed(table(0), table(YATZ_CPU_MMX)), std::set<std::string>{}) << "no MMX-only step";
    const uint32_t avx = SSE2_SET | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4 | YATZ_CPU_AVX;
    // The stack hint matters here too: with it hadamard_ac stays on MMX2, and without it the same
    // sets reach the AVX kernel.
    EXPECT_EQ(table(avx | YATZ_CPU_STACK_MOD4)["hadamard_ac[0]"], "yatz_pixel_hadamard_ac_16x16_mmx2");
    EXPECT_EQ(table(avx)["hadamard_ac[0]"], "yatz_pixel_hadamard_ac_16x16_avx");
    Dump d = table(avx);
    EXPECT_EQ(d["sad_aligned[4]"], "yatz_pixel_sad_8x4_ssse3");
    EXPECT_EQ(d["sad_aligned[5]"], "yatz_pixel_sad_4x8_ssse3");
    EXPECT_EQ(d["satd[6]"], "yatz_pixel_satd_4x4_mmx2");
    EXPECT_EQ(d["satd[7]"], "yatz_pixel_satd_4x16_avx");
    EXPECT_EQ(d["intra_sad_x3_8x8c[0]"], "yatz_intra_sad_x3_8x8c_ssse3");
    EXPECT_EQ(d["intra_satd_x3_8x16c[0]"], "yatz_intra_satd_x3_8x16c_avx");
    EXPECT_EQ(d["intra_sad_x3_4x4[0]"], "yatz_intra_sad_x3_4x4_avx");
    EXPECT_EQ(table(SSE2_SET | YATZ_CPU_SSE2_IS_SLOW)["sad[0]"], "yatz_pixel_sad_16x16_mmx2");
    // The mask has the hint but not the SSE2 bit, and an SSE2 kernel is still chosen. This is why
    // sampleMasks drops the hint from masks without SSE2; the capability check would fail
    // otherwise.
    EXPECT_EQ(table(YATZ_CPU_SSE2_IS_FAST)["sad_x3[4]"], "yatz_pixel_sad_x3_8x4_sse2") << "fast SSE2 alone decides";
    Dump all = table(ALL);
    // The highest set in the mask doesn't win everywhere: 8x16 variance takes AVX512, 8x8 variance
    // stays on AVX, and asd8 stays on XOP.
    EXPECT_EQ(all["var[2]"], "yatz_pixel_var_8x16_avx512");
    EXPECT_EQ(all["var[3]"], "yatz_pixel_var_8x8_avx");
    EXPECT_EQ(all["sad_aligned[0]"], "yatz_pixel_sad_16x16_avx2");
    EXPECT_EQ(all["intra_sad_x3_8x8[0]"], "yatz_intra_sad_x3_8x8_avx2");
    EXPECT_EQ(all["vsad[0]"], "yatz_pixel_vsad_avx2");
    EXPECT_EQ(all["asd8[0]"], "yatz_pixel_asd8_xop");
    Dump mmx2 = table(YATZ_CPU_MMX | YATZ_CPU_MMX2);
    EXPECT_EQ(mmx2["intra_sad_x3_16x16[0]"], "yatz_intra_sad_x3_16x16_mmx2");
    EXPECT_EQ(mmx2["intra_satd_x3_16x16[0]"], "yatz_intra_satd_x3_16x16_mmx2");
    // At this depth the MMX2 step leaves 4x16 SAD on the portable kernel.
    EXPECT_EQ(mmx2["sad[7]"], "yatz_pixel_sad_4x16");
}

#endif

} // namespace
