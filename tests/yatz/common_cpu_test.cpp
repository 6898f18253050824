/*
 * Checks processor detection in two ways: against scripted CPUID and XGETBV answers, and against
 * the machine the tests run on. For the scripted part a test fills a FakeCpu and passes it to
 * detect(), which publishes it through a global pointer and hands three callbacks to the detector,
 * so each capability rule can be tried on any host. The tests on the real processor compare
 * detection with /proc/cpuinfo and exercise the low-level wrappers, including flag preservation,
 * MMX state and stack alignment. The last tests fix the table of capability names and the rules
 * that limit a requested mask to what was detected.
 */
#include "yatz/common/cpu.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/yatz.h"

#include "tests/support/flagsprobe.h"

#include <gtest/gtest.h>

#include <alloca.h>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::array<uint32_t, 4> Regs; // eax, ebx, ecx, edx

// The CPUID and XGETBV answers of an imaginary processor.
struct FakeCpu
{
    bool has_cpuid = true;
    // A leaf with no entry here answers with four zeros.
    std::map<uint32_t, Regs> leaves;
    std::vector<Regs> leaf2; // successive answers of leaf 2, the last repeated
    // Zero means that the operating system saves no extended register state, so a test that
    // expects AVX must set this.
    uint32_t xcr0 = 0;
    // The two counters are never reset, so a FakeCpu should serve a single detection.
    size_t leaf2_calls = 0;
    int xgetbv_calls = 0;

    // The vendor must have at least 12 characters, since exactly 12 are copied. CPUID leaf 0
    // returns the string in the order EBX, EDX, ECX, whereas Regs is ordered eax, ebx, ecx, edx,
    // which is why w[2] is stored before w[1].
    FakeCpu(const char* vendor, uint32_t max_basic, uint32_t signature, uint32_t ecx1, uint32_t edx1,
            uint32_t ebx1 = 0)
    {
        uint32_t w[3];
        memcpy(w, vendor, 12);
        leaves[0] = {max_basic, w[0], w[2], w[1]};
        leaves[1] = {signature, ebx1, ecx1, edx1};
    }
};
// The probe callbacks have no context argument, so they find their processor here. The pointer is
// borrowed from the test's local variable and must be set by detect() before a callback runs.
FakeCpu* fake;

int fake_test()
{
    return fake->has_cpuid;
}
// Leaf 2 may have to be read several times, so its answers come from a list whose index stops at
// the last entry: with two entries, three calls return entries 0, 1 and 1. With an empty list,
// leaf 2 is looked up in the map like the others. The count() check keeps a query for an absent
// leaf from inserting an entry.
void fake_cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d)
{
    Regs r = {0, 0, 0, 0};
    if (leaf == 2 && !fake->leaf2.empty())
        r = fake->leaf2[std::min(fake->leaf2_calls++, fake->leaf2.size() - 1)];
    else if (fake->leaves.count(leaf))
        r = fake->leaves[leaf];
    *a = r[0];
    *b = r[1];
    *c = r[2];
    *d = r[3];
}
// Counts calls so that a test can prove the instruction was not used where it is not allowed.
uint64_t fake_xgetbv(uint32_t reg)
{
    fake->xgetbv_calls++;
    return reg == 0 ? fake->xcr0 : 0;
}

// Runs the detector on the given processor. The argument is not const because the callbacks update
// its counters.
uint32_t detect(FakeCpu& cpu)
{
    fake = &cpu;
    yatz_cpu_probe probe = {fake_test, fake_cpuid, fake_xgetbv};
    return yatz_cpu_detect_with(probe);
}

// Builds the CPUID signature with stepping 0. The base family field has four bits, so a family
// above 15 stores 15 there and the rest in the extended field: family 0x14 gives base 15 and
// extended 5, or 0x500F00. The model is split into high and low nibbles: family 6 model 28 (0x1C)
// gives 0x106C0.
uint32_t signature(int family, int model)
{
    uint32_t base = family > 15 ? 15 : family, extended = family > 15 ? family - 15 : 0;
    return (extended << 20) | ((uint32_t)(model >> 4) << 16) | (base << 8) | ((uint32_t)(model & 0xf) << 4);
}

// Each vendor string has exactly the 12 characters that the FakeCpu constructor copies. OTHER
// matches no real vendor, so rules that depend on the vendor should leave it alone.
const char OTHER[] = "SomeVendorXY";
const char INTEL[] = "GenuineIntel";
const char AMD[] = "AuthenticAMD";
const char CYRIX[] = "CyrixInstead";

const uint32_t EDX_MMX = 1u << 23, EDX_SSE = 1u << 25, EDX_SSE2 = 1u << 26;
const uint32_t ECX_SSE3 = 1u << 0, ECX_SSSE3 = 1u << 9, ECX_FMA3 = 1u << 12, ECX_SSE41 = 1u << 19,
               ECX_SSE42 = 1u << 20, ECX_OSXSAVE = 1u << 27, ECX_AVX = 1u << 28;
