#include "sondrel/correction/polystab.h"

#include <cmath>

#include "sondrel/frame/budget.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

M<double> polystab(const M<double>& a) {
  Routine r("toolbox/signal/polystab", 1, 1);
  r.step(1);
  if (a.numel() == 1) return a;

  r.step(2);
  // The roots are the eigenvalues of the companion matrix: work of the cube of the order.
  check_budget("polystab", "the order of a", static_cast<double>(a.numel() - 1), budget::max_polynomial_order);
  M<double> v = roots(a);

  r.step(3);
  // Each non-zero root r becomes (1 - s)*r + s/conj(r) with s = (sign(|r| - 1) + 1)/2:
  // reflected when outside the circle, kept inside, averaged with its reflection (which
  // is itself) on the circle.
  cplx* roots_of_a = v.cx_data();
  for (index_t k = 0; k < v.numel(); ++k) {
    const cplx root = roots_of_a[k];
    if (root == 0.0) continue;
    const double m = std::abs(root) - 1.0;
    const double s = 0.5 * ((m > 0 ? 1.0 : (m < 0 ? -1.0 : 0.0)) + 1.0);
    roots_of_a[k] = (1.0 - s) * root + s / std::conj(root);
  }

  r.step(4);
  // The leading coefficient: the first non-zero element (none for an all-zero a, where
  // the position read fails with the index error).
  const M<double> nonzero = find(a);
  const cplx lead = a.z(static_cast<index_t>(nonzero.z(1).real()));
  M<double> b = (a.is_complex() ? M<double>(lead) : M<double>(lead.real())) * poly(v);

  r.step(5);
  if (!istrue(any(imag(a)))) return real(b);
  if (!b.is_complex()) b.make_complex();
  return b;
}

}  // namespace sondrel
