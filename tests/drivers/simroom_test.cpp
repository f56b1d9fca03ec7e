// The simulated room: its protocol, virtual time, the recording against a direct
// convolution, clipping, seeded noise, the built-in room, rooms from WAV files and the
// host's device options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <stdexcept>

#include "drivers/simroom/simroom.h"
#include "host/device.h"
#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/frame/frame.h"
#include "sondrel/probe/platform.h"
#include "sondrel/probe/rprobe.h"
#include "sondrel/probe/sync_run.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using simroom::Room;
using simroom::Settings;
using simroom::SimRoom;

// A room at 48000 Hz whose two impulse responses are given tap by tap, so that recordings can be
// worked out by hand. Noise and latency come from settings(), and the fields not set here keep the
// defaults of Room.
Room small_room(std::vector<double> left, std::vector<double> right, double gain = 1.0) {
  Room r;
  r.rate = 48000;
  r.left = std::move(left);
  r.right = std::move(right);
  r.mic_gain = gain;
  return r;
}

// noise_rms is an amplitude relative to full scale, not a level in dB. Its default of 0 leaves the
// recording free of noise, which the sample-for-sample comparisons below depend on.
Settings settings(long latency, double noise_rms = 0, std::uint64_t seed = 1) {
  Settings s;
  s.latency = latency;
  s.noise_rms = noise_rms;
  s.seed = seed;
  return s;
}

// The fixed seed repeats the values from run to run. Tests derive their expected results from the
// same vector, so they do not depend on which values the distribution yields.
std::vector<double> random_values(std::size_t n, unsigned seed, double scale) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  return v;
}

// One pass through the platform, as the probe runs it.
std::vector<std::int16_t> run_pass(std::vector<std::int16_t> playback, std::size_t record_frames) {
  // The playback holds left and right samples in turn, the recording one sample per frame, and the
  // driver wants both lengths in bytes. 24000 frames are therefore 48000 playback samples or 96000
  // bytes, against 48000 bytes of recording. The room must already be installed on the platform.
  std::vector<std::int16_t> record(record_frames, 0);
  driver_sync_run(playback.data(), static_cast<std::uint32_t>(2 * playback.size()), record.data(),
                  static_cast<std::uint32_t>(2 * record.size()));
  return record;
}

// ---- protocol -------------------------------------------------------------------------------

struct Step {
  std::uint32_t code;
  bool id_input;  // send the device id word (else the buffer, or nothing)
  // What control() has to return for this request; a refusal does not end the sequence.
  bool ok;
};

struct ProtocolCase {
  const char* what;
  std::vector<Step> steps;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.what; }

class SimRoomProtocol : public ::testing::TestWithParam<ProtocolCase> {};

// Requests out of their order are refused, and the driver stays usable afterwards.
TEST_P(SimRoomProtocol, AcceptsOnlyTheRequestsInOrder) {
  const ProtocolCase& c = GetParam();
  SimRoom room(small_room({1.0}, {1.0}), settings(0));
  const platform::Handle h = room.open(core::device_name, platform::OpenFlags{});
  ASSERT_NE(h, platform::invalid_handle);
  std::vector<std::int16_t> play(8, 0), rec(4, 0);
  // The word holds the right id from the start, so a case that skips the id request is refused for
  // its order and not for a wrong id.
  std::uint32_t word = SimRoom::device_id, status = 0;
  for (std::size_t k = 0; k < c.steps.size(); ++k) {
    const Step& s = c.steps[k];
    // Unless changed below, a request sends the id word as its four input bytes and expects no
    // output.
    void* in = &word;
    std::uint32_t in_bytes = 4;
    void* out = nullptr;
    std::uint32_t out_bytes = 0;
    if (!s.id_input) {
      in = s.code == core::set_playback ? static_cast<void*>(play.data()) : static_cast<void*>(rec.data());
      // Eight playback samples make 16 bytes or four stereo frames; four recorded samples make 8
      // bytes, the same four frames in mono.
      in_bytes = s.code == core::set_playback ? 16 : 8;
      if (s.code == core::get_device_id) in = nullptr, in_bytes = 0;
    }
    // The buffer requests write their answer into the word that later steps send as the id. The
    // full sequence expects the start to succeed after them, so the word must still be valid then.
    if (s.code == core::get_device_id || s.code == core::set_playback || s.code == core::set_record)
      out = &word, out_bytes = 4;
    // The status has a variable of its own, because writing it into the word would spoil the id
    // that the release request sends next.
    if (s.code == core::query_status) out = &status, out_bytes = 4;
    EXPECT_EQ(room.control(h, s.code, in, in_bytes, out, out_bytes, nullptr), s.ok) << "step " << k;
  }
  // Closing has to work from whatever state the steps left, even without a release. It comes
  // before the fresh run because the room refuses a second open while a handle is held.
  EXPECT_TRUE(room.close(h));
  // A fresh run after whatever went before.
  platform::Installation inst(room);
  EXPECT_NO_THROW(run_pass(std::vector<std::int16_t>(8, 0), 4));
}

