// The ideal target response: the table of values and its variants.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/idealtf.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near_each;

const M<double> flat_F = M<double>::row({0, 24000});
const M<double> flat_A = M<double>::row({0, 0});

struct Entry {
  double f, ITF;
};
// CornerF = 100 Hz, Fs = 48 kHz, a flat 0 dB curve.
const Entry table[] = {{0, 0},
                       {25, 0.0038908725},
                       {50, 0.1714950591},
                       {100, 0.7057298675},
                       {200, 0.9701399910},
                       {500, 0.9992020473},
                       {1000, 0.9999502859},
                       {24000, 1}};

// The entries at and below the corner frequency come from coefficients whose poles lie
// within 0.005 of z = 1; the coefficient form loses about five digits there, so any
// correct design reproduces them only so far: 1e-4 relative up to CornerF/2, 1e-6 up to
// CornerF, 1e-8 above (the table's own 10 digits).
double tolerance(double f) { return f <= 50 ? 1e-4 : f <= 100 ? 1e-6 : 1e-8; }

TEST(IdealTF, TheTableOfTheFlatCurve) {
  M<double> f(1, 8);
  for (index_t k = 1; k <= 8; ++k) f(k) = table[k - 1].f;
  const M<double> ITF = IdealTF(100, 48000, f, flat_F, flat_A);
  ASSERT_EQ(ITF.shape(), "1x8");
  ASSERT_FALSE(ITF.is_complex());
  EXPECT_NEAR(ITF(1), 0.0, 1e-12);  // 0 within rounding
  for (index_t k = 2; k <= 8; ++k) {
    SCOPED_TRACE("f=" + std::to_string(table[k - 1].f));
    EXPECT_NEAR(ITF(k), table[k - 1].ITF, tolerance(table[k - 1].f) * table[k - 1].ITF);
  }
}

TEST(IdealTF, TheUserCurveScalesTheRollOff) {
  const M<double> f = M<double>::row({25, 50, 100, 200, 500, 1000, 24000});
  const M<double> flat = IdealTF(100, 48000, f, flat_F, flat_A);
  // +6 dB everywhere: every value times 10^(6/20); 1e-14, one product.
  const M<double> raised = IdealTF(100, 48000, f, flat_F, M<double>::row({6, 6}));
  EXPECT_TRUE(near_each(raised, flat * 1.9952623149688795, 1e-14));
  EXPECT_NEAR(std::pow(10.0, 6.0 / 20), 1.9952623150, 1e-10);
  // A shelf falling to -6 dB at 1 kHz: -3 dB at 500 Hz.
  const M<double> shelf =
      IdealTF(100, 48000, M<double>::row({500, 1000}), M<double>::row({0, 1000, 24000}), M<double>::row({0, -6, -6}));
  EXPECT_NEAR(shelf(1), 0.7073808771, 1e-8 * 0.7073808771);
  EXPECT_NEAR(shelf(1), 0.9992020473 * 0.7079457844, 1e-8 * 0.7073808771);
  EXPECT_NEAR(shelf(2), flat(6) * std::pow(10.0, -6.0 / 20), 1e-14);
}

// On the calibration grid a flat curve gives a roll-off rising from 0 to 1.
TEST(IdealTF, OnTheCalibrationGridTheRollOffRisesMonotonically) {
  const M<double> f = colon(0, 4095) * (48000.0 / 8192);
  const M<double> ITF = IdealTF(100, 48000, f, flat_F, flat_A);
  ASSERT_EQ(ITF.shape(), "1x4096");
  for (index_t k = 2; k <= 4096; ++k) {
    ASSERT_GE(ITF(k), ITF(k - 1) - 1e-15) << k;  // rounding where it has reached 1
    ASSERT_LE(ITF(k), 1 + 1e-12) << k;
  }
  EXPECT_TRUE(identical(transpose(IdealTF(100, 48000, transpose(f), flat_F, flat_A)), ITF));
}

