// The report's data gathered from a run: the settings that shaped it whatever keys there
// are, the alignment, and the doubts that make the page say its figures are unreliable.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/formats/report_data.h"
#include "tests/calibration/synthetic_rooms.h"

namespace sondrel {
namespace {

// Calls host::report_data on one designed room and checks the settings, alignment and doubts it
// returns, first with no measurement, then with a measurement and design that each case alters in
// one way. Both tests share the design, which is computed on first use and handed out as a const
// reference, so a test that changes it must work on a copy.
const Design& room_design() {
  static const Design d = sondrel::design(test::synthetic_room(), SampleRate{48000}, Settings{});
  return d;
}

// Matches a substring, so a case can give just the start of a doubt and leave the rest of its
// wording free.
bool has(const std::vector<std::string>& v, const std::string& part) {
  for (const auto& s : v)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

TEST(ReportData, EverySettingOfTheDesignAndTheAnalysisAsTheRunUsedIt) {
  Settings s;
  // room_design() was built from default Settings, not from s, so the values expected below are
  // those passed in as s.
  s.design.MaxBoostLF = Decibels{4.5};
  s.design.FilterOrder = 12;
  const host::ReportData r = host::report_data(s, "ir.wav", nullptr, room_design(), nullptr);
  std::size_t expected = 0;
  // Each comparison adds 0 or 1, so a setting added to either section raises the expected count
  // without an edit here.
  for (const SettingInfo& info : setting_list()) expected += info.section == "design" || info.section == "analysis";
  EXPECT_EQ(r.settings.size(), expected);
  auto value = [&](const std::string& key) {
    for (const auto& x : r.settings)
      if (x.key == key) return x.value;
    return std::string("missing");
  };
  EXPECT_EQ(value("design.MaxBoostLF"), "4.5");
  EXPECT_EQ(value("design.FilterOrder"), "12");
  EXPECT_EQ(value("analysis.IdealF"), "[0, 96000]");
  EXPECT_FALSE(r.version.empty());
  EXPECT_FALSE(r.date_utc.empty());
  // A design from a file: no alignment, nothing to doubt on a good room.
  EXPECT_TRUE(std::isnan(r.left_peak_sample));
  EXPECT_TRUE(r.doubts.empty()) << r.doubts.front();
}

TEST(ReportData, WhatMakesTheFiguresUnreliable) {
  struct Case {
    const char* name;
    std::function<void(Measurement&, Design&)> spoil;
    const char* doubt;  // empty: none
  };
  const std::vector<Case> cases = {
      {"a good run", [](Measurement&, Design&) {}, ""},
      {"clipped passes", [](Measurement& m, Design&) { m.clipped_passes = 3; }, "The recording clipped in 3 passes"},
      {"a noisy channel", [](Measurement& m, Design&) { m.right_snr_db = 21.5; },
       "The right channel's signal-to-noise ratio is 21.5 dB"},
      {"no noise floor", [](Measurement& m, Design&) { m.left_snr_db = std::nan(""); },
       "The left channel's signal-to-noise ratio is unknown"},
      {"a loudspeaker far quieter", [](Measurement& m, Design&) { m.right_peak_db = m.left_peak_db - 26; },
       "The right loudspeaker is 26 dB quieter than the other"},
      {"a pass-through", [](Measurement&, Design& d) { d.left.pass_through = true; },
       "The left channel shipped without a correction"},
      {"no verified response", [](Measurement&, Design& d) { d.right.distance.verified_db = std::nan(""); },
       "The right channel's corrected response could not be analysed"},
      {"a correction that makes it worse",
       [](Measurement&, Design& d) { d.left.distance.verified_db = d.left.distance.before_db + 1; },
       "The left correction takes the response farther from the target"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so one case's change cannot leak into the next.
    Measurement m;
    m.left_snr_db = 90;
    m.right_snr_db = 88;
    m.left_peak_db = 70;
    m.right_peak_db = 68;
    m.left_peak.position = 1105;
    m.right_peak.position = 1126;
    // The negative peak is what must read as inverted; the left value stays unset and must not.
    m.right_peak.value = -0.5;
    Design d = room_design();
    // Runs after the baseline is set because some cases derive from it: the quieter loudspeaker
    // becomes 70 - 26 = 44 dB.
    c.spoil(m, d);
    const host::ReportData r = host::report_data(Settings{}, "room", &m, d, nullptr);
    if (*c.doubt == '\0') {
      EXPECT_TRUE(r.doubts.empty()) << c.name << ": " << r.doubts.front();
    } else {
      // Exactly one, so a change that also raises an unrelated doubt fails.
      EXPECT_EQ(r.doubts.size(), 1u) << c.name;
      // EXPECT lets the test go on after a wrong count, so the list may be empty here and front()
      // needs the guard.
      EXPECT_TRUE(has(r.doubts, c.doubt)) << c.name << ": " << (r.doubts.empty() ? "" : r.doubts.front());
    }
    EXPECT_EQ(r.left_peak_sample, 1105) << c.name;
    EXPECT_TRUE(r.right_inverted) << c.name;
    EXPECT_FALSE(r.left_inverted) << c.name;
  }
}

}  // namespace
}  // namespace sondrel