const std::uint32_t ID = core::get_device_id, INIT = core::init_sync, PLAY = core::set_playback, REC = core::set_record,
                    START = core::sync_start, STATUS = core::query_status, RELEASE = core::release_sync;

// Each step reads: request, whether the id word is its input, whether it must succeed. In the last
// case the second start is refused but the release after it still succeeds, so a refused request
// leaves the running pass intact.
INSTANTIATE_TEST_SUITE_P(
    Orders, SimRoomProtocol,
    ::testing::Values(
        ProtocolCase{"the whole protocol",
                     {{ID, false, true},
                      {INIT, true, true},
                      {PLAY, false, true},
                      {REC, false, true},
                      {START, true, true},
                      {STATUS, true, true},
                      {RELEASE, true, true}}},
        ProtocolCase{"init before the id", {{INIT, true, false}}},
        ProtocolCase{"buffers before init", {{ID, false, true}, {PLAY, false, false}, {REC, false, false}}},
        ProtocolCase{"start without a record buffer",
                     {{ID, false, true}, {INIT, true, true}, {PLAY, false, true}, {START, true, false}}},
        ProtocolCase{"status before start", {{ID, false, true}, {INIT, true, true}, {STATUS, true, false}}},
        ProtocolCase{"an unknown code", {{ID, false, true}, {0x1D2000, true, false}}},
        ProtocolCase{"start twice",
                     {{ID, false, true},
                      {INIT, true, true},
                      {PLAY, false, true},
                      {REC, false, true},
                      {START, true, true},
                      {START, true, false},
                      {RELEASE, true, true}}}));

TEST(SimRoom, RefusesAWrongIdHandleNameOrSecondOpen) {
  SimRoom room(small_room({1.0}, {1.0}), settings(0));
  EXPECT_EQ(room.open("\\\\.\\other.vxd", platform::OpenFlags{}), platform::invalid_handle);
  const platform::Handle h = room.open(core::device_name, platform::OpenFlags{});
  ASSERT_NE(h, platform::invalid_handle);
  // The name is right this time, so the refusal can only come from the handle that is already
  // open.
  EXPECT_EQ(room.open(core::device_name, platform::OpenFlags{}), platform::invalid_handle);
  std::uint32_t word = 0;
  EXPECT_TRUE(room.control(h, ID, nullptr, 0, &word, 4, nullptr));
  EXPECT_EQ(word, SimRoom::device_id);
  // The refused attempts with a wrong id and a wrong handle must leave the real handle usable: the
  // same request succeeds on it further down.
  std::uint32_t wrong = word + 1;
  EXPECT_FALSE(room.control(h, INIT, &wrong, 4, nullptr, 0, nullptr));
  EXPECT_FALSE(room.control(h + 1, INIT, &word, 4, nullptr, 0, nullptr));
  std::vector<std::int16_t> odd(3);
  // Initialising must succeed first, or the playback buffer would be refused for its order. Its
  // three samples are 6 bytes, while a stereo frame takes 4.
  EXPECT_TRUE(room.control(h, INIT, &word, 4, nullptr, 0, nullptr));
  EXPECT_FALSE(room.control(h, PLAY, odd.data(), 6, &word, 4, nullptr));  // not whole frames
  EXPECT_FALSE(room.close(h + 1));
  EXPECT_TRUE(room.close(h));
  // The first close ended the handle, so closing it again is refused.
  EXPECT_FALSE(room.close(h));
}

