// Frequency response of a digital filter.
//
//   M<double> h = freqz(b, a, f, M<double>(48000));  // H(e^jw) at the frequencies f in Hz
#pragma once

#include <vector>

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

namespace detail {

// The list form of freqz in two parts, for a caller that evaluates several filters at the
// same frequencies (IdealTF): the same numbers as freqz(b, a, f, Fs), without its
// temporaries and with exp(i w) formed once.
//
//   const std::vector<cplx> s = unit_circle_points(f, 48000);
//   M<double> h = M<double>::complex_zeros(f.rows(), f.cols());
//   response_at_points(b, a, s, h.cx_data());   // == freqz(b, a, f, M<double>(48000)), bit for bit
//
// unit_circle_points: exp(i w) at w = 2*pi*f/Fs for every element of a real f (in its
// storage order); Fs a number. response_at_points: B/A at those points into out (as many
// values), b and a nonempty vectors, the shorter padded with zeros as freqz pads it.
std::vector<cplx> unit_circle_points(const M<double>& f, double Fs);
void response_at_points(const M<double>& b, const M<double>& a, const std::vector<cplx>& s, cplx* out);

}  // namespace detail

}  // namespace sondrel
