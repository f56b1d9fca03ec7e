// Decibels and the stabilisation of polynomials by root reflection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sondrel/correction/db.h"
#include "sondrel/correction/polystab.h"
#include "sondrel/frame/frame.h"
#include "tests/correction/correction_support.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;
using test::near_each;

TEST(Db, MagnitudesInDecibels) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    M<double> in, out;
  } cases[] = {
      {"decades", M<double>::row({1, 10, 0.1}), M<double>::row({0, 20, -20})},
      {"complex 3+4i", M<double>(cplx(3, 4)), M<double>(20 * std::log10(5.0))},
      {"zero", M<double>(0.0), M<double>(-inf)},
      {"negative", M<double>(-100.0), M<double>(40.0)},
      {"matrix keeps its shape", M<double>{{1, 100}, {0.01, 1000}}, M<double>{{0, 40}, {-40, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const M<double> got = db(c.in);
    EXPECT_FALSE(got.is_complex());
    // 1e-13 relative: one logarithm and one product.
    EXPECT_TRUE(near_each(got, c.out, 1e-13, 1e-13));
  }
}

// db runs its three element-wise steps in one pass: each element is, bit for bit, what
// the scaling of the logarithms of the magnitudes gives, for real and complex values,
// zeros of both signs, subnormals, infinities, NaN and an empty matrix.
TEST(Db, IsTheElementWiseStepsBitForBit) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  M<double> real = M<double>::row({0.0, -0.0, 1e-310, -3.5, 1.0, inf, -inf, nan, 7e300, 0.999999999});
  M<double> wide(4096, 1), complex_wide = M<double>::complex_zeros(4096, 1);
  for (index_t k = 1; k <= 4096; ++k) {
    const double a = std::sin(0.37 * static_cast<double>(k)) * std::pow(10.0, static_cast<double>(k % 13) - 6);
    wide(k) = a;
    complex_wide.zref(k) = cplx(a, std::cos(0.11 * static_cast<double>(k)));
  }
  M<double> odd_complex = M<double>::complex_zeros(1, 4);
  odd_complex.zref(1) = cplx(0.0, -0.0);
  odd_complex.zref(2) = cplx(inf, nan);
  odd_complex.zref(3) = cplx(nan, 1.0);
  odd_complex.zref(4) = cplx(1e-320, 1e-320);
  for (const M<double>& x : {real, wide, complex_wide, odd_complex, M<double>::zeros(0, 3)})
    EXPECT_TRUE(identical(db(x), M<double>(20.0) * log10(abs(x))));
}

TEST(Polystab, ExamplesOfReflectionAndConventions) {
  struct Case {
    const char* name;
    M<double> a, b;
  } cases[] = {
      {"root inside kept", M<double>::row({1, -0.5}), M<double>::row({1, -0.5})},
      {"root 2 reflected to 0.5", M<double>::row({1, -2}), M<double>::row({1, -0.5})},
      {"leading coefficient kept", M<double>::row({2, -4}), M<double>::row({2, -1})},
      {"roots +-2", M<double>::row({1, 0, -4}), M<double>::row({1, 0, -0.25})},
      {"roots 2 and 0.5", M<double>::row({1, -2.5, 1}), M<double>::row({1, -1, 0.25})},
      {"double root at 0", M<double>::row({1, 0, 0}), M<double>::row({1, 0, 0})},
      {"leading zero dropped", M<double>::row({0, 1, -2}), M<double>::row({1, -0.5})},
      {"single value", M<double>(5.0), M<double>(5.0)},
      {"roots on the circle +-i", M<double>::row({1, 0, 1}), M<double>::row({1, 0, 1})},
      {"column in, row out", M<double>::col({1, -2}), M<double>::row({1, -0.5})},
      {"root at 0 and outside", M<double>::row({1, -3, 0}), M<double>::row({1, -1.0 / 3, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const M<double> b = polystab(c.a);
    EXPECT_FALSE(b.is_complex());
    // 1e-12: eigenvalues of the companion matrix and the product back to coefficients.
    EXPECT_TRUE(near_each(b, c.b, 1e-12, 1e-12));
  }
}

TEST(Polystab, ComplexCoefficientsStayComplex) {
  // Root 2i reflected to 1/conj(2i) = 0.5i: z - 2i becomes z - 0.5i.
  M<double> a = M<double>::complex_zeros(1, 2);
  a.zref(1) = 1.0;
  a.zref(2) = cplx(0, -2);
  const M<double> b = polystab(a);
  ASSERT_TRUE(b.is_complex());
  M<double> expected = M<double>::complex_zeros(1, 2);
  expected.zref(1) = 1.0;
  expected.zref(2) = cplx(0, -0.5);
  EXPECT_TRUE(near_each(b, expected, 1e-12, 1e-12));

  // Stored complex but with no imaginary part: a real polynomial, a real result.
  M<double> stored = M<double>::row({1, -2.5, 1});
  stored.make_complex();
  const M<double> from_stored = polystab(stored);
  EXPECT_FALSE(from_stored.is_complex());
  EXPECT_TRUE(near_each(from_stored, M<double>::row({1, -1, 0.25}), 1e-12, 1e-12));
}

// For random real polynomials: every root ends inside or on the circle, the leading
// coefficient is kept, and the all-pole response 1/A keeps its magnitude up to one
// constant factor (reflection only changes the phase).
TEST(Polystab, RandomPolynomialsBecomeStableWithTheirMagnitudeShape) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    test::Random rnd(seed);
    SCOPED_TRACE(rnd.seed_text());
    const index_t n = 2 + static_cast<index_t>(seed % 5);
    M<double> a(1, n + 1);
    for (index_t k = 1; k <= n + 1; ++k) a(k) = rnd.uniform(-3, 3);
    a(1) = rnd.uniform(0.5, 2);  // away from 0, so the roots stay well conditioned
    const M<double> b = polystab(a);
    ASSERT_EQ(b.numel(), n + 1);
    EXPECT_EQ(b(1), a(1));
    const M<double> v = roots(b);
    for (index_t k = 1; k <= v.numel(); ++k) EXPECT_LE(std::abs(v.z(k)), 1 + 1e-9);
    const double ratio0 = std::abs(test::poly_at(a, 0.3)) / std::abs(test::poly_at(b, 0.3));
    for (double w : {0.0, 0.7, 1.4, 2.2, 3.1}) {
      const double ratio = std::abs(test::poly_at(a, w)) / std::abs(test::poly_at(b, w));
      // 1e-9: reflection through the eigenvalues of a companion matrix of random size.
      EXPECT_NEAR(ratio, ratio0, 1e-9 * ratio0) << "w=" << w;
    }
  }
}

TEST(Polystab, PolynomialsWithoutALeadingCoefficientFail) {
  EXPECT_THROW_HAS(polystab(M<double>::row({0, 0, 0})), "Index exceeds matrix dimensions");
  EXPECT_THROW_HAS(polystab(M<double>()), "Index exceeds matrix dimensions");
  EXPECT_THROW_MSG(polystab(M<double>::row({1, std::nan(""), 2})),
                   "roots: input to ROOTS must not contain NaN or Inf.");
}

}  // namespace
}  // namespace sondrel
