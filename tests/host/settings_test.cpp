// The calibration's settings: defaults, the settings file, --set, and clear errors for
// unknown keys, wrong types and out-of-range values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "host/settings.h"

namespace sondrel::host {
namespace {

// Creates a uniquely named file holding `text` and returns its path; the calling test removes the
// file. mkstemp fills in the X's in place, so the name must be a writable array.
std::string write_file(const std::string& text) {
  char name[] = "/tmp/sondrel-settings-XXXXXX";
  int fd = mkstemp(name);
  // mkstemp leaves the file open, but the text is written by name, so this descriptor is not
  // needed.
  close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a test loads it.
  std::ofstream(name) << text;
  return name;
}

// Returns the message of a std::invalid_argument. Another exception type passes through and fails
// the test, while no exception gives a text that matches no expected message.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Settings, TheExampleFileReadsBackAsTheDefaults) {
  const std::string path = write_file(example_settings());
  Settings s;
  // Both values are changed before loading, so the comparisons below show that the file really set
  // them.
  s.Volume = 0.1;
  s.IdealF = {1, 2, 3};
  load_settings_file(path, s);
  const Settings d;
  EXPECT_EQ(s.Volume, d.Volume);
  EXPECT_EQ(s.IdealF, d.IdealF);
  EXPECT_EQ(s.maxbiquadvalue, 2 - 1.0 / 16384);  // exact through the text
  EXPECT_EQ(s.invB, d.invB);
  EXPECT_NO_THROW(validate(s));
  std::remove(path.c_str());
}

TEST(Settings, FileAndFlagsSetValues) {
  const std::string path = write_file(
      "[design]\nFilterOrder = 12\nMaxBoostLF = 4.5\n[analysis]\nIdealF = [0, 1000, 24000]\nIdealA = [0, -6, -6]\n");
  Settings s;
  load_settings_file(path, s);
  EXPECT_EQ(s.FilterOrder, 12);
  EXPECT_EQ(s.MaxBoostLF, 4.5);
  EXPECT_EQ(s.IdealA, (std::vector<double>{0, -6, -6}));
  // A key works bare or with its section in front, and a value may be a number or a bracketed
  // list.
  apply_setting("Volume=0.25", s);
  apply_setting("design.HFLimit=15000", s);
  apply_setting("B=[1, -0.5]", s);
  EXPECT_EQ(s.Volume, 0.25);
  EXPECT_EQ(s.HFLimit, 15000);
  EXPECT_EQ(s.B, (std::vector<double>{1, -0.5}));
  std::remove(path.c_str());
}

TEST(Settings, BadKeysTypesAndValuesNameTheKey) {
  struct Case {
    const char* file;
    // A printf format whose single %s takes the temporary file's path.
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
    Settings s;
    const std::string err = error_of([&] { load_settings_file(path, s); });
    // rfind from position 0 can match only at the start, so this is a prefix test. The unclosed
    // "[design" case therefore fixes the path part and leaves the parser's own wording open.
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    std::remove(path.c_str());
  }
  Settings s;
  EXPECT_EQ(error_of([&] {
              load_settings_file("/nonexistent/sondrel.toml", s);
            }).rfind("settings file /nonexistent/sondrel.toml: ", 0),
            0u);
  EXPECT_EQ(error_of([&] { apply_setting("Volume", s); }), "--set Volume: expected KEY=VALUE");
  EXPECT_EQ(error_of([&] { apply_setting("Volume=loud", s); }),
            "--set Volume: 'loud' is not a number or a list of numbers");
  EXPECT_EQ(error_of([&] { apply_setting("Fs=32000", s); }), "--set: 'Fs' must lie in [44100, 48000], not 32000");
}

TEST(Settings, RelationsBetweenSettingsAreChecked) {
  // Each case breaks one relation in otherwise default settings. 46000 lies within the allowed
  // range [44100, 48000] for Fs and is still refused, because only the two end values are valid.
  const std::pair<std::function<void(Settings&)>, const char*> cases[] = {
      {[](Settings& s) { s.Fs = 46000; }, "settings: 'Fs' must be 44100 or 48000"},
      {[](Settings& s) { s.IdealA = {0}; }, "settings: 'IdealF' and 'IdealA' must have the same number of values"},
      {[](Settings& s) {
         s.IdealF = {0, 10000};
       },
       "settings: 'IdealF' must span 0 to Fs/2 (24000 Hz)"},
      {[](Settings& s) {
         // These values also stop short of 24000, so the expected text shows that the order is
         // checked before the span.
         s.IdealF = {0, 0};
       },
       "settings: 'IdealF' must be strictly increasing"},
      {[](Settings& s) { s.LFLimit = 20000; }, "settings: 'LFLimit' must lie below 'HFLimit'"},
      {[](Settings& s) {
         s.A = {0, 1};
       },
       "settings: the first coefficient of 'A' and 'invA' must be non-zero"},
  };
  for (const auto& [change, text] : cases) {
    // Fresh defaults for each case, so that one change cannot cause the next case's error.
    Settings s;
    change(s);
    EXPECT_EQ(error_of([&] { validate(s); }), text);
  }
}

}  // namespace
}  // namespace sondrel::host
