#include "sondrel/correction/db.h"

#include <cmath>

#include "sondrel/frame/frame.h"

namespace sondrel {

M<double> db(const M<double>& cplxnum) {
  Routine r("math/db", 1, 1);
  r.step(1);
  // The scalar 20 times the matrix of logarithms of the magnitudes, element by element in
  // one pass: the magnitudes are never negative, so each logarithm is the real one, and
  // each element gets exactly the operations of the three element-wise steps.
  M<double> out = M<double>::uninitialised(cplxnum.rows(), cplxnum.cols());
  double* o = out.re_data();
  const index_t n = cplxnum.numel();
  if (cplxnum.is_complex()) {
    const cplx* x = cplxnum.cx_data();
    for (index_t k = 0; k < n; ++k) o[k] = 20.0 * std::log10(std::abs(x[k]));
  } else {
    const double* x = cplxnum.re_data();
    for (index_t k = 0; k < n; ++k) o[k] = 20.0 * std::log10(std::fabs(x[k]));
  }
  return out;
}

}  // namespace sondrel