// The AVX-512 constant combines five feature bits, 16, 17, 28, 30 and 31, and detection must
// demand them all together.
const uint32_t EBX7_BMI1 = 1u << 3, EBX7_AVX2 = 1u << 5, EBX7_BMI2 = 1u << 8, EBX7_AVX512 = 0xd0030000;
const uint32_t ECX81_LZCNT = 1u << 5, ECX81_SSE4A = 1u << 6, ECX81_XOP = 1u << 11, ECX81_FMA4 = 1u << 16,
               EDX81_MMXEXT = 1u << 22;
// In XCR0, bits 1 and 2 stand for the saved XMM and YMM state. AVX-512 needs these and also bits 5
// to 7, for the mask registers and the ZMM state.
const uint32_t XCR0_AVX = 0x6, XCR0_AVX512 = 0xe6;
// Leaf-1 EBX with a CLFLUSH line of 64 bytes (8 units of 8).
const uint32_t EBX1_LINE64 = 8 << 8, EBX1_LINE32 = 4 << 8;

// The first constant is the result expected from detection and the second the leaf 1 EDX bits that
// produce it. MMX2 has no EDX bit of its own here because the SSE bit implies it.
const uint32_t SSE2_SET = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;
const uint32_t EDX_SSE2_SET = EDX_MMX | EDX_SSE | EDX_SSE2;

// Every feature bit of leaf 1 is set apart from the one withheld, so a result of 0 can only come
// from the missing prerequisite: no CPUID, no leaf above 0, or no MMX.
TEST(CpuDetect, NothingWithoutCpuidOrLeavesOrMmx)
{
    FakeCpu no_cpuid(OTHER, 7, 0, ~0u, ~0u);
    no_cpuid.has_cpuid = false;
    EXPECT_EQ(detect(no_cpuid), 0u);
    FakeCpu no_leaves(OTHER, 0, 0, ~0u, ~0u);
    EXPECT_EQ(detect(no_leaves), 0u);
    FakeCpu no_mmx(OTHER, 7, 0, ~0u, ~0u & ~EDX_MMX);
    EXPECT_EQ(detect(no_mmx), 0u);
}

// One row of leaf contents and the exact mask they must produce. The ebx7 value is installed even
// when max_basic is below 7, which lets a row check that the limit is respected.
struct BitCase
{
    const char* what;
    uint32_t max_basic, ecx1, edx1, ebx7, xcr0;
    uint32_t expected;
};

// Nearly every row adds a feature to plain MMX, so the expected mask shows exactly what that
// feature brings. The AVX rows vary OSXSAVE and XCR0 separately: with XCR0 at 0x2 or 0x4 only one
// of the two required state bits is present, and AVX and FMA3 must both stay off.
TEST(CpuDetect, EachLeafBitAddsItsCapabilities)
{
    const BitCase cases[] = {
        {"mmx", 1, 0, EDX_MMX, 0, 0, YATZ_CPU_MMX},
        {"sse: mmx2 too", 1, 0, EDX_MMX | EDX_SSE, 0, 0, YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE},
        {"sse2", 1, 0, EDX_MMX | EDX_SSE2, 0, 0, YATZ_CPU_MMX | YATZ_CPU_SSE2},
        {"sse3", 1, ECX_SSE3, EDX_MMX, 0, 0, YATZ_CPU_MMX | YATZ_CPU_SSE3},
        {"ssse3: fast sse2 too", 1, ECX_SSSE3, EDX_MMX, 0, 0, YATZ_CPU_MMX | YATZ_CPU_SSSE3 | YATZ_CPU_SSE2_IS_FAST},
        {"sse4.1", 1, ECX_SSE41, EDX_MMX, 0, 0, YATZ_CPU_MMX | YATZ_CPU_SSE4},
        {"sse4.2", 1, ECX_SSE42, EDX_MMX, 0, 0, YATZ_CPU_MMX | YATZ_CPU_SSE42},
        {"avx with ymm state", 1, ECX_OSXSAVE | ECX_AVX, EDX_MMX, 0, XCR0_AVX, YATZ_CPU_MMX | YATZ_CPU_AVX},
        {"fma3 with ymm state", 1, ECX_OSXSAVE | ECX_FMA3, EDX_MMX, 0, XCR0_AVX, YATZ_CPU_MMX | YATZ_CPU_FMA3},
        {"avx, xmm state only", 1, ECX_OSXSAVE | ECX_AVX | ECX_FMA3, EDX_MMX, 0, 0x2, YATZ_CPU_MMX},
        {"avx, ymm state only", 1, ECX_OSXSAVE | ECX_AVX | ECX_FMA3, EDX_MMX, 0, 0x4, YATZ_CPU_MMX},
        {"avx without osxsave", 1, ECX_AVX | ECX_FMA3, EDX_MMX, 0, XCR0_AVX, YATZ_CPU_MMX},
        {"bmi1", 7, 0, EDX_MMX, EBX7_BMI1, 0, YATZ_CPU_MMX | YATZ_CPU_BMI1},
        {"bmi2", 7, 0, EDX_MMX, EBX7_BMI2, 0, YATZ_CPU_MMX | YATZ_CPU_BMI2},
        {"leaf 7 beyond the highest leaf", 6, 0, EDX_MMX, EBX7_BMI1 | EBX7_BMI2, 0, YATZ_CPU_MMX},
        {"avx2 with ymm state", 7, ECX_OSXSAVE, EDX_MMX, EBX7_AVX2, XCR0_AVX, YATZ_CPU_MMX | YATZ_CPU_AVX2},
        {"avx2 without ymm state", 7, ECX_OSXSAVE, EDX_MMX, EBX7_AVX2, 0x2, YATZ_CPU_MMX},
        {"avx512 with zmm state", 7, ECX_OSXSAVE, EDX_MMX, EBX7_AVX512, XCR0_AVX512, YATZ_CPU_MMX | YATZ_CPU_AVX512},
        {"avx512 without xcr0 bit 5", 7, ECX_OSXSAVE, EDX_MMX, EBX7_AVX512, XCR0_AVX512 & ~0x20u, YATZ_CPU_MMX},
        {"avx512 without xcr0 bit 6", 7, ECX_OSXSAVE, EDX_MMX, EBX7_AVX512, XCR0_AVX512 & ~0x40u, YATZ_CPU_MMX},
        {"avx512 without xcr0 bit 7", 7, ECX_OSXSAVE, EDX_MMX, EBX7_AVX512, XCR0_AVX512 & ~0x80u, YATZ_CPU_MMX},
        {"avx512 with zmm but no ymm state", 7, ECX_OSXSAVE, EDX_MMX, EBX7_AVX512, 0xe0, YATZ_CPU_MMX},
    };
    for (const BitCase& c : cases)
    {
        FakeCpu cpu(OTHER, c.max_basic, 0, c.ecx1, c.edx1);
        cpu.leaves[7] = {0, c.ebx7, 0, 0};
        cpu.xcr0 = c.xcr0;
        EXPECT_EQ(detect(cpu), c.expected) << c.what;
        // XGETBV raises an invalid-opcode exception unless OSXSAVE is set, so on such processors
        // the detector must not even try it.
        if (!(c.ecx1 & ECX_OSXSAVE))
        {
            EXPECT_EQ(cpu.xgetbv_calls, 0) << c.what;
        }
    }
}

