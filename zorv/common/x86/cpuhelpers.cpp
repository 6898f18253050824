#include "zorv/common/x86/cpuhelpers.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "the processor helpers are written for x86"
#endif

extern "C" uint32_t zorv_cpu_cpuid_test(void)
{
#if defined(__i386__)
    uint32_t before, after;
    __asm__ volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl $0x200000, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"   // restore the original flags
        "popfl\n\t"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return before ^ after;
#else
    uint64_t before, after;
    __asm__ volatile(
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq $0x200000, %1\n\t"
        "pushq %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %1\n\t"
        "pushq %0\n\t"
        "popfq\n\t"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return (uint32_t)(before ^ after);
#endif
}

extern "C" void zorv_cpu_cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx)
{
    uint32_t a, b, c, d;
    // ebx may be the PIC register on i386: preserve it by hand.
#if defined(__i386__)
    __asm__ volatile(
        "movl %%ebx, %%esi\n\t"
        "cpuid\n\t"
        "xchgl %%ebx, %%esi\n\t"
        : "=a"(a), "=S"(b), "=c"(c), "=d"(d)
        : "a"(leaf), "c"(0));
#else
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0));
#endif
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
}

extern "C" void zorv_cpu_xgetbv(uint32_t reg, uint32_t* eax, uint32_t* edx)
{
    uint32_t a, d;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" /* xgetbv */ : "=a"(a), "=d"(d) : "c"(reg));
    *eax = a;
    *edx = d;
}

extern "C" void zorv_cpu_emms(void)
{
    __asm__ volatile("emms" ::: "memory");
}

// zorv_stack_align: realigns the stack, calls through, restores it.
#if defined(__i386__)
__asm__(
    ".text\n"
    ".globl zorv_stack_align\n"
    ".type zorv_stack_align, @function\n"
    "zorv_stack_align:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    andl $-32, %esp\n"
    "    subl $20, %esp\n"          // 20 + 3 arguments = 32: aligned at the call
    "    pushl 20(%ebp)\n"
    "    pushl 16(%ebp)\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n"
    "    leave\n"
    "    ret\n"
    ".size zorv_stack_align, .-zorv_stack_align\n");
#else
__asm__(
    ".text\n"
    ".globl zorv_stack_align\n"
    ".type zorv_stack_align, @function\n"
    "zorv_stack_align:\n"
    "    pushq %rbp\n"
    "    movq %rsp, %rbp\n"
    "    andq $-32, %rsp\n"
    "    movq %rdi, %rax\n"
    "    movq %rsi, %rdi\n"
    "    movq %rdx, %rsi\n"
    "    movq %rcx, %rdx\n"
    "    call *%rax\n"
    "    leave\n"
    "    ret\n"
    ".size zorv_stack_align, .-zorv_stack_align\n");
#endif
