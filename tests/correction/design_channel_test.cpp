// The channel design: the bank it returns, the pass-through section, the right channel's
// displays, the two ways of running the attempts, where the attempts end, and its input
// checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sondrel/correction/channel_steps.h"
#include "sondrel/correction/db.h"
#include "sondrel/correction/designchannel.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/correction/sos2psos.h"
#include "sondrel/frame/frame.h"
#include "sondrel/routine_table.h"
#include "tests/correction/measurement_pair.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;
using test::RecordingReporter;

const double step14 = 1.0 / 16384, step15 = 1.0 / 32768;

// The grid of the calibration at 48 kHz: f (column, Hz), w (row, rad/sample), the fit
// weights wt = 1./(f+1), and the bins nearest 30 Hz and 16 kHz as the band.
struct Grid {
  M<double> f, w, wt;
  index_t Nlow = 6, Nhigh = 2732;
};
Grid grid() {
  Grid g;
  g.f = M<double>(4096, 1);
  g.w = M<double>(1, 4096);
  g.wt = M<double>(4096, 1);
  for (index_t k = 1; k <= 4096; ++k) {
    g.f(k) = static_cast<double>(k - 1) * 48000.0 / 8192.0;
    g.w(k) = pi * static_cast<double>(k - 1) / 4096.0;
    g.wt(k) = 1 / (g.f(k) + 1);
  }
  return g;
}

struct Bump {
  double hz, gain_db, octaves;
};

// A wanted correction: dB bumps, Gaussian in octaves, inside the band; exactly 1 outside.
struct ChannelCase {
  M<double> correction, dB;
  double initial = 0;
};
ChannelCase channel_case(const Grid& g, const std::vector<Bump>& bumps) {
  ChannelCase c;
  c.dB = M<double>(4096, 1);
  for (index_t k = g.Nlow + 1; k < g.Nhigh; ++k)
    for (const Bump& b : bumps) {
      const double x = std::log2(g.f(k) / b.hz) / b.octaves;
      c.dB(k) += b.gain_db * std::exp(-0.5 * x * x);
    }
  c.correction = power(M<double>(10), c.dB / M<double>(20));
  c.dB = db(c.correction);
  for (index_t k = g.Nlow; k <= g.Nhigh; ++k) c.initial += std::abs(c.dB(k)) / (g.f(k) + 10);
  return c;
}

DesignChannelResult design(const Grid& g, const ChannelCase& c, double order, const char* side, double& maxpole,
                           double lo = -2, double hi = 2 - step14) {
  return DesignChannel(c.correction, c.dB, g.f, g.w, g.wt, M<double>(static_cast<double>(g.Nlow)),
                       M<double>(static_cast<double>(g.Nhigh)), M<double>(order), M<double>(lo), M<double>(hi),
                       M<double>(c.initial), M<double>::text(side), maxpole);
}

bool multiple_of(double x, double step) { return std::floor(x / step) == x / step; }

