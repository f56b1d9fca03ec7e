// GetImpulse against the simulated room and a scripted driver: the measured response
// equals the room's, the passes and their pauses, the error goal, unused inputs, bad
// inputs and the driver's failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>

#include "tests/measure/measure_fixture.h"
#include "tests/probe/scripted_driver.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::Calibration;
using test::InstalledRoom;
using test::quiet;
using test::room_of;
using test::shifted;

// A decaying random response of n taps, fixed by its seed.
std::vector<double> decaying(std::size_t n, unsigned seed, double decay) {
  std::mt19937 g(seed);
  std::normal_distribution<double> z(0, 1);
  std::vector<double> h(n);
  for (std::size_t k = 0; k < n; ++k) h[k] = 0.03 * z(g) * std::exp(-static_cast<double>(k) / decay);
  return h;
}

struct KnownRoomCase {
  const char* what;
  bool shaped;  // the host's pre-emphasis 0.7 (1 - 0.4 z^-1) and its inverse
  double rel;   // tolerance, relative to the response's norm
};

void PrintTo(const KnownRoomCase& c, std::ostream* os) { *os << c.what; }

class GetImpulseKnownRoom : public ::testing::TestWithParam<KnownRoomCase> {};

// With impulse response + pad + latency within GolayLength and no noise, the measured
// response is the room's, scaled by Volume * ScaleFactor * microphone gain and shifted
// by pad + latency.
TEST_P(GetImpulseKnownRoom, MeasuresTheRoomsResponse) {
  const KnownRoomCase& c = GetParam();
  const double pad = 40, volume = 0.8, scale = 0.9, gain = 0.7;
  const long latency = 75;
  const Calibration cal = c.shaped ? Calibration(11, pad, M<double>::row({0.7, -0.28}), M<double>(1),
                                                 M<double>(1 / 0.7), M<double>::row({1, -0.4}))
                                   : Calibration(11, pad);
  const auto hl = decaying(600, 1, 120), hr = decaying(900, 2, 200);
  InstalledRoom room(room_of(hl, hr, gain), quiet(latency));
  test::RecordingReporter rep;
  const GetImpulseResult r = cal.measure(0.5, 1, volume, scale);

  const index_t n = static_cast<index_t>(2 * cal.G);
  const double c_gain = volume * scale * gain;
  const M<double> expect_l = shifted(hl, c_gain, static_cast<index_t>(pad) + latency, n);
  const M<double> expect_r = shifted(hr, c_gain, static_cast<index_t>(pad) + latency, n);
  ASSERT_EQ(r.ImpulseResponse.rows(), n);
  ASSERT_EQ(r.ImpulseResponse.cols(), 2);
  EXPECT_TRUE(test::near(r.ImpulseResponse.col(1), expect_l, c.rel));
  EXPECT_TRUE(test::near(r.ImpulseResponse.col(2), expect_r, c.rel));
}

INSTANTIATE_TEST_SUITE_P(Shaping, GetImpulseKnownRoom,
                         // Unshaped: the 16-bit steps of playback and recording, spread over the
                         // correlation, come to about 7e-5 of these responses' norms.
                         ::testing::Values(KnownRoomCase{"unshaped", false, 2e-4},
                                           // Shaped: the shaper cuts the filtered sequence at
                                           // GolayLength, and undoing the pre-emphasis leaves
                                           // that cut as a short tail: 0.65% of the norm here.
                                           KnownRoomCase{"pre-emphasis undone", true, 1e-2}));

// A calibration of 2048-sample sequences in a quiet room of short responses.
struct QuietRoom {
  Calibration cal{11, 16};
  InstalledRoom room;
  explicit QuietRoom(std::vector<double> left = {0.5}, std::vector<double> right = {0.4, 0.2})
      : room(room_of(std::move(left), std::move(right), 1.0), quiet(10)) {}
};

TEST(GetImpulse, OnePassGivesNoErrorEstimate) {
  QuietRoom q;
  const GetImpulseResult r = q.cal.measure(0.25, 1);
  EXPECT_EQ(r.Lerror.scalar(), 1.25);
  EXPECT_EQ(r.Rerror.scalar(), 1.25);
  EXPECT_EQ(q.room.room.passes(), 4u);
}

