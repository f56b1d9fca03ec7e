// Frequency responses: frequency lists with a sampling rate, point counts, orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "sondrel/analysis/freqz.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;
using test::near_each;

// B(e^jw)/A(e^jw) by direct sums over the coefficients, in ascending powers of z^-1.
cplx direct(const M<double>& b, const M<double>& a, double w) {
  cplx B = 0, A = 0;
  for (index_t k = 1; k <= b.numel(); ++k) B += b.z(k) * std::polar(1.0, -w * static_cast<double>(k - 1));
  for (index_t k = 1; k <= a.numel(); ++k) A += a.z(k) * std::polar(1.0, -w * static_cast<double>(k - 1));
  return B / A;
}

M<double> call(const M<double>& b, const M<double>& a, const M<double>& f, const M<double>& Fs) {
  set_argcounts(4, 1);
  return freqz(b, a, f, Fs);
}

TEST(Freqz, TheShorterCoefficientVectorIsPadded) {
  const M<double> h = call(1.0, M<double>::row({1, -0.5}), M<double>::row({0, 24000}), 48000);
  ASSERT_TRUE(h.is_complex());
  // 1e-15: exp(j*pi) carries an imaginary part of 1e-16.
  EXPECT_TRUE(near_each(h, M<double>::row({2, 2.0 / 3}), 1e-15, 1e-15));
  // Padding either one: b longer than a.
  const M<double> g = call(M<double>::row({1, 0, 0.25}), 1.0, M<double>::row({0, 12000}), 48000);
  EXPECT_TRUE(near_each(g, M<double>::row({1.25, 0.75}), 1e-15, 1e-15));
}

TEST(Freqz, TheResultHasTheShapeOfTheFrequencies) {
  const M<double> b = M<double>::row({0.5, 0.5}), a = M<double>::col({1, -0.2});  // row or column coefficients
  const M<double> row = call(b, a, M<double>::row({100, 200, 300}), 1000);
  const M<double> col = call(b, a, M<double>::col({100, 200, 300}), 1000);
  const M<double> grid = call(b, a, M<double>{{100, 200}, {300, 400}}, 1000);
  EXPECT_EQ(row.shape(), "1x3");
  EXPECT_EQ(col.shape(), "3x1");
  EXPECT_EQ(grid.shape(), "2x2");
  EXPECT_TRUE(identical(transpose(col), row));
  EXPECT_EQ(grid.z(2, 1), row.z(3));
  EXPECT_EQ(call(b, a, M<double>::zeros(1, 0), 1000).shape(), "1x0");
}

// A list in hertz against direct sums, for random filters of unequal lengths.
TEST(Freqz, AListMatchesDirectSums) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const std::pair<index_t, index_t> lengths[] = {{1, 4}, {5, 2}, {9, 9}};
  for (auto [nb, na] : lengths) {
    M<double> b(1, nb), a(1, na);
    for (index_t k = 1; k <= nb; ++k) b(k) = u(gen);
    a(1) = 1;
    for (index_t k = 2; k <= na; ++k) a(k) = 0.3 * u(gen);
    M<double> f = colon(0, 1000, 22050);
    const M<double> h = call(b, a, f, 44100);
    M<double> expect = M<double>::complex_zeros(1, f.numel());
    for (index_t k = 1; k <= f.numel(); ++k) expect.zref(k) = direct(b, a, 2 * pi * f(k) / 44100);
    // 1e-13: Horner against direct sums, a few terms.
    EXPECT_TRUE(near_each(h, expect, 1e-13, 1e-14)) << nb << "/" << na;
  }
}

// One element is a point count: N values at w = pi*(k-1)/N as a column, whatever Fs.
TEST(Freqz, OneElementIsAPointCount) {
  const M<double> a = M<double>::row({1, -0.5});
  for (double Fs : {1.0, 48000.0}) {
    const M<double> h = call(1.0, a, 2, Fs);
    M<double> expect = M<double>::complex_zeros(2, 1);
    expect.zref(1) = 2;
    expect.zref(2) = cplx(0.8, -0.4);
    // 1e-15: a 4-point transform.
    EXPECT_TRUE(near_each(h, expect, 1e-15, 1e-16));
  }
  // Both branches: 2N at least the coefficient count (zero padding), and below it (the
  // lcm branch: elements 1 + (k-1)*M/N of 2M-point transforms, M = lcm(N, nb)).
  M<double> b(1, 7), long_a(1, 5);
  for (index_t k = 1; k <= 7; ++k) b(k) = 1.0 / static_cast<double>(k);
  long_a(1) = 1;
  for (index_t k = 2; k <= 5; ++k) long_a(k) = 0.1 * std::pow(-0.5, static_cast<double>(k));
  for (index_t N : {1, 2, 3, 4, 8, 100}) {
    SCOPED_TRACE("N=" + std::to_string(N));
    const M<double> h = call(b, long_a, static_cast<double>(N), 8000);
    ASSERT_EQ(h.shape(), std::to_string(N) + "x1");
    ASSERT_TRUE(h.is_complex());
    M<double> expect = M<double>::complex_zeros(N, 1);
    for (index_t k = 1; k <= N; ++k)
      expect.zref(k) = direct(b, long_a, pi * static_cast<double>(k - 1) / static_cast<double>(N));
    // 1e-14: transforms of at most 200 points against direct sums.
    EXPECT_TRUE(near_each(h, expect, 1e-14, 1e-15));
    if (2 * N < 7) {
      // The literal lcm route: the sampled 2M-point transforms.
      const index_t Mlcm = static_cast<index_t>(lcm(static_cast<double>(N), 7));
      const M<double> B = fft(b, 2 * Mlcm), A = fft(long_a, 2 * Mlcm);
      M<double> sampled = M<double>::complex_zeros(N, 1);
      for (index_t k = 1; k <= N; ++k) sampled.zref(k) = B.z(1 + (k - 1) * Mlcm / N) / A.z(1 + (k - 1) * Mlcm / N);
      EXPECT_TRUE(near_each(h, sampled, 1e-14, 1e-15));
    }
  }
  EXPECT_EQ(call(1.0, a, 0, 100).shape(), "0x1");
}

