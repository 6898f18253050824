#include "tests/yatz/doubles/kernelargs.h"

#include "tests/yatz/doubles/calllog.h"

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

int recordKernelCall(const char* name, std::vector<const void*> pointers, std::vector<long long> values)
{
    recordCall(name);
    std::lock_guard<std::mutex> hold(argsLock());
    argsLog().push_back(KernelCall{name, std::move(pointers), std::move(values)});
    return (int)argsLog().size();
}

std::vector<KernelCall> recordedKernelCalls()
{
    std::lock_guard<std::mutex> hold(argsLock());
    return argsLog();
}

void clearKernelCalls()
{
    clearRecordedCalls();
    std::lock_guard<std::mutex> hold(argsLock());
    argsLog().clear();
}

} // namespace yatztest