// One element is read as a point count: the roll-off at w = pi*(k-1)/N, times the
// curve's gain at N hertz.
TEST(IdealTF, AOneElementFrequencyIsAPointCount) {
  const M<double> curve = M<double>::row({-12, 0});
  const M<double> counted = IdealTF(2000, 48000, 8, flat_F, curve);
  ASSERT_EQ(counted.shape(), "8x1");
  const M<double> hertz = transpose(colon(0, 7) * (24000.0 / 8));
  const M<double> listed = IdealTF(2000, 48000, hertz, flat_F, flat_A);
  const double gain_at_8 = std::pow(10.0, (-12 + 12 * 8 / 24000.0) / 20);
  // 1e-12: transforms against Horner, far from the poles at this corner frequency.
  EXPECT_TRUE(near_each(counted, listed * gain_at_8, 1e-12, 1e-15));
}

// The steps as whole-matrix expressions of the matrix layer, whose element-wise
// operations are the compiler's complex operators: exp(i w), polyval of both rows,
// the division, the product, interp1, the power and the magnitude. IdealTF forms its
// bins in one pass with the operations written out; any difference in the last bit
// (a product, a division, the power's argument) would move every design built on it.
M<double> whole_matrix_steps(double CornerF, double Fs, const M<double>& f, const M<double>& IdealF,
                             const M<double>& IdealA) {
  const M<double> s = exp(i_unit * (2 * pi * f / Fs));
  M<double> ITF1 = M<double>(1.0);
  for (const auto& [order, Wn] : {std::pair{2, CornerF / (Fs / 2)}, std::pair{4, 0.5 * CornerF / (Fs / 2)}}) {
    set_argcounts(3, 2);
    const ButterResult d = butter(order, Wn, {M<double>::text("high")});
    ITF1 = times(ITF1, rdivide(polyval(d.num, s), polyval(d.den, s)));
  }
  return abs(times(ITF1, power(10.0, interp1(IdealF, IdealA, f, "linear") / 20)));
}

TEST(IdealTF, EveryBinIsTheWholeMatrixStepsBitForBit) {
  struct Case {
    double CornerF, Fs;
    M<double> IdealF, IdealA;
  };
  const Case cases[] = {
      {100, 48000, flat_F, flat_A},                                                     // the default curve
      {40, 48000, M<double>::row({0, 1000, 24000}), M<double>::row({0, -3, -6})},       // a shelf
      {25, 44100, M<double>::row({0, 80, 300, 22050}), M<double>::row({6, 6, 0, -2})},  // flat stretches and slopes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("CornerF=" + std::to_string(c.CornerF) + " Fs=" + std::to_string(c.Fs));
    // The calibration's grid, an odd length (a last bin alone), points beyond the
    // curve's span (NaN), at 0 and at the Nyquist frequency, and frequencies whose
    // response is not finite.
    M<double> f = M<double>::uninitialised(1, 4103);
    for (index_t k = 1; k <= 4096; ++k) f(k) = static_cast<double>(k - 1) * c.Fs / 8192;
    f(4097) = c.Fs / 2;
    f(4098) = -10;
    f(4099) = c.Fs;
    f(4100) = 1e-300;
    f(4101) = 0;
    f(4102) = std::numeric_limits<double>::infinity();
    f(4103) = 1e300;
    EXPECT_TRUE(identical(IdealTF(c.CornerF, c.Fs, f, c.IdealF, c.IdealA),
                          whole_matrix_steps(c.CornerF, c.Fs, f, c.IdealF, c.IdealA)));
    const M<double> column_f = transpose(f);
    EXPECT_TRUE(identical(IdealTF(c.CornerF, c.Fs, column_f, c.IdealF, c.IdealA),
                          whole_matrix_steps(c.CornerF, c.Fs, column_f, c.IdealF, c.IdealA)));
  }
}

TEST(IdealTF, ACornerFrequencyOfOtherThanOneElementIsTheOptionCheckError) {
  const M<double> f = M<double>::row({100, 200});
  EXPECT_THROW_MSG(IdealTF(M<double>::row({100, 200}), 48000, f, flat_F, flat_A),
                   "For the 'high' filter option, Wn must have 1 element.");
  EXPECT_THROW_MSG(IdealTF(M<double>(), 48000, f, flat_F, flat_A), "Wn must be a one or two element vector.");
}

}  // namespace
}  // namespace sondrel
