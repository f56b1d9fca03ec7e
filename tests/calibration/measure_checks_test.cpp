// The measurement's own judgement, through the simulated room: auto-ranging when the
// alignment clips, a loudspeaker that gives no signal, channels far apart, the room's tail
// against the period, the error goal, and the verification measurement.
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/detail/distance.h"
#include "sondrel/calibration/measure.h"
#include "sondrel/frame/frame.h"
#include "tests/calibration/measurement_rooms.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

simroom::SimRoom device(const simroom::Room& room) { return simroom::SimRoom(room, simroom::room_settings(room)); }

bool has_warning_starting(const std::vector<std::string>& warnings, const std::string& start) {
  for (const auto& w : warnings)
    if (w.rfind(start, 0) == 0) return true;
  return false;
}

// The residual of `measured` against the true response `truth` over the 8192 samples the
// design takes, after the best lag (by cross-correlation over the direct sound and early
// tail; the measured response is circular) and the best scale, in dB.
double residual_db(const std::vector<double>& measured, const std::vector<double>& truth) {
  const std::size_t n = 8192, size = measured.size();
  auto at = [&](std::size_t k) { return measured[k % size]; };
  auto true_at = [&](std::size_t k) { return k < truth.size() ? truth[k] : 0.0; };
  std::size_t best_lag = 0;
  double best = -1;
  for (std::size_t lag = 0; lag < 2048; ++lag) {
    double c = 0;
    for (std::size_t k = 0; k < 1024; ++k) c += at(lag + k) * true_at(k);
    if (std::abs(c) > best) best = std::abs(c), best_lag = lag;
  }
  double mh = 0, hh = 0;
  for (std::size_t k = 0; k < n; ++k) mh += at(best_lag + k) * true_at(k), hh += true_at(k) * true_at(k);
  const double a = mh / hh;
  double e = 0;
  for (std::size_t k = 0; k < n; ++k) e += std::pow(at(best_lag + k) - a * true_at(k), 2);
  return 10 * std::log10(e / (a * a * hh));
}

TEST(MeasureChecks, TheBuiltInRoomGivesNoWarningAndEndsByTheGoal) {
  simroom::SimRoom room = device(simroom::builtin_room(48000));
  const Settings s;
  const Measurement m = measure(room, s);
  EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
  EXPECT_LT(m.passes.size(), static_cast<std::size_t>(s.measurement.MaxSamples));
  EXPECT_TRUE(m.Lerror <= s.measurement.MaxdBerror.db || m.Rerror <= s.measurement.MaxdBerror.db);
  EXPECT_EQ(m.volume, s.measurement.Volume);
  EXPECT_EQ(m.clipped_passes, 0);
  // Its noise floor lies at -80 dBFS against a peak near -20 dBFS: well above the 40 dB warned about.
  EXPECT_GT(m.left_snr_db, 80);
  EXPECT_GT(m.right_snr_db, 80);
  EXPECT_GT(m.left_peak_db, 60);
  EXPECT_NEAR(m.noise_rms, 1e-4, 2e-5);  // the room's -80 dBFS floor, as the microphone check heard it
}

TEST(MeasureChecks, AClippingRoomIsMeasuredLowerAndSaysSo) {
  test::ReverberantRoom shape;
  // A direct sound of 0.3 * 4 at Volume 0.5 peaks at 0.6 of full scale before the shaping;
  // times 8 it clips at 0.5 and 0.25 and fits at 0.125.
  shape.left_level = shape.right_level = 8;
  simroom::SimRoom room = device(test::reverberant_room(shape));
  const Measurement m = measure(room, Settings{});
  EXPECT_LT(m.volume, 0.5);
  EXPECT_EQ(m.warnings.front(),
            "the recording clipped at Volume 0.5; measured at " + number_text(m.volume) + " instead");
  // The routines keep their results: a full measurement came back.
  EXPECT_EQ(m.impulse_responses.left.size(), 8192u);
  EXPECT_GT(m.left_snr_db, 40);

  // Louder still: three reductions do not suffice, the passes clip and say so once.
  shape.left_level = shape.right_level = 200;
  simroom::SimRoom loud = device(test::reverberant_room(shape));
  const Measurement l = measure(loud, Settings{});
  EXPECT_EQ(l.volume, 0.0625);
  EXPECT_GT(l.clipped_passes, 0);
  EXPECT_GT(l.clipped_samples, 0);
  EXPECT_TRUE(has_warning_starting(l.warnings, "the recording clipped at Volume 0.5; measured at 0.0625 instead"));
  EXPECT_TRUE(has_warning_starting(l.warnings, "the recording clipped in " + std::to_string(l.clipped_passes) +
                                                   " passes (" + std::to_string(l.clipped_samples) +
                                                   " samples at the 16-bit limits, Volume 0.0625)"));
}

