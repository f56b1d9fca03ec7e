/*
 * Runs digital filters over signals, interpolates linearly between sample points and removes jumps
 * of whole turns from phase curves. filter and unwrap work along a single row, or else down each
 * column independently, starting afresh each time. filter checks and normalises its coefficients
 * before run_filter, which relies on a leading denominator of 1. interp1 validates its sample
 * points first, because its search and its division depend on them increasing.
 */
#include "sondrel/frame/signal.h"

#include <cmath>
#include <string>
#include <vector>

#include "sondrel/frame/arith.h"
#include "sondrel/frame/error.h"

namespace sondrel {

namespace {

template <typename T>
void run_filter(const std::vector<T>& b, const std::vector<T>& a, const T* x, T* y, index_t n) {
  // Transposed direct form II, the state z holding what the coefficients carry forward.
  const std::size_t order = std::max(a.size(), b.size());
  std::vector<T> z(order, T(0));
  for (index_t k = 0; k < n; ++k) {
    const T xk = x[k];
    // a[0] is taken to be 1 and is not read. With b = 1, a = 1, -0.5 and input 1, 0, 0 the state
    // after each step is 0.5, 0.25, 0.125 and the output 1, 0.5, 0.25.
    const T yk = b[0] * xk + z[0];
    // Ascending j matters: z[j] must still hold the previous sample's value when z[j - 1] is
    // formed. The last state element stays zero, and the shorter coefficient list counts as padded
    // with zeros.
    for (std::size_t j = 1; j < order; ++j)
      z[j - 1] = (j < b.size() ? b[j] * xk : T(0)) + z[j] - (j < a.size() ? a[j] * yk : T(0));
    y[k] = yk;
  }
}

template <typename T>
std::vector<T> coefficients(const M<double>& v) {
  std::vector<T> out;
  for (index_t k = 1; k <= v.numel(); ++k) {
    if constexpr (std::is_same_v<T, double>)
      out.push_back(v.z(k).real());
    else
      out.push_back(v.z(k));
  }
  return out;
}

}  // namespace

M<double> filter(const M<double>& b, const M<double>& a, const M<double>& x) {
  if (!b.is_vector() || !a.is_vector() || b.isempty() || a.isempty())
    raise("filter: the coefficients must be non-empty vectors (b " + b.shape() + ", a " + a.shape() + ").");
  if (a.z(1) == 0.0) raise("filter: the first denominator coefficient must be non-zero.");
  const bool cx = b.is_complex() || a.is_complex() || x.is_complex();
  const bool along_row = x.rows() == 1;
  const index_t len = along_row ? x.cols() : x.rows();
  const index_t cols = along_row ? 1 : x.cols();
  M<double> y(x.rows(), x.cols());
  if (cx) {
    auto bb = coefficients<cplx>(b), aa = coefficients<cplx>(a);
    // Held as a copy, because the loop over aa turns aa[0] itself into 1 and the later elements
    // still need the original divisor.
    const cplx a0 = aa[0];
    for (auto& v : bb) v /= a0;
    for (auto& v : aa) v /= a0;
    // run_filter uses one element type throughout, so real input is widened in a copy.
    M<double> xc = x;
    xc.make_complex();
    y.make_complex();
    for (index_t c = 0; c < cols; ++c) run_filter(bb, aa, xc.cx_data() + c * len, y.cx_data() + c * len, len);
    return y;
  }
  auto bb = coefficients<double>(b), aa = coefficients<double>(a);
  const double a0 = aa[0];
  if (a0 != 1.0) {
    for (auto& v : bb) v /= a0;
    for (auto& v : aa) v /= a0;
  }
  for (index_t c = 0; c < cols; ++c) run_filter(bb, aa, x.re_data() + c * len, y.re_data() + c * len, len);
  return y;
}

M<double> interp1(const M<double>& x, const M<double>& y, const M<double>& xi, std::string_view method) {
  if (method != "linear")
    raise("interp1: only the \"linear\" method is available, not \"" + std::string(method) + "\".");
  if (!x.is_vector() || !y.is_vector() || x.numel() != y.numel())
    raise("interp1: X and Y must be vectors of the same length (X " + x.shape() + ", Y " + y.shape() + ").");
  if (x.numel() < 2) raise("interp1: at least two sample points are needed.");
  const index_t n = x.numel();
  // The breakpoints' real parts and the values as complex, read once; every position
  // below lies within them, so the loop reads the storage directly.
  std::vector<double> xs(static_cast<std::size_t>(n));
  std::vector<cplx> ys(static_cast<std::size_t>(n));
  for (index_t k = 0; k < n; ++k) {
    xs[static_cast<std::size_t>(k)] = x.is_complex() ? x.cx_data()[k].real() : x.re_data()[k];
    ys[static_cast<std::size_t>(k)] = y.is_complex() ? y.cx_data()[k] : cplx(y.re_data()[k], 0.0);
  }
  // Written as a negated comparison so that a NaN sample point is refused as well.
  for (std::size_t k = 1; k < xs.size(); ++k)
    if (!(xs[k] > xs[k - 1])) raise("interp1: the sample points must be strictly increasing.");
  const bool cx = y.is_complex();
  M<double> out =
      cx ? M<double>::uninitialised_complex(xi.rows(), xi.cols()) : M<double>::uninitialised(xi.rows(), xi.cols());
  const double* qr = xi.is_complex() ? nullptr : xi.re_data();
  const cplx* qc = xi.is_complex() ? xi.cx_data() : nullptr;
  double* o_re = cx ? nullptr : out.re_data();
  cplx* o_cx = cx ? out.cx_data() : nullptr;
  for (index_t k = 0; k < xi.numel(); ++k) {
    const double q = qc ? qc[k].real() : qr[k];
    cplx v = std::nan("");
    // Positions outside the sample range, and NaN positions, fail this test and keep the NaN;
    // nothing is extrapolated.
    if (q >= xs[0] && q <= xs[static_cast<std::size_t>(n - 1)]) {
      // The interval holding q: the last j with x(j) <= q, and j < n (positions from 1).
      index_t lo = 1, hi = n;
      // x(lo) <= q holds throughout, and lo ends at n - 1 at most, so x(lo + 1) exists. For x = 0,
      // 1, 3, y = 0, 10, 30 and q = 2, lo becomes 2, t is 0.5 and the result 20. A q on the last
      // point gets t = 1.
      while (hi - lo > 1) {
        index_t mid = (lo + hi) / 2;
        if (xs[static_cast<std::size_t>(mid - 1)] <= q)
          lo = mid;
        else
          hi = mid;
      }
      const double x0 = xs[static_cast<std::size_t>(lo - 1)], x1 = xs[static_cast<std::size_t>(lo)];
      const cplx y0 = ys[static_cast<std::size_t>(lo - 1)], y1 = ys[static_cast<std::size_t>(lo)];
      const double t = (q - x0) / (x1 - x0);
      v = y0 + t * (y1 - y0);
    }
    if (cx)
      o_cx[k] = v;
    else
      o_re[k] = v.real();
  }
  return out;
}

M<double> unwrap(const M<double>& p) {
  M<double> q = real(p);
  const bool along_row = q.rows() == 1;
  const index_t len = along_row ? q.cols() : q.rows();
  const index_t cols = along_row ? 1 : q.cols();
  for (index_t c = 0; c < cols; ++c) {
    double* v = q.re_data() + c * len;
    double offset = 0;
    for (index_t k = 1; k < len; ++k) {
      // v[k - 1] already carries its correction, so the raw v[k] needs the running offset before
      // the two are compared.
      double d = v[k] + offset - v[k - 1];
      // Rounding removes several turns at once if needed. From 3 to -3 the step is -6, which
      // rounds to -1 turn, so the offset becomes 2 pi and the value about 3.28; later samples keep
      // that offset.
      if (d > pi || d < -pi) offset -= 2 * pi * std::round(d / (2 * pi));
      v[k] += offset;
    }
  }
  return q;
}

}  // namespace sondrel
