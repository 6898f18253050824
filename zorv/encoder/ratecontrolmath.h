// Arithmetic shared by the rate controller's parts: clipping, the QP /
// qscale conversions and the soft clip of a qscale into its limits.
#ifndef ZORV_ENCODER_RATECONTROLMATH_H
#define ZORV_ENCODER_RATECONTROLMATH_H

#include <cmath>

#include "zorv/common/common.h"

namespace zorv {
namespace rcmath {

template<typename T>
inline T clipTo(T lo, T hi, T v) { return v < lo ? lo : v > hi ? hi : v; }

inline double qscale(double qp) { return zorv_qp2qScale(qp); }
inline double qpOf(double q) { return zorv_qScale2qp(q); }

// A sigmoid in the log domain that maps any qscale into [lo, hi] without a
// hard edge; lo when the limits meet.
inline double softClip(double q, double lo, double hi)
{
    if (lo == hi)
        return lo;
    const double a = std::log(lo), b = std::log(hi);
    const double x = (std::log(q) - a) / (b - a) - 0.5;
    return std::exp(a + (b - a) / (1 + std::exp(-4 * x)));
}

} // namespace rcmath
} // namespace zorv

#endif
