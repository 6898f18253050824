/*
 * Calls a kernel by address so that breaches of the calling convention become visible, and
 * supplies memory whose edges fault. checkedCall and checkedFloatCall share callThrough, which on
 * i386 goes through an assembly trampoline and compares registers afterwards, and elsewhere calls
 * through a plain function pointer; both paths end with a look at the x87 stack. GuardedBlock
 * turns a block's geometry into a GuardedBuffer size and an origin. The trampoline keeps its state
 * in one global record, so calls must not overlap.
 */
#include "tests/zorv/support/checkedcall.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The assembly below repeats these four values as immediates, so both places have to change
// together.
const uint32_t markerEbx = 0xb0b0b0b1, markerEsi = 0x51515152, markerEdi = 0xd1d1d1d2, markerEbp = 0xbe9be9b3;

size_t pageBytes()
{
    return (size_t)sysconf(_SC_PAGESIZE);
}

} // namespace

#if defined(__i386__)
// The trampoline's state: while the kernel runs, every callee-saved register
// holds a marker and the stack is the kernel's, so the trampoline finds its
// state again position-independently.
struct TrampState
{
    uint32_t fn, args, count, misalign;
    uint32_t savedEsp, entryEsp;
    uint32_t out[7]; // eax, ebx, esi, edi, ebp, esp, edx after the return
    uint32_t popFloat; // nonzero: the kernel returns a float in st(0)
    float floatOut;    // popped into here
};
static_assert(offsetof(TrampState, popFloat) == 52 && offsetof(TrampState, floatOut) == 56,
              "the trampoline addresses these fields by offset");
extern "C" {
__attribute__((visibility("hidden"))) TrampState zorv_tramp_state;
void zorv_tramp_call(void);
}

// The stack moves at least 4 KB down, which must hold the copied arguments, and is aligned to 16
// plus misalign. Four bytes are added because the call pushes a return address: with misalign 12,
// esp is 0 mod 16 at the call and 12 at entry. Afterwards edi is pushed to free a register for
// finding the state, and popped before esp is stored, so the stored esp is the one the kernel
// returned with. eax and edx stay untouched until they are saved.
__asm__(
    ".text\n"
    ".globl zorv_tramp_call\n"
    ".hidden zorv_tramp_call\n"
    ".type zorv_tramp_call, @function\n"
    "zorv_tramp_call:\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    call 0f\n"
    "0:  popl %edi\n"
    "    leal zorv_tramp_state-0b(%edi), %edi\n" // edi = &state
    "    movl %esp, 16(%edi)\n"
    "    movl %esp, %eax\n"
    "    subl $4096, %eax\n"
    "    andl $-16, %eax\n"
    "    addl 12(%edi), %eax\n"  // the kernel's esp at entry
    "    leal 4(%eax), %esp\n"   // esp at the call: the arguments start here
    "    movl %esp, 20(%edi)\n"
    "    movl 4(%edi), %esi\n"
    "    movl 8(%edi), %ecx\n"
    "    xorl %edx, %edx\n"
    "1:  cmpl %ecx, %edx\n"
    "    jae 2f\n"
    "    movl (%esi,%edx,4), %eax\n"
    "    movl %eax, (%esp,%edx,4)\n"
    "    incl %edx\n"
    "    jmp 1b\n"
    "2:  movl (%edi), %eax\n"
    "    movl $0xb0b0b0b1, %ebx\n"
    "    movl $0x51515152, %esi\n"
    "    movl $0xd1d1d1d2, %edi\n"
    "    movl $0xbe9be9b3, %ebp\n"
    "    call *%eax\n"
    "    pushl %edi\n"
    "    call 3f\n"
    "3:  popl %edi\n"
    "    leal zorv_tramp_state-3b(%edi), %edi\n"
    "    cmpl $0, 52(%edi)\n"
    "    je 4f\n"
    "    fstps 56(%edi)\n"
    "4:  movl %eax, 24(%edi)\n"
    "    movl %edx, 48(%edi)\n"
    "    popl %eax\n"            // the kernel's edi
    "    movl %ebx, 28(%edi)\n"
    "    movl %esi, 32(%edi)\n"
    "    movl %eax, 36(%edi)\n"
    "    movl %ebp, 40(%edi)\n"
    "    movl %esp, 44(%edi)\n"
    "    movl 16(%edi), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n"
    ".size zorv_tramp_call, .-zorv_tramp_call\n");
#endif

