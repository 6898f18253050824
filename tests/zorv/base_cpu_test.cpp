/*
 * Runs processor detection on made-up CPUID answers and compares the resulting capability mask bit
 * by bit. A test fills a FakeCpu; detect or instructionSets points g_fake at it and hands three
 * fake functions to the code under test, which then reads leaves from that object instead of the
 * hardware. Further tests check the name table and run the low-level helpers for CPUID presence,
 * stack alignment and EMMS on the real processor. Those hardware tests use inline assembly or
 * frame addresses, so they depend on an x86 target.
 */
#include "zorv/common/cpu.h"
#include "zorv/common/x86/cpuhelpers.h"

#include "tests/support/flagsprobe.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

using namespace zorv;

namespace {

// Recorded CPUID answers of an imaginary processor.
struct FakeCpu
{
    bool hasCpuid = true;
    std::map<uint32_t, std::array<uint32_t, 4>> leaves;  // eax, ebx, ecx, edx
    std::vector<std::array<uint32_t, 4>> leaf2;          // successive leaf-2 answers
    uint32_t xcr0 = 0;
    // Keeps counting past the end of leaf2, where the last answer is repeated, so a test can see
    // how many calls were really made.
    size_t leaf2Calls = 0;
};
// The probe functions take no context argument, so they find their data through this pointer. It
// refers to the test's own object and has to be set before detection runs; a stale pointer would
// answer for the previous processor.
FakeCpu* g_fake;

// 0x200000 is bit 21 of EFLAGS, the ID flag; being able to change it is the sign that the CPUID
// instruction exists.
uint32_t fakeTest() { return g_fake->hasCpuid ? 0x200000 : 0; }
// A leaf that was not recorded answers with four zeros, so a test lists just the leaves that
// matter to it. Leaf 2 may answer differently from call to call and therefore comes from its own
// list.
void fakeCpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d)
{
    std::array<uint32_t, 4> r = { 0, 0, 0, 0 };
    if (leaf == 2 && !g_fake->leaf2.empty())
        r = g_fake->leaf2[std::min(g_fake->leaf2Calls++, g_fake->leaf2.size() - 1)];
    else if (g_fake->leaves.count(leaf))
        r = g_fake->leaves[leaf];
    *a = r[0]; *b = r[1]; *c = r[2]; *d = r[3];
}
void fakeXgetbv(uint32_t, uint32_t* a, uint32_t* d) { *a = g_fake->xcr0; *d = 0; }

uint32_t detect(FakeCpu& cpu)
{
    g_fake = &cpu;
    CpuProbe probe = { fakeTest, fakeCpuid, fakeXgetbv };
    return cpu_detect(probe);
}

// Vendor text goes EBX, EDX, ECX.
std::array<uint32_t, 4> vendorLeaf(uint32_t maxLeaf, const char* v)
{
    uint32_t w[3];
    // Takes exactly 12 characters with no NUL. For "GenuineIntel" the words are "Genu", "ineI" and
    // "ntel"; the return stores them as EBX = "Genu", ECX = "ntel" and EDX = "ineI", because the
    // array is ordered EAX, EBX, ECX, EDX.
    memcpy(w, v, 12);
    return { maxLeaf, w[0], w[2], w[1] };
}

// Builds the EAX value of leaf 1. The base family field has four bits, so a family above 15 is
// stored as 15 plus an extended part: family 0x10, model 2 gives 0x100f20. The model is split into
// a high and a low digit: family 6, model 0x9e gives 0x906e0.
uint32_t signature(int family, int model)
{
    uint32_t baseFamily = family > 15 ? 15 : family, extFamily = family > 15 ? family - 15 : 0;
    return (extFamily << 20) | ((uint32_t)(model >> 4) << 16) | (baseFamily << 8) | ((model & 0xf) << 4);
}

