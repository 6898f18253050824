/*
 * Holds one mutex-guarded vector of kernel calls; readers take a full copy, so later calls or a
 * clear do not change what a test already holds.
 */
#include "tests/yatz/doubles/kernelargs.h"

#include <mutex>

namespace yatztest {

namespace {

std::mutex& argsLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<KernelCall>& argsLog()
{
    static std::vector<KernelCall> calls;
    return calls;
}

} // namespace

std::vector<KernelCall> recordedKernelCalls()
{
    std::lock_guard<std::mutex> hold(argsLock());
    return argsLog();
}

void clearKernelCalls()
{
    std::lock_guard<std::mutex> hold(argsLock());
    argsLog().clear();
}

} // namespace yatztest
