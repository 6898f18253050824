#include "tests/yatz/support/checkedcall.h"

#include "tests/yatz/support/guardbuffer.h"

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
    uint32_t fn;          // 0
    uint32_t args[12];    // 4
    uint32_t misalign;    // 52
    uint32_t ownEsp;      // 56: the trampoline's stack pointer, restored last
    uint32_t callEsp;     // 60: esp at the call
    uint32_t after[7];    // 64: eax, ebx, esi, edi, ebp, esp, edx after the return
    uint32_t floatResult; // 92: nonzero: pop st(0) into st0 after the return
    float st0;            // 96
};
static_assert(offsetof(YatzCallRecord, misalign) == 52 && offsetof(YatzCallRecord, ownEsp) == 56 &&
                  offsetof(YatzCallRecord, callEsp) == 60 && offsetof(YatzCallRecord, after) == 64 &&
                  offsetof(YatzCallRecord, after[6]) == 88 && offsetof(YatzCallRecord, floatResult) == 92 &&
                  offsetof(YatzCallRecord, st0) == 96,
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
        "    movl %esp, 56(%ecx)\n"
        // A fresh area well below the own frame, rounded to 16 and moved
        // by the requested remainder.
        "    leal -1024(%esp), %eax\n"
        "    andl $-16, %eax\n"
        "    addl 52(%ecx), %eax\n"
        "    movl %eax, %esp\n"
        "    movl %esp, 60(%ecx)\n"
        "    xorl %edx, %edx\n"
        "2:  movl 4(%ecx,%edx,4), %eax\n"
        "    movl %eax, (%esp,%edx,4)\n"
        "    incl %edx\n"
        "    cmpl $12, %edx\n"
        "    jb 2b\n"
        "    movl (%ecx), %eax\n"
        "    movl $0x3b3b3b3b, %ebx\n"
        "    movl $0x5e5e5e51, %esi\n"
        "    movl $0xd1d1d1de, %edi\n"
        "    movl $0xb9b9b9b5, %ebp\n"
        "    call *%eax\n"
        "    pushl %edi\n"
        "    call 3f\n"
        "3:  popl %edi\n"
        "    leal yatz_call_record-3b(%edi), %edi\n"
        "    movl %eax, 64(%edi)\n"
        "    movl %edx, 88(%edi)\n" // the high half of a 64-bit result
        "    cmpl $0, 92(%edi)\n"
        "    je 4f\n"
        "    fstps 96(%edi)\n" // a float result
        "4:  movl %ebx, 68(%edi)\n"
        "    movl %esi, 72(%edi)\n"
        "    popl %eax\n"
        "    movl %eax, 76(%edi)\n"
        "    movl %ebp, 80(%edi)\n"
        "    movl %esp, 84(%edi)\n"
        "    movl 56(%edi), %esp\n"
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
                            bool floatResult)
{
    CheckedResult r;
#if YATZ_CHECKED_TRAMPOLINE
    YatzCallRecord& c = yatz_call_record;
    c.fn = (uint32_t)(uintptr_t)fn;
    c.floatResult = floatResult;
    for (int i = 0; i < 12; i++)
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
    if (floatResult) {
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

CheckedResult checkedCall(const void* fn, const uintptr_t* args, int count, int callMisalign, bool emmsAfter)
{
    return checkedCallOf(fn, args, count, callMisalign, emmsAfter, false);
}

CheckedResult checkedCallCatchingFaults(const void* fn, const uintptr_t* args, int count, int callMisalign,
                                        bool emmsAfter)
{
    CheckedResult r;
    if (!runCatchingFaults([&] { r = checkedCall(fn, args, count, callMisalign, emmsAfter); })) {
        yatz_cpu_emms();
        r.broken = "read or wrote outside what it may touch (fault); ";
    }
    return r;
}

CheckedResult checkedFloatCallCatchingFaults(const void* fn, const uintptr_t* args, int count, int callMisalign)
{
    CheckedResult r;
    if (!runCatchingFaults([&] { r = checkedCallOf(fn, args, count, callMisalign, false, true); })) {
        yatz_cpu_emms();
        r.broken = "read or wrote outside what it may touch (fault); ";
    }
    return r;
}

} // namespace yatztest
