// What a calibration call tells its caller while it runs: warnings, the routines' display
// output, notes on what the flow does, the measurement's progress and the driver's debug
// messages; and whether it should stop. Every member is optional; the calls come on the
// calling thread, in order.
//
//   sondrel::Progress p;
//   p.warning = [](std::string_view t) { std::fprintf(stderr, "warning: %.*s\n", int(t.size()), t.data()); };
//   p.pass = [](const sondrel::MeasurementPass& m) { std::printf("pass %d of %d\n", m.pass, m.max_passes); };
//   p.cancelled = [] { return stop_requested.load(); };   // e.g. set by a signal handler
#pragma once

#include <functional>
#include <string_view>

namespace sondrel {

// One finished measurement pass: its number, the pass limit, the errors after it in dB
// (NaN while no error can be formed yet, after the first pass).
struct MeasurementPass {
  int pass = 0;
  int max_passes = 0;
  double Lerror = 0, Rerror = 0;
};

struct Progress {
  std::function<void(std::string_view text)> warning;  // also collected in the result
  std::function<void(std::string_view text)> display;  // the routines' display output
  std::function<void(std::string_view text)> note;     // what the flow did ("alignment: ...")
  std::function<void(const MeasurementPass& pass)> pass;
  std::function<void(std::string_view text)> debug;  // the sound driver's messages
  // Asked by the measuring calls after each pass and step and while the device runs (each
  // open and status query of a play-and-record run, about every 200 ms on a sound card);
  // true stops the call with sondrel::Cancelled (errors.h), the device's run released.
  std::function<bool()> cancelled;
};

}  // namespace sondrel
