// Arithmetic, comparisons, logic and element-by-element functions on matrix values.
// A scalar combines with every element; otherwise the shapes must be equal, or the
// operation raises "Matrix dimensions must agree: OP of RxC and RxC.". A result is
// complex when an operand is complex (or a real operation leaves the reals, as the
// square root or logarithm of a negative number does) and stays complex.
#pragma once

#include <cmath>

#include "sondrel/frame/matrix.h"

namespace sondrel {

using Md = M<double>;

// ---- arithmetic -------------------------------------------------------------------------
Md operator+(const Md& a, const Md& b);
Md operator-(const Md& a, const Md& b);
Md operator-(const Md& a);
// Matrix product (a scalar operand scales); inner dimensions must agree.
Md operator*(const Md& a, const Md& b);
Md times(const Md& a, const Md& b);    // .*
Md rdivide(const Md& a, const Md& b);  // ./
// a / b: with a scalar b element-wise; otherwise the solution of x*b = a.
Md operator/(const Md& a, const Md& b);
// a \ b: a square system solved exactly (LU with partial pivoting), least squares for
// a non-square a, element-wise for a scalar a.
Md mldivide(const Md& a, const Md& b);
Md power(const Md& a, const Md& b);   // .^
Md mpower(const Md& a, const Md& b);  // ^ (scalars, or a square matrix to an integer power)

// ---- comparisons and logic (results are 0 or 1; complex compares real parts, except
// == and ~= which compare both parts) -------------------------------------------------------
Md lt(const Md& a, const Md& b);
Md le(const Md& a, const Md& b);
Md gt(const Md& a, const Md& b);
Md ge(const Md& a, const Md& b);
Md eq(const Md& a, const Md& b);
Md ne(const Md& a, const Md& b);
Md and_(const Md& a, const Md& b);
Md or_(const Md& a, const Md& b);
Md not_(const Md& a);

// ---- element by element -------------------------------------------------------------------
Md abs(const Md& x);    // magnitude
Md angle(const Md& x);  // argument in radians
Md conj(const Md& x);
Md real(const Md& x);
Md imag(const Md& x);
Md exp(const Md& x);
Md log(const Md& x);  // natural logarithm; negative reals give complex results
Md log10(const Md& x);
Md cos(const Md& x);
Md sin(const Md& x);
Md tan(const Md& x);
Md atan2(const Md& y, const Md& x);
Md sign(const Md& x);   // -1, 0, 1 (x/|x| for complex)
Md round(const Md& x);  // halves away from zero
Md fix(const Md& x);    // toward zero
Md floor(const Md& x);
Md ceil(const Md& x);
Md rem(const Md& a, const Md& b);  // a - fix(a./b).*b
Md msqrt(const Md& x);             // square root; negative reals give complex results
Md finite(const Md& x);            // 1 where finite

// Sine and cosine of one angle in one call where the compiler offers it (for loops
// that need both). gcc's builtin is kept for gcc, whose results it defines; clang (which
// also defines __GNUC__) takes the two calls.
inline void sin_cos(double x, double& s, double& c) {
#if defined(__GNUC__) && !defined(__clang__)
  __builtin_sincos(x, &s, &c);
#else
  s = std::sin(x);
  c = std::cos(x);
#endif
}

// ---- constants ------------------------------------------------------------------------------
inline constexpr double pi = 3.14159265358979323846;
inline constexpr double eps = 2.220446049250313080847e-16;
inline const cplx i_unit{0.0, 1.0};

}  // namespace sondrel
