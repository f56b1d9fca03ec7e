// The filter fit: equation-error estimate, the Gauss-Newton refinement, its argument
// handling, warnings, errors and trace.
#include "sondrel/correction/invfreqz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sondrel/correction/minimum_phase.h"
#include "sondrel/correction/polystab.h"
#include "sondrel/frame/frame.h"
#include "tests/correction/correction_support.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;
using test::near_each;
using test::RecordingReporter;
using Values = std::vector<Md>;

const Md b_biquad = Md::row({0.8, -0.3, 0.1});
const Md a_biquad = Md::row({1, -0.9, 0.4});

// The output-error criterion sum wt |B/A - g|^2, evaluated directly.
double criterion(const Md& b, const Md& a, const Md& g, const Md& w, const Md& wt) {
  double V = 0;
  for (index_t j = 1; j <= w.numel(); ++j)
    V += (wt.isempty() ? 1.0 : wt(j)) * std::norm(test::filter_at(b, a, w(j)) - g.z(j));
  return V;
}

// R = Re sum wt conj(J) J.' and Vd = Re sum wt conj(J) (B/A - g), J the derivatives of
// B/A with respect to t = [a(2..na+1), b].', evaluated directly (real fit).
struct Normal {
  Md R, Vd;
};
Normal jacobian_equations(const Md& b, const Md& a, const Md& g, const Md& w) {
  const index_t na = a.numel() - 1, nb = b.numel(), n = na + nb;
  Normal out{Md(n, n), Md(n, 1)};
  std::vector<cplx> J(static_cast<std::size_t>(n));
  for (index_t j = 1; j <= w.numel(); ++j) {
    const cplx A = test::poly_at(a, w(j)), B = test::poly_at(b, w(j));
    for (index_t k = 1; k <= na; ++k) J[static_cast<std::size_t>(k - 1)] = -std::polar(1.0, -w(j) * k) * B / (A * A);
    for (index_t m = 1; m <= nb; ++m) J[static_cast<std::size_t>(na + m - 1)] = std::polar(1.0, -w(j) * (m - 1)) / A;
    const cplx e = B / A - g.z(j);
    for (index_t k = 0; k < n; ++k) {
      out.Vd(k + 1) += (std::conj(J[static_cast<std::size_t>(k)]) * e).real();
      for (index_t l = 0; l < n; ++l)
        out.R(k + 1, l + 1) += (std::conj(J[static_cast<std::size_t>(k)]) * J[static_cast<std::size_t>(l)]).real();
    }
  }
  return out;
}

Md parameters(const Md& b, const Md& a) { return transpose(hcat({a(span(2, a.numel())), b})); }

// The numbers of a display text, row by row.
std::vector<std::vector<double>> numbers_of(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    rows.emplace_back();
    double v;
    while (fields >> v) rows.back().push_back(v);
  }
  return rows;
}

std::vector<std::string> trial_counters_before(const std::vector<std::string>& displays, std::size_t end) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < end; ++k) {
    if (displays[k].rfind("      ITERATION", 0) == 0)
      out.clear();
    else if (!displays[k].empty() && displays[k].find_first_not_of("0123456789") == std::string::npos)
      out.push_back(displays[k]);
  }
  return out;
}

std::vector<std::string> counters(int n) {
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) out.push_back(std::to_string(k));
  return out;
}

class BiquadSamples : public ::testing::Test {
 protected:
  const Md w = test::grid(256);
  const Md g = test::response(b_biquad, a_biquad, w);
};

// Samples of a stable biquad: the equation error is zero at the true coefficients, so
// the estimate reproduces them, and the refinement leaves them where they are.
TEST_F(BiquadSamples, ExactBiquadIsReproducedAndLeftUnchanged) {
  const InvfreqzResult eq = invfreqz(g, w, Md(2), Md(2));
  // 1e-10: the normal equations square the condition of a 256-by-5 problem.
  EXPECT_TRUE(near(eq.b, b_biquad, 1e-10));
  EXPECT_TRUE(near(eq.a, a_biquad, 1e-10));
  EXPECT_FALSE(eq.a.is_complex() || eq.b.is_complex());
  EXPECT_LT(criterion(eq.b, eq.a, g, w, Md()), 1e-20);

  const InvfreqzResult refined = invfreqz(g, w, Md(2), Md(2), Md(), Md(2));
  EXPECT_TRUE(near(refined.b, b_biquad, 1e-10));
  EXPECT_TRUE(near(refined.a, a_biquad, 1e-10));
  ASSERT_EQ(refined.a.cols(), 3);
  EXPECT_EQ(refined.a(1), 1.0);
}

