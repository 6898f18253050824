// Calls a kernel the way the checker does on i386: the arguments copied to a
// stack whose pointer has a chosen remainder modulo 16 at the call (the
// first three in eax, edx and ecx for a register-argument kernel), the
// callee-saved registers (ebx, esi, edi, ebp) holding marker values, and
// afterwards a check that the markers, the stack pointer and an empty x87
// register stack came back.
#ifndef TESTS_YATZ_SUPPORT_CHECKEDCALL_H
#define TESTS_YATZ_SUPPORT_CHECKEDCALL_H

#include "yatz/common/bitdepth.h"

#include <cstdint>
#include <string>

namespace yatztest {

struct CheckedResult
{
    uint32_t eax = 0;
    uint32_t edx = 0;   // the high half of a 64-bit result (junk for narrower ones)
    float st0 = 0;      // a float result (x87 st(0)), from checkedFloatCallCatchingFaults only
    std::string broken; // what the call failed to preserve; empty when nothing

    uint64_t wide() const { return (uint64_t)edx << 32 | eax; } // a 64-bit result, whole
};

// How a kernel takes its word arguments: all on the stack, or the first
// three in eax, edx and ecx and the rest on the stack (YATZ_REGARGS).
enum class ArgPassing { Stack, Registers };

// The argument passing of a kernel type.
template<class R, class... A>
constexpr ArgPassing argPassingOf(R (*)(A...))
{
    return ArgPassing::Stack;
}
#if defined(__i386__)
template<class R, class... A>
constexpr ArgPassing argPassingOf(R (YATZ_REGARGS*)(A...))
{
    return ArgPassing::Registers;
}
#endif

// fn(args[0], ..., args[count - 1]) with word-sized arguments (count <= 12),
// passed as `passing` says, and esp % 16 == callMisalign (0, 4, 8 or 12) at
// the call instruction. emmsAfter runs yatz_cpu_emms before the x87 check,
// for kernels that may leave the MMX state in use. Outside i386, and in
// AddressSanitizer builds, the call is direct and only the x87 check is made.
CheckedResult checkedCall(const void* fn, const uintptr_t* args, int count, int callMisalign, bool emmsAfter,
                          ArgPassing passing);

// checkedCall run under runCatchingFaults (guardbuffer.h): a fault comes
// back as a broken call, after EMMS.
CheckedResult checkedCallCatchingFaults(const void* fn, const uintptr_t* args, int count, int callMisalign,
                                        bool emmsAfter, ArgPassing passing);

// The same for a kernel returning float (stack arguments): its result is
// popped from the x87 stack into st0 before the empty-stack check (without
// EMMS).
CheckedResult checkedFloatCallCatchingFaults(const void* fn, const uintptr_t* args, int count, int callMisalign);

// True when every x87 register is tagged empty.
bool x87Empty();

} // namespace yatztest

#endif
