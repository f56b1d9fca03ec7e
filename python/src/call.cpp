/*
 * Runs one routine of the routine table by name and returns its results, events and failure as a
 * tuple. call_routine does its work in three stages: it checks and converts the arguments with the
 * GIL held, calls run with the GIL released, and builds the Python results once the GIL is back.
 * run sets up what the routine needs around it (the device lock, the event collector, a fresh call
 * state and the simulated room) and turns any exception into a Failure, so errors of the routine
 * come back as data.
 */
#include "python/src/call.h"

#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "drivers/driver_on_first_open.h"
#include "drivers/simroom/options.h"
#include "python/src/call_state.h"
#include "python/src/device_options.h"
#include "python/src/events.h"
#include "python/src/failure.h"
#include "python/src/values.h"
#include "sondrel/frame/reporter.h"
#include "sondrel/routine_table.h"

namespace sondrel::python {

namespace {

// A failure of the call itself, before anything runs.
py::tuple call_failure(const std::string& text) {
  // Has the same three parts as a finished call, so the caller unpacks both alike; no source and
  // step 0, as no routine ran.
  return py::make_tuple(py::none(), py::list(), failure_to_python(Failure{"CallError", text, "", 0}));
}

// Returns -1 for more results than the routine has, which call_routine reports as a CallError; a
// wrong type or a negative number raises instead. For a routine with 2 results, None gives its
// default, 2 gives 2, 3 gives -1, and a nargout of -1 raises ValueError.
int nargout_of(py::handle nargout, const RoutineEntry& entry) {
  if (nargout.is_none()) return entry.default_nargout;
  if (PyBool_Check(nargout.ptr()) || !PyIndex_Check(nargout.ptr()))
    throw py::type_error(std::string("nargout: expected an int, not a ") + Py_TYPE(nargout.ptr())->tp_name);
  const py::int_ n = py::reinterpret_steal<py::int_>(PyNumber_Index(nargout.ptr()));
  // Python ints have no size limit, so the sign of overflow separates 10**30, too many results,
  // from -10**30, a negative count.
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && v < 0))
    throw py::value_error("nargout=" + py::repr(nargout).cast<std::string>() + ": expected a number of results from 0");
  if (overflow > 0 || v > static_cast<long long>(entry.results.size())) return -1;  // more than it has
  return static_cast<int>(v);
}

// Carries the run's products back to call_routine, which turns them into Python objects only after
// it has the GIL again.
struct RunOutcome {
  Values out;
  std::vector<Event> events;
  std::optional<Failure> failure;
};

// Installs the room for a device-facing routine, built on its first open, and runs the
// routine. A routine that never records reads no room file. Runs without the GIL: it
// touches no Python object.
RunOutcome run(const RoutineEntry& entry, const Values& in, int nargout, const simroom::RoomOptions& room_options,
               double rate, bool trace, bool with_device) {
  RunOutcome o;
  EventCollector events;
  const bool device_facing = entry.rate_input >= 0;
  // Deferred, so routines that use no device do not queue for it. Being the outer declaration, it
  // is released after the room, the call state and the reporter are gone.
  std::unique_lock<std::mutex> device(device_lock(), std::defer_lock);
  if (device_facing) device.lock();
  {
    ScopedThreadReporter scope(events);
    FreshCallState state(trace);
    try {
      // Scoped to the try block, so it is already destroyed when the handler below runs, whereas
      // state and scope are still alive there.
      std::optional<InstalledOnFirstOpen> room;
      if (device_facing && with_device)
        room.emplace([&room_options, rate] { return simroom::make_routine_driver(room_options, rate, "latency="); },
                     true);
      o.out = entry.run(in, nargout);
    } catch (...) {
      // Still in the call's own state: a driver failure reads the routine it stopped.
      o.failure = failure_of_current_exception();
    }
  }
  // Outside the try, so events reported before a failure are returned too.
  o.events = events.take();
  return o;
}

}  // namespace

py::tuple call_routine(py::handle routine, py::tuple inputs, py::handle nargout, py::handle room, py::handle noise,
                       py::handle seed, py::handle latency, bool trace, bool with_device) {
  if (!py::isinstance<py::str>(routine))
    throw py::type_error(std::string("routine: expected the routine's name as a str, not a ") +
                         Py_TYPE(routine.ptr())->tp_name);
  const std::string name = routine.cast<std::string>();
  const RoutineEntry* entry = find_routine(name);
  if (!entry) return call_failure("unknown routine '" + name + "' (sondrel.routines() lists them)");
  const int n_out = nargout_of(nargout, *entry);
  if (n_out < 0)
    return call_failure("nargout=" + py::repr(nargout).cast<std::string>() + ": " + entry->name + " has " +
                        std::to_string(entry->results.size()) + " results");
  if (inputs.size() > entry->inputs.size())
    return call_failure(entry->name + " takes at most " + std::to_string(entry->inputs.size()) + " inputs, " +
                        std::to_string(inputs.size()) + " were given");
  // Error texts count inputs from 1: inputs[0] is named "input 1" followed by its name in the
  // table.
  Values in;
  for (std::size_t k = 0; k < inputs.size(); ++k)
    in.push_back(value_from_python(inputs[k], "input " + std::to_string(k + 1) + " (" + entry->inputs[k] + ")"));
  const double rate = simroom::room_rate(simroom::routine_rate(entry->rate_input, in));
  // Done for every routine, so a bad device keyword raises even when the routine never opens a
  // device.
  const simroom::RoomOptions room_options =
      room_options_from_python(room, noise, seed, latency, rate, RoomFileRate::own);

  // Declared outside the block so it survives until the GIL is back. room_options lives in this
  // frame as well, which matters because run's room builder holds a reference to it.
  RunOutcome o;
  {
    py::gil_scoped_release unlocked;
    o = run(*entry, in, n_out, room_options, rate, trace, with_device);
  }
  py::object results = py::none();
  if (!o.failure) {
    py::dict named;
    const std::vector<std::string> names = result_names(*entry, in);
    // Stops at the smaller of the two counts: with 3 results asked for and 2 values returned, the
    // dict has 2 entries.
    for (std::size_t k = 0; k < static_cast<std::size_t>(n_out) && k < o.out.size(); ++k)
      named[py::str(names[k])] = value_to_python(o.out[k]);
    results = std::move(named);
  }
  return py::make_tuple(results, events_to_python(o.events), failure_to_python(o.failure));
}

py::list routine_list() {
  py::list out;
  for (const RoutineEntry& e : routine_table()) {
    py::dict d;
    d["name"] = e.name;
    d["inputs"] = e.inputs;
    d["results"] = e.results;
    d["summary"] = e.summary;
    out.append(std::move(d));
  }
  return out;
}

}  // namespace sondrel::python
