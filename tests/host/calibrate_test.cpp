// The calibration host end to end on the simulated room and on impulse-response files:
// what lands in the output directory, the exit statuses, and the clear failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sondrel/frame/frame.h"
#include "tests/host/command_runner.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using test::run_sondrel;

struct TempDir {
  fs::path path;
  TempDir() {
    char t[] = "/tmp/sondrel-host-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

nlohmann::json read_json(const fs::path& p) {
  std::ifstream f(p);
  return nlohmann::json::parse(f);
}

const char* const output_files[] = {"result.json",
                                    "impulse.wav",
                                    "correction-left-48000.wav",
                                    "correction-right-48000.wav",
                                    "camilladsp.yml",
                                    "equalizerapo.txt",
                                    "bank.txt",
                                    "report.html"};

TEST(Calibrate, TheBuiltInRoomGivesEveryOutputAndACloserResponse) {
  TempDir dir;
  const fs::path out = dir.path / "cal";
  auto r = run_sondrel("calibrate --out " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : output_files) EXPECT_TRUE(fs::exists(out / name)) << name;
  // Nothing of the staging directory is left behind.
  for (const auto& e : fs::directory_iterator(dir.path)) EXPECT_EQ(e.path().filename(), "cal");
  const auto j = read_json(out / "result.json");
  EXPECT_EQ(j["schema"], "sondrel-calibration");
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["settings"]["design"]["FilterOrder"], 20);
  EXPECT_EQ(j["design"]["LA"].size(), 10u);
  EXPECT_EQ(j["measurement"]["micfailure"], 0);
  const auto& s = j["summary"];
  // The predicted response lies closer to the target than the measurement in the band.
  EXPECT_LT(s["left_distance_to_target_db"]["after"].get<double>(),
            s["left_distance_to_target_db"]["before"].get<double>());
  EXPECT_LT(s["right_distance_to_target_db"]["after"].get<double>(),
            s["right_distance_to_target_db"]["before"].get<double>());
  // Plain progress lines when standard error is not a terminal.
  EXPECT_NE(r.err.find("pass 1 of 8  Lerror -  Rerror -"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("alignment: left peak at sample"), std::string::npos);
  const test::WavMatrix ir = test::read_wav_matrix((out / "impulse.wav").string());
  EXPECT_EQ(ir.rate, 48000);
  EXPECT_EQ(ir.samples.rows(), 8192);
  EXPECT_EQ(ir.samples.cols(), 2);
}

TEST(Calibrate, ASilentMicrophoneEndsTheRunWithItsOwnStatus) {
  TempDir dir;
  auto r = run_sondrel("calibrate --noise off --out " + (dir.path / "cal").string());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("error: the microphone delivers no signal"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path / "cal" / "result.json"));
}

TEST(Calibrate, BadSettingsAndDevicesAreClearErrors) {
  TempDir dir;
  const fs::path bad = dir.path / "bad.toml";
  std::ofstream(bad) << "[design]\nFilterOrdr = 4\n";
  const std::pair<std::string, std::string> cases[] = {
      {"calibrate --settings " + bad.string(),
       "error: settings file " + bad.string() + ": unknown key 'design.FilterOrdr'"},
      {"calibrate --set Volume=2", "error: --set: 'Volume' must lie in [1e-06, 1], not 2"},
      {"calibrate --device nonsense", "error: --device nonsense: expected sim or soundcard[:NAME]"},
      {"calibrate --room /nonexistent/room.wav", "error: "},
  };
  for (const auto& [args, starts] : cases) {
    SCOPED_TRACE(args);
    auto r = run_sondrel(args + " --out " + (dir.path / "out").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(starts), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "out" / "result.json"));
  }
}

TEST(Calibrate, AnOutputDirectoryThatCannotBeWrittenIsAClearError) {
  TempDir dir;
  const fs::path file = dir.path / "a-file";
  std::ofstream(file) << "x";
  auto r = run_sondrel("calibrate --out " + (file / "sub").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: ") != std::string::npos, true) << r.err;
  EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
}

// A stereo impulse response of two slightly different resonant loudspeakers.
M<double> synthetic_ir(index_t n, index_t peak) {
  M<double> ir(n, 2);
  for (int c = 1; c <= 2; ++c)
    for (index_t k = peak; k <= n; ++k) {
      const double t = static_cast<double>(k - peak);
      ir(k, c) = 0.5 * std::exp(-t / (c == 1 ? 30.0 : 25.0)) * std::cos(0.05 * c * t) +
                 0.05 * std::exp(-t / 800.0) * std::sin(0.004 * t);
    }
  return ir;
}

TEST(Design, AnImpulseResponseFileAtItsOwnRateIsDesignedAndPaddedOrCut) {
  TempDir dir;
  for (index_t n : {4000, 8192, 20000}) {
    SCOPED_TRACE(n);
    const fs::path wav = dir.path / ("ir" + std::to_string(n) + ".wav");
    test::write_wav_matrix(wav.string(), synthetic_ir(n, 300), 44100);
    const fs::path out = dir.path / ("d" + std::to_string(n));
    auto r = run_sondrel("design " + wav.string() + " --out " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out / "correction-left-44100.wav"));
    const auto j = read_json(out / "result.json");
    EXPECT_EQ(j["Fs"], 44100);
    EXPECT_FALSE(j.contains("measurement"));
    EXPECT_EQ(test::read_wav_matrix((out / "impulse.wav").string()).samples.rows(), 8192);
  }
}