// A target with an unstable denominator (roots 2 and 0.5): the four-argument form gives
// it back unstabilised; an iteration limit of 0 gives the stabilised estimate, the
// numerator untouched.
TEST(Invfreqz, IterationLimitZeroReturnsTheStabilisedEstimate) {
  const Md w = test::grid(200), a_unstable = Md::row({1, -2.5, 1}), b = Md::row({1, 0.2, 0.1});
  const Md g = test::response(b, a_unstable, w);
  const InvfreqzResult eq = invfreqz(g, w, Md(2), Md(2));
  EXPECT_TRUE(near(eq.a, a_unstable, 1e-10));
  const InvfreqzResult zero = invfreqz(g, w, Md(2), Md(2), Md(), Md(0));
  EXPECT_TRUE(identical(zero.b, eq.b));
  EXPECT_TRUE(identical(zero.a, polystab(eq.a)));
  EXPECT_TRUE(near(zero.a, Md::row({1, -1, 0.25}), 1e-10));
}

// A noisy target the model cannot match: each refinement lowers the criterion, an empty
// iteration limit is the default 30 and an empty tolerance the default 0.01.
TEST(Invfreqz, RefinementLowersTheCriterionAndEmptyValuesMeanDefaults) {
  const Md w = test::grid(300);
  Md g = test::response(b_biquad, a_biquad, w), wt(300, 1);
  test::Random rnd(11);
  SCOPED_TRACE(rnd.seed_text());
  for (index_t j = 1; j <= 300; ++j) {
    g.zref(j) += cplx(rnd.uniform(-0.2, 0.2), rnd.uniform(-0.2, 0.2));
    wt(j) = 1 / (w(j) + 1);
  }
  const InvfreqzResult eq = invfreqz(g, w, Md(2), Md(2), wt);
  const InvfreqzResult two = invfreqz(g, w, Md(2), Md(2), wt, Md(2));
  const InvfreqzResult defaults = invfreqz(g, w, Md(2), Md(2), wt, Md());
  EXPECT_LT(criterion(two.b, two.a, g, w, wt), criterion(eq.b, polystab(eq.a), g, w, wt));
  EXPECT_LE(criterion(defaults.b, defaults.a, g, w, wt), criterion(two.b, two.a, g, w, wt) * (1 + 1e-12));
  const InvfreqzResult thirty = invfreqz(g, w, Md(2), Md(2), wt, Md(30), Md(0.01));
  EXPECT_TRUE(identical(defaults.b, thirty.b));
  EXPECT_TRUE(identical(defaults.a, thirty.a));
  const InvfreqzResult empty_tol = invfreqz(g, w, Values{Md(2), Md(2), wt, Md(30), Md()});
  EXPECT_TRUE(identical(empty_tol.a, thirty.a));
}

