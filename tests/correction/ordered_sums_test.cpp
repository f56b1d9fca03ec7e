// The fit's sums must round exactly as the matrix library's reductions do: the fused
// normal equations replace dot() of explicit design-matrix columns, and one changed bit
// there moves whole channel designs. These tests compare bits, not tolerances.
#include "sondrel/correction/detail/ordered_sums.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace sondrel {
namespace {

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Values of mixed signs over many binades, so that every change of summation order
// shows up in the last bits; `offset` elements of padding in front move the start off the
// packet alignment.
std::vector<double> values(std::mt19937_64& rng, index_t n, index_t offset) {
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<double> v(static_cast<std::size_t>(n + offset));
  for (double& x : v) x = std::ldexp(mantissa(rng), exponent(rng));
  return v;
}

// The lengths the fit meets (2 x 4096 bins, 4096 bins) and every remainder class around
// the small sizes where the reduction changes its shape.
const index_t lengths[] = {0,  1,  2,  3,  4,    5,    6,    7,    8,    9,    10,   11,   12,  13,
                           17, 31, 64, 99, 1001, 4095, 4096, 4097, 4098, 8189, 8190, 8191, 8192};

TEST(OrderedSums, TheBuildReducesInTheReplicatedOrder) {
  // This build's matrix library has two-lane double packets; elsewhere the fit falls back
  // to the library's own dot products, and these comparisons would not apply.
  ASSERT_TRUE(detail::ordered_sums_match_library());
}

TEST(OrderedSums, DotMatchesTheLibraryBitForBit) {
  if (!detail::ordered_sums_match_library()) GTEST_SKIP() << "the library reduces in another order here";
  std::mt19937_64 rng(7);
  for (const index_t n : lengths) {
    for (const index_t offset : {0, 1}) {
      for (int trial = 0; trial < 40; ++trial) {
        const std::vector<double> x = values(rng, n, offset), y = values(rng, n, offset);
        const Eigen::Map<const Eigen::VectorXd> X(x.data() + offset, n), Y(y.data() + offset, n);
        ASSERT_EQ(bits(detail::ordered_dot(x.data() + offset, y.data() + offset, n)), bits(X.dot(Y)))
            << "length " << n << ", offset " << offset << ", trial " << trial;
      }
    }
  }
}

TEST(OrderedSums, SumOfSquaresMatchesTheLibraryBitForBit) {
  // The fit's criterion: the sum over the bins of dr^2 + di^2 as one array expression.
  if (!detail::ordered_sums_match_library()) GTEST_SKIP() << "the library reduces in another order here";
  std::mt19937_64 rng(11);
  for (const index_t n : lengths) {
    for (int trial = 0; trial < 40; ++trial) {
      const std::vector<double> r = values(rng, n, 0), i = values(rng, n, 0);
      const Eigen::Map<const Eigen::ArrayXd> R(r.data(), n), I(i.data(), n);
      std::vector<double> terms(static_cast<std::size_t>(n));
      for (index_t k = 0; k < n; ++k) terms[static_cast<std::size_t>(k)] = r[k] * r[k] + i[k] * i[k];
      ASSERT_EQ(bits(detail::ordered_sum(terms.data(), n)), bits((R.square() + I.square()).sum()))
          << "length " << n << ", trial " << trial;
    }
  }
}

TEST(OrderedSums, BlockwiseAccumulationGivesTheSameBitsAsOnePass) {
  // The fit adds the terms a tile at a time (several dots per pass): any split into
  // multiples of four terms, with the rest given at the end, is the same sum.
  std::mt19937_64 rng(3);
  for (const index_t n : {8192, 8190, 4097, 13}) {
    const std::vector<double> x = values(rng, n, 0), y = values(rng, n, 0);
    const index_t blocks = n - n % 4;
    for (const index_t tile : {4, 12, 256, 1024}) {
      detail::OrderedSum s;
      for (index_t start = 0; start < blocks; start += tile)
        detail::add_blocks(s, x.data() + start, y.data() + start, std::min(tile, blocks - start));
      EXPECT_EQ(bits(detail::finish_dot(s, x.data() + blocks, y.data() + blocks, n % 4)),
                bits(detail::ordered_dot(x.data(), y.data(), n)))
          << "length " << n << ", tile " << tile;
    }
  }
}

TEST(OrderedSums, SpecialValuesPassThroughAsTheLibraryKeepsThem) {
  // A lone negative zero stays negative (the lanes start at -0, the identity of addition),
  // and non-finite terms give the library's non-finite result.
  if (!detail::ordered_sums_match_library()) GTEST_SKIP() << "the library reduces in another order here";
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> cases = {
      {-0.0},      {-0.0, -0.0, -0.0},   {-0.0, -0.0, -0.0, -0.0, -0.0}, {inf, 1, 2, -inf, 3},
      {1, nan, 2}, {1e308, 1e308, 1, 2},
  };
  for (const std::vector<double>& t : cases) {
    const index_t n = static_cast<index_t>(t.size());
    const std::vector<double> ones(t.size(), 1.0);
    const Eigen::Map<const Eigen::VectorXd> T(t.data(), n), O(ones.data(), n);
    const double mine = detail::ordered_dot(t.data(), ones.data(), n), library = T.dot(O);
    if (std::isnan(library))
      EXPECT_TRUE(std::isnan(mine));
    else
      EXPECT_EQ(bits(mine), bits(library)) << "length " << n;
  }
}

}  // namespace
}  // namespace sondrel
