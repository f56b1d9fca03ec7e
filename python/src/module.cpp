// The compiled half of the `sondrel` package (python/sondrel/__init__.py is the other):
// the routine table behind sondrel.call and sondrel.routines, the typed calls behind
// sondrel.design and sondrel.calibrate, and the class ParallelBank. Python-side helpers
// (exception classes, warnings, logging, the result objects) live in the package.
#include <pybind11/pybind11.h>

#include "python/src/bank.h"
#include "python/src/calibrate.h"
#include "python/src/call.h"
#include "python/src/design.h"
#include "python/src/failure.h"
#include "python/src/values.h"
#include "sondrel/frame/error.h"

namespace py = pybind11;

PYBIND11_MODULE(_sondrel, m) {
  m.doc() = "Sondrel's routines by name and its typed calls; use the sondrel package, which wraps this module.";
  // The library's errors raised in a method (ParallelBank.check, say) as the package's
  // exception of their kind, with the same text.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const sondrel::Error&) {
      const sondrel::python::Failure f = sondrel::python::failure_of_current_exception();
      const py::object cls = py::module_::import("sondrel").attr(f.kind);
      PyErr_SetObject(cls.ptr(), cls(f.text, f.source, f.step).ptr());
    }
  });
  m.def("call", &sondrel::python::call_routine, py::arg("routine"), py::arg("inputs"), py::arg("nargout"),
        py::arg("room"), py::arg("noise"), py::arg("seed"), py::arg("latency"), py::arg("trace"),
        py::arg("with_device"),
        "Runs one routine: (results or None, [(kind, text), ...], None or (kind, text, source, step)).");
  m.def("routines", &sondrel::python::routine_list,
        "The routine table: a list of dicts with name, inputs, results and summary.");
  m.def(
      "value",
      [](py::handle x) { return sondrel::python::value_to_python(sondrel::python::value_from_python(x, "value")); },
      py::arg("x"), "How an input is read, given back as a result would be (the conversions both ways).");
  m.def("design", &sondrel::python::design_call, py::arg("ir"), py::arg("fs"), py::arg("settings"),
        "Designs both channels: (dict or None, events, failure or None).");
  m.def("calibrate", &sondrel::python::calibrate_call, py::arg("room"), py::arg("settings"), py::arg("seed"),
        py::arg("noise"), py::arg("latency"), py::arg("verify"),
        "Measures the simulated room, designs and verifies: (dict or None, events, failure).");
  sondrel::python::add_bank_class(m);
}
