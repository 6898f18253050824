// Test memory whose edge touches an inaccessible page, so that a kernel
// reading one byte beyond what it may read faults, and the checker's catch
// of that fault.
#ifndef TESTS_YATZ_SUPPORT_GUARDBUFFER_H
#define TESTS_YATZ_SUPPORT_GUARDBUFFER_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace yatztest {

// Where a block lies in its guarded memory: its last byte read just before
// an inaccessible page (Back), its first byte read just after one (Front),
// or `offset` bytes past a 64-byte boundary with room on both sides (Inside).
enum class Place { Back, Front, Inside };

// "end-at-guard", "start-at-guard" or "inside", for failure messages.
const char* placeName(Place p);

// A block of `rows` rows of `width` elements of `elemBytes` bytes, rows
// `stride` elements apart (negative: upwards in memory). The memory around
// the read extent is filled by the caller through data()/bytes().
class GuardedBlock
{
public:
    GuardedBlock(int width, int rows, intptr_t stride, int elemBytes, Place place, int offset = 0);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    uint8_t* origin() const { return origin_; } // row 0, element 0
    uint8_t* data() const { return data_; }     // lowest accessible byte
    size_t bytes() const { return bytes_; }     // accessible bytes from data()

private:
    uint8_t* map_ = nullptr;
    size_t mapBytes_ = 0;
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
    uint8_t* origin_ = nullptr;
};

// Runs fn; true when it completed, false when it touched inaccessible memory
// (SIGSEGV or SIGBUS), after which control returns here.
bool runCatchingFaults(const std::function<void()>& fn);

} // namespace yatztest

#endif
