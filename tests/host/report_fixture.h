// A synthetic calibration for the report: a target with its low-frequency roll-off, two
// measured responses with room modes and a treble tilt, banks that correct most of it,
// impulse responses with their analysis windows and a falling per-pass error. Everything
// on the 4096-bin grid at 48 kHz, and consistent the way the correction solver's results
// are (the predicted response is the measurement times the designed filter).
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "host/report/report.h"
#include "sondrel/frame/arith.h"
#include "tests/calibration/bank_fixture.h"

namespace sondrel::test {

inline host::ReportData synthetic_report() {
  host::ReportData d;
  d.title = "Sondrel calibration (synthetic)";
  d.source = "a synthetic room";
  d.Fs = 48000;
  d.LFLimit = 30;
  d.HFLimit = 16000;
  d.AveFreq = 120;
  d.TransitionF = 250;
  d.MaxBoostLF = 6;
  d.MaxBoostHF = 3;
  d.MaxTime = 0.02;

  // Paths that cut the modes and lift the treble, as a design would.
  const FixedBank left =
      resonator_bank({{65, 0.997, -0.55}, {180, 0.99, 0.5}, {2000, 0.9, 0.35}, {9000, 0.8, -0.25}}, 1, 0.9);
  const FixedBank right = resonator_bank({{90, 0.996, -0.45}, {400, 0.98, 0.3}, {5000, 0.85, 0.4}}, 1, 32767.0 / 32768);
  d.left = parallel(left);
  d.right = parallel(right);

  const index_t n = host::report_bins;
  std::vector<double> w(static_cast<std::size_t>(n));
  for (index_t k = 1; k <= n; ++k) w[static_cast<std::size_t>(k - 1)] = pi * static_cast<double>(k - 1) / 4096;
  const M<double> HL = fixed_response(left, w), HR = fixed_response(right, w);

  d.ITF = M<double>(1, n);
  d.LTF = M<double>(n, 1);
  d.RTF = M<double>(n, 1);
  for (index_t k = 1; k <= n; ++k) {
    const double f = static_cast<double>(k - 1) * d.Fs / 8192;
    const double hp2 = std::pow(f / 40, 2) / std::sqrt(1 + std::pow(f / 40, 4));
    const double hp4 = std::pow(f / 20, 4) / std::sqrt(1 + std::pow(f / 20, 8));
    d.ITF(k) = hp2 * hp4;
    // The room: what the banks would take back, a slow ripple and a roll-off at both ends.
    const double ripple = 1 + 0.08 * std::sin(std::log(f + 1) * 7);
    const double ends =
        std::pow(f / 35, 4) / std::sqrt(1 + std::pow(f / 35, 8)) / std::sqrt(1 + std::pow(f / 18000, 8));
    d.LTF(k) = 0.03 * ripple * ends / std::abs(HL.z(k) / left.Gain);
    d.RTF(k) = 0.025 * (2 - ripple) * ends / std::abs(HR.z(k) / right.Gain);
  }
  // The level-normalised display curves and predicted responses as the solver gives them.
  auto mean_in_band = [&](const M<double>& tf) {
    double num = 0, den = 0;
    for (index_t k = 1; k <= n; ++k) {
      const double f = static_cast<double>(k - 1) * d.Fs / 8192;
      if (f < d.LFLimit || f > d.HFLimit) continue;
      num += tf(k) / f;
      den += 1 / f;
    }
    return num / den;
  };
  const double ml = mean_in_band(d.LTF), mr = mean_in_band(d.RTF);
  d.LTF2 = M<double>(n, 1);
  d.RTF2 = M<double>(n, 1);
  d.LResponse = M<double>(n, 1);
  d.RResponse = M<double>(n, 1);
  for (index_t k = 1; k <= n; ++k) {
    const double l = d.LTF(k) / ml * right.Gain, r = d.RTF(k) / mr * left.Gain;
    d.LTF2(k) = 20 * std::log10(l);
    d.RTF2(k) = 20 * std::log10(r);
    d.LResponse(k) = 20 * std::log10(l * std::abs(HL.z(k)));
    d.RResponse(k) = 20 * std::log10(r * std::abs(HR.z(k)));
  }
  // The verified responses: the predicted ones with what analysing the corrected impulse
  // response again adds, a little ripple and a shallower treble.
  d.LVerified = d.LResponse;
  d.RVerified = d.RResponse;
  for (index_t k = 1; k <= n; ++k) {
    const double f = static_cast<double>(k - 1) * d.Fs / 8192;
    d.LVerified(k) += 0.25 * std::sin(std::log(f + 1) * 11) - 0.3 * f / 24000;
    d.RVerified(k) += 0.25 * std::cos(std::log(f + 1) * 9) - 0.2 * f / 24000;
  }

  // Impulse responses: a band-limited peak with a decaying tail and one reflection.
  d.ImpulseResponse = M<double>(8192, 2);
  const index_t peak[2] = {412, 397};
  for (index_t c = 1; c <= 2; ++c) {
    unsigned long long s = 12345 + static_cast<unsigned long long>(c);
    for (index_t k = 1; k <= 8192; ++k) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      const double noise = (static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5) * 2e-3;
      const double t = static_cast<double>(k - peak[c - 1]);
      double v = noise;
      if (t >= -6) v += std::exp(-std::fabs(t) / (t < 0 ? 1.5 : 9)) * std::cos(0.55 * t) * (c == 2 ? -1 : 1);
      if (t >= 0) v += 0.15 * std::exp(-t / 700) * std::sin(0.031 * t) * (c == 2 ? -1 : 1);
      const double tr = t - 260 - 20 * static_cast<double>(c);
      if (tr >= -4) v += 0.3 * std::exp(-std::fabs(tr) / 5) * std::cos(0.5 * tr);
      d.ImpulseResponse(k, c) = v;
    }
  }
  d.Lxmin = static_cast<double>(peak[0] - 35);
  d.Rxmin = static_cast<double>(peak[1] - 35);
  d.Lxmax = d.Rxmax = std::round(d.Fs * d.MaxTime);

  const double nan = std::nan("");
  d.Lerror = M<double>::row({nan, 1.93, 1.21, 0.86, 0.61, 0.47});
  d.Rerror = M<double>::row({nan, 2.10, 1.37, 0.95, 0.70, 0.55});
  d.MaxdBerror = 0.5;
  d.passes = 6;
  d.notes = {{"filter order", "8"}, {"FIR length", "65536 taps"}};
  d.version = "0.1.0";
  d.date_utc = "2026-12-23 16:46:41 UTC";
  d.command_line = "sondrel calibrate --out 'out/my room'";
  d.settings = {{"analysis.CornerF", "40", "corner frequency of the target's bass roll-off in Hz"},
                {"design.TransitionF", "250", "frequency separating the boost limits in Hz"},
                {"design.MaxBoostLF", "6", "largest boost up to TransitionF in dB"},
                {"design.MaxBoostHF", "3", "largest boost above TransitionF in dB"},
                {"design.FilterOrder", "8", "order of each channel's filter"}};
  d.left_peak_sample = 1105;
  d.right_peak_sample = 1126;
  d.right_inverted = true;
  return d;
}

}  // namespace sondrel::test
