#include "sondrel/measure/inverse_shaping.h"

#include <cmath>
#include <string>

#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

bool finite_real_vector(const M<double>& x) {
  if (x.isempty() || !x.is_vector() || x.is_complex() || x.is_text()) return false;
  for (index_t k = 1; k <= x.numel(); ++k)
    if (!std::isfinite(x(k))) return false;
  return true;
}

}  // namespace

void check_inverse_shaping(std::string_view routine, const M<double>& invB, const M<double>& invA) {
  if (!finite_real_vector(invB))
    raise(std::string(routine) + ": invB must be a nonempty real vector of finite values.");
  if (!finite_real_vector(invA) || invA(1) == 0)
    raise(std::string(routine) + ": invA must be a nonempty real vector of finite values with a nonzero first value.");
}

M<double> undo_shaping(std::string_view routine, const M<double>& invB, const M<double>& invA,
                       const M<double>& recording) {
  M<double> out = filter(invB, invA, recording);
  if (!istrue(finite(out)) && !out.isempty())
    raise(std::string(routine) +
          ": the recording filtered by invB/invA is not finite: invA must be a stable denominator (its roots inside "
          "the unit circle).");
  return out;
}

}  // namespace sondrel