// Every pass waits 1000 ms before each of its four recordings, through the platform.
TEST(GetImpulse, WaitsASecondBeforeEachRecording) {
  QuietRoom q;
  q.cal.measure(-100, 3);  // a goal no pass reaches
  EXPECT_EQ(q.room.room.passes(), 12u);
  EXPECT_EQ(q.room.logger.count(1000), 12);
  const auto& e = q.room.logger.events;
  for (std::size_t k = 0; k < e.size(); ++k)
    if (e[k] == 0) {
      ASSERT_GT(k, 0u);
      EXPECT_EQ(e[k - 1], 1000u) << "the device opened without the pause at event " << k;
    }
}

struct GoalCase {
  const char* what;
  std::vector<double> left, right;
  std::uint64_t passes;
};

void PrintTo(const GoalCase& c, std::ostream* os) { *os << c.what; }

class GetImpulseGoal : public ::testing::TestWithParam<GoalCase> {};

// A flat response reaches a 0.1 dB goal at the second pass (its dB spectrum varies only
// by the 16-bit steps); a comb's spread over the low bins keeps the error far above it.
// The loop ends as soon as either loudspeaker reaches the goal.
TEST_P(GetImpulseGoal, EndsWhenEitherLoudspeakerReachesTheGoal) {
  const GoalCase& c = GetParam();
  QuietRoom q(c.left, c.right);
  const GetImpulseResult r = q.cal.measure(0.1, 4);
  EXPECT_EQ(q.room.room.passes(), 4 * c.passes);
  const double flat_l = c.left.size() == 1, flat_r = c.right.size() == 1;
  EXPECT_EQ(r.Lerror.scalar() <= 0.1, flat_l > 0) << r.Lerror.scalar();
  EXPECT_EQ(r.Rerror.scalar() <= 0.1, flat_r > 0) << r.Rerror.scalar();
}

INSTANTIATE_TEST_SUITE_P(Sides, GetImpulseGoal,
                         ::testing::Values(GoalCase{"left flat", {0.5}, {0.4, 0, 0, 0.3}, 2},
                                           GoalCase{"right flat", {0.4, 0, 0, 0.3}, {0.5}, 2},
                                           GoalCase{"neither flat", {0.4, 0, 0, 0.3}, {0.4, 0.3}, 4}));

// With noise, the averaged response comes closer to the room's and the error estimate
// falls as passes are added.
TEST(GetImpulse, NoiseAveragesDownOverThePasses) {
  const std::vector<double> hl = {0.4, 0.1}, hr = {0.3, -0.1};
  const Calibration cal(11, 16);
  double last_dev = 1e9, last_err = 1e9;
  for (double passes : {2, 4, 8, 16}) {
    simroom::Settings s = quiet(10);
    s.noise_rms = std::pow(10.0, -40.0 / 20);
    s.seed = 7;
    InstalledRoom room(room_of(hl, hr, 1.0), s);
    const GetImpulseResult r = cal.measure(0, passes);
    EXPECT_EQ(room.room.passes(), static_cast<std::uint64_t>(4 * passes));
    const double dev = norm(r.ImpulseResponse.col(1) - shifted(hl, 1.0, 26, 4096));
    EXPECT_LT(dev, last_dev) << passes << " passes";
    EXPECT_LT(r.Lerror.scalar(), last_err) << passes << " passes";
    EXPECT_LT(r.Rerror.scalar(), 1e9);
    last_dev = dev;
    last_err = r.Lerror.scalar();
  }
}