// Clears one of the five bits at a time while the register state stays complete. The result must
// fall back to MMX alone, with no partial AVX-512 capability left over.
TEST(CpuDetect, Avx512NeedsEveryOneOfItsFiveBits)
{
    for (int bit = 0; bit < 32; bit++)
    {
        if (!(EBX7_AVX512 & (1u << bit)))
            continue;
        FakeCpu cpu(OTHER, 7, 0, ECX_OSXSAVE, EDX_MMX);
        cpu.leaves[7] = {0, EBX7_AVX512 & ~(1u << bit), 0, 0};
        cpu.xcr0 = XCR0_AVX512;
        EXPECT_EQ(detect(cpu), (uint32_t)YATZ_CPU_MMX) << "without bit " << bit;
    }
}

// The family for these rows sits in eax81, the signature returned by leaf 0x80000001, while the
// leaf 1 signature stays 0. A detector that took the family from leaf 1 would therefore fail the
// SSE4a rows.
struct ExtendedCase
{
    const char* what;
    const char* vendor;
    uint32_t max_extended, eax81, ecx81, edx81;
    uint32_t ecx1, edx1;
    uint32_t expected;
};

TEST(CpuDetect, ExtendedLeafRules)
{
    const uint32_t AVX1 = ECX_OSXSAVE | ECX_AVX;
    const uint32_t sse2 = EDX_SSE2_SET;
    // Some rules override others. SSSE3 normally marks SSE2 as fast, yet family 0x14 with SSE4a
    // must end up slow, without the fast bit. For AMD, SSE2 counts as slow only when nothing has
    // marked it fast, so the row with SSSE3 keeps the fast bit.
    const ExtendedCase cases[] = {
        {"lzcnt", OTHER, 0x80000001, 0, ECX81_LZCNT, 0, 0, EDX_MMX, YATZ_CPU_MMX | YATZ_CPU_LZCNT},
        {"no leaf above 0x80000000", OTHER, 0x80000000, 0, ECX81_LZCNT, 0, 0, EDX_MMX, YATZ_CPU_MMX},
        {"sse4a family 0x14", OTHER, 0x80000001, signature(0x14, 0), ECX81_SSE4A, 0, ECX_SSSE3, sse2,
         SSE2_SET | YATZ_CPU_SSSE3 | YATZ_CPU_SSE2_IS_SLOW | YATZ_CPU_SLOW_PALIGNR},
        {"sse4a family 0x16", OTHER, 0x80000001, signature(0x16, 0), ECX81_SSE4A, 0, 0, sse2,
         SSE2_SET | YATZ_CPU_SSE2_IS_FAST | YATZ_CPU_SLOW_PSHUFB},
        {"sse4a family 0x10", OTHER, 0x80000001, signature(0x10, 2), ECX81_SSE4A, 0, 0, sse2,
         SSE2_SET | YATZ_CPU_SSE2_IS_FAST},
        {"xop and fma4 with avx", OTHER, 0x80000001, 0, ECX81_XOP | ECX81_FMA4, 0, AVX1, EDX_MMX,
         YATZ_CPU_MMX | YATZ_CPU_AVX | YATZ_CPU_XOP | YATZ_CPU_FMA4},
        {"xop and fma4 without avx", OTHER, 0x80000001, 0, ECX81_XOP | ECX81_FMA4, 0, 0, EDX_MMX, YATZ_CPU_MMX},
        {"amd mmxext", AMD, 0x80000001, 0, 0, EDX81_MMXEXT, 0, EDX_MMX, YATZ_CPU_MMX | YATZ_CPU_MMX2},
        {"mmxext of another vendor", OTHER, 0x80000001, 0, 0, EDX81_MMXEXT, 0, EDX_MMX, YATZ_CPU_MMX},
        {"amd sse2 without fast sse2 is slow", AMD, 0x80000001, 0, 0, 0, 0, sse2,
         SSE2_SET | YATZ_CPU_SSE2_IS_SLOW},
        {"amd sse2 with ssse3 stays fast", AMD, 0x80000001, 0, 0, 0, ECX_SSSE3, sse2,
         SSE2_SET | YATZ_CPU_SSSE3 | YATZ_CPU_SSE2_IS_FAST},
        {"amd family 0x14", AMD, 0x80000001, signature(0x14, 0), ECX81_SSE4A, 0, ECX_SSSE3, sse2,
         SSE2_SET | YATZ_CPU_SSSE3 | YATZ_CPU_SSE2_IS_SLOW | YATZ_CPU_SLOW_PALIGNR},
        {"other vendor's sse2 stays plain", OTHER, 0x80000001, 0, 0, 0, 0, sse2, SSE2_SET},
    };
    for (const ExtendedCase& c : cases)
    {
        FakeCpu cpu(c.vendor, 1, 0, c.ecx1, c.edx1);
        // The YMM state is offered in every row, so the rows without AVX lack it because of their
        // leaf 1 bits and not because of XCR0.
        cpu.xcr0 = XCR0_AVX;
        cpu.leaves[0x80000000] = {c.max_extended, 0, 0, 0};
        cpu.leaves[0x80000001] = {c.eax81, 0, c.ecx81, c.edx81};
        EXPECT_EQ(detect(cpu), c.expected) << c.what;
    }
}

