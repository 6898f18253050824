// The library's allocator wrapped at link time (a test program links with
// -Wl,--wrap=_Z11yatz_malloci -Wl,--wrap=_Z9yatz_freePv and this support
// file): the tests see every block handed out and can refuse the n-th one.
#ifndef TESTS_YATZ_SUPPORT_ALLOCWRAP_H
#define TESTS_YATZ_SUPPORT_ALLOCWRAP_H

#include <map>
#include <vector>

// What the wrapped allocator saw.
struct Allocations
{
    int                  calls = 0;
    int                  fail_at = -1; // the call number that returns null
    std::map<void*, int> live;         // block -> size
    int                  foreign_frees = 0;
    std::vector<int>     sizes;

    void reset(int fail = -1)
    {
        calls = 0;
        fail_at = fail;
        sizes.clear();
        foreign_frees = 0;
    }
};
extern Allocations g_alloc;

#endif
