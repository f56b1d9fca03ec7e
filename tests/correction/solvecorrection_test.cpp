// The correction solver: the wanted corrections it prepares, the invariants of both
// channels' results on a realistic measurement pair, the two ways of running the
// attempts, and its input checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sondrel/correction/channel_steps.h"
#include "sondrel/correction/db.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/frame/frame.h"
#include "sondrel/routine_table.h"
#include "tests/correction/measurement_pair.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::CorrectionCase;
using test::identical;
using test::near;
using test::RecordingReporter;

const double step14 = 1.0 / 16384, step15 = 1.0 / 32768;

struct SolveRun {
  SolveCorrectionResult r;
  SolveStats stats;
  std::vector<std::string> displays;
};

SolveRun solve(const CorrectionCase& c, bool reuse = true) {
  RecordingReporter log;
  DesignOptions o;
  o.reuse_unchanged_attempts = reuse;
  SolveRun run;
  run.r = solvecorrection(c.ITF, c.LTF, c.RTF, c.f, M<double>(c.TransitionF), M<double>(c.MaxBoostLF),
                          M<double>(c.MaxBoostHF), M<double>(c.FilterOrder), M<double>(c.CornerF), c.w,
                          M<double>(c.iter), M<double>(c.wMaxGrpDelay), M<double>(c.Fs), M<double>(c.minbiquadvalue),
                          M<double>(c.maxbiquadvalue), M<double>(c.AveFreq), M<double>(c.LFLimit), M<double>(c.HFLimit),
                          o, &run.stats);
  run.displays = log.displays;
  return run;
}

// The realistic case, designed once for the invariant tests.
const SolveRun& realistic() {
  static const SolveRun run = solve(test::realistic_case());
  return run;
}

bool multiple_of(double x, double step) { return std::floor(x / step) == x / step; }

// The 1/f-weighted mean of |x| over the bins of lo..hi Hz, as the level matching takes it.
double level(const M<double>& x, const M<double>& f, index_t lowI, index_t hiI) {
  double num = 0, den = 0;
  for (index_t k = lowI; k <= hiI; ++k) {
    num += std::abs(x.z(k)) / f(k);
    den += 1 / f(k);
  }
  return num / den;
}

index_t nearest(const M<double>& f, double x) { return static_cast<index_t>(min(abs(f - M<double>(x))).index(1)); }

TEST(Solvecorrection, BanksAreQuantisedInRangeAndStable) {
  const SolveCorrectionResult& r = realistic().r;
  const CorrectionCase c = test::realistic_case();
  for (const M<double>* A : {&r.LA, &r.RA}) {
    ASSERT_EQ(A->rows(), 10);
    ASSERT_EQ(A->cols(), 3);
    for (index_t i = 1; i <= 10; ++i) {
      EXPECT_EQ((*A)(i, 1), 1.0);
      for (index_t j = 2; j <= 3; ++j) {
        EXPECT_TRUE(multiple_of((*A)(i, j), step14)) << (*A)(i, j);
        EXPECT_GE((*A)(i, j), c.minbiquadvalue);
        EXPECT_LE((*A)(i, j), c.maxbiquadvalue);
      }
      EXPECT_LT(detail::largest_root_magnitude(A->row_at(i)), 1) << "row " << i;
    }
  }
  for (const M<double>* B : {&r.LB, &r.RB}) {
    ASSERT_EQ(B->rows(), 10);
    ASSERT_EQ(B->cols(), 3);
    for (index_t k = 1; k <= B->numel(); ++k) {
      EXPECT_TRUE(multiple_of((*B)(k), step14)) << (*B)(k);
      EXPECT_GE((*B)(k), c.minbiquadvalue);
      EXPECT_LE((*B)(k), c.maxbiquadvalue);
    }
  }
  for (const M<double>* x : {&r.LK, &r.RK, &r.LGain, &r.RGain}) {
    ASSERT_TRUE(x->is_scalar());
    EXPECT_TRUE(multiple_of(x->scalar(), step15)) << x->scalar();
  }
}

