// The staged output directory: a calibration's files are written into a fresh directory
// beside the output directory and moved into it at the end, so a failed run leaves
// nothing that looks complete.
//
//   const fs::path staging = make_staging(out);
//   ... write the files into staging ...
//   publish(staging, out);
#pragma once

#include <filesystem>

namespace sondrel::host {

// A fresh, empty hidden directory beside `dir` (".NAME.partial-NNNNNN"). OutputError when the
// parent cannot be created or written.
std::filesystem::path make_staging(const std::filesystem::path& dir);

// Moves every file of `staging` into `dir` (result.json last), then removes `staging`.
// OutputError naming the file that cannot be moved.
void publish(const std::filesystem::path& staging, const std::filesystem::path& dir);

}  // namespace sondrel::host
