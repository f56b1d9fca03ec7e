// The operations the routines rely on, each against an independent computation:
// transforms against a naive DFT, filter against its difference equation, roots against
// polynomial evaluation, reductions against their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;
using test::near_each;

// Checks numerical operations against answers worked out separately, by a slow direct formula, by
// hand, or by putting a result back into its equation. Random inputs come from this helper, where
// a fixed seed gives the same column at each run of one build, so a failure can be repeated. Exact
// comparisons are used where no rounding may show, and tolerances elsewhere.
M<double> random_col(index_t n, unsigned seed, bool complex = false) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d;
  M<double> x(n, 1);
  if (complex) x.make_complex();
  for (index_t k = 1; k <= n; ++k) {
    if (complex)
      x.zref(k) = cplx(d(gen), d(gen));
    else
      x(k) = d(gen);
  }
  return x;
}

// Sums the definition directly, in O(n^2). Stopping at the shorter of n and the input length cuts
// a long input and treats a short one as padded with zeros. Taking k * t modulo n leaves the
// factor unchanged, since it repeats every full turn, but keeps the angle below 2 pi, where it
// loses less to rounding. Only the inverse divides by n.
M<double> naive_dft(const M<double>& x, index_t n, bool inverse) {
  M<double> out = M<double>::complex_zeros(n, 1);
  const double sgn = inverse ? 1.0 : -1.0;
  for (index_t k = 0; k < n; ++k) {
    cplx s = 0;
    for (index_t t = 0; t < std::min(n, x.numel()); ++t)
      s += x.z(t + 1) * std::polar(1.0, sgn * 2 * pi * static_cast<double>(k * t % n) / static_cast<double>(n));
    out.zref(k + 1) = inverse ? s / static_cast<double>(n) : s;
  }
  return out;
}

// Same test over several sizes: powers of two, odd, prime, padding and cutting.
TEST(Transforms, MatchANaiveDftAtEverySize) {
  for (index_t n : {1, 2, 3, 8, 17, 64, 97, 100}) {
    // For n = 8 the inputs have 8, 5 and 13 samples: exact, padded and cut.
    for (index_t len : {n, n / 2 + 1, n + 5}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " len=" + std::to_string(len));
      // Odd sizes get complex input and even sizes real input, so both kinds are covered.
      const M<double> x = random_col(len, static_cast<unsigned>(n * 31 + len), n % 2 == 1);
      // 1e-12 relative: the rounding of an O(n log n) transform against O(n^2) sums.
      EXPECT_TRUE(near(fft(x, n), naive_dft(x, n, false), 1e-12));
      EXPECT_TRUE(near(ifft(x, n), naive_dft(x, n, true), 1e-12));
    }
  }
}

TEST(Transforms, WorkColumnByColumnAndAlongRows) {
  M<double> m = hcat({random_col(16, 1), random_col(16, 2)});
  M<double> f = fft(m);
  // Column 2 must not depend on its neighbour, down to the last bit.
  EXPECT_TRUE(identical(f.col(2), fft(m.col(2))));
  M<double> row = transpose(random_col(8, 3));
  EXPECT_EQ(fft(row).rows(), 1);
  EXPECT_TRUE(near(transpose(fft(row)), fft(transpose(row)), 0));
  EXPECT_TRUE(near(real(ifft(fft(m))), m, 1e-15));
}

TEST(Transforms, AreBitIdenticalRunAfterRun) {
  const M<double> x = random_col(8192, 9);
  EXPECT_TRUE(identical(fft(x), fft(x)));
}

TEST(Filter, FollowsItsDifferenceEquationNormalisedByA1) {
  // a(1) is 2 rather than 1, so a filter that skipped the normalisation would be off by a factor
  // of two.
  const M<double> b = M<double>::row({2, -1, 0.5}), a = M<double>::row({2, 0.6, -0.2, 0.1});
  const M<double> x = random_col(50, 4);
  M<double> y = filter(b, a, x);
  M<double> expect(50, 1);
  // Each output uses up to three earlier ones, so n must rise. Terms before the first sample count
  // as zero: at n = 1 only b(1) * x(1) = 2 * x(1) is left, and dividing by a(1) = 2 gives x(1).
  for (index_t n = 1; n <= 50; ++n) {
    double s = 0;
    for (index_t k = 1; k <= 3; ++k)
      if (n - k + 1 >= 1) s += b(k) * x(n - k + 1);
    for (index_t k = 2; k <= 4; ++k)
      if (n - k + 1 >= 1) s -= a(k) * expect(n - k + 1);
    expect(n) = s / a(1);
  }
  EXPECT_TRUE(near(y, expect, 1e-13));
  EXPECT_TRUE(identical(filter(b, a, transpose(x)), transpose(y)));  // along a row
  EXPECT_THROW_MSG(filter(b, M<double>::row({0, 1}), x), "filter: the first denominator coefficient must be non-zero.");
}

