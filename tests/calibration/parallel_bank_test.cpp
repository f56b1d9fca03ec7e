// The parallel bank as an engine runs it: output from rest against the difference
// equations and against scipy, streaming, float against double, reset; the response
// against scipy and the impulse response's transform; the energy a cut drops; the
// engine-form checks; the solver's form taken exactly.
#include "sondrel/calibration/parallel_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "tests/calibration/bank_cases.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

constexpr double pi = std::numbers::pi;
const double minus_inf = -std::numeric_limits<double>::infinity();

struct NamedBank {
  const char* name;
  ParallelBank bank;
};

// The solver's banks, the direct term alone, and a bank designed elsewhere whose
// sections keep their a0 (so the normalisation is on trial too).
std::vector<NamedBank> banks() {
  const SampleRate fs{48000};
  ParallelBank designed({Biquad::highpass(Hertz{55}, 0.7, fs), Biquad::peak(Hertz{2200}, 2, Decibels{-3}, fs),
                         Biquad::high_shelf(Hertz{5000}, Decibels{2}, fs), Biquad{0.5, 0.25, 0, -2, 0.5, 0.125}},
                        0.25, 1, fs);
  return {{"left", test::solver_left_bank().bank("left")},
          {"right", test::solver_right_bank().bank("right")},
          {"direct term only", ParallelBank::pass_through(-0.375, fs)},
          {"designed sections with their a0", designed}};
}

std::vector<double> run(ParallelBank bank, const std::vector<double>& x) {
  std::vector<double> y(x.size());
  bank.process(x, y);
  return y;
}

// From rest, against the difference equations evaluated as written and against scipy's
// lfilter summed over the sections (both round differently from the bank's direct form;
// the slowest pole has radius 0.995, so the rounding stays near 1e-14: 1e-12 relative).
TEST(ParallelBank, OutputFromRestIsTheSumOfItsSections) {
  const std::uint64_t seed = 7201;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<double> x = test::noise(3000, seed);
  x[0] = 4;  // an impulse ahead of the noise
  for (const NamedBank& c : banks()) {
    SCOPED_TRACE(c.name);
    const std::vector<double> y = run(c.bank, x);
    const std::vector<Biquad>& s = c.bank.sections();
    EXPECT_LT(test::relative_difference(y, test::direct_evaluation(s, c.bank.direct(), x)), 1e-12);
    const test::ScipyBank scipy = test::scipy_bank(s, c.bank.direct(), c.bank.rate().hz(), x, {});
    if (scipy.output.size() == x.size()) {
      EXPECT_LT(test::relative_difference(y, scipy.output), 1e-12);
    }
  }
}

// The sections run side by side, yet every sample is the one-section-after-another sum
// direct*x + y_1 + y_2 + ... of the sections' own recursions, bit for bit: banks of 1 to 9
// sections (every group of four and remainder), in double and in float.
TEST(ParallelBank, EachSampleIsTheSectionsSumInTheirOrderBitForBit) {
  const SampleRate fs{48000};
  const std::vector<double> x = test::noise(1100, 7203);
  for (std::size_t count = 1; count <= 9; ++count) {
    SCOPED_TRACE(std::to_string(count) + " sections");
    std::vector<Biquad> sections;
    for (std::size_t i = 0; i < count; ++i)
      sections.push_back(Biquad::peak(Hertz{40.0 * std::pow(1.9, static_cast<double>(i))},
                                      0.5 + 0.7 * static_cast<double>(i), Decibels{i % 2 == 0 ? 4.0 : -6.0}, fs));
    const ParallelBank bank(sections, 0.75, 1, fs);
    std::vector<BiquadFilter> filters(sections.begin(), sections.end());
    std::vector<double> expect(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
      double s = 0.75 * x[k];
      for (BiquadFilter& f : filters) s += f.step(x[k]);
      expect[k] = s;
    }
    EXPECT_EQ(run(bank, x), expect);
    const std::vector<float> xf(x.begin(), x.end());
    std::vector<float> yf(x.size());
    ParallelBank(sections, 0.75, 1, fs).process(xf, yf);
    for (BiquadFilter& f : filters) f.reset();
    for (std::size_t k = 0; k < x.size(); ++k) {
      double s = 0.75 * static_cast<double>(xf[k]);
      for (BiquadFilter& f : filters) s += f.step(static_cast<double>(xf[k]));
      ASSERT_EQ(yf[k], static_cast<float>(s)) << "sample " << k;
    }
  }
}

