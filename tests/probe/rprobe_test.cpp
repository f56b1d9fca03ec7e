// Rprobe: conversions to and from 16-bit samples, channels, padding and cutting, the
// rate check and the argument count, its errors, and the driver's failure passing out.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <vector>

#include "host/failure.h"
#include "sondrel/frame/frame.h"
#include "sondrel/probe/platform.h"
#include "sondrel/probe/rprobe.h"
#include "sondrel/probe/sync_run.h"
#include "tests/probe/scripted_driver.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::RecordingReporter;
using test::ScriptedDriver;

// The tests compare this text whole, so the line break and the spaces that follow it are part of
// what is checked.
const char* const rate_warning =
    "Sample Rate not supported: 44100 or 48000 KHz only.\n         Sampling Rate defaulted to 44100 KHz.";

// A driver that keeps what was played and records a given sequence.
struct Probe {
  // The driver is declared before the installation that refers to it. Members are destroyed in
  // reverse order, so the installation puts the previous driver back while this one still exists.
  ScriptedDriver driver;
  platform::Installation installation{driver};
  std::vector<std::int16_t> played;  // interleaved left, right
  std::vector<std::int16_t> to_record;

  Probe() {
    // The hook runs inside the start request (number 5), so a run refused or failed before that
    // leaves `played` empty. It captures `this`, so a Probe has to stay where it was built: a
    // copy's hook would still write to the original.
    driver.on_start = [this](const std::int16_t* p, std::size_t frames, std::int16_t* rec, std::size_t rec_frames) {
      played.assign(p, p + 2 * frames);
      // Stops at the shorter of the two lengths. Frames beyond `to_record` are not written, so a
      // test should check only the values it supplied.
      for (std::size_t k = 0; k < rec_frames && k < to_record.size(); ++k) rec[k] = to_record[k];
    };
  }
  // Takes every second sample starting at c: 0 gives the left channel, 1 the right.
  std::vector<std::int16_t> channel(int c) const {
    std::vector<std::int16_t> out;
    for (std::size_t k = static_cast<std::size_t>(c); k < played.size(); k += 2) out.push_back(played[k]);
    return out;
  }
};

// Sets the argument count before each call, because Rprobe goes by that count and not by the C++
// parameters, which are passed regardless.
M<double> probe(const M<double>& signal, double length, double rate) {
  set_argcounts(3, 1);
  return Rprobe(signal, M<double>(length), M<double>(rate));
}

TEST(Rprobe, ConvertsAndClipsWithOneWarning) {
  Probe p;
  RecordingReporter rep;
  const M<double> x = M<double>::col({1.5, -1.2, 0, 1, -1, 0.5, -0.5});
  probe(hcat({x, -x}), 7, 44100);
  // round((x + 1) * 65535 / 2) - 32768, halves away from zero; beyond +-1 clipped first.
  EXPECT_EQ(p.channel(0), (std::vector<std::int16_t>{32767, -32768, 0, 32767, -32768, 16383, -16384}));
  // The negated column does not give negated samples, since the 65535 steps are not symmetric
  // about 0. 0.5 scales to 49151.25, rounds to 49151 and gives 16383; -0.5 scales to 16383.75,
  // rounds to 16384 and gives -16384.
  EXPECT_EQ(p.channel(1), (std::vector<std::int16_t>{-32768, 32767, 0, -32768, 32767, -16384, 16383}));
  // Four samples lie out of range, two in each column, yet the warning comes once per call.
  EXPECT_EQ(rep.warnings, std::vector<std::string>{"Data clipped during play back."});
}

// Values whose scaled sample (x + 1) * 65535 / 2 lies exactly on a half step round up (away
// from zero), as round() does; a rounding by truncation or to even would move them.
TEST(Rprobe, ExactHalfStepsRoundAwayFromZero) {
  std::vector<double> x;
  std::vector<std::int16_t> expected;
  // The values cover both ends and the middle of the range. For k = 32767, v is 0, which scales to
  // 32767.5 and must become sample 0. Even k are the ones that rounding to even would send down to
  // k instead of up to k + 1.
  for (double k : {0.0, 1.0, 2.0, 3.0, 16383.0, 32766.0, 32767.0, 49150.0, 65532.0, 65533.0, 65534.0}) {
    const double v = (2 * k + 1) / 65535 - 1;
    // Repeats the scaling in floating point: v may be rounded so that the product misses the half
    // step, and such a value would say nothing about ties.
    if ((v + 1) * 65535.0 / 2 != k + 0.5) continue;  // not exactly on the half step
    x.push_back(v);
    expected.push_back(static_cast<std::int16_t>(k + 1 - 32768));
  }
  // Guards against the filter above dropping nearly everything, which would let the comparison
  // pass with little or nothing tested.
  ASSERT_GE(x.size(), 5u);
  Probe p;
  probe(M<double>::col(x), static_cast<double>(x.size()), 48000);
  EXPECT_EQ(p.channel(0), expected);
}

