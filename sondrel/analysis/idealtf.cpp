#include "sondrel/analysis/idealtf.h"

#include <cmath>
#include <vector>

#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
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

// Steps 5 to 7 at once for a plain curve: |ITF1 .* 10.^(interp1(IdealF, IdealA, f)/20)|
// with the operations of interp1's linear interpolation (the last breakpoint at or below
// the frequency, y0 + t (y1 - y0); NaN outside the breakpoints), the division by 20, the
// power and the product with the complex response, element by element.
M<double> shaped_magnitude(const M<double>& ITF1, const M<double>& IdealF, const M<double>& IdealA,
                           const M<double>& f) {
  const double* x = IdealF.re_data();
  const double* y = IdealA.re_data();
  const index_t n = IdealF.numel();
  const double* q = f.re_data();
  const cplx* h = ITF1.cx_data();
  M<double> out(f.rows(), f.cols());
  double* o = out.re_data();
  for (index_t k = 0; k < f.numel(); ++k) {
    double v = std::nan("");
    if (q[k] >= x[0] && q[k] <= x[n - 1]) {
      index_t lo = 0, hi = n - 1;
      while (hi - lo > 1) {
        const index_t mid = (lo + hi + 2) / 2 - 1;  // interp1's (lo + hi)/2 on positions from 1
        if (x[mid] <= q[k])
          lo = mid;
        else
          hi = mid;
      }
      const double t = (q[k] - x[lo]) / (x[lo + 1] - x[lo]);
      v = y[lo] + t * (y[lo + 1] - y[lo]);
    }
    o[k] = std::abs(h[k] * cplx(std::pow(10.0, v / 20), 0.0));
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
  ButterResult design = butter(2, CornerF / (Fs / 2), {high});
  M<double> BITF1 = design.num, AITF1 = design.den;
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
  design = butter(4, 0.5 * CornerF / (Fs / 2), {high});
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
  if (direct && plain_curve(IdealF, IdealA)) {
    r.step(5);
    r.step(6);
    r.step(7);
    return shaped_magnitude(ITF1, IdealF, IdealA, f);
  }
  r.step(5);
  M<double> ITF2 = interp1(IdealF, IdealA, f, "linear");
  r.step(6);
  ITF2 = power(10.0, ITF2 / 20);
  r.step(7);
  return abs(times(ITF1, ITF2));
}

}  // namespace sondrel
