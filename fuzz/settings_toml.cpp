// The settings: a TOML settings file and --set assignments over it (SettingsBuilder), then
// the typed settings built for a measurement and for a design.
//
// An input is the file's text, optionally followed by a line "--set" and one assignment
// per line. The contract: typed settings whose every value lies in the range the settings
// table gives it, or one SettingsError (or InputFileError) in the user's terms.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness_support.h"
#include "sondrel/calibration/settings.h"

namespace {

using sondrel::fuzz::expect_user_text;
using sondrel::fuzz::finding;

void expect_in_range(const sondrel::Settings& s) {
  sondrel::for_each_setting(
      s, [](const sondrel::SettingInfo& info, const std::vector<double>& values, const std::string&) {
        for (double v : values)
          if (!(v >= info.lo && v <= info.hi)) finding("a built setting outside its range", info.key);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sondrel::fuzz::set_current_input(data, size);
  sondrel::fuzz::QuietReporter quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string marker = "\n--set\n";
  const std::size_t split = bytes.find(marker);
  const std::string file = bytes.substr(0, split);
  std::vector<std::string> assignments;
  if (split != std::string::npos) {
    std::size_t at = split + marker.size();
    while (at <= bytes.size()) {
      const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
      assignments.push_back(bytes.substr(at, end - at));
      at = end + 1;
    }
  }
  const std::string path =
      sondrel::fuzz::scratch_file("settings.toml", reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  try {
    sondrel::SettingsBuilder builder;
    builder.load_file(path);
    for (const auto& a : assignments) builder.set(a);
    for (auto use : {sondrel::SettingsUse::measurement, sondrel::SettingsUse::design}) {
      try {
        expect_in_range(builder.build(use));
      } catch (const sondrel::Error& e) {
        expect_user_text(e.text(), "the settings check");
      }
    }
  } catch (const sondrel::Error& e) {
    expect_user_text(e.text(), "the settings reader's error");
  } catch (const std::bad_alloc&) {
    finding("out of memory reading settings", path);
  } catch (const std::exception& e) {
    finding("an exception of another type from the settings", e.what());
  }
  return 0;
}
