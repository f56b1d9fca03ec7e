// Links the installed library and uses its typed API only: a correction designed from a
// synthetic stereo impulse response, and a block of audio run through it.
#include <cmath>
#include <cstdio>
#include <vector>

#include "sondrel/sondrel.h"

int main() {
  // Two loudspeakers: a direct sound after 300 samples, a reflection, and a decaying
  // low resonance, the right one a little quieter.
  sondrel::ImpulseResponses ir;
  ir.left.assign(8192, 0.0);
  ir.right.assign(8192, 0.0);
  for (std::size_t n = 0; n < 4000; ++n) {
    const double t = static_cast<double>(n) / 48000;
    const double mode = 0.02 * std::exp(-t * 40) * std::sin(2 * 3.14159265358979 * 60 * t);
    ir.left[300 + n] += mode;
    ir.right[300 + n] += 0.9 * mode;
  }
  ir.left[300] += 1;
  ir.right[300] += 0.9;
  ir.left[420] += 0.4;
  ir.right[460] += 0.35;

  const sondrel::Design d = sondrel::design(ir, sondrel::SampleRate{48000}, sondrel::Settings{});
  std::vector<float> block(256, 0.0f);
  block[0] = 1.0f;
  sondrel::ParallelBank bank = d.left.bank;
  bank.process(block, block);
  if (!std::isfinite(block[0]) || d.left.bank.sections().empty()) return 1;
  std::printf("consumer: %zu sections, distance %.2f dB -> %.2f dB\n", d.left.bank.sections().size(),
              d.left.distance.before_db, d.left.distance.after_db);
  return 0;
}
