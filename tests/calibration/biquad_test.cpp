// One second-order section: the stability test on its edge cases, the classic designs'
// defining magnitudes, the response against the transform of the running filter's
// impulse response, and the running filter's state across blocks.
#include "sondrel/calibration/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/calibration/bank_cases.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

constexpr double pi = std::numbers::pi;
const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

TEST(Biquad, IsStableExactlyWhenBothPolesLieInsideTheCircle) {
  struct Case {
    const char* what;
    Biquad section;
    bool stable;
  };
  const std::vector<Case> cases = {
      {"the identity", Biquad{}, true},
      {"complex poles of radius 0.975", {1, 0, 0, 1, -1.9, 0.950625}, true},
      {"real poles 0.5 and -0.25", {0.125, -0.0625, 0.03125, 1, -0.25, -0.125}, true},
      {"a double pole at 0.999", {1, 0, 0, 1, -1.998, 0.998001}, true},
      {"radius 1 - 2^-15 on the 2^-14 grid", {1, 0, 0, 1, -2 + 1.0 / 8192, 1 - 1.0 / 16384}, true},
      {"a0 = -2, the stable section scaled", {-2, 0, 0, -2, 3.8, -1.90125}, true},
      {"a0 = 4, stable once divided", {1, 2, 1, 4, -6, 3}, true},
      {"poles on the circle at +-i", {1, 0, 0, 1, 0, 1}, false},
      {"a real pole at 1", {1, 0, 0, 1, -1.5, 0.5}, false},
      {"a real pole at -1", {1, 0, 0, 1, 1.5, 0.5}, false},
      {"a real pole at -2", {1, 0, 0, 1, 1.5, -1}, false},
      {"complex poles of radius 1.03", {1, 0, 0, 1, -1, 1.0625}, false},
      {"a0 = 4, on the circle once divided", {1, 0, 0, 4, -6, 4}, false},
      {"a0 = 0", {1, 0, 0, 0, 0.5, 0.25}, false},
      {"a0 = 0 and the rest 0", {0, 0, 0, 0, 0, 0}, false},
      {"a0 so small that b0/a0 overflows", {1, 0, 0, 1e-310, 0, 0}, false},
      {"NaN in b1", {1, nan, 0, 1, 0, 0}, false},
      {"NaN in a2", {1, 0, 0, 1, 0, nan}, false},
      {"NaN in a0", {1, 0, 0, nan, 0, 0}, false},
      {"an infinite a0 (every quotient 0)", {1, 0, 0, inf, 0, 0}, false},
      {"an infinite b0", {inf, 0, 0, 1, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.section.is_stable(), c.stable) << c.what;
}

TEST(Biquad, NormalisedDividesByA0) {
  const Biquad n = Biquad{2, -1, 0.5, 4, -2, 1}.normalised();
  EXPECT_EQ(n.b0, 0.5);
  EXPECT_EQ(n.b1, -0.25);
  EXPECT_EQ(n.b2, 0.125);
  EXPECT_EQ(n.a0, 1);
  EXPECT_EQ(n.a1, -0.5);
  EXPECT_EQ(n.a2, 0.25);
}

// The magnitudes that define each design, at both of the room's rates: closed forms of
// the bilinear transform. Each coefficient carries a rounding of its cosine and sine, and
// near z = 1 the polynomials' sums cancel to about w0^2 (A(1) = 2(1 - cos w0) for the
// high-pass), so the tolerance is 8 eps / w0^2 (7e-11 for 40 Hz at 44.1 kHz) plus 1e-13,
// and an absolute floor for the zeros.
TEST(Biquad, DesignsHaveTheirDefiningMagnitudes) {
  struct Case {
    const char* what;
    Biquad (*design)(double fs);
    double f0, at_zero, at_nyquist, at_f0;
  };
  const double six_db = std::pow(10.0, 6.0 / 20), minus_four_db = std::pow(10.0, -4.0 / 20);
  const std::vector<Case> cases = {
      {"high-pass 55 Hz q 0.7", [](double fs) { return Biquad::highpass(Hertz{55}, 0.7, SampleRate{fs}); }, 55, 0, 1,
       0.7},
      {"high-pass 2 kHz q 3", [](double fs) { return Biquad::highpass(Hertz{2000}, 3, SampleRate{fs}); }, 2000, 0, 1,
       3},
      {"low-pass 19845 Hz q 0.7", [](double fs) { return Biquad::lowpass(Hertz{19845}, 0.7, SampleRate{fs}); }, 19845,
       1, 0, 0.7},
      {"low-pass 100 Hz q 0.5", [](double fs) { return Biquad::lowpass(Hertz{100}, 0.5, SampleRate{fs}); }, 100, 1, 0,
       0.5},
      {"peak +6 dB at 2200 Hz q 2", [](double fs) { return Biquad::peak(Hertz{2200}, 2, Decibels{6}, SampleRate{fs}); },
       2200, 1, 1, six_db},
      {"dip -4 dB at 40 Hz q 8", [](double fs) { return Biquad::peak(Hertz{40}, 8, Decibels{-4}, SampleRate{fs}); }, 40,
       1, 1, minus_four_db},
      {"shelf +6 dB above 5 kHz",
       [](double fs) { return Biquad::high_shelf(Hertz{5000}, Decibels{6}, SampleRate{fs}); }, 5000, 1, six_db,
       std::sqrt(six_db)},
      {"shelf -4 dB above 300 Hz",
       [](double fs) { return Biquad::high_shelf(Hertz{300}, Decibels{-4}, SampleRate{fs}); }, 300, 1, minus_four_db,
       std::sqrt(minus_four_db)},
  };
  for (double fs : {44100.0, 48000.0})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + number_text(fs) + " Hz");
      const Biquad s = c.design(fs);
      const double w0 = 2 * pi * c.f0 / fs, rel = 8 * std::numeric_limits<double>::epsilon() / (w0 * w0) + 1e-13;
      EXPECT_TRUE(s.is_stable());
      EXPECT_NEAR(std::abs(s.response(0)), c.at_zero, rel * c.at_zero + 1e-15);
      EXPECT_NEAR(std::abs(s.response(pi)), c.at_nyquist, rel * c.at_nyquist + 1e-15);
      EXPECT_NEAR(std::abs(s.response(w0)), c.at_f0, rel * c.at_f0);
    }
}

