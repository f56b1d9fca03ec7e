/*
 * Builds ranges, joins and rearranges matrices, and answers questions about their elements,
 * returning new values and leaving the arguments untouched. Most routines copy directly between
 * column-major buffers, so an element at 0-based row r and column c sits at c * rows + r. hcat and
 * vcat share concatenate, the two transposes share transposed, and find, istrue and the vector
 * case of any share the any_element scan. Real and complex storage are handled on separate paths,
 * and a result is complex when an input it is built from is.
 */
#include "sondrel/frame/shape.h"

#include <cmath>
#include <string>
#include <vector>

#include "sondrel/frame/error.h"

namespace sondrel {

M<double> colon(double a, double b) { return colon(a, 1.0, b); }

M<double> colon(double a, double step, double b) {
  if (!std::isfinite(a) || !std::isfinite(step) || !std::isfinite(b)) {
    // NaN is tested before the infinities, so a range with both a NaN and an infinite end gives
    // NaN and does not raise.
    if (std::isnan(a) || std::isnan(step) || std::isnan(b)) return M<double>(std::nan(""));
    // Between finite ends an infinite step goes past the end at once: a alone, when the
    // range runs the right way.
    if (std::isfinite(a) && std::isfinite(b)) return (step > 0 ? b >= a : b <= a) ? M<double>(a) : M<double>(1, 0);
    raise("colon: a range with an infinite end cannot be held.");
  }
  if (step == 0 || (step > 0 && b < a) || (step < 0 && b > a)) return M<double>(1, 0);
  // The count with a tolerance, so 0:0.1:1 holds 11 values.
  const double span = (b - a) / step;
  // The tolerance absorbs rounding in the division: for 0:0.1:0.3 the span comes out just below 3,
  // and without it the floor would drop the last value. With it the count is 4.
  const double n = std::floor(span + span * 1e-10 + 1e-10) + 1;
  // Casting a double beyond the integer's range is undefined, so such a count is passed on as -1.
  // The check has to come before the allocation.
  check_allocation(1, n > 9e18 ? index_t(-1) : static_cast<index_t>(n), "colon");
  M<double> out = M<double>::uninitialised(1, static_cast<index_t>(n));
  double* o = out.re_data();
  // Counted from both ends, so the last value is b exactly when the range lands on it.
  const index_t count = out.numel();
  const double last = a + static_cast<double>(count - 1) * step;
  // For 0:0.1:0.3 the computed last value is slightly above 0.3; being within 1e-10 of a step, it
  // is replaced by 0.3 itself. The second half of the loop then counts back from there, giving 0.3
  // - 0.1 at k = 2.
  const double end = std::fabs(last - b) <= std::fabs(step) * 1e-10 ? b : last;
  for (index_t k = 0; k < count; ++k)
    o[k] = 2 * k < count ? a + static_cast<double>(k) * step : end - static_cast<double>(count - 1 - k) * step;
  return out;
}

namespace {

bool any_complex(std::initializer_list<M<double>> parts) {
  for (const auto& p : parts)
    if (p.is_complex()) return true;
  return false;
}

bool all_text(std::initializer_list<M<double>> parts) {
  bool any = false;
  for (const auto& p : parts) {
    if (p.rows() == 0 && p.cols() == 0) continue;
    if (!p.is_text()) return false;
    any = true;
  }
  return any;
}

// [a, b, ...] (vertical false) and [a; b; ...] (vertical true): every nonempty part
// shares the other dimension; each part's columns are copied whole into place.
M<double> concatenate(std::initializer_list<M<double>> parts, bool vertical) {
  const char* op = vertical ? "vertical concatenation" : "horizontal concatenation";
  // shared is the dimension that must agree, -1 until a part sets it; along adds up the other one.
  // Only 0x0 parts are skipped, so a 1x0 part still takes part in the agreement check.
  index_t shared = -1, along = 0;
  const M<double>* first = nullptr;
  for (const auto& p : parts) {
    if (p.rows() == 0 && p.cols() == 0) continue;
    const index_t s = vertical ? p.cols() : p.rows();
    if (shared < 0) {
      shared = s;
      first = &p;
    } else if (s != shared) {
      raise(std::string("Dimensions of matrices being concatenated are not consistent: ") + op + " of " +
            first->shape() + " and " + p.shape() + ".");
    }
    along += vertical ? p.rows() : p.cols();
  }
  if (shared < 0) return M<double>();
  const index_t rows = vertical ? along : shared, cols = vertical ? shared : along;
  check_allocation(rows, cols, op);
  const bool cx = any_complex(parts);
  // Every element is written below: each nonempty part covers its own block.
  M<double> out = cx ? M<double>::uninitialised_complex(rows, cols) : M<double>::uninitialised(rows, cols);
  index_t at = 0;
  for (const auto& p : parts) {
    if (p.rows() == 0 && p.cols() == 0) continue;
    for (index_t c = 0; c < p.cols(); ++c) {
      // Offset of the part's column c in the result. Stacking a 1x2 on a 2x2 gives rows = 3, and
      // the second part (at = 1) puts its columns at 1 and 4. Side by side, at counts whole
      // columns instead.
      const index_t dest = (vertical ? c : at + c) * rows + (vertical ? at : 0);
      if (!cx) {
        std::copy(p.re_data() + c * p.rows(), p.re_data() + (c + 1) * p.rows(), out.re_data() + dest);
      } else if (p.is_complex()) {
        std::copy(p.cx_data() + c * p.rows(), p.cx_data() + (c + 1) * p.rows(), out.cx_data() + dest);
      } else {
        const double* from = p.re_data() + c * p.rows();
        cplx* to = out.cx_data() + dest;
        for (index_t i = 0; i < p.rows(); ++i) to[i] = cplx(from[i], 0.0);
      }
    }
    at += vertical ? p.rows() : p.cols();
  }
  // The result is text only if each part other than 0x0 is text; a single numeric part makes it
  // numeric.
  out.set_text(all_text(parts));
  return out;
}

}  // namespace

M<double> hcat(std::initializer_list<M<double>> parts) { return concatenate(parts, false); }
M<double> vcat(std::initializer_list<M<double>> parts) { return concatenate(parts, true); }

namespace {

M<double> transposed(const M<double>& x, bool conjugate) {
  M<double> out = x.is_complex() ? M<double>::uninitialised_complex(x.cols(), x.rows())
                                 : M<double>::uninitialised(x.cols(), x.rows());
  if (x.is_complex()) {
    const cplx* s = x.cx_data();
    cplx* o = out.cx_data();
    for (index_t c = 0; c < x.cols(); ++c)
      for (index_t r = 0; r < x.rows(); ++r) {
        cplx v = s[c * x.rows() + r];
        // The result has x.cols() rows, so the roles in the offset swap: in a 2x3 input the
        // element at r = 0, c = 2 moves from offset 4 to offset 2.
        o[r * x.cols() + c] = conjugate ? std::conj(v) : v;
      }
  } else {
    const double* s = x.re_data();
    double* o = out.re_data();
    for (index_t c = 0; c < x.cols(); ++c)
      for (index_t r = 0; r < x.rows(); ++r) o[r * x.cols() + c] = s[c * x.rows() + r];
  }
  out.set_text(x.is_text());
  return out;
}

}  // namespace

M<double> transpose(const M<double>& x) { return transposed(x, false); }
M<double> ctranspose(const M<double>& x) { return transposed(x, true); }

M<double> fliplr(const M<double>& x) {
  // Without columns there is no last index for the descending span to start from.
  if (x.cols() == 0) return x;
  return x(c_p, span(x.cols(), -1, 1));
}

M<double> flipud(const M<double>& x) {
  if (x.rows() == 0) return x;
  return x(span(x.rows(), -1, 1), c_p);
}

M<double> diag(const M<double>& x) {
  if (x.is_vector()) {
    const index_t n = x.numel();
    M<double> out(n, n);
    // The storage must be complex before zref writes into it.
    if (x.is_complex()) out.make_complex();
    for (index_t k = 1; k <= n; ++k) {
      if (x.is_complex())
        out.zref(k, k) = x.z(k);
      else
        out(k, k) = x(k);
    }
    return out;
  }
  // The diagonal ends at the shorter side: a 3x2 input gives the two elements at (1, 1) and (2,
  // 2).
  const index_t n = std::min(x.rows(), x.cols());
  M<double> out(n, 1);
  if (x.is_complex()) out.make_complex();
  for (index_t k = 1; k <= n; ++k) {
    if (x.is_complex())
      out.zref(k) = x.z(k, k);
    else
      out(k) = x(k, k);
  }
  return out;
}

M<double> column(const M<double>& x) { return x(c_p); }

namespace {

// Calls f(k, v) for every element v of x, read as complex, k its 1-based position: the
// storage looked up once.
template <typename F>
bool any_element(const M<double>& x, F f) {
  const index_t n = x.numel();
  if (x.is_complex()) {
    const cplx* p = x.cx_data();
    for (index_t k = 0; k < n; ++k)
      if (f(k + 1, p[k])) return true;
  } else {
    const double* p = x.re_data();
    for (index_t k = 0; k < n; ++k)
      if (f(k + 1, cplx(p[k], 0.0))) return true;
  }
  return false;
}

}  // namespace

M<double> find(const M<double>& x) {
  std::vector<double> pos;
  // Returning false keeps the scan going to the end. NaN differs from zero, so its position is
  // listed too, whereas any() does not count it.
  any_element(x, [&](index_t k, cplx v) {
    if (v != 0.0) pos.push_back(static_cast<double>(k));
    return false;
  });
  if (x.is_row() && x.numel() > 0) return M<double>::row(pos);
  if (pos.empty() && x.isempty()) return M<double>(0, x.rows() == 1 ? 0 : 1);
  return M<double>::col(pos);
}

M<double> any(const M<double>& x) {
  // An empty input has no element to satisfy the test and gives 0.
  if (x.is_vector() || x.isempty())
    return M<double>(any_element(x, [](index_t, cplx v) { return v != 0.0 && !std::isnan(v.real()); }) ? 1.0 : 0.0);
  M<double> out(1, x.cols());
  for (index_t c = 1; c <= x.cols(); ++c)
    for (index_t r = 1; r <= x.rows(); ++r)
      if (x.z(r, c) != 0.0 && !std::isnan(x.z(r, c).real())) {
        out(c) = 1.0;
        break;
      }
  return out;
}

// NaN equals nothing, so a matrix holding one is not equal to itself. Shapes count even without
// elements: 0x0 and 1x0 differ. A real and a complex value are equal where the imaginary parts are
// zero.
bool isequal(const M<double>& a, const M<double>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  if (!a.is_complex() && !b.is_complex()) {
    const double *p = a.re_data(), *q = b.re_data();
    for (index_t k = 0; k < a.numel(); ++k)
      if (p[k] != q[k]) return false;
    return true;
  }
  for (index_t k = 1; k <= a.numel(); ++k)
    if (a.z(k) != b.z(k)) return false;
  return true;
}

bool istrue(const M<double>& x) {
  if (x.isempty()) return false;
  // Searches for a zero and negates the answer, so 1, 0, 2 stops at the second element and gives
  // false. A NaN counts as nonzero.
  return !any_element(x, [](index_t, cplx v) { return v == 0.0; });
}

}  // namespace sondrel
