// Sums of products with exactly the rounding of the matrix library's reductions, for the
// fit's normal equations, which are ill-conditioned enough that another summation order
// moves the designs.
//
//   // The dot product x.y of n doubles as the library's dot() of two columns gives it:
//   double v = detail::ordered_dot(x, y, n);
//
//   // The same, computed a block of terms at a time (several dots in one pass):
//   detail::OrderedSum s;
//   detail::add_blocks(s, x, y, n - n % 4);  // any split into multiples of 4 terms
//   double v2 = detail::finish_dot(s, x + n - n % 4, y + n - n % 4, n % 4);  // == v
//
// The library's reduction of a dynamic-size vector expression with two-lane packets of
// doubles keeps two packet accumulators, that is four lanes: term i of the first
// 4*floor(n/4) terms goes to lane i mod 4, in order. Then the lanes are paired (0 with 2,
// 1 with 3), a remaining pair of terms is added to the pairs, the two pairs are added, and
// a last odd term is added to that. The lanes start at -0, which leaves every first term
// exactly as it is (the library starts them from the first terms themselves).
// ordered_sums_match_library() says whether this build of the matrix library reduces so
// (two-lane double packets); where it does not, callers must use the library itself.
#pragma once

#include <cstring>

#include "sondrel/frame/matrix.h"

namespace sondrel::detail {

#if defined(__GNUC__)
// Two doubles, added and multiplied lane by lane with ordinary IEEE rounding.
using Lanes2 = double __attribute__((vector_size(16)));
inline Lanes2 lanes2(double a, double b) { return Lanes2{a, b}; }
inline double lane(const Lanes2& v, int k) { return v[k]; }
#else
struct Lanes2 {
  double v[2];
  friend Lanes2 operator+(Lanes2 a, Lanes2 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
  friend Lanes2 operator-(Lanes2 a, Lanes2 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
  friend Lanes2 operator*(Lanes2 a, Lanes2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
  friend Lanes2 operator/(Lanes2 a, Lanes2 b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1]}}; }
  friend Lanes2 operator-(Lanes2 a) { return {{-a.v[0], -a.v[1]}}; }
  Lanes2& operator+=(Lanes2 b) { return *this = *this + b; }
};
inline Lanes2 lanes2(double a, double b) { return {{a, b}}; }
inline double lane(const Lanes2& v, int k) { return v.v[k]; }
#endif

inline Lanes2 load2(const double* p) {
  Lanes2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, const Lanes2& v) { std::memcpy(p, &v, sizeof v); }

// Whether the matrix library of this build reduces in the order described above.
bool ordered_sums_match_library();

// The four lanes of one running sum: lanes 0 and 1 in lo, 2 and 3 in hi.
struct OrderedSum {
  Lanes2 lo = lanes2(-0.0, -0.0);
  Lanes2 hi = lanes2(-0.0, -0.0);
};

// Adds the terms x[i]*y[i], i < count (a multiple of 4), as the next terms of s.
inline void add_blocks(OrderedSum& s, const double* x, const double* y, index_t count) {
  Lanes2 lo = s.lo, hi = s.hi;
  for (index_t i = 0; i < count; i += 4) {
    lo += load2(x + i) * load2(y + i);
    hi += load2(x + i + 2) * load2(y + i + 2);
  }
  s.lo = lo;
  s.hi = hi;
}

// Adds the terms t[i], i < count (a multiple of 4), as the next terms of s.
inline void add_blocks(OrderedSum& s, const double* t, index_t count) {
  Lanes2 lo = s.lo, hi = s.hi;
  for (index_t i = 0; i < count; i += 4) {
    lo += load2(t + i);
    hi += load2(t + i + 2);
  }
  s.lo = lo;
  s.hi = hi;
}

// The sum, given the last `rest` (0 to 3) terms, which follow the blocks.
inline double finish_sum(const OrderedSum& s, const double* rest_terms, index_t rest) {
  Lanes2 p = s.lo + s.hi;
  if (rest >= 2) p += load2(rest_terms);
  double v = lane(p, 0) + lane(p, 1);
  if (rest == 1 || rest == 3) v = v + rest_terms[rest - 1];
  return v;
}

// The dot product, given the last `rest` (0 to 3) elements of both vectors.
inline double finish_dot(const OrderedSum& s, const double* x_rest, const double* y_rest, index_t rest) {
  double t[3] = {0, 0, 0};
  for (index_t i = 0; i < rest; ++i) t[i] = x_rest[i] * y_rest[i];
  return finish_sum(s, t, rest);
}

// sum t[i] and sum x[i]*y[i] over i < n, as the library reduces them (0 for n = 0).
double ordered_sum(const double* t, index_t n);
double ordered_dot(const double* x, const double* y, index_t n);

}  // namespace sondrel::detail
