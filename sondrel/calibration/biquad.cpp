/*
 * Designs second-order sections, judges their stability, evaluates their response and runs them
 * over samples. Each design checks its arguments first and throws SettingsError before any
 * coefficient is computed, then returns coefficients whose a0 is generally not 1. The division by
 * a0 happens in normalised(), which both the stability test and the BiquadFilter constructor use,
 * so the running filter needs no a0. The process and add_to calls all go through step(), which
 * carries the filter's state from one sample, and one block, to the next.
 */
#include "sondrel/calibration/biquad.h"

#include <cmath>
#include <numbers>
#include <string>

#include "sondrel/frame/complex_steps.h"

namespace sondrel {

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

std::string value_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  return number_text(v);
}

// The test is negated so that a NaN frequency fails it too. Both ends are excluded because sin(w)
// is 0 there in exact arithmetic, which makes alpha 0 and puts the poles on the unit circle.
void check_frequency(const char* design, Hertz f, SampleRate fs) {
  if (!(f.hz > 0 && f.hz < fs.nyquist().hz))
    throw SettingsError(std::string("a ") + design + " section needs 0 Hz < f < " + number_text(fs.nyquist().hz) +
                        " Hz at " + number_text(fs.hz()) + " Hz, not " + value_text(f.hz) + " Hz");
}

void check_quality(const char* design, double q) {
  if (!(q > 0 && std::isfinite(q)))
    throw SettingsError(std::string("a ") + design + " section needs a finite quality above 0, not " + value_text(q));
}

void check_gain(const char* design, Decibels gain) {
  if (!std::isfinite(gain.db))
    throw SettingsError(std::string("a ") + design + " section needs a finite gain in dB, not " + value_text(gain.db));
}

}  // namespace

bool Biquad::is_stable() const noexcept {
  for (double c : {b0, b1, b2, a0, a1, a2})
    if (!std::isfinite(c)) return false;
  // Tested before normalised() divides by it. The quotients need their own finite check below,
  // since a tiny a0 can overflow them: 1 / 1e-310 is Inf.
  if (a0 == 0) return false;
  const Biquad n = normalised();
  for (double c : {n.b0, n.b1, n.b2, n.a1, n.a2})
    if (!std::isfinite(c)) return false;
  // z^2 + a1 z + a2 has both roots strictly inside the unit circle exactly when
  // |a2| < 1 and |a1| < 1 + a2 (the stability triangle).
  return std::fabs(n.a2) < 1 && std::fabs(n.a1) < 1 + n.a2;
}

Biquad Biquad::normalised() const { return {b0 / a0, b1 / a0, b2 / a0, 1, a1 / a0, a2 / a0}; }

std::complex<double> Biquad::response(std::complex<double> z1, std::complex<double> z2) const {
  // The quotient written out: the compiler's own, bit for bit, without a call to its
  // run-time routine for every section and frequency.
  return detail::quotient(b0 + b1 * z1 + b2 * z2, a0 + a1 * z1 + a2 * z2);
}

std::complex<double> Biquad::response(double w) const {
  const std::complex<double> z1 = std::polar(1.0, -w);  // z^-1 on the unit circle
  return response(z1, z1 * z1);
}

Biquad Biquad::highpass(Hertz f, double q, SampleRate fs) {
  check_frequency("high-pass", f, fs);
  check_quality("high-pass", q);
  const double w = two_pi * f.hz / fs.hz(), c = std::cos(w), alpha = std::sin(w) / (2 * q);
  // At f = fs/4 and q = 1, c is 0 and alpha 0.5, giving {0.5, -1, 0.5, 1.5, 0, 0.5}: the numerator
  // sums to 0 at 0 Hz, and at fs/2 it is 2 over 2.
  return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

Biquad Biquad::lowpass(Hertz f, double q, SampleRate fs) {
  check_frequency("low-pass", f, fs);
  check_quality("low-pass", q);
  const double w = two_pi * f.hz / fs.hz(), c = std::cos(w), alpha = std::sin(w) / (2 * q);
  return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

Biquad Biquad::peak(Hertz f, double q, Decibels gain, SampleRate fs) {
  check_frequency("peak", f, fs);
  check_quality("peak", q);
  check_gain("peak", gain);
  // A carries half the gain in dB because it enters twice: alpha * A above and alpha / A below
  // make a ratio of A^2 at f. For -6 dB, A is about 0.708 and A^2 about 0.501.
  const double A = std::pow(10.0, gain.db / 40), w = two_pi * f.hz / fs.hz(), c = std::cos(w);
  const double alpha = std::sin(w) / (2 * q);
  return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
}

Biquad Biquad::high_shelf(Hertz f, Decibels gain, SampleRate fs) {
  check_frequency("high-shelf", f, fs);
  check_gain("high-shelf", gain);
  const double A = std::pow(10.0, gain.db / 40), w = two_pi * f.hz / fs.hz(), c = std::cos(w);
  // The shelf slope S = 1 makes alpha = sin(w)/2 * sqrt(2).
  const double alpha = std::sin(w) / 2 * std::sqrt(2.0), s = 2 * std::sqrt(A) * alpha;
  // At 0 Hz numerator and denominator both come to 4A(1 - c), a gain of 1; at fs/2 they are 4A^2(1
  // + c) and 4(1 + c), a gain of A^2.
  return {A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s),
          (A + 1) - (A - 1) * c + s,       2 * ((A - 1) - (A + 1) * c),      (A + 1) - (A - 1) * c - s};
}

BiquadFilter::BiquadFilter(const Biquad& section) {
  const Biquad n = section.normalised();
  b0_ = n.b0;
  b1_ = n.b1;
  b2_ = n.b2;
  a1_ = n.a1;
  a2_ = n.a2;
}

void BiquadFilter::process(std::span<double> samples) noexcept {
  for (double& v : samples) v = step(v);
}

void BiquadFilter::process(std::span<float> samples) noexcept {
  // Only the stored sample is rounded; the feedback state keeps the double, so float rounding does
  // not recirculate through the filter.
  for (float& v : samples) v = static_cast<float>(step(static_cast<double>(v)));
}

void BiquadFilter::add_to(std::span<const double> in, std::span<double> sum) noexcept {
  const std::size_t n = in.size() < sum.size() ? in.size() : sum.size();
  for (std::size_t k = 0; k < n; ++k) sum[k] += step(in[k]);
}

void BiquadFilter::reset() noexcept { x1_ = x2_ = y1_ = y2_ = 0; }

}  // namespace sondrel