// f, CornerF and delay may hold anything without changing a result.
TEST(GetImpulse, UnusedInputsChangeNothing) {
  const Calibration cal(11, 16);
  auto run = [&](const M<double>& f, const M<double>& corner, const M<double>& delay) {
    simroom::Settings s = quiet(10);
    s.noise_rms = 1e-3;
    InstalledRoom room(room_of({0.5, 0.1}, {0.4}, 1.0), s);
    return cal.measure(0, 2, 1, 1, f, corner, delay);
  };
  const GetImpulseResult base = run(M<double>(0), M<double>(0), M<double>(0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const M<double> odd[] = {M<double>(nan), M<double>::text("anything"), M<double>::zeros(3, 7), M<double>()};
  for (const M<double>& v : odd) {
    const GetImpulseResult r = run(v, v, v);
    EXPECT_TRUE(test::identical(r.ImpulseResponse, base.ImpulseResponse));
    EXPECT_TRUE(test::identical(r.Lerror, base.Lerror));
    EXPECT_TRUE(test::identical(r.Rerror, base.Rerror));
  }
}

struct BadCase {
  const char* what;
  double max_db_error, max_samples;
  const char* text;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class GetImpulseRefuses : public ::testing::TestWithParam<BadCase> {};

// No pass would run: refused before any device run instead of an undefined response.
TEST_P(GetImpulseRefuses, BeforeAnyDeviceRun) {
  const BadCase& c = GetParam();
  QuietRoom q;
  EXPECT_THROW_MSG(q.cal.measure(c.max_db_error, c.max_samples), c.text);
  EXPECT_TRUE(q.room.logger.events.empty());
}

const double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Goals, GetImpulseRefuses,
    ::testing::Values(BadCase{"no passes", 1, 0, "GetImpulse: MaxSamples must be positive: no pass would run."},
                      BadCase{"negative passes", 1, -3, "GetImpulse: MaxSamples must be positive: no pass would run."},
                      BadCase{"NaN passes", 1, std::numeric_limits<double>::quiet_NaN(),
                              "GetImpulse: MaxSamples must be positive: no pass would run."},
                      BadCase{"infinite goal", inf, 3, "GetImpulse: MaxdBerror must be a finite number of dB."},
                      BadCase{"NaN goal", std::numeric_limits<double>::quiet_NaN(), 3,
                              "GetImpulse: MaxdBerror must be a finite number of dB."}));

// The error estimate reads position 3250 of a 2-by-GolayLength matrix at the second
// pass: shorter sequences fail there with the library's index error. 2048 is enough.
TEST(GetImpulse, ShortSequencesFailAtTheSecondPass) {
  const Calibration cal(10, 16);
  InstalledRoom room(room_of({0.5}, {0.5}, 1.0), quiet(10));
  EXPECT_NO_THROW(cal.measure(0, 1));
  EXPECT_THROW_HAS(cal.measure(0, 2), "Index exceeds matrix dimensions");
}

TEST(GetImpulse, RefusesASequenceLengthThatIsNoCount) {
  QuietRoom q;
  Calibration cal = q.cal;
  cal.G = 2048.5;
  EXPECT_THROW_MSG(cal.measure(0, 1), "GetImpulse: GolayLength must be a positive integer.");
  cal.G = 0;
  EXPECT_THROW_MSG(cal.measure(0, 1), "GetImpulse: GolayLength must be a positive integer.");
}

TEST(GetImpulse, SpectraOfTheWrongLengthFailWithTheDimensionError) {
  QuietRoom q;
  Calibration cal = q.cal;
  cal.conj = GolayConj(Golay(M<double>(11)), M<double>(2048));
  EXPECT_THROW_HAS(cal.measure(0, 1), "Matrix dimensions must agree");
}

TEST(GetImpulse, DriverFailurePassesOutUnchanged) {
  test::ScriptedDriver d;
  d.fail_at = 4;
  platform::Installation inst(d);
  test::RecordingReporter rep;
  const Calibration cal(11, 16);
  try {
    cal.measure(0, 3);
    ADD_FAILURE() << "no DriverException";
  } catch (DriverException e) {
    EXPECT_EQ(static_cast<int>(e), 1);
  }
  EXPECT_EQ(rep.debugs, std::vector<std::string>{"PPROBE: Cannot set record buffer"});
  EXPECT_EQ(d.count(0), 1);
}

}  // namespace
}  // namespace sondrel
