#include "zorv/common/x86/cpuhelpers.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "the processor helpers are written for x86"
#endif

// zorv_cpu_cpuid_test: written whole in assembly so that nothing runs
// between putting the caller's flags back and returning; the XOR of the two
// readings is taken before that, and ret leaves the flags alone.
#if defined(__i386__)
__asm__(
    ".text\n"
    ".globl zorv_cpu_cpuid_test\n"
    ".type zorv_cpu_cpuid_test, @function\n"
    "zorv_cpu_cpuid_test:\n"
    "    pushfl\n"
    "    popl %ecx\n"                // the flags on entry
    "    movl %ecx, %eax\n"
    "    xorl $0x200000, %eax\n"
    "    pushl %eax\n"
    "    popfl\n"
    "    pushfl\n"
    "    popl %eax\n"                // the flags with the ID bit flipped, if it flips
    "    xorl %ecx, %eax\n"
    "    pushl %ecx\n"
    "    popfl\n"
    "    ret\n"
    ".size zorv_cpu_cpuid_test, .-zorv_cpu_cpuid_test\n");
#else
__asm__(
    ".text\n"
    ".globl zorv_cpu_cpuid_test\n"
    ".type zorv_cpu_cpuid_test, @function\n"
    "zorv_cpu_cpuid_test:\n"
    "    pushfq\n"
    "    popq %rcx\n"
    "    movq %rcx, %rax\n"
    "    xorq $0x200000, %rax\n"
    "    pushq %rax\n"
    "    popfq\n"
    "    pushfq\n"
    "    popq %rax\n"
    "    xorl %ecx, %eax\n"
    "    pushq %rcx\n"
    "    popfq\n"
    "    ret\n"
    ".size zorv_cpu_cpuid_test, .-zorv_cpu_cpuid_test\n");
#endif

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
