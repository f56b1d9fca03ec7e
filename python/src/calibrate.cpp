/*
 * Runs a whole calibration on a simulated room and turns the results into Python dicts. Settings
 * and device keywords are converted and checked first, then the run happens inside run_typed, and
 * its results are converted only when it reports no failure. The measurement and verification
 * converters share the helpers for passes, left/right pairs and text lists; the design and the
 * impulse responses use the same converters as a design call.
 */
#include "python/src/calibrate.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A figure of each channel as result.json pairs them: {"left": .., "right": ..}.
template <typename T>
py::dict pair_to_python(T left, T right) {
  py::dict d;
  d["left"] = left;
  d["right"] = right;
  return d;
}

py::array_t<double> curve_to_python(const std::vector<double>& v) {
  py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

py::list texts_to_python(const std::vector<std::string>& texts) {
  py::list out;
  for (const auto& t : texts) out.append(py::str(t));
  return out;
}

// The passes of a measurement or a verification: their number and each one's figures.
void passes_to_python(const std::vector<MeasurementPass>& passes, py::dict& d) {
  // Adds its keys to the caller's dict instead of returning one, because they sit beside the other
  // figures there. No passes gives 0 and an empty list.
  d["passes"] = passes.size();
  py::list per_pass;
  for (const MeasurementPass& p : passes) {
    py::dict one;
    one["pass"] = p.pass;
    one["Lerror"] = p.Lerror;
    one["Rerror"] = p.Rerror;
    one["max_passes"] = p.max_passes;
    per_pass.append(one);
  }
  d["per_pass"] = per_pass;
}

}  // namespace

py::dict measurement_to_python(const Measurement& m) {
  py::dict d;
  d["micfailure"] = m.micfailure;
  py::dict noise;
  noise["peak"] = m.noise_peak;
  noise["rms"] = m.noise_rms;
  d["noise"] = noise;
  d["alignment"] = pair_to_python(peak_to_python(m.left_peak), peak_to_python(m.right_peak));
  d["peak_above_noise_db"] = pair_to_python(m.left_peak_db, m.right_peak_db);
  d["GolayLength"] = m.golay_length;
  d["Volume"] = m.volume;
  passes_to_python(m.passes, d);
  d["Lerror"] = m.Lerror;
  d["Rerror"] = m.Rerror;
  d["snr_db"] = pair_to_python(m.left_snr_db, m.right_snr_db);
  py::dict clipped;
  clipped["passes"] = m.clipped_passes;
  clipped["samples"] = m.clipped_samples;
  d["clipped"] = clipped;
  d["rate"] = m.rate.hz();
  d["warnings"] = texts_to_python(m.warnings);
  return d;
}

py::dict verification_to_python(const Verification& v) {
  py::dict d;
  passes_to_python(v.passes, d);
  d["Lerror"] = v.Lerror;
  d["Rerror"] = v.Rerror;
  d["playback_scale"] = pair_to_python(v.left.playback_scale, v.right.playback_scale);
  d["distance_to_target_db"] = pair_to_python(v.left.distance_db, v.right.distance_db);
  d["LMeasuredCorrected"] = curve_to_python(v.left.measured_db);
  d["RMeasuredCorrected"] = curve_to_python(v.right.measured_db);
  d["impulse_responses"] = responses_to_python(v.impulse_responses);
  d["warnings"] = texts_to_python(v.warnings);
  return d;
}

py::tuple calibrate_call(py::handle room, py::handle settings, py::handle seed, py::handle noise, py::handle latency,
                         bool verify) {
  const SettingsChanges changes = settings_changes_from_python(settings);
  Settings s;
  // No rate is handed in, unlike in design_call, which has one from its caller; here the rate is
  // read back from s.measurement.Fs.
  if (auto failed = build_settings(changes, std::nullopt, s)) return typed_failure(*failed);
  // Fs is 44100 or 48000 here: the room is made for it, as the command makes it.
  const double rate = simroom::room_rate(s.measurement.Fs.hz());
  const simroom::RoomOptions options =
      room_options_from_python(room, noise, seed, latency, rate, RoomFileRate::routine);
  std::optional<Calibration> c;
  const TypedOutcome o = run_typed([&](const Progress& p) {
    // Declared before the room, so it is released after it: this call's pointer to the room is
    // dropped while the device is still held.
    std::lock_guard<std::mutex> device(device_lock());
    std::shared_ptr<simroom::SimRoom> installed = simroom::install_room(simroom::make_room(options, rate), options);
    c = calibrate(*installed, s, p, verify);
  });
  // Past this line the lambda has run to its end, so c holds a value and can be dereferenced.
  if (o.failure) return typed_result(o, py::none());
  // Points into c->verification, so moving c->design out on the next line leaves it valid. It is
  // null when no verification ran, which also keeps "measured" out of the summary.
  const Verification* v = c->verification ? &*c->verification : nullptr;
  py::dict out = design_to_python(std::move(c->design), v);
  out["impulse_responses"] = responses_to_python(c->measurement.impulse_responses);
  out["measurement"] = measurement_to_python(c->measurement);
  out["verification"] = v ? py::object(verification_to_python(*v)) : py::object(py::none());
  // Replaces the list design_to_python stored under the same key, which had the design's warnings
  // alone.
  out["warnings"] = texts_to_python(c->warnings);
  return typed_result(o, out);
}

}  // namespace sondrel::python
