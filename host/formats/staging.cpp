#include "host/formats/staging.h"

#include <algorithm>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "sondrel/calibration/errors.h"

namespace sondrel::host {

namespace fs = std::filesystem;

fs::path make_staging(const fs::path& dir) {
  const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw OutputError("cannot create the output directory " + parent.string() + ": " + ec.message());
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path staging = parent / ("." + dir.filename().string() + ".partial-" + std::to_string(rd() % 1000000));
    if (fs::create_directory(staging, ec)) return staging;
    if (ec && ec != std::errc::file_exists)
      throw OutputError("cannot write into " + parent.string() + ": " + ec.message());
  }
  throw OutputError("cannot make a staging directory beside " + dir.string());
}

void publish(const fs::path& staging, const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir)) {
    fs::rename(staging, dir, ec);
    if (!ec) return;
  }
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw OutputError("cannot create the output directory " + dir.string());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(staging)) files.push_back(e.path());
  std::stable_partition(files.begin(), files.end(), [](const fs::path& p) { return p.filename() != "result.json"; });
  for (const auto& p : files) {
    fs::rename(p, dir / p.filename(), ec);
    if (ec) throw OutputError("cannot write " + (dir / p.filename()).string() + ": " + ec.message());
  }
  fs::remove_all(staging, ec);
}

}  // namespace sondrel::host
