// The output directory as a user sees it across runs: swapped in whole or not at all, even
// when a run is killed at any point; only an empty directory or an earlier calibration's
// replaced, checked before any work; one run at a time; interrupted runs write nothing.
// The command runs as a process; the test hook SONDREL_TEST_PAUSE_AT holds it at a point
// of its flow so that it can be signalled or killed exactly there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/command_runner.h"
#include "tests/host/running_command.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using test::run_sondrel;
using test::RunningCommand;
using test::TempDir;

std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every entry of a tree, hidden ones too: its relative path and its bytes ("<dir>" for a
// directory, "-> TARGET" for a link, "<other>" for a FIFO and the like, which is never
// opened).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "<dir>";
    else if (it->is_regular_file())
      out[rel] = bytes_of(it->path());
    else
      out[rel] = "<other>";
  }
  return out;
}

// The entries in which two snapshots differ, by name ("" when they are equal), so that a
// failure names files instead of printing their bytes.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    if (it == b.end())
      out += name + " only in the first; ";
    else if (it->second != bytes)
      out += name + " differs; ";
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out += name + " only in the second; ";
  return out;
}

// A WAV file's bytes from its data chunk on: the header before it carries a time stamp.
std::string wav_data(const fs::path& p) {
  const std::string bytes = bytes_of(p);
  const auto at = bytes.find("data");
  return at == std::string::npos ? bytes : bytes.substr(at);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::set<std::string> calibration_names(int rate) {
  const std::string r = std::to_string(rate);
  std::set<std::string> names{"result.json",
                              "impulse.wav",
                              "correction-left-" + r + ".wav",
                              "correction-right-" + r + ".wav",
                              "bank.txt",
                              "camilladsp.yml",
                              "equalizerapo.txt",
                              "report.html"};
  for (const char* plot :
       {"corrected", "measured", "left-correction", "right-correction", "phase", "group-delay",
        "left-corrected-impulse", "right-corrected-impulse", "left-impulse", "right-impulse", "error"})
    names.insert(std::string("report-") + plot + ".svg");
  return names;
}

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Two calibrations made once for every test: the earlier one at 44100 Hz, which the runs
// under test replace, and the one they make, at 48000 Hz (the simulated room is
// deterministic, so a run into another directory gives the same files).
struct Calibrations {
  TempDir dir;
  fs::path earlier = dir.path / "earlier", later = dir.path / "later";
  Calibrations() {
    EXPECT_EQ(run_sondrel("calibrate --no-verify --set Fs=44100 --out " + earlier.string()).status, 0);
    EXPECT_EQ(run_sondrel("calibrate --out " + later.string()).status, 0);
  }
};

const Calibrations& calibrations() {
  static const Calibrations c;
  return c;
}

// `dir` holds exactly the earlier calibration, byte for byte.
void expect_earlier(const fs::path& dir) {
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(differences(snapshot(dir), snapshot(calibrations().earlier)), "");
}

// `dir` holds exactly a whole calibration made by the later run: its files and no other,
// result.json at 48000 Hz, the filters and engine files as the reference run wrote them
// (result.json and the report may record the run itself).
void expect_later(const fs::path& dir) {
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(names_in(dir), calibration_names(48000));
  const auto j = nlohmann::json::parse(bytes_of(dir / "result.json"));
  EXPECT_EQ(j["schema"], "sondrel-calibration");
  EXPECT_EQ(j["Fs"], 48000);
  for (const char* name : {"impulse.wav", "correction-left-48000.wav", "correction-right-48000.wav"})
    EXPECT_TRUE(wav_data(dir / name) == wav_data(calibrations().later / name)) << name << " differs";
  for (const char* name : {"bank.txt", "camilladsp.yml", "equalizerapo.txt"})
    EXPECT_TRUE(bytes_of(dir / name) == bytes_of(calibrations().later / name)) << name << " differs";
  EXPECT_GT(fs::file_size(dir / "report.html"), 1000u);
}

// A directory `cal` in a fresh parent holding the earlier calibration.
struct EarlierCalibration {
  TempDir parent;
  fs::path dir = parent.path / "cal";
  EarlierCalibration() { fs::copy(calibrations().earlier, dir); }
};

// ---- a run killed while it replaces a calibration --------------------------------------

struct KillPoint {
  const char* point;     // SONDREL_TEST_PAUSE_AT
  bool rename_aside;     // SONDREL_TEST_NO_EXCHANGE: the path of file systems that cannot exchange
  bool later_in_place;   // which calibration the kill leaves
  bool dir_until_sweep;  // whether the directory is there before the next run sweeps
};

TEST(OutputDirectory, ARunKilledAnywhereLeavesTheEarlierOrTheNewCalibrationWhole) {
  const KillPoint points[] = {
      {"pass", false, false, true},      // measuring
      {"staged", false, false, true},    // everything written beside, nothing swapped
      {"exchanged", false, true, true},  // swapped, the earlier one not yet removed
      {"staged", true, false, true},     // the same without an exchange
      {"aside", true, false, false},     // the earlier one renamed aside, the new not yet in place
  };
  for (const auto& k : points) {
    SCOPED_TRACE(std::string(k.point) + (k.rename_aside ? " (renamed aside)" : " (exchanged)"));
    EarlierCalibration e;
    std::vector<std::pair<std::string, std::string>> env = {{"SONDREL_TEST_PAUSE_AT", k.point}};
    if (k.rename_aside) env.emplace_back("SONDREL_TEST_NO_EXCHANGE", "1");
    {
      RunningCommand run({"calibrate", "--out", e.dir.string()}, env);
      ASSERT_TRUE(run.wait_for(std::string("test hook: paused at ") + k.point)) << run.err();
      run.send(SIGKILL);
      EXPECT_EQ(run.finish(), 128 + SIGKILL);
    }
    if (k.dir_until_sweep) {
      if (k.later_in_place)
        expect_later(e.dir);
      else
        expect_earlier(e.dir);
    } else {
      EXPECT_FALSE(fs::exists(e.dir));
    }
    // The next run into the directory, even one that fails on its input, sweeps what the
    // killed run left and puts a calibration set aside back.
    const auto r = run_sondrel("design " + (e.parent.path / "missing.wav").string() + " --out " + e.dir.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(names_in(e.parent.path), std::set<std::string>{"cal"});
    if (k.later_in_place)
      expect_later(e.dir);
    else
      expect_earlier(e.dir);
  }
}

TEST(OutputDirectory, ALaterRunReplacesTheWholeDirectory) {
  // What may be replaced, and how it is named: each ends holding the new calibration
  // alone, files of the earlier run with other names (its 44100 Hz filters) gone.
  struct Target {
    const char* what;
    std::function<fs::path(const fs::path& parent)> make;  // returns the --out to give
    fs::path replaced;                                     // relative to the parent
  };
  const Target targets[] = {
      {"a missing directory below missing parents", [](const fs::path& p) { return p / "a" / "b" / "cal"; }, "a/b/cal"},
      {"an empty directory",
       [](const fs::path& p) {
         fs::create_directory(p / "cal");
         return p / "cal";
       },
       "cal"},
      {"an earlier calibration",
       [](const fs::path& p) {
         fs::copy(calibrations().earlier, p / "cal");
         return p / "cal";
       },
       "cal"},
      {"an earlier calibration named with a trailing slash",
       [](const fs::path& p) {
         fs::copy(calibrations().earlier, p / "cal");
         return fs::path((p / "cal").string() + "/");
       },
       "cal"},
      {"a link to an earlier calibration, which stays a link",
       [](const fs::path& p) {
         fs::copy(calibrations().earlier, p / "cal");
         fs::create_directory_symlink("cal", p / "link");
         return p / "link";
       },
       "cal"},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.what);
    TempDir parent;
    const fs::path out = t.make(parent.path);
    const auto r = run_sondrel("calibrate --no-verify --out " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_later(parent.path / t.replaced);
    // Nothing beside it: no staging directory, no lock file, no earlier calibration.
    std::set<std::string> beside = names_in((parent.path / t.replaced).parent_path());
    beside.erase("link");
    EXPECT_EQ(beside, std::set<std::string>{"cal"});
    if (fs::is_symlink(parent.path / "link")) {
      EXPECT_EQ(fs::read_symlink(parent.path / "link"), "cal");
    }
  }
}

TEST(OutputDirectory, TheNewDirectoryKeepsThePermissionsOfTheOneItReplaces) {
  EarlierCalibration e;
  fs::permissions(e.dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const auto r = run_sondrel("calibrate --no-verify --out " + e.dir.string());
  ASSERT_EQ(r.status, 0) << r.err;
  expect_later(e.dir);
  EXPECT_EQ(fs::status(e.dir).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// ---- refusals before any work ----------------------------------------------------------

TEST(OutputDirectory, WhatIsNoCalibrationIsRefusedBeforeAnyWorkNamingIt) {
  const fs::path ir = calibrations().earlier / "impulse.wav";
  struct Refusal {
    const char* what;
    std::function<void(const fs::path& parent)> make;
    std::string args;      // with @ for the parent
    std::string expected;  // the last line, with @ for the parent
  };
  const auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  const Refusal refusals[] = {
      {"a regular file", [&](const fs::path& p) { write(p / "f", "x"); }, "calibrate --out @/f",
       "error: --out: @/f is not a directory; choose an empty directory or an earlier calibration's"},
      {"a file as a parent", [&](const fs::path& p) { write(p / "f", "x"); }, "calibrate --out @/f/cal",
       "error: --out: @/f/cal cannot be made: @/f is not a directory"},
      {"a directory of other files",
       [&](const fs::path& p) {
         fs::create_directory(p / "docs");
         write(p / "docs" / "thesis.tex", "...");
       },
       "calibrate --out @/docs",
       "error: --out: @/docs holds files that are not a calibration (result.json missing); choose an empty "
       "directory or an earlier calibration's"},
      {"another program's result.json",
       [&](const fs::path& p) {
         fs::create_directory(p / "run");
         write(p / "run" / "result.json", "{\"schema\": \"other-tool\"}");
       },
       "calibrate --out @/run",
       "error: --out: @/run holds files that are not a calibration (its result.json is not a calibration's); "
       "choose an empty directory or an earlier calibration's"},
      {"a result.json that is no JSON",
       [&](const fs::path& p) {
         fs::create_directory(p / "run");
         write(p / "run" / "result.json", "sondrel-calibration");
       },
       "calibrate --out @/run",
       "error: --out: @/run holds files that are not a calibration (its result.json is not a calibration's); "
       "choose an empty directory or an earlier calibration's"},
      {"a result.json whose last \"schema\" is another program's",
       [&](const fs::path& p) {
         fs::create_directory(p / "run");
         write(p / "run" / "result.json", "{\"schema\": \"sondrel-calibration\", \"schema\": \"other-tool\"}");
       },
       "calibrate --out @/run",
       "error: --out: @/run holds files that are not a calibration (its result.json is not a calibration's); "
       "choose an empty directory or an earlier calibration's"},
      {"an earlier calibration with the user's notes",
       [&](const fs::path& p) {
         fs::copy(calibrations().earlier, p / "cal");
         write(p / "cal" / "notes.txt", "left speaker moved 10 cm");
       },
       "calibrate --out @/cal",
       "error: --out: @/cal holds notes.txt, which no calibration writes; move it away or choose another directory"},
      {"an earlier calibration with a folder",
       [&](const fs::path& p) {
         fs::copy(calibrations().earlier, p / "cal");
         fs::create_directory(p / "cal" / "correction-left-1.wav");
       },
       "design " + ir.string() + " --out @/cal",
       "error: --out: @/cal holds correction-left-1.wav, which no calibration writes; move it away or choose "
       "another directory"},
      {"the design's --out before its input", [&](const fs::path& p) { write(p / "f", "x"); },
       "design @/missing.wav --out @/f",
       "error: --out: @/f is not a directory; choose an empty directory or an earlier calibration's"},
      {"a directory as --settings", [&](const fs::path& p) { fs::create_directory(p / "conf"); },
       "calibrate --settings @/conf --out @/cal", "error: --settings @/conf: a directory, not a TOML settings file"},
      {"a FIFO as --settings", [&](const fs::path& p) { ASSERT_EQ(mkfifo((p / "pipe").c_str(), 0644), 0); },
       "design " + ir.string() + " --settings @/pipe --out @/cal",
       "error: --settings @/pipe: a FIFO, not a TOML settings file"},
      {"a missing --settings", [](const fs::path&) {}, "calibrate --settings @/none.toml --out @/cal",
       "error: --settings @/none.toml: no such file"},
  };
  const auto with_parent = [](const std::string& s, const fs::path& p) {
    std::string out;
    for (char c : s) out += c == '@' ? p.string() : std::string(1, c);
    return out;
  };
  for (const auto& f : refusals) {
    SCOPED_TRACE(f.what);
    TempDir parent;
    f.make(parent.path);
    const auto before = snapshot(parent.path);
    const auto r = run_sondrel(with_parent(f.args, parent.path));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.err), with_parent(f.expected, parent.path));
    // Before any work: nothing measured, nothing designed, nothing touched or left beside.
    EXPECT_EQ(r.err.find("alignment:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("trimmed"), std::string::npos) << r.err;
    EXPECT_EQ(differences(snapshot(parent.path), before), "");
  }
}

// An earlier result.json is read as JSON readers read it: a key given twice counts with its
// last value, and an integer beyond 64 bits is still a number.
TEST(OutputDirectory, AnEarlierResultJsonIsReadAsJsonReadersReadIt) {
  const fs::path ir = calibrations().earlier / "impulse.wav";
  for (const char* text : {"{\"schema\": \"other-tool\", \"schema\": \"sondrel-calibration\"}",
                           "{\"schema\": \"sondrel-calibration\", \"n\": 123456789012345678901234567890}"}) {
    SCOPED_TRACE(text);
    TempDir parent;
    fs::create_directory(parent.path / "cal");
    std::ofstream(parent.path / "cal" / "result.json") << text;
    const auto r =
        run_sondrel("design " + ir.string() + " --set design.method=seed --out " + (parent.path / "cal").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(parent.path / "cal" / "bank.txt"));
  }
}

// ---- one run at a time -----------------------------------------------------------------

TEST(OutputDirectory, ASecondRunIntoTheSameDirectoryIsRefusedAtOnce) {
  EarlierCalibration e;
  RunningCommand first({"calibrate", "--out", e.dir.string()}, {{"SONDREL_TEST_PAUSE_AT", "staged"}});
  ASSERT_TRUE(first.wait_for("test hook: paused at staged")) << first.err();
  const auto staged = names_in(e.parent.path);
  ASSERT_EQ(staged.size(), 3u);  // cal, its lock and the first run's staging directory
  const std::string in_use = "error: --out: " + e.dir.string() + " is in use by another run (process " +
                             std::to_string(first.pid()) + "); wait for it to end or choose another directory";
  for (const std::string& second : {"calibrate --out " + e.dir.string(),
                                    "design " + (e.dir / "impulse.wav").string() + " --out " + e.dir.string()}) {
    SCOPED_TRACE(second);
    const auto r = run_sondrel(second);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.err), in_use);
    // The first run's staging directory is not swept while it holds the lock.
    EXPECT_EQ(names_in(e.parent.path), staged);
  }
  // A directory beside it is another directory: no wait, no refusal.
  EXPECT_EQ(run_sondrel("calibrate --no-verify --out " + (e.parent.path / "other").string()).status, 0);
  first.send(SIGINT);
  EXPECT_EQ(first.finish(), 130) << first.err();
  expect_earlier(e.dir);
  EXPECT_EQ(names_in(e.parent.path), (std::set<std::string>{"cal", "other"}));
}

TEST(OutputDirectory, StagingLeftByAKilledRunIsSweptAndNothingElse) {
  EarlierCalibration e;
  const std::vector<std::string> ours = {".cal.partial-123456", ".cal.partial-7", ".cal.old-000001"};
  const std::vector<std::string> others = {".cal.partial-12ab", ".cal.partialx", ".other.partial-123456",
                                           "cal.partial-123456", ".cal.lock.partial-1"};
  for (const auto& n : ours) {
    fs::create_directory(e.parent.path / n);
    std::ofstream(e.parent.path / n / "result.json") << "{}";
  }
  for (const auto& n : others) fs::create_directory(e.parent.path / n);
  // Names of ours that are no directories of ours: a file, and a link to the user's files.
  std::ofstream(e.parent.path / ".cal.partial-5") << "x";
  fs::create_directory(e.parent.path / "keep");
  std::ofstream(e.parent.path / "keep" / "thesis.tex") << "...";
  fs::create_directory_symlink("keep", e.parent.path / ".cal.old-2");
  const auto r = run_sondrel("calibrate --no-verify --out " + e.dir.string());
  ASSERT_EQ(r.status, 0) << r.err;
  expect_later(e.dir);
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert({"cal", ".cal.partial-5", "keep", ".cal.old-2"});
  EXPECT_TRUE(fs::exists(e.parent.path / "keep" / "thesis.tex"));
  EXPECT_EQ(names_in(e.parent.path), expected);
}

// ---- interruption ------------------------------------------------------------------------

TEST(OutputDirectory, AnInterruptedRunWritesNothingAndSaysSo) {
  const fs::path ir = calibrations().earlier / "impulse.wav";
  struct Interruption {
    std::string command;  // with OUT for the directory
    const char* point;
    int signal_number;
    bool earlier;  // whether the directory holds an earlier calibration
    int status;
    const char* name;
  };
  const Interruption cases[] = {
      {"calibrate --out OUT", "pass", SIGINT, true, 130, "SIGINT"},
      {"calibrate --out OUT", "pass", SIGTERM, false, 143, "SIGTERM"},
      {"calibrate --out OUT", "staged", SIGINT, true, 130, "SIGINT"},
      {"design " + ir.string() + " --out OUT", "staged", SIGINT, true, 130, "SIGINT"},
      {"design " + ir.string() + " --out OUT", "staged", SIGTERM, false, 143, "SIGTERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " at " + c.point + " by " + c.name);
    TempDir parent;
    const fs::path dir = parent.path / "cal";
    if (c.earlier) fs::copy(calibrations().earlier, dir);
    std::vector<std::string> args;
    std::istringstream words(c.command);
    for (std::string w; words >> w;) args.push_back(w == "OUT" ? dir.string() : w);
    RunningCommand run(args, {{"SONDREL_TEST_PAUSE_AT", c.point}});
    ASSERT_TRUE(run.wait_for(std::string("test hook: paused at ") + c.point)) << run.err();
    run.send(c.signal_number);
    EXPECT_EQ(run.finish(), c.status);
    EXPECT_EQ(last_line(run.err()), std::string("interrupted by ") + c.name + ": nothing was written to " +
                                        dir.string() + (c.earlier ? "; its earlier calibration is unchanged" : ""));
    if (c.earlier) {
      expect_earlier(dir);
      EXPECT_EQ(names_in(parent.path), std::set<std::string>{"cal"});  // no staging, no lock
    } else {
      EXPECT_TRUE(fs::is_empty(parent.path));
    }
  }
}

}  // namespace
}  // namespace sondrel