// The returned bank keeps every promise of the check it passed, and H is its response.
TEST(DesignChannel, TheBankIsQuantisedInRangeStableAndNoWorseThanNoFilter) {
  const Grid g = grid();
  const ChannelCase c = channel_case(g, {{60, 6, 0.15}, {250, -5, 0.2}, {2500, 3, 0.5}, {9000, -2, 0.4}});
  double maxpole = 1;
  const DesignChannelResult r = design(g, c, 8, "L", maxpole);
  ASSERT_EQ(r.AQ.rows(), 4);
  ASSERT_EQ(r.AQ.cols(), 3);
  ASSERT_EQ(r.BQ.rows(), 4);
  ASSERT_EQ(r.BQ.cols(), 3);
  for (index_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(r.AQ(i, 1), 1.0);
    for (index_t j = 1; j <= 3; ++j) {
      EXPECT_TRUE(multiple_of(r.AQ(i, j), step14)) << r.AQ(i, j);
      EXPECT_TRUE(multiple_of(r.BQ(i, j), step14)) << r.BQ(i, j);
      EXPECT_GE(r.BQ(i, j), -2);
      EXPECT_LE(r.BQ(i, j), 2 - step14);
      if (j > 1) {
        EXPECT_GE(r.AQ(i, j), -2);
        EXPECT_LE(r.AQ(i, j), 2 - step14);
      }
    }
    EXPECT_LT(detail::largest_root_magnitude(r.AQ.row_at(i)), 1) << "row " << i;
  }
  const double KQ = detail::quantise(r.K.scalar(), 32768);
  EXPECT_GE(KQ, -1);
  EXPECT_LE(KQ, 1 - step15);
  // H is the quantised bank's response (1e-9: the closed form against filtering the
  // impulse and transforming, poles near the circle included).
  EXPECT_TRUE(near(r.H, detail::bank_response_by_filter(r.AQ, r.BQ, KQ, 1), 1e-9));
  const M<double> left_over = db(rdivide(c.correction, r.H));
  EXPECT_LE(detail::weighted_db_error(left_over, g.f, g.Nlow, g.Nhigh), c.initial);
  // The limit fell by 0.000005 per designed section, four per attempt.
  EXPECT_LT(maxpole, 1);
  const double sections = std::round((1 - maxpole) / 0.000005);
  EXPECT_EQ(std::fmod(sections, 4.0), 0.0);
}

// 0 dB everywhere: no segment, every section the pass-through one. Each stays a row
// [1 0 0] / [0 0 0]; the direct term 1 gives 2^-14 to the first row to fit its range,
// and the bank is exactly 1 at every bin.
TEST(DesignChannel, APassThroughCascadeIsTheIdentityBank) {
  const Grid g = grid();
  const ChannelCase c = channel_case(g, {});
  for (double order : {2.0, 5.0, 20.0}) {
    SCOPED_TRACE("FilterOrder " + std::to_string(order));
    double maxpole = 1;
    ChannelStats stats;
    const DesignChannelResult r = detail::design_channel(
        c.correction, c.dB, g.f, g.w, g.wt, M<double>(6), M<double>(2732), M<double>(order), M<double>(-2),
        M<double>(2 - step14), M<double>(c.initial), M<double>::text("L"), maxpole, {}, &stats);
    const index_t S = static_cast<index_t>(order / 2);
    M<double> A(S, 3), B(S, 3);
    for (index_t i = 1; i <= S; ++i) A(i, 1) = 1;
    B(1, 1) = step14;
    EXPECT_TRUE(identical(r.AQ, A));
    EXPECT_TRUE(identical(r.BQ, B));
    EXPECT_EQ(r.K.scalar(), 1 - step14);
    for (index_t k = 1; k <= 4096; ++k) ASSERT_EQ(r.H.z(k), cplx(1, 0)) << "bin " << k;
    EXPECT_EQ(stats.attempts, 1);
    EXPECT_EQ(stats.fits, 0);
  }
}

// [b a] of a section with a pole pair of radius r at angle theta and a numerator.
M<double> section(double b0, double b1, double b2, double r, double theta) {
  return M<double>::row({b0, b1, b2, 1, -2 * r * std::cos(theta), r * r});
}
cplx poly_at(const M<double>& c, cplx zinv) {
  cplx p = 0;
  for (index_t k = c.numel(); k >= 1; --k) p = p * zinv + c.z(k);
  return p;
}

