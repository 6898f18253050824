// Processor routines the CPU detection and the thread entry rely on.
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

// Calls func(a, b, c) with the stack pointer aligned down to 32 bytes and
// returns its result; the caller's stack is restored afterwards.
intptr_t zorv_stack_align(intptr_t (*func)(intptr_t, intptr_t, intptr_t), intptr_t a, intptr_t b, intptr_t c);

// EMMS: leaves MMX state so that x87 floating point works again. Code that
// may have run kernels which return in MMX state calls it before its next
// floating-point arithmetic.
void zorv_cpu_emms(void);

}

#endif
