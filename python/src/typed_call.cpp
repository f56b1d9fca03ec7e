/*
 * Reads the settings and rates of the typed calls and packs their outcomes into the triple the
 * package expects. Settings pass in two stages: the dict is first copied into plain C++ pairs,
 * with a Python exception for a wrong type, and then given to the library, whose refusal comes
 * back as a Failure value. Once the pairs exist, the library can work on them without the GIL.
 */
#include "python/src/typed_call.h"

#include <pybind11/numpy.h>

#include <cmath>

namespace sondrel::python {

namespace {

std::string type_name(py::handle x) { return Py_TYPE(x.ptr())->tp_name; }

// A Python or numpy real number, not a bool; false for anything else.
bool real_number(py::handle x, double& v) {
  // A Python bool also satisfies PyLong_Check, so it has to be turned away before the number
  // tests.
  if (PyBool_Check(x.ptr()) || py::isinstance(x, py::module_::import("numpy").attr("bool_"))) return false;
  const bool number = PyFloat_Check(x.ptr()) || PyLong_Check(x.ptr()) ||
                      py::isinstance(x, py::module_::import("numpy").attr("floating")) ||
                      py::isinstance(x, py::module_::import("numpy").attr("integer"));
  if (!number) return false;
  v = py::float_(py::reinterpret_borrow<py::object>(x));
  return true;
}

std::vector<double> setting_values(py::handle value, const std::string& key) {
  double v = 0;
  if (real_number(value, v)) return {v};
  const std::string what = "settings['" + key + "']";
  const bool array = py::isinstance<py::array>(value);
  if (array && py::reinterpret_borrow<py::array>(value).ndim() > 1)
    throw py::value_error(what + ": expected a number or a 1-D list of numbers, not a " +
                          std::to_string(py::reinterpret_borrow<py::array>(value).ndim()) + "-D array");
  if (!array && !py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value))
    throw py::type_error(what + ": expected a number or a list of numbers, not a " + type_name(value));
  const py::object items = array ? value.attr("tolist")() : py::reinterpret_borrow<py::object>(value);
  // tolist() of a 0-d array gives a bare scalar, which cannot be iterated, so it is read as a
  // single number.
  if (array && py::reinterpret_borrow<py::array>(value).ndim() == 0) {
    if (real_number(items, v)) return {v};
    throw py::type_error(what + ": expected a number or a list of numbers, not a " + type_name(items));
  }
  std::vector<double> values;
  for (py::handle item : items) {
    // The message counts elements from 1: [1, 'a'] fails at element 2, with one value kept so far.
    if (!real_number(item, v))
      throw py::type_error(what + ": element " + std::to_string(values.size() + 1) + " is a " + type_name(item) +
                           ", not a number");
    values.push_back(v);
  }
  return values;
}

}  // namespace

SettingsChanges settings_changes_from_python(py::handle settings) {
  SettingsChanges changes;
  if (settings.is_none()) return changes;
  if (!py::isinstance<py::dict>(settings))
    throw py::type_error("settings: expected a dict of keys to values, not a " + type_name(settings));
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(settings)) {
    if (!py::isinstance<py::str>(key))
      throw py::type_error("settings: a key is a " + type_name(key) + ", not a str (e.g. 'FilterOrder')");
    const std::string name = key.cast<std::string>();
    changes.emplace_back(name, setting_values(value, name));
  }
  return changes;
}

std::optional<Failure> build_settings(const SettingsChanges& changes, std::optional<SampleRate> rate, Settings& out) {
  try {
    SettingsBuilder b;
    for (const auto& [key, values] : changes) b.set(key, values);
    // `out` is assigned only once a build has succeeded, so a refusal leaves the caller's settings
    // as they were.
    out = rate ? b.build_at_rate(*rate) : b.build(SettingsUse::measurement);
  } catch (...) {
    return failure_of_current_exception();
  }
  return std::nullopt;
}

ProgressEvents::ProgressEvents() {
  // The callbacks and the events keep the `kind` pointer itself, so it must be a string literal.
  // The text is copied, because a string_view need not outlive the callback.
  auto keep = [this](const char* kind) {
    return [this, kind](std::string_view text) { events_.push_back(Event{kind, std::string(text)}); };
  };
  progress_.warning = keep("warning");
  progress_.display = keep("display");
  progress_.note = keep("note");
  progress_.debug = keep("debug");
}

py::tuple typed_result(const TypedOutcome& outcome, py::object result) {
  return py::make_tuple(std::move(result), events_to_python(outcome.events), failure_to_python(outcome.failure));
}

py::tuple typed_failure(const Failure& failure) {
  return py::make_tuple(py::none(), py::list(), failure_to_python(failure));
}

double rate_from_python(py::handle x, const char* key) {
  double v = 0;
  if (!real_number(x, v))
    throw py::type_error(std::string(key) + ": expected a rate in Hz as a number, not a " + type_name(x));
  // NaN and the infinities fail the first test, zero and negative rates the second.
  if (!std::isfinite(v) || !(v > 0))
    throw py::value_error(std::string(key) + "=" + py::repr(x).cast<std::string>() +
                          ": expected a finite rate in Hz above 0");
  return v;
}

}  // namespace sondrel::python
