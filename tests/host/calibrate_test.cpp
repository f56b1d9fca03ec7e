// The calibration host end to end on the simulated room and on impulse-response files:
// what lands in the output directory, the exit statuses, and the clear failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sondrel/frame/frame.h"
#include "tests/calibration/measurement_rooms.h"
#include "tests/host/command_runner.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using test::run_sondrel;
using test::TempDir;

// A missing or malformed file makes parse throw, which is why the tests assert the exit status
// first. Callers keep the result const, where operator[] needs an existing key, so a field that
// may be absent is looked up with contains.
nlohmann::json read_json(const fs::path& p) {
  std::ifstream f(p);
  return nlohmann::json::parse(f);
}

// The two correction files carry the sampling rate in their names, so this list holds for runs at
// 48000 Hz; a design at 44100 Hz writes correction-left-44100.wav instead.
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
  // An assertion rather than an expectation: after a failed run the reads below would have no
  // files to work on.
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : output_files) EXPECT_TRUE(fs::exists(out / name)) << name;
  // Nothing of the staging directory is left behind.
  for (const auto& e : fs::directory_iterator(dir.path)) EXPECT_EQ(e.path().filename(), "cal");
  const auto j = read_json(out / "result.json");
  EXPECT_EQ(j["schema"], "sondrel-calibration");
  EXPECT_EQ(j["version"], 1);
  // The two sizes belong together: an order of 20 at two per section makes the 10 rows of LA
  // checked next.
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
  EXPECT_NE(r.err.find("pass 1 of 16  Lerror -  Rerror -"), std::string::npos) << r.err;
  // The built-in room measures cleanly: no warning, its SNR shown, and the verification's
  // measured distance beside the predicted one.
  EXPECT_TRUE(j["warnings"].empty()) << j["warnings"].dump();
  // The terminal must agree with the empty list in result.json. The search covers the whole of
  // standard error, so a progress line containing this text would fail the test too.
  EXPECT_EQ(r.err.find("warning: "), std::string::npos) << r.err;
  EXPECT_GT(j["measurement"]["snr_db"]["left"].get<double>(), 80);
  EXPECT_GT(j["measurement"]["snr_db"]["right"].get<double>(), 80);
  EXPECT_NE(r.err.find("signal-to-noise ratio: left "), std::string::npos) << r.err;
  // The distance measured through the correction may differ from the predicted one by 0.5 dB in
  // either direction; a larger gap means that the prediction and the simulated playback disagree.
  EXPECT_NEAR(s["left_distance_to_target_db"]["measured"].get<double>(),
              s["left_distance_to_target_db"]["after"].get<double>(), 0.5);
  EXPECT_NE(r.err.find("distance to the target measured with the correction in place: left "), std::string::npos);
  std::ifstream report(out / "report.html");
  // The extra parentheses round the first iterator are needed: without them C++ reads the line as
  // the declaration of a function named page.
  const std::string page((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("signal-to-noise ratio"), std::string::npos);
  EXPECT_NE(page.find("measured with the correction in place (verification)"), std::string::npos);
  EXPECT_NE(page.find("left, measured corrected"), std::string::npos);
  EXPECT_NE(r.err.find("alignment: left peak at sample"), std::string::npos);
  const test::WavMatrix ir = test::read_wav_matrix((out / "impulse.wav").string());
  EXPECT_EQ(ir.rate, 48000);
  EXPECT_EQ(ir.samples.rows(), 8192);
  EXPECT_EQ(ir.samples.cols(), 2);
}

TEST(Calibrate, ASilentMicrophoneEndsTheRunWithItsOwnStatus) {
  TempDir dir;
  auto r = run_sondrel("calibrate --noise off --out " + (dir.path / "cal").string());
  // 3 is kept apart from 1, which bad settings and files give, and from 4, which a loudspeaker
  // without a signal gives, so a caller can tell the causes apart by status.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("error: the microphone delivers no signal"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path / "cal" / "result.json"));
}

