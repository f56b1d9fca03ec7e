// Frequency response of a digital filter.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// freqz(b, a, f, Fs) -> h ("toolbox/signal/freqz"); reads its input count.
//   b, a  numerator and denominator coefficients, vectors (row or column, real or
//         complex), ascending powers of z^-1: H(z) = B(z)/A(z). Not counted: a = 1.
//   f     a frequency list: any shape other than one element, in hertz when Fs is
//         given and in radians per sample otherwise; or a point count N (exactly one
//         element, a non-negative integer). Not counted: N = 512.
//   Fs    sampling rate in hertz, a real scalar; not counted or empty: f is in radians
//         per sample.
//   h     the complex response:
//           list   the shape of f, H(e^jw) at w = 2*pi*f/Fs (or w = f); the shorter of b
//                  and a is padded with zeros to the other's length. A zero of A on the
//                  unit circle gives Inf or NaN by the division.
//           count  the column of the N values H(e^jw) at w = pi*(k-1)/N, k = 1..N, from
//                  2N-point transforms (N = 0 gives a 0x1 column).
// Raises "freqz: the coefficients must be nonempty vectors." for an empty or matrix b or
// a, "freqz: the number of points must be a non-negative integer." for a bad count and
// "freqz: the sampling rate must be a number, not a text." for a text Fs.
M<double> freqz(const M<double>& b, const M<double>& a = M<double>(1.0), const M<double>& f = M<double>(512.0),
                const M<double>& Fs = M<double>());

}  // namespace sondrel
