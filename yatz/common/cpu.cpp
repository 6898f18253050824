/*
 * Turns CPUID and XGETBV answers into a mask of instruction-set flags and speed hints, and cuts a
 * requested mask down to what the processor can run. Detection reads the processor only through a
 * probe of function pointers, so the same decisions can be run on any set of answers. It works in
 * order: basic leaves, extended leaves, then vendor corrections that may take back flags set
 * earlier. The restriction step then drops vector sets whose lower sets are absent. No result is
 * cached, so each detection queries the processor again.
 */
#include "yatz/common/cpu.h"
#include "yatz/common/common.h"
#include "yatz/common/x86/cpu.h"

#include <cstring>
#include <sched.h>

extern "C" {
// Each instruction-set name carries the sets it builds on, so "SSSE3" alone also turns on SSE2 and
// SSE3. Some masks appear under two names, such as SSE4.1 and SSE4. The entry with an empty name
// and no flags ends the table.
const yatz_cpu_name yatz_cpu_names[] = {
    {"MMX2", YATZ_CPU_MMX | YATZ_CPU_MMX2},
    {"MMXEXT", YATZ_CPU_MMX | YATZ_CPU_MMX2},
    {"SSE", YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE},
#define SSE2 YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2
    {"SSE2Slow", SSE2 | YATZ_CPU_SSE2_IS_SLOW},
    {"SSE2", SSE2},
    {"SSE2Fast", SSE2 | YATZ_CPU_SSE2_IS_FAST},
    {"LZCNT", SSE2 | YATZ_CPU_LZCNT},
    {"SSE3", SSE2 | YATZ_CPU_SSE3},
    {"SSSE3", SSE2 | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3},
    {"SSE4.1", SSE2 | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4},
    {"SSE4", SSE2 | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4},
    {"SSE4.2", SSE2 | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4 | YATZ_CPU_SSE42},
#define AVX SSE2 | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE4 | YATZ_CPU_SSE42 | YATZ_CPU_AVX
    {"AVX", AVX},
    {"XOP", AVX | YATZ_CPU_XOP},
    {"FMA4", AVX | YATZ_CPU_FMA4},
    {"FMA3", AVX | YATZ_CPU_FMA3},
    {"BMI1", AVX | YATZ_CPU_LZCNT | YATZ_CPU_BMI1},
    {"BMI2", AVX | YATZ_CPU_LZCNT | YATZ_CPU_BMI1 | YATZ_CPU_BMI2},
#define AVX2 AVX | YATZ_CPU_FMA3 | YATZ_CPU_LZCNT | YATZ_CPU_BMI1 | YATZ_CPU_BMI2 | YATZ_CPU_AVX2
    {"AVX2", AVX2},
    {"AVX512", AVX2 | YATZ_CPU_AVX512},
#undef AVX2
#undef AVX
#undef SSE2
    {"Cache32", YATZ_CPU_CACHELINE_32},
    {"Cache64", YATZ_CPU_CACHELINE_64},
    {"SlowAtom", YATZ_CPU_SLOW_ATOM},
    {"SlowPshufb", YATZ_CPU_SLOW_PSHUFB},
    {"SlowPalignr", YATZ_CPU_SLOW_PALIGNR},
    {"SlowShuffle", YATZ_CPU_SLOW_SHUFFLE},
    {"UnalignedStack", YATZ_CPU_STACK_MOD4},
    {"", 0},
};
}

namespace {

// Leaf-2 cache descriptors by line size.
const uint8_t cache32_descriptors[] = {0x0a, 0x0c, 0x41, 0x42, 0x43, 0x44, 0x45, 0x82, 0x83, 0x84, 0x85};
const uint8_t cache64_descriptors[] = {0x22, 0x23, 0x25, 0x29, 0x2c, 0x46, 0x47, 0x49, 0x60, 0x66,
                                       0x67, 0x68, 0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7f, 0x86, 0x87};

bool listed(const uint8_t* list, size_t n, uint8_t byte)
{
    return memchr(list, byte, n) != nullptr;
}

// Base family in bits 8 to 11 plus extended family in bits 20 to 27: 0xf and 0x5 give 0x14, the
// value tested during detection.
uint32_t family_of(uint32_t eax)
{
    return ((eax >> 8) & 0xf) + ((eax >> 20) & 0xff);
}

// The cache-line size from leaf 1, leaf 0x80000006 or the leaf-2
// descriptors; 0 when none of them tells.
int cache_line_size(const yatz_cpu_probe& probe, uint32_t max_basic, uint32_t max_extended)
{
    uint32_t eax, ebx, ecx, edx;
    probe.cpuid(1, &eax, &ebx, &ecx, &edx);
    // Leaf 1 gives the CLFLUSH line size in units of 8 bytes, so a field of 8 means 64.
    int line = ((ebx >> 8) & 0xff) * 8;
    if (!line && max_extended > 0x80000005)
    {
        probe.cpuid(0x80000006, &eax, &ebx, &ecx, &edx);
        line = ecx & 0xff;
    }
    if (!line && max_basic >= 2)
    {
        uint32_t regs[4];
        int runs = 0, max_runs = 1;
        do
        {
            probe.cpuid(2, &regs[0], &regs[1], &regs[2], &regs[3]);
            // The low byte of the first answer says how often leaf 2 must be queried. A count of 0
            // still ends the loop after one pass.
            if (!runs)
                max_runs = regs[0] & 0xff;
            regs[0] &= ~0xffu; // the repeat count, not a descriptor
            for (uint32_t reg : regs)
            {
                if (reg & 0x80000000)
                    continue; // a register without descriptors
                // Descriptors are taken from the low byte up until only zeros remain. Unlisted
                // bytes change nothing, and a later match replaces an earlier one.
                for (; reg; reg >>= 8)
                {
                    uint8_t byte = reg & 0xff;
                    if (listed(cache64_descriptors, sizeof(cache64_descriptors), byte))
                        line = 64;
                    else if (listed(cache32_descriptors, sizeof(cache32_descriptors), byte))
                        line = 32;
                }
            }
        } while (++runs < max_runs);
    }
    return line;
}

} // namespace