// Family and model are plain numbers here, and signature() packs them when the row is run.
struct IntelCase
{
    const char* what;
    int family, model;
    uint32_t ecx1;
    uint32_t expected;
};

// All rows report a 64-byte cache line, which an Intel processor must turn into the CACHELINE_64
// bit. The row of another vendor expects no such bit, because the line size is not evaluated for
// it. The family 15 row shows that a matching model number alone is not enough to lose SSE2 and
// SSE3.
TEST(CpuDetect, IntelFamilySixModels)
{
    const uint32_t base = SSE2_SET | YATZ_CPU_CACHELINE_64;
    const uint32_t sse3 = ECX_SSE3, ssse3 = ECX_SSE3 | ECX_SSSE3;
    const uint32_t ssse3_bits = YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE2_IS_FAST;
    const IntelCase cases[] = {
        {"model 9 loses sse2 and sse3", 6, 9, sse3, base & ~YATZ_CPU_SSE2},
        {"model 13 loses sse2 and sse3", 6, 13, sse3, base & ~YATZ_CPU_SSE2},
        {"model 14 loses sse2 and sse3", 6, 14, sse3, base & ~YATZ_CPU_SSE2},
        // Virtual machines report newer sets for these models: they stay.
        {"model 13 reporting ssse3", 6, 13, ssse3, (base | ssse3_bits) & ~(YATZ_CPU_SSE2 | YATZ_CPU_SSE3)},
        {"model 9 reporting sse4.1", 6, 9, sse3 | ECX_SSE41, (base | YATZ_CPU_SSE4) & ~YATZ_CPU_SSE2},
        {"model 28 is an atom", 6, 28, ssse3, base | ssse3_bits | YATZ_CPU_SLOW_ATOM | YATZ_CPU_SLOW_PSHUFB},
        {"model 15 with ssse3 shuffles slowly", 6, 15, ssse3, base | ssse3_bits | YATZ_CPU_SLOW_SHUFFLE},
        {"model 22 with ssse3 shuffles slowly", 6, 22, ssse3, base | ssse3_bits | YATZ_CPU_SLOW_SHUFFLE},
        {"model 23 with ssse3", 6, 23, ssse3, base | ssse3_bits},
        {"model 15 with sse4.1", 6, 15, ssse3 | ECX_SSE41, base | ssse3_bits | YATZ_CPU_SSE4},
        {"model 15 without ssse3", 6, 15, sse3, base | YATZ_CPU_SSE3},
        {"family 15 model 13", 15, 13, sse3, base | YATZ_CPU_SSE3},
        {"family 6 model 13 of another vendor", 6, 13, sse3, SSE2_SET | YATZ_CPU_SSE3},
    };
    for (const IntelCase& c : cases)
    {
        // The vendor is chosen by the row's description: the first 20 characters, "family 6 model
        // 13 of", select OTHER. Rewording that description would silently turn the row into an
        // Intel one and change the expected mask.
        bool intel = strncmp(c.what, "family 6 model 13 of", 20) != 0;
        FakeCpu cpu(intel ? INTEL : OTHER, 1, signature(c.family, c.model), c.ecx1, EDX_SSE2_SET, EBX1_LINE64);
        EXPECT_EQ(detect(cpu), c.expected) << c.what;
    }
}

