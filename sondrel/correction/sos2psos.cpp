#include "sondrel/correction/sos2psos.h"

#include <vector>

#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

// The two roots of a section's polynomial into column I of a 2-by-N root matrix. A
// section with fewer roots fails as the assignment of a wrong-sized value does (a single
// root must not be spread over both positions).
void store_roots(M<double>& into, index_t I, const M<double>& section_roots) {
  if (section_roots.numel() != 2)
    raise("In an assignment A(I) = B, the number of elements in B and I must be the same: 2 positions, a " +
          section_roots.shape() + " value.");
  into.assign(c_p, Sel(I), section_roots);
}

}  // namespace

ParallelSections sos2psos(const M<double>& SOS_in) {
  Routine r("math/sos2psos", 1, 3);
  M<double> SOS = SOS_in;
  r.step(1);
  const index_t N = SOS.rows();

  r.step(2);
  M<double> p = M<double>::complex_zeros(2, N);
  M<double> z = M<double>::complex_zeros(2, N);
  for (index_t I = 1; I <= N; ++I) {
    store_roots(p, I, roots(SOS(Sel(I), span(4, 6))));
    store_roots(z, I, roots(SOS(Sel(I), span(1, 3))));
  }

  r.step(3);
  // pol(2I-1) = p(1,I), pol(2I) = p(2,I): the columns one after the other.
  const M<double> pol = column(p);
  const M<double> zer = column(z);

  r.step(4);
  // Poles and sections ordered by the same key, |imag| of the pole (of the section's
  // largest pole), largest first: a stable ascending sort reversed, so that equal keys
  // come out in reverse input order in both lists and poles 2I-1, 2I stay with row I.
  const M<double> Is = flipud(sort(abs(imag(pol))).index);
  const M<double> ps = pol(Sel(Is));
  M<double> temp = M<double>::complex_zeros(N, 1);
  for (index_t I = 1; I <= N; ++I) temp.zref(I) = max(p.col(I)).value.z(1);
  const M<double> Js = flipud(sort(abs(imag(temp))).index);
  const M<double> SOSs = SOS(Sel(Js), c_p);
  const M<double> poles = ps;
  SOS = SOSs;

  r.step(5);
  const M<double> K = prod(SOS(c_p, Sel(3))) / prod(SOS(c_p, Sel(6)));

  r.step(6);
  // r(I): the coefficient of 1/(1 - p(I) z^-1) in the partial fractions of the cascade.
  const index_t n_poles = 2 * N;
  std::vector<cplx> res(static_cast<std::size_t>(n_poles));
  const cplx b0_product = prod(SOS(c_p, Sel(1))).z(1);
  const cplx a0_product = prod(SOS(c_p, Sel(4))).z(1);
  const cplx* pl = poles.cx_data();
  const cplx* zr = zer.cx_data();
  for (index_t I = 0; I < n_poles; ++I) {
    cplx num = b0_product;
    for (index_t J = 0; J < n_poles; ++J) num = num * (1.0 - zr[J] / pl[I]);
    cplx den = a0_product;
    for (index_t J = 0; J < n_poles; ++J)
      if (J != I) den = den * (1.0 - pl[J] / pl[I]);
    res[static_cast<std::size_t>(I)] = num / den;
  }

  r.step(7);
  M<double> B = M<double>::complex_zeros(N, 3);
  M<double> A = SOS(c_p, span(4, 6));

  r.step(8);
  // Section I's two poles p1, p2 with residues r1, r2 over its denominator:
  // r1/(1 - p1 z^-1) + r2/(1 - p2 z^-1) = (c0 + c1 z^-1)/((1 - p1 z^-1)(1 - p2 z^-1)),
  // c0 = r1 + r2, c1 = -(r1 p2 + r2 p1). The denominator row is a0 times that product,
  // so the numerator is scaled by the section's a0 as well: the bank then equals the
  // cascade for any a0 (for the usual a0 = 1 the scaling changes nothing).
  for (index_t I = 1; I <= N; ++I) {
    const cplx r1 = res[static_cast<std::size_t>(2 * I - 2)], r2 = res[static_cast<std::size_t>(2 * I - 1)];
    const cplx p1 = pl[2 * I - 2], p2 = pl[2 * I - 1];
    const cplx a0 = A.z(I, 1);
    B.zref(I, 1) = a0 * (r1 + r2);
    B.zref(I, 2) = a0 * -(r1 * p2 + r2 * p1);
  }

  r.step(9);
  return {real(A), real(B), K};
}

}  // namespace sondrel