// Pass-through rows stand where sos2psos puts real-pole sections (after the complex ones,
// in reverse input order); the others convert as sos2psos converts them, and the bank is
// the product of the other rows.
TEST(ParallelForm, PassThroughRowsAreFactorsOfOne) {
  const M<double> pass = M<double>::row({1, 0, 0, 1, 0, 0});
  const M<double> complex_row = section(0.5, 0.1, -0.2, 0.9, 0.3);
  const M<double> real_row = M<double>::row({1, 0.3, 0.02, 1, -1.2, 0.35});
  const M<double> sos = vcat({complex_row, pass, real_row, pass});
  const detail::ParallelForm p = detail::parallel_form(sos);
  const ParallelSections others = sos2psos(vcat({complex_row, real_row}));
  const M<double> identity_A = M<double>::row({1, 0, 0}), zero_B = M<double>::row({0, 0, 0});
  EXPECT_TRUE(identical(p.A, vcat({others.A.row_at(1), identity_A, others.A.row_at(2), identity_A})));
  EXPECT_TRUE(identical(p.B, vcat({others.B.row_at(1), zero_B, others.B.row_at(2), zero_B})));
  EXPECT_EQ(p.K, others.K.scalar());
  for (double w : {0.0, 0.01, 0.3, 1.5, 3.0}) {
    const cplx zinv = std::polar(1.0, -w);
    cplx bank = p.K, cascade = 1;
    for (index_t i = 1; i <= 4; ++i) {
      bank += poly_at(p.B.row_at(i), zinv) / poly_at(p.A.row_at(i), zinv);
      cascade *= poly_at(sos(Sel(i), span(1, 3)), zinv) / poly_at(sos(Sel(i), span(4, 6)), zinv);
    }
    // 1e-12: partial fractions of two well-separated sections.
    EXPECT_LT(std::abs(bank - cascade), 1e-12 * std::abs(cascade)) << "w=" << w;
  }
  // Without a pass-through row it is sos2psos itself.
  const detail::ParallelForm q = detail::parallel_form(vcat({real_row, complex_row}));
  const ParallelSections s = sos2psos(vcat({real_row, complex_row}));
  EXPECT_TRUE(identical(q.A, s.A));
  EXPECT_TRUE(identical(q.B, s.B));
  EXPECT_EQ(q.K, s.K.scalar());
}

// A narrow low bump needs poles close to the circle: under a starting limit of 0.999 its
// fits are rejected. Only the right channel displays each rejected radius, then the
// limit; the design itself does not depend on the side.
TEST(DesignChannel, OnlyTheRightChannelDisplaysRejectedPoleRadii) {
  const Grid g = grid();
  const ChannelCase c = channel_case(g, {{45, 6, 0.08}, {700, -3, 0.3}});
  RecordingReporter left_log;
  double left_pole = 0.999;
  const DesignChannelResult left = design(g, c, 4, "L", left_pole);
  EXPECT_TRUE(left_log.displays.empty());
  left_log.displays.clear();

  double right_pole = 0.999;
  const DesignChannelResult right = design(g, c, 4, "R", right_pole);
  const std::vector<std::string> shown = left_log.displays;
  ASSERT_FALSE(shown.empty()) << "the fixture no longer has a rejected section";
  ASSERT_EQ(shown.size() % 2, 0u);
  for (std::size_t k = 0; k < shown.size(); k += 2) {
    const double temppole = std::stod(shown[k]), limit = std::stod(shown[k + 1]);
    EXPECT_GT(temppole, limit) << "display " << k;
    EXPECT_LT(limit, 0.999);
    // The limit is 0.999 less a whole number of section steps.
    EXPECT_NEAR(std::fmod((0.999 - limit) / 0.000005 + 0.5, 1.0), 0.5, 1e-6);
  }
  EXPECT_TRUE(identical(left.AQ, right.AQ));
  EXPECT_TRUE(identical(left.BQ, right.BQ));
  EXPECT_TRUE(identical(left.K, right.K));
  EXPECT_TRUE(identical(left.H, right.H));
  EXPECT_EQ(left_pole, right_pole);
}

// A reporter that does not listen to displays gets none, and the design is the same.
class NotListening : public test::RecordingReporter {
 public:
  bool wants_displays() const noexcept override { return false; }
};

TEST(DesignChannel, DisplaysAreSkippedWhenNobodyListens) {
  const Grid g = grid();
  const ChannelCase c = channel_case(g, {{45, 6, 0.08}, {700, -3, 0.3}});
  DesignChannelResult listened;
  double listened_pole = 0.999;
  {
    test::RecordingReporter log;
    listened = design(g, c, 4, "R", listened_pole);
    ASSERT_FALSE(log.displays.empty()) << "the fixture no longer has a rejected section";
  }
  NotListening quiet;
  double quiet_pole = 0.999;
  const DesignChannelResult unheard = design(g, c, 4, "R", quiet_pole);
  EXPECT_TRUE(quiet.displays.empty());
  EXPECT_TRUE(identical(unheard.AQ, listened.AQ));
  EXPECT_TRUE(identical(unheard.BQ, listened.BQ));
  EXPECT_TRUE(identical(unheard.K, listened.K));
  EXPECT_TRUE(identical(unheard.H, listened.H));
  EXPECT_EQ(quiet_pole, listened_pole);
}

