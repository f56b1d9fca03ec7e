// Output files that never look complete before they are: each is written under a
// temporary name beside its final name and renamed over it at the end, so an
// interrupted or failed write leaves no partial file under the final name.
//
//   sondrel::write_text_file("out/notes.txt", "done\n");
//   sondrel::write_atomically("out/x.wav", [&](const std::filesystem::path& tmp) { write_wav(tmp, ...); });
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "sondrel/calibration/errors.h"

namespace sondrel {

// Creates the output directory (and its parents) when missing. Raises OutputError
// "cannot create the output directory DIR: REASON" or "DIR is not a directory".
std::filesystem::path prepare_directory(const std::filesystem::path& dir);

// Calls write(temporary) with a fresh temporary path in the directory of `path`, then
// renames the temporary to `path`. When write throws, or the rename fails, the temporary
// is removed and the error passes on (the rename's as "cannot write PATH: REASON").
void write_atomically(const std::filesystem::path& path,
                      const std::function<void(const std::filesystem::path& temporary)>& write);

// Writes `content` to `path` through write_atomically. Raises OutputError "cannot write PATH: REASON".
void write_text_file(const std::filesystem::path& path, const std::string& content);

// The shortest decimal text that reads back as exactly v ("0.5", "-1.25e-05", "3");
// "nan", "inf", "-inf" for the non-finite values.
std::string exact_number(double v);
// The same without exponent ("0.00006103515625"), for readers that want plain decimals.
std::string fixed_number(double v);

}  // namespace sondrel
