/*
 * Gives the inter search each pool worker's Search by index and counts the lookups in one atomic
 * counter.
 */
#include "tests/zorv/support/tld_double.h"

#include "zorv/encoder/search.h"

namespace testsupport {

std::atomic<int> g_workerSearchLookups(0);

} // namespace testsupport

namespace zorv {

Search& workerSearch(ThreadLocalData* tld, int workerId)
{
    testsupport::g_workerSearchLookups++;
    return *tld[workerId].search;
}

} // namespace zorv
