#include "tests/yatz/support/checkedcall.h"

#include "tests/yatz/support/guardbuffer.h"

#include "yatz/common/bitdepth.h"
#include "yatz/common/x86/cpu.h"

#include <cstddef>
#include <cstdio>

namespace {

const uint32_t kMarkers[4] = {0x3b3b3b3b, 0x5e5e5e51, 0xd1d1d1de, 0xb9b9b9b5}; // ebx, esi, edi, ebp

} // namespace

// AddressSanitizer keeps its own account of the stack, which a kernel run
// on the trampoline's stack area upsets: sanitized builds call directly.
#if defined(__i386__) && !defined(SUITE_ADDRESS_SANITIZER)
#define YATZ_CHECKED_TRAMPOLINE 1
#endif

#if YATZ_CHECKED_TRAMPOLINE
// What the trampoline reads and writes while the callee-saved registers hold
// markers: it finds the record through its own address (position
// independent), never through a register.
struct YatzCallRecord
{
    uint32_t fn;            // 0
    uint32_t misalign;      // 4
    uint32_t ownEsp;        // 8: the trampoline's stack pointer, restored last
    uint32_t callEsp;       // 12: esp at the call
    uint32_t after[7];      // 16: eax, ebx, esi, edi, ebp, esp, edx after the return
    uint32_t floatResult;   // 44: nonzero: pop st(0) into st0 after the return
    float st0;              // 48
    uint32_t firstStackArg; // 52: 3 for ArgPassing::Registers, else 0
    uint32_t args[12 + 3];  // 56: zero past the count; twelve from firstStackArg go on the stack
};
static_assert(offsetof(YatzCallRecord, misalign) == 4 && offsetof(YatzCallRecord, ownEsp) == 8 &&
                  offsetof(YatzCallRecord, callEsp) == 12 && offsetof(YatzCallRecord, after) == 16 &&
                  offsetof(YatzCallRecord, after[6]) == 40 && offsetof(YatzCallRecord, floatResult) == 44 &&
                  offsetof(YatzCallRecord, st0) == 48 && offsetof(YatzCallRecord, firstStackArg) == 52 &&
                  offsetof(YatzCallRecord, args) == 56,
              "the trampoline's offsets");
extern "C" {
__attribute__((visibility("hidden"))) YatzCallRecord yatz_call_record;
void yatz_checked_trampoline(void);
}

__asm__(".text\n"
        ".globl yatz_checked_trampoline\n"
        ".hidden yatz_checked_trampoline\n"
        ".type yatz_checked_trampoline, @function\n"
        "yatz_checked_trampoline:\n"
        "    pushl %ebp\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    call 1f\n"
        "1:  popl %ecx\n"
        "    leal yatz_call_record-1b(%ecx), %ecx\n"
        "    movl %esp, 8(%ecx)\n"
        // A fresh area well below the own frame, rounded to 16 and moved
        // by the requested remainder.
        "    leal -1024(%esp), %eax\n"
        "    andl $-16, %eax\n"
        "    addl 4(%ecx), %eax\n"
        "    movl %eax, %esp\n"
        "    movl %esp, 12(%ecx)\n"
        // Twelve stack words from the first argument not passed in a
        // register, and the callee's address above them, where no argument
        // of the callee lies: every general register but esp is taken at
        // the call.
        "    movl 52(%ecx), %ebx\n"
        "    xorl %edx, %edx\n"
        "2:  movl 56(%ecx,%ebx,4), %eax\n"
        "    movl %eax, (%esp,%edx,4)\n"
        "    incl %ebx\n"
        "    incl %edx\n"
        "    cmpl $12, %edx\n"
        "    jb 2b\n"
        "    movl (%ecx), %eax\n"
        "    movl %eax, 48(%esp)\n"
        // The register arguments, which a stack-argument callee ignores.
        "    movl 56(%ecx), %eax\n"
        "    movl 60(%ecx), %edx\n"
        "    movl 64(%ecx), %ecx\n"
        "    movl $0x3b3b3b3b, %ebx\n"
        "    movl $0x5e5e5e51, %esi\n"
        "    movl $0xd1d1d1de, %edi\n"
        "    movl $0xb9b9b9b5, %ebp\n"
        "    call *48(%esp)\n"
        "    pushl %edi\n"
        "    call 3f\n"
        "3:  popl %edi\n"
        "    leal yatz_call_record-3b(%edi), %edi\n"
        "    movl %eax, 16(%edi)\n"
        "    movl %edx, 40(%edi)\n" // the high half of a 64-bit result
        "    cmpl $0, 44(%edi)\n"
        "    je 4f\n"
        "    fstps 48(%edi)\n" // a float result
        "4:  movl %ebx, 20(%edi)\n"
        "    movl %esi, 24(%edi)\n"
        "    popl %eax\n"
        "    movl %eax, 28(%edi)\n"
        "    movl %ebp, 32(%edi)\n"
        "    movl %esp, 36(%edi)\n"
        "    movl 8(%edi), %esp\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    popl %ebx\n"
        "    popl %ebp\n"
        "    ret\n"
        ".size yatz_checked_trampoline, .-yatz_checked_trampoline\n");
