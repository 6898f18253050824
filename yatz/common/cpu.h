// Detection of the processor's capabilities into the CPU capability mask
// (bits in yatz/yatz.h) that selects every kernel.
#ifndef YATZ_COMMON_CPU_H
#define YATZ_COMMON_CPU_H

#include <cstdint>

// The processor instructions detection runs; tests answer them for other
// processors than the running one.
struct yatz_cpu_probe
{
    int (*cpuid_test)(void);
    void (*cpuid)(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
    uint64_t (*xgetbv)(uint32_t reg);
};

// The capability mask of the running processor (0 without CPUID).
uint32_t yatz_cpu_detect();
uint32_t yatz_cpu_detect_with(const yatz_cpu_probe& probe);

// The mask without the instruction sets `detected` lacks, and without each
// vector set (SSE2 < SSE3 < SSSE3 < SSE4.1 < AVX < AVX2 < AVX512; XOP and
// FMA4 on AVX) some lower set of which `detected` lacks; the cache-line and
// speed hints pass. Kernels of a set the processor does not report would
// run unknown instructions, so the encoder installs from the restricted mask
// while table set-ups take any mask.
uint32_t yatz_cpu_restrict_to(uint32_t mask, uint32_t detected);
// The same against yatz_cpu_detect().
uint32_t yatz_cpu_restrict(uint32_t mask);

// The number of processors the process may run on (1 when unknown).
int yatz_cpu_num_processors();

#endif
