// The processor flags around one call of a routine that takes no argument
// and returns in EAX (the ID-bit tests of both encoders' CPU detection):
// the flags are set to `entry` (user mode cannot change IF or IOPL, so those
// stay), read right after setting and again right after the call returns.
#ifndef TESTS_SUPPORT_FLAGSPROBE_H
#define TESTS_SUPPORT_FLAGSPROBE_H

#include <cstdint>

namespace testsupport {

struct FlagsAround
{
    uintptr_t set, returned;
};

template <typename R>
FlagsAround flagsAroundCall(R (*routine)(void), uintptr_t entry)
{
    uintptr_t set, returned, result;
#if defined(__i386__)
    __asm__ volatile("pushl %[entry]\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %[set]\n\t"
                     "call *%[routine]\n\t"
                     "pushfl\n\t"
                     "popl %[returned]\n\t"
                     : [set] "=&r"(set), [returned] "=r"(returned), "=a"(result)
                     : [entry] "r"(entry), [routine] "r"(routine)
                     : "ecx", "edx", "cc", "memory");
#else
    // The pushes must stay clear of the red zone below the stack pointer.
    __asm__ volatile("subq $128, %%rsp\n\t"
                     "pushq %[entry]\n\t"
                     "popfq\n\t"
                     "pushfq\n\t"
                     "popq %[set]\n\t"
                     "call *%[routine]\n\t"
                     "pushfq\n\t"
                     "popq %[returned]\n\t"
                     "addq $128, %%rsp\n\t"
                     : [set] "=&r"(set), [returned] "=r"(returned), "=a"(result)
                     : [entry] "r"(entry), [routine] "r"(routine)
                     : "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc", "memory");
#endif
    (void)result;
    return { set, returned };
}

// The entries a flags test tries: all six arithmetic flags set, then all
// clear (bit 1 always reads 1).
constexpr uintptr_t kArithmeticFlags = 0x8d7;
constexpr uintptr_t kFlagEntries[] = { 0x8d7, 0x002 };

} // namespace testsupport

#endif
