/*
 * Prints messages and measurement progress without letting them run into each other. line_open_
 * remembers that a live line stands without its newline, and a message about to be printed ends
 * that line first. note also restarts the clock from which measurement_pass estimates the time
 * left. callbacks leads the typed calls into the same methods, so both routes share this state.
 */
#include "host/progress.h"

#include <unistd.h>

#include <cmath>

#include "sondrel/frame/text.h"

namespace sondrel::host {

// An error that is not finite prints as "-", and a negative or NaN `seconds_left` drops the time.
std::string progress_text(int pass, int max_passes, double Lerror, double Rerror, double seconds_left) {
  auto err = [](double e) { return std::isfinite(e) ? sprintf("%.2f dB", e) : std::string("-"); };
  std::string s =
      sprintf("pass %d of %d  Lerror %s  Rerror %s", pass, max_passes, err(Lerror).c_str(), err(Rerror).c_str());
  if (seconds_left >= 0) s += sprintf("  about %.1f s left", seconds_left);
  return s;
}

// Registers this object as the library's reporter, so it must stay at one address while it is in
// use.
ProgressReporter::ProgressReporter(std::FILE* stream, int live, bool verbose)
    : stream_(stream), live_(live < 0 ? isatty(fileno(stream)) != 0 : live != 0), verbose_(verbose) {
  set_reporter(this);
}

// Leaves no reporter registered; one set before this object is not restored.
ProgressReporter::~ProgressReporter() {
  finish_line();
  set_reporter(nullptr);
}

void ProgressReporter::finish_line() {
  if (line_open_) {
    std::fputc('\n', stream_);
    std::fflush(stream_);
    line_open_ = false;
  }
}

void ProgressReporter::warning(std::string_view text) {
  finish_line();
  StderrReporter::warning(text);
}
// Tests verbose_ first, so hidden output does not break a live line.
void ProgressReporter::display(std::string_view text) {
  if (!verbose_) return;
  finish_line();
  StderrReporter::display(text);
}
void ProgressReporter::trace(std::string_view text) {
  finish_line();
  StderrReporter::trace(text);
}
void ProgressReporter::debug(std::string_view text) {
  finish_line();
  StderrReporter::debug(text);
}

void ProgressReporter::note(std::string_view text) {
  finish_line();
  // The precision bounds the print because a string_view need not end in a NUL.
  std::fprintf(stream_, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stream_);
  start_measurement();
}

// The callbacks hold `this`, so they must not be called after the reporter is gone. display stays
// unset unless verbose.
Progress ProgressReporter::callbacks() {
  Progress p;
  p.warning = [this](std::string_view t) { warning(t); };
  if (verbose_) p.display = [this](std::string_view t) { display(t); };
  p.note = [this](std::string_view t) { note(t); };
  p.debug = [this](std::string_view t) { debug(t); };
  p.pass = [this](const MeasurementPass& m) { measurement_pass(m.pass, m.max_passes, m.Lerror, m.Rerror); };
  return p;
}

void ProgressReporter::start_measurement() {
  started_ = std::chrono::steady_clock::now();
  passes_.clear();
}

void ProgressReporter::measurement_pass(int pass, int max_passes, double Lerror, double Rerror) {
  passes_.push_back({pass, Lerror, Rerror});
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Average time per pass times the passes remaining: 6 s after pass 3 of 8 gives 6 / 3 * 5 = 10
  // s. Pass 0 yields -1, which avoids dividing by zero and hides the estimate.
  const double left = pass > 0 ? elapsed / pass * (max_passes - pass) : -1;
  const std::string text = progress_text(pass, max_passes, Lerror, Rerror, left);
  if (live_) {
    // Carriage return and erase to the end of the line: the line is rewritten in place.
    std::fprintf(stream_, "\r\033[K%s", text.c_str());
    line_open_ = true;
  } else {
    std::fprintf(stream_, "%s\n", text.c_str());
  }
  std::fflush(stream_);
}

}  // namespace sondrel::host
