// Argument log of the SIMD kernel stand-ins: each stand-in logs its name in
// the call log (calllog.h) and its pointer and integer arguments here, so
// tests of composed kernels can check which kernel ran with what.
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

// Logs the call (and its name in the call log); returns the number of
// kernel calls logged since the last clear, this one included. Metric
// stand-ins return that number, so results tell the calls apart.
int recordKernelCall(const char* name, std::vector<const void*> pointers, std::vector<long long> values);
std::vector<KernelCall> recordedKernelCalls();
// Clears this log and the call log.
void clearKernelCalls();

// The name of the SIMD pixel kernel or predictor at fn (from the lists of
// yatz/common/x86/pixel.h and predict.h), or an empty string for any other.
std::string simdMemberName(const void* fn);

} // namespace yatztest

#endif