// The louder channel is attenuated so that both corrected channels come out at the same
// 1/f-weighted level; the quieter keeps 32767/32768. The corrected responses are
// recomputed here from the returned banks, by filtering the impulse and transforming.
TEST(Solvecorrection, GainsMatchTheCorrectedLevels) {
  const SolveCorrectionResult& r = realistic().r;
  const CorrectionCase c = test::realistic_case();
  const double L = r.LGain.scalar(), R = r.RGain.scalar();
  EXPECT_LE(L, 1);
  EXPECT_LE(R, 1);
  EXPECT_TRUE(L == 1 - step15 || R == 1 - step15) << L << " " << R;
  const M<double> HL = detail::bank_response_by_filter(r.LA, r.LB, r.LK.scalar(), L);
  const M<double> HR = detail::bank_response_by_filter(r.RA, r.RB, r.RK.scalar(), R);
  const index_t lowI = nearest(c.f, c.LFLimit), hiI = nearest(c.f, c.HFLimit);
  const double left = level(times(HL, c.LTF), c.f, lowI, hiI), right = level(times(HR, c.RTF), c.f, lowI, hiI);
  // The gains and direct terms are quantised to 2^-15 after the ratio is taken, and the
  // quieter channel keeps 1 - 2^-15: the levels agree to a few 2^-15 steps.
  EXPECT_NEAR(left / right, 1.0, 4 * step15);
}

// LResponse and RResponse are db of the returned bank's response times the display
// curve; the display curves are the measurements over their 1/f-weighted means, scaled
// by the other channel's gain.
TEST(Solvecorrection, ResponsesAndDisplayCurvesFollowFromTheResults) {
  const SolveCorrectionResult& r = realistic().r;
  const CorrectionCase c = test::realistic_case();
  const index_t lowI = nearest(c.f, c.LFLimit), hiI = nearest(c.f, c.HFLimit);
  struct Side {
    const M<double>&A, &B, &K, &gain, &other_gain, &TF, &response, &display;
  } sides[] = {{r.LA, r.LB, r.LK, r.LGain, r.RGain, c.LTF, r.LResponse, r.LTF2},
               {r.RA, r.RB, r.RK, r.RGain, r.LGain, c.RTF, r.RResponse, r.RTF2}};
  for (const Side& s : sides) {
    const M<double> display = s.TF * M<double>(s.other_gain.scalar() / level(s.TF, c.f, lowI, hiI));
    const M<double> H = detail::bank_response_by_filter(s.A, s.B, s.K.scalar(), s.gain.scalar());
    ASSERT_EQ(s.response.rows(), 4096);
    ASSERT_EQ(s.response.cols(), 1);
    ASSERT_EQ(s.display.rows(), 4096);
    // 1e-9 dB: the closed-form response against filtering and transforming, and two
    // mean computations in different orders (bin 1 is 0, -Inf dB, in both).
    for (index_t k = 2; k <= 4096; ++k) {
      ASSERT_NEAR(s.display(k), 20 * std::log10(display(k)), 1e-9) << "bin " << k;
      ASSERT_NEAR(s.response(k), 20 * std::log10(std::abs(H.z(k)) * display(k)), 1e-9) << "bin " << k;
    }
    EXPECT_EQ(s.display(1), -INFINITY);
  }
  ASSERT_EQ(r.f.rows(), 4096);
  ASSERT_EQ(r.f.cols(), 1);
  EXPECT_TRUE(identical(r.f, transpose(c.f)));
}

// An attempt that accepts the same sections as the one before is not designed again:
// the same results, bit for bit, and the same displays as designing every attempt.
TEST(Solvecorrection, KeepingTheFitsBetweenAttemptsChangesNothing) {
  const SolveRun& kept = realistic();
  const SolveRun fresh = solve(test::realistic_case(), false);
  const SolveCorrectionResult &a = kept.r, &b = fresh.r;
  for (auto m :
       {&SolveCorrectionResult::LA, &SolveCorrectionResult::LB, &SolveCorrectionResult::LK, &SolveCorrectionResult::RA,
        &SolveCorrectionResult::RB, &SolveCorrectionResult::RK, &SolveCorrectionResult::f,
        &SolveCorrectionResult::LGain, &SolveCorrectionResult::RGain, &SolveCorrectionResult::LResponse,
        &SolveCorrectionResult::RResponse, &SolveCorrectionResult::LTF2, &SolveCorrectionResult::RTF2})
    EXPECT_TRUE(identical(a.*m, b.*m));
  EXPECT_EQ(kept.displays, fresh.displays);
  EXPECT_EQ(kept.stats.left.attempts, fresh.stats.left.attempts);
  EXPECT_EQ(kept.stats.right.attempts, fresh.stats.right.attempts);
  // The case must exercise the saving: fewer fits and banks than designing every attempt.
  EXPECT_LT(kept.stats.left.fits + kept.stats.right.fits, fresh.stats.left.fits + fresh.stats.right.fits);
  EXPECT_LT(kept.stats.left.banks + kept.stats.right.banks, fresh.stats.left.banks + fresh.stats.right.banks);
}

// ---- the wanted corrections (steps 1 to 8) --------------------------------------------

