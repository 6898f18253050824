// How many cases a reader's mutation driver runs: a few hundred in CI, or as
// many as SUITE_FUZZ_CASES asks (scripts/fuzz-yatz.sh). The drivers draw
// their cases from a fixed seed, so a larger count runs the same first cases
// and then goes on; a failure names its case number for replay.
#ifndef TESTS_YATZ_SUPPORT_FUZZCASES_H
#define TESTS_YATZ_SUPPORT_FUZZCASES_H

#include <cstdlib>

namespace yatztest {

inline int fuzz_cases(int ci_cases)
{
    const char* v = getenv("SUITE_FUZZ_CASES");
    if (!v || !*v)
        return ci_cases;
    char* end;
    const long n = strtol(v, &end, 10);
    return *end || n < 1 || n > 1000000000 ? ci_cases : (int)n;
}

} // namespace yatztest

#endif
