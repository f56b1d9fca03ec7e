// The stages of the channel design that need no fit: the weighted dB error, the
// segmentation of a residual into sign runs and their areas, the section and
// parallel-bank responses at the 4096 bins, quantising and the check of a quantised
// bank. DesignChannel and solvecorrection are built from them; tests use them to judge
// each stage on its own.
//
// Grid: bin k (k = 1..4096) of an 8192-point transform, w(k) = pi*(k-1)/4096.
#pragma once

#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel::detail {

// Bins of the responses and samples of the truncated impulse responses behind them.
inline constexpr index_t design_bins = 4096;
inline constexpr index_t impulse_length = 8192;

// Weighted dB error of a curve x (dB) over bins a..b: sum |x(k)| / (f(k) + 10), f in Hz.
// x and f are vectors holding at least b elements.
double weighted_db_error(const M<double>& x, const M<double>& f, index_t a, index_t b);

// The sign runs of a residual in dB (length L): LI(1) = 2, a boundary at every k in 2..L
// where sign(dB(k-1)) differs from sign(dB(k)) (0 dB is a sign of its own), and a closing
// boundary at L when dB(L) is not 0 dB. LI holds the LN boundaries, 1-based.
struct Segments {
  index_t LN = 1;
  std::vector<index_t> LI;
};
Segments segment_boundaries(const M<double>& dB);

// One area per segment s = 1..LN-1 (a column; 0x1 when there is none): over
// istart = LI(s) - 1 .. iend = LI(s+1) - 1, the magnitude of sum dB(k) / (f(k) + 10).
M<double> segment_areas(const M<double>& dB, const M<double>& f, const Segments& seg);

// Largest root magnitude of a coefficient row (highest power first); 0 when it has no
// root. The row must be finite.
double largest_root_magnitude(const M<double>& row);

// The response at bins 1..4096 of the 8192-sample impulse response of b/a (direct form,
// normalised by a(1)), in closed form: with h the truncated impulse response, the
// polynomial identity A(z) H8192(z) = B(z) + z^-8192 T(z), where
// T(z) = sum_j t_j z^-j and t_j = sum_{i>j} a(i+1) h(8192+j-i) (h from index 0) collects
// what the recursion would have carried past sample 8192, gives H8192 = (B + T)/A at
// every bin, where z^-8192 = 1. Complex column of 4096.
// Raises "filter: the first denominator coefficient must be non-zero." when a(1) is 0.
M<double> section_response(const M<double>& b, const M<double>& a);
// The same by its definition: filter the unit impulse, take the 8192-point transform,
// keep bins 1..4096.
M<double> section_response_by_filter(const M<double>& b, const M<double>& a);

// Response at bins 1..4096 of the parallel bank K + sum_i g*B(i,:)/A(i,:), A and B with
// one row per section; in closed form (the sum of the sections' closed forms) and by its
// definition (the summed impulse responses, one transform).
M<double> bank_response(const M<double>& A, const M<double>& B, double K, double g);
M<double> bank_response_by_filter(const M<double>& A, const M<double>& B, double K, double g);

// round(x * steps) / steps, element by element (steps 16384 for section coefficients,
// 32768 for direct terms and gains).
M<double> quantise(const M<double>& x, double steps);
double quantise(double x, double steps);

// The check of a quantised bank (AQ, BQ, KQ) whose response is H; `leftover_db` is what
// the bank leaves uncorrected, db(correction ./ H). It fails when the weighted dB error
// of `leftover_db` over Nlow..Nhigh is above `initial_error` (equality passes), when a row of AQ has a
// root of magnitude 1 or more, when an entry of columns 2..3 of AQ or any entry of BQ
// lies outside [minv, maxv], when KQ lies outside [-1, 1 - 2^-15], and when any
// coefficient, the response or the error is not finite (an undefined bank never passes).
struct BankCheck {
  bool valid = false;
  double final_error = 0;  // the weighted dB error of the left-over correction
};
BankCheck check_bank(const M<double>& AQ, const M<double>& BQ, double KQ, const M<double>& H,
                     const M<double>& leftover_db, const M<double>& f, index_t Nlow, index_t Nhigh,
                     double initial_error, double minv, double maxv);

// The section with no effect: numerator [1 0 0] over denominator [1 0 0].
bool is_pass_through(const M<double>& sos_row);

}  // namespace sondrel::detail