// Flat measurements of level 1 make the normalised measurements exactly 1, so each
// correction is the target itself and the limits can be placed on exact values.
CorrectionCase flat_case() {
  CorrectionCase c = test::realistic_case();
  c.LTF = M<double>::ones(4096, 1);
  c.RTF = M<double>::ones(4096, 1);
  c.ITF = M<double>::ones(1, 4096);
  return c;
}

detail::Corrections prepare(const CorrectionCase& c) {
  return detail::prepare_corrections(c.ITF, c.LTF, c.RTF, c.f, M<double>(c.TransitionF), M<double>(c.MaxBoostLF),
                                     M<double>(c.MaxBoostHF), c.w, M<double>(c.AveFreq), M<double>(c.LFLimit),
                                     M<double>(c.HFLimit));
}

TEST(Corrections, BandEndsAreExactlyOneWhateverTheInputsHoldThere) {
  CorrectionCase c = test::realistic_case();
  for (index_t k = 1; k <= 4096; ++k) c.ITF(k) = 0.3 + 0.001 * static_cast<double>(k % 17);
  const detail::Corrections p = prepare(c);
  EXPECT_EQ(p.Nlow, nearest(c.f, 30));
  EXPECT_EQ(p.Nhigh, nearest(c.f, 16000));
  for (const M<double>* x : {&p.LCorrectionFilter, &p.RCorrectionFilter}) {
    for (index_t k = 1; k <= p.Nlow; ++k) ASSERT_EQ((*x)(k), 1.0) << k;
    for (index_t k = p.Nhigh; k <= 4096; ++k) ASSERT_EQ((*x)(k), 1.0) << k;
    EXPECT_NE((*x)(p.Nlow + 1), 1.0);
    EXPECT_NE((*x)(p.Nhigh - 1), 1.0);
  }
}

// Up to the AveFreq bin both channels divide by one averaged measurement: identical
// corrections there (limits not reached), different ones above.
TEST(Corrections, BothChannelsShareTheLowEnd) {
  CorrectionCase c = test::realistic_case();
  c.MaxBoostLF = 40;
  c.MaxBoostHF = 40;
  const detail::Corrections p = prepare(c);
  ASSERT_EQ(p.n, nearest(c.f, c.AveFreq));
  for (index_t k = 1; k <= p.n; ++k) ASSERT_EQ(p.LCorrectionFilter(k), p.RCorrectionFilter(k)) << k;
  int different = 0;
  for (index_t k = p.n + 1; k < p.Nhigh; ++k) different += p.LCorrectionFilter(k) != p.RCorrectionFilter(k);
  EXPECT_GT(different, 100);
}

// The limits: a boost exactly at a limit stays, one above becomes the limit, cuts of any
// depth pass; above the transition bin m the positions are found within m+1..4096 and
// clamp bin m+q, not bin q.
TEST(Corrections, BoostLimitsAreStrictAndShiftedAboveTheTransition) {
  CorrectionCase c = flat_case();
  // Limits at the dB of two corrections x whose way back, 10^(dB/20), is not exactly x,
  // so that a bin kept at the limit and a bin set to it can be told apart. Searched at
  // run time, with the arithmetic the solver uses.
  auto inexact_from = [](double start) {
    volatile double x0 = start;
    for (double x = x0;; x += 0.001)
      if (std::pow(10.0, 20 * std::log10(x) / 20) != x) return x;
  };
  const double at_lf = inexact_from(1.5), at_hf = inexact_from(1.2);
  c.MaxBoostLF = 20 * std::log10(at_lf);
  c.MaxBoostHF = 20 * std::log10(at_hf);
  const double lf = std::pow(10.0, c.MaxBoostLF / 20), hf = std::pow(10.0, c.MaxBoostHF / 20);
  ASSERT_NE(lf, at_lf);
  ASSERT_NE(hf, at_hf);
  // Above the HF limit and below the LF one: clamped only above the transition bin.
  const double between = (at_lf + at_hf) / 2;
  const index_t m = nearest(c.f, c.TransitionF);
  const index_t q = 20;
  struct Bin {
    index_t k;
    double itf, expected;
  } bins[] = {
      {10, at_lf, at_lf},       // exactly at the LF limit: kept
      {11, at_lf * 1.001, lf},  // above it: the limit
      {12, 1e-6, 1e-6},         // a deep cut passes
      {m, 3.0, lf},             // the transition bin takes the LF limit
      {m + 1, at_hf, at_hf},    // exactly at the HF limit: kept
      {m + q, 1.9, hf},         // above it, clamped at m+q
      {m + q + 1, between, hf},
      {q, between, between},  // ...and not at q (below the LF limit)
      {m + 400, 0.01, 0.01},
  };
  for (const Bin& b : bins) c.ITF(b.k) = b.itf;
  const detail::Corrections p = prepare(c);
  for (const M<double>* x : {&p.LCorrectionFilter, &p.RCorrectionFilter})
    for (const Bin& b : bins) EXPECT_EQ((*x)(b.k), b.expected) << "bin " << b.k;
  EXPECT_TRUE(identical(p.dBLCorrectionFilter, db(p.LCorrectionFilter)));
}

