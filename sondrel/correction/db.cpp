#include "sondrel/correction/db.h"

#include "sondrel/frame/frame.h"

namespace sondrel {

M<double> db(const M<double>& cplxnum) {
  Routine r("math/db", 1, 1);
  r.step(1);
  // The scalar 20 times the matrix of logarithms: an element-wise scaling.
  return M<double>(20.0) * log10(abs(cplxnum));
}

}  // namespace sondrel
