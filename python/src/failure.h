// How a failed call reaches Python: the exception a routine or the room raised, as the
// kind of sondrel's exception class, its text and where it arose. The package raises it
// after the call's events are out:
//
//   try {
//     out = entry.run(inputs, nargout);
//   } catch (...) {
//     failure = failure_of_current_exception();
//   }
//   ... failure_to_python(failure)  // None, or ("Error", text, source, step)
//
// The texts are those of the command's last line "error: TEXT":
//   sondrel::Error          its exact text, source and step            -> "Error", or the
//                           class of its kind: "SettingsError", "InputFileError",
//                           "OutputError", "DesignError", "DriverError", "MeasurementError"
//   DriverException N       "the sound driver's play-and-record run failed
//                           (DriverException N)", with the routine that was running
//                           (the context a failure leaves behind)       -> "DriverError"
//   std::bad_alloc          "out of memory"                             -> "Error"
//   std::exception          its what() (a room file that cannot be used, say) -> "Error"
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace sondrel::python {

namespace py = pybind11;

struct Failure {
  const char* kind = "Error";  // the name of the package's exception class
  std::string text;
  std::string source;  // "" outside any routine
  int step = 0;
};

// The failure the exception being handled stands for. Call it only inside a catch block.
Failure failure_of_current_exception();

// None for no failure, else the tuple (kind, text, source, step). Needs the GIL.
py::object failure_to_python(const std::optional<Failure>& failure);

}  // namespace sondrel::python