// The e^(-ikw) tables are kept from one call to the next and shared by the threads: a call
// on other frequencies of the same length, or on the same frequencies with other orders,
// must not use a kept table. Each result is compared bit for bit with the same call made
// after calls on more grids of other lengths than the process keeps tables for (so that
// its table is made afresh), with the same call made on other threads at once, and with
// the exact fit of its own samples.
TEST(Invfreqz, KeptFrequencyTableFollowsTheFrequenciesAndOrders) {
  const Md w1 = test::grid(160);
  Md w2 = w1;
  w2(80) = std::nextafter(w2(80), 4.0);     // one frequency one unit in the last place up
  const Md w3 = test::grid(160, 0.5 * pi);  // the same length, other values
  const Md b3 = Md::row({0.2, 0.1, -0.05, 0.02}), a3 = Md::row({1, -0.5, 0.2, 0.1});
  struct Case {
    Md w;
    Md b, a;
  };
  const std::vector<Case> cases = {{w1, b_biquad, a_biquad}, {w2, b_biquad, a_biquad}, {w1, b3, a3},
                                   {w1, b_biquad, a_biquad}, {w3, b_biquad, a_biquad}, {w3, b3, a3},
                                   {w3, b_biquad, a_biquad}};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const Case& k = cases[c];
    const Md g = test::response(k.b, k.a, k.w);
    const Md nb(static_cast<double>(k.b.numel() - 1)), na(static_cast<double>(k.a.numel() - 1));
    const InvfreqzResult kept = invfreqz(g, k.w, nb, na, Md(), Md(2));
    for (index_t n = 90; n < 100; ++n) {
      const Md other = test::grid(n);
      (void)invfreqz(test::response(b_biquad, a_biquad, other), other, Md(2), Md(2));
    }
    const InvfreqzResult fresh = invfreqz(g, k.w, nb, na, Md(), Md(2));
    EXPECT_TRUE(identical(kept.b, fresh.b));
    EXPECT_TRUE(identical(kept.a, fresh.a));
    std::vector<InvfreqzResult> at_once(3);
    {
      std::vector<std::thread> threads;
      for (InvfreqzResult& r : at_once) threads.emplace_back([&] { r = invfreqz(g, k.w, nb, na, Md(), Md(2)); });
      for (std::thread& t : threads) t.join();
    }
    for (const InvfreqzResult& r : at_once) {
      EXPECT_TRUE(identical(r.b, fresh.b));
      EXPECT_TRUE(identical(r.a, fresh.a));
    }
    // 1e-9: exact samples of the model, found again through the normal equations.
    EXPECT_TRUE(near(kept.b, k.b, 1e-9));
    EXPECT_TRUE(near(kept.a, k.a, 1e-9));
  }
}

// Rows and columns for g, w and wt give the same bits.
TEST(Invfreqz, RowsAndColumnsGiveTheSameResult) {
  const Md w = test::grid(128), g = test::response(Md::row({0.3, 0.1}), Md::row({1, -0.5, 0.3}), w);
  Md wt(1, 128);
  for (index_t j = 1; j <= 128; ++j) wt(j) = 1 + 0.01 * static_cast<double>(j);
  const InvfreqzResult ref = invfreqz(g, w, Md(2), Md(2), wt, Md(3));
  for (int mask = 1; mask < 8; ++mask) {
    SCOPED_TRACE("transposed: " + std::string(mask & 1 ? "g " : "") + (mask & 2 ? "w " : "") + (mask & 4 ? "wt" : ""));
    const InvfreqzResult r = invfreqz(mask & 1 ? transpose(g) : g, mask & 2 ? transpose(w) : w, Md(2), Md(2),
                                      mask & 4 ? transpose(wt) : wt, Md(3));
    EXPECT_TRUE(identical(r.b, ref.b));
    EXPECT_TRUE(identical(r.a, ref.a));
  }
}

