// The names of the SIMD pixel kernels and predictors (pixel_simd.cpp), so
// that the table tests can say which member a slot holds.
#ifndef TESTS_YATZ_DOUBLES_PIXEL_SIMD_H
#define TESTS_YATZ_DOUBLES_PIXEL_SIMD_H

#include <string>

namespace yatztest {

// The name of the SIMD pixel kernel or predictor at fn (from the lists of
// yatz/common/x86/pixel.h and predict.h), or an empty string for any other.
std::string simdMemberName(const void* fn);

} // namespace yatztest

#endif
