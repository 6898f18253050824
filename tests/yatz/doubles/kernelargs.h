// Names of the SIMD pixel kernels and predictors for the table tests, and
// the argument log the composed-kernel tests read. No kernel linked into a
// test program logs to it, so those tests see it empty and check the real
// members' results instead.
#ifndef TESTS_YATZ_DOUBLES_KERNELARGS_H
#define TESTS_YATZ_DOUBLES_KERNELARGS_H

#include <string>
#include <vector>

namespace yatztest {

struct KernelCall
{
    std::string name;
    std::vector<const void*> pointers;
    std::vector<long long> values;
};

std::vector<KernelCall> recordedKernelCalls();
void clearKernelCalls();

// The name of the SIMD pixel kernel or predictor at fn (from the lists of
// yatz/common/x86/pixel.h and predict.h), or an empty string for any other.
std::string simdMemberName(const void* fn);

} // namespace yatztest

#endif
