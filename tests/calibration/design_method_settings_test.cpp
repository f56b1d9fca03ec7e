// The design method and coefficient format as settings: read from a file and from --set as
// words, shown by the example file and the settings walk, refused with texts that name
// the words allowed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sondrel/calibration/settings.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

std::string write_file(const std::string& text) {
  char name[] = "/tmp/sondrel-method-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  std::ofstream(name) << text;
  return name;
}

TEST(DesignMethodSettings, WordsFromFileAndFlagsReachTheTypedSettings) {
  const Settings d;
  EXPECT_EQ(d.design.method, DesignMethod::refined);
  EXPECT_EQ(d.design.coefficient_format, CoefficientFormat::fixed);

  const std::string path = write_file("[design]\nmethod = \"refined\"\ncoefficients = \"float\"\n");
  SettingsBuilder b;
  b.load_file(path);
  Settings s = b.build();
  EXPECT_EQ(s.design.method, DesignMethod::refined);
  EXPECT_EQ(s.design.coefficient_format, CoefficientFormat::floating);
  EXPECT_EQ(text_setting(s, "design.method"), "refined");
  EXPECT_EQ(text_setting(s, "coefficients"), "float");
  std::remove(path.c_str());

  // A bare word and a quoted one alike; the last change wins.
  b.set("method=seed");
  b.set("design.coefficients=\"fixed\"");
  s = b.build();
  EXPECT_EQ(s.design.method, DesignMethod::seed);
  EXPECT_EQ(s.design.coefficient_format, CoefficientFormat::fixed);
  b.set_text("method", "refined");
  EXPECT_EQ(b.get_text("method"), "refined");
  EXPECT_EQ(b.build().design.method, DesignMethod::refined);
  // A numeric key has no word and a word key no numbers.
  EXPECT_EQ(b.get_text("FilterOrder"), "");
  EXPECT_TRUE(b.get("method").empty());
}

// The example file names both words with their defaults and reads back as the defaults;
// the settings walk gives each word key its word (result.json's settings come from it).
TEST(DesignMethodSettings, TheExampleFileAndTheWalkShowTheWords) {
  const std::string example = example_settings();
  EXPECT_NE(example.find("method = \"refined\"\n"), std::string::npos);
  EXPECT_NE(example.find("coefficients = \"fixed\"\n"), std::string::npos);
  const std::string path = write_file(example);
  SettingsBuilder b(Settings{});
  b.set("method=seed");
  b.set("coefficients=float");
  b.load_file(path);
  EXPECT_EQ(b.build().design.method, DesignMethod::refined);
  EXPECT_EQ(b.build().design.coefficient_format, CoefficientFormat::fixed);
  std::remove(path.c_str());

  Settings s;
  s.design.method = DesignMethod::refined;
  s.design.coefficient_format = CoefficientFormat::floating;
  std::string seen;
  for_each_setting(s, [&](const SettingInfo& info, const std::vector<double>& values, const std::string& word) {
    if (info.choices.empty()) {
      EXPECT_TRUE(word.empty()) << info.key;
      EXPECT_FALSE(values.empty()) << info.key;
    } else {
      EXPECT_TRUE(values.empty()) << info.key;
      seen += info.section + "." + info.key + "=" + word + ";";
    }
  });
  EXPECT_EQ(seen, "design.method=refined;design.coefficients=float;");
}

TEST(DesignMethodSettings, BadWordsAreRefusedNamingTheChoices) {
  const std::string path = write_file("[design]\nmethod = \"best\"\n");
  const std::string number = write_file("[design]\ncoefficients = 3\n");
  struct Case {
    std::function<void(SettingsBuilder&)> change;
    std::string text;
  };
  const Case cases[] = {
      {[&](SettingsBuilder& b) { b.load_file(path); },
       "settings file " + path + ": 'method' must be \"seed\" or \"refined\", not \"best\""},
      {[&](SettingsBuilder& b) { b.load_file(number); },
       "settings file " + number + ": 'coefficients' must be \"fixed\" or \"float\""},
      {[](SettingsBuilder& b) { b.set("coefficients=double"); },
       "--set: 'coefficients' must be \"fixed\" or \"float\", not \"double\""},
      {[](SettingsBuilder& b) { b.set("method="); }, "--set: 'method' must be \"seed\" or \"refined\", not \"\""},
      {[](SettingsBuilder& b) { b.set("method", {1}); },
       "settings: 'method' must be \"seed\" or \"refined\", not a number"},
      {[](SettingsBuilder& b) { b.set_text("Refined", "x"); }, "settings: unknown key 'Refined' (known: "},
      {[](SettingsBuilder& b) { b.set_text("FilterOrder", "twenty"); },
       "settings: 'FilterOrder' must be a number, not a word"},
  };
  for (const Case& c : cases) {
    SettingsBuilder b;
    try {
      c.change(b);
      ADD_FAILURE() << "no error, expected: " << c.text;
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.text().substr(0, c.text.size()), c.text);
    }
  }
  std::remove(path.c_str());
  std::remove(number.c_str());
}

}  // namespace
}  // namespace sondrel