// A pass lasts its length at the room's rate in the driver's own clock: the status
// stays 0 until sleeps have carried the clock past it.
TEST(SimRoom, RunsInVirtualTime) {
  SimRoom room(small_room({1.0}, {1.0}), settings(0));
  platform::Installation inst(room);
  run_pass(std::vector<std::int16_t>(2 * 24000, 0), 24000);  // 500 ms at 48 kHz
  // At 200 and 400 ms the 500 ms pass is still running, so the clock is first past its end at 600.
  EXPECT_EQ(room.clock_ms(), 600u);                          // three polls of 200 ms
  EXPECT_EQ(room.passes(), 1u);
  // The platform's sleep moves the installed room's clock even when no pass is running: 600 + 1000
  // = 1600.
  platform::sleep_ms(1000);
  EXPECT_EQ(room.clock_ms(), 1600u);
}

// ---- the recording ----------------------------------------------------------------------------

struct ConvolutionCase {
  // Taps are the lengths of the two impulse responses. The recording may be shorter or longer than
  // the playback, as the two are set independently.
  std::size_t left_taps, right_taps, play_frames, record_frames;
  long latency;
};

void PrintTo(const ConvolutionCase& c, std::ostream* os) {
  *os << c.left_taps << "/" << c.right_taps << " taps, " << c.play_frames << " played, " << c.record_frames
      << " recorded, latency " << c.latency;
}

class SimRoomRecording : public ::testing::TestWithParam<ConvolutionCase> {};

// The recording is the sum of both channels' direct convolutions, times the gain,
// after the latency, rounded to 16 bits: exactly, except where the exact value lies on
// a half step (there the transforms' rounding may go either way).
TEST_P(SimRoomRecording, EqualsTheDirectConvolution) {
  const ConvolutionCase& c = GetParam();
  // Different seeds give the two loudspeakers different responses, so exchanged channels would
  // change the recording.
  const auto hl = random_values(c.left_taps, 1, 0.2), hr = random_values(c.right_taps, 2, 0.2);
  const double gain = 0.8;
  SimRoom room(small_room(hl, hr, gain), settings(c.latency));
  platform::Installation inst(room);
  const auto values = random_values(2 * c.play_frames, 3, 1.0);
  std::vector<std::int16_t> play(2 * c.play_frames);
  for (std::size_t k = 0; k < play.size(); ++k) play[k] = static_cast<std::int16_t>(std::lround(values[k] * 20000));
  const auto rec = run_pass(play, c.record_frames);

  std::size_t compared = 0;
  for (std::size_t n = 0; n < c.record_frames; ++n) {
    double y = 0;
    // Nothing is heard before the latency has passed, and y stays 0. With a latency of 60 and 50
    // recorded frames the whole recording must be silent.
    if (n >= static_cast<std::size_t>(c.latency)) {
      const std::size_t m = n - static_cast<std::size_t>(c.latency);
      // The indices are unsigned, so k may not pass m, or m - k would wrap round. Frames beyond
      // the playback count as silence: with 300 frames played, 37 taps and a latency of 17, the
      // last frame that can sound is 299 + 36 + 17 = 352 of the 420 recorded.
      for (std::size_t k = 0; k < hl.size() && k <= m; ++k)
        if (m - k < c.play_frames) y += hl[k] * play[2 * (m - k)] / 32768.0;
      for (std::size_t k = 0; k < hr.size() && k <= m; ++k)
        if (m - k < c.play_frames) y += hr[k] * play[2 * (m - k) + 1] / 32768.0;
    }
    const double steps = gain * y * 32768;
    // A value of 12.5 steps gives 12.5 - 12 - 0.5 = 0 and is skipped, since it may rightly be
    // recorded as 12 or 13.
    if (std::abs(steps - std::floor(steps) - 0.5) < 1e-6) continue;
    // Long responses can add up to more than full scale, so the expected value is limited just as
    // the recording is.
    const double expected = std::clamp(std::round(steps), -32768.0, 32767.0);
    ASSERT_EQ(rec[n], expected) << "sample " << n;
    ++compared;
  }
  // At most two samples may have been skipped: of 100 recorded frames at least 98 must have been
  // compared. Without this a loop that skipped everything would pass.
  EXPECT_GT(compared + 3, c.record_frames);
}

