// Processor routines the CPU detection, the thread entry and floating-point
// code after MMX kernels rely on, and the cache-line prefetch.
#ifndef ZORV_COMMON_X86_CPUHELPERS_H
#define ZORV_COMMON_X86_CPUHELPERS_H

#include <cstdint>

extern "C" {

// Toggles the ID bit (21) of EFLAGS and returns the bits that changed:
// non-zero when the CPUID instruction exists.
uint32_t zorv_cpu_cpuid_test(void);

// CPUID for the leaf with sub-leaf 0.
void zorv_cpu_cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

// XGETBV of the register (0 = XCR0). Only valid when CPUID reports
// operating-system-saved extended state.
void zorv_cpu_xgetbv(uint32_t reg, uint32_t* eax, uint32_t* edx);

// Leaves the MMX state (EMMS) so that x87 floating-point work may follow
// kernels that used MMX registers.
void zorv_cpu_emms(void);

// Calls func(a, b, c) with the stack pointer aligned down to 32 bytes and
// returns its result; the caller's stack is restored afterwards.
intptr_t zorv_stack_align(intptr_t (*func)(intptr_t, intptr_t, intptr_t), intptr_t a, intptr_t b, intptr_t c);

}

// Asks for the cache line holding p (never faults, whatever p points at).
// Written out as the instruction: in some loops (the lookahead's cost walk)
// GCC drops the built-in prefetch at -O2.
inline void zorv_prefetch_line(const void* p)
{
    __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
}

#endif
