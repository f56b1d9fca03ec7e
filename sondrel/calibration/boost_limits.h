// The boost limits as the filters that ship must keep them: a correction bank's gain, its
// level gain taken out, on the calibration grid f(k) = (k-1)*rate/8192, k = 1..4096, may
// exceed MaxBoostLF at the bins up to the one nearest TransitionF, and MaxBoostHF above
// it, by no more than boost_tolerance_db; both the bank's exact response and the response
// of its exported FIR (bank_fir) are judged.
//
//   sondrel::BoostLimits limits = sondrel::boost_limits(settings.design);
//   std::vector<double> f = d.frequencies_hz;
//   sondrel::BoostCheck c = sondrel::check_boost(d.left.bank, f, limits, settings.exports.fir_taps);
//   if (!c.keeps) ...;                               // c.figures.lf_db, c.figures.hf_db
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "sondrel/calibration/parallel_bank.h"
#include "sondrel/calibration/settings.h"

namespace sondrel {

// How far a shipped filter may exceed a limit, dB.
inline constexpr double boost_tolerance_db = 0.5;

struct BoostLimits {
  Hertz transition;  // TransitionF: bins up to the one nearest it take `lf`
  Decibels lf, hf;   // MaxBoostLF, MaxBoostHF
};
BoostLimits boost_limits(const DesignSettings& design);

// The limit at every frequency of the grid `f` (Hz), dB.
std::vector<double> limit_db(std::span<const double> f, const BoostLimits& limits);

// The bank's gain in dB at every frequency f (Hz) with its level gain taken out:
// 20*log10(|H(f)| / |gain|), H the exact response (ParallelBank::response).
std::vector<double> bank_boost_db(const ParallelBank& bank, std::span<const double> f);

// The same for the FIR that the bank exports (bank_fir(bank, taps)), at the grid's 4096 bins
// (k-1)*rate/8192: the FIR's transform zero-padded to a multiple of 8192 points.
std::vector<double> fir_boost_db(const ParallelBank& bank, std::size_t taps);

// An upper bound on |H_fir(f) - H(f)| at every frequency, H the bank's exact response and
// H_fir that of bank_fir(bank, taps): the sum of |h(n)| from the first faded tap
// (taps - taps/100) on, bounded per section from its pole radius rho and its numerator:
// (|b0|+|b1|+|b2|)/|a0| times rho^(n0-2) ((n0+1)/(1-rho) + rho/(1-rho)^2). Infinite for a
// section with a pole on or outside the unit circle.
double fir_deviation_bound(const ParallelBank& bank, std::size_t taps);

// The largest boost of each region, dB (-Inf for a region with no bin).
struct BoostFigures {
  double lf_db = 0, hf_db = 0;
};
BoostFigures largest_boost(std::span<const double> boost_db, std::span<const double> f, const BoostLimits& limits);

// The bank against the limits on the grid `f` (4096 bins from 0 Hz) and through its FIR
// of `taps` taps. The FIR is judged only when the bank itself keeps the limits, and its
// response is computed only when fir_deviation_bound exceeds 1e-9 of the level gain
// (otherwise the FIR's gain is the bank's to within 1e-5 dB wherever it is above -60 dB).
struct BoostCheck {
  bool keeps = false;             // no excess beyond boost_tolerance_db, bank and FIR
  double worst_excess_db = 0;     // the largest boost - limit over both (may be negative)
  BoostFigures figures;           // the larger of the bank's and the FIR's figures
  std::vector<double> excess_db;  // per bin: max(0, boost - limit) of the bank and the FIR
};
BoostCheck check_boost(const ParallelBank& bank, std::span<const double> f, const BoostLimits& limits,
                       std::size_t taps);

}  // namespace sondrel