uint32_t yatz_cpu_detect_with(const yatz_cpu_probe& probe)
{
    if (!probe.cpuid_test())
        return 0;
    uint32_t eax, ebx, ecx, edx;
    uint32_t max_basic;
    char vendor[13] = {0};
    // Leaf 0 returns the highest basic leaf in eax and the vendor text in the order ebx, edx, ecx:
    // "Genu", "ineI", "ntel". The thirteenth byte stays 0 so that strcmp can be used.
    probe.cpuid(0, &max_basic, &ebx, &ecx, &edx);
    memcpy(vendor + 0, &ebx, 4);
    memcpy(vendor + 4, &edx, 4);
    memcpy(vendor + 8, &ecx, 4);
    if (!max_basic)
        return 0;

    uint32_t cpu = 0;
    probe.cpuid(1, &eax, &ebx, &ecx, &edx);
    if (!(edx & (1u << 23)))
        return 0;
    cpu = YATZ_CPU_MMX;
    if (edx & (1u << 25))
        cpu |= YATZ_CPU_MMX2 | YATZ_CPU_SSE;
    if (edx & (1u << 26))
        cpu |= YATZ_CPU_SSE2;
    if (ecx & (1u << 0))
        cpu |= YATZ_CPU_SSE3;
    // SSSE3 also marks SSE2 as fast; the extended-leaf code below may take that hint back.
    if (ecx & (1u << 9))
        cpu |= YATZ_CPU_SSSE3 | YATZ_CPU_SSE2_IS_FAST;
    if (ecx & (1u << 19))
        cpu |= YATZ_CPU_SSE4;
    if (ecx & (1u << 20))
        cpu |= YATZ_CPU_SSE42;

    // AVX state saved by the operating system: XMM (bit 1) and YMM (bit 2),
    // and for AVX-512 also opmask and ZMM (bits 5 to 7).
    uint32_t xcr0 = 0;
    // Bit 27 says the operating system has enabled XGETBV. Without it the instruction would fault,
    // so xcr0 stays 0 and no AVX flag is set.
    if (ecx & (1u << 27))
        xcr0 = (uint32_t)probe.xgetbv(0);
    bool ymm_state = (xcr0 & 0x6) == 0x6;
    bool zmm_state = ymm_state && (xcr0 & 0xe0) == 0xe0;
    if (ymm_state)
    {
        if (ecx & (1u << 28))
            cpu |= YATZ_CPU_AVX;
        if (ecx & (1u << 12))
            cpu |= YATZ_CPU_FMA3;
    }

    if (max_basic >= 7)
    {
        // This overwrites the leaf 1 registers, so all tests on them must come earlier. BMI1 and
        // BMI2 work on general registers and need no saved YMM state, unlike AVX2 and AVX-512.
        probe.cpuid(7, &eax, &ebx, &ecx, &edx);
        if (ebx & (1u << 3))
            cpu |= YATZ_CPU_BMI1;
        if (ebx & (1u << 8))
            cpu |= YATZ_CPU_BMI2;
        if (ymm_state && (ebx & (1u << 5)))
            cpu |= YATZ_CPU_AVX2;
        // All five bits, 16, 17, 28, 30 and 31, must be present; a processor with only some of
        // them gets no AVX-512 flag.
        if (zmm_state && (ebx & 0xd0030000) == 0xd0030000)
            cpu |= YATZ_CPU_AVX512;
    }

    uint32_t max_extended;
    probe.cpuid(0x80000000, &max_extended, &ebx, &ecx, &edx);
    if (max_extended > 0x80000000)
    {
        probe.cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
        if (ecx & (1u << 5))
            cpu |= YATZ_CPU_LZCNT;
        if (ecx & (1u << 6)) // SSE4a
        {
            uint32_t family = family_of(eax);
            if (family == 0x14)
            {
                // The fast hint may already be set through SSSE3, so it is cleared to keep the two
                // hints from contradicting each other.
                cpu &= ~YATZ_CPU_SSE2_IS_FAST;
                cpu |= YATZ_CPU_SSE2_IS_SLOW | YATZ_CPU_SLOW_PALIGNR;
            }
            else
            {
                cpu |= YATZ_CPU_SSE2_IS_FAST;
                if (family == 0x16)
                    cpu |= YATZ_CPU_SLOW_PSHUFB;
            }
        }
        // Testing the flag rather than the CPUID bit brings in the saved YMM state that AVX
        // already required.
        if (cpu & YATZ_CPU_AVX)
        {
            if (ecx & (1u << 11))
                cpu |= YATZ_CPU_XOP;
            if (ecx & (1u << 16))
                cpu |= YATZ_CPU_FMA4;
        }
        if (!strcmp(vendor, "AuthenticAMD"))
        {
            if (edx & (1u << 22))
                cpu |= YATZ_CPU_MMX2;
            // Must follow the SSE4a test, which may set the fast hint; SSE2 without that hint
            // counts as slow here.
            if ((cpu & YATZ_CPU_SSE2) && !(cpu & YATZ_CPU_SSE2_IS_FAST))
                cpu |= YATZ_CPU_SSE2_IS_SLOW;
        }
    }

    if (!strcmp(vendor, "GenuineIntel"))
    {
        probe.cpuid(1, &eax, &ebx, &ecx, &edx);
        uint32_t family = family_of(eax);
        // The extended model supplies the high four bits: eax 0x106c0 has family 6 and model 1 x
        // 16 + 12 = 28.
        uint32_t model = ((eax >> 16) & 0xf) * 16 + ((eax >> 4) & 0xf);
        if (family == 6)
        {
            if (model == 9 || model == 13 || model == 14)
            {
                // These models have slow SSE2 and SSE3. A virtual machine may
                // still report SSSE3 or SSE4.1 for them; those stay.
                cpu &= ~(YATZ_CPU_SSE2 | YATZ_CPU_SSE3);
            }
            else if (model == 28)
                cpu |= YATZ_CPU_SLOW_ATOM | YATZ_CPU_SLOW_PSHUFB;
            else if ((cpu & YATZ_CPU_SSSE3) && !(cpu & YATZ_CPU_SSE4) && model < 23)
                cpu |= YATZ_CPU_SLOW_SHUFFLE;
        }
    }

    // The line size is looked up only for these vendors and only without SSE4.2. A size other than
    // 32 or 64 sets no flag and logs a warning.
    if ((!strcmp(vendor, "GenuineIntel") || !strcmp(vendor, "CyrixInstead")) && !(cpu & YATZ_CPU_SSE42))
    {
        int line = cache_line_size(probe, max_basic, max_extended);
        if (line == 32)
            cpu |= YATZ_CPU_CACHELINE_32;
        else if (line == 64)
            cpu |= YATZ_CPU_CACHELINE_64;
        else
            yatz_log(nullptr, YATZ_LOG_WARNING, "unable to determine cacheline size\n");
    }
    return cpu;
}

