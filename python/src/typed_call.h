// What sondrel.design and sondrel.calibrate share: their settings from a Python dict, and
// running a typed call of the library without the GIL, its progress kept as events for
// the package to hand on after it returns (warnings, display output, notes, the driver's
// debug output), its failure as the package's exception:
//
//   const SettingsChanges changes = settings_changes_from_python(settings);   // with the GIL
//   Settings s;
//   if (auto failed = build_settings(changes, SampleRate{fs}, s)) return typed_failure(*failed);
//   TypedOutcome o = run_typed([&](const Progress& p) { d = design(ir, rate, s, p); });
//   return typed_result(o, o.failure ? py::none() : design_to_python(*d));
//
// The settings dict: keys as `--set` takes them (bare, "FilterOrder", or with the
// section, "design.FilterOrder"), each value a number or a list, tuple or 1-D array of
// numbers. TypeError for a key that is no str or a value that is no number (a bool, a
// str, None), ValueError for an array of more than one dimension; the library's own
// refusals (an unknown key, a value out of range) are SettingsError "settings: ...".
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/src/call_state.h"
#include "python/src/events.h"
#include "python/src/failure.h"
#include "sondrel/calibration/progress.h"
#include "sondrel/calibration/settings.h"

namespace sondrel::python {

namespace py = pybind11;

using SettingsChanges = std::vector<std::pair<std::string, std::vector<double>>>;

// The dict's changes in its order; None gives none.
SettingsChanges settings_changes_from_python(py::handle settings);

// Builds the settings of the changes over the defaults into `out`: for a design at
// `rate` (build_at_rate), or without a rate for a measurement (build). The failure
// (SettingsError) when the library refuses them, else nothing.
std::optional<Failure> build_settings(const SettingsChanges& changes, std::optional<SampleRate> rate, Settings& out);

struct TypedOutcome {
  std::vector<Event> events;  // "warning", "display", "note", "debug", in order
  std::optional<Failure> failure;
};

// A Progress that keeps every event it is given, in order (on the calling thread).
class ProgressEvents {
 public:
  ProgressEvents();
  ProgressEvents(const ProgressEvents&) = delete;  // the callbacks hold `this`
  ProgressEvents& operator=(const ProgressEvents&) = delete;
  const Progress& progress() const noexcept { return progress_; }
  std::vector<Event> take() { return std::exchange(events_, {}); }

 private:
  std::vector<Event> events_;
  Progress progress_;
};

// Runs work(progress) with the GIL released, in a fresh call state of this thread;
// whatever it throws becomes the outcome's failure. `work` must touch no Python object.
template <typename Work>
TypedOutcome run_typed(Work&& work) {
  TypedOutcome o;
  py::gil_scoped_release unlocked;
  ProgressEvents events;
  {
    FreshCallState state(false);
    try {
      work(events.progress());
    } catch (...) {
      o.failure = failure_of_current_exception();
    }
  }
  o.events = events.take();
  return o;
}

// The package's triple (result or None, events, failure or None). Needs the GIL.
py::tuple typed_result(const TypedOutcome& outcome, py::object result);
// A failure before anything ran, no events.
py::tuple typed_failure(const Failure& failure);

// The rate argument of a call, a finite number of hertz above 0 (a Python or numpy
// number, not a bool): TypeError or ValueError "fs=...: ..." naming `key`.
double rate_from_python(py::handle x, const char* key);

}  // namespace sondrel::python