// The response at a grid's frequencies goes out over threads in parts; each value is
// still direct + the sections' values in their order at that frequency, bit for bit, from
// one frequency to the calibration's 4096 and an odd count.
TEST(ParallelBank, TheResponseAtEachFrequencyIsItsOwnSumBitForBit) {
  const ParallelBank bank = test::solver_left_bank().bank("left");
  for (std::size_t n : {std::size_t{1}, std::size_t{4096}, std::size_t{5001}}) {
    SCOPED_TRACE(std::to_string(n) + " frequencies");
    std::vector<double> f(n);
    for (std::size_t k = 0; k < n; ++k) f[k] = 24000.0 * static_cast<double>(k) / static_cast<double>(n);
    const std::vector<std::complex<double>> h = bank.response(f);
    ASSERT_EQ(h.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::complex<double> z1 = std::polar(1.0, -(2 * pi * f[k] / bank.rate().hz())), z2 = z1 * z1;
      std::complex<double> sum = bank.direct();
      for (const Biquad& s : bank.sections()) sum += s.response(z1, z2);
      ASSERT_EQ(h[k], sum) << "frequency " << k;
    }
  }
}

// Blocks of any sizes (across the bank's internal block of 256) give the one call's
// samples bit for bit, in place as well; reset() returns to rest.
TEST(ParallelBank, StreamingInBlocksEqualsOneCall) {
  const std::vector<double> x = test::noise(2000, 7202);
  for (const NamedBank& c : banks()) {
    SCOPED_TRACE(c.name);
    const std::vector<double> whole = run(c.bank, x);
    ParallelBank bank = c.bank;
    std::vector<double> y = x;  // in place
    std::size_t start = 0;
    for (std::size_t size : {0, 1, 255, 2, 256, 257, 0, 600, 629}) {
      const std::span<double> block = std::span<double>(y).subspan(start, size);
      bank.process(block, block);
      start += size;
    }
    ASSERT_EQ(start, x.size());
    EXPECT_EQ(y, whole);
    bank.reset();
    std::vector<double> again(x.size());
    bank.process(x, again);
    EXPECT_EQ(again, whole);
  }
}

// The float form runs the double arithmetic on the float inputs and rounds each output
// once: exactly the double form's output rounded, and within float precision of the
// double form fed the unrounded input (inputs and outputs each rounded by at most 6e-8
// relative, 4e-8 measured over noise: 2e-7 of the output's norm).
TEST(ParallelBank, FloatIsTheDoubleArithmeticRoundedOnce) {
  const std::vector<double> x = test::noise(2000, 7203);
  const std::vector<float> xf(x.begin(), x.end());
  for (const NamedBank& c : banks()) {
    SCOPED_TRACE(c.name);
    ParallelBank bank = c.bank;
    std::vector<float> yf(xf.size());
    bank.process(std::span<const float>(xf).first(700), std::span<float>(yf).first(700));
    bank.process(std::span<const float>(xf).subspan(700), std::span<float>(yf).subspan(700));
    const std::vector<double> from_rounded = run(c.bank, std::vector<double>(xf.begin(), xf.end()));
    for (std::size_t n = 0; n < x.size(); ++n) ASSERT_EQ(yf[n], static_cast<float>(from_rounded[n])) << n;
    EXPECT_LT(test::relative_difference(std::vector<double>(yf.begin(), yf.end()), run(c.bank, x)), 2e-7);
  }
}

TEST(ParallelBank, RefusesSpansOfDifferentSizes) {
  ParallelBank bank = test::solver_right_bank().bank();
  std::vector<double> in(10), out(9);
  EXPECT_THROW_MSG(bank.process(in, out),
                   "a parallel bank's input has 10 samples but its output 9; they must be the same");
  std::vector<float> in_float(3), out_float(4);
  EXPECT_THROW_MSG(bank.process(in_float, out_float),
                   "a parallel bank's input has 3 samples but its output 4; they must be the same");
}

