// The program's test build runs the pass-through encoder double; the tests
// set it through ZORV_DOUBLE="delay,failAtCall" (both default 0).
#include "tests/zorv/support/encoder_double.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct PassThroughFromEnvironment
{
    PassThroughFromEnvironment()
    {
        encoder_double::passThrough.on = true;
        if (const char* v = getenv("ZORV_DOUBLE"))
            sscanf(v, "%d,%d", &encoder_double::passThrough.delay, &encoder_double::passThrough.failAtCall);
    }
} s_fromEnvironment;

} // namespace
