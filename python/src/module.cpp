// The compiled half of the `sondrel` package (python/sondrel/__init__.py is the other):
// the routine table behind sondrel.call and sondrel.routines. Python-side helpers
// (exception classes, warnings, logging) live in the package.
#include <pybind11/pybind11.h>

#include "python/src/call.h"
#include "python/src/values.h"

namespace py = pybind11;

PYBIND11_MODULE(_sondrel, m) {
  m.doc() = "Sondrel's routines by name; use the sondrel package, which wraps this module.";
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
}