// The shapes cover single taps, a recording that outlasts the response, one that cuts off its
// tail, one much shorter than the playback, and one that ends before the latency does.
INSTANTIATE_TEST_SUITE_P(Shapes, SimRoomRecording,
                         ::testing::Values(ConvolutionCase{1, 1, 100, 100, 0}, ConvolutionCase{37, 5, 300, 420, 17},
                                           ConvolutionCase{1500, 900, 5000, 6000, 64},
                                           ConvolutionCase{600, 600, 9000, 2000, 3},
                                           ConvolutionCase{20, 20, 10, 50, 60}));

TEST(SimRoom, ClipsToSixteenBits) {
  SimRoom room(small_room({4.0}, {-4.0}), settings(0));
  platform::Installation inst(room);
  // 16384 is half of full scale, and 4 times that is twice full scale, so it clips; the right
  // channel's -4 turns the sign round. The last frame stays in range and gives 100 * 4 = 400.
  const auto rec = run_pass({16384, 0, -16384, 0, 0, 16384, 0, -16384, 100, 0}, 5);
  EXPECT_EQ(rec, (std::vector<std::int16_t>{32767, -32768, -32768, 32767, 400}));
}

// Far beyond the 16-bit range (and beyond what a 32-bit integer holds) the recording still
// sits at the limits with its sign.
TEST(SimRoom, ClipsFarBeyondSixteenBits) {
  SimRoom room(small_room({1e9}, {-1e9}), settings(0));
  platform::Installation inst(room);
  // The first frame comes to about 1.6e13 steps, where a 32-bit integer ends near 2.1e9, so a
  // conversion made before limiting could lose the sign. The silent last frame must still record
  // 0.
  const auto rec = run_pass({16384, 0, 0, 16384, 1, 0, 0, 0}, 4);
  EXPECT_EQ(rec, (std::vector<std::int16_t>{32767, -32768, 32767, 0}));
}

TEST(SimRoom, NoiseHasItsRmsAndFollowsTheSeed) {
  // -40 dB is an amplitude of 0.01 of full scale.
  const double rms = std::pow(10.0, -40.0 / 20);
  auto record = [&](std::uint64_t seed, int passes) {
    // Each call builds a new room, so its noise starts from the seed again. Passes of one call
    // share the room and continue the same stream.
    SimRoom room(small_room({1.0}, {1.0}), settings(0, rms, seed));
    platform::Installation inst(room);
    std::vector<std::vector<std::int16_t>> out;
    // One silent frame is played, so the 48000 recorded samples hold noise alone.
    for (int p = 0; p < passes; ++p) out.push_back(run_pass(std::vector<std::int16_t>(2, 0), 48000));
    return out;
  };
  const auto a = record(1, 2), b = record(1, 1), c = record(2, 1);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_NE(a[0], c[0]);
  EXPECT_NE(a[0], a[1]);  // every pass draws fresh noise
  double sum = 0, sum2 = 0;
  // Dividing by 32768 brings the samples back to the scale in which rms is given.
  for (auto s : a[0]) sum += s / 32768.0, sum2 += (s / 32768.0) * (s / 32768.0);
  const double n = 48000;
  // 48000 samples give the RMS to about 0.3% and the mean to 0.5% of the RMS.
  EXPECT_NEAR(std::sqrt(sum2 / n), rms, 0.02 * rms);
  EXPECT_NEAR(sum / n, 0, 0.02 * rms);
}

TEST(SimRoom, RefusesABadRoomOrSetting) {
  // Each line spoils a single value and keeps the others valid: an empty response, a negative
  // latency, a tap that is not a number, a negative noise level.
  EXPECT_THROW(SimRoom(small_room({}, {1.0}), settings(0)), std::invalid_argument);
  EXPECT_THROW(SimRoom(small_room({1.0}, {1.0}), settings(-1)), std::invalid_argument);
  EXPECT_THROW(SimRoom(small_room({1.0}, {std::nan("")}), settings(0)), std::invalid_argument);
  EXPECT_THROW(SimRoom(small_room({1.0}, {1.0}), settings(0, -1)), std::invalid_argument);
  Room r = small_room({1.0}, {1.0});
  r.rate = 32000;
  EXPECT_THROW(SimRoom(r, settings(0)), std::invalid_argument);
}

// ---- the built-in room ------------------------------------------------------------------------