// The response against scipy's freqz summed over the sections (two direct evaluations,
// their rounding magnified near the poles of radius 0.995 by about 1/(1 - r) = 200:
// 1e-12) and against the transform of the impulse response. The slowest pole
// (radius 0.995) has decayed to 1e-87 after 40000 samples, so the transform's 40000-term
// sums limit that comparison (1e-10).
TEST(ParallelBank, ResponseIsTheTransformOfTheImpulseResponse) {
  const std::vector<double> f = {0, 10, 150, 900, 1000, 5000, 12000, 23000, 24000};
  for (const NamedBank& c : banks()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::complex<double>> h = c.bank.response(f);
    ASSERT_EQ(h.size(), f.size());
    const test::ScipyBank scipy = test::scipy_bank(c.bank.sections(), c.bank.direct(), 48000, {}, f);
    if (scipy.response.size() == f.size()) {
      EXPECT_LT(test::relative_difference(h, scipy.response), 1e-12);
    }
    const std::vector<double> impulse = c.bank.impulse(40000);
    std::vector<std::complex<double>> transform;
    for (double fk : f) transform.push_back(test::sequence_dtft(impulse, 2 * pi * fk / 48000));
    EXPECT_LT(test::relative_difference(h, transform), 1e-10);
  }
}

// The impulse response is what process gives for a unit impulse from rest, whatever the
// bank's own state.
TEST(ParallelBank, ImpulseIsTheOutputForAUnitImpulseFromRest) {
  ParallelBank bank = test::solver_left_bank().bank();
  const std::vector<double> before = bank.impulse(500);
  std::vector<double> x(500, 0.0), y(500);
  x[0] = 1;
  bank.process(x, y);
  EXPECT_EQ(before, y);
  EXPECT_EQ(bank.impulse(500), y);  // the state the call above left is not used
  EXPECT_EQ(before[0], bank.direct() + bank.sections()[0].b0 + bank.sections()[1].b0 + bank.sections()[2].b0 +
                           bank.sections()[3].b0);
  EXPECT_TRUE(bank.impulse(0).empty());
}

// The FIR export's single run of the bank gives impulse(n) exactly at every length, the
// shortest ones (where the tail's state is taken from the first samples) included; its
// tail figure is tail_db's, which the next test checks against a direct sum.
TEST(ParallelBank, ImpulseAndTailInOneRunGiveTheImpulseExactly) {
  const std::vector<NamedBank> cases = {
      {"left", test::solver_left_bank().bank("left")},
      {"right", test::solver_right_bank().bank("right")},
      {"slow pole, negative direct term", test::solver_resonator_bank({{40, 0.9999, 1}}, -0.5, 1).bank()},
      {"direct term only", ParallelBank::pass_through(-0.375, SampleRate{48000})}};
  for (const NamedBank& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t n : {0, 1, 2, 3, 17, 3000}) {
      SCOPED_TRACE("n " + std::to_string(n));
      const ParallelBank::ImpulseAndTail run = c.bank.impulse_and_tail(n);
      EXPECT_EQ(run.h, c.bank.impulse(n));
      EXPECT_EQ(run.tail_db, c.bank.tail_db(n));
    }
  }
}