const uint32_t EDX_CMOV = 1u << 15, EDX_MMX = 1u << 23, EDX_SSE = 1u << 25, EDX_SSE2 = 1u << 26;
const uint32_t ECX_SSE3 = 1, ECX_SSSE3 = 1u << 9, ECX_FMA = 1u << 12, ECX_SSE41 = 1u << 19, ECX_SSE42 = 1u << 20,
               ECX_OSXSAVE = 1u << 27, ECX_AVX = 1u << 28;

FakeCpu modernIntel()
{
    FakeCpu c;
    c.leaves[0] = vendorLeaf(7, "GenuineIntel");
    // Bits 8 to 15 of EBX hold the CLFLUSH line size in units of 8 bytes, so 8 stands for 64
    // bytes.
    c.leaves[1] = { signature(6, 0x9e), 8u << 8, ECX_SSE3 | ECX_SSSE3 | ECX_FMA | ECX_SSE41 | ECX_SSE42 | ECX_OSXSAVE | ECX_AVX,
                    EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
    // EBX of leaf 7 reports BMI1 in bit 3, AVX2 in bit 5 and BMI2 in bit 8.
    c.leaves[7] = { 0, (1u << 3) | (1u << 5) | (1u << 8), 0, 0 };
    c.leaves[0x80000000] = { 0x80000008, 0, 0, 0 };
    c.leaves[0x80000001] = { 0, 0, 1u << 5, 0 };
    // Bits 0, 1 and 2 say that the system saves x87, SSE and AVX state; AVX is usable when bits 1
    // and 2 are both set.
    c.xcr0 = 0x7;
    return c;
}

} // namespace

TEST(CpuDetect, NoCpuidOrNoMmxGivesPortableOnly)
{
    FakeCpu none;
    none.hasCpuid = false;
    EXPECT_EQ(0u, detect(none));

    // CPUID exists here, but its highest leaf is 0, so there is no leaf 1 to read features from.
    FakeCpu leaf0;
    leaf0.leaves[0] = vendorLeaf(0, "GenuineIntel");
    EXPECT_EQ(0u, detect(leaf0));

    FakeCpu noMmx;
    noMmx.leaves[0] = vendorLeaf(1, "GenuineIntel");
    noMmx.leaves[1] = { 0, 0, 0, EDX_CMOV | EDX_SSE };
    EXPECT_EQ(0u, detect(noMmx));
}

TEST(CpuDetect, WithoutCmovOnlyTheOldSets)
{
    FakeCpu c;
    c.leaves[0] = vendorLeaf(1, "GenuineIntel");
    c.leaves[1] = { 0, 0, ECX_SSE3, EDX_MMX | EDX_SSE | EDX_SSE2 };
    // 0xe is MMX (2), MMX2 (4) and SSE (8). SSE2 and SSE3 are reported in leaf 1 but dropped
    // because CMOV is missing; MMX2 comes along with SSE, as the MMX-only case below shows by
    // giving just 2.
    EXPECT_EQ(0xeu, detect(c));
    c.leaves[1] = { 0, 0, 0, EDX_MMX };
    EXPECT_EQ(0x2u, detect(c));
}

TEST(CpuDetect, ModernIntelWithAvx2)
{
    FakeCpu c = modernIntel();
    uint32_t m = detect(c);
    uint32_t expect = 0x1f | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 | ZORV_CPU_SSE4 | ZORV_CPU_SSE42 | ZORV_CPU_AVX |
                      ZORV_CPU_FMA3 | ZORV_CPU_AVX2 | ZORV_CPU_BMI1 | ZORV_CPU_BMI2 | ZORV_CPU_LZCNT | ZORV_CPU_SSE2_IS_FAST;
    // SSE4.2 present: no cache-line flag, no warning.
    EXPECT_EQ(expect, m);
}

