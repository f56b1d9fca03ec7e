// The design call: from a stereo pair of impulse responses to both channels' banks, as the
// routines give them, safe on many threads, with clear errors for input it cannot use.
#include <gtest/gtest.h>

#include <thread>

#include "sondrel/calibration/design.h"
#include "tests/calibration/synthetic_rooms.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

// The channel banks are the solver's fixed-point results, gain folded into the numerators,
// and their curves are the solver's display curves.
TEST(Design, BanksAndCurvesAreTheSolversOwn) {
  const Design d = design(test::synthetic_room(), SampleRate{48000}, Settings{});
  const SolveCorrectionResult& r = d.solver;
  ASSERT_EQ(d.left.bank.sections().size(), static_cast<std::size_t>(r.LA.rows()));
  EXPECT_EQ(d.left.bank.sections().size(), 10u);
  for (std::size_t i = 0; i < d.left.bank.sections().size(); ++i) {
    const Biquad& s = d.left.bank.sections()[i];
    const index_t row = static_cast<index_t>(i + 1);
    EXPECT_EQ(s.b0, r.LGain(1) * r.LB(row, 1));
    EXPECT_EQ(s.a1, r.LA(row, 2));
    EXPECT_EQ(s.a2, r.LA(row, 3));
  }
  EXPECT_EQ(d.left.bank.direct(), r.LK(1));
  EXPECT_EQ(d.right.bank.gain(), r.RGain(1));
  ASSERT_EQ(d.left.predicted_db.size(), grid_bins);
  EXPECT_EQ(d.left.predicted_db[100], r.LResponse(101));
  EXPECT_EQ(d.frequencies_hz[1], 48000.0 / 8192);
  EXPECT_EQ(d.impulse_responses.left.size(), analysis_samples);
  // The correction brings the shape closer to the target.
  EXPECT_LT(d.left.distance.after_db, d.left.distance.before_db);
  EXPECT_LT(d.right.distance.after_db, d.right.distance.before_db);
  EXPECT_GT(d.left.attempts, 0);
}

// Calls on different threads give the same banks, bit for bit, as one call alone.
TEST(Design, SafeFromManyThreadsAtOnce) {
  const ImpulseResponses ir = test::synthetic_room();
  const Design alone = design(ir, SampleRate{48000}, Settings{});
  std::vector<std::optional<Design>> results(4);
  std::vector<std::thread> threads;
  for (auto& slot : results) threads.emplace_back([&] { slot = design(ir, SampleRate{48000}, Settings{}); });
  for (auto& t : threads) t.join();
  for (const auto& d : results) {
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(test::identical(d->solver.LA, alone.solver.LA));
    EXPECT_TRUE(test::identical(d->solver.RB, alone.solver.RB));
    EXPECT_TRUE(test::identical(d->solver.RResponse, alone.solver.RResponse));
    EXPECT_EQ(d->warnings, alone.warnings);
  }
}

TEST(Design, InputItCannotUseIsAClearError) {
  ImpulseResponses uneven = test::synthetic_room();
  uneven.right.resize(8000);
  EXPECT_THROW_MSG(design(uneven, SampleRate{48000}, Settings{}),
                   "the left and right impulse responses differ in length (8192 and 8000 samples)");
  ImpulseResponses shortened{std::vector<double>(10, 0.0), std::vector<double>(10, 0.0)};
  EXPECT_THROW_MSG(design(shortened, SampleRate{48000}, Settings{}),
                   "an impulse response needs at least 64 samples, not 10");
  ImpulseResponses holes = test::synthetic_room();
  holes.right[41] = std::nan("");
  EXPECT_THROW_MSG(design(holes, SampleRate{48000}, Settings{}),
                   "the right impulse response holds a value that is not finite at sample 42");
  EXPECT_THROW_MSG(design(test::synthetic_room(), SampleRate{32000}, Settings{}),
                   "settings: 'HFLimit' must lie below Fs/2");
  EXPECT_THROW(design(shortened, SampleRate{48000}, Settings{}), DesignError);
}

// A longer response is cut after the analysis length; a shorter one is zero-padded.
TEST(Design, TheAnalysisTakesItsLength) {
  test::RoomShape longer;
  longer.length = 20000;
  const Design d = design(test::synthetic_room(longer), SampleRate{48000}, Settings{});
  EXPECT_EQ(d.impulse_responses.left.size(), analysis_samples);
  test::RoomShape shorter;
  shorter.length = 5000;
  const Design e = design(test::synthetic_room(shorter), SampleRate{48000}, Settings{});
  EXPECT_EQ(e.impulse_responses.right.size(), analysis_samples);
  EXPECT_EQ(e.impulse_responses.right.back(), 0.0);
}

}  // namespace
}  // namespace sondrel
