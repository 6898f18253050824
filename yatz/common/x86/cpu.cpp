#include "yatz/common/x86/cpu.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "the processor wrappers are written for x86"
#endif

// yatz_cpu_cpuid_test: written whole in assembly so that nothing runs
// between putting the caller's flags back and returning; the answer (1 when
// the ID bit could be flipped) is formed before that, and ret leaves the
// flags alone.
#if defined(__i386__)
__asm__(
    ".text\n"
    ".globl yatz_cpu_cpuid_test\n"
    ".type yatz_cpu_cpuid_test, @function\n"
    "yatz_cpu_cpuid_test:\n"
    "    pushfl\n"
    "    popl %ecx\n"                // the flags on entry
    "    movl %ecx, %eax\n"
    "    xorl $0x200000, %eax\n"
    "    pushl %eax\n"
    "    popfl\n"
    "    pushfl\n"
    "    popl %eax\n"                // the flags with the ID bit flipped, if it flips
    "    xorl %ecx, %eax\n"
    "    shrl $21, %eax\n"
    "    andl $1, %eax\n"
    "    pushl %ecx\n"
    "    popfl\n"
    "    ret\n"
    ".size yatz_cpu_cpuid_test, .-yatz_cpu_cpuid_test\n");
#else
__asm__(
    ".text\n"
    ".globl yatz_cpu_cpuid_test\n"
    ".type yatz_cpu_cpuid_test, @function\n"
    "yatz_cpu_cpuid_test:\n"
    "    pushfq\n"
    "    popq %rcx\n"
    "    movq %rcx, %rax\n"
    "    xorq $0x200000, %rax\n"
    "    pushq %rax\n"
    "    popfq\n"
    "    pushfq\n"
    "    popq %rax\n"
    "    xorl %ecx, %eax\n"
    "    shrl $21, %eax\n"
    "    andl $1, %eax\n"
    "    pushq %rcx\n"
    "    popfq\n"
    "    ret\n"
    ".size yatz_cpu_cpuid_test, .-yatz_cpu_cpuid_test\n");
#endif

extern "C" void yatz_cpu_cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx)
{
    uint32_t a, b, c, d;
#if defined(__i386__)
    // EBX holds the GOT pointer in position-independent i386 code.
    __asm__ volatile(
        "xchg %%ebx, %1\n\t"
        "cpuid\n\t"
        "xchg %%ebx, %1\n\t"
        : "=a"(a), "=&r"(b), "=c"(c), "=d"(d)
        : "a"(leaf), "c"(0));
#else
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0));
#endif
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
}

extern "C" uint64_t yatz_cpu_xgetbv(uint32_t reg)
{
    uint32_t lo, hi;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(reg));
    return ((uint64_t)hi << 32) | lo;
}

extern "C" void yatz_cpu_emms(void)
{
    __asm__ volatile("emms");
}

extern "C" void yatz_cpu_sfence(void)
{
    __asm__ volatile("sfence" ::: "memory");
}

// The frame pointer keeps the caller's stack; the arguments are stored at
// the 64-byte boundary the stack pointer is rounded down to.
#if defined(__i386__)
__asm__(
    ".text\n"
    ".globl yatz_stack_align\n"
    ".type yatz_stack_align, @function\n"
    "yatz_stack_align:\n"
    "    push %ebp\n"
    "    mov %esp, %ebp\n"
    "    sub $12, %esp\n"
    "    and $-64, %esp\n"
    "    mov 12(%ebp), %eax\n"
    "    mov %eax, (%esp)\n"
    "    mov 16(%ebp), %eax\n"
    "    mov %eax, 4(%esp)\n"
    "    mov 20(%ebp), %eax\n"
    "    mov %eax, 8(%esp)\n"
    "    call *8(%ebp)\n"
    "    leave\n"
    "    ret\n"
    ".size yatz_stack_align, .-yatz_stack_align\n");
#else
__asm__(
    ".text\n"
    ".globl yatz_stack_align\n"
    ".type yatz_stack_align, @function\n"
    "yatz_stack_align:\n"
    "    push %rbp\n"
    "    mov %rsp, %rbp\n"
    "    and $-64, %rsp\n"
    "    mov %rdi, %rax\n"
    "    mov %rsi, %rdi\n"
    "    mov %rdx, %rsi\n"
    "    mov %rcx, %rdx\n"
    "    call *%rax\n"
    "    leave\n"
    "    ret\n"
    ".size yatz_stack_align, .-yatz_stack_align\n");
#endif
