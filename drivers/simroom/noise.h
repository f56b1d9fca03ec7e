// The simulated room's noise: white Gaussian values in pairs, each pair from two uniform
// draws in (0, 1] of one seeded 64-bit Mersenne Twister by the Box-Muller transform,
// z0 = sqrt(-2 log u1) cos(2 pi u2), z1 = sqrt(-2 log u1) sin(2 pi u2), in the order drawn.
//
//   NoiseStream noise(seed);
//   std::vector<double> z(2 * pairs);
//   noise.take(pairs, z.data());  // the next `pairs` pairs of the stream
//
// The draws are cheap and the transform is not, so the stream is made in blocks: each
// block's uniforms are drawn in stream order, and worker threads (two where the machine has
// three cores or more, else one) transform blocks ahead of the recordings that take them. A
// recording that reaches a block nobody has made yet makes it itself, and the following
// ones while a worker is still on the one it needs. Every value is the one that drawing and
// transforming them one by one gives, in the same order, whichever thread computed it;
// nothing depends on timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sondrel::simroom {

class NoiseStream {
 public:
  explicit NoiseStream(std::uint64_t seed);
  ~NoiseStream();  // stops the worker threads, if they were started
  NoiseStream(NoiseStream&&) noexcept;
  NoiseStream& operator=(NoiseStream&&) noexcept;
  NoiseStream(const NoiseStream&) = delete;
  NoiseStream& operator=(const NoiseStream&) = delete;

  // The next `pairs` pairs of the stream: pair k's z0 at out[2k], its z1 at out[2k + 1].
  // The first call starts the worker threads (when the system gives none, the calls make
  // every block themselves).
  void take(std::size_t pairs, double* out);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace sondrel::simroom
