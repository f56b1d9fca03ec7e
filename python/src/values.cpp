/*
 * Converts between Python objects and the library's matrix value, in both directions. Going in,
 * value_from_python chooses by type: a str is encoded to bytes, an array is copied in bulk, a list
 * is checked element by element, and a lone number goes through number_of. Python lists and the
 * arrays used here run row by row while the matrix runs column by column, so elements are
 * reordered as they are copied. The functions work on Python objects and need the GIL.
 */
#include "python/src/values.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include <complex>
#include <vector>

namespace sondrel::python {

namespace {

// numpy's base class of its scalars (numpy.float32(1), numpy.bool_(True), ...). Kept for
// the life of the process: the interpreter outlives every call.
py::handle numpy_generic() {
  // release() gives up ownership, so no static destructor touches the object after the interpreter
  // has shut down.
  static py::handle generic = py::object(py::module_::import("numpy").attr("generic")).release();
  return generic;
}

// How error texts name what a Python object is: "None", "a bool", "a dict".
std::string kind_of(py::handle x) {
  if (x.is_none()) return "None";
  if (PyBool_Check(x.ptr())) return "a bool";
  if (py::isinstance<py::array>(x)) return "an array";
  const std::string name = Py_TYPE(x.ptr())->tp_name;
  const bool vowel = !name.empty() && std::string("aeiouAEIOU").find(name[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + name;
}

// A 0-d array does not count as a sequence, because number_of reads it as a number.
bool is_sequence(py::handle x) {
  return py::isinstance<py::list>(x) || py::isinstance<py::tuple>(x) ||
         (py::isinstance<py::array>(x) && py::reinterpret_borrow<py::array>(x).ndim() > 0);
}

std::string shape_text(index_t rows, index_t cols) { return std::to_string(rows) + "x" + std::to_string(cols); }

void check_size(index_t rows, index_t cols, const std::string& what) {
  // Dividing keeps rows * cols from overflowing before it is compared. Were the limit 100, 30
  // columns would allow 100 / 30 = 3 rows and refuse 4. Zero columns skip the division and pass.
  if (cols != 0 && rows > max_elements / cols)
    throw py::value_error(what + ": a " + shape_text(rows, cols) + " value has more than the " +
                          std::to_string(max_elements) + " elements a matrix value may hold");
}

// A number as a matrix element: a Python int, float or complex, or a numpy number (also
// as a 0-d array). False for anything else; a bool is not a number here, as in JSON.
bool number_of(py::handle x, cplx& v, bool& is_complex, const std::string& what) {
  // `is_complex` is set for a complex number but never cleared, so a caller passing one flag along
  // with many elements learns whether at least one was complex. `v` is left alone when the result
  // is false.
  PyObject* p = x.ptr();
  if (PyBool_Check(p)) return false;
  if (PyFloat_Check(p)) {
    v = PyFloat_AS_DOUBLE(p);
    return true;
  }
  if (PyLong_Check(p)) {
    const double d = PyLong_AsDouble(p);
    // -1.0 is also the correct result for the int -1, so the pending error has to be checked as
    // well.
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw py::value_error(what + ": the int " + py::repr(x).cast<std::string>() + " is too large for a double");
    }
    v = d;
    return true;
  }
  if (PyComplex_Check(p)) {
    v = cplx(PyComplex_RealAsDouble(p), PyComplex_ImagAsDouble(p));
    is_complex = true;
    return true;
  }
  // numpy.float64 and numpy.complex128 derive from Python's float and complex and were taken
  // above. Other numpy scalars reach this point, and numpy.bool_ drops out at the dtype kinds
  // below.
  const bool numpy_scalar = py::isinstance(x, numpy_generic());
  const bool zero_d = py::isinstance<py::array>(x) && py::reinterpret_borrow<py::array>(x).ndim() == 0;
  if (!numpy_scalar && !zero_d) return false;
  const py::array a = py::array::ensure(x);
  const char kind = a.dtype().kind();
  if (kind == 'c') {
    v = *py::array_t<cplx, py::array::forcecast>(a).data();
    is_complex = true;
    return true;
  }
  if (kind == 'f' || kind == 'i' || kind == 'u') {
    v = *py::array_t<double, py::array::forcecast>(a).data();
    return true;
  }
  return false;
}

// A real or complex matrix from elements gathered in column order.
M<double> matrix_of(index_t rows, index_t cols, const std::vector<cplx>& values, bool is_complex) {
  // Taking only the real parts loses nothing for a real matrix, since the flag stays false only if
  // no element was complex. Matrix positions count from 1, the vector's from 0.
  M<double> m = is_complex ? M<double>::complex_zeros(rows, cols) : M<double>(rows, cols);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const index_t position = static_cast<index_t>(k) + 1;
    if (is_complex)
      m.zref(position) = values[k];
    else
      m(position) = values[k].real();
  }
  return m;
}

// The items of a list, a tuple or an array of at least one dimension.
std::vector<py::object> items_of(py::handle seq) {
  std::vector<py::object> items;
  // tolist() turns a 2-D array into lists of lists, so its rows pass is_sequence like rows written
  // by hand.
  const py::object list =
      py::isinstance<py::array>(seq) ? seq.attr("tolist")() : py::reinterpret_borrow<py::object>(seq);
  for (py::handle item : list) items.push_back(py::reinterpret_borrow<py::object>(item));
  return items;
}

// An element where a number belongs: a sequence there is one dimension too many.
[[noreturn]] void not_a_number(py::handle x, const std::string& what, const std::string& where) {
  if (is_sequence(x))
    throw py::value_error(what + ": " + where + " is " + kind_of(x) +
                          ", not a number (a matrix value has two dimensions: a list of rows of numbers)");
  throw py::type_error(what + ": " + where + " is " + kind_of(x) + ", not a number");
}

// A list or tuple: numbers make a row, rows of numbers make a matrix.
M<double> from_list(py::handle x, const std::string& what) {
  const std::vector<py::object> items = items_of(x);
  if (items.empty()) return M<double>();
  std::vector<cplx> values;
  bool is_complex = false;
  cplx v;
  // The first item decides how the rest is read. [1, [2, 3]] is taken as a row and fails at
  // element 2; [[1, 2], 3] is taken as rows and fails at row 2.
  if (!is_sequence(items.front())) {
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (!number_of(items[k], v, is_complex, what))
        not_a_number(items[k], what, "element " + std::to_string(k + 1) + " of a row");
      values.push_back(v);
    }
    return matrix_of(1, static_cast<index_t>(values.size()), values, is_complex);
  }
  std::vector<std::vector<py::object>> rows;
  for (std::size_t r = 0; r < items.size(); ++r) {
    if (!is_sequence(items[r])) {
      const std::string text =
          what + ": row " + std::to_string(r + 1) + " is " + kind_of(items[r]) + ", not a list of numbers";
      // A bare number among rows is a wrong shape, hence ValueError; something like None is a
      // wrong type.
      if (number_of(items[r], v, is_complex, what)) throw py::value_error(text);  // ragged: [[1, 2], 3]
      throw py::type_error(text);
    }
    rows.push_back(items_of(items[r]));
    // Equal lengths are what make the indexing by n_cols below valid. [[1, 2], [3]] stops here,
    // with 1 value against 2.
    if (rows.back().size() != rows.front().size())
      throw py::value_error(what + ": row " + std::to_string(r + 1) + " has " + std::to_string(rows.back().size()) +
                            " values, row 1 has " + std::to_string(rows.front().size()));
  }
  const index_t n_rows = static_cast<index_t>(rows.size()), n_cols = static_cast<index_t>(rows.front().size());
  // The size is checked before the buffer is allocated, so an oversized value ends in a ValueError
  // naming it.
  check_size(n_rows, n_cols, what);
  values.resize(rows.size() * rows.front().size());
  for (index_t r = 0; r < n_rows; ++r)
    for (index_t c = 0; c < n_cols; ++c) {
      const py::object& item = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      if (!number_of(item, v, is_complex, what))
        not_a_number(item, what, "element (" + std::to_string(r + 1) + "," + std::to_string(c + 1) + ")");
      // Column order: in a 2x3 matrix the last element, r = 1 and c = 2, goes to index 1 + 2 * 2 =
      // 5.
      values[static_cast<std::size_t>(r + c * n_rows)] = v;
    }
  return matrix_of(n_rows, n_cols, values, is_complex);
}

// Copies a C-ordered array of `rows` x `cols` elements into column order.
template <typename T, typename Store>
void copy_transposed(const py::array_t<T, py::array::c_style | py::array::forcecast>& a, index_t rows, index_t cols,
                     Store store) {
  // The c_style flag guarantees contiguous row order, with pybind11 copying a sliced or
  // Fortran-ordered array first, so r * cols + c is a valid index. `store` receives positions from
  // 1: in a 2x3 array, r = 0 and c = 1 reads data[1] and stores at position 3.
  const T* data = a.data();
  for (index_t r = 0; r < rows; ++r)
    for (index_t c = 0; c < cols; ++c) store(r + c * rows + 1, data[r * cols + c]);
}

M<double> from_array(const py::array& a, const std::string& what) {
  if (a.ndim() > 2)
    throw py::value_error(what + ": a " + std::to_string(a.ndim()) +
                          "-D array; a matrix value has at most two dimensions");
  const char kind = a.dtype().kind();
  if (kind == 'b') throw py::type_error(what + ": an array of bools is not a matrix value");
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'c')
    throw py::type_error(what + ": an array of dtype " + py::str(a.dtype()).cast<std::string>() +
                         " is not a matrix value (expected numbers)");
  // A 0-d array keeps these values and becomes 1x1; a 1-D array of n numbers becomes a 1xn row.
  index_t rows = 1, cols = 1;
  if (a.ndim() == 1) cols = static_cast<index_t>(a.shape(0));
  if (a.ndim() == 2) rows = static_cast<index_t>(a.shape(0)), cols = static_cast<index_t>(a.shape(1));
  if (a.ndim() == 1 && cols == 0) rows = 0;  // an empty 1-D array is the empty value, as []
  check_size(rows, cols, what);
  if (kind == 'c') {
    M<double> m = M<double>::complex_zeros(rows, cols);
    copy_transposed(py::array_t<cplx, py::array::c_style | py::array::forcecast>(a), rows, cols,
                    [&](index_t k, cplx v) { m.zref(k) = v; });
    return m;
  }
  M<double> m(rows, cols);
  double* out = m.re_data();
  copy_transposed(py::array_t<double, py::array::c_style | py::array::forcecast>(a), rows, cols,
                  [&](index_t k, double v) { out[k - 1] = v; });
  return m;
}

