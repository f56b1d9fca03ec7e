#include "sondrel/analysis/freqz.h"

#include <cmath>
#include <vector>

#include "sondrel/frame/complex_steps.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

void check_coefficients(const M<double>& c) {
  if (c.isempty() || !c.is_vector()) raise("freqz: the coefficients must be nonempty vectors.");
}

// c as a row of `len` elements, zeros appended.
M<double> padded_row(const M<double>& c, index_t len) {
  M<double> row = transpose(column(c));
  if (row.numel() < len) row.assign(Sel(len), 0.0);
  return row;
}

// The 2N-point transform of c folded onto 2N points (element m added in at position
// 1 + mod(m-1, 2N)), its first N bins. Bin k of it is C(e^jw) at w = pi*(k-1)/N, since
// exp(-j*w*m) repeats every 2N samples at those frequencies.
M<double> folded_bins(const M<double>& c, index_t N) {
  const index_t len = 2 * N;
  M<double> fold = M<double>::complex_zeros(len, 1);
  cplx* out = fold.cx_data();
  for (index_t m = 0; m < c.numel(); ++m) out[m % len] += c.z(m + 1);
  return fft(fold)(span(1, N));
}

// polyval(p, s) at the points s, in the same order of operations: y = p1, then y = y*s + pj.
void horner(const M<double>& p, const cplx* s, index_t n, cplx* out) {
  std::vector<cplx> c(static_cast<std::size_t>(p.numel()));
  for (index_t j = 0; j < p.numel(); ++j) c[static_cast<std::size_t>(j)] = p.z(j + 1);
  for (index_t k = 0; k < n; ++k) {
    cplx y = c[0];
    for (std::size_t j = 1; j < c.size(); ++j) y = detail::product(y, s[k]) + c[j];
    out[k] = y;
  }
}

// x/y as the matrix layer's element-wise division gives it: a real divisor divides both
// parts (keeping infinities and signs), a complex one goes through the complex division.
inline cplx element_quotient(cplx x, cplx y) {
  if (y.imag() == 0.0) return cplx(x.real() / y.real(), x.imag() / y.real());
  return detail::quotient(x, y);
}

}  // namespace

namespace detail {

std::vector<cplx> unit_circle_points(const M<double>& f, double Fs) {
  std::vector<cplx> s(static_cast<std::size_t>(f.numel()));
  const double* fr = f.re_data();
  for (index_t k = 0; k < f.numel(); ++k) {
    // w = 2*pi*f/Fs as the whole-matrix expression forms it; exp(i w) is (cos w, sin w)
    // for a finite w (the exponential of i*w, whose real part is a zero), computed as such.
    const double w = 2 * pi * fr[k] / Fs;
    if (std::isfinite(w)) {
      double sn, cs;
      sin_cos(w, sn, cs);
      s[static_cast<std::size_t>(k)] = cplx(cs, sn);
    } else {
      s[static_cast<std::size_t>(k)] = std::exp(i_unit * cplx(w, 0.0));
    }
  }
  return s;
}

void response_at_points(const M<double>& b, const M<double>& a, const std::vector<cplx>& s, cplx* out) {
  const index_t len = std::max(b.numel(), a.numel()), n = static_cast<index_t>(s.size());
  const M<double> bp = padded_row(b, len), ap = padded_row(a, len);
  std::vector<cplx> den(s.size());
  horner(bp, s.data(), n, out);
  horner(ap, s.data(), n, den.data());
  for (index_t k = 0; k < n; ++k) out[k] = element_quotient(out[k], den[static_cast<std::size_t>(k)]);
}

}  // namespace detail

M<double> freqz(const M<double>& b_in, const M<double>& a_in, const M<double>& f_in, const M<double>& Fs) {
  Routine r("toolbox/signal/freqz", 4, 1);
  const int nargin = r.nargin();
  r.step(1);
  const M<double> b = b_in;
  const M<double> a = nargin >= 2 ? a_in : M<double>(1.0);
  const M<double> f = nargin >= 3 ? f_in : M<double>(512.0);
  check_coefficients(b);
  check_coefficients(a);
  const bool in_hertz = nargin >= 4 && !Fs.isempty();
  if (in_hertz && Fs.is_text()) raise("freqz: the sampling rate must be a number, not a text.");

  if (f.numel() != 1) {
    r.step(2);
    // A frequency list: both coefficient rows of the longer length, evaluated on the
    // unit circle (highest power of z first after the padding).
    M<double> h = M<double>::complex_zeros(f.rows(), f.cols());
    if (in_hertz && !f.is_complex() && !Fs.is_complex() && Fs.numel() == 1) {
      detail::response_at_points(b, a, detail::unit_circle_points(f, Fs.scalar()), h.cx_data());
    } else {
      const M<double> w = in_hertz ? 2 * pi * f / Fs.scalar() : f;
      const M<double> s = exp(i_unit * w);
      std::vector<cplx> points(s.cx_data(), s.cx_data() + s.numel());
      detail::response_at_points(b, a, points, h.cx_data());
    }
    r.step(4);
    return h;
  }

  r.step(3);
  // A point count: N frequencies from 0 up to, not including, the Nyquist frequency.
  const double count = f.scalar();
  if (!(count >= 0) || count != std::floor(count) || count > static_cast<double>(max_elements / 2))
    raise("freqz: the number of points must be a non-negative integer.");
  const index_t N = static_cast<index_t>(count);
  if (N == 0) return M<double>::complex_zeros(0, 1);
  // When 2N >= nb, na the fold is plain zero padding to 2N. Otherwise the wanted bins
  // are the elements 1 + (k-1)*M/N of 2M-point transforms, M = lcm(N, max(nb, na)):
  // the same frequencies, so the 2N-point transforms of the folded coefficients give
  // them without building 2M points (M grows as the product of the two).
  // The bins come as a column already.
  M<double> h = rdivide(folded_bins(b, N), folded_bins(a, N));
  r.step(4);
  return h;
}

}  // namespace sondrel
