#include "sondrel/analysis/idealtf.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
#include "sondrel/frame/complex_steps.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

// freqz(b, a, f, Fs) of both roll-off filters at the same frequencies, multiplied: the
// numbers of steps 2 and 4, with exp(i w) formed once and no temporaries.
bool direct_response(const M<double>& f, const M<double>& Fs) {
  return f.numel() != 1 && !f.is_complex() && Fs.numel() == 1 && !Fs.is_complex() && !Fs.is_text();
}

// A user curve that interp1 takes without complaint: real vectors of the same length, at
// least two points, strictly increasing breakpoints.
bool plain_curve(const M<double>& IdealF, const M<double>& IdealA) {
  if (IdealF.is_complex() || IdealA.is_complex() || !IdealF.is_vector() || !IdealA.is_vector() ||
      IdealF.numel() != IdealA.numel() || IdealF.numel() < 2)
    return false;
  const double* x = IdealF.re_data();
  for (index_t k = 1; k < IdealF.numel(); ++k)
    if (!(x[k] > x[k - 1])) return false;
  return true;
}

// One roll-off filter as freqz evaluates it on a frequency list: both coefficient rows
// real and padded with zeros to the longer length.
struct PaddedFilter {
  std::vector<double> b, a;
};

bool real_design(const ButterResult& d) {
  return !d.num.is_complex() && !d.den.is_complex() && d.num.is_vector() && d.den.is_vector() && !d.num.isempty() &&
         !d.den.isempty();
}

PaddedFilter padded(const ButterResult& d) {
  const std::size_t len = static_cast<std::size_t>(std::max(d.num.numel(), d.den.numel()));
  PaddedFilter p{std::vector<double>(d.num.re_data(), d.num.re_data() + d.num.numel()),
                 std::vector<double>(d.den.re_data(), d.den.re_data() + d.den.numel())};
  p.b.resize(len, 0.0);
  p.a.resize(len, 0.0);
  return p;
}

// polyval(c, s) in freqz's order of operations: y = c1, then y = y*s + cj, the real
// coefficients taken as complex numbers with a zero imaginary part.
inline cplx horner_at(const std::vector<double>& c, cplx s) {
  cplx y(c[0], 0.0);
  for (std::size_t j = 1; j < c.size(); ++j) {
    const cplx p = detail::product(y, s);
    y = cplx(p.real() + c[j], p.imag() + 0.0);
  }
  return y;
}

// B(s)/A(s) as freqz divides: a real divisor divides both parts, a complex one goes
// through the complex division.
inline cplx response_at(const PaddedFilter& h, cplx s) {
  const cplx x = horner_at(h.b, s), y = horner_at(h.a, s);
  if (y.imag() == 0.0) return cplx(x.real() / y.real(), x.imag() / y.real());
  return detail::quotient(x, y);
}

// The user curve in dB at q: interp1's linear interpolation (the last breakpoint at or
// below q, y0 + t (y1 - y0); NaN outside the breakpoints).
inline double curve_db(const double* x, const double* y, index_t n, double q) {
  if (!(q >= x[0] && q <= x[n - 1])) return std::nan("");
  index_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const index_t mid = (lo + hi + 2) / 2 - 1;  // interp1's (lo + hi)/2 on positions from 1
    if (x[mid] <= q)
      lo = mid;
    else
      hi = mid;
  }
  const double t = (q - x[lo]) / (x[lo + 1] - x[lo]);
  return y[lo] + t * (y[lo + 1] - y[lo]);
}

