/*
 * Carries out arithmetic, comparisons and element-wise functions on real and complex matrices
 * through a few shared templates. The templates settle the result's shape, the repetition of
 * scalars and the choice between real and complex storage, while each public function supplies
 * only the work for one element. Real operands stay on the double path; one complex operand moves
 * the whole operation to the complex path. Power, logarithms and the square root first look for
 * negative reals and, where needed, call themselves again with a complex copy. Products and
 * divisions that are not element-wise go to the linear algebra routines.
 */
#include "sondrel/frame/arith.h"

#include <cmath>
#include <string>

#include "sondrel/frame/complex_steps.h"
#include "sondrel/frame/error.h"
#include "sondrel/frame/linalg.h"

namespace sondrel {

namespace {

// The shape of an element-wise result, or the dimension error naming the operation.
void result_shape(const Md& a, const Md& b, const char* op, index_t& r, index_t& c) {
  // A scalar takes the other operand's shape, even an empty one, so a scalar with a 0x3 value
  // gives 0x3. A row and a column of equal length do not expand into a matrix: 1x3 with 3x1
  // raises.
  if (a.is_scalar()) {
    r = b.rows();
    c = b.cols();
  } else if (b.is_scalar() || (a.rows() == b.rows() && a.cols() == b.cols())) {
    r = a.rows();
    c = a.cols();
  } else {
    raise(std::string("Matrix dimensions must agree: ") + op + " of " + a.shape() + " and " + b.shape() + ".");
  }
}

// Reads the elements of a value as complex, repeating a scalar: the storage and the
// kind looked up once, not per element.
class ComplexReader {
 public:
  // Keeps pointers into x's storage, so x must outlive the reader and must not be resized
  // meanwhile. The stride is 0 for a scalar, which makes every index read element 0.
  explicit ComplexReader(const Md& x)
      : re_(x.is_complex() ? nullptr : x.re_data()),
        cx_(x.is_complex() ? x.cx_data() : nullptr),
        stride_(x.is_scalar() ? 0 : 1) {}
  cplx operator[](index_t k) const { return cx_ ? cx_[k * stride_] : cplx(re_[k * stride_], 0.0); }

