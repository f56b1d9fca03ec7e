// sondrel.call's C++ half: one routine of the routine table by name, as `sondrel call`
// runs it, with the simulated room for the device-facing routines.
//
//   results, events, failure = _sondrel.call("Golay", (3,), None, None, None, None, None,
//                                            False, True)
//   # results: {"GolayPair": array (8, 2)}; events: [(kind, text), ...]; failure: None
//
// In the command's order: the routine is looked up, nargout checked against its results
// and the inputs counted against its inputs (each a CallError failure, nothing run);
// the inputs are converted (values.h) and the device keywords checked (device_options.h),
// raising TypeError or ValueError at once; then, with the GIL released, a device-facing
// routine (rate_input >= 0; one such run at a time in the process, since the driver is
// installed for the whole process) gets a stand-in driver that builds the room when the
// routine first opens the device (drivers/driver_on_first_open.h), as the command does:
// a room file at its own rate, the built-in room or a room array at the routine's rate
// (routine_rate), so that the routine's own argument checks come first and a room file's
// errors (and a latency beyond ten seconds at the file's rate) come from that open; a
// routine that never records reads no room. The routine runs with a fresh call state
// (argument counts, error context; the trace flag as asked) and this thread's events
// collected. The caller's call state comes back afterwards.
//
// The result is (results, events, failure): results a dict of the first nargout result
// names (RoutineEntry::results_for) to values (value_to_python), or None on failure;
// events a list of (kind, text) in order, also those before a failure; failure None or
// (kind, text, source, step) (failure.h). `with_device` False leaves the device out, so
// a device run fails as with no sound hardware at all (DriverException); for tests.
#pragma once

#include <pybind11/pybind11.h>

namespace sondrel::python {

namespace py = pybind11;

py::tuple call_routine(py::handle routine, py::tuple inputs, py::handle nargout, py::handle room, py::handle noise,
                       py::handle seed, py::handle latency, bool trace, bool with_device);

// The routine table as a list of dicts: name (str), inputs and results (lists of str, in
// calling and results order), summary (str), in the table's order (sorted by name).
py::list routine_list();

}  // namespace sondrel::python
