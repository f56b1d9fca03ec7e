// Butterworth design: the option check, the examples, the band properties.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/analysis/butter.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::near_each;

M<double> text(const char* s) { return M<double>::text(s); }

// H(e^jw) of the coefficient rows by direct sums, independent of freqz.
cplx response(const M<double>& num, const M<double>& den, double w) {
  cplx b = 0, a = 0;
  for (index_t k = 1; k <= num.numel(); ++k) b += num(k) * std::polar(1.0, -w * static_cast<double>(k - 1));
  for (index_t k = 1; k <= den.numel(); ++k) a += den(k) * std::polar(1.0, -w * static_cast<double>(k - 1));
  return b / a;
}

// H(-1) with the exact kernel (-1)^(k-1).
cplx at_nyquist(const M<double>& num, const M<double>& den) {
  double b = 0, a = 0;
  for (index_t k = 1; k <= num.numel(); ++k) b += k % 2 ? num(k) : -num(k);
  for (index_t k = 1; k <= den.numel(); ++k) a += k % 2 ? den(k) : -den(k);
  return b / a;
}

// How much the rounding of coefficients is amplified when the response is evaluated at
// w from them: sum|c| / |C(e^jw)|, large where roots cluster near e^jw.
double condition(const M<double>& c, double w) {
  cplx s = 0;
  double total = 0;
  for (index_t k = 1; k <= c.numel(); ++k) {
    s += c(k) * std::polar(1.0, -w * static_cast<double>(k - 1));
    total += std::fabs(c(k));
  }
  return total / std::abs(s);
}

double abs_sum(const M<double>& c) {
  double s = 0;
  for (index_t k = 1; k <= c.numel(); ++k) s += std::fabs(c(k));
  return s;
}

TEST(Butter, TheTwoHighPassExamples) {
  // The examples are given to 10 significant digits: 1e-9 relative, with a floor for the
  // middle coefficient of the half-band design that is 0 within rounding.
  ButterResult a = butter(2, 0.5, "high");
  EXPECT_TRUE(near_each(a.num, M<double>::row({0.2928932188, -0.5857864376, 0.2928932188}), 1e-9));
  EXPECT_TRUE(near_each(a.den, M<double>::row({1, 0, 0.1715728753}), 1e-9, 1e-15));
  ButterResult b = butter(4, 0.25, "high");
  EXPECT_TRUE(
      near_each(b.num, M<double>::row({0.3468218078, -1.387287231, 2.080930847, -1.387287231, 0.3468218078}), 1e-9));
  EXPECT_TRUE(near_each(b.den, M<double>::row({1, -1.968427787, 1.735860709, -0.7244708295, 0.1203895999}), 1e-9));
}

// Over a grid of orders and cut-offs: gain 1 at w = pi, a zero at w = 0, n+1
// coefficients, den(1) exactly 1, and the -3 dB point at the cut-off.
TEST(Butter, HighPassHasUnitGainAtNyquistAndAZeroAtDc) {
  for (int n : {1, 2, 3, 4, 5, 8, 12}) {
    for (double Wn : {0.002, 0.05, 0.25, 0.5, 0.8, 0.95}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " Wn=" + std::to_string(Wn));
      ButterResult d = butter(n, Wn, "high");
      ASSERT_EQ(d.num.numel(), n + 1);
      ASSERT_EQ(d.den.numel(), n + 1);
      EXPECT_EQ(d.den(1), 1.0);
      // Gain 1 at w = pi, from the coefficients: to rounding times the condition of the
      // alternating sum of den (large as Wn nears 1 and the poles crowd z = -1).
      EXPECT_NEAR(std::abs(at_nyquist(d.num, d.den)), 1.0, 1e-15 * condition(d.den, pi) + 1e-14);
      EXPECT_NEAR(sum(d.num).scalar(), 0.0, 1e-14 * abs_sum(d.num));
      // The half-power point, evaluated from the coefficients: to rounding times the
      // condition of that evaluation (up to 1e13 for the high orders whose poles crowd
      // z = 1 or z = -1, so those check little; scipy's coefficients behave the same).
      const double w = pi * Wn;
      const double tol = 1e-15 * (condition(d.num, w) + condition(d.den, w)) + 1e-14;
      EXPECT_NEAR(std::abs(response(d.num, d.den, w)), std::sqrt(0.5), tol);
    }
  }
}