// Not counted, the sampling rate is absent (radians per sample) and then the list too
// (512 points); an empty Fs also means radians.
TEST(Freqz, WithoutASamplingRateFrequenciesAreInRadians) {
  const M<double> b = M<double>::row({1, 2}), a = M<double>::row({1, -0.25});
  const M<double> w = M<double>::row({0, 0.5, 3});
  M<double> expect = M<double>::complex_zeros(1, 3);
  for (index_t k = 1; k <= 3; ++k) expect.zref(k) = direct(b, a, w(k));
  set_argcounts(3, 1);
  // 1e-14: Horner against direct sums.
  EXPECT_TRUE(near_each(freqz(b, a, w, 1000), expect, 1e-14));  // the 4th input is not counted
  EXPECT_TRUE(near_each(call(b, a, w, M<double>()), expect, 1e-14));
  set_argcounts(2, 1);
  const M<double> h = freqz(b, a);
  ASSERT_EQ(h.shape(), "512x1");
  EXPECT_NEAR(std::abs(h.z(257) - direct(b, a, pi / 2)), 0.0, 1e-14);
}

// The list form is the whole-matrix expression polyval(b, s) ./ polyval(a, s) with
// s = exp(i w), bit for bit, the shorter row padded: also where A is real (w = 0 and pi,
// where a real divisor divides each part alone) and where parts are signed zeros,
// infinite or NaN, which a complex division would change.
TEST(Freqz, AListIsTheWholeMatrixExpressionBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const M<double> cases[][2] = {
      {M<double>(-0.0), M<double>(2.0)},
      {M<double>::row({-0.0, 0.0}), M<double>::row({1, 0.5})},
      {M<double>(inf), M<double>::row({1, -0.5})},
      {M<double>::row({1, -1}), M<double>::row({1, -1})},  // 0/0 at w = 0
      {M<double>::row({0.29, -0.58, 0.29}), M<double>::row({1, 0, 0.17})},
      {M<double>::row({1, 2, 3, 4, 5}), M<double>::col({1, 0.25})},
  };
  const double Fs = 48000;
  const M<double> f = M<double>::row({0, 10, 1000, 12000, 23999, 24000, 30000});
  const M<double> s = exp(i_unit * (2 * pi * f / Fs));
  for (const auto& [b, a] : cases) {
    const index_t len = std::max(b.numel(), a.numel());
    const M<double> pb = hcat({transpose(column(b)), M<double>::zeros(1, len - b.numel())});
    const M<double> pa = hcat({transpose(column(a)), M<double>::zeros(1, len - a.numel())});
    EXPECT_TRUE(identical(call(b, a, f, Fs), rdivide(polyval(pb, s), polyval(pa, s)))) << b.numel() << "/" << a.numel();
  }
}

TEST(Freqz, AZeroOfTheDenominatorOnTheUnitCircleGivesANonFiniteElement) {
  const M<double> h = call(1.0, M<double>::row({1, -1}), M<double>::row({0, 100}), 1000);
  EXPECT_FALSE(std::isfinite(std::abs(h.z(1))));
  EXPECT_TRUE(std::isfinite(std::abs(h.z(2))));
}

TEST(Freqz, BadInputsAreClearErrors) {
  const M<double> a = M<double>::row({1, -0.5}), f = M<double>::row({1, 2});
  EXPECT_THROW_MSG(call(M<double>(), a, f, 10), "freqz: the coefficients must be nonempty vectors.");
  EXPECT_THROW_MSG(call(1.0, M<double>{{1, 2}, {3, 4}}, f, 10), "freqz: the coefficients must be nonempty vectors.");
  for (double n : {-1.0, 2.5, double(NAN), double(INFINITY)})
    EXPECT_THROW_MSG(call(1.0, a, n, 10), "freqz: the number of points must be a non-negative integer.");
  EXPECT_THROW_MSG(call(1.0, a, f, M<double>::text("whole")), "freqz: the sampling rate must be a number, not a text.");
}

}  // namespace
}  // namespace sondrel
