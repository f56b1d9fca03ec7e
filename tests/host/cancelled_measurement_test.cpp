// The typed measuring calls asked to stop (Progress::cancelled): wherever the answer turns
// true, the call ends with Cancelled, never with a driver failure or a result, and leaves
// the device released, so that the next call measures as if nothing had happened.
#include <gtest/gtest.h>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/measure.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

simroom::SimRoom builtin() {
  simroom::Room room = simroom::builtin_room(48000);
  simroom::Settings s = simroom::room_settings(room);
  s.noise_rms = 1e-4;
  return simroom::SimRoom(room, s);
}

Settings short_measurement() {
  Settings s;
  s.measurement.MaxSamples = 4;
  return s;
}

// A stop asked for at the k-th question (k from 1), whatever asks it: a step, a pass or a
// request of the device's run.
struct StopAt {
  int k;
  int asked = 0;
  bool operator()() { return ++asked >= k; }
};

TEST(CancelledMeasurement, StopsWhereverItIsAskedAndReleasesTheDevice) {
  simroom::SimRoom room = builtin();
  const Settings s = short_measurement();
  // How often a whole measurement asks; each stop point below lies inside it.
  int questions = 0;
  {
    Progress count;
    count.cancelled = [&] { return ++questions, false; };
    (void)measure(room, s, count);
  }
  ASSERT_GT(questions, 10);
  for (int k : {1, 2, 3, questions / 2, questions - 1, questions}) {
    SCOPED_TRACE("stop at question " + std::to_string(k) + " of " + std::to_string(questions));
    auto stop = std::make_shared<StopAt>(StopAt{k});
    Progress p;
    p.cancelled = [stop] { return (*stop)(); };
    int passes = 0;
    p.pass = [&](const MeasurementPass&) { ++passes; };
    EXPECT_THROW(measure(room, s, p), Cancelled);
    EXPECT_LE(passes, s.measurement.MaxSamples);
    // Released: the same device measures again, all of its passes.
    const Measurement again = measure(room, s);
    EXPECT_EQ(again.passes.size(), 4u);
  }
}

TEST(CancelledMeasurement, AStopAfterAPassEndsThePassesThere) {
  simroom::SimRoom room = builtin();
  Progress p;
  int passes = 0;
  p.pass = [&](const MeasurementPass&) { ++passes; };
  p.cancelled = [&] { return passes >= 2; };
  EXPECT_THROW_MSG(measure(room, short_measurement(), p), "cancelled");
  EXPECT_EQ(passes, 2);
}

TEST(CancelledMeasurement, TheVerificationOfACalibrationStopsToo) {
  simroom::SimRoom room = builtin();
  const Settings s = short_measurement();
  Progress p;
  int passes = 0;
  bool verifying = false;
  p.pass = [&](const MeasurementPass&) { ++passes; };
  p.note = [&](std::string_view t) { verifying = verifying || t.rfind("verification:", 0) == 0; };
  p.cancelled = [&] { return verifying && passes >= 5; };
  EXPECT_THROW(calibrate(room, s, p, true), Cancelled);
  EXPECT_EQ(passes, 5);  // the measurement's four and one of the verification
  EXPECT_EQ(calibrate(room, s, {}, true).verification->passes.size(), 4u);
}

}  // namespace
}  // namespace sondrel