TEST(Butter, OptionTextsAreReadWithoutRegardToCase) {
  const ButterResult lower_case = butter(3, 0.3, "high");
  for (const char* spelling : {"HIGH", "High", "hIgH"}) {
    const ButterResult other = butter(3, 0.3, spelling);
    EXPECT_TRUE(test::identical(other.num, lower_case.num)) << spelling;
    EXPECT_TRUE(test::identical(other.den, lower_case.den)) << spelling;
  }
  // "z" names the digital design that is the default anyway.
  const ButterResult with_z = butter(3, 0.3, {text("high"), text("Z")});
  EXPECT_TRUE(test::identical(with_z.num, lower_case.num));
}

// The other band types, each against its defining properties (scipy's coefficients are
// compared in the oracle script).
TEST(Butter, LowBandPassAndStopHaveTheirGainsWhereTheyBelong) {
  for (int n : {1, 2, 5}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    // 1e-12 throughout: direct sums of a few terms.
    ButterResult lp = butter(n, 0.3);  // one element: low-pass by default
    EXPECT_EQ(lp.num.numel(), n + 1);
    EXPECT_NEAR(std::abs(response(lp.num, lp.den, 0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(response(lp.num, lp.den, pi)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(response(lp.num, lp.den, 0.3 * pi)), std::sqrt(0.5), 1e-12);
    EXPECT_TRUE(test::identical(butter(n, 0.3, "low").num, lp.num));

    const M<double> edges = M<double>::row({0.2, 0.45});
    ButterResult bp = butter(n, edges);  // two elements: band-pass by default
    ASSERT_EQ(bp.num.numel(), 2 * n + 1);
    ASSERT_EQ(bp.den.numel(), 2 * n + 1);
    const double centre = 2 * std::atan(std::sqrt(std::tan(0.1 * pi) * std::tan(0.225 * pi)));
    EXPECT_NEAR(std::abs(response(bp.num, bp.den, centre)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(response(bp.num, bp.den, 0)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(response(bp.num, bp.den, pi)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(response(bp.num, bp.den, 0.2 * pi)), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(std::abs(response(bp.num, bp.den, 0.45 * pi)), std::sqrt(0.5), 1e-12);

    ButterResult bs = butter(n, edges, "stop");
    ASSERT_EQ(bs.num.numel(), 2 * n + 1);
    EXPECT_NEAR(std::abs(response(bs.num, bs.den, 0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(response(bs.num, bs.den, pi)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(response(bs.num, bs.den, centre)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(response(bs.num, bs.den, 0.2 * pi)), std::sqrt(0.5), 1e-12);
  }
}

// With the poles crowding z = 1, the coefficient sum A(1) that would scale the
// low-pass numerator is rounding noise; the gain must come from the poles. Closed form:
// with u = 4*tan(pi*Wn/2) and prototype poles p, num(1) = u^n / prod(4 - u*p).
TEST(Butter, TheLowPassGainKeepsItsDigitsWhenThePolesCrowdDc) {
  for (int n : {4, 10}) {
    const double Wn = 0.01, u = 4 * std::tan(pi * Wn / 2);
    cplx denom = 1;
    for (int m = 1; m <= n - 1; m += 2) {
      const cplx p = std::exp(i_unit * (pi * m / (2.0 * n) + pi / 2));
      denom *= (4.0 - u * p) * (4.0 - u * std::conj(p));
    }
    if (n % 2) denom *= 4.0 + u;
    const double k = std::pow(u, n) / denom.real();
    const ButterResult d = butter(n, Wn, "low");
    // 1e-13: products of n factors on both sides.
    EXPECT_NEAR(d.num(1), k, 1e-13 * k) << n;
    EXPECT_NEAR(d.num(2), n * k, 1e-13 * n * k) << n;  // binomial coefficients times k
  }
}

// Analog designs: H(s) = num(s)/den(s), highest power first, checked on the j-axis.
TEST(Butter, AnalogDesignsHaveTheirHalfPowerPointAtTheCutOff) {
  auto analog = [](const ButterResult& d, double w) {
    const M<double> s(cplx(0, w));
    return std::abs(polyval(d.num, s).z(1) / polyval(d.den, s).z(1));
  };
  for (int n : {1, 2, 4, 7}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    ButterResult lp = butter(n, 3.0, "s");
    ASSERT_EQ(lp.num.numel(), n + 1);  // padded with leading zeros
    EXPECT_EQ(lp.num(1), 0.0);
    EXPECT_NEAR(analog(lp, 0), 1.0, 1e-12);
    EXPECT_NEAR(analog(lp, 3.0), std::sqrt(0.5), 1e-12);
    ButterResult hp = butter(n, 3.0, {text("high"), text("s")});
    EXPECT_NEAR(analog(hp, 3.0), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(analog(hp, 3e6), 1.0, 1e-9);
    ButterResult bp = butter(n, M<double>::row({1, 4}), {text("bandpass"), text("s")});
    EXPECT_NEAR(analog(bp, 2.0), 1.0, 1e-12);  // centre sqrt(1*4)
    EXPECT_NEAR(analog(bp, 1.0), std::sqrt(0.5), 1e-12);
    ButterResult bs = butter(n, M<double>::row({1, 4}), {text("stop"), text("s")});
    EXPECT_NEAR(analog(bs, 2.0), 0.0, 1e-9);
    EXPECT_NEAR(analog(bs, 4.0), std::sqrt(0.5), 1e-12);
  }
}

// Every message of the option check, in its order of checks, and the order limits.
TEST(Butter, BadInputsRaiseTheCheckMessages) {
  const M<double> one(0.3), two = M<double>::row({0.2, 0.4}), three = M<double>::row({0.1, 0.2, 0.3});
  struct Case {
    M<double> n, Wn;
    std::vector<M<double>> options;
    const char* text;
  };
  const Case cases[] = {
      {2, M<double>(), {text("high")}, "Wn must be a one or two element vector."},
      {2, three, {text("high")}, "Wn must be a one or two element vector."},
      // The length of Wn is checked before the count of options.
      {2, three, {text("a"), text("b"), text("c")}, "Wn must be a one or two element vector."},
      {2, one, {text("high"), text("s"), text("z")}, "Too many input arguments."},
      {2, one, {text("high"), text("x")}, "Analog flag must be either 'z' or 's'."},
      {2, one, {text("high"), text("low")}, "Analog flag must be either 'z' or 's'."},
      {2, one, {text("hi")}, "Option string must be one of 'high', 'stop', 'low', 'bandpass', 'z' or 's'."},
      {2, one, {M<double>(1.0)}, "Option string must be one of 'high', 'stop', 'low', 'bandpass', 'z' or 's'."},
      {2, one, {text("pass"), text("s")}, "Filter type must be one of 'high', 'stop', 'low', or 'bandpass'."},
      {2, one, {text("s"), text("s")}, "Filter type must be one of 'high', 'stop', 'low', or 'bandpass'."},
      {2, two, {text("low")}, "For the 'low' filter option, Wn must have 1 element."},
      {2, one, {text("bandpass")}, "For the 'bandpass' filter option, Wn must have 2 elements."},
      {2, two, {text("high")}, "For the 'high' filter option, Wn must have 1 element."},
      {2, one, {text("stop"), text("z")}, "For the 'stop' filter option, Wn must have 2 elements."},
      // The option check comes before the order limit.
      {501, two, {text("high")}, "For the 'high' filter option, Wn must have 1 element."},
      {501, one, {text("high")}, "Filter order too large."},
      {INFINITY, one, {}, "Filter order too large."},
      {0, one, {text("high")}, "Filter order must be a positive integer."},
      {-2, one, {text("high")}, "Filter order must be a positive integer."},
      {2.5, one, {text("high")}, "Filter order must be a positive integer."},
      {NAN, one, {text("high")}, "Filter order must be a positive integer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW_MSG(butter(c.n, c.Wn, c.options), c.text);
  }
}

// The check returns its message; butter raises it, as its own error.
TEST(Butter, TheOptionCheckReturnsItsMessageAndButterRaisesIt) {
  const IirchkResult r = iirchk(M<double>::row({0.1, 0.2}), {M<double>::text("high")});
  EXPECT_EQ(r.errStr, "For the 'high' filter option, Wn must have 1 element.");
  const IirchkResult good = iirchk(M<double>(0.1), {M<double>::text("High"), M<double>::text("s")});
  EXPECT_EQ(good.errStr, "");
  EXPECT_EQ(good.btype, "high");
  EXPECT_TRUE(good.analog);
  try {
    (void)butter(2, M<double>::row({0.1, 0.2}), "high");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.source(), "toolbox/signal/butter");
    EXPECT_EQ(e.step(), 1);
  }
}

TEST(Butter, ThePrototypeHasUnitGainAndPolesOnTheUnitCircle) {
  for (int n : {1, 2, 3, 6, 9}) {
    const ZeroPoleGain p = buttap(n);
    ASSERT_EQ(p.p.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(p.z.empty());
    EXPECT_NEAR(p.k, 1.0, 1e-14);
    for (const cplx& pole : p.p) {
      EXPECT_NEAR(std::abs(pole), 1.0, 1e-15);
      EXPECT_LT(pole.real(), 0.0);  // stable
    }
  }
  EXPECT_EQ(buttap(3).p.back(), cplx(-1.0));
}

}  // namespace
}  // namespace sondrel
