// sondrel.calibrate: a whole calibration on the simulated room (sondrel::calibrate: the
// measurement, then the design from it), and the conversion of a Measurement:
//
//   _sondrel.calibrate(room, settings, seed, noise, latency)
//     -> (dict or None, [(kind, text), ...], None or (kind, text, source, step))
//
// The dict is design_to_python's with "impulse_responses" (the measured (n, 2) array,
// column 0 left) and "measurement" (measurement_to_python) added, and "warnings" both
// halves' warnings, each distinct text once. The room is made at the settings' Fs with
// the shared room options (drivers/simroom/options.h), as the calibrate command makes it;
// the run holds the device lock (one device run per process).
#pragma once

#include <pybind11/pybind11.h>

#include "sondrel/calibration/measure.h"

namespace sondrel::python {

namespace py = pybind11;

// `room`, `seed`, `noise`, `latency` as sondrel.call's device keywords (device_options.h),
// the room at the settings' Fs; `settings` a dict (typed_call.h), checked for a
// measurement (Fs 44100 or 48000).
py::tuple calibrate_call(py::handle room, py::handle settings, py::handle seed, py::handle noise, py::handle latency);

// Everything a Measurement holds, named as result.json's measurement section names it
// (micfailure; alignment: left/right Y (the peak's value) and I (its position); passes
// (their number); per_pass: pass, Lerror, Rerror, max_passes; Lerror; Rerror), plus rate
// and warnings. Numbers are floats (NaN where no error could be formed yet), counts ints.
py::dict measurement_to_python(const Measurement& m);

}  // namespace sondrel::python
