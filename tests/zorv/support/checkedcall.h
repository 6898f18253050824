// How the kernel checker calls a SIMD kernel: through a trampoline that
// enters it at a chosen stack misalignment with marker values in the
// callee-saved registers, and on buffers that end (or start) flush against an
// inaccessible page, so that one byte read beyond the allowed extent faults.
#ifndef TESTS_ZORV_SUPPORT_CHECKEDCALL_H
#define TESTS_ZORV_SUPPORT_CHECKEDCALL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// The outcome of one checked call.
struct CallResult
{
    uint32_t eax = 0;   // the integer result
    uint32_t edx = 0;   // its high half, for a 64-bit result
    float real = 0;     // the float result (checkedFloatCall)
    std::string broken; // empty, or what the call broke (registers, stack, x87 state)
};

// Calls fn(args[0..count-1]), word-sized cdecl arguments, entering it with
// esp % 16 == entryMisalign (4, 8 or 12; 12 is the platform's own) and ebx,
// esi, edi, ebp holding markers; checks afterwards that they and the stack
// pointer survived and that the x87 register stack is empty (no MMX state
// left behind). Outside i386 the call is direct and only the x87 check runs.
CallResult checkedCall(const void* fn, const uintptr_t* args, int count, int entryMisalign);
// The same for a kernel returning a float (in st(0) on i386, popped by the
// trampoline before the x87 check).
CallResult checkedFloatCall(const void* fn, const uintptr_t* args, int count, int entryMisalign);

// True when every x87 register is tagged empty.
bool x87StackEmpty();

// Memory of `bytes` usable bytes, placed so that its last byte (front
// false) or its first byte (front true) touches a PROT_NONE page.
class GuardedBuffer
{
public:
    GuardedBuffer(size_t bytes, bool front);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() const { return start_; }
    size_t size() const { return bytes_; }

private:
    uint8_t* map_ = nullptr;
    size_t mapBytes_ = 0;
    uint8_t* start_ = nullptr;
    size_t bytes_ = 0;
};

// A block of rows elements of `width` samples (elemBytes each), rows
// `stride` samples apart (negative: rows go downward in memory), inside a
// guarded buffer so that the byte after the last one read (front false) or
// before the first one read (front true) is inaccessible. origin() is row 0,
// column 0; the read extent is columns left..width-1+right of rows
// top..rows-1+bottom, relative to it.
struct GuardedBlock
{
    GuardedBlock(int width, int rows, int stride, int elemBytes, bool front, int left = 0, int right = 0, int top = 0,
                 int bottom = 0);
    uint8_t* origin() const { return origin_; }

    GuardedBuffer buffer;
    uint8_t* origin_;
};

} // namespace testsupport

#endif
