// result.json as the command writes it: byte for byte the document library's dump(1) of the
// document it holds (so readers see the layout they always saw), for a calibration with its
// measurement and verification and for a design from a file whose name is no plain ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/host/command_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using test::run_sondrel;
using test::TempDir;

std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The text is the library's own layout of what it parses back to: indent, number digits,
// escapes, key order and null for the undefined figures.
void expect_library_layout(const std::string& text) {
  const auto j = nlohmann::ordered_json::parse(text);
  const std::string again = j.dump(1) + "\n";
  ASSERT_EQ(text.size(), again.size());
  EXPECT_TRUE(text == again) << "first difference at byte "
                             << std::mismatch(text.begin(), text.end(), again.begin()).first - text.begin();
}

TEST(ResultJson, IsTheLibrarysLayoutOfItsDocument) {
  TempDir dir;
  const fs::path cal = dir.path / "cal";
  auto r = run_sondrel("calibrate --out " + cal.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string calibration = bytes_of(cal / "result.json");
  expect_library_layout(calibration);
  const auto c = nlohmann::ordered_json::parse(calibration);
  EXPECT_TRUE(c.contains("measurement"));
  EXPECT_TRUE(c.contains("verification"));
  EXPECT_EQ(c["verification"]["LMeasuredCorrected"].size(), 4096u);

  // A file name with a non-ASCII letter, a quote, a tab and a byte that is not UTF-8 (any
  // byte may name a file): the source is kept, that byte replaced by U+FFFD, where the
  // document library's strict writer would refuse the whole file at the end of the run.
  const std::string name = "caf\xc3\xa9 \"q\"\t\xff.wav";
  const fs::path wav = dir.path / name;
  fs::copy_file(cal / "impulse.wav", wav);
  const fs::path out = dir.path / "design";
  r = run_sondrel("design '" + wav.string() + "' --set design.method=seed --out " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string design = bytes_of(out / "result.json");
  expect_library_layout(design);
  const auto d = nlohmann::ordered_json::parse(design);
  EXPECT_EQ(d["source"], (dir.path / "caf\xc3\xa9 \"q\"\t\xef\xbf\xbd.wav").string());
  EXPECT_FALSE(d.contains("measurement"));
  EXPECT_NE(design.find(R"("source": ")" + dir.path.string() + R"(/café \"q\"\t)"), std::string::npos);
}

}  // namespace
}  // namespace sondrel
