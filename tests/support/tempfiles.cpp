/*
 * Two path lists delete test files: a gtest listener goes through one after each test, an exit
 * handler through the other. Each list is created together with its hook when the first path is
 * recorded.
 */
#include "tests/support/tempfiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testsupport {

namespace {

class TempFileSweeper : public ::testing::EmptyTestEventListener
{
public:
    std::vector<std::string> paths;

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        // A skipped test has not failed, so its files go too.
        if (!info.result()->Failed())
            for (const std::string& path : paths)
                remove(path.c_str());
        // Cleared after a failure too, or the next passing test would delete the kept files.
        paths.clear();
    }
};

TempFileSweeper& sweeper()
{
    static TempFileSweeper* instance = [] {
        TempFileSweeper* s = new TempFileSweeper;   // owned by the listener list
        ::testing::UnitTest::GetInstance()->listeners().Append(s);
        return s;
    }();
    return *instance;
}

std::vector<std::string>& shared_files()
{
    static std::vector<std::string>* files = [] {
        auto* f = new std::vector<std::string>;   // lives until the exit handler ran
        // atexit takes a plain function pointer, so the lambda captures nothing and fetches the
        // list through shared_files().
        std::atexit([] {
            for (const std::string& path : shared_files())
                remove(path.c_str());
        });
        return f;
    }();
    return *files;
}

} // namespace

void removeAtExit(const std::string& path)
{
    shared_files().push_back(path);
}

void removeWhenPassed(const std::string& path)
{
    sweeper().paths.push_back(path);
}

} // namespace testsupport