// ---- whole runs on small variations ---------------------------------------------------

// Equal channels: equal corrected levels give LGain 1 exactly and RGain 32767/32768, and
// the same bank for both. An odd FilterOrder of 5 designs 2 sections; the four inputs the
// solver does not read may hold anything.
TEST(Solvecorrection, EqualChannelsOddOrderAndUnusedInputs) {
  CorrectionCase c = test::realistic_case();
  c.RTF = c.LTF;
  c.FilterOrder = 5;
  const SolveRun run = solve(c);
  EXPECT_EQ(run.r.LGain.scalar(), 1.0);
  EXPECT_EQ(run.r.RGain.scalar(), 1 - step15);
  EXPECT_EQ(run.r.LA.rows(), 2);
  EXPECT_TRUE(identical(run.r.LA, run.r.RA));
  EXPECT_TRUE(identical(run.r.LB, run.r.RB));
  RecordingReporter quiet;
  const SolveCorrectionResult other =
      solvecorrection(c.ITF, c.LTF, c.RTF, c.f, M<double>(c.TransitionF), M<double>(c.MaxBoostLF),
                      M<double>(c.MaxBoostHF), M<double>(c.FilterOrder), M<double>::text("any"), c.w, M<double>(),
                      M<double>::row({1, 2, 3}), M<double>(NAN), M<double>(c.minbiquadvalue),
                      M<double>(c.maxbiquadvalue), M<double>(c.AveFreq), M<double>(c.LFLimit), M<double>(c.HFLimit));
  EXPECT_TRUE(identical(other.LA, run.r.LA));
  EXPECT_TRUE(identical(other.RB, run.r.RB));
  EXPECT_TRUE(identical(other.LResponse, run.r.LResponse));
  EXPECT_TRUE(identical(other.RTF2, run.r.RTF2));
}

// A flat loudspeaker pair (a Dirac pair: both measurements 1 at every bin) under the
// target with its low roll-off: the wanted correction is the target itself, cuts only.
// Once sections have been applied, the largest segment can be bin 1 alone, which the
// minimum-phase construction leaves out: its target is flat, its fit a singular problem
// with no finite solution. Such a candidate gives way to the next, as one beyond the
// pole limit does. Both channels design, alike, banks stable and in range, and what the
// banks do in the band stays within 0.01 dB of no change.
TEST(Solvecorrection, AFlatPairDesigns) {
  for (double order : {20.0, 30.0}) {
    SCOPED_TRACE("FilterOrder " + std::to_string(order));
    CorrectionCase c = test::realistic_case();
    c.LTF = M<double>::ones(4096, 1);
    c.RTF = M<double>::ones(4096, 1);
    c.FilterOrder = order;
    const SolveRun run = solve(c);
    const SolveCorrectionResult& r = run.r;
    EXPECT_TRUE(identical(r.LA, r.RA));
    EXPECT_TRUE(identical(r.LB, r.RB));
    const index_t Nlow = nearest(c.f, c.LFLimit), Nhigh = nearest(c.f, c.HFLimit);
    struct Side {
      const M<double>&A, &B, &K, &gain;
    } sides[] = {{r.LA, r.LB, r.LK, r.LGain}, {r.RA, r.RB, r.RK, r.RGain}};
    for (const Side& s : sides) {
      ASSERT_EQ(s.A.rows(), static_cast<index_t>(order / 2));
      for (index_t i = 1; i <= s.A.rows(); ++i) EXPECT_LT(detail::largest_root_magnitude(s.A.row_at(i)), 1);
      for (index_t k = 1; k <= s.B.numel(); ++k) EXPECT_TRUE(std::isfinite(s.B(k)) && std::abs(s.B(k)) <= 2);
      const M<double> H = detail::bank_response_by_filter(s.A, s.B, s.K.scalar(), s.gain.scalar());
      for (index_t k = Nlow; k <= Nhigh; ++k) ASSERT_NEAR(20 * std::log10(std::abs(H.z(k))), 0.0, 0.01) << "bin " << k;
    }
  }
}

// ---- bad input --------------------------------------------------------------------------

