// The kernel table: its one-time fill, the alias pass that lets chroma blocks
// reuse the luma kernels of the same size, and the capability report.
#include "zorv/common/primitives.h"

#include "zorv/common/common.h"
#include "zorv/common/cpu.h"
#include "zorv/zorv.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace zorv {

// Chooses at run time which implementation the function pointers in one process-wide table refer
// to. zorv_setup_primitives narrows the caller's CPU mask through simdInstallMask, then
// setupPrimitives layers portable kernels, intrinsics and assembly into the table, a later write
// replacing an earlier one. The alias pass has to come last because it copies pointer values as
// they stand at that moment. Once filled, the table is not written again here, so later callers
// share the first caller's kernels. The log line is built from the caller's param and never looks
// at the table.
EncoderPrimitives primitives;

#define NA 255
// Indexed as [width / 4 - 1][height / 4 - 1], so 16x12 reads row 3, column 2 and gives Shape16x12.
// Width and height must be multiples of 4 from 4 to 64. A size that is no partition shape, such as
// 20x20, yields 255, which must be checked before the value is used as an index into partition[].
const uint8_t lumaPartitionMapTable[16][16] =
{ //  H:  4          8          12          16          20  24          28  32          36  40  44  48          52  56  60  64
    { Shape4x4,  Shape4x8,  NA,         Shape4x16,  NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 4
    { Shape8x4,  Shape8x8,  NA,         Shape8x16,  NA, NA,         NA, Shape8x32,  NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 8
    { NA,        NA,        NA,         Shape12x16, NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 12
    { Shape16x4, Shape16x8, Shape16x12, Shape16x16, NA, NA,         NA, Shape16x32, NA, NA, NA, NA,         NA, NA, NA, Shape16x64 }, // W 16
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 20
    { NA,        NA,        NA,         NA,         NA, NA,         NA, Shape24x32, NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 24
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 28
    { NA,        Shape32x8, NA,         Shape32x16, NA, Shape32x24, NA, Shape32x32, NA, NA, NA, NA,         NA, NA, NA, Shape32x64 }, // W 32
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 36
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 40
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 44
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, Shape48x64 }, // W 48
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 52
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 56
    { NA,        NA,        NA,         NA,         NA, NA,         NA, NA,         NA, NA, NA, NA,         NA, NA, NA, NA         }, // W 60
    { NA,        NA,        NA,         Shape64x16, NA, NA,         NA, Shape64x32, NA, NA, NA, Shape64x48, NA, NA, NA, Shape64x64 }, // W 64
};
#undef NA

// Lays down the portable baseline. It has to run before any SIMD setup, since it would otherwise
// overwrite the faster kernels; entries that no SIMD setup replaces keep the pointers written
// here.
void setupCPrimitives(EncoderPrimitives& p)
{
    setupPixelPrimitives_c(p);
    setupDCTPrimitives_c(p);
    setupFilterPrimitives_c(p);
    setupIntraPrimitives_c(p);
    setupLoopFilterPrimitives_c(p);
    setupSaoPrimitives_c(p);
    setupSeaIntegralPrimitives_c(p);
}

// Copies pointers between entries of the same table, so a luma kernel installed after this call
// would not reach the chroma entries. Chroma entries are indexed by the luma block's shape, not by
// the chroma block's own size: c420.partition[Shape16x16] handles 8x8 chroma pixels.
void setupAliasPrimitives(EncoderPrimitives& p)
{
    ChromaPrimitives& c420 = p.chromaFormat[Chroma420];
    ChromaPrimitives& c422 = p.chromaFormat[Chroma422];
    ChromaPrimitives& c444 = p.chromaFormat[Chroma444];

    // 4:4:4 chroma blocks are luma-sized: every luma kernel (SIMD ones too) serves them.
    for (int s = 0; s < NumPartitionShapes; s++)
    {
        c444.partition[s].satd               = p.partition[s].satd;
        c444.partition[s].addAvg             = p.partition[s].addAvg;
        // The square-copy loop at the end reads this entry back for 4:4:4, so it must be set
        // before that loop runs.
        c444.partition[s].blockcopy_pp       = p.partition[s].blockcopy_pp;
        c444.partition[s].filterPixelToShort = p.partition[s].filterPixelToShort;
    }
    // Before the 4x4 sa8d changes below, so 4:4:4 4x4 keeps the installed kernel.
    for (int q = 0; q < NumSquareSizes; q++)
    {
        c444.block[q].sa8d         = p.block[q].sa8d;
        c444.block[q].sse_pp       = p.block[q].sse_pp;
        c444.block[q].sub_ps       = p.block[q].sub_ps;
        c444.block[q].add_ps       = p.block[q].add_ps;
        c444.block[q].blockcopy_ps = p.block[q].blockcopy_ps;
        c444.block[q].blockcopy_sp = p.block[q].blockcopy_sp;
        c444.block[q].blockcopy_ss = p.block[q].blockcopy_ss;
    }

    // The 4x4 size takes satd as its sa8d, so code that walks the square sizes can call sa8d at
    // 4x4 as well.
    p.block[Square4x4].sa8d = p.partition[Shape4x4].satd;

    // 4:2:0 satd: the chroma block W/2 x H/2 where it is itself a luma shape.
    c420.partition[Shape8x8].satd   = p.partition[Shape4x4].satd;
    c420.partition[Shape16x16].satd = p.partition[Shape8x8].satd;
    c420.partition[Shape32x32].satd = p.partition[Shape16x16].satd;
    c420.partition[Shape64x64].satd = p.partition[Shape32x32].satd;
    c420.partition[Shape16x8].satd  = p.partition[Shape8x4].satd;
    c420.partition[Shape8x16].satd  = p.partition[Shape4x8].satd;
    c420.partition[Shape32x16].satd = p.partition[Shape16x8].satd;
    c420.partition[Shape16x32].satd = p.partition[Shape8x16].satd;
    c420.partition[Shape64x32].satd = p.partition[Shape32x16].satd;
    c420.partition[Shape32x64].satd = p.partition[Shape16x32].satd;
    // 32x24 halves to 16x12, which is a luma shape. 16x12 itself would halve to 8x6, which is not,
    // so it has no line here and keeps whatever the earlier setup left in it.
    c420.partition[Shape32x24].satd = p.partition[Shape16x12].satd;
    c420.partition[Shape24x32].satd = p.partition[Shape12x16].satd;
    c420.partition[Shape32x8].satd  = p.partition[Shape16x4].satd;
    c420.partition[Shape8x32].satd  = p.partition[Shape4x16].satd;
    c420.partition[Shape64x48].satd = p.partition[Shape32x24].satd;
    c420.partition[Shape48x64].satd = p.partition[Shape24x32].satd;
    c420.partition[Shape64x16].satd = p.partition[Shape32x8].satd;
    c420.partition[Shape16x64].satd = p.partition[Shape8x32].satd;

    // 4:2:2 satd: the chroma block W/2 x H where it is itself a luma shape.
    c422.partition[Shape8x8].satd   = p.partition[Shape4x8].satd;
    c422.partition[Shape16x16].satd = p.partition[Shape8x16].satd;
    c422.partition[Shape32x32].satd = p.partition[Shape16x32].satd;
    c422.partition[Shape64x64].satd = p.partition[Shape32x64].satd;
    c422.partition[Shape8x4].satd   = p.partition[Shape4x4].satd;
    c422.partition[Shape16x8].satd  = p.partition[Shape8x8].satd;
    c422.partition[Shape8x16].satd  = p.partition[Shape4x16].satd;
    c422.partition[Shape32x16].satd = p.partition[Shape16x16].satd;
    // Only the width halves, so 16x32 becomes 8x32. Several shapes aliased for 4:2:0 have no
    // counterpart here: 24x32 would need 12x32 and 64x48 would need 32x48, neither of them a luma
    // shape.
    c422.partition[Shape16x32].satd = p.partition[Shape8x32].satd;
    c422.partition[Shape64x32].satd = p.partition[Shape32x32].satd;
    c422.partition[Shape32x64].satd = p.partition[Shape16x64].satd;
    c422.partition[Shape16x4].satd  = p.partition[Shape8x4].satd;
    c422.partition[Shape32x8].satd  = p.partition[Shape16x8].satd;
    c422.partition[Shape64x16].satd = p.partition[Shape32x16].satd;

    // 4:2:0 chroma squares are the luma squares one size down; 2x2 has none.
    c420.block[Square4x4].sa8d   = nullptr;
    c420.block[Square4x4].sse_pp = nullptr;
    // An 8x8 luma block carries 4x4 chroma, which is measured with the 4x4 satd.
    c420.block[Square8x8].sa8d   = p.partition[Shape4x4].satd;
    // q - 1 is the next smaller square, which relies on the Square values running in order of
    // size: Square32x32 takes the 16x16 kernel. The loop starts at 16x16 because 8x8 was set just
    // above.
    for (int q = Square16x16; q <= Square64x64; q++)
        c420.block[q].sa8d = p.block[q - 1].sa8d;
    for (int q = Square8x8; q <= Square64x64; q++)
        c420.block[q].sse_pp = p.block[q - 1].sse_pp;

    // A 4x4 luma block has 2x4 chroma here, with no kernel to borrow, so callers must not call
    // through these two entries.
    c422.block[Square4x4].sa8d   = nullptr;
    c422.block[Square4x4].sse_pp = nullptr;
    // 4:2:2 chroma of a square block is twice as tall as wide, so no luma square fits; 8x8 luma
    // gives 4x8 and uses that partition's satd. The larger sizes are not touched here.
    c422.block[Square8x8].sa8d   = p.partition[Shape4x8].satd;

    // Square copies share the partition kernel of the same square shape.
    for (int q = 0; q < NumSquareSizes; q++)
    {
        // One index serves both arrays, so the square shapes must come first in the partition
        // numbering, in the same order as the square sizes. Inserting a shape among them would
        // pair a block with a copy of the wrong size.
        p.block[q].blockcopy_pp = p.partition[q].blockcopy_pp;
        for (int c = 0; c < NumChromaFormats; c++)
            p.chromaFormat[c].block[q].blockcopy_pp = p.chromaFormat[c].partition[q].blockcopy_pp;
    }
}

// Returns the part of cpuMask that may be installed. The result never holds a bit the caller left
// out, so a caller can switch sets off but cannot force on one that the processor lacks.
uint32_t simdInstallMask(uint32_t cpuMask, uint32_t processorSets)
{
    // Each block with the sets it builds on, lowest first.
    static const uint32_t blocks[] = { ZORV_CPU_SSE2, ZORV_CPU_SSE3, ZORV_CPU_SSSE3,
                                       ZORV_CPU_SSE4, ZORV_CPU_AVX,  ZORV_CPU_XOP };
    // The common floor: if the processor lacks any of these three, none of the six blocks below
    // becomes runnable.
    uint32_t need = ZORV_CPU_MMX | ZORV_CPU_MMX2 | ZORV_CPU_SSE;
    uint32_t runnable = 0, blockBits = 0;
    for (uint32_t bit : blocks)
    {
        // The requirement accumulates and is never reset, so a gap blocks everything above it.
        // With SSE2, SSE3 and AVX reported but SSSE3 absent, SSE2 and SSE3 pass while SSSE3, SSE4,
        // AVX and XOP all fail.
        need |= bit;
        blockBits |= bit;
        if ((processorSets & need) == need)
            runnable |= bit;
    }
    // Instruction sets outside the chain, such as MMX, need only be reported by the processor; no
    // lower set is checked for them.
    const uint32_t otherSets = processorSets & ~blockBits;
    // The last term lets flags that are not instruction sets through exactly as the caller gave
    // them, whatever the processor reports.
    return cpuMask & (runnable | otherSets | ~(uint32_t)ZORV_CPU_INSTRUCTION_SETS);
}

// Builds a complete table in p. The order of the steps matters, because each one may overwrite
// what the previous ones stored. all_angs_pred can still be null afterwards for 4x4 to 32x32, so
// users must test it before calling.
void setupPrimitives(EncoderPrimitives& p, uint32_t installMask)
{
    setupCPrimitives(p);

    // The portable all-angles kernels stay out of the table: only a SIMD one
    // is worth the intra search's detour through it.
    for (int q = Square4x4; q <= Square32x32; q++)
        p.block[q].all_angs_pred = nullptr;

    // Runs after the pointers are cleared, so a SIMD all-angles kernel installed by either call
    // survives. Where both calls set the same entry, the assembly one wins.
    setupInstrinsicPrimitives(p, (int)installMask);
    setupAssemblyPrimitives(p, (int)installMask);

    setupAliasPrimitives(p);
}

void zorv_setup_primitives(const zorv_param* param)
{
    // Filled once per process; the first caller's mask decides the kernels.
    // Concurrent first opens wait here until the table is complete.
    static std::once_flag filled;
    std::call_once(filled, [param] {
        // The table has static storage and starts zeroed, so a null sad pointer means it has not
        // been filled. If it already holds kernels, they are left in place.
        if (!primitives.partition[Shape4x4].sad)
            setupPrimitives(primitives, simdInstallMask(param->cpuid, cpu_instruction_sets()));
    });

    if (param->logLevel >= ZORV_LOG_INFO)
        zorv_report_simd(param);
}

// Logs one line naming the capabilities in param->cpuid, which is the caller's mask before
// simdInstallMask narrows it.
void zorv_report_simd(const zorv_param* param)
{
    if (param->logLevel < ZORV_LOG_INFO)
        return;

    const uint32_t cpuid = param->cpuid;
    char buf[1000];
    int len = snprintf(buf, sizeof(buf), "%s", "using cpu capabilities:");
    // Marks the end of the prefix. If len has not moved past it after the loop, no name was added
    // and " none!" is appended.
    const char* none = buf + len;

    // The list ends at the row whose flags are zero. The skips below match on the exact name, so
    // renaming a row in cpu_names silently disables its rule.
    for (int i = 0; cpu_names[i].flags; i++)
    {
        const char* name = cpu_names[i].name;
        if (!strcmp(name, "SSE") && (cpuid & ZORV_CPU_SSE2))
            continue;
        // Plain SSE2 is printed only when neither speed flag is set.
        if (!strcmp(name, "SSE2") && (cpuid & (ZORV_CPU_SSE2_IS_SLOW | ZORV_CPU_SSE2_IS_FAST)))
            continue;
        // SSE3 appears only when SSSE3 is absent and the 64-byte cache line flag is set.
        if (!strcmp(name, "SSE3") && ((cpuid & ZORV_CPU_SSSE3) || !(cpuid & ZORV_CPU_CACHELINE_64)))
            continue;
        if (!strcmp(name, "SSE4.1") && (cpuid & ZORV_CPU_SSE42))
            continue;
        if (!strcmp(name, "BMI1") && (cpuid & ZORV_CPU_BMI2))
            continue;
        // Rows sharing the previous row's mask are aliases (MMXEXT, SSE4).
        if ((cpuid & cpu_names[i].flags) == cpu_names[i].flags &&
            (!i || cpu_names[i].flags != cpu_names[i - 1].flags))
            len += snprintf(buf + len, sizeof(buf) - len, " %s", name);
    }

    if (buf + len == none)
        snprintf(buf + len, sizeof(buf) - len, " none!");
    general_log(param, "zorv", ZORV_LOG_INFO, "%s\n", buf);
}

} // namespace zorv
