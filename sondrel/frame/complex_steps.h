// Complex products and quotients written out, giving bit for bit what the compiler's own
// complex operators give (and falling back to them wherever they would take another
// route), so that loops over many elements keep the inline arithmetic instead of a
// library call per element.
//
//   cplx y = detail::product(a, b);   // == a * b, every bit, for any a, b
//   cplx q = detail::quotient(a, b);  // == a / b, every bit, for any a, b
//
// product: (ar*br - ai*bi, ar*bi + ai*br); when both parts come out NaN the operator
// itself is called, which recovers the infinities. quotient: for operands whose parts
// lie within [1e-75, 1e75] (or are zero) and a divisor that is not zero, the scaled
// division by the larger part of the divisor (Smith's method) in the operation order of
// the compiler's run-time routine, whose range guards are then inactive or scale by
// exact powers of two without changing a result; any other operands go to the operator.
// tests/frame/complex_steps_test.cpp holds both to the operators on this toolchain.
#pragma once

#include <cmath>

#include "sondrel/frame/matrix.h"

// Kept inline in the callers' loops: a call per element would pass the parts through
// memory.
#if defined(__GNUC__)
#define SONDREL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SONDREL_ALWAYS_INLINE inline
#endif

namespace sondrel::detail {

SONDREL_ALWAYS_INLINE cplx product(cplx a, cplx b) {
  const double ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();
  const double re = ar * br - ai * bi, im = ar * bi + ai * br;
  if (std::isnan(re) && std::isnan(im)) return a * b;
  return {re, im};
}

// Whether x is zero or has a magnitude in [1e-75, 1e75]: no product or quotient of two
// such magnitudes (or of their quotients) leaves the normal doubles.
SONDREL_ALWAYS_INLINE bool moderate(double x) {
  const double m = std::fabs(x);
  return m == 0.0 || (m >= 1e-75 && m <= 1e75);
}

SONDREL_ALWAYS_INLINE cplx quotient(cplx num, cplx den) {
  const double a = num.real(), b = num.imag(), c = den.real(), d = den.imag();
  if (!(moderate(a) && moderate(b) && moderate(c) && moderate(d)) || (c == 0.0 && d == 0.0)) return num / den;
  double x, y;
  if (std::fabs(c) < std::fabs(d)) {
    const double ratio = c / d, denom = c * ratio + d;
    if (ratio != 0.0) {
      x = (a * ratio + b) / denom;
      y = (b * ratio - a) / denom;
    } else {
      x = (c * (a / d) + b) / denom;
      y = (c * (b / d) - a) / denom;
    }
  } else {
    const double ratio = d / c, denom = d * ratio + c;
    if (ratio != 0.0) {
      x = (b * ratio + a) / denom;
      y = (b - a * ratio) / denom;
    } else {
      x = (a + d * (b / c)) / denom;
      y = (b - d * (a / c)) / denom;
    }
  }
  return {x, y};
}

}  // namespace sondrel::detail
