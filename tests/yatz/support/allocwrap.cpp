#include "tests/yatz/support/allocwrap.h"

#include <mutex>

Allocations g_alloc;

namespace {
// Tests may allocate from several threads.
std::mutex alloc_mutex;
} // namespace

extern "C" void* __real__Z11yatz_malloci(int size);
extern "C" void  __real__Z9yatz_freePv(void* p);

extern "C" void* __wrap__Z11yatz_malloci(int size)
{
    std::lock_guard<std::mutex> lock(alloc_mutex);
    int n = g_alloc.calls++;
    g_alloc.sizes.push_back(size);
    if (n == g_alloc.fail_at)
        return nullptr;
    void* p = __real__Z11yatz_malloci(size);
    if (p)
        g_alloc.live[p] = size;
    return p;
}

extern "C" void __wrap__Z9yatz_freePv(void* p)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> lock(alloc_mutex);
    auto it = g_alloc.live.find(p);
    if (it == g_alloc.live.end())
    {
        // Never handed out: counting it instead of passing it on keeps the
        // test alive to report it.
        g_alloc.foreign_frees++;
        return;
    }
    g_alloc.live.erase(it);
    __real__Z9yatz_freePv(p);
}
