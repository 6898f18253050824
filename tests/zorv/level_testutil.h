// Shared by the level, validation and summary tests: a defaulted record with
// a fixed CPU mask, and capture of what the log writes to stderr.
#ifndef TESTS_ZORV_LEVEL_TESTUTIL_H
#define TESTS_ZORV_LEVEL_TESTUTIL_H

#include <gtest/gtest.h>

#include <string>

#include "zorv/zorv.h"

namespace zorv_test {

// The defaults, with the detected CPU mask replaced so texts are repeatable.
inline zorv_param defaultParam()
{
    zorv_param p;
    zorv_param_default(&p);
    p.cpuid = 0;
    return p;
}

// A record that passes validation: defaults plus a frame rate and a size.
inline zorv_param validParam(int width = 1920, int height = 1080, unsigned fps = 25)
{
    zorv_param p = defaultParam();
    p.fpsNum = fps;
    p.fpsDenom = 1;
    p.inputWidth = width;
    p.inputHeight = height;
    return p;
}

// Runs f and returns everything it wrote to stderr.
template<typename F>
std::string stderrOf(F f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

} // namespace zorv_test

#endif