TEST(Biquad, DesignsRefuseWhatTheyCannotBuild) {
  const SampleRate fs{48000};
  EXPECT_THROW_MSG(Biquad::highpass(Hertz{30000}, 0.7, fs),
                   "a high-pass section needs 0 Hz < f < 24000 Hz at 48000 Hz, not 30000 Hz");
  EXPECT_THROW_MSG(Biquad::lowpass(Hertz{24000}, 0.7, fs),
                   "a low-pass section needs 0 Hz < f < 24000 Hz at 48000 Hz, not 24000 Hz");
  EXPECT_THROW_MSG(Biquad::peak(Hertz{0}, 1, Decibels{3}, fs),
                   "a peak section needs 0 Hz < f < 24000 Hz at 48000 Hz, not 0 Hz");
  EXPECT_THROW_MSG(Biquad::high_shelf(Hertz{nan}, Decibels{3}, fs),
                   "a high-shelf section needs 0 Hz < f < 24000 Hz at 48000 Hz, not NaN Hz");
  EXPECT_THROW_MSG(Biquad::highpass(Hertz{100}, 0, fs), "a high-pass section needs a finite quality above 0, not 0");
  EXPECT_THROW_MSG(Biquad::peak(Hertz{100}, inf, Decibels{3}, fs),
                   "a peak section needs a finite quality above 0, not Inf");
  EXPECT_THROW_MSG(Biquad::peak(Hertz{100}, 1, Decibels{nan}, fs), "a peak section needs a finite gain in dB, not NaN");
  EXPECT_THROW_MSG(Biquad::high_shelf(Hertz{100}, Decibels{-inf}, fs),
                   "a high-shelf section needs a finite gain in dB, not -Inf");
  EXPECT_THROW(Biquad::lowpass(Hertz{100}, -1, fs), SettingsError);
}

