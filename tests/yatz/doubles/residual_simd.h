// The names of the SIMD transform, scan and quantisation kernels
// (residual_simd.cpp).
#ifndef TESTS_YATZ_DOUBLES_RESIDUAL_SIMD_H
#define TESTS_YATZ_DOUBLES_RESIDUAL_SIMD_H

#include <string>

namespace yatztest {

// The name of the residual kernel at fn, or "" when fn is none of them.
std::string residualMemberName(const void* fn);

} // namespace yatztest

#endif