 private:
  const double* re_;
  const cplx* cx_;
  index_t stride_;
};

// Uses fr when both operands are real and fc as soon as one is complex. The result's storage
// starts uninitialised, so the loops must write all n elements. For a scalar with a 2x3 matrix n
// is 6, and the scalar's step of 0 reads its single element six times.
template <typename FR, typename FC>
Md binary(const Md& a, const Md& b, const char* op, FR fr, FC fc) {
  index_t r, c;
  result_shape(a, b, op, r, c);
  const index_t n = r * c;
  if (!a.is_complex() && !b.is_complex()) {
    Md out = Md::uninitialised(r, c);
    double* o = out.re_data();
    const double* pa = a.re_data();
    const double* pb = b.re_data();
    const index_t sa = a.is_scalar() ? 0 : 1, sb = b.is_scalar() ? 0 : 1;
    for (index_t k = 0; k < n; ++k) o[k] = fr(pa[k * sa], pb[k * sb]);
    return out;
  }
  Md out = Md::uninitialised_complex(r, c);
  cplx* o = out.cx_data();
  const ComplexReader za(a), zb(b);
  for (index_t k = 0; k < n; ++k) o[k] = fc(za[k], zb[k]);
  return out;
}

// Comparison results are real 0/1 whatever the operands.
template <typename F>
Md compare(const Md& a, const Md& b, const char* op, F f) {
  // Real operands are read as complex with imaginary part 0, so one predicate f serves both kinds.
  index_t r, c;
  result_shape(a, b, op, r, c);
  Md out = Md::uninitialised(r, c);
  double* o = out.re_data();
  const ComplexReader za(a), zb(b);
  for (index_t k = 0; k < r * c; ++k) o[k] = f(za[k], zb[k]) ? 1.0 : 0.0;
  return out;
}

// The result has the same kind as x, so fr must return a real and fc a complex value.
template <typename FR, typename FC>
Md unary(const Md& x, FR fr, FC fc) {
  if (!x.is_complex()) {
    Md out = Md::uninitialised(x.rows(), x.cols());
    const double* p = x.re_data();
    double* o = out.re_data();
    for (index_t k = 0; k < x.numel(); ++k) o[k] = fr(p[k]);
    return out;
  }
  Md out = Md::uninitialised_complex(x.rows(), x.cols());
  const cplx* p = x.cx_data();
  cplx* o = out.cx_data();
  for (index_t k = 0; k < x.numel(); ++k) o[k] = fc(p[k]);
  return out;
}

// Real-valued result from either kind of input.
template <typename FR, typename FC>
Md unary_to_real(const Md& x, FR fr, FC fc) {
  Md out = Md::uninitialised(x.rows(), x.cols());
  double* o = out.re_data();
  if (!x.is_complex()) {
    const double* p = x.re_data();
    for (index_t k = 0; k < x.numel(); ++k) o[k] = fr(p[k]);
  } else {
    const cplx* p = x.cx_data();
    for (index_t k = 0; k < x.numel(); ++k) o[k] = fc(p[k]);
  }
  return out;
}

// A negative zero and NaN do not count as negative, so they stay on the real path. The false for
// complex input is what ends the second call of log, log10 and msqrt.
bool any_negative(const Md& x) {
  if (x.is_complex()) return false;
  const double* p = x.re_data();
  for (index_t k = 0; k < x.numel(); ++k)
    if (p[k] < 0) return true;
  return false;
}

// Gives the same values with imaginary parts of 0, keeping the shape and the text mark.
Md as_complex(const Md& x) {
  if (x.is_complex()) return x;
  Md y = Md::uninitialised_complex(x.rows(), x.cols());
  const double* p = x.re_data();
  cplx* o = y.cx_data();
  for (index_t k = 0; k < x.numel(); ++k) o[k] = cplx(p[k], 0.0);
  y.set_text(x.is_text());
  return y;
}

// The finite test is needed because infinity equals its own floor.
bool is_integer(double v) { return std::isfinite(v) && v == std::floor(v); }

}  // namespace

Md operator+(const Md& a, const Md& b) {
  return binary(
      a, b, "plus", [](double x, double y) { return x + y; }, [](cplx x, cplx y) { return x + y; });
}

Md operator-(const Md& a, const Md& b) {
  return binary(
      a, b, "minus", [](double x, double y) { return x - y; }, [](cplx x, cplx y) { return x - y; });
}

// Negation turns 0 into -0, which subtracting from 0 would not do.
Md operator-(const Md& a) {
  Md out = unary(
      a, [](double x) { return -x; }, [](cplx x) { return -x; });
  return out;
}

Md times(const Md& a, const Md& b) {
  return binary(
      a, b, "times", [](double x, double y) { return x * y; }, [](cplx x, cplx y) { return x * y; });
}

Md rdivide(const Md& a, const Md& b) {
  return binary(
      a, b, "rdivide", [](double x, double y) { return x / y; },
      [](cplx x, cplx y) {
        // Division by a real keeps infinities and signs as the real division does.
        if (y.imag() == 0.0) return cplx(x.real() / y.real(), x.imag() / y.real());
        // Reached when the divisor's imaginary part is nonzero or NaN.
        return detail::quotient(x, y);
      });
}

Md operator*(const Md& a, const Md& b) {
  if (a.is_scalar() || b.is_scalar()) return times(a, b);
  return mtimes(a, b);
}

// Only a scalar divisor works element by element; a scalar divided by a matrix goes to mrdivide.
Md operator/(const Md& a, const Md& b) {
  if (b.is_scalar()) return rdivide(a, b);
  return mrdivide(a, b);
}

Md mldivide(const Md& a, const Md& b) {
  if (a.is_scalar()) return rdivide(b, a);
  return solve(a, b);
}

// Negative bases with a fractional exponent need the complex path, since std::pow on doubles would
// give NaN. The test covers all exponents, not matching pairs: [-8 4] .^ [2 0.5] becomes complex
// although both results, 64 and 2, have no imaginary part. An infinite exponent counts as
// fractional here.
Md power(const Md& a, const Md& b) {
  bool leaves_reals = false;
  if (!a.is_complex() && !b.is_complex() && any_negative(a)) {
    index_t r, c;
    result_shape(a, b, "power", r, c);
    const double* pb = b.re_data();
    for (index_t k = 0; k < b.numel() && !leaves_reals; ++k) leaves_reals = !is_integer(pb[k]);
  }
  // The copy is complex, so the second call skips the scan and goes straight to binary.
  if (leaves_reals) return power(as_complex(a), b);
  return binary(
      a, b, "power", [](double x, double y) { return std::pow(x, y); },
      [](cplx x, cplx y) {
        if (y.imag() == 0.0 && is_integer(y.real()) && std::abs(y.real()) <= 64) {
          // Integer powers by repeated products, as exact as the reals allow.
          int n = static_cast<int>(y.real());
          // A negative exponent inverts the base once and then multiplies: 2 to the power -3 is
          // 0.5 three times, 0.125. An exponent of 0 leaves r at 1 for any x, zero included.
          cplx r = 1.0, base = n < 0 ? 1.0 / x : x;
          for (int k = 0; k < std::abs(n); ++k) r *= base;
          return r;
        }
        return std::pow(x, y);
      });
}

Md mpower(const Md& a, const Md& b) {
  if (a.is_scalar() && b.is_scalar()) return power(a, b);
  // The scalar test comes first, so the exponent's element is read only when there is exactly one.
  // A scalar raised to a matrix is refused here.
  if (!b.is_scalar() || b.is_complex() || !is_integer(b.re_data()[0]))
    raise("mpower: only a square matrix to an integer power is supported (" + a.shape() + " ^ " + b.shape() + ").");
  if (a.rows() != a.cols()) raise("Inputs must be a scalar and a square matrix: mpower of " + a.shape() + ".");
  long n = static_cast<long>(b.re_data()[0]);
  // A negative power inverts a once and multiplies the inverse |n| times; a power of 0 returns the
  // identity matrix. The number of products grows in step with |n|.
  Md base = n < 0 ? inv(a) : a;
  Md result = Md::eye(a.rows());
  for (long k = 0; k < std::labs(n); ++k) result = mtimes(result, base);
  return result;
}

// ---- comparisons and logic ------------------------------------------------------------------

Md lt(const Md& a, const Md& b) {
  // A NaN real part makes all four ordering comparisons give 0, so the negation of lt is not the
  // same as ge.
  return compare(a, b, "lt", [](cplx x, cplx y) { return x.real() < y.real(); });
}
Md le(const Md& a, const Md& b) {
  return compare(a, b, "le", [](cplx x, cplx y) { return x.real() <= y.real(); });
}
Md gt(const Md& a, const Md& b) {
  return compare(a, b, "gt", [](cplx x, cplx y) { return x.real() > y.real(); });
}
Md ge(const Md& a, const Md& b) {
  return compare(a, b, "ge", [](cplx x, cplx y) { return x.real() >= y.real(); });
}
Md eq(const Md& a, const Md& b) {
  // NaN equals nothing, itself included, so eq gives 0 and ne gives 1 for it.
  return compare(a, b, "eq", [](cplx x, cplx y) { return x == y; });
}
Md ne(const Md& a, const Md& b) {
  return compare(a, b, "ne", [](cplx x, cplx y) { return x != y; });
}
Md and_(const Md& a, const Md& b) {
  // A complex number counts as true when either part is nonzero, and NaN counts as true as well.
  return compare(a, b, "and", [](cplx x, cplx y) { return x != 0.0 && y != 0.0; });
}
Md or_(const Md& a, const Md& b) {
  return compare(a, b, "or", [](cplx x, cplx y) { return x != 0.0 || y != 0.0; });
}
Md not_(const Md& a) {
  // The scalar zero only lets compare take a's shape; the predicate ignores it.
  return compare(a, Md(0.0), "not", [](cplx x, cplx) { return x == 0.0; });
}

// ---- element by element ----------------------------------------------------------------------

Md abs(const Md& x) {
  return unary_to_real(
      x, [](double v) { return std::fabs(v); }, [](cplx v) { return std::abs(v); });
}
Md angle(const Md& x) {
  // For a real value this gives 0 when positive and pi when negative.
  return unary_to_real(
      x, [](double v) { return std::atan2(0.0, v); }, [](cplx v) { return std::arg(v); });
}
Md conj(const Md& x) {
  return unary(
      x, [](double v) { return v; }, [](cplx v) { return std::conj(v); });
}
Md real(const Md& x) {
  return unary_to_real(
      x, [](double v) { return v; }, [](cplx v) { return v.real(); });
}
Md imag(const Md& x) {
  return unary_to_real(
      x, [](double) { return 0.0; }, [](cplx v) { return v.imag(); });
}
Md exp(const Md& x) {
  return unary(
      x, [](double v) { return std::exp(v); }, [](cplx v) { return std::exp(v); });
}
Md log(const Md& x) {
  // One negative element makes the whole result complex: [-1 1] gives pi times i and 0. A zero
  // stays real and gives -Inf.
  if (any_negative(x)) return log(as_complex(x));
  return unary(
      x, [](double v) { return std::log(v); }, [](cplx v) { return std::log(v); });
}
Md log10(const Md& x) {
  if (any_negative(x)) return log10(as_complex(x));
  return unary(
      x, [](double v) { return std::log10(v); }, [](cplx v) { return std::log10(v); });
}
Md cos(const Md& x) {
  return unary(
      x, [](double v) { return std::cos(v); }, [](cplx v) { return std::cos(v); });
}
Md sin(const Md& x) {
  return unary(
      x, [](double v) { return std::sin(v); }, [](cplx v) { return std::sin(v); });
}
Md tan(const Md& x) {
  return unary(
      x, [](double v) { return std::tan(v); }, [](cplx v) { return std::tan(v); });
}
Md atan2(const Md& y, const Md& x) {
  // Taking the real parts first keeps binary on its real path; the complex function is there
  // because the template requires one.
  Md out = binary(
      real(y), real(x), "atan2", [](double a, double b) { return std::atan2(a, b); },
      [](cplx a, cplx b) { return cplx(std::atan2(a.real(), b.real())); });
  return out;
}
Md sign(const Md& x) {
  // A real NaN falls through to the last case and comes back as NaN. The zero test for complex
  // values avoids 0/0; 3+4i gives 0.6+0.8i.
  return unary(
      x, [](double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : (v == 0 ? 0.0 : v)); },
      [](cplx v) { return v == 0.0 ? cplx(0.0) : v / std::abs(v); });
}
Md round(const Md& x) {
  return unary(
      x, [](double v) { return std::round(v); },
      [](cplx v) { return cplx(std::round(v.real()), std::round(v.imag())); });
}
Md fix(const Md& x) {
  return unary(
      x, [](double v) { return std::trunc(v); },
      [](cplx v) { return cplx(std::trunc(v.real()), std::trunc(v.imag())); });
}
Md floor(const Md& x) {
  return unary(
      x, [](double v) { return std::floor(v); },
      [](cplx v) { return cplx(std::floor(v.real()), std::floor(v.imag())); });
}
Md ceil(const Md& x) {
  return unary(
      x, [](double v) { return std::ceil(v); }, [](cplx v) { return cplx(std::ceil(v.real()), std::ceil(v.imag())); });
}
Md rem(const Md& a, const Md& b) {
  // Imaginary parts are dropped before the division. The result takes the sign of the first
  // operand, so -7 and 3 give -1, and a divisor of 0 gives NaN.
  return binary(
      real(a), real(b), "rem", [](double x, double y) { return std::fmod(x, y); },
      [](cplx x, cplx y) { return cplx(std::fmod(x.real(), y.real())); });
}
Md msqrt(const Md& x) {
  // As with log, one negative element makes all results complex: [-4 9] gives 2i and 3+0i.
  if (any_negative(x)) return msqrt(as_complex(x));
  return unary(
      x, [](double v) { return std::sqrt(v); }, [](cplx v) { return std::sqrt(v); });
}
Md finite(const Md& x) {
  return unary_to_real(
      x, [](double v) { return std::isfinite(v) ? 1.0 : 0.0; },
      [](cplx v) { return std::isfinite(v.real()) && std::isfinite(v.imag()) ? 1.0 : 0.0; });
}

}  // namespace sondrel