M<double> text_from_str(py::handle x) {
  // surrogateescape: a str that came from undecodable bytes gives those bytes back.
  py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(x.ptr(), "utf-8", "surrogateescape"));
  // A surrogate that does not stand for an escaped byte cannot be encoded, and Python's own
  // exception is passed on.
  if (!bytes) throw py::error_already_set();
  return M<double>::text(bytes.cast<std::string>());
}

}  // namespace

M<double> value_from_python(py::handle x, const std::string& what) {
  if (py::isinstance<py::str>(x)) return text_from_str(x);
  // Arrays are taken before number_of is tried, so a lone 0-d array goes through from_array;
  // number_of meets one only as a list element.
  if (py::isinstance<py::array>(x)) return from_array(py::reinterpret_borrow<py::array>(x), what);
  if (py::isinstance<py::list>(x) || py::isinstance<py::tuple>(x)) return from_list(x, what);
  cplx v;
  bool is_complex = false;
  if (number_of(x, v, is_complex, what)) return is_complex ? M<double>(v) : M<double>(v.real());
  if (x.is_none()) throw py::type_error(what + ": None is not a matrix value (the empty value is [])");
  throw py::type_error(what + ": " + kind_of(x) +
                       " is not a matrix value (expected a number, a str, a list or a numpy array)");
}