// The fields follow the sources of the line size: leaf 1 EBX, then ECX of leaf 0x80000006, then
// the descriptor bytes of leaf 2. The warns field says whether the detector must report that none
// of them gave an answer.
struct CacheCase
{
    const char* what;
    const char* vendor;
    uint32_t max_basic, max_extended, ebx1, ecx86, ecx1;
    std::vector<Regs> leaf2;
    uint32_t expected_bits;
    bool warns;
};

TEST(CpuDetect, CacheLineFromLeafOneExtendedLeafOrDescriptors)
{
    // Leaf 2 packs one descriptor per byte, except that the low byte of EAX is the number of times
    // to run the leaf. Thus 0x00002c01 means one run and descriptor 0x2c, while 0x0000000a is a
    // count of 10 and not descriptor 0x0a. A register with bit 31 set holds no valid descriptors,
    // so the 0x2c in 0x8000002c is ignored.
    const CacheCase cases[] = {
        {"leaf 1, 64 bytes", INTEL, 1, 0, EBX1_LINE64, 0, 0, {}, YATZ_CPU_CACHELINE_64, false},
        {"leaf 1, 32 bytes", INTEL, 1, 0, EBX1_LINE32, 0, 0, {}, YATZ_CPU_CACHELINE_32, false},
        {"leaf 1 of cyrix", CYRIX, 1, 0, EBX1_LINE32, 0, 0, {}, YATZ_CPU_CACHELINE_32, false},
        {"leaf 1, 128 bytes", INTEL, 1, 0, 16 << 8, 0, 0, {}, 0, true},
        {"0x80000006", INTEL, 1, 0x80000006, 0, 64, 0, {}, YATZ_CPU_CACHELINE_64, false},
        {"0x80000006 beyond the highest leaf", INTEL, 1, 0x80000005, 0, 64, 0, {}, 0, true},
        {"nothing and no leaf 2", INTEL, 1, 0, 0, 0, 0, {}, 0, true},
        {"descriptor 0x2c", INTEL, 2, 0, 0, 0, 0, {{0x00002c01, 0, 0, 0}}, YATZ_CPU_CACHELINE_64, false},
        {"descriptor 0x0a", INTEL, 2, 0, 0, 0, 0, {{0x00000001, 0x0a000000, 0, 0}}, YATZ_CPU_CACHELINE_32,
         false},
        {"descriptor 0x87 in edx", INTEL, 2, 0, 0, 0, 0, {{0x00000001, 0, 0, 0x00870000}},
         YATZ_CPU_CACHELINE_64, false},
        {"descriptors in a register with bit 31", INTEL, 2, 0, 0, 0, 0, {{0x00000001, 0x8000002c, 0, 0}}, 0,
         true},
        {"the repeat count is no descriptor", INTEL, 2, 0, 0, 0, 0, {{0x0000000a, 0, 0, 0}}, 0, true},
        {"second run read", INTEL, 2, 0, 0, 0, 0, {{0x00000002, 0, 0, 0}, {0x00000002, 0x00007800, 0, 0}},
         YATZ_CPU_CACHELINE_64, false},
        {"one run only", INTEL, 2, 0, 0, 0, 0, {{0x00000001, 0, 0, 0}, {0x00000001, 0x00007800, 0, 0}}, 0,
         true},
        {"a count of 0 still runs once", INTEL, 2, 0, 0, 0, 0, {{0x00002c00, 0, 0, 0}}, YATZ_CPU_CACHELINE_64,
         false},
        {"unknown descriptors", INTEL, 2, 0, 0, 0, 0, {{0x00303101, 0x00505152, 0, 0}}, 0, true},
        {"with sse4.2 no test", INTEL, 1, 0, 0, 0, ECX_SSE42, {}, 0, false},
        {"amd has no test", AMD, 1, 0, 0, 0, 0, {}, 0, false},
    };
    for (const CacheCase& c : cases)
    {
        // Family 15 keeps the special cases for family 6 models out of these rows.
        FakeCpu cpu(c.vendor, c.max_basic, signature(15, 0), c.ecx1, EDX_MMX, c.ebx1);
        cpu.leaves[0x80000000] = {c.max_extended, 0, 0, 0};
        cpu.leaves[0x80000006] = {0, 0, c.ecx86, 0};
        cpu.leaf2 = c.leaf2;
        // The warning goes to stderr, so the capture must surround the detection call alone and
        // end before the checks print anything.
        testing::internal::CaptureStderr();
        uint32_t mask = detect(cpu);
        std::string err = testing::internal::GetCapturedStderr();
        // Only the two cache line bits are compared, since the rows also produce others such as
        // MMX or SSE4.2.
        EXPECT_EQ(mask & (YATZ_CPU_CACHELINE_32 | YATZ_CPU_CACHELINE_64), c.expected_bits) << c.what;
        EXPECT_EQ(err, c.warns ? "yatz [warning]: unable to determine cacheline size\n" : "") << c.what;
    }
}

