// A stand-in for the mode decision's per-worker data: entry i holds pool
// worker i's Search. Programs that run the inter search link
// support/tld_double.cpp, which defines the access the search uses.
#ifndef TESTS_ZORV_SUPPORT_TLD_DOUBLE_H
#define TESTS_ZORV_SUPPORT_TLD_DOUBLE_H

#include <atomic>

namespace zorv {

class Search;

struct ThreadLocalData
{
    Search* search;
};

} // namespace zorv

namespace testsupport {

// Lookups through the access, by every thread.
extern std::atomic<int> g_workerSearchLookups;

} // namespace testsupport

#endif
