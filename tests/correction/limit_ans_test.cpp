// Bringing a parallel bank into its coefficient limits without changing its response.
#include "sondrel/correction/limit_ans.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/frame/frame.h"
#include "tests/correction/correction_support.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near_each;

const double top = 1 - 1.0 / 16384;  // the direct term's upper limit

struct Expect {
  Md B;
  double K;
};

// The worked examples, each with the bank after the call (B to 1e-15 relative: a few
// products and sums; K exactly where the step leaves it exactly at a limit).
TEST(LimitAns, WorkedExamples) {
  const Md A1 = Md::row({1, 0.5, 0.2});
  struct Case {
    const char* name;
    Md A, B;
    double K, lo, hi;
    Expect out;
  } cases[] = {
      {"inside the limits: unchanged",
       Md{{1, -0.5, 0.25}, {1, 0.3, 0.1}},
       Md{{0.3, 0.2, 0}, {-0.4, 0.1, 0}},
       0.3,
       -2,
       2,
       {Md{{0.3, 0.2, 0}, {-0.4, 0.1, 0}}, 0.3}},
      {"first stage caps b0 at maxval",
       Md::row({1, -0.5, 0.25}),
       Md::row({2.5, 0.3, 0}),
       0,
       -2,
       2,
       {Md::row({2, 0.3 + 0.25, -0.125}), 0.5}},
      {"K too large moves its excess into the section",
       A1,
       Md::row({0.1, 0.1, 0}),
       1.5,
       -2,
       2,
       {Md::row({0.1, 0.1, 0}) + Md(1.5 - top) * A1, top}},
      {"K too large, the (minval - B)./A bound decides",
       A1,
       Md::row({-1.2, -1.1, -1.05}),
       3,
       -2,
       2,
       {Md::row({-1.2, -1.1, -1.05}) + Md(0.2) * A1, 3 - 0.2}},
      {"K too small, the (B + maxval)./A bound decides",
       A1,
       Md::row({-0.5, -0.6, -0.9}),
       -3,
       -2,
       2,
       {Md::row({-0.5, -0.6, -0.9}) - Md((-0.9 + top) / 0.2) * A1, -3 + (-0.9 + top) / 0.2}},
      {"K too small, limited by the shortfall",
       A1,
       Md::row({0.1, 0.1, 0}),
       -1.5,
       -2,
       2,
       {Md::row({0.1, 0.1, 0}) - Md(0.5) * A1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParallelSections r = LimitAns(c.A, c.B, Md(c.K), Md(c.lo), Md(c.hi));
    EXPECT_TRUE(identical(r.A, c.A));
    EXPECT_TRUE(near_each(r.B, c.out.B, 1e-15, 1e-16));
    EXPECT_NEAR(r.K.scalar(), c.out.K, 1e-15);
  }
}

TEST(LimitAns, KBroughtExactlyToItsUpperLimit) {
  const ParallelSections r = LimitAns(Md::row({1, 0.5, 0.2}), Md::row({0.1, 0.1, 0}), Md(1.5), Md(-2), Md(2));
  EXPECT_EQ(r.K.scalar(), 0.99993896484375);
}

// Out-of-range denominators stop the routine before anything changes: with one section
// any offending a1 or a2 does, with two or more only an offending value in each column.
TEST(LimitAns, EarlyExitTestsTheDenominatorColumns) {
  const Md B1 = Md::row({2.5, 0.3, 0});
  const ParallelSections one = LimitAns(Md::row({1, -1.9, 3}), B1, Md(1.5), Md(-2), Md(2));
  EXPECT_TRUE(identical(one.B, B1));
  EXPECT_TRUE(identical(one.K, Md(1.5)));

  const Md B2{{2.5, 0.3, 0}, {0.1, 0.1, 0}};
  const ParallelSections two = LimitAns(Md{{1, -1.9, 3}, {1, 0.5, 0.2}}, B2, Md(1.5), Md(-2), Md(2));
  EXPECT_FALSE(identical(two.B, B2)) << "column 2 holds no offending value: both stages run";
  EXPECT_NE(two.K.scalar(), 1.5);

  // Each test is of one kind: both columns above maxval, or both below minval.
  const ParallelSections above = LimitAns(Md{{1, 2.5, 3}, {1, 0.5, 0.2}}, B2, Md(1.5), Md(-2), Md(2));
  EXPECT_TRUE(identical(above.B, B2));
  const ParallelSections below = LimitAns(Md{{1, -2.5, -3}, {1, 0.5, 0.2}}, B2, Md(1.5), Md(-2), Md(2));
  EXPECT_TRUE(identical(below.B, B2));
  const ParallelSections mixed = LimitAns(Md{{1, -2.5, 3}, {1, 0.5, 0.2}}, B2, Md(1.5), Md(-2), Md(2));
  EXPECT_FALSE(identical(mixed.B, B2)) << "one column above, the other below: no exit";
}

// Whatever branches run, K + sum Bi/Ai is the same before and after at every frequency.
TEST(LimitAns, RandomBanksKeepTheirResponse) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    test::Random rnd(seed);
    SCOPED_TRACE(rnd.seed_text());
    const index_t N = 1 + static_cast<index_t>(seed % 4);
    Md A(N, 3), B(N, 3);
    for (index_t i = 1; i <= N; ++i) {
      const Md a = test::stable_denominator(rnd, seed % 3 == 0, 0.1, 0.99);
      for (index_t c = 1; c <= 3; ++c) A(i, c) = a(c);
      B(i, 1) = rnd.uniform(-4, 4);
      B(i, 2) = rnd.uniform(-4, 4);
    }
    const Md K(rnd.uniform(-4, 4));
    const double hi = rnd.uniform(0.5, 3);
    const double lo = -rnd.uniform(0.5, 3);
    const ParallelSections r = LimitAns(A, B, K, Md(lo), Md(hi));
    EXPECT_TRUE(identical(r.A, A));
    for (double w : {0.0, 0.4, 1.3, 2.5, pi}) {
      const cplx before = test::bank_at(A, B, K, w), after = test::bank_at(r.A, r.B, r.K, w);
      // 1e-12 relative to the sections' size: every move is a few products and sums.
      double scale = std::abs(K.scalar());
      for (index_t i = 1; i <= N; ++i) scale += std::abs(test::filter_at(B.row_at(i), A.row_at(i), w));
      EXPECT_LE(std::abs(after - before), 1e-12 * (scale + 1)) << "w=" << w;
    }
  }
}

TEST(LimitAns, ZeroDenominatorCoefficientsGiveIeeeValuesWithoutAnError) {
  const ParallelSections r = LimitAns(Md::row({1, 0, 0}), Md::row({0.5, 3, 0}), Md(0), Md(-2), Md(2));
  EXPECT_FALSE(istrue(finite(r.B)));
}

TEST(LimitAns, MismatchedShapesAreTheMatrixLayersErrors) {
  EXPECT_THROW_HAS(LimitAns(Md::row({1, 0.5}), Md::row({3, 0.1, 0}), Md(0), Md(-2), Md(2)),
                   "Index exceeds matrix dimensions");
}

}  // namespace
}  // namespace sondrel