// The response evaluated on the circle against the transform of the running filter's
// impulse response (unnormalised sections, so the division by a0 is on both sides). The
// slowest pole (the 40 Hz bell's, radius 0.99966) has decayed to 1e-30 after 200000
// samples; what limits the comparison is the rounding of the 200000-term sums and the
// bell's sensitivity to its rounded coefficients near z = 1 (about eps / w0^2): 1e-10.
TEST(Biquad, ResponseIsTheTransformOfTheFiltersImpulseResponse) {
  const SampleRate fs{48000};
  const std::vector<Biquad> sections = {Biquad::highpass(Hertz{55}, 0.7, fs),
                                        Biquad::peak(Hertz{40}, 8, Decibels{-4}, fs),
                                        Biquad::high_shelf(Hertz{5000}, Decibels{2}, fs),
                                        {0.125, -0.0625, 0.03125, 2, -0.5, -0.25}};
  const std::vector<double> w = {0, 1e-3, 2 * pi * 40 / 48000, 0.5, pi / 2, 3.0, pi};
  for (const Biquad& s : sections) {
    BiquadFilter run(s);
    std::vector<double> h(200000, 0.0);
    h[0] = 1;
    run.process(std::span<double>(h));
    std::vector<std::complex<double>> got, expected;
    for (double wk : w) {
      got.push_back(s.response(wk));
      expected.push_back(test::sequence_dtft(h, wk));
    }
    EXPECT_LT(test::relative_difference(got, expected), 1e-10) << s.b0 << " " << s.a0;
  }
}

// The running filter against its difference equation evaluated as written with the
// division by a0 at each step. The two round differently, and the 40 Hz bell's pole of
// radius 0.99966 magnifies that by about 1/(1 - r) = 3000: 1e-11 relative (a wrong term
// in the recursion is off by far more than that).
TEST(BiquadFilter, FollowsTheDifferenceEquation) {
  const std::uint64_t seed = 7101;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<double> x = test::noise(4000, seed);
  for (const Biquad& s : {Biquad::peak(Hertz{40}, 8, Decibels{-4}, SampleRate{48000}),
                          Biquad{0.5, -0.25, 0.125, 3, -1.5, 0.75}, Biquad{2, 1, 0, 1, 0, 0}}) {
    BiquadFilter run(s);
    std::vector<double> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) y[n] = run.step(x[n]);
    EXPECT_LT(test::relative_difference(y, test::direct_evaluation({s}, 0, x)), 1e-11);
    EXPECT_EQ(run.section().a0, 1);
  }
}

// The state carries over between blocks, so any cut gives the same samples bit for bit;
// reset() returns to rest; the float form is the double recursion rounded once per output.
TEST(BiquadFilter, KeepsItsStateAcrossBlocksAndResets) {
  const Biquad s = Biquad::peak(Hertz{1000}, 2, Decibels{6}, SampleRate{44100});
  const std::vector<double> x = test::noise(1000, 7102);
  std::vector<double> whole = x;
  BiquadFilter one(s);
  one.process(std::span<double>(whole));

  BiquadFilter blocks(s);
  std::vector<double> cut = x;
  std::size_t start = 0;
  for (std::size_t size : {0, 1, 2, 3, 250, 0, 744}) {
    blocks.process(std::span<double>(cut).subspan(start, size));
    start += size;
  }
  ASSERT_EQ(start, x.size());
  EXPECT_EQ(cut, whole);

  blocks.reset();
  std::vector<double> again = x;
  blocks.process(std::span<double>(again));
  EXPECT_EQ(again, whole);

  std::vector<float> xf(x.begin(), x.end());
  BiquadFilter in_float(s), in_double(s);
  in_float.process(std::span<float>(xf));
  for (std::size_t n = 0; n < x.size(); ++n)
    ASSERT_EQ(xf[n], static_cast<float>(in_double.step(static_cast<double>(static_cast<float>(x[n]))))) << n;

  std::vector<double> sum(x.size(), 1.0);
  BiquadFilter adding(s);
  adding.add_to(x, sum);
  for (std::size_t n = 0; n < x.size(); ++n) ASSERT_EQ(sum[n], 1.0 + whole[n]) << n;
}

}  // namespace
}  // namespace sondrel
