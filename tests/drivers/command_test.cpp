// `sondrel call` with the device options, end to end through the command.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Runs the command with `input` on standard input; captures both outputs.
Outcome run(const std::string& args, const std::string& input) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string tag = std::to_string(::getpid());
  const auto in = dir / ("sondrel-cmd-in-" + tag), out = dir / ("sondrel-cmd-out-" + tag),
             err = dir / ("sondrel-cmd-err-" + tag);
  std::ofstream(in) << input;
  const std::string cmd =
      std::string(SONDREL_COMMAND) + " " + args + " < " + in.string() + " > " + out.string() + " 2> " + err.string();
  const int raw = std::system(cmd.c_str());
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return o;
}

struct CallCase {
  const char* what;
  std::string args, input;
  int status;
  std::string out;  // the whole standard output, or the last standard error line on failure
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.what; }

class CallWithDevice : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallWithDevice, ReachesTheSimulatedRoom) {
  const CallCase& c = GetParam();
  const Outcome o = run(c.args, c.input);
  EXPECT_EQ(o.status, c.status) << o.err;
  if (c.status == 0) {
    EXPECT_EQ(o.out, c.out) << o.err;
  } else {
    EXPECT_TRUE(o.out.empty());
    EXPECT_EQ(o.err, c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, CallWithDevice,
    ::testing::Values(
        // The room's noise floor is heard; with the noise off the microphone is silent.
        CallCase{"noise floor heard", "call Miccheck", "[4800, 48000, 3e-5]", 0, "{\"micfailure\":[[0.0]]}\n"},
        CallCase{"noise off", "call Miccheck --noise off", "[4800, 48000, 3e-5]", 0, "{\"micfailure\":[[1.0]]}\n"},
        CallCase{"loud noise", "call --noise -20 Miccheck", "[480, 44100, 0.05]", 0, "{\"micfailure\":[[0.0]]}\n"},
        // A single frame: with a latency beyond it only the (absent) noise is recorded.
        CallCase{"latency", "call Rprobe --noise off --latency 5", "[[[1, 1]], 3, 48000]", 0,
                 "{\"response\":[[0.0,0.0],[0.0,0.0],[0.0,0.0]]}\n"},
        CallCase{"bad noise", "call Miccheck --noise loud", "[10, 44100, 0]", 1,
                 "error: --noise loud: expected a level in dBFS at or below 0 (e.g. -80), or off\n"},
        CallCase{"missing room", "call Miccheck --room /nonexistent/room.wav", "[10, 44100, 0]", 1,
                 "error: the room file /nonexistent/room.wav does not exist\n"},
        // A card that does not exist fails the driver's initialisation: its message, the
        // sync run's, and DriverException at the host.
        CallCase{"no such sound card", "call Miccheck --device soundcard:NoSuchCard", "[10, 44100, 0]", 1,
                 "debug: sound card: there is no sound card named \"NoSuchCard\" (sondrel devices lists the sound "
                 "cards)\ndebug: PPROBE: Cannot initialize sync system\nerror: the sound driver's play-and-record run "
                 "failed (DriverException 1)\n"},
        CallCase{"probe error", "call Rprobe", "[[[0, 0, 0]], 3]", 1,
                 "error: SIGNAL array must be a 1 or 2 dimension row vector.\n"},
        CallCase{"no passes", "call GetImpulse", "[0, 0, 1, 1, 1, [], [], [], [], 4096, 48000, 1, 1, [], [], 0, [], 0]",
                 1, "error: GetImpulse: MaxSamples must be positive: no pass would run.\n"}));

// The seed picks the noise: the same seed gives the same recording, another seed not.
TEST(CallWithDevice, TheSeedRepeatsTheNoise) {
  const std::string input = "[[[0, 0]], 64, 44100]";
  const Outcome a = run("call Rprobe --seed 5", input), b = run("call Rprobe --seed 5", input),
                c = run("call Rprobe --seed 6", input);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out, c.out);
}

}  // namespace
