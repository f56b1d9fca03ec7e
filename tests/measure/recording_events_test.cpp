// What the routines report while they record: each clipped recording with what it was for
// (the microphone check, an alignment run, pass n), and the microphone check's noise. The
// results themselves stay as they were.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/measure/miccheck.h"
#include "sondrel/probe/recording_context.h"
#include "sondrel/probe/rprobe.h"
#include "tests/measure/measure_fixture.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

struct EventLog : test::RecordingReporter {
  struct Clip {
    std::string context;
    long clipped, samples;
  };
  std::vector<Clip> clips;
  std::vector<std::pair<double, double>> noise;
  void recording_clipped(std::string_view context, long clipped, long samples) override {
    clips.push_back({std::string(context), clipped, samples});
  }
  void microphone_noise(double peak, double rms) override { noise.emplace_back(peak, rms); }
  std::vector<std::string> contexts() const {
    std::vector<std::string> out;
    for (const auto& c : clips) out.push_back(c.context);
    return out;
  }
};

TEST(RecordingEvents, AClippedRecordingIsReportedWithItsContextAndKeptAsRecorded) {
  // A microphone gain of 4 on a direct sound of 1 drives a full-scale signal to both limits.
  simroom::SimRoom room(test::room_of({1.0}, {1.0}, 4.0), test::quiet(0));
  platform::Installation installed(room);
  EventLog log;
  const M<double> x = M<double>::col({0.5, -0.5, 0.1, 0});
  set_argcounts(3, 1);
  const M<double> plain = Rprobe(x, M<double>(4), M<double>(48000));
  {
    RecordingContext outer("pass 3");
    RecordingContext inner("pass 4");  // the innermost name stands
    set_argcounts(3, 1);
    Rprobe(x, M<double>(4), M<double>(48000));
  }
  ASSERT_EQ(log.clips.size(), 2u);
  EXPECT_EQ(log.contexts(), (std::vector<std::string>{"", "pass 4"}));
  EXPECT_EQ(log.clips[0].clipped, 2);  // 2.0 and -2.0 at the limits; 0.4 and 0 not
  EXPECT_EQ(log.clips[0].samples, 4);
  // The recording is returned as the device gave it: at the limits.
  EXPECT_EQ(plain(1, 1), 32767.0 / 32768);
  EXPECT_EQ(plain(2, 1), -1);
  EXPECT_NEAR(plain(3, 1), 0.4, 4.0 / 32768);  // rounded to 16 bits when played and when recorded

  // Below the limits nothing is reported.
  log.clips.clear();
  set_argcounts(3, 1);
  Rprobe(M<double>::col({0.1, -0.1}), M<double>(2), M<double>(48000));
  EXPECT_TRUE(log.clips.empty());
}

TEST(RecordingEvents, TheRoutinesNameTheirRecordings) {
  const test::Calibration cal(11, 64);
  simroom::SimRoom room(test::room_of({8.0}, {8.0}, 1.0), test::quiet(10));
  platform::Installation installed(room);
  EventLog log;
  cal.align(true, 1);
  EXPECT_EQ(log.contexts(), (std::vector<std::string>{"alignment run", "alignment run"}));
  log.clips.clear();
  const GetImpulseResult r = cal.measure(0, 2);
  EXPECT_EQ(log.contexts(),
            (std::vector<std::string>{"pass 1", "pass 1", "pass 1", "pass 1", "pass 2", "pass 2", "pass 2", "pass 2"}));
  EXPECT_EQ(r.ImpulseResponse.rows(), 2 * 2048);  // the routine's results stand
}

TEST(RecordingEvents, TheMicrophoneCheckReportsItsNoise) {
  simroom::Room r = test::room_of({1.0}, {1.0}, 1.0);
  simroom::Settings s = test::quiet(0);
  s.noise_rms = 1e-3;
  simroom::SimRoom room(r, s);
  platform::Installation installed(room);
  EventLog log;
  set_argcounts(3, 1);
  EXPECT_EQ(Miccheck(M<double>(48000), M<double>(48000), M<double>(2.0 / 32768)).scalar(), 0);
  ASSERT_EQ(log.noise.size(), 1u);
  // 48000 Gaussian samples of RMS 1e-3: their RMS within 2 %, their peak about 4.5 times it.
  EXPECT_NEAR(log.noise[0].second, 1e-3, 2e-5);
  EXPECT_GT(log.noise[0].first, 3.5e-3);
  EXPECT_LT(log.noise[0].first, 6e-3);
  EXPECT_TRUE(log.clips.empty());
}

}  // namespace
}  // namespace sondrel
