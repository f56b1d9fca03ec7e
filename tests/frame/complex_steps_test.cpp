// The written-out complex product and quotient against the compiler's operators, bit for
// bit: operands of every sign and of magnitudes across the whole range (zeros, signed
// zeros, subnormals, the largest doubles, infinities and NaN), so that a loop using them
// gives the numbers the operators give. A difference here (another toolchain whose
// run-time division takes another route, say) would move every response built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sondrel/frame/complex_steps.h"

namespace sondrel {
namespace {

bool same_bits(cplx x, cplx y) {
  std::uint64_t a[2], b[2];
  const double xs[2] = {x.real(), x.imag()}, ys[2] = {y.real(), y.imag()};
  std::memcpy(a, xs, sizeof a);
  std::memcpy(b, ys, sizeof b);
  // Any NaN matches any NaN: the operators' NaN payloads are not a result anyone reads.
  for (int k = 0; k < 2; ++k)
    if (a[k] != b[k] && !(std::isnan(xs[k]) && std::isnan(ys[k]))) return false;
  return true;
}

// Parts drawn from a mixture: ordinary magnitudes around 1 (the responses' own range),
// any magnitude inside and well outside the written-out range, and the special values.
std::vector<double> parts(std::mt19937_64& gen, int count) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> special = {0.0,   -0.0,   1.0,     -1.0,   inf,     -inf,   std::nan(""),
                                       1e-75, 1e75,   9e-76,   1.1e75, 5e-324,  1e-310, 2e-308,
                                       1e308, -1e308, 8.9e307, 1e-16,  2.2e-16, 4e-16};
  std::uniform_real_distribution<double> mantissa(1, 10), exponent_near(-3, 3), exponent_wide(-330, 308);
  std::uniform_int_distribution<int> kind(0, 9), pick(0, static_cast<int>(special.size()) - 1), sign(0, 1);
  std::vector<double> out;
  for (int k = 0; k < count; ++k) {
    const int which = kind(gen);
    double v;
    if (which <= 5)
      v = mantissa(gen) * std::pow(10.0, exponent_near(gen));
    else if (which <= 7)
      v = mantissa(gen) * std::pow(10.0, exponent_wide(gen));
    else
      v = special[static_cast<std::size_t>(pick(gen))];
    out.push_back(sign(gen) ? -v : v);
  }
  return out;
}

TEST(ComplexSteps, ProductAndQuotientAreTheOperatorsBitForBit) {
  std::mt19937_64 gen(20261223);
  const int n = 400000;
  const std::vector<double> p = parts(gen, 4 * n);
  int product_mismatches = 0, quotient_mismatches = 0;
  for (int k = 0; k < n; ++k) {
    const cplx x(p[4 * k], p[4 * k + 1]), y(p[4 * k + 2], p[4 * k + 3]);
    if (!same_bits(detail::product(x, y), x * y) && ++product_mismatches <= 5)
      ADD_FAILURE() << "product of " << x << " and " << y;
    if (!same_bits(detail::quotient(x, y), x / y) && ++quotient_mismatches <= 5)
      ADD_FAILURE() << "quotient of " << x << " by " << y;
  }
  EXPECT_EQ(product_mismatches, 0);
  EXPECT_EQ(quotient_mismatches, 0);
}

// Points on the unit circle and Butterworth-like polynomial values: the responses' own
// operands, where a last-bit difference would show in every design.
TEST(ComplexSteps, QuotientsOfResponsesOnTheUnitCircleAreTheOperators) {
  for (int k = 0; k < 8192; ++k) {
    const double w = 3.14159265358979323846 * k / 8192;
    const cplx s(std::cos(w), std::sin(w));
    const cplx num = (s * 0.29 - 0.58) * s + 0.29, den = (s + 0.0) * s + 0.17;
    ASSERT_TRUE(same_bits(detail::quotient(num, den), num / den)) << k;
    ASSERT_TRUE(same_bits(detail::quotient(den, num), den / num)) << k;
    ASSERT_TRUE(same_bits(detail::product(num, s), num * s)) << k;
  }
}

}  // namespace
}  // namespace sondrel
