// sondrel.design: both channels' corrections from a stereo impulse response given as an
// (n, 2) array, by the typed sondrel::design, and the conversions of its result that
// sondrel.calibrate shares:
//
//   _sondrel.design(ir, 48000, {"FilterOrder": 16})
//     -> (dict or None, [(kind, text), ...], None or (kind, text, source, step))
//
// The dict: rate, frequencies, target, left and right (bank, window, measured,
// normalised_db, wanted_db, predicted_db, distance, attempts), summary (summary_to_python),
// warnings, notes;
// the package makes its Design object of it.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "sondrel/calibration/design.h"
#include "sondrel/calibration/verify.h"

namespace sondrel::python {

namespace py = pybind11;

// The call. `ir`: an (n, 2) array of real numbers (column 0 left, 1 right; float32 values
// are taken exactly); `fs`: Hz, 8000 to 384000 as the design command takes a file's rate;
// `settings`: a dict (typed_call.h). TypeError/ValueError for the arguments' types and
// shapes; the library's failures in the outcome.
py::tuple design_call(py::handle ir, py::handle fs, py::handle settings);

// The design as the dict above, its summary that of a verified design when
// `verification` is given. The banks move into Python objects. Needs the GIL.
py::dict design_to_python(Design&& d, const Verification* verification = nullptr);

// result.json's summary: each channel's {"before": dB, "after": dB}, with "measured" (the
// verification's distance to the target, NaN where it has none) when `verification` is
// given: {"left_distance_to_target_db": {...}, "right_distance_to_target_db": {...}}.
py::dict summary_to_python(const Design& d, const Verification* verification);

// A channel's DistanceToTarget as result.json's summary writes it: {"before": .., "after": ..}.
// An (n, 2) float64 array of a pair: column 0 left, column 1 right.
py::array_t<double> responses_to_python(const ImpulseResponses& r);

py::dict distance_to_python(const DistanceToTarget& t);

// An (n, 2) array (or list of rows) of real numbers as a stereo pair; `what` names it.
ImpulseResponses responses_from_python(py::handle x, const std::string& what);

}  // namespace sondrel::python
