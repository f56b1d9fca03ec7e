// Which names an earlier calibration may hold: a run replaces a directory of these only, so a
// name the outputs write but this misses would make every second run into one --out fail.
#include <gtest/gtest.h>

#include <string>

#include "host/formats/staging.h"

namespace {

TEST(CalibrationFiles, TheOutputsNamesAndNoOthers) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"result.json", true},
      {"report.html", true},
      {"report-corrected.svg", true},
      {"report-left-corrected-impulse.svg", true},
      {"correction-left-48000.wav", true},
      {"correction-right-44100.wav", true},
      {"report-.svg", false},
      {"report-Corrected.svg", false},
      {"report-plot1.svg", false},
      {"report-corrected.svg.bak", false},
      {"notes.txt", false},
      {"correction-left-.wav", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sondrel::host::is_calibration_file(c.name), c.ours) << c.name;
}

}  // namespace
