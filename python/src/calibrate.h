// sondrel.calibrate: a whole calibration on the simulated room (sondrel::calibrate: the
// measurement, the design from it and, unless `verify` is false, the verification
// measurement), and the conversions of a Measurement and a Verification:
//
//   _sondrel.calibrate(room, settings, seed, noise, latency, True)
//     -> (dict or None, [(kind, text), ...], None or (kind, text, source, step))
//
// The dict is design_to_python's (its summary with "measured" when the verification ran)
// with "impulse_responses" (the measured (n, 2) array, column 0 left), "measurement"
// (measurement_to_python) and "verification" (verification_to_python, None when it did
// not run) added, and "warnings" all three's warnings, each distinct text once. The room is made at the settings' Fs
// with the shared room options (drivers/simroom/options.h), as the calibrate command makes it; the run holds the device
// lock (one device run per process).
#pragma once

#include <pybind11/pybind11.h>

#include "sondrel/calibration/measure.h"

namespace sondrel::python {

namespace py = pybind11;

// `room`, `seed`, `noise`, `latency` as sondrel.call's device keywords (device_options.h),
// the room (a file too) at the settings' Fs; `settings` a dict (typed_call.h), checked
// for a measurement (Fs 44100 or 48000); `verify` false skips the verification, as
// --no-verify does.
py::tuple calibrate_call(py::handle room, py::handle settings, py::handle seed, py::handle noise, py::handle latency,
                         bool verify);

// Everything a Measurement holds, named as result.json's measurement section names it:
// micfailure; noise {peak, rms} (the silent recording, full scale 1); alignment
// {left, right} each {Y (the peak's value), I (its position)}; peak_above_noise_db
// {left, right}; GolayLength; Volume (the one measured at); passes (their number);
// per_pass [{pass, Lerror, Rerror, max_passes}]; Lerror; Rerror (dB after the last pass);
// snr_db {left, right}; clipped {passes, samples}; plus rate (Hz) and warnings (the
// measurement's own). Numbers are floats (NaN where result.json writes "NaN", as where no
// error or SNR could be formed), counts ints.
py::dict measurement_to_python(const Measurement& m);

// Everything a Verification holds, named as result.json's verification section names
// it: passes, per_pass, Lerror, Rerror (as above); playback_scale {left, right};
// distance_to_target_db {left, right} (dB, NaN where undefined); LMeasuredCorrected,
// RMeasuredCorrected (the corrected responses' 20 log10 |H| on the grid, 4096 float64);
// plus impulse_responses (the corrected (n, 2) array, column 0 left) and warnings (the
// verification's own).
py::dict verification_to_python(const Verification& v);

}  // namespace sondrel::python
