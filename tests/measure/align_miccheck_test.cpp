// Align2 (the main peak's sign and position) and Miccheck (the strict threshold).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "sondrel/measure/miccheck.h"
#include "tests/measure/measure_fixture.h"
#include "tests/probe/scripted_driver.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::Calibration;
using test::InstalledRoom;
using test::quiet;
using test::room_of;

// A response with a smaller positive tap before its main, negative one.
const std::vector<double> negative_peak = {0, 0, 0.3, 0, 0, -0.6, 0.1};

struct PeakCase {
  const char* what;
  bool left;
  double sign;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.what; }

class Align2Peak : public ::testing::TestWithParam<PeakCase> {};

// The peak lies at pad + latency + its tap; Y is the signed value with ScaleFactor
// taken out (Volume and the microphone gain stay in). A negated room negates Y only.
TEST_P(Align2Peak, FindsTheSignedMainPeak) {
  const PeakCase& c = GetParam();
  const Calibration cal(11, 32);
  std::vector<double> h = negative_peak, silent = {0.0};
  for (double& v : h) v *= c.sign;
  const long latency = 100;
  InstalledRoom room(c.left ? room_of(h, silent, 0.5) : room_of(silent, h, 0.5), quiet(latency));
  const double volume = 0.9, scale = 0.7;
  const Align2Result r = cal.align(c.left, volume, scale);
  EXPECT_EQ(r.I.scalar(), 32 + latency + 5 + 1);
  // The matched spectra are divided by their length, 2 (G + 2 pad), while the pair's
  // correlations sum to 2 G at the peak. One 16-bit step of the recording, spread over
  // the correlation, is far below 1e-4.
  const double spectra_scale = cal.G / (cal.G + 2 * cal.pad);
  EXPECT_TRUE(test::near(r.Y, M<double>(c.sign * -0.6 * volume * 0.5 * spectra_scale), 1e-4));
  EXPECT_EQ(room.room.passes(), 2u);
  // One pause of 1000 ms between the two recordings.
  EXPECT_EQ(room.logger.events.front(), 0u);
  EXPECT_EQ(room.logger.count(1000), 1);
}

INSTANTIATE_TEST_SUITE_P(Rooms, Align2Peak,
                         ::testing::Values(PeakCase{"left", true, 1}, PeakCase{"left negated", true, -1},
                                           PeakCase{"right", false, 1}, PeakCase{"right negated", false, -1}));

TEST(Align2, DelayChangesNothing) {
  const Calibration cal(11, 32);
  auto run = [&](const M<double>& delay) {
    simroom::Settings s = quiet(20);
    s.noise_rms = 1e-3;
    InstalledRoom room(room_of(negative_peak, {0.0}, 1.0), s);
    return cal.align(true, 1, 1, delay);
  };
  const Align2Result base = run(M<double>(0));
  for (const M<double>& d : {M<double>(1e6), M<double>::text("x"), M<double>()}) {
    const Align2Result r = run(d);
    EXPECT_TRUE(test::identical(r.Y, base.Y));
    EXPECT_TRUE(test::identical(r.I, base.I));
  }
}

TEST(Align2, SpectraOfTheWrongLengthFailWithTheDimensionError) {
  Calibration cal(11, 32);
  InstalledRoom room(room_of({0.5}, {0.5}, 1.0), quiet(0));
  // Made for GetImpulse's recordings (2 GolayLength), not for the longer ones here.
  cal.align_conj = cal.conj;
  EXPECT_THROW_HAS(cal.align(true), "Matrix dimensions must agree");
}

// ---- Miccheck -----------------------------------------------------------------------------

struct MicCase {
  const char* what;
  std::vector<std::int16_t> recording;
  double expected_noise;
  double micfailure;
};

void PrintTo(const MicCase& c, std::ostream* os) { *os << c.what; }

class MiccheckThreshold : public ::testing::TestWithParam<MicCase> {};

TEST_P(MiccheckThreshold, FailsOnlyStrictlyBelowTheExpectedNoise) {
  const MicCase& c = GetParam();
  test::ScriptedDriver d;
  std::vector<std::int16_t> played;
  d.on_start = [&](const std::int16_t* p, std::size_t frames, std::int16_t* rec, std::size_t rec_frames) {
    played.assign(p, p + 2 * frames);
    for (std::size_t k = 0; k < rec_frames && k < c.recording.size(); ++k) rec[k] = c.recording[k];
  };
  platform::Installation inst(d);
  const M<double> r = Miccheck(M<double>(6), M<double>(44100), M<double>(c.expected_noise));
  EXPECT_EQ(r.scalar(), c.micfailure);
  // Silence is played: one sample padded to the listening length.
  EXPECT_EQ(played, std::vector<std::int16_t>(12, 0));
}

const double peak = 328 / 32768.0;

INSTANTIATE_TEST_SUITE_P(Peaks, MiccheckThreshold,
                         ::testing::Values(MicCase{"peak at the level", {3, -328, 100}, peak, 0},
                                           MicCase{"peak just below", {3, -328, 100}, std::nextafter(peak, 1.0), 1},
                                           MicCase{"peak above", {3, 329, 100}, peak, 0},
                                           MicCase{"all zeros, positive level", {}, 1e-12, 1},
                                           MicCase{"all zeros, level 0", {}, 0, 0},
                                           MicCase{"all zeros, negative level", {}, -1, 0},
                                           MicCase{"full-scale negative sample", {-32768}, 1, 0}));

TEST(Miccheck, RecordsAtLeastOneSample) {
  test::ScriptedDriver d;
  platform::Installation inst(d);
  for (double n : {0.0, 0.5, -2.0})
    EXPECT_THROW_MSG(Miccheck(M<double>(n), M<double>(44100), M<double>(0.1)),
                     "Miccheck: ListeningLength must be at least one sample.");
  EXPECT_TRUE(d.log.empty());
}

// The simulated room's noise floor is a signal; with the noise off the microphone is silent.
TEST(Miccheck, HearsTheRoomsNoiseFloor) {
  const double level = 1.0 / 32768;
  for (bool noisy : {true, false}) {
    simroom::Settings s = quiet(64);
    s.noise_rms = noisy ? std::pow(10.0, -80.0 / 20) : 0.0;
    InstalledRoom room(room_of({0.5}, {0.5}, 1.0), s);
    EXPECT_EQ(Miccheck(M<double>(4800), M<double>(48000), M<double>(level)).scalar(), noisy ? 0 : 1);
  }
}

// ---- the driver's failure through each measurement ------------------------------------------

TEST(Measurements, DriverFailurePassesOutOfEach) {
  const Calibration cal(11, 16);
  const std::function<void()> runs[] = {
      [&] { cal.align(true); },
      [&] { Miccheck(M<double>(100), M<double>(44100), M<double>(0.1)); },
  };
  for (const auto& run : runs) {
    test::ScriptedDriver d;
    d.fail_at = 6;
    platform::Installation inst(d);
    test::RecordingReporter rep;
    int value = 0;
    try {
      run();
    } catch (DriverException e) {
      value = static_cast<int>(e);
    }
    EXPECT_EQ(value, 1);
    EXPECT_EQ(rep.debugs, std::vector<std::string>{"PPROBE: Cannot do query sync status"});
  }
}

}  // namespace
}  // namespace sondrel
