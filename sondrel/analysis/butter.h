// Butterworth filter design: the option check, the analog prototype, the band
// transformations and the bilinear transformation behind butter().
//
// Coefficient rows: digital filters in ascending powers of z^-1 ([b1 b2 b3] is
// b1 + b2 z^-1 + b3 z^-2); analog filters in descending powers of s. Denominators start
// with exactly 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel {

struct IirchkResult {
  std::string btype;    // "low", "high", "bandpass" or "stop"
  bool analog = false;  // true for the "s" option
  std::string errStr;   // the message of a failed check; empty when the options are good
};

// iirchk(Wn, options...) -> btype, analog, errStr ("toolbox/signal/private/iirchk").
//   Wn       normalised cut-off: one element (low-pass by default) or two (band-pass by
//            default).
//   options  at most two texts, compared without regard to case: a band type ("high",
//            "stop", "low", "bandpass"), then optionally "s" (analog) or "z" (digital);
//            or only "s" or "z". A value that is not a text matches none of them.
// The check's messages are returned in errStr, in this order of checks:
//   "Wn must be a one or two element vector."
//   "Too many input arguments."
//   "Analog flag must be either 'z' or 's'."
//   "Option string must be one of 'high', 'stop', 'low', 'bandpass', 'z' or 's'."
//   "Filter type must be one of 'high', 'stop', 'low', or 'bandpass'."
//   "For the 'low' filter option, Wn must have 1 element."   (and 'high')
//   "For the 'bandpass' filter option, Wn must have 2 elements."   (and 'stop')
IirchkResult iirchk(const M<double>& Wn, const std::vector<M<double>>& options);

// A filter as its zeros, poles (complex, conjugate pairs adjacent) and gain k: in s for
// analog filters, k*prod(s - z)/prod(s - p); in z for digital ones.
struct ZeroPoleGain {
  std::vector<cplx> z;
  std::vector<cplx> p;
  double k = 1;
};

// buttap(n) -> z, p, k ("toolbox/signal/buttap"): the n-th order analog Butterworth
// low-pass with cut-off 1 rad/s. No zeros; poles exp(j*(pi*m/(2n) + pi/2)) for
// m = 1, 3, ..., n-1, each followed by its conjugate, then -1 when n is odd;
// k = real(prod(-p)) (1 to rounding). n: a positive integer.
ZeroPoleGain buttap(int n);

// The analog band transformations of a low-pass with cut-off 1 rad/s:
//   lp2lp ("toolbox/signal/lp2lp")  s -> s/Wo: low-pass with cut-off Wo rad/s.
//   lp2hp ("toolbox/signal/lp2hp")  s -> Wo/s: high-pass at Wo; each pole p becomes
//                                   Wo/p, and zeros at s = 0 make up the order.
//   lp2bp ("toolbox/signal/lp2bp")  s -> (s^2 + Wo^2)/(Bw*s): band-pass centred on Wo
//                                   with bandwidth Bw (rad/s); twice the order.
//   lp2bs ("toolbox/signal/lp2bs")  s -> Bw*s/(s^2 + Wo^2): band-stop, zeros at +-j*Wo.
ZeroPoleGain lp2lp(const ZeroPoleGain& lp, double Wo);
ZeroPoleGain lp2hp(const ZeroPoleGain& lp, double Wo);
ZeroPoleGain lp2bp(const ZeroPoleGain& lp, double Wo, double Bw);
ZeroPoleGain lp2bs(const ZeroPoleGain& lp, double Wo, double Bw);

// bilinear(analog, fs) -> digital ("toolbox/signal/bilinear"): s = 2*fs*(z - 1)/(z + 1),
// no prewarping inside. A root r goes to (2fs + r)/(2fs - r); zeros at infinity go to
// z = -1; k is scaled by real(prod(2fs - z)/prod(2fs - p)).
ZeroPoleGain bilinear(const ZeroPoleGain& analog, double fs);

struct ButterResult {
  M<double> num;  // numerator row
  M<double> den;  // denominator row, den(1) = 1
};

// butter(n, Wn, options...) -> num, den ("toolbox/signal/butter"); counts its own inputs
// (two plus the number of options).
//   n        filter order, a positive integer up to 500.
//   Wn       cut-off, normalised to the Nyquist frequency for digital designs (1 stands
//            for Fs/2; not checked to lie in (0, 1)), in rad/s for analog ones: one
//            element for "low" and "high", two ascending edges for "bandpass" and "stop".
//   options  as iirchk() takes them: the band type ("low" or "bandpass" by default, as
//            Wn has one or two elements; "high"; "stop"), then "z" (digital, the
//            default) or "s" (analog).
//   num, den rows of n+1 coefficients (2n+1 for "bandpass" and "stop"). Digital designs
//            prewarp with the design rate fs = 2 (u = 4*tan(pi*Wn/2)), map the analog
//            design with bilinear(), and scale num for gain 1 at the middle of the pass
//            band: w = 0 for "low" and "stop", w = pi for "high" (num = b*A(-1)/2^n with
//            b the coefficients of (1 - z^-1)^n), the centre 2*atan(sqrt(u1*u2)/4) for
//            "bandpass"; A and B there are evaluated from the poles and zeros, so the
//            gain keeps its digits when poles crowd that point. Analog numerators are
//            padded with leading zeros to the denominator's length.
// Raises iirchk()'s messages, "Filter order too large." for n > 500 and "Filter order
// must be a positive integer." for an order that is not one.
ButterResult butter(const M<double>& n, const M<double>& Wn, const std::vector<M<double>>& options = {});
// The same with one option text, as in butter(2, Wn, "high").
ButterResult butter(const M<double>& n, const M<double>& Wn, std::string_view option);

}  // namespace sondrel
