// The command's reporter during a calibration: the library's events as prefixed lines on
// standard error (as the default reporter writes them), and the measurement's progress as
// one live line on a terminal ("pass 3 of 8  Lerror 2.41 dB  Rerror 2.88 dB  about 9 s
// left"), or as one plain line per pass when standard error is not a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sondrel/calibration/progress.h"
#include "sondrel/frame/reporter.h"

namespace sondrel::host {

class ProgressReporter : public StderrReporter {
 public:
  // `stream` is where the progress goes (standard error by default); `live` forces the
  // terminal form on or off (default: whether the stream is a terminal).
  // `verbose` shows the routines' display output (hidden otherwise: during a calibration
  // it is the taper and the rejected pole radii, of interest only when debugging).
  explicit ProgressReporter(std::FILE* stream = stderr, int live = -1, bool verbose = true);
  ~ProgressReporter() override;

  void warning(std::string_view text) override;
  void display(std::string_view text) override;
  bool wants_displays() const noexcept override { return verbose_; }
  void trace(std::string_view text) override;
  void debug(std::string_view text) override;
  void measurement_pass(int pass, int max_passes, double Lerror, double Rerror) override;

  // Starts timing a measurement (the time left is estimated from the passes so far).
  void start_measurement();
  // A line of the flow's own ("alignment: ..."); the passes that follow are timed from it.
  void note(std::string_view text);
  // The typed calls' callbacks, all going to this reporter.
  Progress callbacks();
  // Ends a live line with a newline, if one is showing.
  void finish_line();

  struct Pass {
    int pass;
    double Lerror, Rerror;
  };
  const std::vector<Pass>& passes() const { return passes_; }

 private:
  std::FILE* stream_;
  bool live_;
  bool verbose_;
  bool line_open_ = false;
  std::chrono::steady_clock::time_point started_;
  std::vector<Pass> passes_;
};

// The progress text of one pass (shared by both forms).
std::string progress_text(int pass, int max_passes, double Lerror, double Rerror, double seconds_left);

}  // namespace sondrel::host
