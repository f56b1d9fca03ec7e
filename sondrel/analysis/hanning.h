// The Hann window and its length check.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

struct CheckOrderResult {
  M<double> n_out;      // the length to use: n, rounded to the nearest integer if it was not one
  M<double> w;          // the window of a trivial length (0x1 for 0 or empty, [1] for 1), else 0x0
  M<double> trivalwin;  // 1 when w is already the whole answer, else 0
};

// check_order(n) -> n_out, w, trivalwin ("toolbox/signal/private/check_order").
//   n  window length: empty or a real scalar.
// Raises "Order cannot be less than zero." for n < 0 and "Order must be finite." for NaN
// or +Inf; warns "Rounding order to nearest integer." when n is not an integer.
CheckOrderResult check_order(const M<double>& n);

// hanning(n) or hanning(n, sflag) -> w ("toolbox/signal/hanning"); reads its input count.
//   n      window length, a non-negative integer (others as check_order() treats them).
//   sflag  optional text: "symmetric" (the default; also when empty or not counted) or
//          "periodic", compared without regard to case.
//   w      column of n real weights:
//            symmetric  w(k) = 0.5*(1 - cos(2*pi*k/(n+1))), k = 1..n: no zero end points,
//                       every sample from the formula (the halves are equal to rounding);
//            periodic   w(k) = 0.5*(1 - cos(2*pi*(k-1)/n)), k = 1..n: one period of the
//                       n-periodic Hann window, starting at its zero ([0; hanning(n-1)]).
//          n = 0 or empty gives a 0x1 column, n = 1 gives [1] (either sampling).
// Raises check_order()'s errors, "Sampling must be either 'symmetric' or 'periodic'"
// for any other sflag, and the budget's "hanning: n must be at most 4194304 samples, not
// N." (sondrel/frame/budget.h) before a longer window is sized.
M<double> hanning(const M<double>& n, const M<double>& sflag = M<double>());

}  // namespace sondrel
