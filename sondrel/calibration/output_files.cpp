/*
 * Puts finished files in place and formats numbers for them. write_text_file supplies only the
 * writing step; write_atomically handles the naming, clean-up and rename around it. The number
 * texts come from to_chars, which does not depend on the locale.
 */
#include "sondrel/calibration/output_files.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace sondrel {

namespace {

// The process id separates processes and the counter separates calls within one: "x.wav" may
// become ".x.wav.partial-812-0". Staying in the same directory lets the rename replace the file in
// one step.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const std::string name = "." + path.filename().string() + ".partial-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

}  // namespace

std::filesystem::path prepare_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) {
    if (!std::filesystem::is_directory(dir, ec)) throw OutputError(dir.string() + " is not a directory");
    return dir;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) throw OutputError("cannot create the output directory " + dir.string() + ": " + ec.message());
  return dir;
}

void write_atomically(const std::filesystem::path& path,
                      const std::function<void(const std::filesystem::path& temporary)>& write) {
  const std::filesystem::path temporary = temporary_beside(path);
  std::error_code ignored;
  try {
    write(temporary);
  } catch (...) {
    // The removal's own error is dropped, so that the writer's exception is the one passed on.
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ignored);
    throw OutputError("cannot write " + path.string() + ": " + ec.message());
  }
}

void write_text_file(const std::filesystem::path& path, const std::string& content) {
  write_atomically(path, [&](const std::filesystem::path& temporary) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw OutputError("cannot write " + path.string() + ": the file cannot be created");
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a full disk may show only here; the test must follow it.
    out.close();
    if (!out) throw OutputError("cannot write " + path.string() + ": disk full or I/O error");
  });
}

std::string exact_number(double v) {
  // The shortest text of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace sondrel

namespace sondrel {

std::string fixed_number(double v) {
  // Without an exponent, tiny values need over 300 zeros after the point.
  char buf[1100];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace sondrel
