// The parallel bank as an engine runs it: impulse response, frequency response, the
// energy a cut drops, and the checks that keep a bank an engine cannot run out of the
// exports.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "host/bank.h"
#include "tests/host/bank_fixture.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using host::Bank;
using test::near;

struct NamedBank {
  const char* name;
  Bank bank;
};

std::vector<NamedBank> banks() {
  Bank direct_only;
  direct_only.K = -0.375;
  direct_only.Gain = 0.5;
  Bank one = test::resonator_bank({{1000, 0.95, 1.5}}, 1, 0.625);
  return {
      {"left", test::left_bank()}, {"right", test::right_bank()}, {"direct term only", direct_only}, {"one path", one}};
}

M<double> unit_impulse(index_t n) {
  M<double> x(n, 1);
  x(1) = 1;
  return x;
}

// The host's own recursion against the library's direct-form filter, path by path:
// they differ only in the order of the additions (1e-13 relative).
TEST(Bank, ImpulseResponseIsTheSumOfItsPaths) {
  for (const NamedBank& c : banks()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(near(host::bank_impulse(c.bank, 3000), test::run_bank(c.bank, unit_impulse(3000)), 1e-13, 1e-16));
  }
  EXPECT_EQ(host::bank_impulse(test::left_bank(), 0).numel(), 0);
}

// The direct evaluation of the rational functions against the transform of the impulse
// response. The slowest pole (radius 0.995) has decayed to 1e-87 after 40000 samples,
// so the comparison is limited by rounding in the 40000-term sums (1e-10).
TEST(Bank, ResponseIsTheTransformOfTheImpulseResponse) {
  const std::vector<double> w = {0, 0.01, 2 * pi * 150 / 48000, 2 * pi * 900 / 48000, 1.0, pi / 2, 3.0, pi};
  for (const NamedBank& c : banks()) {
    SCOPED_TRACE(c.name);
    const M<double> h = host::bank_impulse(c.bank, 40000);
    std::vector<double> hv(h.re_data(), h.re_data() + h.numel());
    const M<double> H = host::bank_response(c.bank, M<double>::row(w));
    ASSERT_EQ(H.rows(), static_cast<index_t>(w.size()));
    ASSERT_EQ(H.cols(), 1);
    std::vector<cplx> expected;
    for (double wk : w) expected.push_back(test::dtft(hv, wk));
    EXPECT_TRUE(near(H, M<double>::col(expected), 1e-10));
  }
}

// A resonator path adds about g at its centre: a check that the gain multiplies the
// numerators and that K stands as given (Gain folded in already).
TEST(Bank, GainScalesThePathsButNotTheDirectTerm) {
  Bank b = test::resonator_bank({{1000, 0.999, 1}}, 0, 1);
  b.K = 0.25;
  const M<double> w = M<double>(2 * pi * 1000 / 48000);
  const cplx at_one = host::bank_response(b, w).z(1);
  b.Gain = 0.5;
  const cplx at_half = host::bank_response(b, w).z(1);
  EXPECT_NEAR(std::abs(at_half - 0.25), 0.5 * std::abs(at_one - 0.25), 1e-12);
  EXPECT_NEAR(std::abs(at_one - 0.25), 1.0, 0.1);  // the resonator's design gain, coarsely quantised
}

