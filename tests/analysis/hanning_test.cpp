// The Hann window and its length check.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/analysis/hanning.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near_each;

M<double> one_input(const M<double>& n) {
  set_argcounts(1, 1);
  return hanning(n);
}

TEST(Hanning, FourPointsAndTheClosedForm) {
  const M<double> w = one_input(4);
  // The values as given (10 digits), and the closed form 0.5*(1 -+ cos(pi/5)) to rounding.
  EXPECT_TRUE(near_each(w, M<double>::col({0.3454915028, 0.9045084972, 0.9045084972, 0.3454915028}), 1e-9));
  const double c1 = std::cos(2 * pi / 5), c2 = std::cos(pi / 5);
  EXPECT_TRUE(near_each(w, M<double>::col({0.5 * (1 - c1), 0.5 * (1 + c2), 0.5 * (1 + c2), 0.5 * (1 - c1)}), 1e-15));
}

TEST(Hanning, LongWindowsAreSymmetricPositiveAndPeakInTheMiddle) {
  for (index_t n : {2, 3, 17, 1000, 4097}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const M<double> w = one_input(static_cast<double>(n));
    ASSERT_EQ(w.shape(), std::to_string(n) + "x1");
    for (index_t k = 1; k <= n; ++k) {
      ASSERT_GT(w(k), 0.0);
      ASSERT_LE(w(k), 1.0);
      // Each half from the formula: equal to rounding (the angle 2*pi*k/(n+1) is
      // rounded to within 2*pi*eps, which the cosine passes on).
      ASSERT_NEAR(w(k), w(n + 1 - k), 2e-15);
    }
    if (n % 2 == 1) {
      EXPECT_NEAR(w((n + 1) / 2), 1.0, 1e-16);
    }
  }
}

TEST(Hanning, TrivialLengthsReturnAtOnce) {
  EXPECT_TRUE(identical(one_input(0), zeros(0, 1)));
  EXPECT_TRUE(identical(one_input(M<double>()), zeros(0, 1)));
  EXPECT_TRUE(identical(one_input(1), M<double>(1.0)));
}

TEST(Hanning, AFractionalLengthIsRoundedWithAWarning) {
  test::RecordingReporter rec;
  EXPECT_TRUE(identical(one_input(2.6), one_input(3)));
  EXPECT_TRUE(identical(one_input(0.4), zeros(0, 1)));  // rounds to the trivial 0
  EXPECT_TRUE(identical(one_input(1.4), M<double>(1.0)));
  ASSERT_EQ(rec.warnings.size(), 3u);
  for (const std::string& w : rec.warnings) EXPECT_EQ(w, "Rounding order to nearest integer.");
  const CheckOrderResult c = check_order(2.5);  // halves away from zero
  EXPECT_EQ(c.n_out.scalar(), 3.0);
  EXPECT_EQ(c.trivalwin.scalar(), 0.0);
}

TEST(Hanning, BadLengthsAreErrors) {
  test::RecordingReporter rec;
  EXPECT_THROW_MSG(one_input(-2), "Order cannot be less than zero.");
  EXPECT_THROW_MSG(one_input(-0.3), "Order cannot be less than zero.");  // checked before rounding
  EXPECT_THROW_MSG(one_input(-INFINITY), "Order cannot be less than zero.");
  EXPECT_THROW_MSG(one_input(NAN), "Order must be finite.");
  EXPECT_THROW_MSG(one_input(INFINITY), "Order must be finite.");
  EXPECT_THROW_MSG(one_input(1e12), "hanning: n must be at most 4194304 samples, not 1000000000000.");
  EXPECT_THROW_HAS(one_input(M<double>::row({2, 3})), "A scalar was expected");
  EXPECT_TRUE(rec.warnings.empty());
}

// The optional sampling: counted when given, compared without regard to case.
TEST(Hanning, PeriodicSamplingIsOnePeriodStartingAtItsZero) {
  const M<double> periodic = M<double>::text("periodic");
  for (index_t n : {2, 5, 64}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    set_argcounts(2, 1);
    const M<double> w = hanning(static_cast<double>(n), periodic);
    // 1e-15: the same formula at the same angles.
    EXPECT_TRUE(near_each(w, vcat({M<double>(0.0), one_input(static_cast<double>(n - 1))}), 1e-15, 1e-16));
  }
  set_argcounts(2, 1);
  EXPECT_TRUE(identical(hanning(7, M<double>::text("Symmetric")), one_input(7)));
  // Not counted, the second input is not read.
  const M<double> symmetric = one_input(7);
  set_argcounts(1, 1);
  const M<double> uncounted = hanning(7, periodic);
  EXPECT_TRUE(identical(uncounted, symmetric));
  set_argcounts(2, 1);
  EXPECT_TRUE(identical(hanning(1, periodic), M<double>(1.0)));
}

TEST(Hanning, AnUnknownSamplingIsAnErrorWhateverTheLength) {
  for (double n : {0.0, 1.0, 8.0}) {
    set_argcounts(2, 1);
    EXPECT_THROW_MSG(hanning(n, M<double>::text("flat")), "Sampling must be either 'symmetric' or 'periodic'");
    set_argcounts(2, 1);
    EXPECT_THROW_MSG(hanning(n, M<double>(3.0)), "Sampling must be either 'symmetric' or 'periodic'");
  }
}

}  // namespace
}  // namespace sondrel
