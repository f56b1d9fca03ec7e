// The calibration's settings: defaults, the settings file, --set, and clear errors for
// unknown keys, wrong types and out-of-range values.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "sondrel/calibration/settings.h"

namespace sondrel {
namespace {

std::string write_file(const std::string& text) {
  char name[] = "/tmp/sondrel-settings-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  std::ofstream(name) << text;
  return name;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const SettingsError& e) {
    return e.text();
  }
  return "(no error)";
}

TEST(Settings, TheExampleFileReadsBackAsTheDefaults) {
  const std::string path = write_file(example_settings());
  Settings start;
  start.measurement.Volume = 0.1;
  start.analysis.IdealF = {1, 2, 3};
  SettingsBuilder b(start);
  b.load_file(path);
  const Settings s = b.build();
  const Settings d;
  EXPECT_EQ(s.measurement.Volume, d.measurement.Volume);
  EXPECT_EQ(s.analysis.IdealF, d.analysis.IdealF);
  EXPECT_EQ(s.design.coefficients.max, 2 - 1.0 / 16384);  // exact through the text
  EXPECT_EQ(s.measurement.invB, d.measurement.invB);
  EXPECT_NO_THROW(validate(s));
  std::remove(path.c_str());
}

// The typed settings and the table agree: every key reads back the typed value it stands
// for, so result.json, the example file and --set cannot drift from the struct.
TEST(Settings, TheTableReadsTheTypedValues) {
  Settings s;
  s.measurement.MaxSamples = 5;
  s.design.band = Band{Hertz{25}, Hertz{18000}};
  s.design.coefficients = {-1.5, 1.5};
  s.exports.fir_taps = 4096;
  SettingsBuilder b(s);
  EXPECT_EQ(b.get("MaxSamples"), std::vector<double>{5});
  EXPECT_EQ(b.get("design.LFLimit"), std::vector<double>{25});
  EXPECT_EQ(b.get("HFLimit"), std::vector<double>{18000});
  EXPECT_EQ(b.get("minbiquadvalue"), std::vector<double>{-1.5});
  EXPECT_EQ(b.get("fir_taps"), std::vector<double>{4096});
  std::size_t keys = 0;
  for_each_setting(s, [&](const SettingInfo& info, const std::vector<double>& values, const std::string& word) {
    EXPECT_EQ(b.get(info.key), values) << info.key;
    EXPECT_EQ(b.get_text(info.key), word) << info.key;
    ++keys;
  });
  EXPECT_EQ(keys, setting_list().size());
}

// The band's edges are set one at a time from text; only the built settings must have them
// in order, whatever order the changes come in.
TEST(Settings, TheBandsEdgesMayMoveInAnyOrder) {
  SettingsBuilder b;
  b.set("LFLimit=20000");  // above today's HFLimit, until the next line
  b.set("HFLimit=22000");
  const Settings s = b.build();
  EXPECT_EQ(s.design.band.low(), Hertz{20000});
  EXPECT_EQ(s.design.band.high(), Hertz{22000});
  EXPECT_EQ(error_of([] { Band(Hertz{300}, Hertz{30}); }),
            "a band needs its low edge below its high edge (got 300 Hz to 30 Hz)");
}

TEST(Settings, FileAndFlagsSetValues) {
  const std::string path = write_file(
      "[design]\nFilterOrder = 12\nMaxBoostLF = 4.5\n[analysis]\nIdealF = [0, 1000, 24000]\nIdealA = [0, -6, -6]\n");
  SettingsBuilder b;
  b.load_file(path);
  Settings s = b.build();
  EXPECT_EQ(s.design.FilterOrder, 12);
  EXPECT_EQ(s.design.MaxBoostLF, Decibels{4.5});
  EXPECT_EQ(s.analysis.IdealA, (std::vector<double>{0, -6, -6}));
  b.set("Volume=0.25");
  b.set("design.HFLimit=15000");
  b.set("B=[1, -0.5]");
  b.set("MaxSamples", {3});
  s = b.build();
  EXPECT_EQ(s.measurement.Volume, 0.25);
  EXPECT_EQ(s.design.band.high(), Hertz{15000});
  EXPECT_EQ(s.measurement.B, (std::vector<double>{1, -0.5}));
  EXPECT_EQ(s.measurement.MaxSamples, 3);
  std::remove(path.c_str());
}

TEST(Settings, BadKeysTypesAndValuesNameTheKey) {
  struct Case {
    const char* file;
    const char* starts;
  };
  const Case cases[] = {
      {"[design]\nFilterOrdr = 12\n", "settings file %s: unknown key 'design.FilterOrdr'"},
      {"[design]\nFilterOrder = \"twelve\"\n", "settings file %s: 'FilterOrder' must be a number"},
      {"[design]\nFilterOrder = 12.5\n", "settings file %s: 'FilterOrder' must be a whole number, not 12.5"},
      {"[measurement]\nVolume = 3\n", "settings file %s: 'Volume' must lie in [1e-06, 1], not 3"},
      {"[analysis]\nIdealF = 5\n", "settings file %s: 'IdealF' must be a list of numbers"},
      {"Volume = 0.5\n", "settings file %s: 'Volume' must be a section such as [design]"},
      {"[design\n", "settings file %s: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = write_file(c.file);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.starts, path.c_str());
    SettingsBuilder b;
    const std::string err = error_of([&] { b.load_file(path); });
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    std::remove(path.c_str());
  }
  SettingsBuilder b;
  EXPECT_EQ(
      error_of([&] { b.load_file("/nonexistent/sondrel.toml"); }).rfind("settings file /nonexistent/sondrel.toml: ", 0),
      0u);
  EXPECT_EQ(error_of([&] { b.set("Volume"); }), "--set Volume: expected KEY=VALUE");
  EXPECT_EQ(error_of([&] { b.set("Volume=loud"); }), "--set Volume: 'loud' is not a number or a list of numbers");
  EXPECT_EQ(error_of([&] { b.set("Fs=32000"); }), "--set: 'Fs' must lie in [44100, 48000], not 32000");
  EXPECT_EQ(error_of([&] { b.set("FilterOrder=80"); }), "--set: 'FilterOrder' must lie in [2, 64], not 80");
  EXPECT_EQ(error_of([&] { b.set("MaxSamples", {1, 2}); }), "settings: 'MaxSamples' must be a number, not a list");
}

// A character that is no TOML where a key or a value should be is a reading error with
// its line, whatever the character: the reader's whitespace test once had no answer for
// whole ranges of them (such as the Latin-1 letters), which the sanitizer build sees.
TEST(Settings, AStrayNonAsciiCharacterIsAReadingError) {
  const char* const characters[] = {"\u00e9", "\u0499", "\u2c5e", "\u3001", "\ufb26", "\ufedf", "\u4e2d", "\U0001f50a"};
  for (const char* ch : characters) {
    SCOPED_TRACE(ch);
    for (const std::string& text :
         {std::string(ch) + "# a comment\n", "[design]\nFilterOrder = " + std::string(ch) + "20\n",
          "[design]\n" + std::string(ch) + " = 20\n"}) {
      const std::string path = write_file(text);
      const std::string err = error_of([&] { SettingsBuilder().load_file(path); });
      EXPECT_EQ(err.rfind("settings file " + path + ": ", 0), 0u) << err;
      EXPECT_NE(err.find("(line "), std::string::npos) << err;
      std::remove(path.c_str());
    }
    EXPECT_NE(error_of([&] { SettingsBuilder().set(std::string("FilterOrder=") + ch); }), "");
  }
}

TEST(Settings, RelationsBetweenSettingsAreChecked) {
  const std::pair<std::function<void(Settings&)>, const char*> cases[] = {
      {[](Settings& s) { s.measurement.Fs = SampleRate{46000}; }, "settings: 'Fs' must be 44100 or 48000"},
      {[](Settings& s) { s.analysis.IdealA = {0}; },
       "settings: 'IdealF' and 'IdealA' must have the same number of values"},
      {[](Settings& s) {
         s.analysis.IdealF = {0, 10000};
       },
       "settings: 'IdealF' must span 0 to Fs/2 (24000 Hz)"},
      {[](Settings& s) {
         s.analysis.IdealF = {0, 0};
       },
       "settings: 'IdealF' must be strictly increasing"},
      {[](Settings& s) {
         s.design.band = Band{Hertz{20000}, Hertz{24000}};
       },
       "settings: 'HFLimit' must lie below Fs/2"},
      {[](Settings& s) {
         s.measurement.A = {0, 1};
       },
       "settings: the first coefficient of 'A' and 'invA' must be non-zero"},
      {[](Settings& s) { s.design.FilterOrder = 100; }, "settings: 'FilterOrder' must lie in [2, 64], not 100"},
      {[](Settings& s) { s.measurement.Volume = 0; }, "settings: 'Volume' must lie in [1e-06, 1], not 0"},
      // What the routines would refuse or turn into silence, non-finite recordings or a
      // band at 0 Hz only after the whole measurement: refused at once.
      {[](Settings& s) {
         s.measurement.invA = {1, -2};
       },
       "settings: 'invA' must be a stable denominator: its roots must lie inside the unit circle, but one lies at "
       "radius 2"},
      {[](Settings& s) {
         s.measurement.A = {1, 0, 1};
       },
       "settings: 'A' must be a stable denominator: its roots must lie inside the unit circle, but one lies at "
       "radius 1"},
      {[](Settings& s) {
         s.measurement.B = {0, 0};
       },
       "settings: 'B' must not be all zeros: the test signals would be silent"},
      {[](Settings& s) { s.measurement.invB = {0}; },
       "settings: 'invB' must not be all zeros: the deconvolved recordings would be silent"},
      {[](Settings& s) {
         s.design.band = Band{Hertz{2.9}, Hertz{16000}};
       },
       "settings: 'LFLimit' must lie above 2.9296875 Hz at 48000 Hz, so that the corrected band starts above 0 Hz; "
       "not 2.9"},
  };
  for (const auto& [change, text] : cases) {
    Settings s;
    change(s);
    EXPECT_EQ(error_of([&] { validate(s); }), text);
  }
  SettingsBuilder b;
  b.set("LFLimit=20000");
  EXPECT_EQ(error_of([&] { b.build(); }), "settings: 'LFLimit' must lie below 'HFLimit'");
  // A design at a file's own rate takes that rate, and the band must fit below its half.
  EXPECT_EQ(error_of([] { SettingsBuilder().build_at_rate(SampleRate{32000}); }),
            "settings: 'HFLimit' must lie below Fs/2");
  EXPECT_EQ(SettingsBuilder().build_at_rate(SampleRate{96000}).measurement.Fs, SampleRate{96000});
  // The band's lowest edge that still starts above 0 Hz, and a stable denominator near the
  // unit circle, are accepted.
  Settings near;
  near.design.band = Band{Hertz{2.95}, Hertz{16000}};
  near.measurement.invA = {1, -0.999};
  EXPECT_EQ(error_of([&] { validate(near); }), "(no error)");
}

// A settings path that is no regular file is refused before it is opened: a FIFO would
// block the read until a writer came, a directory would read as an empty file.
TEST(Settings, ASettingsPathThatIsNoRegularFileIsRefusedUnopened) {
  char dir[] = "/tmp/sondrel-settings-dir-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { SettingsBuilder().load_file(fifo); }),
            "settings file " + fifo + ": it is a FIFO, not a regular file");
  EXPECT_EQ(error_of([&] { SettingsBuilder().load_file(dir); }),
            "settings file " + std::string(dir) + ": it is a directory, not a regular file");
  std::remove(fifo.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace sondrel
