/*
 * Builds processor capability masks from CPUID and XGETBV answers, all fetched through a CpuProbe.
 * cpu_detect starts from the basic feature bits, adds the sets that need operating-system support,
 * adjusts speed hints by vendor and model, and finally looks for the cache-line size. Its order
 * matters, since later steps test or clear bits set by earlier ones. cpu_instruction_sets reads
 * many of the same leaves but leaves out those adjustments.
 */
#include "zorv/common/cpu.h"
#include "zorv/common/common.h"
#include "zorv/common/x86/cpuhelpers.h"

#include <cstring>

namespace zorv {

// The macros expand where a row uses them, AVX through SSE2 through MMX2, so the #undef lines must
// stay below the last such row. They carry no parentheses and fit only into chains of |.
const cpu_name_t cpu_names[] =
{
#define MMX2 ZORV_CPU_MMX | ZORV_CPU_MMX2 | ZORV_CPU_CMOV
    { "MMX2",        MMX2 },
    { "MMXEXT",      MMX2 },
    { "SSE",         MMX2 | ZORV_CPU_SSE },
#define SSE2 MMX2 | ZORV_CPU_SSE | ZORV_CPU_SSE2
    { "SSE2Slow",    SSE2 | ZORV_CPU_SSE2_IS_SLOW },
    { "SSE2",        SSE2 },
    { "SSE2Fast",    SSE2 | ZORV_CPU_SSE2_IS_FAST },
    { "LZCNT",       ZORV_CPU_LZCNT },
    { "SSE3",        SSE2 | ZORV_CPU_SSE3 },
    { "SSSE3",       SSE2 | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 },
    { "SSE4.1",      SSE2 | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 | ZORV_CPU_SSE4 },
    { "SSE4",        SSE2 | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 | ZORV_CPU_SSE4 },
    { "SSE4.2",      SSE2 | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 | ZORV_CPU_SSE4 | ZORV_CPU_SSE42 },
#define AVX SSE2 | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 | ZORV_CPU_SSE4 | ZORV_CPU_SSE42 | ZORV_CPU_AVX
    { "AVX",         AVX },
    { "XOP",         AVX | ZORV_CPU_XOP },
    { "FMA4",        AVX | ZORV_CPU_FMA4 },
    { "FMA3",        AVX | ZORV_CPU_FMA3 },
    { "BMI1",        AVX | ZORV_CPU_LZCNT | ZORV_CPU_BMI1 },
    { "BMI2",        AVX | ZORV_CPU_LZCNT | ZORV_CPU_BMI1 | ZORV_CPU_BMI2 },
    { "AVX2",        AVX | ZORV_CPU_FMA3 | ZORV_CPU_LZCNT | ZORV_CPU_BMI1 | ZORV_CPU_BMI2 | ZORV_CPU_AVX2 },
#undef AVX
#undef SSE2
#undef MMX2
    { "Cache32",     ZORV_CPU_CACHELINE_32 },
    { "Cache64",     ZORV_CPU_CACHELINE_64 },
    { "SlowCTZ",     ZORV_CPU_SLOW_CTZ },
    { "SlowAtom",    ZORV_CPU_SLOW_ATOM },
    { "SlowPshufb",  ZORV_CPU_SLOW_PSHUFB },
    { "SlowPalignr", ZORV_CPU_SLOW_PALIGNR },
    { "SlowShuffle", ZORV_CPU_SLOW_SHUFFLE },
    { "UnalignedStack", ZORV_CPU_STACK_MOD4 },
    { "", 0 },
};

static const uint8_t cache32_ids[] = { 0x0a, 0x0c, 0x41, 0x42, 0x43, 0x44, 0x45, 0x82, 0x83, 0x84, 0x85 };
static const uint8_t cache64_ids[] = { 0x22, 0x23, 0x25, 0x29, 0x2c, 0x46, 0x47, 0x49, 0x60, 0x66, 0x67, 0x68,
                                       0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7f, 0x86, 0x87 };

static bool inList(uint8_t id, const uint8_t* list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (list[i] == id)
            return true;
    return false;
}

// Returns 0 when no descriptor matches. A later match replaces an earlier one: a register holding
// 0x00002c0a sets 32 for byte 0x0a, then 64 for byte 0x2c.
static int cacheLineFromLeaf2(const CpuProbe& probe)
{
    int line = 0;
    uint32_t calls = 0, max = 1;
    do
    {
        uint32_t r[4];
        probe.cpuid(2, &r[0], &r[1], &r[2], &r[3]);
        // The low byte of EAX tells how many times leaf 2 has to be called; the first call is
        // needed to learn it, hence the do-while.
        max = r[0] & 0xff;
        r[0] &= ~0xffu; // the call count is no descriptor
        for (int j = 0; j < 4; j++)
        {
            // A set top bit marks a register without valid descriptors.
            if (r[j] & 0x80000000u)
                continue;
            for (uint32_t v = r[j]; v; v >>= 8)
            {
                uint8_t id = v & 0xff;
                if (inList(id, cache32_ids, sizeof(cache32_ids)))
                    line = 32;
                if (inList(id, cache64_ids, sizeof(cache64_ids)))
                    line = 64;
            }
        }
    }
    while (++calls < max);
    return line;
}

uint32_t cpu_detect(const CpuProbe& probe)
{
    uint32_t eax, ebx, ecx, edx;
    uint32_t vendor[4] = { 0 };
    uint32_t mask = 0;

    if (!probe.cpuidTest())
        return 0;

    // The vendor text runs through EBX, EDX, ECX, so ECX goes to slot 2 and EDX to slot 1; the
    // memcmp calls below then see 12 characters in order.
    probe.cpuid(0, &eax, vendor + 0, vendor + 2, vendor + 1);
    uint32_t maxBasic = eax;
    if (maxBasic == 0)
        return 0;

    probe.cpuid(1, &eax, &ebx, &ecx, &edx);
    if (!(edx & 0x00800000))
        return 0;
    // Without CMOV detection ends here, and none of the later sets or hints are added.
    if (!(edx & 0x00008000))
        return (edx & 0x02000000) ? ZORV_CPU_MMX | ZORV_CPU_MMX2 | ZORV_CPU_SSE : ZORV_CPU_MMX;

    mask = ZORV_CPU_CMOV | ZORV_CPU_MMX;
    if (edx & 0x02000000)
        mask |= ZORV_CPU_MMX2 | ZORV_CPU_SSE;
    if (edx & 0x04000000)
        mask |= ZORV_CPU_SSE2;
    if (ecx & 0x00000001)
        mask |= ZORV_CPU_SSE3;
    if (ecx & 0x00000200)
        mask |= ZORV_CPU_SSSE3;
    if (ecx & 0x00080000)
        mask |= ZORV_CPU_SSE4;
    if (ecx & 0x00100000)
        mask |= ZORV_CPU_SSE42;

    // Bit 27 says XGETBV may be used and bit 28 that the processor has AVX. XGETBV faults without
    // bit 27, so this test must come first. XCR0 bits 1 and 2 show that the system saves the XMM
    // and YMM registers; FMA3 and AVX2 are nested here because they need that state too.
    if ((ecx & 0x18000000) == 0x18000000)
    {
        uint32_t xcr0, xcr0hi;
        probe.xgetbv(0, &xcr0, &xcr0hi);
        if ((xcr0 & 0x6) == 0x6)
        {
            mask |= ZORV_CPU_AVX;
            if (ecx & 0x00001000)
                mask |= ZORV_CPU_FMA3;
            if (maxBasic > 6)
            {
                uint32_t a7, b7, c7, d7;
                probe.cpuid(7, &a7, &b7, &c7, &d7);
                if (b7 & 0x00000020)
                    mask |= ZORV_CPU_AVX2;
            }
        }
    }
    // BMI1 and BMI2 work on general registers and so do not wait for the AVX state check. BMI2 is
    // accepted only together with BMI1.
    if (maxBasic > 6)
    {
        uint32_t a7, b7, c7, d7;
        probe.cpuid(7, &a7, &b7, &c7, &d7);
        if (b7 & 0x00000008)
        {
            mask |= ZORV_CPU_BMI1;
            if (b7 & 0x00000100)
                mask |= ZORV_CPU_BMI2;
        }
    }

    // A default that the family test below can take back.
    if (mask & ZORV_CPU_SSSE3)
        mask |= ZORV_CPU_SSE2_IS_FAST;

    const bool amd = !memcmp(vendor, "AuthenticAMD", 12);
    const bool intel = !memcmp(vendor, "GenuineIntel", 12);
    const bool cyrix = !memcmp(vendor, "CyrixInstead", 12);

    probe.cpuid(0x80000000, &eax, &ebx, &ecx, &edx);
    uint32_t maxExtended = eax;
    if (maxExtended > 0x80000000)
    {
        probe.cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
        if (ecx & 0x00000020)
            mask |= ZORV_CPU_LZCNT;
        if (ecx & 0x00000040) /* SSE4a */
        {
            // Base and extended family add up: 0xf + 5 gives 0x14. That family loses any fast mark
            // set above, so the fast and slow hints do not stand together.
            int family = ((eax >> 8) & 0xf) + ((eax >> 20) & 0xff);
            if (family == 0x14)
            {
                mask &= ~ZORV_CPU_SSE2_IS_FAST;
                mask |= ZORV_CPU_SSE2_IS_SLOW | ZORV_CPU_SLOW_PALIGNR;
            }
            else if (family == 0x16)
                mask |= ZORV_CPU_SSE2_IS_FAST | ZORV_CPU_SLOW_PSHUFB;
            else
                mask |= ZORV_CPU_SSE2_IS_FAST;
        }
        // XOP and FMA4 also use YMM registers, so they depend on the AVX bit, which already
        // includes the XCR0 check.
        if (mask & ZORV_CPU_AVX)
        {
            if (ecx & 0x00000800)
                mask |= ZORV_CPU_XOP;
            if (ecx & 0x00010000)
                mask |= ZORV_CPU_FMA4;
        }
        if (amd)
        {
            if (edx & 0x00400000)
                mask |= ZORV_CPU_MMX2;
            if (!(mask & ZORV_CPU_LZCNT))
                mask |= ZORV_CPU_SLOW_CTZ;
            // Must follow the SSE4a step, where a processor without SSSE3 can still earn the fast
            // mark.
            if ((mask & ZORV_CPU_SSE2) && !(mask & ZORV_CPU_SSE2_IS_FAST))
                mask |= ZORV_CPU_SSE2_IS_SLOW;
        }
    }

    if (intel)
    {
        // Leaf 1 is read again because the extended leaves overwrote eax.
        probe.cpuid(1, &eax, &ebx, &ecx, &edx);
        int family = ((eax >> 8) & 0xf) + ((eax >> 20) & 0xff);
        // The extended model supplies the high nibble: signature 0x106c2 gives family 6 and model
        // 0x10 | 0xc = 28.
        int model = ((eax >> 12) & 0xf0) | ((eax >> 4) & 0xf);
        if (family == 6)
        {
            // These models lose SSE2 and SSE3 here even if CPUID reports them;
            // cpu_instruction_sets keeps the reported bits.
            if (model == 9 || model == 13 || model == 14)
                mask &= ~(ZORV_CPU_SSE2 | ZORV_CPU_SSE3);
            else if (model == 28)
                mask |= ZORV_CPU_SLOW_CTZ | ZORV_CPU_SLOW_ATOM | ZORV_CPU_SLOW_PSHUFB;
            else if ((mask & ZORV_CPU_SSSE3) && !(mask & ZORV_CPU_SSE4) && model <= 22)
                mask |= ZORV_CPU_SLOW_SHUFFLE;
        }
    }
    else if (!cyrix)
        return mask;

    // Cache line: only Intel and Cyrix processors are asked.
    if (mask & ZORV_CPU_SSE42)
        return mask;

    probe.cpuid(1, &eax, &ebx, &ecx, &edx);
    // EBX bits 8..15 count units of 8 bytes, so 8 means 64. If they are 0, the extended cache leaf
    // gives the size in bytes, and leaf 2 is the last resort; each fallback is tried only when the
    // maximum leaf number allows it.
    int line = ((ebx >> 8) & 0xff) * 8;
    if (!line && maxExtended > 0x80000005)
    {
        probe.cpuid(0x80000006, &eax, &ebx, &ecx, &edx);
        line = ecx & 0xff;
    }
    if (!line && maxBasic > 1)
        line = cacheLineFromLeaf2(probe);

    if (line == 32)
        return mask | ZORV_CPU_CACHELINE_32;
    if (line == 64)
        return mask | ZORV_CPU_CACHELINE_64;
    // Sizes other than 32 and 64 also end here, with neither cache-line flag set.
    general_log(NULL, "zorv", ZORV_LOG_WARNING, "unable to determine cacheline size\n");
    return mask;
}

// Tests most bits independently: a missing MMX or CMOV does not end detection, and BMI2 is
// reported even without BMI1.
uint32_t cpu_instruction_sets(const CpuProbe& probe)
{
    uint32_t eax, ebx, ecx, edx;
    if (!probe.cpuidTest())
        return 0;
    probe.cpuid(0, &eax, &ebx, &ecx, &edx);
    const uint32_t maxBasic = eax;
    if (!maxBasic)
        return 0;

    probe.cpuid(1, &eax, &ebx, &ecx, &edx);
    uint32_t sets = 0;
    if (edx & 0x00008000) sets |= ZORV_CPU_CMOV;
    if (edx & 0x00800000) sets |= ZORV_CPU_MMX;
    if (edx & 0x02000000) sets |= ZORV_CPU_MMX2 | ZORV_CPU_SSE;
    if (edx & 0x04000000) sets |= ZORV_CPU_SSE2;
    if (ecx & 0x00000001) sets |= ZORV_CPU_SSE3;
    if (ecx & 0x00000200) sets |= ZORV_CPU_SSSE3;
    if (ecx & 0x00080000) sets |= ZORV_CPU_SSE4;
    if (ecx & 0x00100000) sets |= ZORV_CPU_SSE42;
    // Stays 0 when leaf 7 is not available, so the BMI and AVX2 tests below fail.
    uint32_t b7 = 0;
    if (maxBasic > 6)
    {
        uint32_t a7, c7, d7;
        probe.cpuid(7, &a7, &b7, &c7, &d7);
    }
    if (b7 & 0x00000008) sets |= ZORV_CPU_BMI1;
    if (b7 & 0x00000100) sets |= ZORV_CPU_BMI2;
    if ((ecx & 0x18000000) == 0x18000000)
    {
        uint32_t xcr0, xcr0hi;
        probe.xgetbv(0, &xcr0, &xcr0hi);
        if ((xcr0 & 0x6) == 0x6)
        {
            sets |= ZORV_CPU_AVX;
            if (ecx & 0x00001000) sets |= ZORV_CPU_FMA3;
            if (b7 & 0x00000020) sets |= ZORV_CPU_AVX2;
        }
    }
    probe.cpuid(0x80000000, &eax, &ebx, &ecx, &edx);
    if (eax > 0x80000000)
    {
        probe.cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
        if (ecx & 0x00000020) sets |= ZORV_CPU_LZCNT;
        if (edx & 0x00400000) sets |= ZORV_CPU_MMX2;
        if (sets & ZORV_CPU_AVX)
        {
            if (ecx & 0x00000800) sets |= ZORV_CPU_XOP;
            if (ecx & 0x00010000) sets |= ZORV_CPU_FMA4;
        }
    }
    return sets;
}

uint32_t cpu_instruction_sets()
{
    static const CpuProbe processor = { zorv_cpu_cpuid_test, zorv_cpu_cpuid, zorv_cpu_xgetbv };
    // Initialised by the first call only; C++11 makes concurrent first calls wait for it.
    static const uint32_t sets = cpu_instruction_sets(processor);
    return sets;
}

// Unlike the cached form above, this probes on every call, so a cache-line warning can repeat.
uint32_t cpu_detect()
{
    static const CpuProbe processor = { zorv_cpu_cpuid_test, zorv_cpu_cpuid, zorv_cpu_xgetbv };
    return cpu_detect(processor);
}

} // namespace zorv