TEST(Design, BadFilesAreClearErrorsNamingTheFile) {
  TempDir dir;
  const fs::path mono = dir.path / "mono.wav", shortf = dir.path / "short.wav", apart = dir.path / "apart.wav",
                 slow = dir.path / "slow.wav";
  test::write_wav_matrix(mono.string(), synthetic_ir(8192, 300).col(1), 48000);
  test::write_wav_matrix(shortf.string(), synthetic_ir(20, 3), 48000);
  // The right channel's peak 8000 samples after the left one's: no analysis window fits both.
  M<double> far = synthetic_ir(20000, 300);
  for (index_t k = 1; k <= 20000; ++k) far(k, 2) = k == 8300 ? 1.0 : 0.0;
  test::write_wav_matrix(apart.string(), far, 48000);
  test::write_wav_matrix(slow.string(), synthetic_ir(8192, 300), 32000);
  const fs::path garbage = dir.path / "garbage.wav";
  std::ofstream(garbage) << "not a sound file";
  const std::pair<fs::path, std::string> cases[] = {
      {dir.path / "missing.wav", "error: cannot read " + (dir.path / "missing.wav").string()},
      {garbage, "error: cannot read " + garbage.string()},
      {mono, "error: " + mono.string() + " has 1 channel; the design needs a stereo file"},
      {shortf, "error: " + shortf.string() + " holds only 20 samples"},
      {apart, "error: " + apart.string() + ": the main peaks at samples 300 (left) and 8300 (right) lie too far apart"},
      {slow,
       "error: " + slow.string() +
           " is at 32000 Hz, at which the settings do not fit ('HFLimit' must lie below Fs/2); change HFLimit for "
           "this rate"},
  };
  for (const auto& [file, starts] : cases) {
    SCOPED_TRACE(file.string());
    auto r = run_sondrel("design " + file.string() + " --out " + (dir.path / "out").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(starts, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "out"));
  }
}

// A late main peak (an impulse response exported with its leading delay) is trimmed to
// sample 300 and designs; the terminal says how many samples went, result.json gives the
// verified distance, the largest boosts within the limits and the redesigns.
TEST(Design, ALatePeakIsTrimmedAndDesigns) {
  TempDir dir;
  const fs::path late = dir.path / "late.wav", out = dir.path / "out";
  test::write_wav_matrix(late.string(), synthetic_ir(48000, 24303), 48000);
  auto r = run_sondrel("design " + late.string() + " --out " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("trimmed the common leading delay: 24003 samples from the start of both channels"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("verified ("), std::string::npos) << r.err;
  const auto j = read_json(out / "result.json");
  EXPECT_EQ(j["analysis"]["Lxmin"], 265);
  for (const char* side : {"left", "right"}) {
    SCOPED_TRACE(side);
    const auto& dist = j["summary"][std::string(side) + "_distance_to_target_db"];
    ASSERT_TRUE(dist["verified"].is_number());
    if (dist["verified"].get<double>() > dist["before"].get<double>() + 0.005) {
      EXPECT_FALSE(j["warnings"].empty());
    }
    // The documented limits (6 dB, 3 dB) and their 0.5 dB tolerance.
    EXPECT_LE(j["design"]["boost_db"][side]["lf"].get<double>(), 6.5 + 1e-9);
    EXPECT_LE(j["design"]["boost_db"][side]["hf"].get<double>(), 3.5 + 1e-9);
    EXPECT_TRUE(j["design"]["redesigns"][side].is_number_integer());
  }
}

// A flat loudspeaker (a unit sample per channel) designs a filter, and its FIR tail of no
// energy at all reads "none" (null in result.json) rather than -inf dB.
TEST(Design, AFlatLoudspeakerDesigns) {
  TempDir dir;
  const fs::path flat = dir.path / "flat.wav", out = dir.path / "out";
  M<double> dirac(8192, 2);
  dirac(301, 1) = 1;
  dirac(301, 2) = 1;
  test::write_wav_matrix(flat.string(), dirac, 48000);
  auto r = run_sondrel("design " + flat.string() + " --out " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("-inf"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("nan"), std::string::npos) << r.err;
  const auto j = read_json(out / "result.json");
  for (const char* k : {"left_tail_db", "right_tail_db"}) {
    const auto& t = j["exports"]["fir"][k];
    EXPECT_TRUE(t.is_null() || t.is_number()) << t;
  }
}

}  // namespace
}  // namespace sondrel