// The cut-off tail's energy, from the sections' state and the Gramian, against a direct
// sum over an impulse response long enough for the slowest pole to have died away
// (radius 0.9999 after 600000 samples: 1e-26). Both are sums of rounded squares: 1e-7 dB.
TEST(ParallelBank, TailEnergyMatchesADirectSum) {
  struct Case {
    const char* what;
    ParallelBank bank;
    std::size_t cut;
  };
  const std::vector<Case> cases = {
      {"slow pole at 40 Hz, cut at 65536", test::solver_resonator_bank({{40, 0.9999, 1}}, 1, 1).bank(), 65536},
      {"slow pole at 1 kHz, cut at 2000", test::solver_resonator_bank({{1000, 0.999, 2}}, 0.5, 0.75).bank(), 2000},
      {"four paths, cut at 300", test::solver_left_bank().bank(), 300},
      {"cut inside the numerator's span", test::solver_left_bank().bank(), 2},
      {"cut after one sample", test::solver_right_bank().bank(), 1},
      {"no cut: the tail is everything", test::solver_right_bank().bank(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> h = c.bank.impulse(600000);
    double head = 0, tail = 0;
    for (std::size_t k = 0; k < h.size(); ++k) (k < c.cut ? head : tail) += h[k] * h[k];
    EXPECT_NEAR(c.bank.tail_db(c.cut), 10 * std::log10(tail / (head + tail)), 1e-7);
  }
  EXPECT_EQ(ParallelBank::pass_through(0.5, SampleRate{48000}).tail_db(10), minus_inf);
  EXPECT_EQ(ParallelBank::pass_through(0, SampleRate{48000}).tail_db(0), minus_inf);  // nothing at all
  const ParallelBank as_given({{1, 0, 0, 1, -1, 1}}, 0, 1, SampleRate{48000});
  EXPECT_THROW_MSG(as_given.tail_db(100),
                   "the bank: section 1 is unstable (a pole on or outside the unit circle: a1 = -1, a2 = 1)");
}

// The largest magnitude over the grid from 0 Hz to rate/2, both ends included.
TEST(ParallelBank, PeakGainOverTheGrid) {
  const SampleRate fs{48000};
  // A bell whose centre lies on the grid of 8193 points (24000/8192 Hz apart).
  const double f0 = 341 * 24000.0 / 8192;
  const ParallelBank bell({Biquad::peak(Hertz{f0}, 2, Decibels{6}, fs)}, 0, 1, fs);
  EXPECT_NEAR(bell.peak_gain(8193), std::pow(10.0, 6.0 / 20), 1e-12);
  // A high-pass of quality 0.7 rises monotonically to 1 at rate/2, the last point.
  const ParallelBank rising({Biquad::highpass(Hertz{1000}, 0.7, fs)}, 0, 1, fs);
  EXPECT_NEAR(rising.peak_gain(2), 1, 1e-15);
  EXPECT_NEAR(rising.peak_gain(), 1, 1e-15);
  EXPECT_EQ(ParallelBank::pass_through(-0.5, fs).peak_gain(), 0.5);
  EXPECT_THROW_MSG(rising.peak_gain(1),
                   "a parallel bank's peak gain needs at least 2 frequencies (0 Hz and rate/2), not 1");
}

// The solver's numerators carry the gain exactly (the products of 2^-14 and 2^-15 steps
// have no rounding error, even at the largest coefficients), the direct term and the
// denominators stand as given, and the bank's output is the solver's own form
// y = sum_i filter(Gain*B_i, A_i, x) + K*x evaluated directly (1e-13).
TEST(ParallelBank, FromSolverFoldsTheGainExactly) {
  test::SolverBank solver = test::solver_left_bank();
  solver.B(1, 1) = 16383.0 / 16384 * 64;  // large coefficients of many bits
  solver.B(2, 2) = -(1 << 20) / 16384.0 + 1.0 / 16384;
  solver.Gain = M<double>(32767.0 / 32768);
  solver.K = M<double>(-12345.0 / 32768);
  const ParallelBank bank = solver.bank();
  const double g = solver.Gain.scalar();
  ASSERT_EQ(bank.sections().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const index_t r = static_cast<index_t>(i) + 1;
    const Biquad& s = bank.sections()[i];
    const double b[3] = {s.b0, s.b1, s.b2}, a[3] = {s.a0, s.a1, s.a2};
    for (index_t j = 1; j <= 3; ++j) {
      EXPECT_EQ(b[j - 1], g * solver.B(r, j));
      EXPECT_EQ(std::fma(g, solver.B(r, j), -b[j - 1]), 0) << "the product is rounded at " << r << "," << j;
      EXPECT_EQ(a[j - 1], solver.A(r, j));
    }
  }
  EXPECT_EQ(bank.direct(), solver.K.scalar());
  EXPECT_EQ(bank.gain(), g);
  EXPECT_EQ(bank.rate(), SampleRate{48000});

  std::vector<Biquad> unfolded;
  for (index_t r = 1; r <= 4; ++r)
    unfolded.push_back(
        {g * solver.B(r, 1), g * solver.B(r, 2), g * solver.B(r, 3), solver.A(r, 1), solver.A(r, 2), solver.A(r, 3)});
  const std::vector<double> x = test::noise(3000, 7204);
  EXPECT_LT(test::relative_difference(run(bank, x), test::direct_evaluation(unfolded, solver.K.scalar(), x)), 1e-13);

  // No sections: 0-by-3 or 0-by-0 values.
  for (const M<double>& empty : {M<double>(0, 3), M<double>()}) {
    const ParallelBank direct =
        ParallelBank::from_solver(empty, empty, M<double>(0.25), M<double>(0.5), SampleRate{44100}, "right");
    EXPECT_TRUE(direct.sections().empty());
    EXPECT_EQ(direct.direct(), 0.25);
    EXPECT_EQ(direct.gain(), 0.5);
  }
}

TEST(ParallelBank, RefusesWhatAnEngineCannotRun) {
  struct Case {
    const char* what;
    std::function<void(test::SolverBank&)> change;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"fewer numerators", [](test::SolverBank& b) { b.B = b.B(span(1, 3), c_p); },
       "the left bank: A is 4x3 and B is 3x3; both must be real N-by-3"},
      {"two columns",
       [](test::SolverBank& b) {
         b.A = b.A(c_p, span(1, 2));
         b.B = b.B(c_p, span(1, 2));
       },
       "the left bank: A is 4x2 and B is 4x2; both must be real N-by-3"},
      {"complex", [](test::SolverBank& b) { b.B.make_complex(); },
       "the left bank: A is 4x3 and B is 4x3 complex; both must be real N-by-3"},
      {"K not a scalar",
       [](test::SolverBank& b) {
         b.K = M<double>::row({1, 2});
       },
       "the left bank: K is 1x2; it must be a real scalar"},
      {"Gain empty", [](test::SolverBank& b) { b.Gain = M<double>(); },
       "the left bank: Gain is 0x0; it must be a real scalar"},
      {"NaN denominator", [nan](test::SolverBank& b) { b.A(2, 3) = nan; }, "the left bank: A(2,3) is not finite"},
      {"infinite numerator", [inf](test::SolverBank& b) { b.B(1, 1) = inf; }, "the left bank: B(1,1) is not finite"},
      {"NaN direct term", [nan](test::SolverBank& b) { b.K = M<double>(nan); }, "the left bank: K is not finite"},
      {"infinite gain", [inf](test::SolverBank& b) { b.Gain = M<double>(-inf); }, "the left bank: Gain is not finite"},
      {"a0 of 2", [](test::SolverBank& b) { b.A(1, 1) = 2; },
       "the left bank: section 1 has a0 = 2; the engine form needs a0 = 1"},
      {"poles on the circle at +-i",
       [](test::SolverBank& b) {
         b.A(2, 2) = 0;
         b.A(2, 3) = 1;
       },
       "the left bank: section 2 is unstable (a pole on or outside the unit circle: a1 = 0, a2 = 1)"},
      {"a real pole at 1",
       [](test::SolverBank& b) {
         b.A(3, 2) = -1.5;
         b.A(3, 3) = 0.5;
       },
       "the left bank: section 3 is unstable (a pole on or outside the unit circle: a1 = -1.5, a2 = 0.5)"},
      {"a real pole at -2",
       [](test::SolverBank& b) {
         b.A(4, 2) = 1.5;
         b.A(4, 3) = -1;
       },
       "the left bank: section 4 is unstable (a pole on or outside the unit circle: a1 = 1.5, a2 = -1)"},
      {"complex poles of radius 1.03",
       [](test::SolverBank& b) {
         b.A(1, 2) = -1;
         b.A(1, 3) = 1.0625;
       },
       "the left bank: section 1 is unstable (a pole on or outside the unit circle: a1 = -1, a2 = 1.0625)"},
      {"a numerator that overflows with the gain",
       [](test::SolverBank& b) {
         b.B(3, 2) = 1e308;
         b.Gain = M<double>(4);
       },
       "the left bank: B(3,2) is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::SolverBank b = test::solver_left_bank();
    c.change(b);
    try {
      b.bank("left");
      ADD_FAILURE() << "no error raised, expected: " << c.text;
    } catch (const DesignError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
  // Poles of radius 1 - 2^-15 on the grid still run.
  test::SolverBank edge = test::solver_left_bank();
  edge.A(1, 2) = -2 + 1.0 / 8192;
  edge.A(1, 3) = 1 - 1.0 / 16384;
  EXPECT_NO_THROW(edge.bank("left"));
  // A bank built from sections is checked on request, with or without a name.
  const ParallelBank scaled({{1, 0, 0, 2, -1, 0.5}}, 0, 1, SampleRate{48000});
  EXPECT_THROW_MSG(scaled.check(""), "the bank: section 1 has a0 = 2; the engine form needs a0 = 1");
  EXPECT_THROW_MSG(scaled.check("right"), "the right bank: section 1 has a0 = 2; the engine form needs a0 = 1");
  EXPECT_NO_THROW(ParallelBank::pass_through(1, SampleRate{48000}).check("left"));
}

}  // namespace
}  // namespace sondrel
