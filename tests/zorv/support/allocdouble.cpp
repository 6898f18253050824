/*
 * Stands in for the allocator and logger, counting calls and live blocks, refusing allocations
 * once the set budget is spent, and keeping each log line as text.
 */
#include "tests/zorv/support/allocdouble.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "zorv/common/common.h"

namespace testsupport {

int g_allocationsLeft = -1;
int g_allocationCalls = 0;
int g_liveBlocks = 0;
std::vector<std::string> g_log;
long g_firstRefusedSize = -1;

} // namespace testsupport

namespace zorv {

using namespace testsupport;

void* zorv_malloc(uint32_t size)
{
    g_allocationCalls++;
    // Zero refuses; a negative budget skips both tests and never runs down.
    if (g_allocationsLeft == 0)
    {
        if (g_firstRefusedSize < 0)
            g_firstRefusedSize = (long)size;
        return nullptr;
    }
    if (g_allocationsLeft > 0)
        g_allocationsLeft--;
    void* p = nullptr;
    // Zero bytes becomes one, so a null result always means failure.
    if (posix_memalign(&p, 32, size ? size : 1))
        return nullptr;
    g_liveBlocks++;
    return p;
}

void zorv_free(void* p)
{
    if (p)
        g_liveBlocks--;
    free(p);
}

void general_log(const zorv_param*, const char* caller, int level, const char* fmt, ...)
{
    // Longer messages are cut to 4095 characters.
    char message[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof(message), fmt, args);
    va_end(args);
    g_log.push_back(std::string(caller) + "|" + std::to_string(level) + "|" + message);
}

} // namespace zorv
