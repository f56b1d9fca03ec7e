/*
 * Turns the four device keywords of a call into one RoomOptions value. The room goes first, either
 * as a path, which is only stored, or as an array, which is checked and copied; noise, seed and
 * latency follow. Latency comes after the room because its limit depends on whether a path was
 * stored. Python objects are handled throughout, so the GIL must be held, and a refusal leaves as
 * a Python exception before options are returned.
 */
#include "python/src/device_options.h"

#include <cmath>
#include <limits>
#include <string>

#include "python/src/values.h"

namespace sondrel::python {

namespace {

// The highest rate a simulated room runs at.
constexpr double highest_room_rate = 48000;

std::string repr_of(py::handle x) { return py::repr(x).cast<std::string>(); }
std::string type_name(py::handle x) { return Py_TYPE(x.ptr())->tp_name; }

// An int (Python's or numpy's, not a bool) as a Python int, or a TypeError naming `key`.
py::int_ integer_of(py::handle x, const char* key, const char* expected) {
  // A bool is a Python int and would pass as 0 or 1, so it is refused first. A float has no
  // __index__, so 3.0 is refused too.
  if (PyBool_Check(x.ptr()) || !PyIndex_Check(x.ptr()))
    throw py::type_error(std::string(key) + ": expected " + expected + ", not a " + type_name(x));
  return py::reinterpret_steal<py::int_>(PyNumber_Index(x.ptr()));
}

// `x` as a long long in [low, high], or a ValueError "key=x: expected ...".
long long integer_in(py::handle x, long long low, long long high, const char* key, const std::string& expected) {
  const py::int_ n = integer_of(x, key, "an int");
  int overflow = 0;
  // An int too wide for long long sets `overflow` instead of raising, so one test covers it
  // together with the bounds.
  const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
  if (overflow != 0 || v < low || v > high)
    throw py::value_error(std::string(key) + "=" + repr_of(x) + ": " + expected);
  return v;
}

std::uint64_t seed_of(py::handle seed) {
  if (seed.is_none()) return 1;
  const py::int_ n = integer_of(seed, "seed", "an int");
  const unsigned long long v = PyLong_AsUnsignedLongLong(n.ptr());
  // The failure value equals the largest valid seed, 2^64 - 1, so only a pending Python error
  // tells them apart. That error is cleared before the ValueError naming the keyword replaces it.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error("seed=" + repr_of(seed) + ": expected an int from 0 to " +
                          std::to_string(std::numeric_limits<std::uint64_t>::max()));
  }
  return v;
}

// An empty result leaves the floor to the room, while 0.0 asks for no noise, so the two must stay
// distinct. A level of 0 dBFS still passes; NaN and both infinities do not.
std::optional<double> noise_rms_of(py::handle noise) {
  if (noise.is_none()) return std::nullopt;
  const std::string expected = ": expected a level in dBFS at or below 0 (e.g. -80), or 'off'";
  if (py::isinstance<py::str>(noise)) {
    if (noise.cast<std::string>() == "off") return 0.0;
    throw py::value_error("noise=" + repr_of(noise) + expected);
  }
  // numpy.float32 is neither a Python float nor an index type, hence the separate test against
  // numpy.floating.
  if (PyBool_Check(noise.ptr()) || !(PyFloat_Check(noise.ptr()) || PyIndex_Check(noise.ptr()) ||
                                     py::isinstance(noise, py::module_::import("numpy").attr("floating"))))
    throw py::type_error("noise: expected a level in dBFS or 'off', not a " + type_name(noise));
  const double dbfs = py::float_(py::reinterpret_borrow<py::object>(noise));
  if (!std::isfinite(dbfs) || dbfs > 0) throw py::value_error("noise=" + repr_of(noise) + expected);
  return simroom::rms_of_dbfs(dbfs);
}

// The two responses of an (n, 2) array, checked.
void responses_of(py::handle room, double rate, simroom::RoomOptions& options) {
  const M<double> r = value_from_python(room, "room");
  const std::string what = "room: expected an (n, 2) array of the two loudspeakers' responses";
  if (r.is_text() || r.rows() < 1 || r.cols() != 2)
    throw py::value_error(what + ", not a " + (r.is_text() ? "text" : r.shape() + " value"));
  if (r.is_complex()) throw py::value_error(what + " (real numbers), not a complex value");
  // At 48000 Hz the limit is 480000 rows; exactly ten seconds still passes.
  if (static_cast<double>(r.rows()) > 10 * rate)
    throw py::value_error("room: responses of " + std::to_string(r.rows()) + " samples are longer than 10 s at " +
                          std::to_string(static_cast<long>(rate)) + " Hz");
  for (index_t k = 1; k <= r.numel(); ++k)
    if (!std::isfinite(r(k))) throw py::value_error("room: the responses hold a value that is not finite");
  // The matrix lies column by column: with n rows, elements 0 to n - 1 are the left response and n
  // to 2n - 1 the right.
  options.left.assign(r.re_data(), r.re_data() + r.rows());
  options.right.assign(r.re_data() + r.rows(), r.re_data() + 2 * r.rows());
}

void room_of(py::handle room, double rate, simroom::RoomOptions& options) {
  if (room.is_none()) return;
  if (py::isinstance<py::str>(room) || py::hasattr(room, "__fspath__")) {
    // os.fspath may return bytes for a path object, which the next test refuses.
    const py::object path = py::module_::import("os").attr("fspath")(room);
    if (!py::isinstance<py::str>(path))
      throw py::type_error("room: expected a path as a str, not a " + type_name(path));
    options.room_file = path.cast<std::string>();
    // An empty name must stop here, since room_options_from_python reads an empty room_file as no
    // file given.
    if (options.room_file.empty()) throw py::value_error("room='': expected the path of a stereo WAV file");
    return;
  }
  responses_of(room, rate, options);
}

}  // namespace

simroom::RoomOptions room_options_from_python(py::handle room, py::handle noise, py::handle seed, py::handle latency,
                                              double rate, RoomFileRate file_rate) {
  simroom::RoomOptions options;
  room_of(room, rate, options);
  options.noise_rms = noise_rms_of(noise);
  options.seed = seed_of(seed);
  if (!latency.is_none()) {
    const bool rate_unknown = file_rate == RoomFileRate::own && !options.room_file.empty();
    const long most = simroom::max_latency(rate_unknown ? highest_room_rate : rate);
    options.latency = static_cast<long>(
        integer_in(latency, 0, most, "latency", "expected a number of samples from 0 to " + std::to_string(most)));
  }
  return options;
}

}  // namespace sondrel::python