TEST(Bank, ChecksRefuseWhatAnEngineCannotRun) {
  struct Case {
    const char* what;
    std::function<void(Bank&)> change;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"fewer numerators", [](Bank& b) { b.B = b.B(span(1, 3), c_p); },
       "the left bank: A is 4x3 and B is 3x3; both must be real N-by-3"},
      {"two columns",
       [](Bank& b) {
         b.A = b.A(c_p, span(1, 2));
         b.B = b.B(c_p, span(1, 2));
       },
       "the left bank: A is 4x2 and B is 4x2; both must be real N-by-3"},
      {"complex", [](Bank& b) { b.B.make_complex(); },
       "the left bank: A is 4x3 and B is 4x3 complex; both must be real N-by-3"},
      {"NaN denominator", [nan](Bank& b) { b.A(2, 3) = nan; }, "the left bank: A(2,3) is not finite"},
      {"infinite numerator", [inf](Bank& b) { b.B(1, 1) = inf; }, "the left bank: B(1,1) is not finite"},
      {"NaN direct term", [nan](Bank& b) { b.K = nan; }, "the left bank: K is not finite"},
      {"infinite gain", [inf](Bank& b) { b.Gain = -inf; }, "the left bank: Gain is not finite"},
      {"a0 of 2", [](Bank& b) { b.A(1, 1) = 2; }, "the left bank: section 1 has a0 = 2; the engine form needs a0 = 1"},
      {"poles on the circle at +-i",
       [](Bank& b) {
         b.A.assign(2, c_p, M<double>::row({1, 0, 1}));
       },
       "the left bank: section 2 is unstable (a pole on or outside the unit circle: a1 = 0, a2 = 1)"},
      {"a real pole at 1",
       [](Bank& b) {
         b.A.assign(3, c_p, M<double>::row({1, -1.5, 0.5}));
       },
       "the left bank: section 3 is unstable (a pole on or outside the unit circle: a1 = -1.5, a2 = 0.5)"},
      {"a real pole at -2",
       [](Bank& b) {
         b.A.assign(4, c_p, M<double>::row({1, 1.5, -1}));
       },
       "the left bank: section 4 is unstable (a pole on or outside the unit circle: a1 = 1.5, a2 = -1)"},
      {"complex poles of radius 1.03",
       [](Bank& b) {
         b.A.assign(1, c_p, M<double>::row({1, -1, 1.0625}));
       },
       "the left bank: section 1 is unstable (a pole on or outside the unit circle: a1 = -1, a2 = 1.0625)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bank b = test::left_bank();
    c.change(b);
    EXPECT_RUNTIME_MSG(host::check_bank(b, "left"), c.text);
  }
  // Poles of radius 1 - 2^-15 on the grid still run, and so does a bank of no sections.
  Bank edge = test::left_bank();
  edge.A.assign(1, c_p, M<double>::row({1, -2 + 1.0 / 8192, 1 - 1.0 / 16384}));
  EXPECT_NO_THROW(host::check_bank(edge, "left"));
  EXPECT_NO_THROW(host::check_bank(Bank{}, "left"));
  EXPECT_RUNTIME_MSG(host::make_bank(M<double>(0, 3), M<double>(0, 3), M<double>::row({1, 2}), M<double>(1), "right"),
                     "the right bank: K is 1x2; it must be a real scalar");
  EXPECT_RUNTIME_MSG(host::make_bank(M<double>(0, 3), M<double>(0, 3), M<double>(1), M<double>(), "right"),
                     "the right bank: Gain is 0x0; it must be a real scalar");
}

// The cut-off tail's energy, from the sections' state and the Gramian, against a direct
// sum over an impulse response long enough for the slowest pole to have died away
// (radius 0.9999 after 600000 samples: 1e-26). Both are sums of rounded squares: 1e-7 dB.
TEST(Bank, TailEnergyMatchesADirectSum) {
  struct Case {
    const char* what;
    Bank bank;
    index_t cut;
  };
  const std::vector<Case> cases = {
      {"slow pole at 40 Hz, cut at 65536", test::resonator_bank({{40, 0.9999, 1}}, 1, 1), 65536},
      {"slow pole at 1 kHz, cut at 2000", test::resonator_bank({{1000, 0.999, 2}}, 0.5, 0.75), 2000},
      {"four paths, cut at 300", test::left_bank(), 300},
      {"cut inside the numerator's span", test::left_bank(), 2},
      {"cut after one sample", test::right_bank(), 1},
      {"no cut: the tail is everything", test::right_bank(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const M<double> h = host::bank_impulse(c.bank, 600000);
    double head = 0, tail = 0;
    for (index_t k = 1; k <= h.numel(); ++k) (k <= c.cut ? head : tail) += h(k) * h(k);
    const double expected = 10 * std::log10(tail / (head + tail));
    EXPECT_NEAR(host::bank_tail_db(c.bank, c.cut), expected, 1e-7);
  }
  Bank direct_only;
  direct_only.K = 0.5;
  EXPECT_EQ(host::bank_tail_db(direct_only, 10), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(host::bank_tail_db(Bank{}, 10), -std::numeric_limits<double>::infinity());  // nothing at all
  Bank unstable = test::right_bank();
  unstable.A(1, 3) = 1;
  EXPECT_RUNTIME_HAS(host::bank_tail_db(unstable, 100), "section 1 is unstable");
}

}  // namespace
}  // namespace sondrel
