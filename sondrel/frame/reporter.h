// Where warnings, display output, trace and the driver's debug output go. The host
// installs its own reporter; the default writes each event to standard error as
// "warning: TEXT", "display: TEXT", "trace: TEXT" or "debug: TEXT", every line of a
// multi-line text carrying the prefix.
//
//   class Quiet : public Reporter { ... bool wants_displays() const noexcept override { return false; } };
//   Quiet quiet;
//   const ScopedThreadReporter scope(quiet);  // this thread's routines skip their displays
//   if (reporter().wants_displays()) disp(M<double>(radius));
#pragma once

#include <string_view>

namespace sondrel {

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void warning(std::string_view text) = 0;
  virtual void display(std::string_view text) = 0;
  // Whether anyone listens to display events. A routine may skip formatting a display
  // that nobody would see (the right channel's design formats thousands of pole radii);
  // every display it does send still arrives. The default listens.
  virtual bool wants_displays() const noexcept { return true; }
  virtual void trace(std::string_view text) = 0;
  // The driver's debug messages, exactly as sent (with or without a final newline).
  virtual void debug(std::string_view text) = 0;
  // Clearing the display and moving the cursor home (the fit's trace uses them).
  virtual void clear_screen() {}
  virtual void home() {}
  // A measurement's progress: pass `pass` of at most `max_passes` has finished, with the
  // errors in dB after it (NaN while no error can be formed yet). A host may show a live
  // progress line; the default shows nothing.
  virtual void measurement_pass(int pass, int max_passes, double Lerror, double Rerror) {
    (void)pass, (void)max_passes, (void)Lerror, (void)Rerror;
  }
  // A recording that reached the 16-bit limits: `clipped` of its `samples` recorded
  // samples are -32768 or 32767. `context` is what the recording was for, as the calling
  // routine names it ("microphone check", "alignment run", "pass 3"; "" when no routine
  // named it). The probe sends it for every clipped recording, on the simulated room and
  // a sound card alike; the calibration flow draws the conclusions. The default ignores it.
  virtual void recording_clipped(std::string_view context, long clipped, long samples) {
    (void)context, (void)clipped, (void)samples;
  }
  // The microphone check's recording of silence: its peak and RMS, full scale 1. The
  // calibration flow judges the loudspeakers' levels against it. The default ignores it.
  virtual void microphone_noise(double peak, double rms) { (void)peak, (void)rms; }
};

// Writes every event to standard error with its prefix; a debug text gets a newline
// added where it has none.
class StderrReporter : public Reporter {
 public:
  void warning(std::string_view text) override;
  void display(std::string_view text) override;
  void trace(std::string_view text) override;
  void debug(std::string_view text) override;
};

// Installs the reporter for every thread (nullptr restores the default). The reporter
// must outlive its installation and be safe to call from several threads.
void set_reporter(Reporter* reporter) noexcept;
// The reporter of the calling thread: its scoped one (below), else the process-wide one.
Reporter& reporter() noexcept;

// Installs a reporter for the calling thread only, for the guard's lifetime, over the
// process-wide one; guards nest. The typed calls use it so that calls on different
// threads each collect their own warnings.
class ScopedThreadReporter {
 public:
  explicit ScopedThreadReporter(Reporter& r) noexcept;
  ~ScopedThreadReporter();
  ScopedThreadReporter(const ScopedThreadReporter&) = delete;
  ScopedThreadReporter& operator=(const ScopedThreadReporter&) = delete;

 private:
  Reporter* previous_;
};

// Writes `text` line by line, each line prefixed, to a stream-like sink. Shared by
// every reporter that prints prefixed lines.
template <typename Sink>
void write_prefixed(Sink&& sink, std::string_view prefix, std::string_view text) {
  std::string_view rest = text;
  while (true) {
    auto nl = rest.find('\n');
    sink(prefix, rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
    if (rest.empty()) break;
  }
}

}  // namespace sondrel