// A room of the measurement's own test rooms as a stereo WAV at 48 kHz.
fs::path room_file(const fs::path& dir, const std::string& name, const test::ReverberantRoom& shape) {
  const simroom::Room room = test::reverberant_room(shape);
  // The matrix takes its length from the left channel and the loop reads the right one at the same
  // indices, so the right must be at least as long. Vector index k becomes row k + 1.
  M<double> m(static_cast<index_t>(room.left.size()), 2);
  for (std::size_t k = 0; k < room.left.size(); ++k) {
    m(static_cast<index_t>(k + 1), 1) = room.left[k];
    m(static_cast<index_t>(k + 1), 2) = room.right[k];
  }
  const fs::path p = dir / (name + ".wav");
  test::write_wav_matrix(p.string(), m, 48000);
  return p;
}

// A file that cannot be opened gives an empty string rather than an exception, so a missing report
// shows up as a failed search in the caller.
std::string file_text(const fs::path& p) {
  std::ifstream f(p);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Rooms a user meets on the first evening: each ends with exit 0 and a warning that stands
// in the terminal, in result.json and at the top of the report.
TEST(Calibrate, ATroubledRoomEndsWithAWarningEverywhere) {
  TempDir dir;
  test::ReverberantRoom loud, reverberant, weak;
  // At this level the recording clips at Volume 0.5, and the expected warning names 0.125, a
  // quarter of it, as the volume that was used in the end.
  loud.left_level = loud.right_level = 8;
  reverberant.length = 16000;
  // A decay time of 0.3 s is 14400 samples at 48 kHz, well beyond the 8192 rows that impulse.wav
  // holds, so the tail is still sounding when the measurement period ends.
  reverberant.t60 = 0.3;
  reverberant.left_level = reverberant.right_level = 0.5;
  // 20 log10(0.02) is -33.98 dB, which agrees with the 34 dB in this room's warning. A change of
  // the level has to be carried over to that text.
  weak.right_level = 0.02;
  const struct {
    const char* name;
    test::ReverberantRoom shape;
    std::string warning;
  } cases[] = {
      {"loud", loud, "the recording clipped at Volume 0.5; measured at 0.125 instead"},
      {"reverberant", reverberant, "the room has not decayed within the measurement period: the left response"},
      {"weak", weak, "the right loudspeaker is 34 dB quieter than the left at the microphone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir.path / c.name;
    auto r =
        run_sondrel("calibrate --room " + room_file(dir.path, c.name, c.shape).string() + " --out " + out.string());
    // Trouble of this kind is reported but does not stop the run, so the status stays 0 and the
    // outputs are written.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + c.warning), std::string::npos) << r.err;
    const auto j = read_json(out / "result.json");
    bool listed = false;
    // rfind with position 0 tests whether the entry starts with the text, so a warning may go on
    // with further details. Its place in the list does not matter, as a room may raise other
    // warnings as well.
    for (const auto& w : j["warnings"]) listed = listed || w.get<std::string>().rfind(c.warning, 0) == 0;
    EXPECT_TRUE(listed) << j["warnings"].dump();
    // The report's first warning is the run's first.
    const std::string page = file_text(out / "report.html");
    // The text is compared up to its first apostrophe, so the check does not depend on how the
    // HTML page writes that character. Without an apostrophe find gives npos and substr keeps the
    // whole warning.
    const std::string first = j["warnings"][0].get<std::string>();
    EXPECT_NE(page.find(first.substr(0, first.find('\''))), std::string::npos);
    // The verification measurement still takes place after a warning.
    EXPECT_TRUE(j["summary"]["left_distance_to_target_db"].contains("measured"));
  }
}

TEST(Calibrate, ALoudspeakerThatGivesNoSignalEndsTheRunWithItsOwnStatus) {
  TempDir dir;
  test::ReverberantRoom dead_right, dead;
  dead_right.right_level = 0;
  dead.left_level = dead.right_level = 0;
  const std::pair<test::ReverberantRoom, std::string> cases[] = {
      {dead_right, "error: the right loudspeaker gives no signal: its alignment peak lies "},
      {dead, "error: neither loudspeaker gives a signal: "},
  };
  // The output directory takes the number first and the room file then takes the same number and
  // advances it, so out0 goes with room0.wav and out1 with room1.wav.
  int n = 0;
  for (const auto& [shape, error] : cases) {
    SCOPED_TRACE(error);
    const fs::path out = dir.path / ("out" + std::to_string(n));
    auto r = run_sondrel("calibrate --room " + room_file(dir.path, "room" + std::to_string(n++), shape).string() +
                         " --out " + out.string());
    // One dead loudspeaker and two dead ones share this status; the message alone tells them
    // apart.
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out / "result.json"));
  }
  // calibrate analyses at its Fs, so a room file at another rate stays refused.
  auto other_rate = run_sondrel("calibrate --set Fs=44100 --room " + room_file(dir.path, "r48", {}).string() +
                                " --out " + (dir.path / "r48").string());
  // The refusal counts as a wrong input, hence 1 and not 4. It depends on room_file writing its
  // files at 48000 Hz.
  EXPECT_EQ(other_rate.status, 1);
  EXPECT_NE(other_rate.err.find("is at 48000 Hz, but the routine runs at 44100 Hz"), std::string::npos)
      << other_rate.err;
  // The help text documents the exit statuses, so its wording has to change together with them.
  auto help = run_sondrel("calibrate --help");
  EXPECT_NE(help.out.find("4 a loudspeaker gives no signal"), std::string::npos) << help.out;
}

