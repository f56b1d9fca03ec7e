// What a correction bank does, in the terms a reader of the report uses: each section's
// resonance (frequency and Q of its pole pair), what it adds to the bank there and its
// share of the bank's paths there;
// the bank's phase and group delay over frequency; a signal run through it.
//
//   const std::vector<SectionView> rows = section_views(bank);        // one per section, bank order
//   const PhaseAndDelay pd = phase_and_delay(bank, 20, 20000, 600);   // log-spaced
//   const std::vector<double> y = run_through(bank, measured_ir);    // the corrected response
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "sondrel/calibration/parallel_bank.h"

namespace sondrel::host {

struct SectionView {
  std::size_t number = 0;  // 1-based position in the bank
  // The pole pair as an analog resonance: s = rate*ln(p) for each pole p, the natural
  // frequency |s|/(2*pi) Hz (sqrt(s1*s2)/(2*pi) for two real poles) and Q = |s|/(2*|Re s|)
  // (sqrt(s1*s2)/|s1+s2| for two real poles, at most 0.5). NaN for both when a pole is 0 or
  // lies on the negative real axis (no analog counterpart) or when the section has fewer
  // than two poles (a2 = 0).
  double frequency_hz = 0;
  double q = 0;
  // What the section does at frequency_hz, dB: the bank's gain there with it over the
  // bank's gain without it, 20*log10(|H(f)| / |H(f) - H_i(f)|) (a boost positive, a cut
  // negative; the level gain cancels). NaN with the frequency.
  double gain_db = 0;
  // Its share of the bank there: |H_i(f)| over the sum of every path's magnitude at f (each
  // section's and the direct term's), from 0 to 1. NaN with the frequency.
  double share = 0;
};

// The bank's response at each frequency (Hz), the same numbers as ParallelBank::response:
// direct + B_1/A_1 + ... in the sections' order, each B/A formed as Biquad::response forms
// it, from one z^-1 = polar(1, -w) per frequency instead of one per section (it is the same
// value for every section).
std::vector<std::complex<double>> bank_response(const ParallelBank& bank, const std::vector<double>& frequencies_hz);

// One row per section, in the bank's order. A bank of no sections gives none.
std::vector<SectionView> section_views(const ParallelBank& bank);
struct PhaseAndDelay {
  std::vector<double> frequency_hz;  // `points` values, log-spaced from lo to hi
  std::vector<double> phase_deg;     // arg H, degrees, unwrapped from lo upwards, the value at lo in (-180, 180]
  std::vector<double> delay_ms;      // group delay -d(arg H)/d(omega), ms
};
// The bank's phase and group delay (from ParallelBank::response): the group delay from the
// phase of H(f*(1+e))/H(f*(1-e)) with e = 1e-5, the phase unwrapped by the smaller turn
// between neighbouring points. 0 < lo < hi < rate/2 and points >= 2 are the caller's
// care; NaN where H is 0 or not finite.
PhaseAndDelay phase_and_delay(const ParallelBank& bank, double lo_hz, double hi_hz, std::size_t points);

// `signal` run through a copy of the bank from rest (level gain included), as many samples
// as it has.
std::vector<double> run_through(const ParallelBank& bank, const std::vector<double>& signal);

}  // namespace sondrel::host
