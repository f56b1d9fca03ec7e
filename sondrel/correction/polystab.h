// Stabilising a polynomial by reflecting its roots into the unit circle.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// polystab(a) -> b ("toolbox/signal/polystab").
//   a  a vector (row or column) of polynomial coefficients, highest power first:
//      [a1 a2 ... an+1] is a1*z^n + ... + an+1, the same order as a filter denominator
//      a1 + a2*z^-1 + ... + an+1*z^-n. Real or complex.
//   b  a row in the same order: every root r of a with |r| > 1 replaced by 1/conj(r);
//      roots inside the circle, on it (up to rounding) and at 0 are kept. b has the
//      leading coefficient of a; leading zeros of a are dropped, so b has as many
//      elements as a has from its first non-zero one on. A real a gives a real b, a
//      complex a (a non-zero imaginary part anywhere) a complex b.
//   A single coefficient comes back as it is.
// Errors: an all-zero a of two or more elements (or an empty a) has no leading
// coefficient: the matrix layer's index error ("Index exceeds matrix dimensions: ...").
// A non-vector a, or NaN or Inf among the coefficients, raises the roots error. An order
// over the budget (sondrel/frame/budget.h) is refused before the roots are sought:
// "polystab: the order of a must be at most 256, not 546."
M<double> polystab(const M<double>& a);

}  // namespace sondrel
