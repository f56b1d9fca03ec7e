/*
 * Converts impulse responses from Python, runs a design on them, and turns the design into nested
 * dicts. design_call is the entry: bad arguments raise at once, while a settings or design failure
 * comes back inside the result tuple. The calibration call reuses the outward converters, passing
 * a Verification so that the summary also carries its measured distances. design_to_python
 * consumes its Design, because each channel's bank is moved into the Python object that will own
 * it.
 */
#include "python/src/design.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <optional>
#include <utility>

#include "python/src/bank.h"
#include "python/src/typed_call.h"

namespace sondrel::python {

namespace {

// Every figure of DistanceToTarget under its name in result.json's summary; a new
// figure is one more line here.
constexpr std::pair<const char*, double DistanceToTarget::*> distance_figures[] = {
    {"before", &DistanceToTarget::before_db},
    {"after", &DistanceToTarget::after_db},
    {"verified", &DistanceToTarget::verified_db},
};

// The rates the design command takes from a file.
constexpr double lowest_rate = 8000, highest_rate = 384000;

// Copies the values, so the array stays valid after the design is destroyed; an empty vector gives
// an array of length 0.
py::array_t<double> array_of(const std::vector<double>& v) {
  py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

py::list texts_of(const std::vector<std::string>& texts) {
  py::list out;
  for (const auto& t : texts) out.append(py::str(t));
  return out;
}

// Takes an rvalue because the bank is moved out of the channel; the curves are copied. After the
// call, c.bank must not be used.
py::dict channel_to_python(ChannelDesign&& c) {
  py::dict d;
  d["bank"] = bank_to_python(std::move(c.bank));
  d["window"] = py::make_tuple(c.window.xmin, c.window.xmax);
  d["measured"] = array_of(c.measured);
  d["normalised_db"] = array_of(c.normalised_db);
  d["wanted_db"] = array_of(c.wanted_db);
  d["predicted_db"] = array_of(c.predicted_db);
  d["distance"] = distance_to_python(c.distance);
  d["attempts"] = c.attempts;
  d["verified_db"] = array_of(c.verified_db);
  py::dict boost;
  boost["lf"] = c.boost.lf_db;
  boost["hf"] = c.boost.hf_db;
  d["boost_db"] = boost;
  d["redesigns"] = c.redesigns;
  d["pass_through"] = c.pass_through;
  return d;
}

}  // namespace

// Interleaves the channels into rows of (left, right). The left response sets the number of rows
// and a shorter right one is filled up with zeros: left {1, 2, 3} with right {4} gives (1, 4), (2,
// 0), (3, 0).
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

py::dict distance_to_python(const DistanceToTarget& t) {
  py::dict d;
  // Each table entry pairs a key with a pointer to a member, and t.*figure reads that member from
  // this particular t.
  for (const auto& [name, figure] : distance_figures) d[name] = t.*figure;
  // The seed design's figure only when another method designed the bank, as in result.json.
  if (!std::isnan(t.seed_verified_db)) d["seed_verified"] = t.seed_verified_db;
  return d;
}

// The "measured" key appears only when a verification is given, so its absence tells a reader that
// nothing was measured after the design.
py::dict summary_to_python(const Design& d, const Verification* verification) {
  py::dict left = distance_to_python(d.left.distance);
  py::dict right = distance_to_python(d.right.distance);
  if (verification) {
    left["measured"] = verification->left.distance_db;
    right["measured"] = verification->right.distance_db;
  }
  py::dict summary;
  summary["left_distance_to_target_db"] = left;
  summary["right_distance_to_target_db"] = right;
  return summary;
}

py::dict design_to_python(Design&& d, const Verification* verification) {
  py::dict out;
  // Built before the channels are passed on as rvalues below, so it does not depend on what
  // channel_to_python leaves in them.
  const py::dict summary = summary_to_python(d, verification);
  out["rate"] = d.rate.hz();
  out["frequencies"] = array_of(d.frequencies_hz);
  out["target"] = array_of(d.target);
  out["left"] = channel_to_python(std::move(d.left));
  out["right"] = channel_to_python(std::move(d.right));
  out["summary"] = summary;
  out["warnings"] = texts_of(d.warnings);
  out["notes"] = texts_of(d.notes);
  out["responses"] = responses_to_python(d.impulse_responses);
  return out;
}

// Raises TypeError for something that is not an array of real numbers and ValueError for a wrong
// shape. An array of shape (0, 2) passes and gives two empty responses; a one-dimensional array is
// refused.
ImpulseResponses responses_from_python(py::handle x, const std::string& what) {
  const py::array a = py::array::ensure(x);
  if (!a) throw py::type_error(what + ": expected an (n, 2) array of the left and right responses");
  // Tested on the original array, since the forced cast further down would also accept bool and
  // complex values.
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw py::type_error(what + ": expected real numbers, not an array of dtype " +
                         py::str(a.dtype()).cast<std::string>());
  if (a.ndim() != 2 || a.shape(1) != 2)
    throw py::value_error(what + ": expected an (n, 2) array (column 0 left, column 1 right), not one of shape " +
                          py::str(py::object(a.attr("shape"))).cast<std::string>());
  // Converting to C order puts each row's two values next to each other even when the input is a
  // transposed or strided view, which the indexing below relies on: row 1 is elements 2 and 3.
  const py::array_t<double, py::array::c_style | py::array::forcecast> v(a);
  ImpulseResponses r;
  const std::size_t n = static_cast<std::size_t>(a.shape(0));
  r.left.resize(n);
  r.right.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    r.left[k] = v.data()[2 * k];
    r.right[k] = v.data()[2 * k + 1];
  }
  return r;
}

py::tuple design_call(py::handle ir, py::handle fs, py::handle settings) {
  const ImpulseResponses responses = responses_from_python(ir, "ir");
  const double hz = rate_from_python(fs, "fs");
  // Both limits are themselves allowed: 8000 and 384000 pass. The message shows the caller's own
  // value by its repr, not the converted double.
  if (hz < lowest_rate || hz > highest_rate)
    throw py::value_error("fs=" + py::repr(fs).cast<std::string>() + ": expected a rate from 8000 to 384000 Hz");
  const SettingsChanges changes = settings_changes_from_python(settings);
  const SampleRate rate{hz};
  Settings s;
  // The rate of the responses is handed over here, so the settings are built for the same rate
  // that design receives below.
  if (auto failed = build_settings(changes, rate, s)) return typed_failure(*failed);
  std::optional<Design> d;
  const TypedOutcome o = run_typed([&](const Progress& p) { d = design(responses, rate, s, p); });
  // d is dereferenced only without a failure, when the lambda has assigned it. Both branches are
  // spelled as py::object because the conditional needs one common type.
  return typed_result(o, o.failure ? py::object(py::none()) : py::object(design_to_python(std::move(*d))));
}

}  // namespace sondrel::python
