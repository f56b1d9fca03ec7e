// Helpers of the correction tests: direct evaluation of filters, cascades and parallel
// banks on the unit circle, frequency grids and reproducible pseudo-random values.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "sondrel/correction/sos2psos.h"
#include "sondrel/frame/frame.h"

namespace sondrel::test {

// c(1) + c(2) x + c(3) x^2 + ... at x = e^-iw: a coefficient row in ascending powers
// of z^-1, summed directly.
inline cplx poly_at(const M<double>& c, double w) {
  cplx sum = 0.0;
  for (index_t k = 1; k <= c.numel(); ++k) sum += c.z(k) * std::polar(1.0, -w * static_cast<double>(k - 1));
  return sum;
}

inline cplx filter_at(const M<double>& b, const M<double>& a, double w) { return poly_at(b, w) / poly_at(a, w); }

// B/A sampled at the frequencies of w, as a complex column.
inline M<double> response(const M<double>& b, const M<double>& a, const M<double>& w) {
  M<double> h = M<double>::complex_zeros(w.numel(), 1);
  for (index_t j = 1; j <= w.numel(); ++j) h.zref(j) = filter_at(b, a, w(j));
  return h;
}

// The product of the sections [b0 b1 b2 a0 a1 a2] of SOS at e^-iw.
inline cplx cascade_at(const M<double>& SOS, double w) {
  cplx h = 1.0;
  for (index_t i = 1; i <= SOS.rows(); ++i) h *= filter_at(SOS(Sel(i), span(1, 3)), SOS(Sel(i), span(4, 6)), w);
  return h;
}

// K + sum B(i,:)/A(i,:) at e^-iw.
inline cplx bank_at(const M<double>& A, const M<double>& B, const M<double>& K, double w) {
  cplx h = K.z(1);
  for (index_t i = 1; i <= A.rows(); ++i) h += filter_at(B.row_at(i), A.row_at(i), w);
  return h;
}

// w(j) = span*(j - 1)/L, j = 1..L, as a row.
inline M<double> grid(index_t L, double span = pi) {
  M<double> w(1, L);
  for (index_t j = 1; j <= L; ++j) w(j) = span * static_cast<double>(j - 1) / static_cast<double>(L);
  return w;
}

// Uniform numbers in [lo, hi) from a seeded 64-bit Mersenne twister (the same sequence
// on every platform); the seed goes into the failure message.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed), seed_(seed) {}
  double uniform(double lo, double hi) {
    const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    return lo + (hi - lo) * unit;
  }
  std::string seed_text() const { return "seed " + std::to_string(seed_); }

 private:
  std::mt19937_64 engine_;
  std::uint64_t seed_;
};

// A stable biquad denominator [1 a1 a2] with poles of radius in [rmin, rmax]: a complex
// pair, or two real poles when `real_poles`.
inline M<double> stable_denominator(Random& rnd, bool real_poles, double rmin = 0.2, double rmax = 0.95) {
  if (real_poles) {
    const double p1 = rnd.uniform(rmin, rmax) * (rnd.uniform(0, 1) < 0.5 ? -1 : 1);
    const double p2 = rnd.uniform(rmin, rmax) * (rnd.uniform(0, 1) < 0.5 ? -1 : 1);
    return M<double>::row({1, -(p1 + p2), p1 * p2});
  }
  const double radius = rnd.uniform(rmin, rmax), angle = rnd.uniform(0.1, pi - 0.1);
  return M<double>::row({1, -2 * radius * std::cos(angle), radius * radius});
}

}  // namespace sondrel::test
