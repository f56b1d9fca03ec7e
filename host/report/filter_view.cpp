/*
 * Works out the figures that describe a correction bank: a resonance, gain and share per section,
 * phase and delay curves, and a signal passed through it. section_views finds each section's
 * resonance from its normalised denominator and then evaluates the whole bank at that frequency.
 * phase_and_delay obtains its samples through bank_response, while run_through filters with a copy
 * so the caller's bank keeps its state.
 */
#include "host/report/filter_view.h"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace sondrel::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Resonance {
  double frequency_hz = nan, q = nan;
};

// The pole pair of z^2 + a1 z + a2 as an analog resonance at `rate`.
Resonance resonance(double a1, double a2, double rate) {
  // The negated test and the finite checks together send zero, NaN and infinite coefficients to
  // the NaN result.
  if (!(a2 != 0) || !std::isfinite(a1) || !std::isfinite(a2)) return {};
  const double disc = a1 * a1 - 4 * a2;
  if (disc < 0) {
    // One pole of the conjugate pair is enough, as both give the same |s| and |Re s|. With a1 = 0,
    // a2 = 0.81 and a rate of 48000, p = 0.9i gives about 12027 Hz and Q 7.47.
    const std::complex<double> p(-a1 / 2, std::sqrt(-disc) / 2);
    const std::complex<double> s = rate * std::log(p);
    // A pole on the unit circle has no decay, and Q would divide by zero.
    if (!(s.real() != 0)) return {};
    return {std::abs(s) / (2 * std::numbers::pi), std::abs(s) / (2 * std::fabs(s.real()))};
  }
  const double root = std::sqrt(disc);
  const double p1 = (-a1 + root) / 2, p2 = (-a1 - root) / 2;
  if (!(p1 > 0 && p2 > 0)) return {};
  const double s1 = rate * std::log(p1), s2 = rate * std::log(p2);
  // With one pole inside the unit circle and one outside, the product is negative and both results
  // become NaN.
  const double w0 = std::sqrt(s1 * s2);
  if (!(std::fabs(s1 + s2) > 0)) return {};
  return {w0 / (2 * std::numbers::pi), w0 / std::fabs(s1 + s2)};
}

}  // namespace

std::vector<std::complex<double>> bank_response(const ParallelBank& bank, const std::vector<double>& frequencies_hz) {
  // The bank's own response: the same sums, its sections' quotients written out and its
  // frequencies in parts.
  return bank.response(frequencies_hz);
}

std::vector<SectionView> section_views(const ParallelBank& bank) {
  const double rate = bank.rate().hz();
  std::vector<SectionView> rows;
  for (std::size_t i = 0; i < bank.sections().size(); ++i) {
    const Biquad n = bank.sections()[i].normalised();
    const Resonance r = resonance(n.a1, n.a2, rate);
    SectionView v;
    v.number = i + 1;
    v.frequency_hz = r.frequency_hz;
    v.q = r.q;
    v.gain_db = v.share = nan;
    if (std::isfinite(r.frequency_hz)) {
      const double w = 2 * std::numbers::pi * r.frequency_hz / rate;
      // The direct path belongs to the total, so total - own is the bank without this section. A
      // total of 2 with own 1 gives 20*log10(2) = 6.02 dB.
      std::complex<double> total = bank.direct(), own = 0;
      // Magnitudes are summed without phase, so paths that cancel still count: a direct term of 1
      // and two sections of 0.5 give each section 0.25.
      double paths = std::fabs(bank.direct());
      for (std::size_t j = 0; j < bank.sections().size(); ++j) {
        const std::complex<double> h = bank.sections()[j].normalised().response(w);
        total += h;
        paths += std::abs(h);
        if (j == i) own = h;
      }
      v.gain_db = 20 * std::log10(std::abs(total) / std::abs(total - own));
      v.share = paths > 0 ? std::abs(own) / paths : nan;
    }
    rows.push_back(v);
  }
  return rows;
}

PhaseAndDelay phase_and_delay(const ParallelBank& bank, double lo_hz, double hi_hz, std::size_t points) {
  constexpr double e = 1e-5;
  PhaseAndDelay out;
  // Each point takes three slots: the frequency, then just below and just above it. Three points
  // from 20 to 20000 Hz centre on 20, 632.5 and 20000.
  std::vector<double> f(3 * points);
  for (std::size_t k = 0; k < points; ++k) {
    const double t = points > 1 ? static_cast<double>(k) / static_cast<double>(points - 1) : 0;
    const double fk = lo_hz * std::pow(hi_hz / lo_hz, t);
    out.frequency_hz.push_back(fk);
    f[3 * k] = fk;
    f[3 * k + 1] = fk * (1 - e);
    f[3 * k + 2] = fk * (1 + e);
  }
  const std::vector<std::complex<double>> H = bank_response(bank, f);
  const double rate = bank.rate().hz();
  double phase = nan;
  std::complex<double> previous = 0;
  for (std::size_t k = 0; k < points; ++k) {
    const std::complex<double> h = H[3 * k], below = H[3 * k + 1], above = H[3 * k + 2];
    const bool usable = std::isfinite(h.real()) && std::isfinite(h.imag()) && std::abs(h) > 0;
    if (!usable) {
      out.phase_deg.push_back(nan);
      out.delay_ms.push_back(nan);
      // Forgetting the phase makes the next usable point start afresh from its principal value.
      phase = nan;
      continue;
    }
    // Adds the smaller turn from the previous point: 170 to -170 degrees is a step of +20, giving
    // 190. Points must be close enough that the true turn stays under 180 degrees.
    phase = std::isfinite(phase) ? phase + std::arg(h / previous) : std::arg(h);
    previous = h;
    out.phase_deg.push_back(phase * 180 / std::numbers::pi);
    const double dw = 2 * std::numbers::pi * (2 * e * out.frequency_hz[k]) / rate;  // rad/sample
    const double turn = std::arg(above / below);
    // -turn / dw is in samples, so dividing by the rate and multiplying by 1000 gives ms: 48
    // samples at 48000 Hz is 1 ms.
    out.delay_ms.push_back(-turn / dw / rate * 1000);
  }
  return out;
}

std::vector<double> run_through(const ParallelBank& bank, const std::vector<double>& signal) {
  ParallelBank copy = bank;
  copy.reset();
  std::vector<double> out(signal.size());
  copy.process(std::span<const double>(signal), std::span<double>(out));
  return out;
}

}  // namespace sondrel::host
