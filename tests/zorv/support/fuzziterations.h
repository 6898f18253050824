// How many cases a reader's mutation driver runs: a few hundred by default,
// enough for every test run (the sanitized one too), or the count in
// ZORV_FUZZ_ITERATIONS for a long search (scripts/fuzz-zorv-readers.sh).
#ifndef TESTS_ZORV_SUPPORT_FUZZITERATIONS_H
#define TESTS_ZORV_SUPPORT_FUZZITERATIONS_H

#include <cstdlib>

namespace zorv_test {

inline int fuzzIterations(int defaultCount)
{
    const char* v = std::getenv("ZORV_FUZZ_ITERATIONS");
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 && n < 1000000000 ? (int)n : defaultCount;
}

} // namespace zorv_test

#endif