TEST(Solvecorrection, BadInputsAreClearErrors) {
  struct Case {
    const char* name;
    std::function<void(CorrectionCase&)> change;
    const char* text;
  } cases[] = {
      {"ITF as a column", [](CorrectionCase& c) { c.ITF = transpose(c.ITF); },
       "Matrix dimensions must agree: ./ of 1x4096 and 4096x1."},
      {"LTF as a row", [](CorrectionCase& c) { c.LTF = transpose(c.LTF); },
       "Matrix dimensions must agree: ./ of 1x4096 and 4096x1."},
      {"RTF one bin short", [](CorrectionCase& c) { c.RTF = c.RTF(span(1, 4095)); },
       "Matrix dimensions must agree: ./ of 4095x1 and 4096x1."},
      {"f as a column", [](CorrectionCase& c) { c.f = transpose(c.f); },
       "Matrix dimensions must agree: ./ of 1x4096 and 4096x1."},
      {"every curve of 2048 bins",
       [](CorrectionCase& c) {
         c.ITF = c.ITF(span(1, 2048));
         c.LTF = c.LTF(span(1, 2048));
         c.RTF = c.RTF(span(1, 2048));
         c.f = c.f(span(1, 2048));
         c.w = c.w(span(1, 2048));
       },
       "Matrix dimensions must agree: ./ of 2048x1 and 4096x1."},
      {"NaN in LTF", [](CorrectionCase& c) { c.LTF(300) = NAN; }, "solvecorrection: LTF must be finite."},
      {"Inf in ITF", [](CorrectionCase& c) { c.ITF(3) = INFINITY; }, "solvecorrection: ITF must be finite."},
      {"FilterOrder 1", [](CorrectionCase& c) { c.FilterOrder = 1; },
       "solvecorrection: FilterOrder must be a number from 2 to 200."},
      {"FilterOrder NaN", [](CorrectionCase& c) { c.FilterOrder = NAN; },
       "solvecorrection: FilterOrder must be finite."},
      {"range without 0", [](CorrectionCase& c) { c.minbiquadvalue = 0.25; },
       "solvecorrection: the coefficient range from minbiquadvalue to maxbiquadvalue must contain 0."},
      {"LFLimit at HFLimit", [](CorrectionCase& c) { c.LFLimit = c.HFLimit; },
       "solvecorrection: LFLimit must lie below HFLimit."},
      {"LFLimit above HFLimit", [](CorrectionCase& c) { c.LFLimit = 20000; },
       "solvecorrection: LFLimit must lie below HFLimit."},
      {"LFLimit at the 0 Hz bin", [](CorrectionCase& c) { c.LFLimit = 1; },
       "solvecorrection: the level band must lie above 0 Hz, but f at the LFLimit bin is 0 Hz."},
      {"a silent right measurement", [](CorrectionCase& c) { c.RTF = M<double>::zeros(4096, 1); },
       "solvecorrection: the right measurement has no level between LFLimit and HFLimit."},
      {"a target of 0 inside the band", [](CorrectionCase& c) { c.ITF(1000) = 0; },
       "solvecorrection: ITF is 0 at bin 1000, inside the corrected band, so the left correction there is -Inf dB."},
      {"MaxBoostLF Inf", [](CorrectionCase& c) { c.MaxBoostLF = INFINITY; },
       "solvecorrection: MaxBoostLF must be finite."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    CorrectionCase c = test::realistic_case();
    k.change(c);
    try {
      solve(c);
      ADD_FAILURE() << "no error raised, expected: " << k.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), k.text);
      EXPECT_EQ(e.source(), "math/solvecorrection");
    }
  }
  // A scalar input of the wrong shape.
  CorrectionCase c = test::realistic_case();
  EXPECT_THROW_MSG(solvecorrection(c.ITF, c.LTF, c.RTF, c.f, M<double>::row({1, 2}), M<double>(6), M<double>(3),
                                   M<double>(20), M<double>(), c.w, M<double>(), M<double>(), M<double>(),
                                   M<double>(-2), M<double>(2), M<double>(200), M<double>(30), M<double>(16000)),
                   "solvecorrection: TransitionF must be a real number, not a 1x2 value.");
}

TEST(Solvecorrection, TableEntryHasTheThirteenResults) {
  const RoutineEntry* e = find_routine("solvecorrection");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->inputs.size(), 18u);
  EXPECT_EQ(e->results, (std::vector<std::string>{"LA", "LB", "LK", "RA", "RB", "RK", "f", "LGain", "RGain",
                                                  "LResponse", "RResponse", "LTF2", "RTF2"}));
  EXPECT_EQ(e->default_nargout, 13);
}

}  // namespace
}  // namespace sondrel
