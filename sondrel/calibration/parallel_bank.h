// One channel's correction filter as a playback engine runs it: a bank of second-order
// sections in parallel plus a direct term,
//
//   y = sum_i filter(section_i, x) + direct * x,
//
// the section numerators and the direct term carrying the channel's level gain (the gain
// itself is recorded for display and exports). Built from the correction solver's
// fixed-point result or from sections designed elsewhere.
//
//   sondrel::ParallelBank left = sondrel::ParallelBank::from_solver(LA, LB, LK, LGain, sondrel::SampleRate{48000},
//                                                                   "left");   // DesignError if an engine cannot run
//                                                                   it
//   left.process(std::span<const float>(in), std::span<float>(out));          // streaming, state kept
//   std::vector<std::complex<double>> h = left.response(frequencies_hz);      // the exact B/A
//   double cut_db = left.tail_db(8192);                                        // what an 8192-tap FIR drops
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "sondrel/calibration/biquad.h"
#include "sondrel/calibration/units.h"
#include "sondrel/frame/matrix.h"

namespace sondrel {

class ParallelBank {
 public:
  // The bank of `sections` (any a0; each runs normalised by its a0) and the direct term
  // `direct`, both with the level gain `gain` already in them, at `rate`. Nothing is
  // checked here: call check() before running a bank that comes from elsewhere.
  ParallelBank(std::vector<Biquad> sections, double direct, double gain, SampleRate rate);

  // From the correction solver's fixed-point form (LA, LB, LK, LGain or the right
  // channel's): A and B S-by-3 rows [a0 a1 a2] and [b0 b1 b2] (B without the gain; both
  // may be empty for a bank of no sections), K the direct term with the gain folded in
  // and Gain the level gain, both 1x1. The section numerators become Gain*B, which is
  // exact for values on the solver's steps (2^-14 times 2^-15 needs far fewer than 53
  // bits) and in any case the product the solver's own form y = sum filter(Gain*B_i, A_i, x)
  // + K*x computes. Raises DesignError, `name` naming the bank ("left"):
  //   "the left bank: K is 1x2; it must be a real scalar" (likewise Gain)
  //   "the left bank: A is 4x3 and B is 3x3; both must be real N-by-3" (" complex" after a
  //     complex operand's shape)
  // and the texts of check().
  static ParallelBank from_solver(const M<double>& A, const M<double>& B, const M<double>& K, const M<double>& Gain,
                                  SampleRate rate, std::string_view name);

  // The bank that passes the signal scaled by `gain`: no sections, direct = gain.
  static ParallelBank pass_through(double gain, SampleRate rate);

  // The sections as given (gain folded into the numerators).
  const std::vector<Biquad>& sections() const noexcept { return sections_; }
  // The direct term (gain folded in).
  double direct() const noexcept { return direct_; }
  // The level gain the numerators and the direct term carry.
  double gain() const noexcept { return gain_; }
  SampleRate rate() const noexcept { return rate_; }

  // Streaming: out[k] = the bank's output for in[k], the sections' state kept from one
  // call to the next, so a signal cut into blocks of any sizes gives the same samples as
  // one call, bit for bit. in and out may be the same span (or must not overlap at all).
  // The float form converts to double and runs the same double arithmetic, rounding each
  // output to float once. Raises sondrel::Error when the sizes differ:
  //   "a parallel bank's input has 10 samples but its output 9; they must be the same"
  void process(std::span<const double> in, std::span<double> out);
  void process(std::span<const float> in, std::span<float> out);
  // Back to rest: every section's past inputs and outputs are 0.
  void reset() noexcept;

  // The bank's true response direct + sum_i B_i/A_i (not truncated), each section
  // evaluated directly on the unit circle at w = 2*pi*f/rate, for every frequency f in Hz
  // (one value per frequency, in order).
  std::vector<std::complex<double>> response(std::span<const double> frequencies_hz) const;

  // The first n samples of the impulse response from rest (exactly what process gives for
  // a unit impulse; the bank's own state is not touched). n = 0 gives none.
  std::vector<double> impulse(std::size_t n) const;

  // The energy of the impulse response from sample n on (0-based: what a cut after n taps
  // drops) relative to the energy of the whole response, in dB: 10*log10(tail/total).
  // -Inf when the tail is exactly 0 (no sections) or the whole response is 0. The infinite
  // sums are exact: the sections' state after max(n, 3) samples and the bank's
  // observability Gramian give the energy of everything that follows. Needs a bank that
  // passes check() (raises its DesignError texts, for "the bank").
  double tail_db(std::size_t n) const;

  // impulse(n) and tail_db(n) from one run of the bank, both bit for bit as those give
  // them: the sections are run a few at a time (their recursions are independent, so the
  // processor overlaps them) and the tail's energy follows from their last two outputs.
  // What an FIR export needs. Raises check()'s texts, for "the bank".
  struct ImpulseAndTail {
    std::vector<double> h;  // n samples
    double tail_db = 0;     // dB, -Inf as tail_db gives it
  };
  ImpulseAndTail impulse_and_tail(std::size_t n) const;

  // The largest |H| over `points` frequencies evenly spaced from 0 Hz to rate/2, both ends
  // included (for headroom; a peak narrower than the spacing rate/(2*(points-1)) may lie
  // between them); NaN when the response is NaN at one of them. Raises sondrel::Error for
  // fewer than 2 points:
  //   "a parallel bank's peak gain needs at least 2 frequencies (0 Hz and rate/2), not 1"
  double peak_gain(std::size_t points = 8192) const;

  // Refuses a bank that an engine cannot run as written, with DesignError (`name` "left";
  // empty gives "the bank: ..."):
  //   "the left bank: K is not finite" (the direct term), "the left bank: Gain is not finite"
  //   "the left bank: A(i,j) is not finite" / "B(i,j) is not finite" (section i, j = 1..3
  //     for a0 a1 a2 / b0 b1 b2)
  //   "the left bank: section i has a0 = V; the engine form needs a0 = 1"
  //   "the left bank: section i is unstable (a pole on or outside the unit circle: a1 = V, a2 = V)"
  // A bank of no sections is the direct term alone and passes when it is finite.
  void check(std::string_view name) const;

 private:
  template <typename T>
  void run(std::span<const T> in, std::span<T> out);
  std::complex<double> response_at(double w) const;

  std::vector<Biquad> sections_;
  double direct_;
  double gain_;
  SampleRate rate_;
  std::vector<BiquadFilter> filters_;
};

}  // namespace sondrel
