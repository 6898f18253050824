// A test double of the common services' allocator and logger for programs
// that refuse allocations on purpose: it defines zorv_malloc, zorv_free and
// general_log, so a test program linking it must link nothing else that
// brings the common services' own object.
#ifndef TESTS_ZORV_SUPPORT_ALLOCDOUBLE_H
#define TESTS_ZORV_SUPPORT_ALLOCDOUBLE_H

#include <string>
#include <vector>

namespace testsupport {

extern int g_allocationsLeft;          // -1: unlimited; else how many more succeed
extern int g_allocationCalls;          // every zorv_malloc call, refused ones included
extern std::vector<std::string> g_log; // "caller|level|message" per logged line

// Refuses every allocation after the next `allowed` ones while it lives,
// and clears the log.
struct FailAllocations
{
    explicit FailAllocations(int allowed)
    {
        g_allocationsLeft = allowed;
        g_log.clear();
    }
    ~FailAllocations() { g_allocationsLeft = -1; }
};

} // namespace testsupport

#endif
