// Rooms that provoke the measurement's own checks, as the simulated room takes them (48 kHz,
// full scale 1): a direct sound followed by a diffuse tail decaying by 60 dB in `t60`
// seconds, with each loudspeaker's level set on its own (0 for a dead or missing one).
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "drivers/simroom/simroom.h"

namespace sondrel::test {

struct ReverberantRoom {
  std::size_t length = 2000;  // samples of each response
  double t60 = 0.05;          // seconds for the tail to fall 60 dB
  double left_level = 1, right_level = 1;
  unsigned seed = 3;
};

// One response: silence for 40 samples, a direct sound of 0.3 (with a small negative
// follower, as a loudspeaker's), a seeded Gaussian tail of 0.02 RMS decaying exponentially.
inline std::vector<double> reverberant_response(const ReverberantRoom& r, double level, unsigned seed) {
  std::vector<double> h(r.length, 0.0);
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (std::size_t n = 40; n < r.length; ++n)
    h[n] = noise(gen) * std::pow(10.0, -3.0 * static_cast<double>(n) / 48000 / r.t60);
  h[40] += 0.3;
  h[41] -= 0.1;
  for (double& v : h) v *= level;
  return h;
}

inline simroom::Room reverberant_room(const ReverberantRoom& r) {
  simroom::Room room;
  room.rate = 48000;
  room.left = reverberant_response(r, r.left_level, r.seed);
  room.right = reverberant_response(r, r.right_level, r.seed + 1);
  return room;
}

}  // namespace sondrel::test