// Returns the value of the first line that starts with the key, which is that of the first
// processor listed, or an empty string when there is none. The key is compared as a prefix, so it
// must be long enough to be unambiguous. The value starts two characters after the colon, past the
// separating space.
std::string cpuinfo_field(const std::string& key)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
        {
            size_t colon = line.find(':');
            return colon == std::string::npos ? "" : line.substr(colon + 2);
        }
    return "";
}

TEST(CpuDetect, ThisProcessorAgreesWithProcCpuinfo)
{
    std::istringstream words(cpuinfo_field("flags"));
    std::set<std::string> flags;
    for (std::string w; words >> w;)
        flags.insert(w);
    // With an empty set every has() would be false and the table below would compare against
    // nothing useful.
    ASSERT_FALSE(flags.empty()) << "/proc/cpuinfo lists no flags";
    auto has = [&](const char* f) { return flags.count(f) > 0; };
    std::string vendor = cpuinfo_field("vendor_id");
    int family = atoi(cpuinfo_field("cpu family").c_str());
    // The tab in the key keeps the "model name" line from matching.
    int model = atoi(cpuinfo_field("model\t").c_str());
    bool old_intel = vendor == "GenuineIntel" && family == 6 && (model == 9 || model == 13 || model == 14);

    uint32_t mask = yatz_cpu_detect();
    // The kernel lists SSE3 as "pni" and LZCNT as "abm". FMA3, XOP and FMA4 also require "avx",
    // because detection reports them only when the YMM state is usable. Cache line and speed hints
    // are not compared, as the flags line has no counterpart for them.
    struct
    {
        uint32_t bit;
        bool expected;
    } const rows[] = {
        {YATZ_CPU_MMX, has("mmx")},
        {YATZ_CPU_MMX2, has("sse") || (vendor == "AuthenticAMD" && has("mmxext"))},
        {YATZ_CPU_SSE, has("sse")},
        {YATZ_CPU_SSE2, has("sse2") && !old_intel},
        {YATZ_CPU_SSE3, has("pni") && !old_intel},
        {YATZ_CPU_SSSE3, has("ssse3")},
        {YATZ_CPU_SSE4, has("sse4_1")},
        {YATZ_CPU_SSE42, has("sse4_2")},
        {YATZ_CPU_AVX, has("avx")},
        {YATZ_CPU_FMA3, has("fma") && has("avx")},
        {YATZ_CPU_BMI1, has("bmi1")},
        {YATZ_CPU_BMI2, has("bmi2")},
        {YATZ_CPU_AVX2, has("avx2")},
        {YATZ_CPU_AVX512, has("avx512f") && has("avx512dq") && has("avx512cd") && has("avx512bw") && has("avx512vl")},
        {YATZ_CPU_LZCNT, has("abm")},
        {YATZ_CPU_XOP, has("xop") && has("avx")},
        {YATZ_CPU_FMA4, has("fma4") && has("avx")},
    };
    for (const auto& row : rows)
        EXPECT_EQ((mask & row.bit) != 0, row.expected) << "capability 0x" << std::hex << row.bit;
}

// The first check confirms that the wanted arithmetic flags really were in place before the call,
// and the second that the call left the whole flags value unchanged.
TEST(CpuWrappers, CpuidTestReturnsWithTheFlagsItFound)
{
    for (uintptr_t entry : testsupport::kFlagEntries)
    {
        const testsupport::FlagsAround flags = testsupport::flagsAroundCall(yatz_cpu_cpuid_test, entry);
        EXPECT_EQ(entry, flags.set & testsupport::kArithmeticFlags) << std::hex << entry;
        EXPECT_EQ(flags.set, flags.returned) << std::hex << "flags 0x" << flags.set << " came back as 0x" << flags.returned;
    }
}

TEST(CpuWrappers, CpuidReadsThisProcessorsVendor)
{
    ASSERT_NE(yatz_cpu_cpuid_test(), 0);
    uint32_t max, b, c, d;
    yatz_cpu_cpuid(0, &max, &b, &c, &d);
    // The thirteenth byte stays zero and terminates the string built from EBX, EDX and ECX, in
    // that order.
    char vendor[13] = {0};
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    EXPECT_EQ(vendor, cpuinfo_field("vendor_id"));
    EXPECT_GE(max, 1u);
    uint32_t a1, b1, c1, d1;
    yatz_cpu_cpuid(1, &a1, &b1, &c1, &d1);
    // The operating system saves the AVX state exactly when it lists avx.
    if ((c1 & ECX_OSXSAVE) && (c1 & ECX_AVX))
    {
        bool avx_state = (yatz_cpu_xgetbv(0) & XCR0_AVX) == XCR0_AVX;
        // The added spaces make this a whole-word search, so "avx2" does not count as "avx" and a
        // flag at either end of the list is still found.
        EXPECT_EQ(avx_state, (" " + cpuinfo_field("flags") + " ").find(" avx ") != std::string::npos);
    }
}

