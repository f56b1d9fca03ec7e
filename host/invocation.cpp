/*
 * Keeps the command line and the time it was recorded in one static record, and renders them as a
 * line a POSIX shell reads back and as UTC text. record_invocation must run first: until then the
 * argument list is empty.
 */
#include "host/invocation.h"

#include <filesystem>
#include <string_view>

#ifndef SONDREL_VERSION
#define SONDREL_VERSION "unknown"
#endif

namespace sondrel::host {

namespace {

struct Invocation {
  std::vector<std::string> arguments;
  std::time_t time = 0;
  bool recorded = false;
};

Invocation& recorded() {
  static Invocation invocation;
  return invocation;
}

bool bare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
}

}  // namespace

void record_invocation(int argc, const char* const* argv) {
  Invocation& r = recorded();
  r.arguments.clear();
  for (int k = 0; k < argc; ++k) {
    std::string word = argv[k] ? argv[k] : "";
    // Only the program's path is cut to its last part: "/usr/bin/tool" becomes "tool".
    if (k == 0 && !word.empty()) word = std::filesystem::path(word).filename().string();
    r.arguments.push_back(std::move(word));
  }
  r.time = std::time(nullptr);
  r.recorded = true;
}

const std::vector<std::string>& invocation_arguments() { return recorded().arguments; }

std::string shell_word(const std::string& word) {
  // An empty word must be quoted as '' or the shell would drop it.
  bool plain = !word.empty();
  for (char c : word) plain = plain && bare(c);
  if (plain) return word;
  std::string out = "'";
  // Single quotes allow no escape inside, so each quote closes the string, adds \' and reopens it:
  // it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string invocation_command_line() {
  std::string line;
  for (const std::string& a : recorded().arguments) line += (line.empty() ? "" : " ") + shell_word(a);
  return line;
}

// With nothing recorded this is the current time, so two calls can differ.
std::time_t invocation_time() { return recorded().recorded ? recorded().time : std::time(nullptr); }

std::string utc_text(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return buf;
}

std::string invocation_time_utc() { return utc_text(invocation_time()); }

std::string sondrel_version() { return SONDREL_VERSION; }

}  // namespace sondrel::host
