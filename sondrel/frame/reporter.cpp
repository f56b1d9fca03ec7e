/*
 * Writes prefixed event lines to standard error and decides which reporter a call reaches. The
 * thread's scoped reporter comes first, then the installed one, then the built-in default.
 */
#include "sondrel/frame/reporter.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace sondrel {
namespace {

std::mutex stderr_lock;

void print_line(std::string_view prefix, std::string_view line) {
  std::string out;
  out.reserve(prefix.size() + line.size() + 1);
  out.append(prefix).append(line).push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void print(std::string_view prefix, std::string_view text) {
  // Held for the whole text, so the lines of two threads' multi-line messages do not mix.
  std::lock_guard<std::mutex> hold(stderr_lock);
  write_prefixed(print_line, prefix, text);
  std::fflush(stderr);
}

StderrReporter default_reporter;
std::atomic<Reporter*> installed{nullptr};
thread_local Reporter* thread_reporter = nullptr;

}  // namespace

void StderrReporter::warning(std::string_view text) { print("warning: ", text); }
void StderrReporter::display(std::string_view text) { print("display: ", text); }
void StderrReporter::trace(std::string_view text) { print("trace: ", text); }
void StderrReporter::debug(std::string_view text) { print("debug: ", text); }

// The release store pairs with the acquire load in reporter(), so a thread that sees the pointer
// also sees the object set up before it.
void set_reporter(Reporter* r) noexcept { installed.store(r, std::memory_order_release); }

Reporter& reporter() noexcept {
  if (thread_reporter) return *thread_reporter;
  Reporter* r = installed.load(std::memory_order_acquire);
  return r ? *r : default_reporter;
}

// Guards must end in reverse order on their own thread, since each restores the pointer it found.
ScopedThreadReporter::ScopedThreadReporter(Reporter& r) noexcept : previous_(thread_reporter) { thread_reporter = &r; }
ScopedThreadReporter::~ScopedThreadReporter() { thread_reporter = previous_; }

}  // namespace sondrel