TEST(CpuDetect, AvxNotEnabledByTheSystemKeepsBmiOnly)
{
    FakeCpu c = modernIntel();
    c.xcr0 = 0x3; // AVX state not saved
    uint32_t m = detect(c);
    EXPECT_EQ(0u, m & (ZORV_CPU_AVX | ZORV_CPU_FMA3 | ZORV_CPU_AVX2 | ZORV_CPU_XOP | ZORV_CPU_FMA4));
    // BMI works on general registers, so it does not need the saved AVX state and stays in the
    // mask.
    EXPECT_EQ(ZORV_CPU_BMI1 | ZORV_CPU_BMI2, m & (ZORV_CPU_BMI1 | ZORV_CPU_BMI2));
}

TEST(CpuDetect, IntelFamilySixOldModelsLoseSse2AndSse3)
{
    for (int model : { 9, 13, 14 })
    {
        FakeCpu c;
        c.leaves[0] = vendorLeaf(2, "GenuineIntel");
        c.leaves[1] = { signature(6, model), 8u << 8, ECX_SSE3, EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
        uint32_t m = detect(c);
        // The whole mask is compared, so this also shows that neither of the SSE2 speed flags is
        // set once SSE2 is gone.
        EXPECT_EQ(ZORV_CPU_CMOV | ZORV_CPU_MMX | ZORV_CPU_MMX2 | ZORV_CPU_SSE | ZORV_CPU_CACHELINE_64, m) << model;
    }
}

TEST(CpuDetect, IntelAtomAndSlowShuffle)
{
    FakeCpu atom;
    atom.leaves[0] = vendorLeaf(2, "GenuineIntel");
    atom.leaves[1] = { signature(6, 28), 8u << 8, ECX_SSE3 | ECX_SSSE3, EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
    uint32_t m = detect(atom);
    EXPECT_EQ(ZORV_CPU_SLOW_CTZ | ZORV_CPU_SLOW_ATOM | ZORV_CPU_SLOW_PSHUFB,
              m & (ZORV_CPU_SLOW_CTZ | ZORV_CPU_SLOW_ATOM | ZORV_CPU_SLOW_PSHUFB));
    EXPECT_FALSE(m & ZORV_CPU_SLOW_SHUFFLE);

    FakeCpu core2 = atom;
    // Replacing just the signature word keeps the feature bits equal, so a changed result can come
    // from the model number alone.
    core2.leaves[1][0] = signature(6, 15);
    m = detect(core2);
    EXPECT_TRUE(m & ZORV_CPU_SLOW_SHUFFLE);
    EXPECT_FALSE(m & ZORV_CPU_SLOW_ATOM);

    FakeCpu later = atom;
    later.leaves[1][0] = signature(6, 23);
    EXPECT_FALSE(detect(later) & ZORV_CPU_SLOW_SHUFFLE);
}

TEST(CpuDetect, AmdTraits)
{
    FakeCpu c;
    c.leaves[0] = vendorLeaf(1, "AuthenticAMD");
    c.leaves[1] = { signature(0x10, 2), 0, ECX_SSE3, EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
    c.leaves[0x80000000] = { 0x80000001, 0, 0, 0 };
    c.leaves[0x80000001] = { signature(0x10, 2), 0, 0, 1u << 22 };
    uint32_t m = detect(c);
    // No LZCNT: slow CTZ; SSE2 without the fast flag: slow SSE2; AMD: no cache-line probe.
    EXPECT_EQ(0x3fu | ZORV_CPU_SLOW_CTZ | ZORV_CPU_SSE2_IS_SLOW, m);

    FakeCpu bobcat = c;
    bobcat.leaves[1] = { signature(0x14, 1), 0, ECX_SSE3 | ECX_SSSE3, EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
    bobcat.leaves[0x80000001] = { signature(0x14, 1), 0, (1u << 5) | (1u << 6), 0 };
    m = detect(bobcat);
    EXPECT_TRUE(m & ZORV_CPU_SSE2_IS_SLOW);
    EXPECT_TRUE(m & ZORV_CPU_SLOW_PALIGNR);
    EXPECT_FALSE(m & ZORV_CPU_SSE2_IS_FAST);
    EXPECT_FALSE(m & ZORV_CPU_SLOW_CTZ);

    FakeCpu jaguar = bobcat;
    // Leaf 1 still says family 0x14; the change is in EAX of the extended leaf. The SSE2 result
    // turns from slow to fast all the same, so for this vendor the family has to be taken from the
    // extended leaf.
    jaguar.leaves[0x80000001][0] = signature(0x16, 0);
    m = detect(jaguar);
    EXPECT_TRUE(m & ZORV_CPU_SSE2_IS_FAST);
    EXPECT_TRUE(m & ZORV_CPU_SLOW_PSHUFB);
}

TEST(CpuDetect, XopAndFma4OnlyWithAvx)
{
    FakeCpu c;
    c.leaves[0] = vendorLeaf(1, "AuthenticAMD");
    c.leaves[1] = { signature(0x15, 1), 0, ECX_SSE3 | ECX_SSSE3 | ECX_SSE41 | ECX_SSE42 | ECX_OSXSAVE | ECX_AVX,
                    EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
    c.leaves[0x80000000] = { 0x80000001, 0, 0, 0 };
    c.leaves[0x80000001] = { signature(0x15, 1), 0, (1u << 5) | (1u << 11) | (1u << 16), 0 };
    c.xcr0 = 0x7;
    uint32_t m = detect(c);
    EXPECT_EQ(ZORV_CPU_XOP | ZORV_CPU_FMA4, m & (ZORV_CPU_XOP | ZORV_CPU_FMA4));
    // The leaves still report AVX, XOP and FMA4, but the system now saves x87 state alone, so all
    // three have to disappear.
    c.xcr0 = 0x1;
    m = detect(c);
    EXPECT_EQ(0u, m & (ZORV_CPU_XOP | ZORV_CPU_FMA4 | ZORV_CPU_AVX));
}

TEST(CpuDetect, CacheLineFromClflushExtendedLeafOrDescriptors)
{
    // Starts with no source for the line size: the CLFLUSH field is 0, no extended leaf is
    // announced and leaf 2 answers zeros. The first three cases then fill in one source each, and
    // the last leaves them all empty.
    auto base = []() {
        FakeCpu c;
        c.leaves[0] = vendorLeaf(2, "GenuineIntel");
        c.leaves[1] = { signature(15, 2), 0, 0, EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
        return c;
    };
    FakeCpu clflush = base();
    clflush.leaves[1][1] = 4u << 8; // 4 x 8 = 32 bytes
    EXPECT_TRUE(detect(clflush) & ZORV_CPU_CACHELINE_32);

    FakeCpu ext = base();
    ext.leaves[0x80000000] = { 0x80000006, 0, 0, 0 };
    ext.leaves[0x80000006] = { 0, 0, 64, 0 };
    EXPECT_TRUE(detect(ext) & ZORV_CPU_CACHELINE_64);

    // Two leaf-2 answers: the first says two calls; its low byte 0x02 is no
    // descriptor; register EBX has bit 31 set and is skipped (it holds 0x0a,
    // a 32-byte id); the later 64-byte id 0x2c overrides the earlier 0x0a.
    FakeCpu desc = base();
    desc.leaf2 = { { 0x00000a02, 0x8000000a, 0, 0 }, { 0x00000001, 0, 0x2c00, 0 } };
    uint32_t m = detect(desc);
    EXPECT_TRUE(m & ZORV_CPU_CACHELINE_64);
    EXPECT_FALSE(m & ZORV_CPU_CACHELINE_32);
    // The count of two comes from the low byte of the first answer. The fake would go on repeating
    // its last answer, so an extra call would show up here and not in the mask.
    EXPECT_EQ(2u, desc.leaf2Calls);

    FakeCpu unknown = base();
    testing::internal::CaptureStderr();
    m = detect(unknown);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, m & (ZORV_CPU_CACHELINE_32 | ZORV_CPU_CACHELINE_64));
    EXPECT_EQ("zorv [warning]: unable to determine cacheline size\n", err);
}

TEST(CpuDetect, OtherVendorsGetNoCacheLineFlag)
{
    FakeCpu c;
    c.leaves[0] = vendorLeaf(1, "CentaurHauls");
    c.leaves[1] = { 0, 8u << 8, ECX_SSE3, EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
    // Both vendors get the same leaf 1 with a 64-byte CLFLUSH size; the vendor text alone decides
    // whether the cache-line flag is added.
    EXPECT_EQ(0x3fu, detect(c));
    c.leaves[0] = vendorLeaf(1, "CyrixInstead");
    EXPECT_EQ(0x3fu | ZORV_CPU_CACHELINE_64, detect(c));
}

TEST(CpuNames, MasksIncludeTheImpliedSets)
{
    // A name switches on what it builds on as well: AVX is its own bit 0x400 plus 0x1ff for
    // everything up to SSE4.2, giving 0x5ff. BMI1 adds LZCNT (0x200) and its own 0x8000 to that,
    // giving 0x87ff.
    struct { const char* name; uint32_t mask; } expect[] = {
        { "MMX2", 0x7 }, { "MMXEXT", 0x7 }, { "SSE", 0xf }, { "SSE2Slow", 0x8001f }, { "SSE2", 0x1f },
        { "SSE2Fast", 0x10001f }, { "LZCNT", 0x200 }, { "SSE3", 0x3f }, { "SSSE3", 0x7f }, { "SSE4.1", 0xff },
        { "SSE4", 0xff }, { "SSE4.2", 0x1ff }, { "AVX", 0x5ff }, { "XOP", 0xdff }, { "FMA4", 0x15ff },
        { "FMA3", 0x45ff }, { "BMI1", 0x87ff }, { "BMI2", 0x187ff }, { "AVX2", 0x1e7ff }, { "Cache32", 0x20000 },
        { "Cache64", 0x40000 }, { "SlowCTZ", 0x800000 }, { "SlowAtom", 0x1000000 }, { "SlowPshufb", 0x2000000 },
        { "SlowPalignr", 0x4000000 }, { "SlowShuffle", 0x200000 }, { "UnalignedStack", 0x400000 },
    };
    // Declared outside the loop because the terminating entry, the one with zero flags, is
    // examined afterwards.
    size_t i = 0;
    for (; cpu_names[i].flags; i++)
    {
        ASSERT_LT(i, sizeof(expect) / sizeof(expect[0]));
        EXPECT_STREQ(expect[i].name, cpu_names[i].name);
        EXPECT_EQ(expect[i].mask, cpu_names[i].flags) << expect[i].name;
    }
    EXPECT_EQ(27u, i);
    EXPECT_STREQ("", cpu_names[i].name);
    EXPECT_EQ(20u, sizeof(cpu_name_t));
}

TEST(CpuDetect, RunningProcessorHasSse2)
{
    // The product requires SSE2; anything less means detection is broken here.
    EXPECT_NE(0u, zorv_cpu_cpuid_test());
    uint32_t m = cpu_detect();
    EXPECT_EQ(0x1fu, m & 0x1f);
}


TEST(CpuDetect, CpuidTestReturnsWithTheFlagsItFound)
{
    for (uintptr_t entry : testsupport::kFlagEntries)
    {
        const testsupport::FlagsAround flags = testsupport::flagsAroundCall(zorv_cpu_cpuid_test, entry);
        // Confirms that the requested flags were really in place before the call; without this the
        // next comparison could pass on flags that were never varied.
        EXPECT_EQ(entry, flags.set & testsupport::kArithmeticFlags) << std::hex << entry;
        EXPECT_EQ(flags.set, flags.returned) << std::hex << "flags 0x" << flags.set << " came back as 0x" << flags.returned;
    }
}

namespace {
// Returns the arguments as decimal digits, so 1, 2, 3 in the right order give 123 and a swapped
// pair gives another number. A misaligned stack gives -1.
intptr_t frameProbe(intptr_t a, intptr_t b, intptr_t c)
{
    // At entry the return address sits just below the aligned pointer, and
    // the frame pointer below that.
    uintptr_t frame = (uintptr_t)__builtin_frame_address(0) + 2 * sizeof(void*);
    return (frame % 32 == 0) ? a * 100 + b * 10 + c : -1;
}
intptr_t misalign(intptr_t depth, intptr_t, intptr_t)
{
    volatile char pad[8];
    // The volatile write keeps the array in the frame, and adding pad[0] * 0 after the recursive
    // call keeps it from becoming a tail call, so each level really moves the stack pointer
    // without changing the result.
    pad[0] = (char)depth;
    if (depth > 0)
        return misalign(depth - 1, 0, 0) + pad[0] * 0;
    return zorv_stack_align(frameProbe, 1, 2, 3);
}
} // namespace

TEST(StackAlign, CallsThroughOnA32ByteAlignedStack)
{
    for (int depth = 0; depth < 8; depth++)
        EXPECT_EQ(123, misalign(depth, 0, 0)) << depth;
}

namespace {
// The x87 tag word: 0xFFFF when every register is empty, as after EMMS; an
// MMX instruction marks all eight valid.
uint16_t x87TagWord()
{
    uint16_t env[16];  // 28-byte protected-mode environment
    // fnstenv also masks the floating-point exceptions, so the environment is loaded back at once
    // and the reading leaves the state as it was.
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(env));
    // The tag word sits at byte 8 of the environment, which is element 4 of a 16-bit array.
    return env[4];
}
} // namespace

TEST(Emms, LeavesTheMmxStateForFloatingPoint)
{
    __asm__ volatile("pxor %%mm0, %%mm0" ::: "mm0");
    EXPECT_NE(0xFFFF, x87TagWord());
    zorv_cpu_emms();
    EXPECT_EQ(0xFFFF, x87TagWord());
    // volatile forces the multiplication to happen at run time on the x87 registers. If they were
    // still marked as occupied, loading a value would overflow the register stack and give a NaN
    // instead of 4.
    volatile long double x = 2.0L;
    EXPECT_EQ(4.0L, x * x);
}

namespace {

uint32_t instructionSets(FakeCpu& cpu)
{
    g_fake = &cpu;
    CpuProbe probe = { fakeTest, fakeCpuid, fakeXgetbv };
    return cpu_instruction_sets(probe);
}

} // namespace

// The sets the processor reports, without detection's speed fix-ups: the old
// Intel models keep SSE2 and SSE3, and nothing is logged (no cache line is
// looked for).
TEST(CpuInstructionSets, ReportedSetsWithoutSpeedFixUpsOrWarnings)
{
    FakeCpu old;
    old.leaves[0] = vendorLeaf(2, "GenuineIntel");
    old.leaves[1] = { signature(6, 13), 0, ECX_SSE3, EDX_CMOV | EDX_MMX | EDX_SSE | EDX_SSE2 };
    testing::internal::CaptureStderr();
    const uint32_t sets = instructionSets(old);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(ZORV_CPU_CMOV | ZORV_CPU_MMX | ZORV_CPU_MMX2 | ZORV_CPU_SSE | ZORV_CPU_SSE2 | ZORV_CPU_SSE3, sets);

    FakeCpu modern = modernIntel();
    // The constant strips the speed and cache-line flags from the full detection result, so both
    // routes have to agree on the instruction sets.
    EXPECT_EQ(detect(modern) & ZORV_CPU_INSTRUCTION_SETS, instructionSets(modern));
    modern.xcr0 = 0x3; // AVX state not saved by the system
    EXPECT_EQ(0u, instructionSets(modern) & (ZORV_CPU_AVX | ZORV_CPU_AVX2 | ZORV_CPU_FMA3));

    FakeCpu none;
    none.hasCpuid = false;
    EXPECT_EQ(0u, instructionSets(none));
}