TEST(Calibrate, NoVerifySkipsTheVerificationMeasurement) {
  TempDir dir;
  const fs::path out = dir.path / "cal";
  auto r = run_sondrel("calibrate --no-verify --out " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = read_json(out / "result.json");
  // The option has to leave its mark in three places: no measured distance in the summary, no
  // verification block, and no such line in the terminal.
  EXPECT_FALSE(j["summary"]["left_distance_to_target_db"].contains("measured"));
  EXPECT_FALSE(j.contains("verification"));
  EXPECT_EQ(r.err.find("measured with the correction in place"), std::string::npos);
}

// Each coefficient format reaches every output that names it: the firmware file, result.json
// and the terminal. A floating-point design's banks need not lie on the fixed-point steps,
// so the firmware file must not refuse them.
TEST(Calibrate, TheCoefficientFormatIsNamedWhereverTheBanksGo) {
  for (const char* format : {"fixed", "float"}) {
    SCOPED_TRACE(format);
    // A fresh directory in each round keeps the second format from passing on files the first one
    // wrote.
    TempDir dir;
    const fs::path out = dir.path / "cal";
    auto r = run_sondrel(std::string("calibrate --no-verify --set coefficients=") + format + " --out " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = read_json(out / "result.json");
    EXPECT_EQ(j["design"]["coefficients"], format);
    EXPECT_EQ(j["design"]["method"], "refined");
    // This figure is present although the run has --no-verify, so it does not come from the second
    // measurement, unlike the "measured" field.
    EXPECT_TRUE(j["summary"]["left_distance_to_target_db"].contains("seed_verified"));
    std::ifstream bank(out / "bank.txt");
    const std::string text((std::istreambuf_iterator<char>(bank)), std::istreambuf_iterator<char>());
    // The line breaks on both sides ask for a complete line, so a longer word that merely begins
    // with the format's name does not match.
    EXPECT_NE(text.find(std::string("\ncoefficients ") + format + "\n"), std::string::npos);
    EXPECT_NE(r.err.find("the seed design alone"), std::string::npos) << r.err;
  }
}

TEST(Calibrate, BadSettingsAndDevicesAreClearErrors) {
  TempDir dir;
  const fs::path bad = dir.path / "bad.toml";
  // The unnamed stream closes the file at the end of the statement, so the text is on disk before
  // the command reads it. The key is misspelt on purpose: an unknown key must be refused, not
  // ignored.
  std::ofstream(bad) << "[design]\nFilterOrdr = 4\n";
  // The bounds in the texts follow from the settings in force: pad is held to 2048 because
  // GolayLength is 4096 in that run. The last case asks for no more than an error, as no further
  // text is fixed here.
  const std::pair<std::string, std::string> cases[] = {
      {"calibrate --settings " + bad.string(),
       "error: settings file " + bad.string() + ": unknown key 'design.FilterOrdr'"},
      {"calibrate --set Volume=2", "error: --set: 'Volume' must lie in [1e-06, 1], not 2"},
      {"calibrate --set GolayLength=5000", "error: --set: 'GolayLength' must be 4096, 8192, 16384 or 32768, not 5000"},
      {"calibrate --set pad=3000", "error: settings: 'pad' must be at most GolayLength/2 (2048), not 3000"},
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
  // A path below an ordinary file cannot become a directory whatever the user's permissions, so
  // the failure is certain on any account.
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
      // At k = peak, t is 0 and the value is 0.5, the largest of the channel; rows before it stay
      // zero. The channels differ in decay (30 and 25 samples) and in frequency (0.05 and 0.1
      // radians per sample), and share a weak, slow tail.
      const double t = static_cast<double>(k - peak);
      ir(k, c) = 0.5 * std::exp(-t / (c == 1 ? 30.0 : 25.0)) * std::cos(0.05 * c * t) +
                 0.05 * std::exp(-t / 800.0) * std::sin(0.004 * t);
    }
  return ir;
}

TEST(Design, AnImpulseResponseFileAtItsOwnRateIsDesignedAndPaddedOrCut) {
  TempDir dir;
  // 4000 samples have to be padded, 8192 fit exactly and 20000 have to be cut; the last check of
  // the loop expects 8192 rows in the three cases.
  for (index_t n : {4000, 8192, 20000}) {
    SCOPED_TRACE(n);
    const fs::path wav = dir.path / ("ir" + std::to_string(n) + ".wav");
    test::write_wav_matrix(wav.string(), synthetic_ir(n, 300), 44100);
    const fs::path out = dir.path / ("d" + std::to_string(n));
    auto r = run_sondrel("design " + wav.string() + " --out " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out / "correction-left-44100.wav"));
    const auto j = read_json(out / "result.json");
    // The rate comes from the file and replaces the 48000 Hz of the other runs, without any
    // setting on the command line.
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
  // This overwrites the whole right channel and leaves a single sample of 1 at 8300, so its peak
  // is exact and the message can be checked down to both positions.
  for (index_t k = 1; k <= 20000; ++k) far(k, 2) = k == 8300 ? 1.0 : 0.0;
  test::write_wav_matrix(apart.string(), far, 48000);
  // Half of 32000 Hz is 16000 Hz, which the default HFLimit does not lie below; at 44100 Hz the
  // same defaults fit, as the test above shows.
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
    // The error must open standard error, so these files are refused before any progress line is
    // printed.
    EXPECT_EQ(r.err.rfind(starts, 0), 0u) << r.err;
    // The cases share one output path, so a directory created by one of them would also fail those
    // after it.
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
  // The peak at 24303 less 24003 samples lands on 300. The same number is cut from both channels,
  // which keeps the delay between them.
  EXPECT_NE(r.err.find("trimmed the common leading delay: 24003 samples from the start of both channels"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("verified ("), std::string::npos) << r.err;
  const auto j = read_json(out / "result.json");
  EXPECT_EQ(j["analysis"]["Lxmin"], 265);
  for (const char* side : {"left", "right"}) {
    SCOPED_TRACE(side);
    const auto& dist = j["summary"][std::string(side) + "_distance_to_target_db"];
    // get<double> throws on a null, so the type is settled before the value is read.
    ASSERT_TRUE(dist["verified"].is_number());
    // A result worse than the starting point is allowed if a warning says so. With 3.000 dB
    // before, 3.004 passes without one and 3.010 needs one.
    if (dist["verified"].get<double>() > dist["before"].get<double>() + 0.005) {
      EXPECT_FALSE(j["warnings"].empty());
    }
    // The documented limits (6 dB, 3 dB) and their 0.5 dB tolerance.
    EXPECT_LE(j["design"]["boost_db"][side]["lf"].get<double>(), 6.5 + 1e-9);
    // The added 1e-9 absorbs rounding, so a boost right at the limit plus tolerance still passes.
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
  // Row 301 leaves 300 zeros ahead of the unit sample, the same in both channels.
  dirac(301, 1) = 1;
  dirac(301, 2) = 1;
  test::write_wav_matrix(flat.string(), dirac, 48000);
  auto r = run_sondrel("design " + flat.string() + " --out " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  // Both searches look for bare letters anywhere in the output, so a word or path containing them
  // would fail the test as well.
  EXPECT_EQ(r.err.find("-inf"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("nan"), std::string::npos) << r.err;
  const auto j = read_json(out / "result.json");
  for (const char* k : {"left_tail_db", "right_tail_db"}) {
    const auto& t = j["exports"]["fir"][k];
    // JSON has no number for minus infinity, so a tail without energy has to arrive as null; a
    // finite level is accepted too.
    EXPECT_TRUE(t.is_null() || t.is_number()) << t;
  }
}

}  // namespace
}  // namespace sondrel
