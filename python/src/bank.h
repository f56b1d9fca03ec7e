// sondrel.ParallelBank: one channel's correction as an engine runs it (sondrel::ParallelBank),
// with numpy arrays in and out:
//
//   bank = sondrel.ParallelBank(sections, direct, gain, 48000)   # sections: (S, 6) b0 b1 b2 a0 a1 a2
//   y = bank.process(x)            # 1-D float32 -> float32, float64 -> float64; state kept
//   bank.reset()                   # back to rest
//   h = bank.response(f_hz)        # complex128, the exact direct + sum B/A
//   g = bank.impulse(4096)         # float64, from rest, the state untouched
//
// From rest, process(x) is sum over the rows of scipy.signal.lfilter(b, a, x) plus
// direct * x. process runs without the GIL; calls on one bank from several threads take
// turns (its state is one signal's), different banks run side by side.
#pragma once

#include <pybind11/pybind11.h>

#include "sondrel/calibration/parallel_bank.h"

namespace sondrel::python {

namespace py = pybind11;

// Adds the class ParallelBank to the module.
void add_bank_class(py::module_& m);

// A Python ParallelBank owning `bank`. Needs the GIL and add_bank_class done.
py::object bank_to_python(ParallelBank bank);

}  // namespace sondrel::python
