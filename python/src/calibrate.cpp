#include "python/src/calibrate.h"

#include <pybind11/numpy.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "drivers/simroom/options.h"
#include "python/src/call_state.h"
#include "python/src/design.h"
#include "python/src/device_options.h"
#include "python/src/typed_call.h"

namespace sondrel::python {

namespace {

py::dict peak_to_python(const Peak& p) {
  py::dict d;
  d["Y"] = p.value;
  d["I"] = p.position;
  return d;
}

py::array_t<double> responses_to_python(const ImpulseResponses& r) {
  const std::size_t n = r.left.size();
  py::array_t<double> out({static_cast<py::ssize_t>(n), py::ssize_t{2}});
  double* v = out.mutable_data();
  for (std::size_t k = 0; k < n; ++k) {
    v[2 * k] = r.left[k];
    v[2 * k + 1] = k < r.right.size() ? r.right[k] : 0.0;
  }
  return out;
}

}  // namespace

py::dict measurement_to_python(const Measurement& m) {
  py::dict d;
  d["micfailure"] = m.micfailure;
  py::dict alignment;
  alignment["left"] = peak_to_python(m.left_peak);
  alignment["right"] = peak_to_python(m.right_peak);
  d["alignment"] = alignment;
  d["passes"] = m.passes.size();
  py::list per_pass;
  for (const MeasurementPass& p : m.passes) {
    py::dict one;
    one["pass"] = p.pass;
    one["Lerror"] = p.Lerror;
    one["Rerror"] = p.Rerror;
    one["max_passes"] = p.max_passes;
    per_pass.append(one);
  }
  d["per_pass"] = per_pass;
  d["Lerror"] = m.Lerror;
  d["Rerror"] = m.Rerror;
  d["rate"] = m.rate.hz();
  py::list warnings;
  for (const auto& w : m.warnings) warnings.append(py::str(w));
  d["warnings"] = warnings;
  return d;
}

py::tuple calibrate_call(py::handle room, py::handle settings, py::handle seed, py::handle noise, py::handle latency) {
  const SettingsChanges changes = settings_changes_from_python(settings);
  Settings s;
  if (auto failed = build_settings(changes, std::nullopt, s)) return typed_failure(*failed);
  // Fs is 44100 or 48000 here: the room is made for it, as the command makes it.
  const double rate = simroom::room_rate(s.measurement.Fs.hz());
  const simroom::RoomOptions options = room_options_from_python(room, noise, seed, latency, rate);
  std::optional<Calibration> c;
  const TypedOutcome o = run_typed([&](const Progress& p) {
    std::lock_guard<std::mutex> device(device_lock());
    std::shared_ptr<simroom::SimRoom> installed = simroom::install_room(simroom::make_room(options, rate), options);
    c = calibrate(*installed, s, p);
  });
  if (o.failure) return typed_result(o, py::none());
  py::dict out = design_to_python(std::move(c->design));
  out["impulse_responses"] = responses_to_python(c->measurement.impulse_responses);
  out["measurement"] = measurement_to_python(c->measurement);
  py::list warnings;
  for (const auto& w : c->warnings) warnings.append(py::str(w));
  out["warnings"] = warnings;
  return typed_result(o, out);
}

}  // namespace sondrel::python
