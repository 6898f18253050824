// What the checker's family lines in their own units share: the stack
// misalignments a member is entered with, in turn, and the capped failure
// list.
#ifndef TESTS_ZORV_SIMD_CHECKER_LINES_H
#define TESTS_ZORV_SIMD_CHECKER_LINES_H

#include "tests/zorv/support/checkedcall.h"

#include <string>
#include <vector>

namespace simdcheck {
namespace lines {

// esp % 16 at entry, one after another.
inline const int kMisalign[] = { 4, 8, 12 };

// Adds a failure while fewer than 40 are listed.
inline void report(std::vector<std::string>& failures, const std::string& what)
{
    if (failures.size() < 40)
        failures.push_back(what);
}

// Reports what a call broke (registers, stack, MMX state), if anything.
inline void noteBroken(const testsupport::CallResult& got, const std::string& where, std::vector<std::string>& failures)
{
    if (!got.broken.empty())
        report(failures, where + ": " + got.broken);
}

} // namespace lines
} // namespace simdcheck

#endif
