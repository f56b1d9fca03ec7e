/*
 * Holds the state and checks that the fuzz harnesses share within one process. A harness stores
 * its input first; the text check later searches that copy, raw and escaped, before it blames a
 * library fragment on the code under test. The reporter applies length limits to events raised
 * during the run. Each failed check ends in the same abort, so no caller handles a failure result.
 */
#include "fuzz/harness_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "sondrel/frame/error.h"

namespace sondrel::fuzz {

namespace {

// Fragments that only a library beneath or an undefined cast puts into a text. A quoted
// value of the user's may hold anything: a fragment the input itself holds is no finding.
constexpr std::string_view internal_fragments[] = {"[json.exception.", "std::bad_alloc", "bad_array_new_length",
                                                   "2^-9223372036854775808", "2^-2147483648"};

// Removal happens in the destructor of a static object, so it runs on a normal exit but not after
// std::abort: a finding leaves its scratch file in place.
struct ScratchFiles {
  std::map<std::string, std::string, std::less<>> paths;
  ~ScratchFiles() {
    for (const auto& [tag, path] : paths) std::remove(path.c_str());
  }
};

// The input as it is, and as an error text quotes it (control characters escaped, as
// sondrel::one_line_text writes them, without the shortening).
std::string& current_input() {
  static std::string input;
  return input;
}
std::string& current_input_quoted() {
  static std::string quoted;
  return quoted;
}

ScratchFiles& scratch() {
  static ScratchFiles files;
  return files;
}

}  // namespace

// The views need not end in a null byte, so each is printed with an explicit length.
void finding(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz finding: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

void expect_user_text(std::string_view text, std::string_view where) {
  const std::string what = std::string(where) + " is not one line in the user's terms";
  if (text.empty()) finding(what, "(empty)");
  if (text.size() > max_message_length) finding(what, std::string(text.substr(0, max_message_length)) + "...");
  for (char c : text) {
    // Without the cast, a UTF-8 byte such as 0xC3 is -61 where char is signed and would count as
    // below 0x20. Tab is the one control character below 0x20 that passes.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r' || (u < 0x20 && c != '\t')) finding(what, text);
  }
  for (std::string_view fragment : internal_fragments)
    if (text.find(fragment) != std::string_view::npos && current_input().find(fragment) == std::string::npos &&
        current_input_quoted().find(fragment) == std::string::npos)
      finding(what, text);
}

void set_current_input(const std::uint8_t* data, std::size_t size) {
  current_input().assign(reinterpret_cast<const char*>(data), size);
  // Derived from the copy just stored, so the assignment above must come first.
  current_input_quoted() = sondrel::escaped_controls(current_input());
}

QuietReporter::QuietReporter() { set_reporter(this); }
// Passes null instead of restoring an earlier reporter, so instances must not nest.
QuietReporter::~QuietReporter() { set_reporter(nullptr); }

void QuietReporter::warning(std::string_view text) {
  if (text.empty() || text.size() > max_display_length) finding("a warning of unbounded length", text.substr(0, 200));
}
void QuietReporter::display(std::string_view text) {
  if (text.size() > max_display_length) finding("a display of unbounded length", text.substr(0, 200));
}
void QuietReporter::trace(std::string_view) {}
void QuietReporter::debug(std::string_view) {}

std::string scratch_file(std::string_view tag, const std::uint8_t* data, std::size_t size) {
  auto& files = scratch();
  // One path per tag: a second call with the same tag overwrites the first call's content.
  auto it = files.paths.find(tag);
  if (it == files.paths.end())
    it = files.paths
             .emplace(std::string(tag), "/tmp/sondrel-fuzz-" + std::to_string(::getpid()) + "-" + std::string(tag))
             .first;
  std::ofstream out(it->second, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) finding("the scratch file cannot be written", it->second);
  return it->second;
}

}  // namespace sondrel::fuzz