// Steps 2 and 4 to 7 at once, element by element, for a real frequency list and a plain
// curve: exp(i w) as freqz forms it, both roll-off responses and their product, the
// curve's gain and the magnitude, each with the operations of the whole-matrix steps.
// The power is taken again only when its argument changes (a flat stretch of the curve
// gives the same argument bin after bin, the default flat curve everywhere).
M<double> rolled_off_curve(const M<double>& f, double Fs, const PaddedFilter& h2, const PaddedFilter& h4,
                           const M<double>& IdealF, const M<double>& IdealA) {
  const double* x = IdealF.re_data();
  const double* y = IdealA.re_data();
  const index_t n = IdealF.numel();
  const double* q = f.re_data();
  M<double> out = M<double>::uninitialised(f.rows(), f.cols());
  double* o = out.re_data();
  double last_exponent = 0, gain = 0;
  bool have_gain = false;
  for (index_t k = 0; k < f.numel(); ++k) {
    const double w = 2 * pi * q[k] / Fs;
    cplx s;
    if (std::isfinite(w)) {
      double sn, cs;
      sin_cos(w, sn, cs);
      s = cplx(cs, sn);
    } else {
      s = std::exp(i_unit * cplx(w, 0.0));
    }
    const cplx h = detail::product(response_at(h2, s), response_at(h4, s));
    const double exponent = curve_db(x, y, n, q[k]) / 20;
    if (!have_gain || std::bit_cast<std::uint64_t>(exponent) != std::bit_cast<std::uint64_t>(last_exponent)) {
      gain = std::pow(10.0, exponent);
      last_exponent = exponent;
      have_gain = true;
    }
    o[k] = std::abs(detail::product(h, cplx(gain, 0.0)));
  }
  return out;
}

}  // namespace

M<double> IdealTF(const M<double>& CornerF, const M<double>& Fs, const M<double>& f, const M<double>& IdealF,
                  const M<double>& IdealA) {
  Routine r("math/IdealTF", 5, 1);
  const M<double> high = M<double>::text("high");
  // Without tracing, where freqz's own entries would show, the two responses are formed
  // directly (the same numbers as the two freqz calls and their product).
  const bool direct = !tracing() && direct_response(f, Fs);
  r.step(1);
  set_argcounts(3, 2);
  const ButterResult first = butter(2, CornerF / (Fs / 2), {high});
  if (direct && plain_curve(IdealF, IdealA)) {
    // Both designs first (freqz raises nothing on this path), then every bin at once.
    r.step(2);
    r.step(3);
    set_argcounts(3, 2);
    const ButterResult second = butter(4, 0.5 * CornerF / (Fs / 2), {high});
    if (real_design(first) && real_design(second)) {
      r.step(4);
      r.step(5);
      r.step(6);
      r.step(7);
      return rolled_off_curve(f, Fs.scalar(), padded(first), padded(second), IdealF, IdealA);
    }
  }
  M<double> BITF1 = first.num, AITF1 = first.den;
  r.step(2);
  M<double> ITF1;
  std::vector<cplx> points;
  if (direct) {
    points = detail::unit_circle_points(f, Fs.scalar());
    ITF1 = M<double>::complex_zeros(f.rows(), f.cols());
    detail::response_at_points(BITF1, AITF1, points, ITF1.cx_data());
  } else {
    set_argcounts(4, 1);
    ITF1 = freqz(BITF1, AITF1, f, Fs);
  }
  r.step(3);
  set_argcounts(3, 2);
  ButterResult design = butter(4, 0.5 * CornerF / (Fs / 2), {high});
  BITF1 = design.num;
  AITF1 = design.den;
  r.step(4);
  if (direct) {
    std::vector<cplx> h4(points.size());
    detail::response_at_points(BITF1, AITF1, points, h4.data());
    cplx* h = ITF1.cx_data();
    for (std::size_t k = 0; k < h4.size(); ++k) h[k] = h[k] * h4[k];
  } else {
    set_argcounts(4, 1);
    ITF1 = times(ITF1, freqz(BITF1, AITF1, f, Fs));
  }
  r.step(5);
  M<double> ITF2 = interp1(IdealF, IdealA, f, "linear");
  r.step(6);
  ITF2 = power(10.0, ITF2 / 20);
  r.step(7);
  return abs(times(ITF1, ITF2));
}

}  // namespace sondrel
