/*
 * Keeps one process-wide list of names behind one mutex; writers append to it, and readers get a
 * copy or a count taken under the lock.
 */
#include "tests/yatz/doubles/calllog.h"

#include <algorithm>
#include <mutex>

namespace yatztest {

namespace {

std::mutex& logLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& log()
{
    static std::vector<std::string> calls;
    return calls;
}

} // namespace

void recordCall(const char* name)
{
    std::lock_guard<std::mutex> hold(logLock());
    // Stores the characters as a std::string, so the caller's buffer need not outlive the call.
    log().emplace_back(name);
}

std::vector<std::string> recordedCalls()
{
    std::lock_guard<std::mutex> hold(logLock());
    return log();
}

int callCount(const char* name)
{
    std::lock_guard<std::mutex> hold(logLock());
    return (int)std::count(log().begin(), log().end(), name);
}

void clearRecordedCalls()
{
    std::lock_guard<std::mutex> hold(logLock());
    log().clear();
}

} // namespace yatztest