#endif

namespace yatztest {

bool x87Empty()
{
    uint16_t env[14]; // protected-mode 32-bit environment; the tag word is word 4
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
    return env[4] == 0xffff;
}

namespace {

CheckedResult checkedCallOf(const void* fn, const uintptr_t* args, int count, int callMisalign, bool emmsAfter,
                            ArgPassing passing, bool floatResult)
{
    CheckedResult r;
#if YATZ_CHECKED_TRAMPOLINE
    YatzCallRecord& c = yatz_call_record;
    c.fn = (uint32_t)(uintptr_t)fn;
    c.floatResult = floatResult;
    c.firstStackArg = passing == ArgPassing::Registers ? 3 : 0;
    for (int i = 0; i < 12 + 3; i++)
        c.args[i] = i < count ? (uint32_t)args[i] : 0;
    c.misalign = (uint32_t)callMisalign;
    yatz_checked_trampoline();
    r.st0 = c.st0;
    r.eax = c.after[0];
    r.edx = c.after[6];
    const char* names[5] = {"ebx", "esi", "edi", "ebp", "esp"};
    const uint32_t want[5] = {kMarkers[0], kMarkers[1], kMarkers[2], kMarkers[3], c.callEsp};
    for (int i = 0; i < 5; i++)
        if (c.after[i + 1] != want[i]) {
            char text[80];
            snprintf(text, sizeof(text), "%s 0x%08x became 0x%08x; ", names[i], want[i], c.after[i + 1]);
            r.broken += text;
        }
#else
    (void)kMarkers;
    (void)callMisalign;
    // Called as returning 64 bits: on i386 that reads edx:eax, what a
    // 64-bit result comes back in (edx is junk for narrower results).
    typedef uint64_t (*Fn)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                           uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uintptr_t a[12] = {};
    for (int i = 0; i < count && i < 12; i++)
        a[i] = args[i];
    typedef float (*FloatFn)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                             uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    typedef uint64_t (YATZ_REGARGS *RegFn)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                           uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    if (passing == ArgPassing::Registers) {
        const uint64_t both = ((RegFn)fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
        r.eax = (uint32_t)both;
        r.edx = (uint32_t)(both >> 32);
    } else if (floatResult) {
        r.st0 = ((FloatFn)fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
    } else {
        const uint64_t both = ((Fn)fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
        r.eax = (uint32_t)both;
        r.edx = (uint32_t)(both >> 32);
    }
#endif
    if (emmsAfter)
        yatz_cpu_emms();
    if (!x87Empty())
        r.broken += emmsAfter ? "x87 registers in use after EMMS; " : "MMX state left in use; ";
    yatz_cpu_emms(); // whatever the kernel left, the next call starts clean
    return r;
}

} // namespace

CheckedResult checkedCall(const void* fn, const uintptr_t* args, int count, int callMisalign, bool emmsAfter,
                          ArgPassing passing)
{
    return checkedCallOf(fn, args, count, callMisalign, emmsAfter, passing, false);
}

CheckedResult checkedCallCatchingFaults(const void* fn, const uintptr_t* args, int count, int callMisalign,
                                        bool emmsAfter, ArgPassing passing)
{
    CheckedResult r;
    if (!runCatchingFaults([&] { r = checkedCall(fn, args, count, callMisalign, emmsAfter, passing); })) {
        yatz_cpu_emms();
        r.broken = "read or wrote outside what it may touch (fault); ";
    }
    return r;
}

CheckedResult checkedFloatCallCatchingFaults(const void* fn, const uintptr_t* args, int count, int callMisalign)
{
    CheckedResult r;
    if (!runCatchingFaults([&] { r = checkedCallOf(fn, args, count, callMisalign, false, ArgPassing::Stack, true); })) {
        yatz_cpu_emms();
        r.broken = "read or wrote outside what it may touch (fault); ";
    }
    return r;
}

} // namespace yatztest