// Returns the x87 tag word, which has two bits per register; 11 means empty, so 0xffff means that
// all eight are free. The structure covers the 28 bytes that fnstenv writes in its 32-bit layout,
// with the tags in the low half of the third word.
uint16_t x87_tag_word()
{
    struct
    {
        uint32_t control, status, tags, rest[4];
    } env;
    // fnstenv masks exceptions; fldenv puts the state back.
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(env)::"memory");
    return env.tags & 0xffff;
}

// An MMX instruction marks all x87 registers as used, and later floating-point code could then
// fail with a stack overflow unless EMMS frees them. The first assertion proves that the registers
// were in use, without which the final check would hold even if the call did nothing. The store
// fence has no visible result, so it is merely executed.
TEST(CpuWrappers, EmmsEmptiesTheRegistersMmxFilled)
{
    __asm__ volatile("pxor %%mm0, %%mm0" ::: "mm0");
    ASSERT_NE(x87_tag_word(), 0xffff) << "an MMX instruction marks the x87 registers in use";
    yatz_cpu_emms();
    EXPECT_EQ(x87_tag_word(), 0xffff);
    yatz_cpu_sfence();
}

struct Seen
{
    uintptr_t stack;
    void* b;
    void* c;
};

// Records the stack pointer at the call (the arguments' area on i386, just
// above the return address on x86-64) and the arguments.
__attribute__((noinline)) void* record_call(void* a, void* b, void* c)
{
    Seen* seen = (Seen*)a;
    // The frame address points at the saved frame pointer. Skipping that and the return address,
    // two pointers in all, gives the stack position just before the call. The function must not be
    // inlined, or it would have no frame of its own to measure.
    seen->stack = (uintptr_t)__builtin_frame_address(0) + 2 * sizeof(void*);
    seen->b = b;
    seen->c = c;
    // The result is derived from b so that the caller can tell whether the wrapper passes the
    // return value through.
    return (char*)b + 1;
}

// Calls record_call from a stack moved down by pad bytes, directly or through
// yatz_stack_align; returns the stack pointer's distance from a 64-byte line.
__attribute__((noinline)) int misalignment(size_t pad, bool aligned)
{
    // The extra byte keeps the request nonzero when pad is 0, and the volatile write keeps the
    // allocation from being optimised away.
    volatile char* space = (volatile char*)alloca(pad + 1);
    space[0] = 0;
    Seen seen = {};
    int x = 0, y = 0;
    void* result = aligned ? yatz_stack_align(record_call, &seen, &x, &y) : record_call(&seen, &x, &y);
    EXPECT_EQ(result, (char*)&x + 1);
    EXPECT_EQ(seen.b, &x);
    EXPECT_EQ(seen.c, &y);
    return (int)(seen.stack % 64);
}

TEST(CpuWrappers, StackAlignGivesTheCalleeA64ByteStack)
{
    // The paddings from 0 to 124 in steps of 4 span two 64-byte lines, so the wrapper meets many
    // starting offsets. Direct calls are counted alongside, since an aligned result means little
    // if the stack was aligned anyway.
    int misaligned_direct = 0;
    for (size_t pad = 0; pad < 128; pad += 4)
    {
        EXPECT_EQ(misalignment(pad, true), 0) << "pad " << pad;
        misaligned_direct += misalignment(pad, false) != 0;
    }
    // The probe does see a misaligned stack when nothing aligns it.
    EXPECT_GT(misaligned_direct, 0);
}

TEST(CpuWrappers, ProcessorCountIsThatOfTheAffinitySet)
{
    int n = yatz_cpu_num_processors();
    EXPECT_GE(n, 1);
    // hardware_concurrency() may return 0 when the count is unknown, so the upper bound is raised
    // to at least 1.
    EXPECT_LE(n, (int)std::max(1u, std::thread::hardware_concurrency()));
}

TEST(CpuNames, TableIsExact)
{
    // The masks are cumulative: SSE2 is 0xF because it includes MMX, MMX2 and SSE. Aliases such as
    // SSE4.1 and SSE4 share a mask, and the order of rows matters because the comparison is by
    // index. The last row, with an empty name and mask 0, ends the table.
    const struct
    {
        const char* name;
        uint32_t mask;
    } expected[] = {
        {"MMX2", 0x3},      {"MMXEXT", 0x3},    {"SSE", 0x7},        {"SSE2Slow", 0x8000F}, {"SSE2", 0xF},
        {"SSE2Fast", 0x10000F}, {"LZCNT", 0x1F}, {"SSE3", 0x2F},     {"SSSE3", 0x6F},      {"SSE4.1", 0xEF},
        {"SSE4", 0xEF},     {"SSE4.2", 0x1EF},  {"AVX", 0x3EF},      {"XOP", 0x7EF},       {"FMA4", 0xBEF},
        {"FMA3", 0x13EF},   {"BMI1", 0x23FF},   {"BMI2", 0x63FF},    {"AVX2", 0xF3FF},     {"AVX512", 0x1F3FF},
        {"Cache32", 0x20000}, {"Cache64", 0x40000}, {"SlowAtom", 0x800000}, {"SlowPshufb", 0x1000000},
        {"SlowPalignr", 0x2000000}, {"SlowShuffle", 0x200000}, {"UnalignedStack", 0x400000}, {"", 0},
    };
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++)
    {
        EXPECT_STREQ(yatz_cpu_names[i].name, expected[i].name) << "row " << i;
        EXPECT_EQ(yatz_cpu_names[i].flags, expected[i].mask) << "row " << i;
    }
}

