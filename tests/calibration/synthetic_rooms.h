// Stereo impulse responses of rooms made to behave like real ones, at 48 kHz: a direct
// sound, early reflections, decaying room modes and a noise floor; variants provoke the
// cases a design must survive.
#pragma once

#include <cmath>
#include <random>

#include "sondrel/calibration/impulse_responses.h"

namespace sondrel::test {

struct RoomShape {
  std::size_t length = 8192;
  std::size_t delay = 300;                                  // samples before the direct sound
  double right_level = 0.9;                                 // the right loudspeaker's level against the left
  double mode_hz = 60, mode_decay = 40, mode_level = 0.02;  // a decaying room mode
  double noise = 1e-5;                                      // RMS of the floor
  unsigned seed = 7;
};

// The pair: direct sound, two reflections per side, one mode, a seeded noise floor.
inline ImpulseResponses synthetic_room(const RoomShape& r = {}) {
  ImpulseResponses ir;
  ir.left.assign(r.length, 0.0);
  ir.right.assign(r.length, 0.0);
  std::mt19937 gen(r.seed);
  std::normal_distribution<double> noise(0.0, r.noise);
  for (int c = 0; c < 2; ++c) {
    std::vector<double>& h = c == 0 ? ir.left : ir.right;
    const double level = c == 0 ? 1.0 : r.right_level;
    for (std::size_t n = 0; n + r.delay < r.length && n < 6000; ++n) {
      const double t = static_cast<double>(n) / 48000;
      h[r.delay + n] += level * r.mode_level * std::exp(-t * r.mode_decay) * std::sin(2 * M_PI * r.mode_hz * t);
    }
    h[r.delay] += level;
    if (r.delay + 120 + 40 * c < r.length) h[r.delay + 120 + 40 * c] += 0.4 * level;
    if (r.delay + 310 < r.length) h[r.delay + 310] += -0.25 * level;
    for (double& v : h) v += noise(gen);
  }
  return ir;
}

// A deep narrow null beside a strong mode: a reflection that cancels the direct sound near
// `null_hz` and a loud, slowly decaying mode just above it, so that the sections fitted to
// the boost the null asks for (held to the limit) overshoot it.
inline ImpulseResponses null_beside_mode_room() {
  RoomShape r;
  r.mode_hz = 75;
  r.mode_level = 0.08;
  r.mode_decay = 6;
  ImpulseResponses ir = synthetic_room(r);
  // An echo of -0.95 after 1/(2*55 Hz) adds a comb whose first null lies near 55 Hz.
  const std::size_t lag = 48000 / 110;
  for (std::vector<double>* h : {&ir.left, &ir.right}) {
    const std::vector<double> dry = *h;
    for (std::size_t n = lag; n < h->size(); ++n) (*h)[n] += -0.95 * dry[n - lag];
  }
  return ir;
}

// A perfectly flat loudspeaker: a unit sample per channel at sample 301.
inline ImpulseResponses dirac_pair(std::size_t length = 8192) {
  ImpulseResponses ir{std::vector<double>(length, 0.0), std::vector<double>(length, 0.0)};
  ir.left[300] = 1;
  ir.right[300] = 1;
  return ir;
}

// The room of `shape` with its leading delay: `delay` zeros before it, `length` samples in all.
inline ImpulseResponses delayed_room(std::size_t delay, std::size_t length, const RoomShape& shape = {}) {
  RoomShape r = shape;
  r.delay = delay;
  r.length = length;
  return synthetic_room(r);
}

}  // namespace sondrel::test