// The limits are inclusive: 1 scales to 65535 and gives 32767, -1 scales to 0 and gives -32768,
// both without clipping.
TEST(Rprobe, FullScaleItselfIsNotClipped) {
  Probe p;
  RecordingReporter rep;
  probe(M<double>::col({1, -1, 0.25}), 3, 48000);
  EXPECT_TRUE(rep.warnings.empty());
}

TEST(Rprobe, ReturnsTheRecordingInBothColumnsOverFullScale) {
  Probe p;
  p.to_record = {-32768, 32767, 0, 1, -1};
  const M<double> r = probe(M<double>::col({0, 0, 0, 0, 0}), 5, 44100);
  // Recorded samples are divided by 32768, so -32768 gives exactly -1 while 32767 stays just below
  // 1. Division by a power of two is exact here, which is why the test can ask for identical
  // values.
  const M<double> expected = M<double>::col({-1, 32767 / 32768.0, 0, 1 / 32768.0, -1 / 32768.0});
  EXPECT_TRUE(test::identical(r, hcat({expected, expected})));
}

TEST(Rprobe, OneColumnPlaysLeftWithTheRightSilent) {
  Probe p;
  probe(M<double>::col({0.5, -0.25, 1}), 3, 44100);
  // For -0.25 the scaled value is 24575.625, which rounds to 24576 and gives -8192.
  EXPECT_EQ(p.channel(0), (std::vector<std::int16_t>{16383, -8192, 32767}));
  EXPECT_EQ(p.channel(1), (std::vector<std::int16_t>{0, 0, 0}));
}

struct LengthCase {
  double response_length;
  std::size_t frames;
};

// GoogleTest finds PrintTo by argument type and uses it to describe the parameter in its output,
// in place of a dump of the raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << "length " << c.response_length; }

class RprobeLength : public ::testing::TestWithParam<LengthCase> {};

// A shorter signal padded with silence, a longer one cut to N rows; N is the length
// truncated toward zero; the buffers hold 4N and 2N bytes.
TEST_P(RprobeLength, PadsOrCutsToTheTruncatedLength) {
  const LengthCase& c = GetParam();
  Probe p;
  // Opposite full-scale columns make swapped channels visible, and neither value can be mistaken
  // for the zeros of the padding.
  const M<double> sig = hcat({M<double>::col({1, 1, 1, 1}), M<double>::col({-1, -1, -1, -1})});
  const M<double> r = probe(sig, c.response_length, 44100);
  EXPECT_EQ(r.rows(), static_cast<index_t>(c.frames));
  EXPECT_EQ(r.cols(), 2);
  ASSERT_EQ(p.played.size(), 2 * c.frames);
  for (std::size_t k = 0; k < c.frames; ++k) {
    EXPECT_EQ(p.played[2 * k], k < 4 ? 32767 : 0) << k;
    EXPECT_EQ(p.played[2 * k + 1], k < 4 ? -32768 : 0) << k;
  }
  // Log index equals request number up to the first status query, as sleeps can only follow that.
  // A playback frame is two 16-bit samples, 4 bytes; a recorded frame is one, 2 bytes. Length 6.9
  // thus gives 24 and 12.
  EXPECT_EQ(p.driver.log[3].in_bytes, 4 * c.frames);
  EXPECT_EQ(p.driver.log[4].in_bytes, 2 * c.frames);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RprobeLength,
                         ::testing::Values(LengthCase{7, 7}, LengthCase{4, 4}, LengthCase{2, 2}, LengthCase{6.9, 6},
                                           LengthCase{0.5, 0}, LengthCase{0, 0}));

struct RateCase {
  int nargin;
  double rate;
  bool warns;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.nargin << " inputs, rate " << c.rate; }

class RprobeRate : public ::testing::TestWithParam<RateCase> {};

