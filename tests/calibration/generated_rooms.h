// Rooms from a seeded generator, at 48 kHz, for judging correction designs against each
// other: per side a loudspeaker with its own level and low end (a second-order high-pass
// at its own corner), a crossover dip (the tweeter's path inverted and a little late, so
// that the two paths partly cancel around the crossover), early reflections and several decaying room modes, with a
// seeded noise floor. The same seed gives the same pair on every run and machine (the
// draws are made from std::mt19937's integers, whose sequence the standard fixes).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sondrel/calibration/biquad.h"
#include "sondrel/calibration/impulse_responses.h"

namespace sondrel::test {

// A uniform draw in [lo, hi) from the generator's integers (no library distribution, whose
// results the standard leaves to the implementation).
inline double uniform_draw(std::mt19937& g, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(g()) / 4294967296.0);
}

// One side of a generated room: 8192 samples, the direct sound at sample 300.
inline std::vector<double> generated_side(std::mt19937& g, double level) {
  constexpr std::size_t length = 8192, delay = 300;
  constexpr double fs = 48000;
  std::vector<double> h(length, 0.0);
  // The woofer path: an impulse; the tweeter path: a high-passed, delayed copy whose sum
  // with the woofer's low-passed share dips around the crossover.
  const double crossover = uniform_draw(g, 1500, 3500);
  const double tweeter_delay = uniform_draw(g, 2, 10);  // samples
  std::vector<double> woofer(length, 0.0), tweeter(length, 0.0);
  woofer[delay] = 1;
  tweeter[delay + static_cast<std::size_t>(tweeter_delay)] = -1;  // wired inverted, as second-order crossovers are
  BiquadFilter lp(Biquad::lowpass(Hertz{crossover}, 0.7071, SampleRate{fs}));
  BiquadFilter hp(Biquad::highpass(Hertz{crossover}, 0.7071, SampleRate{fs}));
  lp.process(std::span<double>(woofer));
  hp.process(std::span<double>(tweeter));
  for (std::size_t n = 0; n < length; ++n) h[n] = woofer[n] + tweeter[n];
  // Early reflections: 2 to 4 of them, 1 to 12 ms late.
  const int reflections = 2 + static_cast<int>(g() % 3);
  std::vector<double> dry = h;
  for (int r = 0; r < reflections; ++r) {
    const auto lag = static_cast<std::size_t>(uniform_draw(g, 48, 576));
    const double gain = uniform_draw(g, -0.5, 0.5);
    for (std::size_t n = lag; n < length; ++n) h[n] += gain * dry[n - lag];
  }
  // Room modes: 2 to 5 decaying resonances between 30 and 250 Hz.
  const int modes = 2 + static_cast<int>(g() % 4);
  for (int m = 0; m < modes; ++m) {
    const double f = uniform_draw(g, 30, 250), decay = uniform_draw(g, 15, 60), a = uniform_draw(g, 0.002, 0.01);
    const double phase = uniform_draw(g, 0, 2 * M_PI);
    for (std::size_t n = 0; n + delay < length; ++n) {
      const double t = static_cast<double>(n) / fs;
      h[delay + n] += a * std::exp(-t * decay) * std::sin(2 * M_PI * f * t + phase);
    }
  }
  // The low end: a second-order high-pass between 25 and 55 Hz.
  BiquadFilter low_end(Biquad::highpass(Hertz{uniform_draw(g, 25, 55)}, uniform_draw(g, 0.5, 1.0), SampleRate{fs}));
  low_end.process(std::span<double>(h));
  for (double& v : h) v *= level;
  // A noise floor 80 to 100 dB below the direct sound (uniform draws summed to a bell).
  const double floor = level * std::pow(10.0, -uniform_draw(g, 80, 100) / 20);
  for (double& v : h) {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += uniform_draw(g, -1, 1);
    v += floor * s * 0.866;
  }
  return h;
}

// The stereo pair of generated room `seed`: the right side 0 to 6 dB quieter or louder.
inline ImpulseResponses generated_room(unsigned seed) {
  std::mt19937 g(seed);
  const double right_level = std::pow(10.0, uniform_draw(g, -6, 6) / 20);
  ImpulseResponses ir;
  ir.left = generated_side(g, 0.5);
  ir.right = generated_side(g, 0.5 * right_level);
  return ir;
}

// The seeds of the rooms the design comparisons use.
inline const std::vector<unsigned>& generated_room_seeds() {
  static const std::vector<unsigned> seeds = {11, 23, 37, 41, 53, 67, 79, 97};
  return seeds;
}

}  // namespace sondrel::test