TEST(Polynomials, RootsPolyAndPolyvalAgree) {
  const M<double> p = M<double>::row({2, -3, 0.5, 4});
  const M<double> r = roots(p);
  ASSERT_EQ(r.numel(), 3);
  // Each root makes the polynomial vanish (to the size of the coefficients).
  EXPECT_LT(max(abs(polyval(p, r))).value.scalar(), 1e-12);
  const M<double> back = poly(r);
  EXPECT_FALSE(back.is_complex());  // conjugate pairs give a real polynomial
  // poly returns a leading coefficient of 1, so the result is scaled by the 2 that leads p.
  EXPECT_TRUE(near(back * 2.0, p, 1e-14));
  // Leading zeros are ignored; trailing zeros are roots at 0.
  EXPECT_EQ(roots(M<double>::row({0, 0, 1, -2})).numel(), 1);
  // x^3 - x^2 = x^2 (x - 1): the root 1 comes first and the two zeros are placed last.
  const M<double> r0 = roots(M<double>::row({1, -1, 0, 0}));
  ASSERT_EQ(r0.numel(), 3);
  EXPECT_EQ(r0.z(2), cplx(0));
  EXPECT_EQ(r0.z(3), cplx(0));
  EXPECT_EQ(roots(M<double>::row({5})).numel(), 0);
  EXPECT_TRUE(identical(poly(M<double>()), M<double>(1.0)));
}

TEST(Reductions, FollowTheirDefinitions) {
  // Matrices reduce down each column, 1 + 2 + 3 = 6 and 4 + 5 + 9 = 18, while a row reduces along
  // itself.
  const M<double> m{{1, 4}, {2, 5}, {3, 9}};
  EXPECT_TRUE(identical(sum(m), M<double>::row({6, 18})));
  EXPECT_TRUE(identical(prod(m), M<double>::row({6, 180})));
  EXPECT_TRUE(identical(mean(M<double>::row({1, 2, 3, 6})), M<double>(3.0)));
  // The mean is 5 and the squared deviations add up to 32; the divisor is n - 1 = 7, not 8.
  EXPECT_TRUE(near(stdM(M<double>::row({2, 4, 4, 4, 5, 5, 7, 9})), M<double>(std::sqrt(32.0 / 7)), 1e-15));
  // With one element that divisor would be 0, so the result is defined as 0 instead of NaN.
  EXPECT_TRUE(identical(stdM(M<double>(3.0)), M<double>(0.0)));
  Extreme e = max(M<double>::row({1, 7, 3, 7}));
  EXPECT_EQ(e.value.scalar(), 7);
  EXPECT_EQ(e.index.scalar(), 2);  // the first of equal extremes
  Extreme mm = min(m);
  EXPECT_TRUE(identical(mm.value, M<double>::row({1, 4})));
  // Complex values compare by magnitude.
  M<double> z = M<double>::col(std::vector<cplx>{{3, 0}, {0, -4}, {1, 1}});
  // The magnitudes are 3, 4 and about 1.41, so the second wins, and the value returned is the
  // complex entry, not its magnitude.
  EXPECT_EQ(max(z).index.scalar(), 2);
  EXPECT_EQ(max(z).value.z(1), cplx(0, -4));
  EXPECT_EQ(max(M<double>::row({NAN, 2, 1})).index.scalar(), 2);  // NaN passed over
  EXPECT_TRUE(identical(max(M<double>::row({1, 5}), 3.0), M<double>::row({3, 5})));
  EXPECT_EQ(norm(M<double>::row({3, 4})), 5);
  // The matrix norm is the largest singular value; the root of the sum of squares would give about
  // 5.477.
  EXPECT_NEAR(norm(M<double>{{1, 2}, {3, 4}}), 5.464985704219043, 1e-14);
  EXPECT_EQ(lcm(4, 6), 12);
}

