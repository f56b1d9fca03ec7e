#include "drivers/simroom/noise.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "sondrel/frame/started_thread.h"

namespace sondrel::simroom {

namespace {

constexpr std::size_t block_pairs = 1024;
// How far the worker may run ahead of the reader: 48k pairs, about two and a half seconds
// of recording at 48 kHz, a few milliseconds of work.
constexpr std::uint64_t lead_blocks = 48;

// Uniform in (0, 1], from the top 53 bits of the generator.
double uniform_open(std::mt19937_64& g) { return (static_cast<double>(g() >> 11) + 1.0) * (1.0 / 9007199254740992.0); }

struct Block {
  std::vector<double> values;  // the uniforms u1, u2 of each pair, then the pair z0, z1 in their place
  bool ready = false;
};

// The Box-Muller transform of a block's uniforms, in place.
void transform(Block& b) {
  for (std::size_t k = 0; k < block_pairs; ++k) {
    double& first = b.values[2 * k];
    double& second = b.values[2 * k + 1];
    const double radius = std::sqrt(-2.0 * std::log(first));
    const double angle = 2.0 * 3.14159265358979323846 * second;
    first = radius * std::cos(angle);
    second = radius * std::sin(angle);
  }
}

}  // namespace

struct NoiseStream::Shared {
  explicit Shared(std::uint64_t seed) : generator(seed) {}

  std::mutex lock;
  std::condition_variable changed;  // a block became ready, a block was read, or stop
  std::mt19937_64 generator;
  // The blocks from the one being read on, in stream order; `claimed` counts every block
  // whose uniforms have been drawn, `read` the blocks read to their end.
  std::deque<Block> blocks;
  std::uint64_t claimed = 0, read = 0;
  std::size_t read_offset = 0;  // pairs of blocks.front() already taken
  bool stop = false;
  bool started = false;
  std::vector<StartedThread> workers;

  // Draws the next block's uniforms (the lock held) and returns it, not yet ready. A
  // deque keeps references to its elements while others are added at its end.
  Block& claim() {
    Block& b = blocks.emplace_back();
    b.values.resize(2 * block_pairs);
    for (double& u : b.values) u = uniform_open(generator);
    ++claimed;
    return b;
  }

  // Transforms a claimed block outside the lock and marks it ready.
  void make(Block& b, std::unique_lock<std::mutex>& held) {
    held.unlock();
    transform(b);
    held.lock();
    b.ready = true;
    changed.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [&] { return stop || claimed - read < lead_blocks; });
      if (stop) return;
      make(claim(), held);
    }
  }

  // Two workers where the machine has the cores for them beside the reader, else one.
  void start(std::unique_lock<std::mutex>& held) {
    started = true;
    const unsigned count = std::thread::hardware_concurrency() >= 3 ? 2 : 1;
    held.unlock();
    try {
      for (unsigned k = 0; k < count; ++k) workers.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the reader and the workers started make every block.
    }
    held.lock();
  }
};

NoiseStream::NoiseStream(std::uint64_t seed) : shared_(std::make_unique<Shared>(seed)) {}

NoiseStream::~NoiseStream() {
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> held(shared_->lock);
    shared_->stop = true;
  }
  shared_->changed.notify_all();
  for (StartedThread& w : shared_->workers) w.join();
}

NoiseStream::NoiseStream(NoiseStream&&) noexcept = default;

NoiseStream& NoiseStream::operator=(NoiseStream&& other) noexcept {
  if (this != &other) {
    NoiseStream gone(std::move(*this));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

void NoiseStream::take(std::size_t pairs, double* out) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> held(s.lock);
  if (!s.started) s.start(held);
  while (pairs > 0) {
    // Every claimed block has been read: the next one is the reader's to make.
    if (s.blocks.empty()) s.make(s.claim(), held);
    Block& b = s.blocks.front();
    // While the worker makes the block to read, the reader makes the next free one.
    while (!b.ready && s.claimed - s.read < lead_blocks) s.make(s.claim(), held);
    s.changed.wait(held, [&] { return b.ready; });
    const std::size_t n = std::min(pairs, block_pairs - s.read_offset);
    std::copy_n(b.values.begin() + static_cast<std::ptrdiff_t>(2 * s.read_offset), 2 * n, out);
    out += 2 * n;
    pairs -= n;
    s.read_offset += n;
    if (s.read_offset == block_pairs) {
      s.blocks.pop_front();
      ++s.read;
      s.read_offset = 0;
      s.changed.notify_all();
    }
  }
}

}  // namespace sondrel::simroom
