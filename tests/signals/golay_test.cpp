// Golay pairs and their matched spectra.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/frame/frame.h"
#include "sondrel/signals/golay.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;

// Aperiodic autocorrelation of column c at lag k, summed directly.
double autocorrelation(const M<double>& p, index_t c, index_t k) {
  double s = 0;
  for (index_t n = 1; n + k <= p.rows(); ++n) s += p(n, c) * p(n + k, c);
  return s;
}

TEST(Golay, SmallPairsAreExact) {
  EXPECT_TRUE(identical(Golay(M<double>(0)), M<double>::row({1, 1})));
  EXPECT_TRUE(identical(Golay(M<double>(1)), M<double>{{1, 1}, {1, -1}}));
  EXPECT_TRUE(identical(Golay(M<double>(2)), M<double>{{1, 1}, {1, -1}, {-1, -1}, {1, -1}}));
  EXPECT_TRUE(identical(Golay(M<double>(-3)), M<double>::row({1, 1})));  // no pass below 1
}

TEST(Golay, PairsAreComplementaryAtEveryLength) {
  for (int L = 1; L <= 10; ++L) {
    SCOPED_TRACE("L=" + std::to_string(L));
    const M<double> p = Golay(M<double>(L));
    ASSERT_EQ(p.rows(), index_t(1) << L);
    ASSERT_EQ(p.cols(), 2);
    EXPECT_EQ(autocorrelation(p, 1, 0) + autocorrelation(p, 2, 0), 2.0 * p.rows());
    for (index_t k = 1; k < p.rows(); ++k)
      ASSERT_EQ(autocorrelation(p, 1, k) + autocorrelation(p, 2, k), 0.0) << "lag " << k;
  }
}

// A pair over the budget is refused before it is built; -Inf, NaN and values below 1 make
// no doubling pass and give [1 1], with no cast of the value to an integer.
TEST(Golay, LengthsOverTheBudgetAreRefusedAndNonFiniteOnesMakeNoPass) {
  EXPECT_THROW_MSG(Golay(M<double>(27)), "Golay: LogGolayLength must be at most 20 (a pair of 2^20 rows), not 27.");
  EXPECT_THROW_MSG(Golay(M<double>(INFINITY)),
                   "Golay: LogGolayLength must be at most 20 (a pair of 2^20 rows), not Inf.");
  EXPECT_THROW_MSG(Golay(M<double>(20.5)), "Golay: LogGolayLength must be at most 20 (a pair of 2^20 rows), not 20.5.");
  for (double L : {-HUGE_VAL, std::nan(""), -3.0, 0.5})
    EXPECT_TRUE(identical(Golay(M<double>(L)), M<double>::row({1, 1}))) << L;
  EXPECT_EQ(Golay(M<double>(20)).rows(), 1 << 20);  // the limit itself is admitted
}

// GA(k)*len is the conjugate of bin k of the transform of A, zero-padded to len.
TEST(GolayConj, MatchesADirectDftForEqualAndLargerLengths) {
  const M<double> p = Golay(M<double>(3));
  for (index_t len : {8, 16, 13}) {
    SCOPED_TRACE("len=" + std::to_string(len));
    GolayConjResult r = GolayConj(p, M<double>(static_cast<double>(len)));
    ASSERT_EQ(r.GA.rows(), len);
    ASSERT_EQ(r.GA.cols(), 2);
    ASSERT_TRUE(r.GA.is_complex());
    M<double> expect_A = M<double>::complex_zeros(len, 1), expect_B = expect_A;
    for (index_t k = 0; k < len; ++k) {
      cplx a = 0, b = 0;
      for (index_t n = 0; n < p.rows(); ++n) {
        const cplx w = std::polar(1.0, -2 * pi * static_cast<double>(k * n) / static_cast<double>(len));
        a += p(n + 1, 1) * w;
        b += p(n + 1, 2) * w;
      }
      expect_A.zref(k + 1) = std::conj(a) / static_cast<double>(len);
      expect_B.zref(k + 1) = std::conj(b) / static_cast<double>(len);
    }
    // 1e-13: transform rounding against direct sums of +-1 terms.
    EXPECT_TRUE(near(r.GA.col(1), expect_A, 1e-13));
    EXPECT_TRUE(near(r.GB.col(1), expect_B, 1e-13));
    EXPECT_TRUE(identical(r.GA.col(1), r.GA.col(2)));
    EXPECT_TRUE(identical(r.GB.col(1), r.GB.col(2)));
  }
}

}  // namespace
}  // namespace sondrel