uint32_t yatz_cpu_detect()
{
    static const yatz_cpu_probe processor = {yatz_cpu_cpuid_test, yatz_cpu_cpuid, yatz_cpu_xgetbv};
    return yatz_cpu_detect_with(processor);
}

uint32_t yatz_cpu_restrict_to(uint32_t mask, uint32_t detected)
{
    // Each vector set's kernels use the sets below it too, so a set counts
    // only when every lower one is reported as well; XOP and FMA4 build on
    // AVX.
    static const uint32_t vector_chain[] = {YATZ_CPU_SSE2, YATZ_CPU_SSE3, YATZ_CPU_SSSE3, YATZ_CPU_SSE4,
                                            YATZ_CPU_AVX,  YATZ_CPU_AVX2, YATZ_CPU_AVX512};
    uint32_t usable = detected & YATZ_CPU_INSTRUCTION_SETS;
    bool below = true;
    for (uint32_t set : vector_chain) {
        // Once one set is missing, below stays false and every later set is removed. With SSE2
        // cleared but SSSE3 still reported, as detection can leave it, SSSE3 is dropped too.
        below = below && (detected & set);
        if (!below)
            usable &= ~set;
    }
    if (!(usable & YATZ_CPU_AVX))
        usable &= ~(YATZ_CPU_XOP | YATZ_CPU_FMA4);
    // Hints pass from the request unchecked, even if not detected, since they are not limited by
    // the detected sets.
    return mask & (usable | YATZ_CPU_HINTS);
}

uint32_t yatz_cpu_restrict(uint32_t mask)
{
    return yatz_cpu_restrict_to(mask, yatz_cpu_detect());
}

int yatz_cpu_num_processors()
{
    cpu_set_t set; // room for 1024 processors
    // Counts the processors this thread may run on, not those installed. The call fails if the
    // kernel's mask is larger than the set, and 1 is returned.
    if (sched_getaffinity(0, sizeof(set), &set))
        return 1;
    return CPU_COUNT(&set);
}
