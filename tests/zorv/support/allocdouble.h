// A controllable stand-in for the common services' allocator and logger, for
// the test programs that check allocation failures. Such a program links
// support/allocdouble.cpp, which defines zorv_malloc, zorv_free and
// general_log, and nothing else that needs the common services' object.
#ifndef TESTS_ZORV_SUPPORT_ALLOCDOUBLE_H
#define TESTS_ZORV_SUPPORT_ALLOCDOUBLE_H

#include <string>
#include <vector>

namespace testsupport {

extern int g_allocationsLeft;            // -1: unlimited; else how many more succeed
extern int g_allocationCalls;            // every zorv_malloc call, refused ones included
extern int g_liveBlocks;                 // allocated and not yet freed
extern std::vector<std::string> g_log;   // "caller|level|message" per line logged
extern long g_firstRefusedSize;          // bytes of the first request refused; -1 none yet

// Within its scope the allocator grants `allowed` more blocks, then refuses;
// the log starts empty.
struct FailAllocations
{
    explicit FailAllocations(int allowed)
    {
        g_allocationsLeft = allowed;
        g_log.clear();
        g_firstRefusedSize = -1;
    }
    ~FailAllocations() { g_allocationsLeft = -1; }
};

} // namespace testsupport

#endif
