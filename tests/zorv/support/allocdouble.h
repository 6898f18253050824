// A double of the common services' allocator and logger for the programs
// that test allocation failures: linked instead of the common services'
// object, it refuses allocations on request and records every message.
#ifndef TESTS_ZORV_SUPPORT_ALLOCDOUBLE_H
#define TESTS_ZORV_SUPPORT_ALLOCDOUBLE_H

#include <string>
#include <vector>

namespace testsupport {

// Allocations still granted; -1 grants all.
extern int g_allocationsLeft;
// Every logged message as "caller|level|text".
extern std::vector<std::string> g_log;

// Grants `allowed` allocations and refuses the rest while it lives; clears
// the log.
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
