// The report of a whole run as the command writes it: the run and every design setting on
// the page, each plot beside it as its own file, each channel in plain words; a run with a
// loudspeaker that hardly plays leads with why its figures are unreliable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sondrel/calibration/settings.h"
#include "tests/calibration/measurement_rooms.h"
#include "tests/host/command_runner.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

struct RunDir {
  fs::path path;
  RunDir() {
    char t[] = "/tmp/sondrel-report-XXXXXX";
    path = mkdtemp(t);
  }
  ~RunDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string text_of(const fs::path& p) {
  std::ifstream f(p);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(ReportRun, TheBuiltInRoomsReportSaysWhatShapedIt) {
  RunDir dir;
  const fs::path out = dir.path / "my cal";
  const auto r = test::run_sondrel("calibrate --set MaxBoostLF=5 --out '" + out.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = text_of(out / "report.html");
  // The run: the version, the time, the command line as typed (quoted where a shell needs it).
  EXPECT_NE(page.find("<p class=\"run\">Sondrel "), std::string::npos);
  EXPECT_NE(
      page.find(" UTC &middot; <code>sondrel calibrate --set MaxBoostLF=5 --out &#39;" + out.string() + "&#39;</code>"),
      std::string::npos);
  // Every setting of the design and the analysis, whatever keys the settings have, with
  // its value as the run used it.
  for (const SettingInfo& info : setting_list()) {
    if (info.section == "design" || info.section == "analysis") {
      EXPECT_NE(page.find("<code>" + info.section + "." + info.key + "</code>"), std::string::npos) << info.key;
    }
  }
  EXPECT_NE(page.find("<code>design.MaxBoostLF</code></td><td>5</td>"), std::string::npos);
  // Each channel in plain words, the headline curves verified, nothing called unreliable.
  EXPECT_EQ(count_of(page, "corrected to within"), 2u);
  EXPECT_NE(page.find("left, verified"), std::string::npos);
  EXPECT_EQ(page.find("The figures on this page are unreliable"), std::string::npos);
  // Each plot beside the page as its own file.
  std::size_t svg_files = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("report-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".svg") {
      ++svg_files;
      EXPECT_EQ(text_of(e.path()).rfind("<?xml", 0), 0u) << name;
    }
  }
  EXPECT_EQ(svg_files, count_of(page, "<svg "));
  EXPECT_GE(svg_files, 11u);
}

TEST(ReportRun, ALoudspeakerThatHardlyPlaysMakesTheFiguresUnreliable) {
  RunDir dir;
  test::ReverberantRoom weak;
  weak.right_level = 0.02;
  const simroom::Room room = test::reverberant_room(weak);
  M<double> m(static_cast<index_t>(room.left.size()), 2);
  for (std::size_t k = 0; k < room.left.size(); ++k) {
    m(static_cast<index_t>(k + 1), 1) = room.left[k];
    m(static_cast<index_t>(k + 1), 2) = room.right[k];
  }
  const fs::path wav = dir.path / "weak.wav";
  test::write_wav_matrix(wav.string(), m, 48000);
  const auto r = test::run_sondrel("calibrate --room " + wav.string() + " --out " + (dir.path / "out").string());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = text_of(dir.path / "out" / "report.html");
  const std::size_t why = page.find("The figures on this page are unreliable");
  ASSERT_NE(why, std::string::npos);
  EXPECT_NE(page.find("The right loudspeaker is 34 dB quieter than the other", why), std::string::npos);
  EXPECT_NE(page.find("<body class=\"unreliable\">"), std::string::npos);
  EXPECT_LT(why, page.find("<h2>Warnings</h2>"));
  EXPECT_LT(page.find("<h2>Warnings</h2>"), page.find("<svg"));
}

}  // namespace
}  // namespace sondrel
