// CPU capability mask: which instruction sets and processor traits the
// kernel set-up may rely on.
#ifndef ZORV_COMMON_CPU_H
#define ZORV_COMMON_CPU_H

#include <cstdint>

#define ZORV_CPU_CMOV            0x0000001
#define ZORV_CPU_MMX             0x0000002
#define ZORV_CPU_MMX2            0x0000004
#define ZORV_CPU_SSE             0x0000008
#define ZORV_CPU_SSE2            0x0000010
#define ZORV_CPU_SSE3            0x0000020
#define ZORV_CPU_SSSE3           0x0000040
#define ZORV_CPU_SSE4            0x0000080 /* SSE4.1 */
#define ZORV_CPU_SSE42           0x0000100
#define ZORV_CPU_LZCNT           0x0000200
#define ZORV_CPU_AVX             0x0000400
#define ZORV_CPU_XOP             0x0000800
#define ZORV_CPU_FMA4            0x0001000
#define ZORV_CPU_AVX2            0x0002000
#define ZORV_CPU_FMA3            0x0004000
#define ZORV_CPU_BMI1            0x0008000
#define ZORV_CPU_BMI2            0x0010000
#define ZORV_CPU_CACHELINE_32    0x0020000
#define ZORV_CPU_CACHELINE_64    0x0040000
#define ZORV_CPU_SSE2_IS_SLOW    0x0080000
#define ZORV_CPU_SSE2_IS_FAST    0x0100000
#define ZORV_CPU_SLOW_SHUFFLE    0x0200000
#define ZORV_CPU_STACK_MOD4      0x0400000 /* UnalignedStack */
#define ZORV_CPU_SLOW_CTZ        0x0800000
#define ZORV_CPU_SLOW_ATOM       0x1000000
#define ZORV_CPU_SLOW_PSHUFB     0x2000000
#define ZORV_CPU_SLOW_PALIGNR    0x4000000

/* CMOV .. BMI2: the bits that name instruction sets; the bits above are
 * cache-line sizes and speed hints. */
#define ZORV_CPU_INSTRUCTION_SETS 0x001ffff

namespace zorv {

struct cpu_name_t
{
    char     name[16];
    uint32_t flags;
};

// 27 named rows and a terminating row with flags 0; a row's mask includes
// the lower instruction sets it implies.
extern const cpu_name_t cpu_names[];

// The three processor routines detection needs; replaced by recorded answers
// when detection is exercised for processors other than the running one.
struct CpuProbe
{
    uint32_t (*cpuidTest)();
    void (*cpuid)(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
    void (*xgetbv)(uint32_t reg, uint32_t* eax, uint32_t* edx);
};

// The capability mask of the running processor; 0 when it cannot be told.
uint32_t cpu_detect();
uint32_t cpu_detect(const CpuProbe& probe);

// The instruction sets CPUID reports (CMOV .. BMI2 bits only), without the
// speed adjustments and cache-line probing of cpu_detect and without logging;
// AVX and the sets above it only where the operating system saves the AVX
// state. The first form reads the running processor once per process.
uint32_t cpu_instruction_sets();
uint32_t cpu_instruction_sets(const CpuProbe& probe);

} // namespace zorv

#endif
