/*
 * Lays a test block against an inaccessible page and turns the fault of an access beyond it into a
 * return value. The constructor maps whole pages with a forbidden page at each end and places the
 * block between them as its Place asks. runCatchingFaults then runs the kernel under temporary
 * signal handlers, which jump back to it through the shared faultReturn.
 */
#include "tests/yatz/support/guardbuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace yatztest {

namespace {

size_t pageSize()
{
    return (size_t)sysconf(_SC_PAGESIZE);
}

// One jump target serves the whole process, so calls of runCatchingFaults must neither nest nor
// overlap between threads.
sigjmp_buf faultReturn;

void onFault(int)
{
    siglongjmp(faultReturn, 1);
}

} // namespace

GuardedBlock::GuardedBlock(int width, int rows, intptr_t stride, int elemBytes, Place place, int offset)
{
    // The read extent in bytes and the origin's distance from its start.
    const intptr_t span = (intptr_t)(rows - 1) * stride;
    // With a negative stride the origin is not the lowest byte: 4 rows at stride -16 with one-byte
    // elements give low = -48, so the origin lies 48 bytes past start.
    const intptr_t low = (span < 0 ? span : 0) * elemBytes;
    const size_t extent = (size_t)((span < 0 ? -span : span) + width) * (size_t)elemBytes;
    const size_t page = pageSize();
    const size_t slack = place == Place::Inside ? 128 + (size_t)offset : 0;
    const size_t pages = (extent + 2 * slack + page - 1) / page;
    mapBytes_ = (pages + 2) * page;
    void* m = mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        perror("mmap");
        abort();
    }
    map_ = (uint8_t*)m;
    mprotect(map_, page, PROT_NONE);
    mprotect(map_ + (pages + 1) * page, page, PROT_NONE);
    uint8_t* first = map_ + page;
    uint8_t* end = map_ + (pages + 1) * page;
    uint8_t* start; // the lowest byte of the read extent
    if (place == Place::Back)
        start = end - extent;
    else if (place == Place::Front)
        start = first;
    else
        start = first + 64 + offset;
    data_ = first;
    bytes_ = (size_t)(end - first);
    origin_ = start - low;
}

GuardedBlock::~GuardedBlock()
{
    munmap(map_, mapBytes_);
}

bool runCatchingFaults(const std::function<void()>& fn)
{
    struct sigaction action = {}, oldSegv, oldBus;
    action.sa_handler = onFault;
    sigemptyset(&action.sa_mask);
    // Keeps the signal unblocked while the handler runs, because the handler jumps out instead of
    // returning.
    action.sa_flags = SA_NODEFER;
    sigaction(SIGSEGV, &action, &oldSegv);
    sigaction(SIGBUS, &action, &oldBus);
    bool completed = true;
    if (sigsetjmp(faultReturn, 1) == 0)
        fn();
    else
        completed = false;
    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGBUS, &oldBus, nullptr);
    return completed;
}

const char* placeName(Place p)
{
    return p == Place::Back ? "end-at-guard" : p == Place::Front ? "start-at-guard" : "inside";
}

} // namespace yatztest