namespace testsupport {

bool x87StackEmpty()
{
    uint16_t env[14]; // 28-byte protected-mode environment; the tag word is its third word
    // fnstenv also masks the floating-point exceptions, so the environment is loaded back at once.
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
    // The third doubleword starts at 16-bit index 4. Each of the eight registers has a two-bit
    // tag, and 11 means empty, hence 0xffff.
    return env[4] == 0xffff;
}

namespace {

CallResult callThrough(const void* fn, const uintptr_t* args, int count, int entryMisalign, bool floatResult)
{
    CallResult r;
#if defined(__i386__)
    TrampState& t = zorv_tramp_state;
    t.popFloat = floatResult;
    t.fn = (uint32_t)(uintptr_t)fn;
    t.args = (uint32_t)(uintptr_t)args;
    t.count = (uint32_t)count;
    t.misalign = (uint32_t)entryMisalign;
    zorv_tramp_call();
    r.eax = t.out[0];
    r.edx = t.out[6];
    r.real = floatResult ? t.floatOut : 0.0f;
    const struct { const char* name; uint32_t got, want; } regs[] = {
        { "ebx", t.out[1], markerEbx },
        { "esi", t.out[2], markerEsi },
        { "edi", t.out[3], markerEdi },
        { "ebp", t.out[4], markerEbp },
        { "esp", t.out[5], t.entryEsp },
    };
    // esp is compared with its value just before the call, so a kernel that removes its own
    // arguments is reported too.
    for (const auto& reg : regs)
        if (reg.got != reg.want)
        {
            char text[96];
            snprintf(text, sizeof(text), "%s changed from 0x%08x to 0x%08x; ", reg.name, reg.want, reg.got);
            r.broken += text;
        }
#else
    (void)markerEbx, (void)markerEsi, (void)markerEdi, (void)markerEbp, (void)entryMisalign;
    typedef uint64_t (*Fn)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    // Here at most six arguments are passed and the rest are dropped; unused ones are zero.
    // entryMisalign has no effect and the registers are not compared.
    uintptr_t a[6] = { 0 };
    for (int i = 0; i < count && i < 6; i++)
        a[i] = args[i];
    typedef float (*FloatFn)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    // A float comes back in a different register from an integer, so the call needs a function
    // type of its own.
    if (floatResult)
        r.real = ((FloatFn)fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
    else
    {
        const uint64_t result = ((Fn)fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
        r.eax = (uint32_t)result;
        r.edx = (uint32_t)(result >> 32);
    }
#endif
    // MMX instructions mark the x87 registers as used until emms. A float result does not trip
    // this, since the trampoline has already popped it.
    if (!x87StackEmpty())
        r.broken += "x87 registers left in use (MMX state not emptied); ";
    return r;
}

} // namespace

CallResult checkedCall(const void* fn, const uintptr_t* args, int count, int entryMisalign)
{
    return callThrough(fn, args, count, entryMisalign, false);
}

CallResult checkedFloatCall(const void* fn, const uintptr_t* args, int count, int entryMisalign)
{
    return callThrough(fn, args, count, entryMisalign, true);
}

GuardedBuffer::GuardedBuffer(size_t bytes, bool front) : bytes_(bytes)
{
    const size_t page = pageBytes();
    const size_t dataPages = (bytes + page - 1) / page;
    // One inaccessible page on each side of the data. For 5000 bytes and 4096-byte pages that is
    // two data pages and four mapped.
    mapBytes_ = (dataPages + 2) * page;
    void* m = mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
    {
        perror("mmap");
        abort();
    }
    map_ = (uint8_t*)m;
    mprotect(map_, page, PROT_NONE);
    mprotect(map_ + (dataPages + 1) * page, page, PROT_NONE);
    // Only one edge can touch a guard page exactly: the start with front, otherwise the end. In
    // the example the end-aligned start is 12288 - 5000 = 7288, and a read of byte 5000 faults.
    start_ = front ? map_ + page : map_ + (dataPages + 1) * page - bytes;
}

GuardedBuffer::~GuardedBuffer()
{
    munmap(map_, mapBytes_);
}

namespace {

// Bytes from the lowest to the highest byte read, and the offset of the
// origin from the lowest.
struct Extent
{
    size_t bytes;
    size_t originOffset;
};

Extent extentOf(int width, int rows, int stride, int elemBytes, int left, int right, int top, int bottom)
{
    const long firstRow = -top, lastRow = rows - 1 + bottom;
    // A negative stride puts the last row lowest in memory. With width 4, 4 rows, stride -8 and
    // one-byte elements, low is -24 and high is 3, giving 28 bytes with the origin at offset 24.
    const long rowLow = stride >= 0 ? firstRow : lastRow, rowHigh = stride >= 0 ? lastRow : firstRow;
    const long low = (rowLow * stride - left) * elemBytes;
    const long high = (rowHigh * stride + width - 1 + right) * elemBytes + elemBytes - 1;
    return { (size_t)(high - low + 1), (size_t)(-low) };
}

} // namespace

GuardedBlock::GuardedBlock(int width, int rows, int stride, int elemBytes, bool front, int left, int right, int top,
                           int bottom)
    : buffer(extentOf(width, rows, stride, elemBytes, left, right, top, bottom).bytes, front)
{
    const Extent e = extentOf(width, rows, stride, elemBytes, left, right, top, bottom);
    // The origin is row 0, column 0 of the block; margins above or to the left, or a negative
    // stride, place it inside the buffer instead of at its start.
    origin_ = buffer.data() + e.originOffset;
    memset(buffer.data(), 0, buffer.size());
}

} // namespace testsupport
