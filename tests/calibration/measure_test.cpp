// The measurement call through a device given explicitly: the simulated room stands in for
// the sound hardware, in virtual time.
#include <gtest/gtest.h>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/measure.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

simroom::SimRoom builtin(double noise_rms = 1e-4) {
  simroom::Room room = simroom::builtin_room(48000);
  simroom::Settings s = simroom::room_settings(room);
  s.noise_rms = noise_rms;
  return simroom::SimRoom(room, s);
}

TEST(Measure, TheBuiltInRoomThroughItsDevice) {
  simroom::SimRoom room = builtin();
  Settings s;
  s.measurement.MaxSamples = 3;
  std::vector<MeasurementPass> seen;
  std::vector<std::string> notes;
  Progress p;
  p.pass = [&](const MeasurementPass& m) { seen.push_back(m); };
  p.note = [&](std::string_view t) { notes.emplace_back(t); };
  const Measurement m = measure(room, s, p);
  EXPECT_EQ(m.micfailure, 0);
  ASSERT_EQ(m.passes.size(), 3u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back().pass, 3);
  EXPECT_EQ(seen.back().max_passes, 3);
  EXPECT_EQ(m.impulse_responses.left.size(), 8192u);
  EXPECT_GT(m.left_peak.position, 0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("alignment: left peak at sample", 0), 0u);
  // Three passes end above the goal, and the measurement says so.
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_EQ(m.warnings[0].rfind("the measurement stopped at the pass limit (MaxSamples 3)", 0), 0u);
  // The device was installed for the call only.
  EXPECT_EQ(platform::installed(), nullptr);
  EXPECT_EQ(room.passes(), 1u + 4u + 4u * 3u);  // microphone check, two alignments of two runs, passes
}

TEST(Measure, SilenceAndDeviceFailuresAreTheirOwnErrors) {
  simroom::Room silent = simroom::builtin_room(48000);
  for (double& v : silent.left) v = 0;
  for (double& v : silent.right) v = 0;
  simroom::SimRoom room(silent, simroom::Settings{0.0, 1, 256});
  try {
    measure(room, Settings{});
    ADD_FAILURE() << "no error";
  } catch (const MeasurementError& e) {
    EXPECT_EQ(e.kind(), MeasurementError::Kind::silent_microphone);
    EXPECT_EQ(e.text().rfind("the microphone delivers no signal", 0), 0u);
  }
  Settings bad;
  bad.measurement.Fs = SampleRate{32000};
  EXPECT_THROW_MSG(measure(room, bad), "settings: 'Fs' must lie in [44100, 48000], not 32000");
}

}  // namespace
}  // namespace sondrel
