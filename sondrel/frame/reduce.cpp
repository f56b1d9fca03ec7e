/*
 * Collapses a vector to one value or a matrix to one value per column, and uses the same run
 * layout to find extremes and to sort. for_each_run turns a shape into contiguous runs; reduce
 * feeds each run to a real or a complex kernel for sum, prod, mean and stdM, while extreme and
 * sort pass their own lambdas because they also need positions. The two-operand max and min go
 * through pairwise, which works element by element without runs. No state is kept between calls.
 */
#include "sondrel/frame/reduce.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "sondrel/frame/error.h"

namespace sondrel {

namespace {

// Calls f(first 1-based position, count, stride) for each run the reduction covers and
// gives the shape of the result.
template <typename F>
void for_each_run(const M<double>& x, index_t& out_rows, index_t& out_cols, F f) {
  // f receives the run's number, its 0-based offset in storage and its length. Columns lie one
  // after another in storage, so a row or column vector is one run of numel() elements.
  if (x.is_vector() && !x.isempty()) {
    out_rows = out_cols = 1;
    f(0, 0, x.numel());
    return;
  }
  // A 0x0 input still makes one empty run, so the kernels decide the result: sum gives 0, prod
  // gives 1 and mean gives 0 / 0, a NaN.
  if (x.rows() == 0 && x.cols() == 0) {
    out_rows = out_cols = 1;
    f(0, 0, 0);
    return;
  }
  // For a 2x3 input the runs start at 0, 2 and 4. A 0x3 input makes three empty runs and a 1x3
  // result; a 3x0 input makes no run and a 1x0 result.
  out_rows = 1;
  out_cols = x.cols();
  for (index_t c = 0; c < x.cols(); ++c) f(c, c * x.rows(), x.rows());
}

template <typename FR, typename FC>
M<double> reduce(const M<double>& x, FR fr, FC fc) {
  index_t r = 0, c = 0;
  // Both kernels return cplx so that one vector serves either case; for real input the imaginary
  // parts are zero and are dropped at the end.
  std::vector<cplx> results;
  for_each_run(x, r, c, [&](index_t, index_t start, index_t n) {
    if (x.is_complex()) {
      results.push_back(fc(x.cx_data() + start, n));
    } else {
      // On empty input the kernel gets null together with n = 0, so its loop never reads the
      // pointer.
      const double* p = x.numel() ? x.re_data() + start : nullptr;
      results.push_back(fr(p, n));
    }
  });
  if (x.is_complex()) {
    M<double> out = M<double>::uninitialised_complex(r, c);
    std::copy(results.begin(), results.end(), out.cx_data());
    return out;
  }
  M<double> out = M<double>::uninitialised(r, c);
  double* o = out.re_data();
  for (std::size_t k = 0; k < results.size(); ++k) o[k] = results[k].real();
  return out;
}

}  // namespace

M<double> sum(const M<double>& x) {
  return reduce(
      x,
      [](const double* p, index_t n) {
        double s = 0;
        for (index_t k = 0; k < n; ++k) s += p[k];
        return cplx(s);
      },
      [](const cplx* p, index_t n) {
        cplx s = 0;
        for (index_t k = 0; k < n; ++k) s += p[k];
        return s;
      });
}

M<double> prod(const M<double>& x) {
  return reduce(
      x,
      [](const double* p, index_t n) {
        double s = 1;
        for (index_t k = 0; k < n; ++k) s *= p[k];
        return cplx(s);
      },
      [](const cplx* p, index_t n) {
        cplx s = 1;
        for (index_t k = 0; k < n; ++k) s *= p[k];
        return s;
      });
}

M<double> mean(const M<double>& x) {
  return reduce(
      x,
      [](const double* p, index_t n) {
        double s = 0;
        for (index_t k = 0; k < n; ++k) s += p[k];
        return cplx(s / static_cast<double>(n));
      },
      [](const cplx* p, index_t n) {
        cplx s = 0;
        for (index_t k = 0; k < n; ++k) s += p[k];
        return s / static_cast<double>(n);
      });
}

M<double> stdM(const M<double>& x) {
  // Two passes: the mean first, then the squared distances from it. std::norm is the squared
  // magnitude, so complex data also gives a real deviation. For 1, 2, 3 the mean is 2, the squares
  // add up to 2 and the result is sqrt(2 / 2) = 1.
  auto sd = [](auto get, index_t n) {
    if (n == 0) return std::nan("");
    // The formula would divide 0 by 0 here and give NaN.
    if (n == 1) return 0.0;
    cplx m = 0;
    for (index_t k = 0; k < n; ++k) m += get(k);
    m /= static_cast<double>(n);
    double s = 0;
    for (index_t k = 0; k < n; ++k) s += std::norm(get(k) - m);
    return std::sqrt(s / static_cast<double>(n - 1));
  };
  M<double> out = reduce(
      x, [&](const double* p, index_t n) { return cplx(sd([p](index_t k) { return cplx(p[k]); }, n)); },
      [&](const cplx* p, index_t n) { return cplx(sd([p](index_t k) { return p[k]; }, n)); });
  // reduce returns complex storage for complex input although each deviation is real, so the real
  // parts are moved into a real value.
  return out.is_complex() ? [&] {
    M<double> r(out.rows(), out.cols());
    for (index_t k = 1; k <= out.numel(); ++k) r(k) = out.z(k).real();
    return r;
  }() : out;
}

namespace {

Extreme extreme(const M<double>& x, bool largest) {
  index_t r = 0, c = 0;
  std::vector<cplx> values;
  std::vector<double> positions;
  const bool cx = x.is_complex();
  bool empty_result = x.isempty();
  const double* re = cx || x.isempty() ? nullptr : x.re_data();
  const cplx* zs = cx ? x.cx_data() : nullptr;
  for_each_run(x, r, c, [&](index_t, index_t start, index_t n) {
    // -1 means that no number has been met in this run, so the first key that is not NaN is taken
    // whatever its size.
    index_t best = -1;
    double best_key = 0;
    for (index_t k = 0; k < n; ++k) {
      const cplx v = cx ? zs[start + k] : cplx(re[start + k]);
      const double key = cx ? std::abs(v) : v.real();
      if (std::isnan(key)) continue;
      // The strict comparison keeps the earlier of two equal keys: the largest of 2, NaN, 5, 5 is
      // found at k = 2 and reported as position 3.
      if (best < 0 || (largest ? key > best_key : key < best_key)) {
        best = k;
        best_key = key;
      }
    }
    // The runs of one input are either all empty or all non-empty, so returning here cannot shift
    // the values against the output columns.
    if (n == 0) return;
    if (best < 0) best = 0;  // all NaN: the first
    values.push_back(cx ? zs[start + best] : cplx(re[start + best]));
    positions.push_back(static_cast<double>(best + 1));
  });
  Extreme e;
  if (empty_result && x.cols() == 0) return {M<double>(), M<double>()};
  e.value = cx ? M<double>::complex_zeros(r, c) : M<double>(r, c);
  e.index = M<double>(r, c);
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (cx)
      e.value.cx_data()[k] = values[k];
    else
      e.value.re_data()[k] = values[k].real();
    e.index.re_data()[k] = positions[k];
  }
  return e;
}

M<double> pairwise(const M<double>& a, const M<double>& b, bool largest) {
  // A scalar operand takes the other's shape, so a scalar with an empty matrix gives an empty
  // result.
  const M<double>& shape = a.is_scalar() ? b : a;
  if (!a.is_scalar() && !b.is_scalar() && (a.rows() != b.rows() || a.cols() != b.cols()))
    raise(std::string("Matrix dimensions must agree: ") + (largest ? "max" : "min") + " of " + a.shape() + " and " +
          b.shape() + ".");
  const bool cx = a.is_complex() || b.is_complex();
  M<double> out = cx ? M<double>::uninitialised_complex(shape.rows(), shape.cols())
                     : M<double>::uninitialised(shape.rows(), shape.cols());
  const auto element = [](const M<double>& v, index_t k) {
    const index_t j = v.is_scalar() ? 0 : k - 1;
    return v.is_complex() ? v.cx_data()[j] : cplx(v.re_data()[j], 0.0);
  };
  for (index_t k = 1; k <= out.numel(); ++k) {
    const cplx x = element(a, k), y = element(b, k);
    // One complex operand is enough to compare both by magnitude: max of -3 and 2i compares 3 with
    // 2 and picks -3.
    const double kx = cx ? std::abs(x) : x.real(), ky = cx ? std::abs(y) : y.real();
    cplx pick;
    // A NaN loses to a number on either side; with two NaNs the result is b's. Equal keys keep a's
    // element.
    if (std::isnan(kx))
      pick = y;
    else if (std::isnan(ky))
      pick = x;
    else
      pick = (largest ? ky > kx : ky < kx) ? y : x;
    if (cx)
      out.cx_data()[k - 1] = pick;
    else
      out.re_data()[k - 1] = pick.real();
  }
  return out;
}

}  // namespace

