// Shared by the transform, quantisation, coefficient, intra and loop-filter
// kernel tests: a kernel table filled only by the portable set-ups under test,
// and reproducible random data.
#ifndef TESTS_ZORV_CODING_SUPPORT_H
#define TESTS_ZORV_CODING_SUPPORT_H

#include "zorv/common/primitives.h"
#include "tests/support/random.h"

#include <cstring>
#include <random>

namespace codingtest {

using zorv::EncoderPrimitives;
using zorv::pixel;

// A private table (not the process-wide one) so the portable kernels are
// tested whatever SIMD kernels the process installs.
inline const EncoderPrimitives& portable()
{
    static const EncoderPrimitives table = [] {
        EncoderPrimitives p;
        memset(&p, 0, sizeof(p));
        zorv::setupDCTPrimitives_c(p);
        zorv::setupIntraPrimitives_c(p);
        zorv::setupLoopFilterPrimitives_c(p);
        return p;
    }();
    return table;
}

inline int log2Of(int n)
{
    int l = 0;
    while ((1 << l) < n)
        l++;
    return l;
}

using testsupport::Random;

} // namespace codingtest

#endif