TEST(Reductions, SortIsStableWithItsPermutation) {
  // The equal 1s keep their order, positions 2 then 4, and so do the 3s, positions 1 then 5.
  Sorted s = sort(M<double>::row({3, 1, 2, 1, 3}));
  EXPECT_TRUE(identical(s.value, M<double>::row({1, 1, 2, 3, 3})));
  EXPECT_TRUE(identical(s.index, M<double>::row({2, 4, 3, 1, 5})));
}

TEST(ElementWise, RoundsHalvesAwayFromZeroAndKeepsConventions) {
  EXPECT_TRUE(
      identical(round(M<double>::row({0.5, 1.5, 2.5, -0.5, -2.5, 1200.4})), M<double>::row({1, 2, 3, -1, -3, 1200})));
  EXPECT_TRUE(identical(fix(M<double>::row({-2.7, 2.7})), M<double>::row({-2, 2})));
  EXPECT_TRUE(identical(sign(M<double>::row({-3, 0, 2})), M<double>::row({-1, 0, 1})));
  // The remainder takes the sign of the dividend: -7 = -2 * 3 - 1.
  EXPECT_TRUE(identical(rem(M<double>::row({7, -7}), 3.0), M<double>::row({1, -1})));
  EXPECT_TRUE(msqrt(M<double>(-4.0)).is_complex());
  EXPECT_EQ(msqrt(M<double>(-4.0)).z(1), cplx(0, 2));
  EXPECT_EQ(log10(M<double>(0.0)).scalar(), -INFINITY);
  EXPECT_TRUE(identical(power(M<double>::row({2, 3}), 2.0), M<double>::row({4, 9})));
  EXPECT_TRUE(identical(finite(M<double>::row({1, NAN, INFINITY})), M<double>::row({1, 0, 0})));
}

TEST(Shape, RangesFlipsFindAndConditionTests) {
  EXPECT_TRUE(identical(colon(0, 0.25, 1), M<double>::row({0, 0.25, 0.5, 0.75, 1})));
  // 1/9 is not exact in binary, yet the range must still count nine steps and so ten points.
  EXPECT_EQ(colon(0, 1.0 / 9, 1).numel(), 10);
  EXPECT_EQ(colon(0, 1.0 / 9, 1)(10), 1.0);  // the range lands on its end exactly
  EXPECT_EQ(colon(5, 1).numel(), 0);
  EXPECT_TRUE(identical(flipud(M<double>::col({1, 2, 3})), M<double>::col({3, 2, 1})));
  EXPECT_TRUE(identical(fliplr(M<double>{{1, 2}, {3, 4}}), M<double>{{2, 1}, {4, 3}}));
  EXPECT_TRUE(identical(find(M<double>::row({0, 3, 0, 1})), M<double>::row({2, 4})));
  // In column order the entries are 0, 2, 1, 0, so the positions are 2 and 3. A matrix gives a
  // column of positions, a row gives a row.
  EXPECT_TRUE(identical(find(M<double>{{0, 1}, {2, 0}}), M<double>::col({2, 3})));
  EXPECT_TRUE(identical(any(M<double>{{0, 1}, {0, 0}}), M<double>::row({0, 1})));
  // A condition holds only when the value is not empty and has no zero element.
  EXPECT_FALSE(istrue(M<double>()));
  EXPECT_FALSE(istrue(M<double>::row({1, 0})));
  EXPECT_TRUE(istrue(M<double>::row({1, 2})));
}

TEST(LinearAlgebra, SquareSolvesAndInterpolation) {
  const M<double> a{{4, 1}, {2, 3}};
  const M<double> b = M<double>::col({1, 2});
  const M<double> x = mldivide(a, b);
  // Multiplying back checks the solution, here 0.1 and 0.6, without relying on another solver.
  EXPECT_TRUE(near(a * x, b, 1e-15));
  EXPECT_TRUE(near(inv(a) * a, eye(2), 1e-15, 1e-15));
  const M<double> e = eig(M<double>{{2, 0}, {0, 3}});
  EXPECT_TRUE(near(real(e), M<double>::col({2, 3}), 1e-15));
  // 500 lies halfway between 0 and 1000, giving -3; 30000 is beyond the last point and gives NaN,
  // not an extrapolated value.
  const M<double> yi =
      interp1(M<double>::row({0, 1000, 24000}), M<double>::row({0, -6, -6}), M<double>::row({500, 0, 24000, 30000}));
  EXPECT_TRUE(near_each(yi, M<double>::row({-3, 0, -6, NAN}), 1e-15));
}

}  // namespace
}  // namespace sondrel
