// The sound-card driver: the pass arithmetic on its own, then the whole driver through
// a real JACK server with its dummy backend (run_loopback.sh starts one, with
// `-L 2` loopback ports and loopback:capture_2 wired into loopback:playback_1, and
// sets SONDREL_JACK_PERIOD to the server's period). Through the device "loopback", the
// left output comes back on input 1 after the stream's latency and the right output
// one period later, both bit-exact.
#include <gtest/gtest.h>
#include <portaudio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drivers/soundcard/pass.h"
#include "drivers/soundcard/portaudio_library.h"
#include "drivers/soundcard/soundcard.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/probe/platform.h"
#include "sondrel/probe/rprobe.h"
#include "sondrel/probe/sync_run.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

namespace sc = soundcard;
using test::RecordingReporter;

// ---- the pass alone ---------------------------------------------------------------------

TEST(SoundcardPass, SamplesConvertExactlyRoundAndClip) {
  // Every 16-bit sample comes back as itself through the float stream.
  for (int s = -32768; s <= 32767; ++s)
    ASSERT_EQ(sc::record_sample(sc::play_sample(static_cast<std::int16_t>(s))), s) << s;
  struct Case {
    float x;
    int expected;
  };
  const float lsb = 1.0f / 32768;
  const Case cases[] = {
      {0.0f, 0},
      {0.5f * lsb, 1},
      {-0.5f * lsb, -1},  // halves away from zero
      {0.49f * lsb, 0},
      {1.5f * lsb, 2},
      {-2.5f * lsb, -3},
      {1.0f, 32767},
      {32766.6f * lsb, 32767},
      {-1.0f, -32768},  // full scale clips
      {1.7f, 32767},
      {-3.0f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sc::record_sample(c.x), c.expected) << "x = " << c.x;
}

// A stream stand-in: the callbacks of `frames` each, the input carrying the left output
// `lag` frames late on channel `index` of `channels` (the others hold a marker value).
struct FakeStream {
  std::size_t lag, frames;
  int channels, index;
  std::vector<float> played_left;  // every left output value, in order
  std::vector<float> played_right;
  int callbacks = 0;

  bool run(sc::Pass& pass, unsigned long flags_at_second = 0) {
    std::vector<float> in(frames * static_cast<std::size_t>(channels)), out(2 * frames);
    for (int guard = 0; guard < 100000; ++guard) {
      for (std::size_t j = 0; j < frames; ++j) {
        const std::size_t t = played_left.size() + j;
        for (int c = 0; c < channels; ++c)
          in[j * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
              c == index ? (t >= lag ? played_left[t - lag] : 0.0f) : 0.75f;
      }
      // The input of this callback may depend on outputs of this callback only for lag 0,
      // which the stand-in does not model: lag >= frames in every case below.
      const unsigned long flags = callbacks == 1 ? flags_at_second : 0;
      const bool ended = pass.process(in.data(), out.data(), frames, flags);
      ++callbacks;
      for (std::size_t j = 0; j < frames; ++j) {
        played_left.push_back(out[2 * j]);
        played_right.push_back(out[2 * j + 1]);
      }
      if (ended) return true;
    }
    return false;
  }
};

TEST(SoundcardPass, RecordStartsWithTheFirstPlayedFrameAtEveryCallbackSize) {
  const std::size_t P = 37, R = 37, latency = 70;
  std::vector<std::int16_t> play(2 * P);
  for (std::size_t k = 0; k < P; ++k) {
    play[2 * k] = static_cast<std::int16_t>(1000 * (static_cast<int>(k) - 18) + 7);
    play[2 * k + 1] = static_cast<std::int16_t>(-5 * static_cast<int>(k));
  }
  for (std::size_t frames : {1u, 7u, 35u, 70u}) {
    for (int channels : {1, 3}) {
      SCOPED_TRACE("frames per callback " + std::to_string(frames) + ", input channels " + std::to_string(channels));
      std::vector<std::int16_t> rec(R, 111);
      sc::Pass pass;
      pass.arm(play.data(), P, rec.data(), R, latency, channels, channels - 1);
      EXPECT_EQ(pass.total_frames(), latency + R);
      EXPECT_FALSE(pass.finished());
      FakeStream s{latency, frames, channels, channels - 1, {}, {}};
      ASSERT_TRUE(s.run(pass));
      EXPECT_TRUE(pass.finished());
      EXPECT_EQ(pass.dropouts(), 0u);
      EXPECT_EQ(pass.frames_done(), latency + R);
      // The whole callbacks that cover latency + R frames, and no more.
      EXPECT_EQ(static_cast<std::size_t>(s.callbacks), (latency + R + frames - 1) / frames);
      for (std::size_t k = 0; k < R; ++k) EXPECT_EQ(rec[k], play[2 * k]) << "record frame " << k;
      for (std::size_t t = 0; t < s.played_left.size(); ++t) {
        const float left = t < P ? sc::play_sample(play[2 * t]) : 0.0f;
        const float right = t < P ? sc::play_sample(play[2 * t + 1]) : 0.0f;
        ASSERT_EQ(s.played_left[t], left) << "stream frame " << t;
        ASSERT_EQ(s.played_right[t], right) << "stream frame " << t;
      }
      // A callback after the end touches nothing.
      std::vector<float> in(frames * static_cast<std::size_t>(channels), 0.5f), out(2 * frames, 9.0f);
      EXPECT_TRUE(pass.process(in.data(), out.data(), frames, 0));
      for (float v : out) EXPECT_EQ(v, 0.0f);
      for (std::size_t k = 0; k < R; ++k) ASSERT_EQ(rec[k], play[2 * k]);
    }
  }
}

TEST(SoundcardPass, AnEmptyPassHasEndedAtItsStartAndALongPlaybackPlaysOut) {
  sc::Pass empty;
  empty.arm(nullptr, 0, nullptr, 0, 512, 1, 0);
  EXPECT_TRUE(empty.finished());
  EXPECT_EQ(empty.total_frames(), 0u);

  // Playback longer than latency + record: the pass lasts the playback.
  std::vector<std::int16_t> play(2 * 50, 300), rec(10, 0);
  sc::Pass pass;
  pass.arm(play.data(), 50, rec.data(), 10, 5, 1, 0);
  EXPECT_EQ(pass.total_frames(), 50u);
  FakeStream s{5, 5, 1, 0, {}, {}};
  ASSERT_TRUE(s.run(pass));
  ASSERT_EQ(s.played_left.size(), 50u);
  for (float v : s.played_left) EXPECT_EQ(v, sc::play_sample(300));
  for (std::int16_t v : rec) EXPECT_EQ(v, 300);
}

TEST(SoundcardPass, ADropOutEndsThePassAndIsReportedNotFinished) {
  for (unsigned long flag : {sc::input_underflow, sc::input_overflow, sc::output_underflow, sc::output_overflow}) {
    SCOPED_TRACE("flag " + std::to_string(flag));
    std::vector<std::int16_t> play(2 * 100, 1234), rec(100, 0);
    sc::Pass pass;
    pass.arm(play.data(), 100, rec.data(), 100, 0, 1, 0);
    FakeStream s{8, 8, 1, 0, {}, {}};
    // The second callback carries the flag (with the priming flag, which is no drop-out).
    ASSERT_TRUE(s.run(pass, flag | 0x10));
    EXPECT_EQ(s.callbacks, 2);
    EXPECT_FALSE(pass.finished());
    EXPECT_EQ(pass.dropouts(), flag);
    EXPECT_EQ(pass.dropout_frame(), 8u);
    // Nothing of the flagged callback was recorded or played.
    for (std::size_t k = 8; k < 100; ++k) ASSERT_EQ(rec[k], 0) << k;
    for (std::size_t t = 8; t < s.played_left.size(); ++t) ASSERT_EQ(s.played_left[t], 0.0f) << t;
  }
  // The priming flag alone is no drop-out.
  std::vector<std::int16_t> play(2 * 16, 5), rec(16, 0);
  sc::Pass pass;
  pass.arm(play.data(), 16, rec.data(), 16, 0, 1, 0);
  FakeStream s{8, 8, 1, 0, {}, {}};
  ASSERT_TRUE(s.run(pass, 0x10));
  EXPECT_TRUE(pass.finished());
}

// ---- through the JACK server ------------------------------------------------------------

long jack_period() {
  const char* p = std::getenv("SONDREL_JACK_PERIOD");
  return p ? std::atol(p) : 0;
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    period = jack_period();
    ASSERT_GT(period, 0) << "run these tests through tests/soundcard/run_loopback.sh, which starts the JACK server";
  }
  long period = 0;
};

sc::SoundcardSettings loopback(std::optional<long> latency = std::nullopt, unsigned long frames_per_buffer = 0) {
  sc::SoundcardSettings s;
  s.device = "loopback";
  s.rate = 48000;
  s.latency = latency;
  s.frames_per_buffer = frames_per_buffer;
  return s;
}

// A quarter of a second of 16-bit samples spread over the whole range, scrambled (the
// step 40503 is odd, so k -> 40503 k mod 65536 visits distinct values), two of them
// replaced by the extremes. Every value's trip through the float stream is checked without the server
// (SamplesConvertExactlyRoundAndClip); a short pass keeps a loaded machine's drop-outs
// rare.
std::vector<std::int16_t> test_signal() {
  std::vector<std::int16_t> v(12000);
  for (std::uint32_t k = 0; k < v.size(); ++k)
    v[k] = static_cast<std::int16_t>(static_cast<int>((k * 40503u) % 65536u) - 32768);
  v[1] = -32768;
  v[2] = 32767;
  return v;
}

std::vector<std::int16_t> interleave(const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right) {
  std::vector<std::int16_t> out(2 * left.size());
  for (std::size_t k = 0; k < left.size(); ++k) {
    out[2 * k] = left[k];
    out[2 * k + 1] = right[k];
  }
  return out;
}

bool is_dropout(const std::string& text) { return text.find(": drop-out (") != std::string::npos; }

// Runs `attempt(reported)` against the server, with a reporter recording what it
// reports, and repeats it (four attempts in all) when it failed only because the
// server reported a drop-out. On a loaded machine the dummy backend's timer or our
// client's thread misses a 5 ms cycle now and then; the driver rightly refuses such a
// pass, and the test wants a clean one. Any other failure stands, and so does a fourth
// drop-out in a row.
constexpr int attempts = 4;
template <typename F>
auto through_server(F attempt) {
  for (int k = 1;; ++k) {
    std::string dropout;
    {
      RecordingReporter reported;
      try {
        return attempt(reported);
      } catch (DriverException) {
        if (reported.debugs.empty() || !is_dropout(reported.debugs.front()) || k == attempts) {
          for (const std::string& d : reported.debugs) ADD_FAILURE() << "debug: " << d;
          throw;
        }
        dropout = reported.debugs.front();
      } catch (const std::runtime_error& e) {
        if (!is_dropout(e.what()) || k == attempts) throw;
        dropout = e.what();
      }
    }
    std::printf("retrying after a drop-out that the server reported: %s\n", dropout.c_str());
  }
}

// One driver sync run through `driver`, recording as many frames as are played; the
// run reports nothing.
std::vector<std::int16_t> sync_run(platform::Driver& driver, std::vector<std::int16_t> playback) {
  return through_server([&](RecordingReporter& reported) {
    platform::Installation installed(driver);
    std::vector<std::int16_t> record(playback.size() / 2, 0);
    driver_sync_run(playback.data(), static_cast<std::uint32_t>(2 * playback.size()), record.data(),
                    static_cast<std::uint32_t>(2 * record.size()));
    EXPECT_TRUE(reported.debugs.empty());
    return record;
  });
}

// Runs the sondrel command with `args` (and `env` settings before it), returning its
// standard output and error followed by "[exit N]".
std::string run_command(const std::string& args, const std::string& env = "") {
  std::string out;
  FILE* p = popen((env + (env.empty() ? "" : " ") + SONDREL_COMMAND + " " + args + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = pclose(p);
  return out + "[exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "]";
}

// ---- loading PortAudio ------------------------------------------------------------------

// What a failed load says: the loader's reason, then the package that mends it.
std::string load_failure(const std::string& file) {
  try {
    (void)sc::load_portaudio_library(file);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "loaded";
}

TEST(PortAudioLibrary, AMissingOrWrongLibraryIsNamedWithItsPackage) {
  const std::string mend = " (the sound card needs Debian's package libportaudio2)";
  // No such file: the loader's own text, which names the file.
  EXPECT_EQ(load_failure("libsondrel-no-such-portaudio.so.2"),
            "PortAudio cannot be loaded: libsondrel-no-such-portaudio.so.2: cannot open shared object file: No such "
            "file or directory" +
                mend);
  // A library that loads but is not PortAudio: the first function it lacks.
  EXPECT_EQ(load_failure("libm.so.6"), "PortAudio cannot be loaded: libm.so.6 has no Pa_Initialize" + mend);
}

TEST(PortAudioLibrary, TheInstalledLibraryGivesEveryFunctionAndTheQuieteners) {
  const sc::PortAudioLibrary& pa = sc::portaudio();
  const std::pair<const char*, bool> functions[] = {
      {"Pa_Initialize", pa.Initialize != nullptr},
      {"Pa_Terminate", pa.Terminate != nullptr},
      {"Pa_GetErrorText", pa.GetErrorText != nullptr},
      {"Pa_GetLastHostErrorInfo", pa.GetLastHostErrorInfo != nullptr},
      {"Pa_GetDeviceCount", pa.GetDeviceCount != nullptr},
      {"Pa_GetDefaultInputDevice", pa.GetDefaultInputDevice != nullptr},
      {"Pa_GetDefaultOutputDevice", pa.GetDefaultOutputDevice != nullptr},
      {"Pa_GetDeviceInfo", pa.GetDeviceInfo != nullptr},
      {"Pa_GetHostApiInfo", pa.GetHostApiInfo != nullptr},
      {"Pa_OpenStream", pa.OpenStream != nullptr},
      {"Pa_GetStreamInfo", pa.GetStreamInfo != nullptr},
      {"Pa_StartStream", pa.StartStream != nullptr},
      {"Pa_IsStreamActive", pa.IsStreamActive != nullptr},
      {"Pa_AbortStream", pa.AbortStream != nullptr},
      {"Pa_CloseStream", pa.CloseStream != nullptr},
      // Debian's PortAudio is built with ALSA and JACK; without these the probing chatter
      // of both would reach the terminal.
      {"PaJack_SetClientName", pa.JackSetClientName != nullptr},
      {"snd_lib_error_set_handler", pa.AlsaSetErrorHandler != nullptr},
      {"jack_set_error_function", pa.JackSetErrorFunction != nullptr},
      {"jack_set_info_function", pa.JackSetInfoFunction != nullptr},
  };
  for (const auto& [name, found] : functions) EXPECT_TRUE(found) << name;
  // The library the driver loads is the one this test linked: one PortAudio, one state.
  EXPECT_EQ(pa.Initialize, &Pa_Initialize);
  EXPECT_EQ(pa.GetDeviceCount, &Pa_GetDeviceCount);
}

TEST(PortAudioLibrary, TheCommandSaysWhichPackageIsMissingOnlyWhenTheSoundCardIsChosen) {
  // A broken libportaudio.so.2 first on the loader's path stands in for a missing one.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sondrel-no-portaudio-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "libportaudio.so.2") << "not a library";
  std::ofstream(dir / "db.json") << "[[1,10]]";
  const std::string env = "LD_LIBRARY_PATH=" + dir.string();
  const std::string failure = "error: PortAudio cannot be loaded: " + (dir / "libportaudio.so.2").string() +
                              ": file too short (the sound card needs Debian's package libportaudio2)\n[exit 1]";
  EXPECT_EQ(run_command("devices", env), failure);
  EXPECT_EQ(run_command("calibrate --device soundcard --no-verify --out " + (dir / "out").string(), env), failure);
  // Commands that never touch the sound card start and run without it.
  EXPECT_EQ(run_command("--version", env), "sondrel 0.1.0\n[exit 0]");
  EXPECT_EQ(run_command("call db < " + (dir / "db.json").string(), env), "{\"realnum\":[[0.0,20.0]]}\n[exit 0]");
  std::filesystem::remove_all(dir);
}

TEST_F(Loopback, TheServersDevicesAreListedAndPrinted) {
  const std::vector<sc::SoundcardInfo> cards = sc::list_soundcards();
  const sc::SoundcardInfo* found = nullptr;
  for (const auto& c : cards)
    if (c.name == "loopback") found = &c;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->host_api, "JACK Audio Connection Kit");
  EXPECT_EQ(found->max_input_channels, 2);
  EXPECT_EQ(found->max_output_channels, 2);
  EXPECT_EQ(found->default_rate, 48000);

  const std::string listing = run_command("devices");
  char line[256];
  std::snprintf(line, sizeof line, "%5d  ", found->index);
  EXPECT_NE(listing.find(std::string(line) + "loopback"), std::string::npos) << listing;
  EXPECT_NE(listing.find("JACK Audio Connection Kit"), std::string::npos) << listing;
  EXPECT_NE(listing.find("    2    2     48000"), std::string::npos) << listing;
  // The probing chatter of the libraries beneath PortAudio stays out of the listing.
  EXPECT_EQ(listing.find("ALSA lib"), std::string::npos) << listing;
  EXPECT_NE(listing.find("[exit 0]"), std::string::npos) << listing;

  // Without the server the JACK devices are gone, and nothing is printed about it.
  const std::string without = run_command("devices", "JACK_DEFAULT_SERVER=sondrel-no-such-server");
  EXPECT_EQ(without.find("loopback"), std::string::npos) << without;
  EXPECT_EQ(without.find("Cannot connect to server"), std::string::npos) << without;
  EXPECT_NE(without.find("[exit 0]"), std::string::npos) << without;
}

TEST_F(Loopback, MeasuredLatencyIsOnePeriodOrPeriodPlusBuffer) {
  struct Case {
    unsigned long frames_per_buffer;
    long expected;
  };
  // PortAudio's own choice is the server's period: the loopback ports' one period. A
  // buffer of our own adds its length (PortAudio's buffering between the two).
  const Case cases[] = {{0, period}, {128, period + 128}, {static_cast<unsigned long>(period), 2 * period}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frames per buffer " + std::to_string(c.frames_per_buffer));
    sc::SoundcardDriver driver(loopback(std::nullopt, c.frames_per_buffer));
    EXPECT_EQ(through_server([&](RecordingReporter&) { return driver.measure_latency(); }), c.expected);
  }
}

TEST_F(Loopback, SyncRunReturnsEveryPlayedSampleBitExact) {
  struct Case {
    const char* what;
    std::optional<long> latency;  // unset: the driver measures it first
    unsigned long frames_per_buffer;
    long expected_latency;
  };
  const Case cases[] = {
      {"measured, PortAudio's buffer", std::nullopt, 0, period},
      {"pinned, PortAudio's buffer", period, 0, period},
      {"measured, buffers of 100", std::nullopt, 100, period + 100},
  };
  const std::vector<std::int16_t> left = test_signal(), silent(left.size(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sc::SoundcardDriver driver(loopback(c.latency, c.frames_per_buffer));
    const std::vector<std::int16_t> record = sync_run(driver, interleave(left, silent));
    EXPECT_EQ(driver.latency(), c.expected_latency);
    ASSERT_EQ(record.size(), left.size());
    std::size_t wrong = 0, first_wrong = 0;
    for (std::size_t k = 0; k < left.size(); ++k)
      if (record[k] != left[k] && wrong++ == 0) first_wrong = k;
    EXPECT_EQ(wrong, 0u) << "first at frame " << first_wrong;
    // The same driver serves a second run the same way (the measured latency kept).
    const std::vector<std::int16_t> again = sync_run(driver, interleave(left, silent));
    EXPECT_TRUE(again == left);
  }
}

TEST_F(Loopback, APinnedLatencyMovesTheRecordingAndTheRightOutputComesAPeriodLater) {
  const std::vector<std::int16_t> signal = test_signal(), silent(signal.size(), 0);
  const long n = static_cast<long>(signal.size());
  auto expect_shifted = [&](const std::vector<std::int16_t>& record, long shift) {
    // record[k] = signal[k - shift], silence where that is outside the signal.
    std::size_t wrong = 0;
    for (long k = 0; k < n; ++k) {
      const std::int16_t want = k - shift >= 0 && k - shift < n ? signal[static_cast<std::size_t>(k - shift)] : 0;
      if (record[static_cast<std::size_t>(k)] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "shift " << shift;
  };
  {
    SCOPED_TRACE("pinned 40 frames short: 40 frames of the latency stay in the recording");
    sc::SoundcardDriver driver(loopback(period - 40));
    expect_shifted(sync_run(driver, interleave(signal, silent)), 40);
  }
  {
    SCOPED_TRACE("pinned 40 frames long: the first 40 played frames are lost");
    sc::SoundcardDriver driver(loopback(period + 40));
    expect_shifted(sync_run(driver, interleave(signal, silent)), -40);
  }
  {
    SCOPED_TRACE("the right output through the test's wiring, one period behind the left");
    sc::SoundcardDriver driver(loopback(period));
    expect_shifted(sync_run(driver, interleave(silent, signal)), period);
  }
}

TEST_F(Loopback, TheDeviceIsFoundByItsIndexOrAPartOfItsName) {
  int index = -1;
  for (const auto& c : sc::list_soundcards())
    if (c.name == "loopback") index = c.index;
  ASSERT_GE(index, 0);
  const std::vector<std::int16_t> signal = test_signal(), silent(signal.size(), 0);
  for (const std::string& name : {std::to_string(index), std::string("LOOP")}) {
    SCOPED_TRACE(name);
    sc::SoundcardSettings s = loopback(period);
    s.device = name;
    sc::SoundcardDriver driver(s);
    EXPECT_TRUE(sync_run(driver, interleave(signal, silent)) == signal);
  }
}

TEST_F(Loopback, TheDefaultDeviceIsTheServersSilentSystemPorts) {
  // The dummy backend's capture ports deliver silence: with the latency pinned, a run
  // succeeds and records zeros.
  sc::SoundcardSettings s = loopback(0);
  s.device = "";
  sc::SoundcardDriver driver(s);
  const std::vector<std::int16_t> signal = test_signal();
  const std::vector<std::int16_t> record = sync_run(driver, interleave(signal, signal));
  EXPECT_TRUE(record == std::vector<std::int16_t>(signal.size(), 0));
}

TEST_F(Loopback, RprobeRecordsWhatItPlays) {
  // A ramp over the whole range beyond full scale: the probe clips it, plays it as
  // 16-bit samples, and the recording comes back exactly as those samples / 32768.
  const index_t n = 9000;
  M<double> signal = M<double>::zeros(n, 2);
  M<double> expected = M<double>::zeros(n, 2);
  for (index_t k = 1; k <= n; ++k) {
    const double x = -1.25 + 2.5 * static_cast<double>(k - 1) / static_cast<double>(n - 1);
    signal(k, 1) = x;
    const double clipped = std::max(-1.0, std::min(1.0, x));
    const double sample = std::round((clipped + 1) * 65535 / 2) - 32768;
    expected(k, 1) = expected(k, 2) = sample / 32768;
  }
  sc::SoundcardDriver driver(loopback(period));
  platform::Installation installed(driver);
  const M<double> response = through_server([&](RecordingReporter& reported) {
    set_argcounts(3, 1);
    M<double> r = Rprobe(signal, M<double>(static_cast<double>(n)), M<double>(48000));
    EXPECT_EQ(reported.warnings, std::vector<std::string>{"Data clipped during play back."});
    EXPECT_TRUE(reported.debugs.empty());
    return r;
  });
  EXPECT_TRUE(test::identical(response, expected));
}

// A perfect digital loopback with the test's wiring, in memory: the record buffer gets
// the left playback channel plus the right one `right_lag` frames later, summed as the
// server sums them, and the pass has finished at the first query.
class IdealLoopback : public platform::Driver {
 public:
  explicit IdealLoopback(long right_lag) : right_lag_(right_lag) {}
  platform::Handle open(std::string_view, const platform::OpenFlags&) override { return 1; }
  bool control(platform::Handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out, std::uint32_t,
               std::uint32_t*) override {
    const std::uint32_t id = 7;
    if (code == core::get_device_id || code == core::set_playback || code == core::set_record)
      std::memcpy(out, &id, sizeof id);
    if (code == core::set_playback) play_ = {static_cast<std::int16_t*>(in), in_bytes / 4};
    if (code == core::set_record) record_ = {static_cast<std::int16_t*>(in), in_bytes / 2};
    if (code == core::sync_start) {
      for (std::size_t k = 0; k < record_.second; ++k) {
        const long r = static_cast<long>(k) - right_lag_;
        float sum = k < play_.second ? soundcard::play_sample(play_.first[2 * k]) : 0.0f;
        if (r >= 0 && static_cast<std::size_t>(r) < play_.second) sum += soundcard::play_sample(play_.first[2 * r + 1]);
        record_.first[k] = soundcard::record_sample(sum);
      }
    }
    if (code == core::query_status) {
      const std::uint32_t finished = 1;
      std::memcpy(out, &finished, sizeof finished);
    }
    return true;
  }
  bool close(platform::Handle) override { return true; }
  void sleep(std::uint32_t) override {}

 private:
  long right_lag_;
  std::pair<std::int16_t*, std::size_t> play_{}, record_{};
};

TEST_F(Loopback, GetImpulseMeasuresACleanImpulseAtTheLoopbackLatency) {
  // The test signals of a calibration: sequences of 4096, 256 silent samples before and
  // after, a mild pre-emphasis and its exact inverse.
  const double G = 4096, pad = 256, level = 0.5;
  const M<double> B = M<double>::row({0.7, -0.28}), A = M<double>::row({1.0});
  const M<double> invB = M<double>::row({1 / 0.7}), invA = M<double>::row({1.0, -0.4});
  std::optional<RecordingReporter> quiet(std::in_place);  // rcos shows its value
  const M<double> pair = Golay(M<double>(12));
  const GolayConjResult g = GolayConj(pair, M<double>(2 * G));
  const M<double> rc = rcos(M<double>(9));
  const ShaperResult sig = shaper(B, A, M<double>(G), pair, M<double>(pad));
  quiet.reset();
  auto measure = [&](platform::Driver& driver) {
    return through_server([&](RecordingReporter& reported) {
      platform::Installation installed(driver);
      set_argcounts(18, 3);
      GetImpulseResult r = GetImpulse(M<double>(0), M<double>(0), M<double>(-100), M<double>(level), M<double>(1),
                                      sig.LTestSig1, sig.LTestSig2, sig.RTestSig1, sig.RTestSig2, M<double>(G),
                                      M<double>(48000), invB, invA, g.GA, g.GB, M<double>(0), rc, M<double>(2));
      EXPECT_TRUE(reported.debugs.empty());
      return r;
    });
  };

  sc::SoundcardDriver card(loopback());  // the latency measured, as by default
  const GetImpulseResult r = measure(card);
  EXPECT_EQ(card.latency(), period);
  ASSERT_EQ(r.ImpulseResponse.rows(), 2 * G);
  ASSERT_EQ(r.ImpulseResponse.cols(), 2);

  // The sound card adds nothing to a perfect loopback: the same bits.
  IdealLoopback ideal(period);
  const GetImpulseResult expected = measure(ideal);
  EXPECT_TRUE(test::identical(r.ImpulseResponse, expected.ImpulseResponse));
  EXPECT_TRUE(test::identical(r.Lerror, expected.Lerror));
  EXPECT_TRUE(test::identical(r.Rerror, expected.Rerror));

  // Left: an impulse of the played level where the sequences start (after the pad);
  // right: the same one period later (the wiring). What else there is comes from the
  // 16-bit playback mapping of the four values the shaped sequence takes, a fixed error
  // per value that correlates with the sequence: a few 16-bit steps (3.1e-5 each), so
  // below 1e-3 of the level, and the peak within 1e-3 of it (the mapping's scale
  // 65535/65536 and that error).
  const index_t left_at = static_cast<index_t>(pad) + 1, right_at = left_at + period;
  for (index_t c : {1, 2}) {
    SCOPED_TRACE(c == 1 ? "left" : "right");
    const index_t at = c == 1 ? left_at : right_at;
    EXPECT_EQ(max(abs(r.ImpulseResponse.col(c))).index.scalar(), static_cast<double>(at));
    EXPECT_NEAR(r.ImpulseResponse(at, c), level, 1e-3 * level);
    double rest = 0;
    for (index_t k = 1; k <= r.ImpulseResponse.rows(); ++k)
      if (k != at) rest = std::max(rest, std::fabs(r.ImpulseResponse(k, c)));
    EXPECT_LT(rest, 1e-3 * level) << "largest value off the peak";
  }
  // Two passes of the same bit-exact recording: only the flat impulse's small ripple
  // over the bins read, under a tenth of a dB.
  std::printf("GetImpulse through the loopback: peaks at %ld (left) and %ld (right), Lerror %.4f dB, Rerror %.4f dB\n",
              static_cast<long>(left_at), static_cast<long>(right_at), r.Lerror.scalar(), r.Rerror.scalar());
  EXPECT_GE(r.Lerror.scalar(), 0.0);
  EXPECT_LT(r.Lerror.scalar(), 0.1);
  EXPECT_GE(r.Rerror.scalar(), 0.0);
  EXPECT_LT(r.Rerror.scalar(), 0.1);
}

// A failed run: DriverException, the card's message naming the device, then the sync
// run's own message for the request that failed. A drop-out where another failure is
// expected is the loaded machine's, and the run is tried again (four attempts in all).
void expect_failed_run(sc::SoundcardDriver& driver, const std::string& card_part, const std::string& request) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    RecordingReporter reported;
    try {
      platform::Installation installed(driver);
      std::vector<std::int16_t> playback = interleave(test_signal(), test_signal()), record(12000);
      driver_sync_run(playback.data(), static_cast<std::uint32_t>(2 * playback.size()), record.data(),
                      static_cast<std::uint32_t>(2 * record.size()));
      ADD_FAILURE() << "the run succeeded";
      return;
    } catch (DriverException e) {
      EXPECT_EQ(e, driver_run_failed);
    }
    ASSERT_EQ(reported.debugs.size(), 2u);
    if (is_dropout(reported.debugs[0]) && !is_dropout(card_part) && attempt < attempts) {
      std::printf("retrying after a drop-out that the server reported: %s", reported.debugs[0].c_str());
      continue;
    }
    EXPECT_NE(reported.debugs[0].find(card_part), std::string::npos) << reported.debugs[0];
    EXPECT_EQ(reported.debugs[0].back(), '\n');
    EXPECT_EQ(reported.debugs[1], request);
    return;
  }
}

TEST_F(Loopback, ADeviceThatCannotServeFailsTheRunNamingIt) {
  struct Case {
    const char* what;
    sc::SoundcardSettings settings;
    const char* message_part;
  };
  auto with = [](sc::SoundcardSettings s, auto change) {
    change(s);
    return s;
  };
  const std::string init = "PPROBE: Cannot initialize sync system\n";
  const Case cases[] = {
      {"no such device", with(loopback(), [](auto& s) { s.device = "no-such-card"; }),
       "there is no sound card named \"no-such-card\""},
      {"a rate the server does not run", with(loopback(0), [](auto& s) { s.rate = 44100; }),
       "sound card \"loopback\": cannot open a full-duplex stream at 44100 Hz"},
      {"an input channel it lacks", with(loopback(0), [](auto& s) { s.input_channel = 3; }),
       "sound card \"loopback\": needs 2 output channels and input channel 3, has 2 out and 2 in"},
      {"a latency measured where no click comes back", with(loopback(), [](auto& s) { s.device = ""; }),
       "default sound card \"system\": the latency measurement heard no click on input channel 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sc::SoundcardDriver driver(c.settings);
    expect_failed_run(driver, c.message_part, init);
  }
}

TEST_F(Loopback, ADropOutDuringThePassFailsTheRun) {
  // Another client of the same server that overruns its cycle now and then: the server
  // reports an xrun to every client, and the pass must not pass off its recording.
  // The driver first: PortAudio is then already up, and the test's own initialisation
  // only counts up.
  sc::SoundcardDriver driver(loopback(period));
  ASSERT_EQ(Pa_Initialize(), paNoError);
  PaDeviceIndex system = paNoDevice;
  for (PaDeviceIndex k = 0; k < Pa_GetDeviceCount(); ++k)
    if (std::string(Pa_GetDeviceInfo(k)->name) == "system") system = k;
  ASSERT_NE(system, paNoDevice);
  PaStreamParameters out{system, 2, paFloat32, 0.01, nullptr};
  std::atomic<int> calls{0};
  PaStream* staller = nullptr;
  ASSERT_EQ(Pa_OpenStream(
                &staller, nullptr, &out, 48000, paFramesPerBufferUnspecified, paClipOff,
                [](const void*, void* o, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                   void* user) -> int {
                  std::fill_n(static_cast<float*>(o), 2 * frames, 0.0f);
                  if (++*static_cast<std::atomic<int>*>(user) % 20 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                  return paContinue;
                },
                &calls),
            paNoError);
  ASSERT_EQ(Pa_StartStream(staller), paNoError);
  expect_failed_run(driver, "sound card \"loopback\": drop-out (", "PPROBE: Cannot do query sync status");
  EXPECT_GT(calls.load(), 20);
  Pa_AbortStream(staller);
  Pa_CloseStream(staller);
  Pa_Terminate();
}

TEST(SoundcardSettings, BadSettingsAreRefusedWhenTheDriverIsMade) {
  auto refused = [](sc::SoundcardSettings s, const std::string& text) {
    try {
      sc::SoundcardDriver d(s);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  sc::SoundcardSettings s;
  s.rate = 32000;
  refused(s, "sound card: the rate must be 44100 or 48000 Hz");
  s = {};
  s.latency = -1;
  refused(s, "sound card: the latency must be 0 to 220500 frames (5 s)");
  s.rate = 48000;
  s.latency = 240001;
  refused(s, "sound card: the latency must be 0 to 240000 frames (5 s)");
  s = {};
  s.input_channel = 0;
  refused(s, "sound card: the input channel counts from 1");
}

}  // namespace
}  // namespace sondrel