// Instruction sets survive only if they were also detected, whereas hints pass even when detection
// did not report them. For example, CACHELINE_32 is kept although the detected mask holds
// CACHELINE_64. In the third case 0x1F3FF asks for everything up to AVX-512 and is cut down to the
// SSE3 level that was detected.
TEST(CpuRestrict, DropsUnreportedSetsAndKeepsHints)
{
    const uint32_t detected = SSE2_SET | YATZ_CPU_SSE3 | YATZ_CPU_CACHELINE_64;
    const struct
    {
        uint32_t mask, expected;
    } cases[] = {
        {0, 0},
        {detected, detected},
        {0x1F3FF, SSE2_SET | YATZ_CPU_SSE3},
        {SSE2_SET | YATZ_CPU_CACHELINE_32 | YATZ_CPU_SLOW_ATOM | YATZ_CPU_SSE2_IS_FAST,
         SSE2_SET | YATZ_CPU_CACHELINE_32 | YATZ_CPU_SLOW_ATOM | YATZ_CPU_SSE2_IS_FAST},
        {YATZ_CPU_HINTS, YATZ_CPU_HINTS},
        {0xFC000000u, 0}, // bits no capability uses
    };
    for (const auto& c : cases)
        EXPECT_EQ(yatz_cpu_restrict_to(c.mask, detected), c.expected) << std::hex << c.mask;
    uint32_t here = yatz_cpu_detect();
    // Asking for all bits must yield the sets of this machine plus every hint, with the unused
    // high bits removed.
    EXPECT_EQ(yatz_cpu_restrict(~0u), (here & YATZ_CPU_INSTRUCTION_SETS) | YATZ_CPU_HINTS);
    EXPECT_EQ(yatz_cpu_restrict(here), here);
}

// A processor (or emulator) reporting a vector set without the ones below
// it would run absent instructions in that set's kernels: such a set is
// dropped, and so is everything above the gap.
TEST(CpuRestrict, DropsVectorSetsAboveAGapInTheReportedChain)
{
    // The unbroken chain up to AVX, from which the cases remove or add single sets. When SSE4.1 is
    // taken out, AVX goes too, and with it AVX2, XOP and FMA4, but SSE4.2 and LZCNT remain because
    // they are not dropped by this gap.
    const uint32_t avx = SSE2_SET | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4 | YATZ_CPU_SSE42 | YATZ_CPU_AVX;
    const struct
    {
        uint32_t detected, expected;
    } cases[] = {
        {SSE2_SET | YATZ_CPU_SSE3 | YATZ_CPU_SSE4, SSE2_SET | YATZ_CPU_SSE3},                // SSE4.1 without SSSE3
        {SSE2_SET | YATZ_CPU_SSSE3, SSE2_SET},                                               // SSSE3 without SSE3
        {YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE3, YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE},
        {(avx & ~YATZ_CPU_SSE4) | YATZ_CPU_AVX2 | YATZ_CPU_XOP | YATZ_CPU_FMA4 | YATZ_CPU_LZCNT,
         (avx & ~YATZ_CPU_SSE4 & ~YATZ_CPU_AVX) | YATZ_CPU_LZCNT},                           // AVX without SSE4.1
        {avx | YATZ_CPU_AVX512, avx},                                                        // AVX-512 without AVX2
        {avx | YATZ_CPU_XOP | YATZ_CPU_FMA4, avx | YATZ_CPU_XOP | YATZ_CPU_FMA4},
        {(avx & ~YATZ_CPU_AVX) | YATZ_CPU_XOP | YATZ_CPU_FMA4, avx & ~YATZ_CPU_AVX},         // XOP, FMA4 need AVX
        {avx | YATZ_CPU_AVX2 | YATZ_CPU_AVX512, avx | YATZ_CPU_AVX2 | YATZ_CPU_AVX512},
    };
    for (const auto& c : cases) {
        // Requesting every bit lets all hints through, so they are added to the expected mask. The
        // second call requests only the detected sets, which contain no hints, and shows that the
        // gap is handled even when mask and detected are equal.
        EXPECT_EQ(yatz_cpu_restrict_to(0xffffffffu, c.detected), c.expected | YATZ_CPU_HINTS) << std::hex << c.detected;
        EXPECT_EQ(yatz_cpu_restrict_to(c.detected, c.detected), c.expected) << std::hex << c.detected;
    }
}

} // namespace