// Mean power of |H(f)| in dB over [a, b) Hz, by direct evaluation of the response's
// transform on a grid of `step` Hz.
double band_db(const std::vector<double>& h, double rate, double a, double b, double step) {
  // The range must hold at least one grid point, or the mean would divide by zero. From 500 to
  // 2000 Hz in steps of 5 there are 300 points.
  double power = 0;
  int count = 0;
  for (double f = a; f < b; f += step, ++count) {
    cplx sum = 0;
    // The turn of the phase from one tap to the next at this frequency. Multiplying w by it for
    // each tap spares a sine and cosine per tap.
    const cplx turn = std::polar(1.0, -2 * pi * f / rate);
    cplx w = 1;
    for (double v : h) {
      sum += v * w;
      w *= turn;
    }
    // norm is the squared magnitude, already a power, which is why the result takes 10 and not 20
    // times the logarithm.
    power += std::norm(sum);
  }
  return 10 * std::log10(power / count);
}

class BuiltinRoom : public ::testing::TestWithParam<double> {};

TEST_P(BuiltinRoom, TwoBandPassLoudspeakersAfterTheirDistances) {
  const double rate = GetParam();
  const Room room = simroom::builtin_room(rate);
  EXPECT_EQ(room.rate, rate);
  ASSERT_EQ(room.left.size(), room.right.size());
  // 70 ms come to 3087 taps at 44100 Hz and 3360 at 48000 Hz.
  EXPECT_EQ(room.left.size(), static_cast<std::size_t>(std::lround(0.070 * rate)));
  EXPECT_NE(room.left, room.right);
  // The distances set the arrivals: at 48000 Hz, 2.40 gives 335.9, rounded to tap 336, and 2.55
  // gives 356.9, rounded to tap 357. The right loudspeaker is thus heard 21 samples after the
  // left.
  const std::pair<const std::vector<double>*, double> sides[] = {{&room.left, 2.40}, {&room.right, 2.55}};
  for (const auto& [h, distance] : sides) {
    // Silent until the direct sound arrives; faded to zero at the end.
    const std::size_t arrival = static_cast<std::size_t>(std::lround(distance / 343.0 * rate));
    for (std::size_t k = 0; k < arrival; ++k) ASSERT_EQ((*h)[k], 0.0) << k;
    // Together with the zeros before it, this fixes the arrival to the exact sample.
    EXPECT_NE((*h)[arrival], 0.0);
    EXPECT_EQ(h->back(), 0.0);
    // Band-pass: the bass rolled off, the top falling; the tweeter region above the
    // crossover dip.
    const double mid = band_db(*h, rate, 500, 2000, 5);
    // Levels are compared with the middle band of the same response, so the overall loudness does
    // not matter. The grid is finer here because steps of 5 Hz would leave only three points
    // between 5 and 20 Hz.
    EXPECT_LT(band_db(*h, rate, 5, 20, 0.5), mid - 12);
    EXPECT_LT(band_db(*h, rate, 0.46 * rate, 0.5 * rate, 20), mid - 4);
    EXPECT_GT(band_db(*h, rate, 6000, 12000, 20), band_db(*h, rate, 1800, 2600, 5) + 2);
  }
  // The two loudspeakers differ a little in the midrange.
  const double difference = band_db(room.left, rate, 500, 2000, 5) - band_db(room.right, rate, 500, 2000, 5);
  // The sign is dropped, as either loudspeaker may be the louder one.
  EXPECT_GT(std::abs(difference), 0.2);
  EXPECT_LT(std::abs(difference), 3);
}

INSTANTIATE_TEST_SUITE_P(Rates, BuiltinRoom, ::testing::Values(44100.0, 48000.0));

// The calibration's signals at Volume 1 stay clear of clipping in the built-in room.
TEST(BuiltinRoom, RecordsAFullScaleSignalWithoutClipping) {
  const Room r = simroom::builtin_room(48000);
  SimRoom room(r, simroom::room_settings(r));
  platform::Installation inst(room);
  std::vector<std::int16_t> play(2 * 8192, 0);
  std::mt19937 g(5);
  // Random signs at full scale on the left channel alone, for the first half of the pass. The
  // silent second half leaves time for the latency and the decay of the room.
  for (std::size_t k = 0; k < 4096; ++k) play[2 * k] = (g() & 1) ? 32767 : -32768;
  const auto rec = run_pass(play, 8192);
  int peak = 0;
  // The sample is widened to int before its sign is dropped, so -32768 becomes 32768. Clipping at
  // either limit therefore fails the check below.
  for (auto s : rec) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_LT(peak, 32767);
  // A recording of almost nothing would pass the upper limit too, so the signal must also be
  // clearly present.
  EXPECT_GT(peak, 3000);
}