Extreme max(const M<double>& x) { return extreme(x, true); }
Extreme min(const M<double>& x) { return extreme(x, false); }
M<double> max(const M<double>& a, const M<double>& b) { return pairwise(a, b, true); }
M<double> min(const M<double>& a, const M<double>& b) { return pairwise(a, b, false); }

Sorted sort(const M<double>& x) {
  // Copying x gives the result its shape and complex storage. The elements are then read from x,
  // because s.value is overwritten as the run proceeds.
  Sorted s{x, M<double>(x.rows(), x.cols())};
  index_t r = 0, c = 0;
  const bool cx = x.is_complex();
  auto run = [&](index_t, index_t start, index_t n) {
    std::vector<index_t> perm(static_cast<std::size_t>(n));
    std::iota(perm.begin(), perm.end(), 0);
    const cplx* zs = cx ? x.cx_data() + start : nullptr;
    const double* re = cx ? nullptr : x.re_data() + start;
    auto key = [&](index_t k) { return cx ? std::abs(zs[k]) : re[k]; };
    // NaN sorts last, as the largest value.
    std::stable_sort(perm.begin(), perm.end(), [&](index_t p, index_t q) {
      double kp = key(p), kq = key(q);
      // Testing p first makes two NaNs equivalent, which the strict weak ordering of
      // std::stable_sort requires. For 3, NaN, 1, 3 the values become 1, 3, 3, NaN and the index
      // 3, 1, 4, 2.
      if (std::isnan(kp)) return false;
      if (std::isnan(kq)) return true;
      return kp < kq;
    });
    for (index_t k = 0; k < n; ++k) {
      const index_t from = perm[static_cast<std::size_t>(k)];
      if (cx)
        s.value.cx_data()[start + k] = x.cx_data()[start + from];
      else
        s.value.re_data()[start + k] = x.re_data()[start + from];
      s.index.re_data()[start + k] = static_cast<double>(from + 1);
    }
  };
  if (x.is_vector()) {
    run(0, 0, x.numel());
  } else {
    // r and c are filled but not used, since sorting keeps the input's shape. The index restarts
    // at 1 in each column.
    for_each_run(x, r, c, run);
  }
  return s;
}

double lcm(double a, double b) {
  // NaN fails the first test because it differs from itself, and infinity fails the upper limit.
  // Below 9e15 a double holds every integer exactly, so the casts lose nothing.
  if (a != std::floor(a) || b != std::floor(b) || a < 1 || b < 1 || a > 9e15 || b > 9e15)
    raise("lcm: input arguments must contain positive integers.");
  const auto x = static_cast<long long>(a), y = static_cast<long long>(b);
  return static_cast<double>(x / std::gcd(x, y) * y);
}

}  // namespace sondrel