// Unsupported rates warn and the run goes ahead unchanged; two arguments mean 44100.
TEST_P(RprobeRate, WarnsOnlyForAnUnsupportedRate) {
  const RateCase& c = GetParam();
  Probe p;
  p.to_record = {100, 200};
  RecordingReporter rep;
  set_argcounts(c.nargin, 1);
  // The rate is passed even when nargin is 2. The cases with 32000 and 0 show that it is then
  // ignored, since neither warns.
  const M<double> r = Rprobe(M<double>::col({0.5, 0.5}), M<double>(2), M<double>(c.rate));
  EXPECT_EQ(rep.warnings, c.warns ? std::vector<std::string>{rate_warning} : std::vector<std::string>{});
  // The scripted driver reports done at the first status query by default, so request 6 appears
  // once.
  EXPECT_EQ(p.driver.requests(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, ScriptedDriver::close_event}));
  EXPECT_EQ(r(2, 1), 200 / 32768.0);
}

// 44100.5 must warn, so the rate may not be rounded or truncated before the comparison.
INSTANTIATE_TEST_SUITE_P(Rates, RprobeRate,
                         ::testing::Values(RateCase{3, 44100, false}, RateCase{3, 48000, false},
                                           RateCase{3, 32000, true}, RateCase{3, 44100.5, true},
                                           RateCase{2, 32000, false}, RateCase{2, 0, false}));

TEST(Rprobe, NeedsTwoInputs) {
  Probe p;
  set_argcounts(1, 1);
  EXPECT_THROW_MSG(Rprobe(M<double>::col({0}), M<double>(1), M<double>(44100)), "Not enough input arguments supplied.");
  // An empty log means that not even the open request was sent.
  EXPECT_TRUE(p.driver.log.empty());
}

struct BadInput {
  const char* what;
  M<double> signal;
  double length;
  const char* text;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.what; }

class RprobeBadInput : public ::testing::TestWithParam<BadInput> {};

// Each refused before the driver is opened.
TEST_P(RprobeBadInput, RaisesAClearError) {
  const BadInput& c = GetParam();
  Probe p;
  EXPECT_THROW_MSG(probe(c.signal, c.length, 44100), c.text);
  EXPECT_TRUE(p.driver.log.empty());
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// The row of samples is refused as a matrix of three columns. The huge length would need 4e12
// bytes of playback, more than the driver's 32-bit byte counts can express.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RprobeBadInput,
    ::testing::Values(
        BadInput{"three columns", M<double>::zeros(4, 3), 4, "SIGNAL array must be a 1 or 2 dimension row vector."},
        BadInput{"a row of samples", M<double>::row({0, 0, 0}), 4,
                 "SIGNAL array must be a 1 or 2 dimension row vector."},
        BadInput{"empty", M<double>(), 4, "SIGNAL array must be a 1 or 2 dimension row vector."},
        BadInput{"negative length", M<double>::col({0}), -1,
                 "Rprobe: response_length must be a non-negative number of frames."},
        BadInput{"NaN length", M<double>::col({0}), nan,
                 "Rprobe: response_length must be a non-negative number of frames."},
        BadInput{"huge length", M<double>::col({0}), 1e12,
                 "Rprobe: response_length must be a non-negative number of frames."},
        BadInput{"NaN sample", M<double>::col({0, nan}), 2, "Rprobe: the signal holds a value that is not a number."},
        BadInput{"complex", M<double>(cplx(0.1, 0.1)), 1, "Rprobe: the signal must be real."}));

TEST(Rprobe, DriverFailurePassesOutUnchanged) {
  Probe p;
  p.driver.fail_at = 5;
  RecordingReporter rep;
  try {
    probe(M<double>::col({0.1, 0.2}), 2, 44100);
    // Without this line a run that returned normally would skip the check in the handler.
    ADD_FAILURE() << "no DriverException";
  } catch (DriverException e) {
    EXPECT_EQ(static_cast<int>(e), 1);
  }
  EXPECT_EQ(rep.debugs, std::vector<std::string>{"PPROBE: Cannot do sync start"});
}

// The host ends a run that the driver failed with one error line and status 1.
TEST(Rprobe, HostReportsTheDriverFailure) {
  ScriptedDriver d;
  // Request 0 is the open, so the driver hands back the invalid handle and the run ends there.
  d.fail_at = 0;
  platform::Installation inst(d);
  RecordingReporter rep;
  ::testing::internal::CaptureStderr();
  // The callback itself returns 0, so a status of 1 can only come from the host's handling of the
  // exception.
  const int status = host::run_reporting_failures([] {
    probe(M<double>::col({0.1}), 1, 44100);
    return 0;
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "error: the sound driver's play-and-record run failed (DriverException 1)\n");
}

}  // namespace
}  // namespace sondrel
