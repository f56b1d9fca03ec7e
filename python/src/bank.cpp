/*
 * Exposes ParallelBank to Python as a class that takes and returns numpy arrays. Construction
 * checks the arguments and builds a BankHandle, which pairs the bank with a mutex, and the bound
 * methods work on that handle. process and reset change the filter state, so both release the GIL
 * and then take the mutex, in that order; the other methods see the handle as const and take no
 * lock. Banks made in C++ enter through bank_to_python and end up in the same handle type, so
 * add_bank_class must have registered it first.
 */
#include "python/src/bank.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sondrel::python {

namespace {

// The bank and the lock that keeps one signal's state to one thread at a time.
struct BankHandle {
  // A mutex can be neither copied nor moved, so neither can the handle; it is built in place and
  // handed over by unique_ptr.
  explicit BankHandle(ParallelBank b) : bank(std::move(b)) {}
  ParallelBank bank;
  std::mutex running;
};

std::string dtype_text(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

// A real array of numbers as float64 (C order); TypeError for complex, bools, objects.
py::array_t<double, py::array::c_style | py::array::forcecast> real_array(py::handle x, const std::string& what) {
  // ensure gives back an empty array instead of raising, which lets the TypeError below name the
  // argument.
  const py::array a = py::array::ensure(x);
  if (!a) throw py::type_error(what + ": expected an array of real numbers");
  // numpy's kind codes: f is floating point, i signed and u unsigned integer. The test has to come
  // before the conversion, because forcecast would let complex or bool values through as doubles.
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw py::type_error(what + ": expected real numbers, not an array of dtype " + dtype_text(a));
  // The result is contiguous and in C order whatever the input's layout, so callers can walk
  // data() as one flat run.
  return py::array_t<double, py::array::c_style | py::array::forcecast>(a);
}

double finite_number(py::handle x, const char* what) {
  // Python's bool is a subclass of int, so without this test True would pass as 1.0.
  if (PyBool_Check(x.ptr())) throw py::type_error(std::string(what) + ": expected a number, not a bool");
  const double v = py::float_(py::reinterpret_borrow<py::object>(x));
  if (!std::isfinite(v))
    throw py::value_error(std::string(what) + ": expected a finite number, not " + std::to_string(v));
  return v;
}

std::vector<Biquad> sections_from_python(py::handle sections) {
  const auto a = real_array(sections, "sections");
  // An empty list is a bank of no sections, as an empty (0, 6) array.
  if (a.size() == 0 && a.ndim() <= 2) return {};
  // A single section still needs two dimensions: [[b0, b1, b2, a0, a1, a2]] has shape (1, 6) and
  // passes, while the flat list of six has shape (6,) and is refused.
  if (a.ndim() != 2 || a.shape(1) != 6)
    throw py::value_error("sections: expected an (S, 6) array of rows b0 b1 b2 a0 a1 a2, not one of shape " +
                          py::str(py::object(py::reinterpret_borrow<py::array>(a).attr("shape"))).cast<std::string>());
  std::vector<Biquad> out;
  const double* v = a.data();
  // v moves on one row per pass, so row i starts at element 6 * i: row 2 reads elements 12 to 17.
  for (py::ssize_t i = 0; i < a.shape(0); ++i, v += 6) {
    for (int j = 0; j < 6; ++j)
      if (!std::isfinite(v[j]))
        throw py::value_error("sections: row " + std::to_string(i) + " holds a value that is not finite");
    // A section runs divided by its a0, so 0 cannot be used. Any other finite a0 is stored as
    // given, not normalised to 1 here.
    if (v[3] == 0) throw py::value_error("sections: row " + std::to_string(i) + " has a0 = 0");
    out.push_back(Biquad{v[0], v[1], v[2], v[3], v[4], v[5]});
  }
  return out;
}

// Checks the arguments in the order sections, direct, gain, rate, so the first bad one decides the
// error, and builds the bank only when all four pass.
std::unique_ptr<BankHandle> make_bank(py::handle sections, py::handle direct, py::handle gain, py::handle rate) {
  std::vector<Biquad> s = sections_from_python(sections);
  const double d = finite_number(direct, "direct"), g = finite_number(gain, "gain");
  const double hz = finite_number(rate, "rate");
  if (!(hz > 0)) throw py::value_error("rate: expected a rate in Hz above 0, not " + std::to_string(hz));
  return std::make_unique<BankHandle>(ParallelBank(std::move(s), d, g, SampleRate{hz}));
}

// Writes the columns in the order sections_from_python reads them, so the array can be passed back
// to the constructor. A bank of no sections gives shape (0, 6), which is accepted there as well.
py::array_t<double> sections_to_python(const ParallelBank& bank) {
  const auto& s = bank.sections();
  py::array_t<double> out({static_cast<py::ssize_t>(s.size()), py::ssize_t{6}});
  double* v = out.mutable_data();
  for (const Biquad& q : s) {
    for (double c : {q.b0, q.b1, q.b2, q.a0, q.a1, q.a2}) *v++ = c;
  }
  return out;
}

// Filters a contiguous array into a new one of the same length and sample type. The output is
// allocated and both data pointers are taken while the GIL is still held, since the block below
// must not touch Python objects.
template <typename T>
py::array_t<T> run_bank(BankHandle& h, const py::array_t<T, py::array::c_style | py::array::forcecast>& in) {
  const std::size_t n = static_cast<std::size_t>(in.size());
  py::array_t<T> out(static_cast<py::ssize_t>(n));
  const T* x = in.data();
  T* y = out.mutable_data();
  {
    // The GIL is let go before the mutex is requested: a thread waiting for the mutex with the GIL
    // in hand would hold up the other Python threads until the running block is done. Locals are
    // destroyed in reverse, so on leaving, the mutex is freed before the GIL is taken back.
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(h.running);
    h.bank.process(std::span<const T>(x, n), std::span<T>(y, n));
  }
  return out;
}

py::array process(BankHandle& h, py::handle x) {
  const py::array a = py::array::ensure(x);
  if (!a) throw py::type_error("process: expected a 1-D array of samples");
  if (a.ndim() != 1)
    throw py::value_error("process: expected a 1-D array of samples, not a " + std::to_string(a.ndim()) + "-D one");
  // Only 4-byte floats take the float path. Integers and 8-byte floats run as double, so int16 in
  // gives float64 out, and float16 is refused rather than widened.
  if (a.dtype().kind() == 'f' && a.dtype().itemsize() == 4)
    return run_bank<float>(h, py::array_t<float, py::array::c_style | py::array::forcecast>(a));
  const char kind = a.dtype().kind();
  if (!(kind == 'f' && a.dtype().itemsize() == 8) && kind != 'i' && kind != 'u')
    throw py::type_error("process: expected float32 or float64 samples, not an array of dtype " + dtype_text(a));
  return run_bank<double>(h, py::array_t<double, py::array::c_style | py::array::forcecast>(a));
}

// Evaluates the frequencies as one flat list in C order and then restores the input's shape: a (2,
// 3) array is evaluated as 6 frequencies and comes back as (2, 3).
py::array response(const BankHandle& h, py::handle f) {
  const auto a = real_array(f, "response");
  const std::vector<std::complex<double>> r =
      h.bank.response(std::span<const double>(a.data(), static_cast<std::size_t>(a.size())));
  py::array_t<std::complex<double>> out(static_cast<py::ssize_t>(r.size()));
  std::copy(r.begin(), r.end(), out.mutable_data());
  return out.attr("reshape")(py::reinterpret_borrow<py::array>(a).attr("shape"));
}

// Accepts what supports Python's __index__, so numpy integers work as counts, while 8.0 is refused
// instead of being truncated.
std::size_t count_of(py::handle n, const char* what) {
  if (PyBool_Check(n.ptr()) || !PyIndex_Check(n.ptr()))
    throw py::type_error(std::string(what) + ": expected an int, not a " + Py_TYPE(n.ptr())->tp_name);
  const long long v = py::int_(py::reinterpret_borrow<py::object>(n)).cast<long long>();
  if (v < 0) throw py::value_error(std::string(what) + ": expected a count from 0, not " + std::to_string(v));
  return static_cast<std::size_t>(v);
}

py::array_t<double> impulse(const BankHandle& h, py::handle n) {
  const std::vector<double> g = h.bank.impulse(count_of(n, "impulse"));
  py::array_t<double> out(static_cast<py::ssize_t>(g.size()));
  std::copy(g.begin(), g.end(), out.mutable_data());
  return out;
}

// Uses Python's own float repr, which keeps the shortest digits that read back to the same value:
// 0.1 prints as 0.1, where std::to_string would give 0.100000.
std::string repr(const BankHandle& h) {
  const ParallelBank& b = h.bank;
  return "ParallelBank(" + std::to_string(b.sections().size()) +
         " sections, direct=" + py::repr(py::float_(b.direct())).cast<std::string>() +
         ", gain=" + py::repr(py::float_(b.gain())).cast<std::string>() +
         ", rate=" + py::repr(py::float_(b.rate().hz())).cast<std::string>() + ")";
}

}  // namespace

void add_bank_class(py::module_& m) {
  py::class_<BankHandle>(m, "ParallelBank",
                         "One channel's correction: second-order sections in parallel plus a direct term,\n"
                         "y = sum_i lfilter(b_i, a_i, x) + direct * x, the numerators and the direct term\n"
                         "carrying the level gain.")
      .def(py::init(&make_bank), py::arg("sections"), py::arg("direct"), py::arg("gain"), py::arg("rate"),
           "sections: (S, 6) rows b0 b1 b2 a0 a1 a2 (finite, a0 not 0; each runs divided by its a0), the gain\n"
           "in the numerators; direct: the direct term, gain included; gain: the level gain they carry;\n"
           "rate: Hz. Stability is not checked here: check() does. ValueError or TypeError otherwise.")
      .def_property_readonly(
          "sections", [](const BankHandle& h) { return sections_to_python(h.bank); },
          "(S, 6) float64: b0 b1 b2 a0 a1 a2 per section, the gain in b0 b1 b2 (a copy)")
      .def_property_readonly(
          "direct", [](const BankHandle& h) { return h.bank.direct(); }, "the direct term, gain included")
      .def_property_readonly(
          "gain", [](const BankHandle& h) { return h.bank.gain(); },
          "the level gain the sections' numerators and the direct term include")
      .def_property_readonly(
          "rate", [](const BankHandle& h) { return h.bank.rate().hz(); }, "the rate in Hz")
      .def("process", &process, py::arg("x"),
           "The bank's output for the 1-D samples x, continuing from the state the last call left\n"
           "(blocks of any sizes give the samples of one call). float32 in gives float32 (the double\n"
           "arithmetic rounded once), float64 or integers give float64. Runs without the GIL.")
      .def(
          "reset",
          [](BankHandle& h) {
            // Same order as in run_bank. The mutex makes a reset wait for a block in progress, so
            // the state is not cleared halfway through it.
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(h.running);
            h.bank.reset();
          },
          "Back to rest: every section's past inputs and outputs are 0.")
      .def("response", &response, py::arg("f_hz"),
           "The exact response direct + sum B_i/A_i at the frequencies f_hz (Hz, any shape), complex128\n"
           "of the same shape.")
      .def("impulse", &impulse, py::arg("n"),
           "The first n samples of the impulse response from rest, float64; the bank's state is untouched.")
      .def(
          "tail_db", [](const BankHandle& h, py::handle n) { return h.bank.tail_db(count_of(n, "tail_db")); },
          py::arg("n"), "The energy of the impulse response from sample n on re the whole, dB (what n taps drop).")
      .def(
          "peak_gain", [](const BankHandle& h, py::handle n) { return h.bank.peak_gain(count_of(n, "peak_gain")); },
          py::arg("points") = 8192, "The largest |H| over `points` frequencies from 0 Hz to rate/2.")
      .def(
          "check", [](const BankHandle& h, const std::string& name) { h.bank.check(name); }, py::arg("name") = "",
          "Raises DesignError when an engine cannot run the bank as written (a0 not 1, an unstable or\n"
          "non-finite section).")
      .def("__repr__", &repr);
}

// The cast hands the unique_ptr to the new Python object, which then owns the bank and frees it.
py::object bank_to_python(ParallelBank bank) { return py::cast(std::make_unique<BankHandle>(std::move(bank))); }

}  // namespace sondrel::python
