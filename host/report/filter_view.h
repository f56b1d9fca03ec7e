// What a correction bank does, in the terms a reader of the report uses: each section's
// resonance (frequency and Q of its pole pair), its gain there and its share of the bank;
// the bank's phase and group delay over frequency; a signal run through it.
//
//   const std::vector<SectionView> rows = section_views(bank);        // one per section, bank order
//   const PhaseAndDelay pd = phase_and_delay(bank, 20, 20000, 600);   // log-spaced
//   const std::vector<double> y = run_through(bank, measured_ir);    // the corrected response
#pragma once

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
  // |B/A| of this section alone at frequency_hz, the level gain taken out, dB (NaN with the
  // frequency).
  double gain_db = 0;
  // This section's part of the bank: the energy of its impulse response over the sum of
  // the energies of every section's impulse response and of the direct term's (K^2), so
  // that the sections' shares and the direct term's add up to 1.
  double share = 0;
};

// One row per section, in the bank's order. A bank of no sections gives none.
std::vector<SectionView> section_views(const ParallelBank& bank);
// The direct term's share of the bank, as SectionView::share (1 for a bank of no sections
// and K != 0; 0 when the bank is all zero).
double direct_share(const ParallelBank& bank);

// The energy of one section's impulse response from rest, sum of h(n)^2 over n >= 0, in
// closed form (the section's autocorrelation at lags 0 and 1); +Inf for an unstable one.
double section_energy(const Biquad& section);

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
