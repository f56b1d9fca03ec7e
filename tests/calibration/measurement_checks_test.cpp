// The measurement's judgement as plain functions: the levels of a response, and the edges
// at which each check speaks.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/calibration/detail/measurement_checks.h"
#include "tests/support/test_support.h"

namespace sondrel::detail {
namespace {

// 600 samples of alternating +-0.001 noise, a peak of 1 at sample 600 after a rise through
// 0.2 at 598, then an exponential tail e^(-n/decay).
std::vector<double> response(std::size_t length, double decay) {
  std::vector<double> h(length, 0.0);
  for (std::size_t k = 0; k < 600; ++k) h[k] = k % 2 ? 0.001 : -0.001;
  h[598] = 0.2;
  for (std::size_t k = 600; k < length; ++k) h[k] += std::exp(-static_cast<double>(k - 600) / decay);
  return h;
}

TEST(MeasurementChecks, TheLevelsOfAResponse) {
  const std::vector<double> h = response(8192, 50);
  const ResponseLevels l = response_levels(h);
  EXPECT_EQ(l.peak_index, 600u);
  EXPECT_EQ(l.first_arrival, 598u);  // the first sample within 20 dB of the peak
  EXPECT_EQ(l.noise_samples, 598u - arrival_guard);
  EXPECT_NEAR(l.noise_rms, 0.001, 1e-15);
  EXPECT_NEAR(snr_db(l), 60, 1e-9);
  EXPECT_LT(tail_db(l), 0);  // the tail has decayed below the floor
  EXPECT_FALSE(tail_warning("left", h, l, 4096, 48000).has_value());

  // Too few samples before the arrival: no floor, no SNR, and no tail judged.
  std::vector<double> early(h.begin() + 560, h.end());
  const ResponseLevels e = response_levels(early);
  EXPECT_TRUE(std::isnan(e.noise_rms));
  EXPECT_TRUE(std::isnan(snr_db(e)));
  EXPECT_FALSE(tail_warning("left", early, e, 4096, 48000).has_value());
}

TEST(MeasurementChecks, AnUndecayedTailNamesThePeriodThatHoldsIt) {
  // A tail e^(-n/d) falls 60 dB, from the peak to the noise floor, in 6.9 d samples: with
  // the 600 before the arrival, d = 1500 needs 11000 samples, d = 3000 about 21300.
  struct Case {
    double decay;
    const char* advice;
  };
  const Case cases[] = {{1500, "set GolayLength = 16384"}, {3000, "set GolayLength = 32768"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decay);
    const std::vector<double> h = response(8192, c.decay);
    const ResponseLevels l = response_levels(h);
    const auto w = tail_warning("right", h, l, 4096, 48000);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->rfind("the room has not decayed within the measurement period: the right response's last eighth "
                       "lies ",
                       0),
              0u);
    EXPECT_NE(w->find(" dB above its noise floor (period 85 ms, GolayLength 4096); "), std::string::npos) << *w;
    EXPECT_EQ(w->substr(w->size() - std::string(c.advice).size()), c.advice) << *w;
  }
}

TEST(MeasurementChecks, EachCheckSpeaksBeyondItsEdge) {
  EXPECT_FALSE(silent_loudspeaker_text(20, 20).has_value());
  EXPECT_EQ(*silent_loudspeaker_text(20, 19.9),
            "the right loudspeaker gives no signal: its alignment peak lies 19.9 dB above the microphone's noise (20 "
            "dB needed); check its cable, amplifier and the output channel");
  EXPECT_EQ(silent_loudspeaker_text(std::nan(""), 30)
                ->rfind("the left loudspeaker gives no signal: its alignment "
                        "peak lies no above",
                        0),
            0u);
  EXPECT_EQ(silent_loudspeaker_text(3, 4)->rfind("neither loudspeaker gives a signal: their alignment peaks lie 3.0 dB "
                                                 "and 4.0 dB above",
                                                 0),
            0u);

  EXPECT_FALSE(level_difference_warning(1, 0.1).has_value());  // exactly 20 dB
  EXPECT_EQ(*level_difference_warning(-0.01, 1),
            "the left loudspeaker is 40 dB quieter than the right at the microphone; check its level, connection and "
            "aim");

  EXPECT_FALSE(snr_warning("left", 40).has_value());
  EXPECT_FALSE(snr_warning("left", std::nan("")).has_value());
  EXPECT_EQ(*snr_warning("left", 31.2),
            "the left channel's signal-to-noise ratio is 31 dB, below 40 dB: raise Volume or quiet the room");

  EXPECT_FALSE(goal_warning(16, 16, 3.5, 3.0, 3).has_value());  // one channel reached the goal
  EXPECT_FALSE(goal_warning(9, 16, 3.5, 3.5, 3).has_value());   // stopped before the limit
  EXPECT_FALSE(goal_warning(1, 1, 4, 4, 3).has_value());        // one pass has no figure
  EXPECT_TRUE(goal_warning(16, 16, 3.5, 3.25, 3).has_value());
}

TEST(MeasurementChecks, TheAlignmentNoiseFollowsThePairsProcessingGain) {
  // With no shaping filter the noise's RMS grows by sqrt(2G) through the correlation and
  // falls by the transform length and ScaleFactor.
  EXPECT_NEAR(alignment_noise_rms(1e-3, {1}, {1}, 4096, 9216, 0.5), 1e-3 * std::sqrt(8192.0) / (9216 * 0.5), 1e-18);
  // The default inverse filter (1/0.7)/(1 - 0.4 z^-1) adds its energy 1/(0.49 * 0.84).
  EXPECT_NEAR(alignment_noise_rms(1e-3, {1 / 0.7}, {1, -0.4}, 4096, 9216, 1) /
                  alignment_noise_rms(1e-3, {1}, {1}, 4096, 9216, 1),
              std::sqrt(1 / (0.49 * 0.84)), 1e-12);
  EXPECT_TRUE(std::isnan(peak_above_noise_db(0, 0)));
  EXPECT_TRUE(std::isinf(peak_above_noise_db(0.1, 0)));
}

}  // namespace
}  // namespace sondrel::detail