// Here 32000 Hz is an error, while install_device further down falls back to 44100 for the same
// rate.
TEST(BuiltinRoom, RefusesOtherRates) { EXPECT_THROW(simroom::builtin_room(32000), std::invalid_argument); }

// ---- rooms from WAV files ---------------------------------------------------------------------

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // A parameterised test's name holds a '/' ("WithATextNamingTheFile/0"): as a path it
    // would make a directory inside another, and only the inner one would go.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // The process id and the test's name keep apart tests that run at the same time.
    path = std::filesystem::temp_directory_path() / ("sondrel-simroom-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, and an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const char* name) const { return (path / name).string(); }
};

TEST(RoomFile, ReadsTheTwoChannelsAsTheLoudspeakers) {
  TempDir dir;
  const std::string f = dir.file("room.wav");
  // The samples are sums of a few powers of two, so they can be compared for equality after the
  // way through the file.
  write_wav(f, {{0.5, 0.25, -0.125}, {-0.5, 0, 0.75}}, 44100);
  const Room room = simroom::room_from_wav(f, 44100);
  EXPECT_EQ(room.left, (std::vector<double>{0.5, 0.25, -0.125}));
  EXPECT_EQ(room.right, (std::vector<double>{-0.5, 0, 0.75}));
  // Only the rate and the two responses are taken from the file; gain, noise and latency get their
  // defaults.
  EXPECT_EQ(room.mic_gain, 1.0);
  EXPECT_EQ(room.noise_dbfs, simroom::default_noise_dbfs);
  EXPECT_EQ(room.latency, simroom::default_latency);
}

struct BadFileCase {
  const char* what;
  // Called inside the test, since the directory it writes to exists only while the test runs. It
  // returns the path to be read.
  std::function<std::string(const TempDir&)> make;
  const char* text;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.what; }

