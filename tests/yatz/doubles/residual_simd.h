// The stand-ins of the SIMD transform, scan, quantisation and deblocking
// kernels (residual_simd.cpp): each logs its name and arguments in the
// kernel log (kernelargs.h) and changes nothing; those with a result return
// the call's number in the log.
#ifndef TESTS_YATZ_DOUBLES_RESIDUAL_SIMD_H
#define TESTS_YATZ_DOUBLES_RESIDUAL_SIMD_H

#include <string>

namespace yatztest {

// The name of the residual-kernel stand-in at fn, or "" when fn is none of them.
std::string residualStandInName(const void* fn);

} // namespace yatztest

#endif