TEST(MeasureChecks, ALoudspeakerThatGivesNoSignalEndsTheRun) {
  struct Case {
    double left, right;
    const char* starts;
  };
  const Case cases[] = {
      {1, 0, "the right loudspeaker gives no signal: its alignment peak lies "},
      {0, 1, "the left loudspeaker gives no signal: its alignment peak lies "},
      {0, 0, "neither loudspeaker gives a signal: their alignment peaks lie "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starts);
    test::ReverberantRoom shape;
    shape.left_level = c.left;
    shape.right_level = c.right;
    simroom::SimRoom room = device(test::reverberant_room(shape));
    try {
      measure(room, Settings{});
      ADD_FAILURE() << "no error";
    } catch (const MeasurementError& e) {
      EXPECT_EQ(e.kind(), MeasurementError::Kind::silent_loudspeaker);
      EXPECT_EQ(e.text().rfind(c.starts, 0), 0u) << e.text();
      // No design attempt follows: the run ended before the passes.
      EXPECT_EQ(room.passes(), 1u + 4u);
    }
  }
  // A weak loudspeaker (34 dB down, still well above the noise) is measured, with a warning.
  test::ReverberantRoom weak;
  weak.right_level = 0.02;
  simroom::SimRoom room = device(test::reverberant_room(weak));
  const Measurement m = measure(room, Settings{});
  EXPECT_TRUE(has_warning_starting(m.warnings, "the right loudspeaker is 34 dB quieter than the left"));
}

TEST(MeasureChecks, ARoomLongerThanThePeriodIsWarnedAboutAndALongerPeriodHoldsIt) {
  test::ReverberantRoom shape;
  shape.length = 16000;
  shape.t60 = 0.3;
  shape.left_level = shape.right_level = 0.5;
  const simroom::Room r = test::reverberant_room(shape);

  Settings s;
  simroom::SimRoom short_period = device(r);
  const Measurement folded = measure(short_period, s);
  EXPECT_TRUE(has_warning_starting(folded.warnings,
                                   "the room has not decayed within the measurement period: the left response's last "
                                   "eighth lies "))
      << folded.warnings.size();
  EXPECT_NE(folded.warnings[0].find("(period 85 ms, GolayLength 4096); set GolayLength = "), std::string::npos)
      << folded.warnings[0];
  // The fault the warning is about: the period cuts the response off.
  EXPECT_GT(residual_db(folded.impulse_responses.left, r.left), -30);

  s.measurement.GolayLength = 32768;
  simroom::SimRoom long_period = device(r);
  const Measurement held = measure(long_period, s);
  EXPECT_EQ(held.impulse_responses.left.size(), 65536u);
  EXPECT_FALSE(has_warning_starting(held.warnings, "the room has not decayed"));
  // The whole room fits the period: what remains is noise, far below the -35 dB asked for.
  EXPECT_LT(residual_db(held.impulse_responses.left, r.left), -35);
  EXPECT_LT(residual_db(held.impulse_responses.right, r.right), -35);
}

TEST(MeasureChecks, APassLimitAboveTheGoalIsWarnedAbout) {
  simroom::SimRoom room = device(simroom::builtin_room(48000));
  Settings s;
  s.measurement.MaxSamples = 3;
  s.measurement.MaxdBerror = Decibels{0.5};
  const Measurement m = measure(room, s);
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_EQ(m.warnings[0], "the measurement stopped at the pass limit (MaxSamples 3) with errors of " +
                               sondrel::sprintf("%.2f", m.Lerror) + " dB (left) and " +
                               sondrel::sprintf("%.2f", m.Rerror) +
                               " dB (right), above the goal MaxdBerror 0.5 dB; the figure includes the room's own "
                               "spectral spread: raise MaxdBerror or MaxSamples");
}

// The verified figure: the design's banks run over the measured 8192-sample responses by
// their difference equations, analysed again, as the design's own check does.
double verified_distance(const Design& d, const Settings& s, int c) {
  ImpulseResponses ir = d.impulse_responses;
  ParallelBank lb = d.left.bank, rb = d.right.bank;
  lb.process(ir.left, ir.left);
  rb.process(ir.right, ir.right);
  const detail::Analysis a = detail::analyse(ir, d.rate, s);
  const std::vector<double> db = detail::values_of(20 * log10(abs(c == 0 ? a.LTF : a.RTF)));
  return detail::distance_to_target_db(db, d.target, d.frequencies_hz, s.design.band);
}

TEST(MeasureChecks, TheVerificationAgreesWithTheVerifiedFigureOnTheBuiltInRoom) {
  simroom::SimRoom room = device(simroom::builtin_room(48000));
  const Settings s;
  const Calibration c = calibrate(room, s);
  ASSERT_TRUE(c.verification.has_value());
  const Verification& v = *c.verification;
  EXPECT_TRUE(c.warnings.empty()) << c.warnings.front();
  // The measured and the computed corrected responses differ by the noise of two
  // measurements and by nothing of the correction itself: 0.3 dB is what a user may trust.
  EXPECT_NEAR(v.left.distance_db, verified_distance(c.design, s, 0), 0.3);
  EXPECT_NEAR(v.right.distance_db, verified_distance(c.design, s, 1), 0.3);
  // The correction takes the response closer to the target than it was.
  EXPECT_LT(v.left.distance_db, c.design.left.distance.before_db);
  EXPECT_LT(v.right.distance_db, c.design.right.distance.before_db);
  // A bank whose peak gain exceeds 1 plays scaled down by it.
  for (const auto* ch : {&c.design.left, &c.design.right}) {
    const ChannelVerification& cv = ch == &c.design.left ? v.left : v.right;
    EXPECT_DOUBLE_EQ(cv.playback_scale, 1 / std::max(1.0, ch->bank.peak_gain()));
  }
  EXPECT_EQ(v.left.measured_db.size(), grid_bins);

  simroom::SimRoom again = device(simroom::builtin_room(48000));
  EXPECT_FALSE(calibrate(again, s, {}, false).verification.has_value());
}

}  // namespace
}  // namespace sondrel
