/*
 * Guards inverse filtering at both ends: the coefficients are checked before use and the output is
 * scanned afterwards, since finite coefficients can still make a filter that grows without bound.
 */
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

// Whether every element (both parts of a complex one) is finite.
bool all_finite(const M<double>& x) {
  // Complex storage is read as alternating real and imaginary doubles, so 3 complex elements give
  // 6 values to test.
  const double* p = x.is_complex() ? reinterpret_cast<const double*>(x.cx_data()) : x.re_data();
  const index_t n = x.is_complex() ? 2 * x.numel() : x.numel();
  for (index_t k = 0; k < n; ++k)
    if (!std::isfinite(p[k])) return false;
  return true;
}

}  // namespace

void check_inverse_shaping(std::string_view routine, const M<double>& invB, const M<double>& invA) {
  if (!finite_real_vector(invB))
    raise(std::string(routine) + ": invB must be a nonempty real vector of finite values.");
  // The emptiness test must come first, since invA(1) needs an element to read.
  if (!finite_real_vector(invA) || invA(1) == 0)
    raise(std::string(routine) + ": invA must be a nonempty real vector of finite values with a nonzero first value.");
}

M<double> undo_shaping(std::string_view routine, const M<double>& invB, const M<double>& invA,
                       const M<double>& recording) {
  M<double> out = filter(invB, invA, recording);
  // With invB = 1 and invA = [1, -2], a unit impulse comes out as 1, 2, 4, ... and overflows at
  // sample 1025; a shorter recording would pass.
  if (!all_finite(out))
    raise(std::string(routine) +
          ": the recording filtered by invB/invA is not finite: invA must be a stable denominator (its roots inside "
          "the unit circle).");
  return out;
}

}  // namespace sondrel
