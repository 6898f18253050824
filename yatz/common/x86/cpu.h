// The processor instructions CPU detection and the kernels need, wrapped as
// plain functions, and the call that realigns the stack for kernel-heavy
// entry points.
#ifndef YATZ_COMMON_X86_CPU_H
#define YATZ_COMMON_X86_CPU_H

#include <cstdint>

extern "C" {

// Non-zero when bit 21 of EFLAGS can be toggled, that is when CPUID exists;
// EFLAGS is restored.
int yatz_cpu_cpuid_test(void);

// CPUID with the leaf in EAX and 0 in ECX.
void yatz_cpu_cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

// XGETBV of the register (0: XCR0) as EDX:EAX. Only valid when CPUID
// reports OSXSAVE.
uint64_t yatz_cpu_xgetbv(uint32_t reg);

// EMMS (leaves the MMX state for x87) and SFENCE (orders non-temporal stores).
void yatz_cpu_emms(void);
void yatz_cpu_sfence(void);

// Calls func(a, b, c) on a stack aligned to 64 bytes, whatever the caller's
// alignment, and returns its result.
void* yatz_stack_align(void* (*func)(void*, void*, void*), void* a, void* b, void* c);

}

#endif