class RoomFileRefused : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(RoomFileRefused, WithATextNamingTheFile) {
  const BadFileCase& c = GetParam();
  TempDir dir;
  const std::string f = c.make(dir);
  try {
    simroom::room_from_wav(f, 48000);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the path.
    EXPECT_EQ(std::string(e.what()).rfind("the room file " + f, 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
}

// Each file has one thing wrong with it and is otherwise in order, such as two channels at 48000
// Hz for the empty one, so no other refusal can come first.
INSTANTIATE_TEST_SUITE_P(
    Files, RoomFileRefused,
    ::testing::Values(BadFileCase{"missing", [](const TempDir& d) { return d.file("none.wav"); }, "does not exist"},
                      BadFileCase{"a directory", [](const TempDir& d) { return d.path.string(); }, "is a directory"},
                      BadFileCase{"not a sound file",
                                  [](const TempDir& d) {
                                    // The temporary stream closes at the end of this statement, so
                                    // the text is on disk before the path is returned.
                                    std::ofstream(d.file("junk.wav")) << "this is not a WAV file at all";
                                    return d.file("junk.wav");
                                  },
                                  "cannot be read as a sound file"},
                      BadFileCase{"empty",
                                  [](const TempDir& d) {
                                    write_wav(d.file("empty.wav"), {{}, {}}, 48000);
                                    return d.file("empty.wav");
                                  },
                                  "holds no samples"},
                      BadFileCase{"mono",
                                  [](const TempDir& d) {
                                    test::write_wav_matrix(d.file("mono.wav"), M<double>::col({1, 0}), 48000);
                                    return d.file("mono.wav");
                                  },
                                  "has 1 channel(s); a room needs two"},
                      BadFileCase{"another rate",
                                  [](const TempDir& d) {
                                    test::write_wav_matrix(d.file("rate.wav"), M<double>::zeros(4, 2), 44100);
                                    return d.file("rate.wav");
                                  },
                                  "is at 44100 Hz, but the routine runs at 48000 Hz"}));

// ---- the host's device options ---------------------------------------------------------------

struct OptionCase {
  const char* what;
  host::DeviceOptions options;
  const char* text;  // "" when accepted
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.what; }

class DeviceOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(DeviceOptions, InstallOrRefuseClearly) {
  const OptionCase& c = GetParam();
  if (std::string(c.text).empty()) {
    {
      // The installation lasts as long as the handle: the room is there inside the block and gone
      // after it.
      auto handle = host::install_device(c.options, 48000);
      EXPECT_NE(platform::installed(), nullptr);
    }
    EXPECT_EQ(platform::installed(), nullptr);
    return;
  }
  try {
    host::install_device(c.options, 48000);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), c.text);
  }
  // A refused option must leave nothing installed, or later tests would run against it.
  EXPECT_EQ(platform::installed(), nullptr);
}

// An empty noise text and an empty latency stand for options that were not given. The latency is
// optional because 0 is a value of its own.
host::DeviceOptions opts(std::string device, std::string noise = "", std::optional<long> latency = {}) {
  host::DeviceOptions o;
  o.device = std::move(device);
  o.noise = std::move(noise);
  o.latency = latency;
  return o;
}

// The whole message is compared. The level with trailing text is refused although a number could
// be read from its start.
INSTANTIATE_TEST_SUITE_P(
    Options, DeviceOptions,
    ::testing::Values(OptionCase{"the built-in room", opts("sim"), ""}, OptionCase{"noise off", opts("sim", "off"), ""},
                      OptionCase{"noise in dBFS", opts("sim", "-60.5", 0), ""},
                      OptionCase{"noise not a number", opts("sim", "loud"),
                                 "--noise loud: expected a level in dBFS at or below 0 (e.g. -80), or off"},
                      OptionCase{"noise above full scale", opts("sim", "3"),
                                 "--noise 3: expected a level in dBFS at or below 0 (e.g. -80), or off"},
                      OptionCase{"noise with trailing text", opts("sim", "-60dB"),
                                 "--noise -60dB: expected a level in dBFS at or below 0 (e.g. -80), or off"},
                      OptionCase{"negative latency", opts("sim", "", -1),
                                 "--latency -1: expected a number of samples from 0 to 480000"},
                      OptionCase{"the sound card with the room's noise", opts("soundcard", "off"),
                                 "--room and --noise belong to the simulated room, not to --device soundcard"},
                      OptionCase{"a named sound card with the room's noise", opts("soundcard:USB", "-60"),
                                 "--room and --noise belong to the simulated room, not to --device soundcard:USB"},
                      OptionCase{"an unknown device", opts("tape"),
                                 "--device tape: expected sim or soundcard[:NAME]"}));

// The room follows the routine's rate; a file at another rate is refused, and an
// unsupported rate means 44100, as the probe defaults it.
TEST(DeviceOptionsRate, TheRoomIsBuiltForTheRoutinesRate) {
  TempDir dir;
  const std::string f = dir.file("r44.wav");
  test::write_wav_matrix(f, hcat({M<double>::col({0.5}), M<double>::col({0.5})}), 44100);
  host::DeviceOptions o;
  o.room = f;
  // The returned handle is dropped within the statement, so each installation is over before the
  // next one is tried.
  EXPECT_NO_THROW(host::install_device(o, 44100));
  EXPECT_NO_THROW(host::install_device(o, 32000));
  EXPECT_THROW(host::install_device(o, 48000), std::invalid_argument);
}

// Through the probe: the latency option delays the room's response by that many samples.
TEST(DeviceOptionsRate, LatencyAndNoiseReachTheRecording) {
  TempDir dir;
  const std::string f = dir.file("delta.wav");
  // A single tap of 0.5 on the left and silence on the right: whatever the probe plays on the
  // right cannot reach the recording.
  test::write_wav_matrix(f, hcat({M<double>::col({0.5}), M<double>::col({0.0})}), 44100);
  host::DeviceOptions o;
  o.room = f;
  o.noise = "off";
  o.latency = 3;
  // The handle has to outlive the probe's call, as the room is removed with it.
  auto handle = host::install_device(o, 44100);
  // Three arguments are passed to the probe below and one result is taken.
  set_argcounts(3, 1);
  const M<double> r = Rprobe(M<double>::col({0.5, 0, 0, 0, 0, 0}), M<double>(6), M<double>(44100));
  // 0.5 plays as 16383, through 0.5 it records as round(8191.5) = 8192.
  EXPECT_TRUE(test::identical(r.col(1), M<double>::col({0, 0, 0, 8192 / 32768.0, 0, 0})));
}

}  // namespace
}  // namespace sondrel
