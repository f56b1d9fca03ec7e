// Filtering and interpolation over matrix values.
#pragma once

#include <string_view>

#include "sondrel/frame/matrix.h"

namespace sondrel {

// y = filter(b, a, x): the direct-form recursion
//   a(1) y(n) = b(1) x(n) + ... + b(nb) x(n-nb+1) - a(2) y(n-1) - ... - a(na) y(n-na+1)
// with zero initial state, along a vector or down each column of a matrix; the result
// has the shape of x. Raises "filter: the first denominator coefficient must be
// non-zero." when a(1) is 0.
M<double> filter(const M<double>& b, const M<double>& a, const M<double>& x);

// Piecewise-linear interpolation of (x, y) at xi ("linear" is the only method); x
// increasing. Outside the span of x the result is NaN. Shaped like xi.
M<double> interp1(const M<double>& x, const M<double>& y, const M<double>& xi, std::string_view method = "linear");

// Phase unwrapping along a vector or down each column: jumps larger than pi are
// reduced by multiples of 2 pi.
M<double> unwrap(const M<double>& p);

}  // namespace sondrel
