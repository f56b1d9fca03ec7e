// The stages of the channel design that need no fit: responses at the 4096 bins,
// segmentation and areas, the weighted error, quantising and the bank check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sondrel/correction/channel_steps.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using detail::bank_response;
using detail::bank_response_by_filter;
using detail::check_bank;
using detail::section_response;
using detail::section_response_by_filter;
using detail::segment_areas;
using detail::segment_boundaries;
using test::near;

// [1 -2r cos(theta) r^2]: a pole pair of radius r at angle theta.
M<double> pole_pair(double r, double theta) { return M<double>::row({1, -2 * r * std::cos(theta), r * r}); }

struct SectionCase {
  const char* name;
  M<double> b, a;
};

// The closed form against filtering the impulse and transforming: equal to rounding.
// Poles near the unit circle leave a large tail at sample 8192, which the closed form
// must carry exactly; 1e-10 relative covers the transform's and the recursion's rounding.
TEST(SectionResponse, ClosedFormEqualsFilterAndTransform) {
  const double bin = pi / 4096;
  const SectionCase cases[] = {
      {"resonance r=0.9", M<double>::row({0.5, 0.1, -0.2}), pole_pair(0.9, 0.3)},
      {"low resonance r=0.999", M<double>::row({1, -1.99, 0.995}), pole_pair(0.999, 20 * bin)},
      {"long tail r=0.99999", M<double>::row({1, -1.9, 0.9}), pole_pair(0.99999, 3.5 * bin)},
      {"real poles", M<double>::row({1, 0.3, 0}), M<double>::row({1, -1.2, 0.35})},
      {"pass-through", M<double>::row({1, 0, 0}), M<double>::row({1, 0, 0})},
      {"leading coefficient 2", M<double>::row({2, 1, 0.5}), M<double>::row({2, -1, 0.4})},
      {"first order", M<double>::row({1, 0.5}), M<double>::row({1, -0.7})},
      {"pure gain", M<double>(0.25), M<double>(1)},
      {"slightly unstable r=1.0002", M<double>::row({1, 0, 0}), pole_pair(1.0002, 0.01)},
      {"poles on the circle between bins", M<double>::row({1, 0, -1}), pole_pair(1, 100.5 * bin)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const M<double> closed = section_response(c.b, c.a);
    const M<double> filtered = section_response_by_filter(c.b, c.a);
    ASSERT_EQ(closed.rows(), 4096);
    ASSERT_EQ(closed.cols(), 1);
    EXPECT_TRUE(closed.is_complex());
    EXPECT_TRUE(near(closed, filtered, 1e-10));
  }
}

TEST(SectionResponse, PassThroughIsExactlyOne) {
  const M<double> H = section_response(M<double>::row({1, 0, 0}), M<double>::row({1, 0, 0}));
  for (index_t k = 1; k <= 4096; ++k) ASSERT_EQ(H.z(k), cplx(1, 0)) << "bin " << k;
}

TEST(SectionResponse, ZeroLeadingDenominatorIsTheFilterError) {
  EXPECT_THROW_MSG(section_response(M<double>::row({1, 0, 0}), M<double>::row({0, 1, 0})),
                   "filter: the first denominator coefficient must be non-zero.");
  EXPECT_THROW_MSG(bank_response(M<double>{{0, 1, 0}}, M<double>{{1, 0, 0}}, 0, 1),
                   "filter: the first denominator coefficient must be non-zero.");
}

// A bank of three sections with a gain and a direct term, both routes; 1e-10 as above.
TEST(BankResponse, ClosedFormEqualsSummedImpulseResponses) {
  const double bin = pi / 4096;
  const M<double> A = vcat({pole_pair(0.9995, 8 * bin), pole_pair(0.95, 0.4), M<double>::row({1, -0.5, 0})});
  const M<double> B = M<double>{{0.01, -0.0099, 0}, {0.2, -0.1, 0.05}, {-0.3, 0, 0}};
  for (double g : {1.0, 0.75}) {
    SCOPED_TRACE("g=" + std::to_string(g));
    EXPECT_TRUE(near(bank_response(A, B, 0.6, g), bank_response_by_filter(A, B, 0.6, g), 1e-10));
  }
  // No sections at all: the direct term alone.
  const M<double> none = bank_response(M<double>(0, 3), M<double>(0, 3), 0.5, 1);
  for (index_t k = 1; k <= 4096; k += 511) EXPECT_EQ(none.z(k), cplx(0.5, 0));
}

// The response of the bank is the direct term plus the gain times each section's response.
TEST(BankResponse, IsTheSumOfItsSections) {
  const M<double> A = vcat({pole_pair(0.99, 0.05), pole_pair(0.8, 1.0)});
  const M<double> B = M<double>{{0.1, 0.2, 0}, {0.3, -0.1, 0.02}};
  const M<double> expected = section_response(B.row_at(1) * M<double>(0.5), A.row_at(1)) +
                             section_response(B.row_at(2) * M<double>(0.5), A.row_at(2)) + M<double>(-0.25);
  // 1e-13: the same closed forms, only summed in another order.
  EXPECT_TRUE(near(bank_response(A, B, -0.25, 0.5), expected, 1e-13));
}

// The bank's response one section and one bin at a time, each step as written: the
// recursion of each biquad to sample 8192, its tail terms, the numerator B + T, and
// g P conj(Q)/|Q|^2 at each bin added to the direct term. The library runs the
// recursions of several sections side by side and two bins at once; the numbers must be
// these, bit for bit (the design amplifies any rounding).
M<double> bank_one_at_a_time(const M<double>& A, const M<double>& B, double K, double g) {
  M<double> H = M<double>::complex_zeros(4096, 1);
  cplx* h = H.cx_data();
  for (index_t k = 0; k < 4096; ++k) h[k] = cplx(K);
  for (index_t i = 1; i <= A.rows(); ++i) {
    double b[3], a[3];
    for (int j = 0; j < 3; ++j) {
      b[j] = B(i, j + 1) / A(i, 1);
      a[j] = A(i, j + 1) / A(i, 1);
    }
    double h1 = 0, h2 = 0;
    for (int n = 0; n < 8192; ++n) {
      const double y = (n < 3 ? b[n] : 0.0) - a[1] * h1 - a[2] * h2;
      h2 = h1;
      h1 = y;
    }
    double num[3] = {0, 0, 0};
    const double t[2] = {a[1] * h1 + a[2] * h2, a[2] * h1};
    for (int j = 0; j < 3; ++j) num[j] += b[j];
    for (int j = 0; j < 2; ++j) num[j] += t[j];
    for (index_t k = 1; k <= 4096; ++k) {
      const double w = pi * static_cast<double>(k - 1) / 4096;
      const cplx z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
      const double pr = num[0] + num[1] * z1.real() + num[2] * z2.real();
      const double pim = num[1] * z1.imag() + num[2] * z2.imag();
      const double qr = a[0] + a[1] * z1.real() + a[2] * z2.real();
      const double qi = a[1] * z1.imag() + a[2] * z2.imag();
      const double m = g / (qr * qr + qi * qi);
      h[k - 1] = h[k - 1] + cplx((pr * qr + pim * qi) * m, (pim * qr - pr * qi) * m);
    }
  }
  return H;
}

// Equal bits, or NaN in both (a NaN's sign and payload carry nothing).
bool same_bits(const M<double>& x, const M<double>& y) {
  if (x.numel() != y.numel() || x.is_complex() != y.is_complex()) return false;
  const auto same = [](double u, double v) {
    return (std::isnan(u) && std::isnan(v)) || std::memcmp(&u, &v, sizeof u) == 0;
  };
  for (index_t k = 1; k <= x.numel(); ++k) {
    const cplx u = x.z(k), v = y.z(k);
    if (!same(u.real(), v.real()) || !same(u.imag(), v.imag())) {
      ADD_FAILURE() << "bin " << k << ": " << u << " against " << v;
      return false;
    }
  }
  return true;
}

TEST(BankResponse, IsTheOneSectionAtATimeArithmeticBitForBit) {
  const double bin = pi / 4096;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> radius(0.3, 0.99999), angle(0, pi), coefficient(-2, 2);
  struct Case {
    std::string name;
    M<double> A, B;
  };
  std::vector<Case> cases;
  // One to eleven sections: every count of the side-by-side groups and its remainder.
  for (index_t S = 1; S <= 11; ++S) {
    M<double> A(S, 3), B(S, 3);
    for (index_t i = 1; i <= S; ++i) {
      A.assign(Sel(i), c_p, pole_pair(radius(gen), angle(gen)) * M<double>(i % 3 == 0 ? 2.0 : 1.0));
      for (index_t j = 1; j <= 3; ++j) B(i, j) = coefficient(gen);
    }
    cases.push_back({std::to_string(S) + " random sections", A, B});
  }
  cases.push_back({"poles on the circle, a pass-through, a real pole, a near-unstable pair",
                   vcat({pole_pair(1, 100.5 * bin), M<double>::row({1, 0, 0}), M<double>::row({1, -0.5, 0}),
                         pole_pair(1.0002, 0.01), pole_pair(0.999, 20 * bin)}),
                   M<double>{{1, 0, -1}, {0, 0, 0}, {-0.3, 0, 0}, {1, 0, 0}, {0.01, -0.0099, 0}}});
  cases.push_back({"a coefficient that is not finite",
                   vcat({pole_pair(0.9, 0.3), pole_pair(0.8, 1.0), pole_pair(0.7, 2.0)}),
                   M<double>{{0.1, 0.2, 0}, {NAN, -0.1, 0.02}, {INFINITY, 0, 0}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (double g : {1.0, 0.7498779296875}) {
      EXPECT_TRUE(same_bits(bank_response(c.A, c.B, 0.25, g), bank_one_at_a_time(c.A, c.B, 0.25, g))) << "g " << g;
    }
    const M<double> one = section_response(c.B.row_at(1), c.A.row_at(1));
    EXPECT_TRUE(same_bits(one, bank_one_at_a_time(c.A.row_at(1), c.B.row_at(1), 0, 1))) << "one section";
  }
}

struct SegmentCase {
  const char* name;
  std::vector<double> dB;
  std::vector<index_t> LI;
};

TEST(Segments, BoundariesAtEverySignChangeAndAClosingOne) {
  const SegmentCase cases[] = {
      {"0 dB runs at both ends: no closing boundary", {0, 0, 1, 2, -1, -1, 0, 0}, {2, 3, 5, 7}},
      {"nonzero last bin closes at L", {1, 1, -1}, {2, 3, 3}},
      {"constant sign: the closing boundary only", {-2, -1, -3, -4}, {2, 4}},
      {"change at bin 2", {3, -1, -1, -1}, {2, 2, 4}},
      {"0 dB throughout: no segment", {0, 0, 0, 0}, {2}},
      {"NaN differs from every sign", {1, NAN, 1}, {2, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const detail::Segments s = segment_boundaries(M<double>::col(c.dB));
    EXPECT_EQ(s.LN, static_cast<index_t>(c.LI.size()));
    EXPECT_EQ(s.LI, c.LI);
  }
}

// Segment 1 starts at bin 1; each later one starts at the last bin of the run before it
// and ends at the bin before the next boundary. Areas weight by 1/(f + 10).
TEST(Segments, AreasOverlapByOneBinAndWeighByFrequency) {
  const M<double> dB = M<double>::col({0, 0, 1, 2, -1, -1, 0, 0});
  const M<double> f = M<double>::col({0, 10, 20, 30, 40, 50, 60, 70});
  const detail::Segments s = segment_boundaries(dB);
  const M<double> LArea = segment_areas(dB, f, s);
  ASSERT_EQ(LArea.rows(), 3);
  ASSERT_EQ(LArea.cols(), 1);
  // 1e-15: three or four terms, each exact to rounding.
  EXPECT_NEAR(LArea(1), 0.0, 1e-15);                                       // bins 1..2
  EXPECT_NEAR(LArea(2), 1.0 / 30 + 2.0 / 40, 1e-15);                       // bins 2..4
  EXPECT_NEAR(LArea(3), std::abs(2.0 / 40 - 1.0 / 50 - 1.0 / 60), 1e-15);  // bins 4..6
  // No segment: an empty column.
  const M<double> none = segment_areas(M<double>::col({0, 0}), f, segment_boundaries(M<double>::col({0, 0})));
  EXPECT_EQ(none.rows(), 0);
  EXPECT_EQ(none.cols(), 1);
}

TEST(WeightedError, SumsMagnitudesOverTheRangeOnly) {
  const M<double> x = M<double>::col({100, -3, 4, -5, 100});
  const M<double> f = M<double>::col({0, 0, 10, 90, 0});
  EXPECT_DOUBLE_EQ(detail::weighted_db_error(x, f, 2, 4), 3.0 / 10 + 4.0 / 20 + 5.0 / 100);
  EXPECT_EQ(detail::weighted_db_error(x, f, 3, 2), 0.0);
}

TEST(Quantise, RoundsHalvesAwayFromZeroToTheStep) {
  const double q = 16384;
  const M<double> x = M<double>::row({0.5 / q, -0.5 / q, 1.49 / q, 2.0, -1.0 / 3});
  EXPECT_TRUE(test::identical(detail::quantise(x, q), M<double>::row({1 / q, -1 / q, 1 / q, 2.0, -5461 / q})));
  EXPECT_EQ(detail::quantise(1 - 0.25 / 32768, 32768), 1.0);
}

// A passing bank, and each way of failing the check, one at a time.
TEST(BankCheck, EachConditionFailsOnItsOwn) {
  const double s15 = std::ldexp(1.0, -15);
  const M<double> AQ = M<double>{{1, -1.5, 0.5625}, {1, 0.25, 0.125}};
  const M<double> BQ = M<double>{{0.5, -0.25, 0}, {0.125, 0, 0}};
  const M<double> H = M<double>::ones(4096, 1);
  const M<double> f = column(colon(0, 4095)) * M<double>(48000.0 / 8192);
  M<double> left = M<double>::zeros(4096, 1);
  left(100) = 3;  // a weighted error of 3/(f(100) + 10)
  const double err = 3 / (f(100) + 10);
  struct Case {
    const char* name;
    M<double> AQ, BQ;
    double KQ;
    M<double> H, left;
    double initial;
    bool valid;
  };
  auto with = [](M<double> x, index_t k, double v) {
    x(k) = v;
    return x;
  };
  auto cx_with = [](M<double> x, index_t k, cplx v) {
    x.make_complex();
    x.zref(k) = v;
    return x;
  };
  const Case cases[] = {
      {"passing bank", AQ, BQ, 0.5, H, left, 1.0, true},
      {"error equal to the initial one passes", AQ, BQ, 0.5, H, left, err, true},
      {"error above the initial one", AQ, BQ, 0.5, H, left, err * (1 - 1e-15), false},
      {"pole at 1", vcat({M<double>::row({1, -1.5, 0.5}), AQ.row_at(2)}), BQ, 0.5, H, left, 1.0, false},
      {"pole pair on the circle", vcat({AQ.row_at(1), M<double>::row({1, 0, 1})}), BQ, 0.5, H, left, 1.0, false},
      {"a1 above the range", with(AQ, 3, 2.5), BQ, 0.5, H, left, 1.0, false},
      {"a2 below the range", with(AQ, 6, -2.5), BQ, 0.5, H, left, 1.0, false},
      {"a0 is exempt from the range", with(AQ, 1, 4), BQ, 0.5, H, left, 1.0, true},
      {"numerator above the range", AQ, with(BQ, 5, 2.25), 0.5, H, left, 1.0, false},
      {"numerator below the range", AQ, with(BQ, 2, -2.0625), 0.5, H, left, 1.0, false},
      {"K at 1 - 2^-15 passes", AQ, BQ, 1 - s15, H, left, 1.0, true},
      {"K of 1 fails", AQ, BQ, 1.0, H, left, 1.0, false},
      {"K of -1 passes", AQ, BQ, -1.0, H, left, 1.0, true},
      {"K below -1", AQ, BQ, -1 - s15, H, left, 1.0, false},
      {"NaN numerator", AQ, with(BQ, 3, NAN), 0.5, H, left, 1.0, false},
      {"NaN denominator", with(AQ, 4, NAN), BQ, 0.5, H, left, 1.0, false},
      {"NaN direct term", AQ, BQ, NAN, H, left, 1.0, false},
      {"infinite response", AQ, BQ, 0.5, cx_with(H, 7, cplx(INFINITY, 0)), left, 1.0, false},
      {"NaN left-over", AQ, BQ, 0.5, H, with(left, 9, NAN), 1.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const detail::BankCheck r = check_bank(c.AQ, c.BQ, c.KQ, c.H, c.left, f, 2, 4000, c.initial, -2, 2 - 1.0 / 16384);
    EXPECT_EQ(r.valid, c.valid);
  }
}

}  // namespace
}  // namespace sondrel
