// The joint fit behind the refined design: every section of a parallel bank and its direct
// term fitted together to a wanted correction in dB (weighted nonlinear least squares,
// Levenberg-Marquardt), and the search that brings the fitted coefficients to the
// fixed-point grid.
//
//   detail::FitProblem p = ...;                      // the grid, the wanted dB, weights, limits
//   detail::FitBank start = detail::FitBank::from_rows(AQ, BQ, K);
//   detail::FitBank fitted = detail::fit_bank(p, start);           // every coefficient free
//   detail::FitBank fixed = detail::quantise_bank(p, fitted);      // on the 2^-14 grid
//   double e = detail::fit_cost(p, fixed);                        // what it leaves, mean dB^2
#pragma once

#include <cstddef>
#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel::detail {

// What a bank is fitted to. All curves hold one value per bin of the calibration grid
// (w(k) = pi*(k-1)/4096, k = 1..4096).
struct FitProblem {
  std::vector<double> w;          // rad/sample, 4096 values
  std::vector<double> wanted_db;  // the wanted correction, dB, 4096 values
  // The bins the fit reads (0-based) and their weights (summing to 1): the corrected band
  // with the distance's 1/(f+10) weights, dense at low frequencies and thinned above, each
  // kept bin standing for the bins up to the next one.
  std::vector<std::size_t> bins;
  std::vector<double> weights;
  // The bank's gain may exceed limit_db by at most `boost_allowance_db` at any bin (a
  // squared penalty of weight `boost_weight` per bin beyond it).
  std::vector<double> limit_db;
  double boost_allowance_db = 0.25;
  double boost_weight = 1.0;
  double max_radius = 0;    // every pole's radius stays below this
  double coeff_min = -2;    // the range of a1, a2, b0, b1, b2
  double coeff_max = 2;     // (inclusive)
  double direct_min = -1;   // the range of the direct term
  double direct_max = 1;    // (inclusive)
  int max_iterations = 25;  // Levenberg-Marquardt steps
};

// The thinned fit bins and weights over bins lo..hi (0-based, inclusive) of a grid in Hz:
// every bin up to `dense_until`, then one bin per 1/`per_octave` octave.
void choose_fit_bins(FitProblem& p, const std::vector<double>& f_hz, std::size_t lo, std::size_t hi,
                     std::size_t dense_until, double per_octave);

// One section: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct FitSection {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// A bank: its sections and its direct term (no level gain).
struct FitBank {
  std::vector<FitSection> sections;
  double direct = 0;
  // From S-by-3 rows [a0 a1 a2] / [b0 b1 b2] (each row divided by its a0) and K.
  static FitBank from_rows(const M<double>& A, const M<double>& B, double K);
  // The rows back: A with a0 = 1, B; S-by-3 each (0-by-3 for no section).
  M<double> a_rows() const;
  M<double> b_rows() const;
};

// The largest pole radius of 1 + a1 z^-1 + a2 z^-2.
double pole_radius(double a1, double a2);

// The fit's cost: the weighted mean squared dB error over the fit bins plus the boost
// penalty over every bin; +Inf for a bank with a pole at or beyond max_radius or a
// coefficient out of range.
double fit_cost(const FitProblem& p, const FitBank& bank);

// Levenberg-Marquardt from `start` over every section's poles (radius below max_radius by
// a tanh map of the stability triangle scaled to it) and numerator and the direct term,
// the linear steps by QR. Never returns a bank of higher cost than `start` (after
// `start`'s poles are drawn inside max_radius when they lie beyond it).
FitBank fit_bank(const FitProblem& p, const FitBank& start);

// The same with the poles held: the numerators and the direct term only.
FitBank fit_numerators(const FitProblem& p, const FitBank& start);

// `bank` brought to the grid of `step` (2^-14) for a1, a2, b0, b1, b2 (the direct term
// stays free: the level matching rounds it with its gain), not by plain rounding: each
// section's poles to the grid point near them (two steps either way, farther only when
// none keeps them inside max_radius) of lowest cost with that section's numerator and the
// direct term fitted again for it; then every numerator fitted for the held poles; then the
// numerators rounded one section at a time, poles nearest the circle first, the others
// fitted again after each; then single steps on every coefficient while the cost falls.
// Every coefficient of the result is a multiple of `step` inside the range, every pole
// inside max_radius.
FitBank quantise_bank(const FitProblem& p, const FitBank& bank, double step);

}  // namespace sondrel::detail
