// The limit a correction design of a wanted curve can reach: a minimum-phase filter of
// exactly the wanted dB curve (by the real cepstrum on a dense grid), run through the same
// verified analysis as a designed bank (the design's 8192-sample response filtered by it,
// the first 8192 output samples analysed again and compared with the target).
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "sondrel/calibration/design.h"
#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/detail/distance.h"
#include "sondrel/frame/fft.h"
#include "sondrel/frame/frame.h"

namespace sondrel::test {

// The first `taps` samples of the minimum-phase impulse response whose magnitude is
// `wanted_db` (4096 values at f(k) = (k-1)*rate/8192), linearly interpolated onto an
// n-point grid (n a power of two, a multiple of 8192; the last value held up to rate/2).
inline std::vector<double> minimum_phase_fir(const std::vector<double>& wanted_db, std::size_t taps,
                                             std::size_t n = 65536) {
  const std::size_t half = n / 2, ratio = n / 8192;
  std::vector<std::complex<double>> spectrum(half + 1);
  for (std::size_t m = 0; m <= half; ++m) {
    const double at = static_cast<double>(m) / static_cast<double>(ratio);  // in grid bins (0-based)
    const auto k = static_cast<std::size_t>(at);
    const double db = k + 1 < wanted_db.size()
                          ? wanted_db[k] + (at - static_cast<double>(k)) * (wanted_db[k + 1] - wanted_db[k])
                          : wanted_db.back();
    spectrum[m] = db * std::log(10.0) / 20;  // the log magnitude
  }
  std::vector<double> cepstrum(n);
  irdft(spectrum.data(), cepstrum.data(), static_cast<index_t>(n));
  for (double& c : cepstrum) c /= static_cast<double>(n);
  // The causal fold: the minimum-phase log spectrum's cepstrum.
  for (std::size_t q = 1; q < half; ++q) cepstrum[q] *= 2;
  for (std::size_t q = half + 1; q < n; ++q) cepstrum[q] = 0;
  rdft(cepstrum.data(), spectrum.data(), static_cast<index_t>(n));
  for (auto& s : spectrum) s = std::exp(s);
  std::vector<double> h(n);
  irdft(spectrum.data(), h.data(), static_cast<index_t>(n));
  h.resize(taps);
  for (double& v : h) v /= static_cast<double>(n);
  return h;
}

// The verified distance to the target of channel `c` (0 left, 1 right) of `d` corrected by
// the minimum-phase filter of exactly its wanted curve; NaN when it cannot be analysed.
inline double limit_verified_db(const Design& d, const Settings& s, int c) {
  const ChannelDesign& ch = c == 0 ? d.left : d.right;
  const std::vector<double>& ir = c == 0 ? d.impulse_responses.left : d.impulse_responses.right;
  const std::size_t n = analysis_samples;
  const std::vector<double> h = minimum_phase_fir(ch.wanted_db, n);
  std::vector<double> corrected(n, 0.0);
  for (std::size_t i = 0; i < n && i < ir.size(); ++i) {
    if (ir[i] == 0) continue;
    for (std::size_t j = 0; i + j < n; ++j) corrected[i + j] += ir[i] * h[j];
  }
  try {
    const detail::Grid grid = detail::calibration_grid(d.rate);
    const detail::ChannelAnalysis v = detail::analyse_channel(corrected, grid, d.rate, s, "limit");
    const std::vector<double> magnitude = detail::values_of(abs(v.TF));
    std::vector<double> curve(magnitude.size());
    for (std::size_t k = 0; k < curve.size(); ++k) curve[k] = 20 * std::log10(magnitude[k]);
    return detail::distance_to_target_db(curve, d.target, d.frequencies_hz, s.design.band);
  } catch (const Error&) {
    return std::nan("");
  }
}

}  // namespace sondrel::test