// The attempts end only when the next one would take the limit below half its start: N
// attempts are made where start - N*S*0.000005 >= start/2 > start - (N+1)*S*0.000005.
// An initial error of 0 makes every bank fail the check. The starts are chosen off the
// exact boundaries, where rounding would decide.
TEST(DesignChannel, AttemptsEndOnlyWhenTheLimitWouldFallBelowHalfItsStart) {
  const Grid g = grid();
  ChannelCase c = channel_case(g, {{1000, 2, 1.0}});
  c.initial = 0;
  struct Case {
    const char* side;
    double order, start;
    int attempts;
    const char* text;
  } cases[] = {
      // 3 sections from 1: far past the 1000 attempts a fixed bound would allow.
      {"L", 6, 1, 33333,
       "DesignChannel: no valid filter for the left channel after 33333 attempts (pole limit 0.500005)."},
      {"R", 7, 0.0625, 2083,
       "DesignChannel: no valid filter for the right channel after 2083 attempts (pole limit 0.031255)."},
      // 100 sections from 0.0625: half the start allows 62.5 attempts, so 62.
      {"L", 200, 0.0625, 62,
       "DesignChannel: no valid filter for the left channel after 62 attempts (pole limit 0.0315)."},
      // Too low a start for even one attempt of 100 sections.
      {"L", 200, 0.0009, 0,
       "DesignChannel: no valid filter for the left channel after 0 attempts (pole limit 0.0009)."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    double maxpole = k.start;
    ChannelStats stats;
    RecordingReporter quiet;
    EXPECT_THROW_MSG(detail::design_channel(c.correction, c.dB, g.f, g.w, g.wt, M<double>(6), M<double>(2732),
                                            M<double>(k.order), M<double>(-2), M<double>(2 - step14), M<double>(0),
                                            M<double>::text(k.side), maxpole, {}, &stats),
                     k.text);
    EXPECT_EQ(stats.attempts, k.attempts);
    // The limit left is that of the attempts made (2e-11: up to 100000 steps subtracted
    // one by one, each rounding by at most half an ulp of a value below 1).
    const double S = std::floor(k.order / 2);
    EXPECT_NEAR(maxpole, k.start - k.attempts * S * 0.000005, 2e-11);
    EXPECT_GE(maxpole, k.start / 2);
    EXPECT_LT(maxpole - S * 0.000005, k.start / 2);
  }
}

// The solver's corrections of the synthesised measurement pair, designed at low and
// high orders: every channel ends on a bank that passes the check, however many attempts
// it takes. At orders 4 and 6 the right channel needs thousands of attempts (a fixed
// bound of 1000 gave up); order 80 designs 40 sections per attempt.
TEST(DesignChannel, TheMeasurementPairPassesAtLowAndHighOrders) {
  const test::CorrectionCase pair = test::realistic_case();
  const detail::Corrections p = detail::prepare_corrections(
      pair.ITF, pair.LTF, pair.RTF, pair.f, M<double>(pair.TransitionF), M<double>(pair.MaxBoostLF),
      M<double>(pair.MaxBoostHF), pair.w, M<double>(pair.AveFreq), M<double>(pair.LFLimit), M<double>(pair.HFLimit));
  const M<double> f = transpose(pair.f);
  const M<double> wt = rdivide(M<double>(1), f + M<double>(1));
  struct Side {
    const char* name;
    const M<double>&correction, &dB;
  } sides[] = {{"L", p.LCorrectionFilter, p.dBLCorrectionFilter}, {"R", p.RCorrectionFilter, p.dBRCorrectionFilter}};
  int most_attempts = 0;
  for (double order : {4.0, 6.0, 8.0, 80.0}) {
    for (const Side& side : sides) {
      SCOPED_TRACE("FilterOrder " + std::to_string(order) + ", side " + side.name);
      const double initial = detail::weighted_db_error(side.dB, f, p.Nlow, p.Nhigh);
      double maxpole = 1;
      ChannelStats stats;
      RecordingReporter quiet;
      const DesignChannelResult r = detail::design_channel(
          side.correction, side.dB, f, pair.w, wt, M<double>(static_cast<double>(p.Nlow)),
          M<double>(static_cast<double>(p.Nhigh)), M<double>(order), M<double>(pair.minbiquadvalue),
          M<double>(pair.maxbiquadvalue), M<double>(initial), M<double>::text(side.name), maxpole, {}, &stats);
      ASSERT_EQ(r.AQ.rows(), static_cast<index_t>(order / 2));
      const double KQ = detail::quantise(r.K.scalar(), 32768);
      // H is the bank's response (1e-9: the closed form against filtering the impulse).
      EXPECT_TRUE(near(r.H, detail::bank_response_by_filter(r.AQ, r.BQ, KQ, 1), 1e-9));
      const detail::BankCheck check =
          detail::check_bank(r.AQ, r.BQ, KQ, r.H, db(rdivide(side.correction, r.H)), f, p.Nlow, p.Nhigh, initial,
                             pair.minbiquadvalue, pair.maxbiquadvalue);
      EXPECT_TRUE(check.valid) << "final error " << check.final_error << ", initial " << initial;
      EXPECT_GE(maxpole, 0.5);
      most_attempts = std::max(most_attempts, stats.attempts);
    }
  }
  EXPECT_GT(most_attempts, 1000) << "the pair no longer needs a long run of attempts";
}

TEST(DesignChannel, BadInputsAreClearErrors) {
  const Grid g = grid();
  const ChannelCase c = channel_case(g, {{1000, 2, 1.0}});
  const M<double> L = M<double>::text("L");
  auto call = [&](const M<double>& correction, const M<double>& dB, const M<double>& f, const M<double>& w,
                  const M<double>& Nlow, const M<double>& Nhigh, const M<double>& order, const M<double>& lo,
                  const M<double>& hi, const M<double>& initial, const M<double>& side, double maxpole) {
    DesignChannel(correction, dB, f, w, g.wt, Nlow, Nhigh, order, lo, hi, initial, side, maxpole);
  };
  const M<double> cor = c.correction, dB = c.dB, f = g.f, w = g.w, lo6(6), hi2732(2732), order(8), mn(-2),
                  mx(2 - step14), init(c.initial);
  M<double> nan_cor = cor;
  nan_cor(100) = NAN;
  M<double> inf_dB = dB;
  inf_dB(7) = -INFINITY;
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* text;
  } cases[] = {
      {"side X", [&] { call(cor, dB, f, w, lo6, hi2732, order, mn, mx, init, M<double>::text("X"), 1); },
       "DesignChannel: the side must be the text \"L\" or \"R\"."},
      {"side as a number", [&] { call(cor, dB, f, w, lo6, hi2732, order, mn, mx, init, M<double>(1), 1); },
       "DesignChannel: the side must be the text \"L\" or \"R\"."},
      {"FilterOrder 1", [&] { call(cor, dB, f, w, lo6, hi2732, M<double>(1), mn, mx, init, L, 1); },
       "DesignChannel: FilterOrder must be a number from 2 to 200."},
      {"FilterOrder NaN", [&] { call(cor, dB, f, w, lo6, hi2732, M<double>(NAN), mn, mx, init, L, 1); },
       "DesignChannel: FilterOrder must be a number from 2 to 200."},
      {"FilterOrder 201", [&] { call(cor, dB, f, w, lo6, hi2732, M<double>(201), mn, mx, init, L, 1); },
       "DesignChannel: FilterOrder must be a number from 2 to 200."},
      {"range above 0", [&] { call(cor, dB, f, w, lo6, hi2732, order, M<double>(0.1), mx, init, L, 1); },
       "DesignChannel: the coefficient range from minbiquadvalue to maxbiquadvalue must contain 0."},
      {"range below 0", [&] { call(cor, dB, f, w, lo6, hi2732, order, mn, M<double>(-0.5), init, L, 1); },
       "DesignChannel: the coefficient range from minbiquadvalue to maxbiquadvalue must contain 0."},
      {"Nlow above Nhigh", [&] { call(cor, dB, f, w, hi2732, lo6, order, mn, mx, init, L, 1); },
       "DesignChannel: Nlow and Nhigh must be bin positions with 1 <= Nlow <= Nhigh <= 4096."},
      {"Nhigh past the grid", [&] { call(cor, dB, f, w, lo6, M<double>(4097), order, mn, mx, init, L, 1); },
       "DesignChannel: Nlow and Nhigh must be bin positions with 1 <= Nlow <= Nhigh <= 4096."},
      {"Nlow not whole", [&] { call(cor, dB, f, w, M<double>(6.5), hi2732, order, mn, mx, init, L, 1); },
       "DesignChannel: Nlow and Nhigh must be bin positions with 1 <= Nlow <= Nhigh <= 4096."},
      {"InitialError NaN", [&] { call(cor, dB, f, w, lo6, hi2732, order, mn, mx, M<double>(NAN), L, 1); },
       "DesignChannel: InitialError must be a finite number."},
      {"pole limit 0", [&] { call(cor, dB, f, w, lo6, hi2732, order, mn, mx, init, L, 0); },
       "DesignChannel: the starting pole limit must be a finite number above 0."},
      {"pole limit NaN", [&] { call(cor, dB, f, w, lo6, hi2732, order, mn, mx, init, L, NAN); },
       "DesignChannel: the starting pole limit must be a finite number above 0."},
      {"NaN correction", [&] { call(nan_cor, dB, f, w, lo6, hi2732, order, mn, mx, init, L, 1); },
       "DesignChannel: CorrectionFilter must be finite."},
      {"-Inf dB", [&] { call(cor, inf_dB, f, w, lo6, hi2732, order, mn, mx, init, L, 1); },
       "DesignChannel: dBCorrectionFilter must be finite."},
      {"correction as a row", [&] { call(transpose(cor), dB, f, w, lo6, hi2732, order, mn, mx, init, L, 1); },
       "Matrix dimensions must agree: ./ of 1x4096 and 4096x1."},
      {"f too short", [&] { call(cor, dB, f(span(1, 4095)), w, lo6, hi2732, order, mn, mx, init, L, 1); },
       "Matrix dimensions must agree: ./ of 4095x1 and 4096x1."},
      {"w a matrix", [&] { call(cor, dB, f, w.reshaped(64, 64), lo6, hi2732, order, mn, mx, init, L, 1); },
       "Matrix dimensions must agree: ./ of 64x64 and 4096x1."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_THROW_MSG(k.run(), k.text);
  }
}

// The channel design through the routine table: the side names the results, the last
// input (the starting pole limit) is optional.
TEST(DesignChannel, TableEntryNamesTheResultsAfterTheSide) {
  const RoutineEntry* e = find_routine("DesignChannel");
  ASSERT_NE(e, nullptr);
  const Grid g = grid();
  const ChannelCase c = channel_case(g, {});
  Values in{c.correction,
            c.dB,
            g.f,
            g.w,
            g.wt,
            M<double>(6),
            M<double>(2732),
            M<double>(4),
            M<double>(-2),
            M<double>(2 - step14),
            M<double>(c.initial),
            M<double>::text("R")};
  EXPECT_EQ(result_names(*e, in), (std::vector<std::string>{"RAQ", "RBQ", "RK", "HR"}));
  const Values out = e->run(in, 4);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].scalar(), 1 - step14);
  in[11] = M<double>::text("L");
  EXPECT_EQ(result_names(*e, in), (std::vector<std::string>{"LAQ", "LBQ", "LK", "HL"}));
  in.push_back(M<double>(0.5));
  EXPECT_TRUE(identical(e->run(in, 4)[0], out[0]));
  in.back() = M<double>::row({1, 2});
  EXPECT_THROW_MSG(e->run(in, 4), "DesignChannel: the starting pole limit must be a finite number above 0.");
}

}  // namespace
}  // namespace sondrel
