// One second-order section as a value (its six coefficients, classic designs, its
// response) and as a running filter with its state.
//
//   const sondrel::SampleRate fs{48000};
//   const sondrel::Biquad bell = sondrel::Biquad::peak(sondrel::Hertz{1000}, 2.0, sondrel::Decibels{-3}, fs);
//   if (!bell.is_stable()) ...;                                  // both poles inside |z| = 1
//   std::complex<double> h = bell.response(2 * std::numbers::pi * 1000 / fs.hz());  // |h| = 10^(-3/20)
//   sondrel::BiquadFilter run(bell);
//   run.process(std::span<double>(samples));                    // in place, state kept for the next block
#pragma once

#include <complex>
#include <span>

#include "sondrel/calibration/units.h"

namespace sondrel {

// The section (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2). The default is the
// identity (b0 = a0 = 1, the rest 0).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

  // True when every coefficient is finite, a0 is not 0, the coefficients divided by a0
  // are finite, and both poles (the roots of z^2 + (a1/a0) z + a2/a0) lie strictly inside
  // the unit circle: |a2/a0| < 1 and |a1/a0| < 1 + a2/a0. Poles on the circle are unstable.
  bool is_stable() const noexcept;

  // Every coefficient divided by a0, a0 then exactly 1. For a0 = 0 the quotients are not
  // finite (is_stable() is false).
  Biquad normalised() const;

  // B(e^jw) / A(e^jw) at w radians per sample, both polynomials evaluated directly on the
  // unit circle (Inf or NaN where A has a zero there).
  std::complex<double> response(double w) const;
  // The same from z1 = e^-jw = std::polar(1.0, -w) and z2 = z1 * z1, for callers that
  // evaluate many sections at one frequency: response(w) is exactly this value.
  std::complex<double> response(std::complex<double> z1, std::complex<double> z2) const;

  // Designs by the bilinear transform of the analog prototypes, the frequency prewarped
  // (w0 = 2*pi*f/fs, alpha = sin(w0)/(2q)); the coefficients are left unnormalised (a0 is
  // not 1). f must lie strictly between 0 Hz and fs/2, q be finite and above 0 and the
  // gain finite, or SettingsError:
  //   "a high-pass section needs 0 Hz < f < 24000 Hz at 48000 Hz, not 30000 Hz"
  //   "a high-pass section needs a finite quality above 0, not 0"
  //   "a peak section needs a finite gain in dB, not NaN"
  // (with "low-pass", "peak" and "high-shelf" for the other designs).
  //
  // Second-order high-pass: |H| = 0 at 0 Hz, 1 at fs/2 and q at f.
  static Biquad highpass(Hertz f, double q, SampleRate fs);
  // Second-order low-pass: |H| = 1 at 0 Hz, 0 at fs/2 and q at f.
  static Biquad lowpass(Hertz f, double q, SampleRate fs);
  // A bell of `gain` at f with quality q: |H| = 10^(gain/20) at f, 1 at 0 Hz and fs/2.
  static Biquad peak(Hertz f, double q, Decibels gain, SampleRate fs);
  // A shelf of `gain` above f with slope 1: |H| = 1 at 0 Hz, 10^(gain/20) at fs/2 and half
  // the gain in dB at f.
  static Biquad high_shelf(Hertz f, Decibels gain, SampleRate fs);
};

// One section's difference equation with its state, in direct form I:
//   y(n) = b0 x(n) + b1 x(n-1) + b2 x(n-2) - a1 y(n-1) - a2 y(n-2)
// with the coefficients divided by a0. The state (the last two inputs and outputs) is kept
// from one call to the next, so a signal may be fed in blocks of any size; reset()
// returns to rest. The filter checks nothing: an unstable or non-finite section runs as
// written (check Biquad::is_stable first).
class BiquadFilter {
 public:
  // The section normalised by its a0, at rest.
  explicit BiquadFilter(const Biquad& section);

  // The next output for input x.
  double step(double x) noexcept {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

  // Replaces every sample by the filter's output, in order.
  void process(std::span<double> samples) noexcept;
  // The same in double arithmetic, each output rounded to float once.
  void process(std::span<float> samples) noexcept;
  // Adds the output for the inputs `in` to `sum`, sample by sample (sum[k] += y(k)); the
  // spans must have the same size (only the shorter length is run otherwise).
  void add_to(std::span<const double> in, std::span<double> sum) noexcept;

  // Back to rest: the past inputs and outputs are 0.
  void reset() noexcept;

  // The coefficients the filter runs (normalised, a0 = 1).
  Biquad section() const noexcept { return {b0_, b1_, b2_, 1, a1_, a2_}; }

 private:
  double b0_, b1_, b2_, a1_, a2_;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

}  // namespace sondrel