// `errors` names Python's decoding handler: "surrogateescape" keeps invalid bytes recoverable,
// "backslashreplace" makes them readable.
py::str str_of_bytes(std::string_view bytes, const char* errors) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), errors);
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::object value_to_python(const M<double>& x) {
  // This mirrors the encoding in text_from_str, so bytes that are not valid UTF-8 survive the way
  // out and back in.
  if (x.is_text()) return str_of_bytes(x.str(), "surrogateescape");
  const index_t rows = x.rows(), cols = x.cols();
  // Numbers leave with two dimensions whatever came in: a scalar returns as a 1x1 array, a flat
  // list as one row.
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)};
  if (x.is_complex()) {
    py::array_t<cplx> out(shape);
    cplx* data = out.mutable_data();
    const cplx* in = x.cx_data();
    for (index_t r = 0; r < rows; ++r)
      for (index_t c = 0; c < cols; ++c) data[r * cols + c] = in[r + c * rows];
    return out;
  }
  py::array_t<double> out(shape);
  double* data = out.mutable_data();
  const double* in = x.re_data();
  for (index_t r = 0; r < rows; ++r)
    for (index_t c = 0; c < cols; ++c) data[r * cols + c] = in[r + c * rows];
  return out;
}

}  // namespace sondrel::python