// A complex first-order target over the whole circle: the complex fit in any letter
// case, and an unknown option with its warning, reproduce the complex coefficients.
TEST(Invfreqz, TheOptionSelectsTheFitInAnyLetterCase) {
  const Md w = test::grid(64, 2 * pi);
  Md b = Md::complex_zeros(1, 2), a = Md::complex_zeros(1, 2);
  b.zref(1) = 1.0;
  b.zref(2) = cplx(0, 0.3);
  a.zref(1) = 1.0;
  a.zref(2) = cplx(-0.4, -0.3);
  const Md g = test::response(b, a, w);
  struct Case {
    const char* option;
    const char* warning;  // "" for none
  } cases[] = {
      {"complex", ""},
      {"Complex", ""},
      {"COMPLEX", ""},
      {"cplx", "String 'cplx' not recognized.  I assume you meant 'complex'."},
      {"CPLX", "String 'cplx' not recognized.  I assume you meant 'complex'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    RecordingReporter rec;
    const InvfreqzResult r = invfreqz(g, w, Values{Md::text(c.option), Md(1), Md(1), Md(), Md(5)});
    if (*c.warning) {
      ASSERT_EQ(rec.warnings.size(), 1u);
      EXPECT_EQ(rec.warnings[0], c.warning);
    } else {
      EXPECT_TRUE(rec.warnings.empty());
    }
    EXPECT_TRUE(r.b.is_complex());
    // 1e-10: exact complex samples over a well-spread grid.
    EXPECT_TRUE(near(r.b, b, 1e-10));
    EXPECT_TRUE(near(r.a, a, 1e-10));
  }
}

TEST(Invfreqz, RealOptionInAnyCaseIsTheDefault) {
  const Md w = test::grid(100), g = test::response(b_biquad, a_biquad, w);
  const InvfreqzResult plain = invfreqz(g, w, Md(2), Md(2), Md(), Md(2));
  for (const char* option : {"real", "Real", "REAL"}) {
    SCOPED_TRACE(option);
    const InvfreqzResult r = invfreqz(g, w, Values{Md::text(option), Md(2), Md(2), Md(), Md(2)});
    EXPECT_TRUE(identical(r.b, plain.b));
    EXPECT_TRUE(identical(r.a, plain.a));
  }
}

// A real fit with frequencies over the whole circle warns with the three lines and still
// gives real coefficients.
TEST(Invfreqz, RealFitOutsideZeroToPiWarnsAndStaysReal) {
  const Md w = test::grid(64, 2 * pi), g = test::response(b_biquad, a_biquad, w);
  RecordingReporter rec;
  const InvfreqzResult r = invfreqz(g, w, Md(2), Md(2), Md(), Md(2));
  ASSERT_EQ(rec.warnings.size(), 1u);
  EXPECT_EQ(rec.warnings[0],
            "W has values outside the interval [0,pi]. INVFREQZ aliases such\n"
            "values into this interval and designs a real filter.\n"
            "To design a complex filter, use the 'complex' flag.");
  EXPECT_FALSE(r.a.is_complex() || r.b.is_complex());
  EXPECT_TRUE(near(r.a, a_biquad, 1e-10));

  RecordingReporter quiet;
  invfreqz(g, w, Values{Md::text("complex"), Md(2), Md(2)});
  EXPECT_TRUE(quiet.warnings.empty());
}

TEST(Invfreqz, BadArgumentsAreRefusedWithTheirTexts) {
  const Md w = test::grid(16), g = test::response(b_biquad, a_biquad, w);
  const Md two(2.0), none;
  Md matrix_g = Md::complex_zeros(2, 8);
  Md complex_w = Md::complex_zeros(1, 16);
  complex_w.zref(3) = cplx(0.1, 0.2);
  struct Case {
    const char* name;
    Md g, w;
    Values rest;
    const char* text;
  } cases[] = {
      {"three arguments", g, w, {two}, "Not enough input arguments."},
      {"ten arguments", g, w, {Md::text("real"), two, two, none, none, none, none, none}, "Too many input arguments."},
      {"seven values without the option",
       g,
       w,
       {two, two, none, none, none, none, none},
       "The number of outputs should match the number of inputs."},
      {"lengths of g and w", g(span(1, 15)), w, {two, two}, "The lengths of H and W must coincide"},
      {"lengths of wt and w", g, w, {two, two, Md::ones(15, 1)}, "The lengths of Wt and W must coincide"},
      {"trace flag in capitals",
       g,
       w,
       {two, two, none, Md(2), none, Md::text("TRACE")},
       "Trace flag 'TRACE' not recognizeable"},
      {"numeric trace flag", g, w, {two, two, none, Md(2), none, Md(1)}, "Trace flag '1' not recognizeable"},
      {"negative order", g, w, {Md(-1), two}, "The orders NB and NA must be non-negative integers"},
      {"fractional order", g, w, {two, Md(1.5)}, "The orders NB and NA must be non-negative integers"},
      {"missing order after the option",
       g,
       w,
       {Md::text("real"), two},
       "The orders NB and NA must be non-negative integers"},
      {"order NaN", g, w, {Md(std::nan("")), two}, "The orders NB and NA must be non-negative integers"},
      {"huge order", g, w, {Md(1e300), two}, "The orders NB and NA must be non-negative integers"},
      {"matrix of samples", matrix_g, Md(1, 8), {two, two}, "H, W and Wt must be vectors"},
      {"complex frequencies", Md::ones(16, 1), complex_w, {two, two}, "The frequencies W must be real"},
      {"infinite iteration limit",
       g,
       w,
       {two, two, none, Md(INFINITY)},
       "The iteration limit must be a finite real scalar"},
      {"tolerance not a scalar", g, w, {two, two, none, two, Md::row({1, 2})}, "The tolerance must be a real scalar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW_MSG(invfreqz(c.g, c.w, c.rest), c.text);
  }
}

TEST(Invfreqz, NineArgumentsWithTheOptionAreAccepted) {
  const Md w = test::grid(64), g = test::response(b_biquad, a_biquad, w);
  const InvfreqzResult r = invfreqz(g, w, Values{Md::text("real"), Md(2), Md(2), Md(), Md(2), Md(0.01), Md()});
  EXPECT_TRUE(near(r.a, a_biquad, 1e-10));
}

// The trace of a one-iteration refinement: the initial estimate, the trial counter of
// each trial, the iteration report with t1, t and the direction side by side.
TEST_F(BiquadSamples, TraceShowsTheEstimateTrialsAndIterationReport) {
  RecordingReporter rec;
  const InvfreqzResult r = invfreqz(g, w, Values{Md(2), Md(2), Md(), Md(1), Md(), Md::text("trace")});
  const std::vector<std::string>& d = rec.displays;
  ASSERT_GE(d.size(), 10u);
  EXPECT_EQ(d[0], "  INITIAL ESTIMATE");
  EXPECT_EQ(d[1].rfind("Current fit: ", 0), 0u) << d[1];
  EXPECT_EQ(d[2], "par-vector");
  EXPECT_EQ(numbers_of(d[3]).size(), 5u);  // the column t
  EXPECT_EQ(d[4], "0");                    // one trial: the exact fit improves at once
  EXPECT_EQ(d[5], "      ITERATION # 1");
  EXPECT_EQ(d[6].rfind("Current fit:  ", 0), 0u) << d[6];
  EXPECT_NE(d[6].find("  Previous fit:  "), std::string::npos) << d[6];
  EXPECT_EQ(d[7], "Current par prev.par   GN-dir");
  const auto table = numbers_of(d[8]);
  ASSERT_EQ(table.size(), 5u);
  for (const auto& row : table) EXPECT_EQ(row.size(), 3u);
  EXPECT_NEAR(table[0][0], -0.9, 1e-12);  // t1(1) = a(2), 15 significant digits shown
  EXPECT_EQ(d[9].rfind("Norm of GN-vector: ", 0), 0u) << d[9];
  EXPECT_EQ(d.size(), 10u);
  EXPECT_EQ(rec.traces, (std::vector<std::string>{"<clear>", "<home>", "<home>"}));
  EXPECT_TRUE(near(r.a, a_biquad, 1e-10));

  RecordingReporter silent;
  invfreqz(g, w, Md(2), Md(2), Md(), Md(1));
  EXPECT_TRUE(silent.displays.empty());
  EXPECT_TRUE(silent.traces.empty());
}

// A noisy target of an unstable one-pole filter (found by a search over such targets):
// from the stabilised estimate, no step along the Gauss-Newton direction down to 2^-9
// improves the criterion, so after the tenth trial the direction becomes the scaled
// gradient Vd/norm(R)*n with a fresh step of 1, and its second trial (step 1/2) improves.
TEST(Invfreqz, TenFailedTrialsSwitchToTheScaledGradient) {
  test::Random rnd(104);
  const index_t L = 32;
  const Md w = test::grid(L);
  const Md a_target = Md::row({1, rnd.uniform(-2.5, 2.5)});
  Md b_target(1, 3);
  for (index_t k = 1; k <= 3; ++k) b_target(k) = rnd.uniform(-1, 1);
  const double noise = rnd.uniform(0, 0.5);
  Md g = Md::complex_zeros(L, 1);
  for (index_t j = 1; j <= L; ++j)
    g.zref(j) =
        test::filter_at(b_target, a_target, w(j)) + cplx(rnd.uniform(-noise, noise), rnd.uniform(-noise, noise));

  // The starting point, the directions and the failing trials, computed here.
  const InvfreqzResult eq = invfreqz(g, w, Md(2), Md(1));
  const Md a0 = polystab(eq.a), b0 = eq.b, t0 = parameters(b0, a0);
  const double V0 = criterion(b0, a0, g, w, Md());
  const Normal ne = jacobian_equations(b0, a0, g, w);
  const Md gn = solve(ne.R, ne.Vd);
  const Md gradient = ne.Vd / Md(norm(ne.R)) * Md(4.0);
  double k = 1;
  for (int trial = 0; trial < 10; ++trial, k /= 2) {
    const Md t1 = t0 - Md(k) * gn;
    const Md a1 = polystab(hcat({Md(1.0), t1(span(1, 1))})), b1 = transpose(t1(span(2, 4)));
    ASSERT_GT(criterion(b1, a1, g, w, Md()), V0) << "trial " << trial << " would already improve";
  }

  RecordingReporter rec;
  const InvfreqzResult r = invfreqz(g, w, Values{Md(2), Md(1), Md(), Md(1), Md(), Md::text("trace")});
  const std::vector<std::string>& d = rec.displays;
  std::size_t report = 0;
  while (report < d.size() && d[report] != "      ITERATION # 1") ++report;
  ASSERT_LT(report + 3, d.size());
  EXPECT_EQ(trial_counters_before(d, report), counters(12));
  const auto table = numbers_of(d[report + 3]);
  ASSERT_EQ(table.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // The direction shown is the scaled gradient (1e-9: the independent Jacobian sums
    // in another order; the display keeps 15 digits); t1 = t - gradient/2.
    EXPECT_NEAR(table[i][2], gradient(static_cast<index_t>(i) + 1), 1e-9 * norm(gradient)) << "row " << i;
    EXPECT_NEAR(table[i][1], t0(static_cast<index_t>(i) + 1), 1e-14);
  }
  EXPECT_TRUE(near(parameters(r.b, r.a), t0 - Md(0.5) * gradient, 1e-9));
  EXPECT_LT(criterion(r.b, r.a, g, w, Md()), V0);
}

// With a tolerance of -1 the direction is never short enough: a converged search runs
// until a line search finds no improvement in 19 trials; the twentieth is the previous
// parameter set, re-stabilised, and the two termination lines end the report.
TEST(Invfreqz, ALineSearchWithoutImprovementEndsTheSearch) {
  test::Random rnd(2);
  const index_t L = 10;
  const Md w = test::grid(L);
  const Md a_target = Md::row({1, rnd.uniform(-2.5, 2.5)});
  Md b_target(1, 3);
  for (index_t k = 1; k <= 3; ++k) b_target(k) = rnd.uniform(-1, 1);
  const double noise = rnd.uniform(0, 0.5);
  Md g = Md::complex_zeros(L, 1);
  for (index_t j = 1; j <= L; ++j)
    g.zref(j) =
        test::filter_at(b_target, a_target, w(j)) + cplx(rnd.uniform(-noise, noise), rnd.uniform(-noise, noise));

  RecordingReporter rec;
  invfreqz(g, w, Values{Md(2), Md(1), Md(), Md(60), Md(-1), Md::text("trace")});
  const std::vector<std::string>& d = rec.displays;
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[d.size() - 2], "No improvement of the criterion possible along the search direction");
  EXPECT_EQ(d[d.size() - 1], "Iterations therefore terminated");
  std::size_t report = d.size();
  while (report > 0 && d[report - 1].rfind("      ITERATION # ", 0) != 0) --report;
  ASSERT_GT(report, 0u);
  EXPECT_LT(std::stoi(d[report - 1].substr(18)), 60) << "stopped by the line search, not the limit";
  EXPECT_EQ(trial_counters_before(d, report - 1), counters(20));
  for (const auto& row : numbers_of(d[report + 2])) EXPECT_NEAR(row[0], row[1], 1e-12);
}

// Finite input whose fit meets values that are not finite. Exact samples of a biquad
// with poles of radius 0.99, weighted by 1e303 to 1e305: the equation-error estimate is
// finite, but the Gauss-Newton normal equations overflow, so every trial along the
// direction, and along the scaled gradient of the infinite R, leaves the finite numbers.
// Each is a failed trial: all twenty run, the last being the previous parameters, and the
// search ends as one without improvement, on the stabilised estimate.
TEST(Invfreqz, TrialsThatAreNotFiniteFailAndTheEstimateComesBack) {
  const Md w = test::grid(64);
  const double radius = 0.99, angle = 0.7;
  const Md a_true = Md::row({1, -2 * radius * std::cos(angle), radius * radius});
  const Md g = test::response(b_biquad, a_true, w);
  for (double scale : {1e303, 1e304, 1e305}) {
    SCOPED_TRACE("weights " + std::to_string(scale));
    const Md wt = Md::ones(64, 1) * Md(scale);
    const InvfreqzResult eq = invfreqz(g, w, Md(2), Md(2), wt);
    ASSERT_TRUE(istrue(finite(eq.a)) && istrue(finite(eq.b))) << "the estimate itself is no longer finite";
    RecordingReporter rec;
    const InvfreqzResult r = invfreqz(g, w, Values{Md(2), Md(2), wt, Md(2), Md(), Md::text("trace")});
    const std::vector<std::string>& d = rec.displays;
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[d.size() - 1], "Iterations therefore terminated");
    std::size_t report = 0;
    while (report < d.size() && d[report] != "      ITERATION # 1") ++report;
    ASSERT_LT(report, d.size());
    EXPECT_EQ(trial_counters_before(d, report), counters(20));
    EXPECT_TRUE(identical(r.b, eq.b));
    // 1e-12: the estimate's denominator stabilised once more (roots and back).
    EXPECT_TRUE(near(r.a, polystab(eq.a), 1e-12));
    // 1e-9: exact samples, found again through the normal equations.
    EXPECT_TRUE(near(r.a, a_true, 1e-9));
    EXPECT_TRUE(near(r.b, b_biquad, 1e-9));
  }
}

