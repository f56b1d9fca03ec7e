// Matrix values to and from Python, as sondrel.call takes and gives them:
//
//   in:  a Python or numpy number -> 1x1 (complex for a complex number); a str -> a text
//        value (its UTF-8 bytes as character codes); a flat list or tuple of numbers, or a
//        1-D array -> a row; a list of rows or a 2-D array -> a matrix; any complex
//        element -> a complex matrix; an empty list or empty 1-D array -> 0x0;
//        NaN and infinities as they are.
//   out: a real value -> a 2-D numpy float64 array of its shape, a complex one -> a 2-D
//        complex128 array (complex exactly when stored complex), a text -> a str.
//
//   M<double> x = value_from_python(obj, "input 1 (GolayPair)");
//   py::object back = value_to_python(x);
//
// Refusals, each text starting with `what`: TypeError for what is no matrix value at
// all (None, a bool, a str or None inside a list, an array of bools, texts or objects,
// any other object); ValueError for a shape a matrix cannot have (rows of different
// lengths, a list nested three deep, an array of more than two dimensions, more than
// max_elements elements) and for an int too large for a double.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "sondrel/frame/matrix.h"

namespace sondrel::python {

namespace py = pybind11;

M<double> value_from_python(py::handle x, const std::string& what);

py::object value_to_python(const M<double>& x);

// A str of the library's bytes, UTF-8 decoded; `errors` says what becomes of a byte that
// is not UTF-8 ("surrogateescape" to give it back on the way in, "backslashreplace" to
// show it as \xNN).
py::str str_of_bytes(std::string_view bytes, const char* errors);

}  // namespace sondrel::python
