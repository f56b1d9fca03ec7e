// One channel's correction filter as a playback engine runs it: the parallel bank of
// second-order sections that the correction solver returns, with its level gain.
//
//   y = sum over rows i of filter(Gain*B(i,:), A(i,:), x) + K*x
//
// Each section is the direct-form difference equation with a0 = 1:
//   w_i(n) = Gain*(b0 x(n) + b1 x(n-1) + b2 x(n-2)) - a1 w_i(n-1) - a2 w_i(n-2)
// and y(n) = sum_i w_i(n) + K x(n).
//
// Errors are std::runtime_error with a text that names the bank ("the left bank: ...").
#pragma once

#include <string>
#include <string_view>

#include "sondrel/frame/matrix.h"

namespace sondrel::host {

// The bank as the solver delivers it (LA, LB, LK, LGain or RA, RB, RK, RGain).
struct Bank {
  M<double> A;      // N-by-3 denominators [a0 a1 a2], a0 = 1, multiples of 2^-14
  M<double> B;      // N-by-3 numerators [b0 b1 b2], multiples of 2^-14, Gain not folded in
  double K = 0;     // direct term, Gain folded in, a multiple of 2^-15
  double Gain = 1;  // level gain, a multiple of 2^-15, at most 1
};

// The scaling of the fixed-point steps: section coefficients are integers / 2^14, the
// direct term and the gain integers / 2^15.
inline constexpr double section_scale = 16384.0;
inline constexpr double direct_scale = 32768.0;

// A bank from the solver's result values; K and Gain must be 1x1. Checked as check_bank
// does. `name` ("left", "right") names the bank in error texts.
Bank make_bank(const M<double>& A, const M<double>& B, const M<double>& K, const M<double>& Gain,
               std::string_view name);

// Refuses a bank that an engine cannot run as written:
//   "the NAME bank: A is RxC and B is RxC; both must be N-by-3"
//   "the NAME bank: A(i,j) is not finite" (likewise B, K, Gain)
//   "the NAME bank: section i has a0 = V; the engine form needs a0 = 1"
//   "the NAME bank: section i is unstable (a pole on or outside the unit circle: a1 = V, a2 = V)"
// A bank of no sections (0-by-3 or 0-by-0 A and B) is the direct term alone.
void check_bank(const Bank& bank, std::string_view name);

// Complex response at the angular frequencies w (rad/sample, any vector shape): a complex
// column of numel(w) values, K + sum_i Gain*B_i(e^jw)/A_i(e^jw) evaluated directly.
M<double> bank_response(const Bank& bank, const M<double>& w);

// The first n samples of the impulse response (the difference equation run on a unit
// impulse), a real column; n >= 0.
M<double> bank_impulse(const Bank& bank, index_t n);

// Energy of the impulse response from sample n+1 on (what a cut after n taps drops),
// relative to the energy of the whole response, in dB: 10*log10(tail/total). -Inf when the
// tail is exactly 0 (no sections) or the whole response is 0. The infinite sums are
// evaluated exactly through the sections' state after n samples and the bank's
// observability Gramian; needs a stable bank (check_bank).
double bank_tail_db(const Bank& bank, index_t n);

}  // namespace sondrel::host
