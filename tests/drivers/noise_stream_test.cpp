// The simulated room's noise stream: the values that drawing and transforming one pair at
// a time gives, in stream order, however the takes split the stream, however far the worker
// thread ran ahead, and after the stream was moved.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "drivers/simroom/noise.h"

namespace sondrel {
namespace {

// One pair at a time, straight from the generator: the Box-Muller transform of two
// uniforms in (0, 1] made of the top 53 bits of each draw.
std::vector<double> pairs_one_by_one(std::uint64_t seed, std::size_t pairs) {
  std::mt19937_64 g(seed);
  auto uniform = [&] { return (static_cast<double>(g() >> 11) + 1.0) / 9007199254740992.0; };
  std::vector<double> z;
  for (std::size_t k = 0; k < pairs; ++k) {
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 2.0 * 3.14159265358979323846 * uniform();
    z.push_back(radius * std::cos(angle));
    z.push_back(radius * std::sin(angle));
  }
  return z;
}

struct TakeCase {
  const char* name;
  std::vector<std::size_t> takes;  // pairs per take, in order
  int pause_ms = 0;                // waited before each take after the first: the worker runs ahead
  bool move_halfway = false;       // the stream moved to a new owner after half the takes
};

std::ostream& operator<<(std::ostream& os, const TakeCase& c) { return os << c.name; }

class NoiseStreamTakes : public ::testing::TestWithParam<TakeCase> {};

// Bit for bit: the room's recordings are compared across builds and thread counts.
TEST_P(NoiseStreamTakes, GiveThePairsOfTheGeneratorInOrder) {
  const TakeCase& c = GetParam();
  std::size_t total = 0;
  for (std::size_t n : c.takes) total += n;
  const std::vector<double> expected = pairs_one_by_one(7, total);

  simroom::NoiseStream stream(7);
  std::vector<double> got;
  for (std::size_t t = 0; t < c.takes.size(); ++t) {
    if (t > 0 && c.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
    if (c.move_halfway && t == c.takes.size() / 2) {
      simroom::NoiseStream moved(std::move(stream));
      stream = std::move(moved);
    }
    std::vector<double> part(2 * c.takes[t]);
    stream.take(c.takes[t], part.data());
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "value " << k;
}

INSTANTIATE_TEST_SUITE_P(Splits, NoiseStreamTakes,
                         ::testing::Values(TakeCase{"single_pairs", {1, 1, 1, 1}},
                                           TakeCase{"across_a_block_end", {1023, 2, 1, 2000}},
                                           TakeCase{"whole_blocks", {1024, 1024, 2048}},
                                           TakeCase{"recordings_of_a_pass", {4096, 4096, 4096, 4096, 12000}},
                                           TakeCase{"beyond_the_workers_lead", {100000, 3}},
                                           TakeCase{"worker_far_ahead", {10, 4096, 50000, 1}, 20},
                                           TakeCase{"moved_between_takes", {3000, 5000, 7, 9000}, 0, true}),
                         [](const ::testing::TestParamInfo<TakeCase>& p) { return std::string(p.param.name); });

TEST(NoiseStream, SeedsGiveTheirOwnStreams) {
  simroom::NoiseStream a(1), b(2);
  std::vector<double> za(64), zb(64);
  a.take(32, za.data());
  b.take(32, zb.data());
  EXPECT_EQ(za, pairs_one_by_one(1, 32));
  EXPECT_NE(za, zb);
}

TEST(NoiseStream, AStreamNeverTakenFromEndsAtOnce) {
  // No worker was started: destroying it must not wait for one.
  simroom::NoiseStream unused(3);
  SUCCEED();
}

}  // namespace
}  // namespace sondrel