// A constant target is fitted exactly by any pole that cancels a zero: the estimate is a
// singular problem, not finite, and the iterative mode gives it back as it stands, as the
// estimate alone does, instead of failing in the stabilising. Samples that are not finite
// are refused there.
TEST(Invfreqz, ASingularEstimateComesBackAsItStands) {
  const Md w = test::grid(64), g = Md::ones(64, 1);
  const InvfreqzResult eq = invfreqz(g, w, Md(2), Md(2));
  ASSERT_FALSE(istrue(finite(eq.a))) << "the constant target no longer gives a singular estimate";
  const InvfreqzResult r = invfreqz(g, w, Md(2), Md(2), Md(), Md(2));
  EXPECT_TRUE(identical(r.a, eq.a));
  EXPECT_TRUE(identical(r.b, eq.b));
  Md g_nan = test::response(b_biquad, a_biquad, w);
  g_nan.zref(5) = cplx(NAN, 0);
  EXPECT_THROW_MSG(invfreqz(g_nan, w, Md(2), Md(2), Md(), Md(2)), "roots: input to ROOTS must not contain NaN or Inf.");
}

// The program's own call on the 4096-bin grid: a minimum-phase target with a bump,
// weights 1/(f + 1); the section comes back stable and the same on every run.
TEST(Invfreqz, TheProgramsCallIsStableAndDeterministic) {
  const index_t M = 4096;
  Md target = Md::ones(M, 1), w(M, 1), wt(M, 1);
  for (index_t k = 1; k <= M; ++k) {
    w(k) = pi * static_cast<double>(k - 1) / M;
    wt(k) = 1 / (22050.0 * static_cast<double>(k - 1) / M + 1);
    if (k >= 40 && k <= 200) target(k) = 1 + 0.8 * std::sin(pi * static_cast<double>(k - 40) / 160);
  }
  const Md mp = MakeMinimumPhase(target);
  const InvfreqzResult r = invfreqz(mp, transpose(w), Md(2), Md(2), wt, Md(2));
  const InvfreqzResult again = invfreqz(mp, transpose(w), Md(2), Md(2), wt, Md(2));
  EXPECT_TRUE(identical(r.a, again.a));
  EXPECT_TRUE(identical(r.b, again.b));
  ASSERT_EQ(r.a.numel(), 3);
  const Md p = roots(r.a);
  for (index_t k = 1; k <= 2; ++k) EXPECT_LT(std::abs(p.z(k)), 1.0);
  const InvfreqzResult eq = invfreqz(mp, transpose(w), Md(2), Md(2), wt);
  EXPECT_LE(criterion(r.b, r.a, mp, w, wt), criterion(eq.b, polystab(eq.a), mp, w, wt));
}

}  // namespace
}  // namespace sondrel
