// The refined design of one channel's correction bank: the seed's shipped bank as the start,
// then all its sections' poles and numerators and its direct term fitted together to the
// wanted correction in dB over the corrected band (weighted nonlinear least squares,
// Levenberg-Marquardt, every pole pair kept inside refined_pole_radius by a tanh map of the
// stability triangle), with a penalty that holds the bank's gain within the boost limits;
// for fixed-point coefficients then brought to the 2^-14 grid by a search over the
// neighbouring grid points (not plain rounding) that keeps every pole inside.
//
//   sondrel::Settings s;
//   s.design.method = sondrel::DesignMethod::refined;           // what design() runs
//   sondrel::Design d = sondrel::design(responses, rate, s);
//   // d.left.method: what designed the shipped left bank (the seed's when the refined one
//   // is not closer to the target); d.left.distance.seed_verified_db: the seed's figure.
//
//   // One channel by hand, from the seed's bank (unit level gain):
//   sondrel::RefinedChannel r = sondrel::refine_channel(wanted_db, f_hz, s.design, AQ, BQ, K);
//   // r.A, r.B: S-by-3 rows; r.K: the direct term; r.fit_before_db, r.fit_after_db
//
// The calibration flow (design()) keeps a refined bank only when it keeps the boost limits
// as it ships (boost_limits.h, the same check as the seed's) and its verified distance to
// the target is smaller than the seed's; otherwise the channel ships the seed's bank.
#pragma once

#include <vector>

#include "sondrel/calibration/settings.h"
#include "sondrel/frame/matrix.h"

namespace sondrel {

// Every pole of a refined bank, fitted and quantised, lies strictly inside this radius.
// It leaves several 2^-14 steps of a2 between the poles and the unit circle, so that the
// quantised bank stays inside the seed check's bound (a pole radius below 1) with room,
// and it bounds how much a numerator's rounding is amplified near a pole (by about
// 1/(1 - radius)); poles closer to the circle fit the wanted curve no better once the
// numerators are on the grid.
inline constexpr double refined_pole_radius = 1 - 1.0 / 4096;

// A refined bank (unit level gain) and how well it fits.
struct RefinedChannel {
  M<double> A, B;  // S-by-3 rows [1 a1 a2] and [b0 b1 b2]; multiples of 2^-14 for "fixed"
  double K = 0;    // the direct term (not quantised: the level matching rounds it with the gain)
  // The root of the fit's cost, dB: the weighted (1/(f+10)) mean squared dB error over the
  // corrected band plus the boost penalty, of the start and of the result.
  double fit_before_db = 0, fit_after_db = 0;
};

// Refines the bank (A, B, K) of one channel: A, B S-by-3 rows as the seed's design gives
// them (AQ, BQ; rows [a0 a1 a2] with any a0 > 0), K its direct term. `wanted_db` and `f_hz`
// hold the wanted correction in dB and the grid in Hz at the 4096 bins of the calibration
// grid; `d` gives the corrected band (the bins nearest LFLimit to nearest HFLimit), the
// boost limits, the coefficient range and the format (d.coefficient_format: "fixed" brings
// A and B to the grid, "float" leaves them as fitted). The result never fits worse than
// the start (its cost is at most the start's; for "fixed" the quantised result is compared
// with the start, which lies on the grid). Same number of sections as the start.
RefinedChannel refine_channel(const std::vector<double>& wanted_db, const std::vector<double>& f_hz,
                              const DesignSettings& d, const M<double>& A, const M<double>& B, double K);

// The refined banks a design chooses from, with the same inputs: for "fixed" the one of
// refine_channel; for "float" the fit as it is and the same fit brought to the grid (a bank
// on the grid runs in a floating-point engine as well, and its fit to the wanted curve is
// sometimes the better one by the verified distance), in that order.
std::vector<RefinedChannel> refined_candidates(const std::vector<double>& wanted_db, const std::vector<double>& f_hz,
                                               const DesignSettings& d, const M<double>& A, const M<double>& B,
                                               double K);

}  // namespace sondrel
