// The refined design against the seed's on rooms that provoke it: never farther from the
// target, within the boost limits as shipped, every pole inside with the margin, fixed-point
// coefficients on the grid and in range, the float variant no worse than the fixed one,
// the same bits on every run, and the seed method exactly as before.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "sondrel/calibration/boost_limits.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/detail/bank_fit.h"
#include "sondrel/calibration/refined_design.h"
#include "tests/calibration/generated_rooms.h"
#include "tests/calibration/limit_design.h"
#include "tests/calibration/synthetic_rooms.h"

namespace sondrel {
namespace {

// A shipped channel may come out behind the seed's figure by no more than this: when one
// channel takes a refined bank the level gains are matched again, and the other channel's
// direct term is rounded to 2^-15 with its new gain (a change of about 1e-5 dB).
constexpr double gain_rounding_db = 1e-3;

struct Room {
  std::string name;
  ImpulseResponses ir;
};

const std::vector<Room>& rooms() {
  static const std::vector<Room> list = {{"synthetic", test::synthetic_room()},
                                         {"null beside a mode", test::null_beside_mode_room()},
                                         {"generated 11", test::generated_room(11)},
                                         {"generated 53", test::generated_room(53)}};
  return list;
}

Settings settings_for(DesignMethod m, CoefficientFormat f) {
  Settings s;
  s.design.method = m;
  s.design.coefficient_format = f;
  return s;
}

// Each room's designs by the three methods, made once for all the tests here.
struct Designs {
  Design seed, fixed, flt;
};
const Designs& designs_of(const Room& r) {
  static std::map<std::string, Designs> made;
  auto it = made.find(r.name);
  if (it == made.end()) {
    const SampleRate fs{48000};
    it = made.emplace(r.name,
                      Designs{design(r.ir, fs, settings_for(DesignMethod::seed, CoefficientFormat::fixed)),
                              design(r.ir, fs, settings_for(DesignMethod::refined, CoefficientFormat::fixed)),
                              design(r.ir, fs, settings_for(DesignMethod::refined, CoefficientFormat::floating))})
             .first;
  }
  return it->second;
}

const ChannelDesign& side(const Design& d, int c) { return c == 0 ? d.left : d.right; }

double largest_pole_radius(const ParallelBank& b) {
  double r = 0;
  for (const Biquad& s : b.sections()) r = std::max(r, detail::pole_radius(s.a1 / s.a0, s.a2 / s.a0));
  return r;
}

TEST(RefinedDesign, NeverFartherFromTheTargetThanTheSeedAndTheFloatNoFartherThanTheFixed) {
  double seed_sum = 0, fixed_sum = 0;
  for (const Room& r : rooms()) {
    const Designs& d = designs_of(r);
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(r.name + (c == 0 ? " left" : " right"));
      const double seed = side(d.seed, c).distance.verified_db;
      const ChannelDesign& fixed = side(d.fixed, c);
      const ChannelDesign& flt = side(d.flt, c);
      ASSERT_TRUE(std::isfinite(seed));
      EXPECT_LE(fixed.distance.verified_db, seed + gain_rounding_db);
      EXPECT_LE(flt.distance.verified_db, seed + gain_rounding_db);
      EXPECT_LE(flt.distance.verified_db, fixed.distance.verified_db + gain_rounding_db);
      // The seed's figure as the seed design ships it, kept beside the refined one.
      EXPECT_EQ(fixed.distance.seed_verified_db, seed);
      EXPECT_EQ(flt.distance.seed_verified_db, seed);
      EXPECT_TRUE(std::isnan(side(d.seed, c).distance.seed_verified_db));
      seed_sum += seed;
      fixed_sum += fixed.distance.verified_db;
    }
  }
  // The refinement does something: over these rooms the fixed-point banks come at least
  // 0.05 dB closer to the target per channel on average (about 0.2 dB today).
  EXPECT_LT(fixed_sum, seed_sum - 0.05 * 8);
}

TEST(RefinedDesign, ShippedBanksKeepTheBoostLimitsAndThePolesStayInside) {
  const Settings s;
  const BoostLimits limits = boost_limits(s.design);
  for (const Room& r : rooms()) {
    const Designs& d = designs_of(r);
    for (const Design* x : {&d.fixed, &d.flt}) {
      for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(r.name + (c == 0 ? " left" : " right") + (x == &d.fixed ? " fixed" : " float"));
        const ChannelDesign& ch = side(*x, c);
        const BoostCheck b =
            check_boost(ch.bank, x->frequencies_hz, limits, static_cast<std::size_t>(s.exports.fir_taps));
        EXPECT_TRUE(b.keeps) << b.worst_excess_db;
        EXPECT_NO_THROW(ch.bank.check("refined"));
        const double radius = largest_pole_radius(ch.bank);
        EXPECT_LT(radius, 1.0);
        if (ch.method == DesignMethod::refined) {
          EXPECT_LT(radius, refined_pole_radius);
        }
      }
    }
  }
}

// Other shapes of the problem: one section, many sections, no boost allowed, another rate.
// Each ships a bank within the limits that is no farther from the target than the seed's.
TEST(RefinedDesign, OtherSectionCountsLimitsAndRatesKeepThePromises) {
  struct Case {
    const char* name;
    int order;
    double max_boost_db;
    double rate;
  };
  const Case cases[] = {{"one section", 2, 6, 48000},
                        {"32 sections", 64, 6, 48000},
                        {"no boost", 20, 0, 48000},
                        {"44.1 kHz", 20, 6, 44100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Settings s = settings_for(DesignMethod::seed, CoefficientFormat::fixed);
    s.design.FilterOrder = k.order;
    s.design.MaxBoostLF = Decibels{k.max_boost_db};
    s.design.MaxBoostHF = Decibels{k.max_boost_db};
    const ImpulseResponses ir = test::generated_room(23);
    const Design seed = design(ir, SampleRate{k.rate}, s);
    s.design.method = DesignMethod::refined;
    const Design refined = design(ir, SampleRate{k.rate}, s);
    for (int c = 0; c < 2; ++c) {
      const ChannelDesign& ch = side(refined, c);
      EXPECT_LE(ch.distance.verified_db, side(seed, c).distance.verified_db + gain_rounding_db);
      EXPECT_EQ(ch.bank.sections().size(), side(seed, c).bank.sections().size());
      EXPECT_TRUE(check_boost(ch.bank, refined.frequencies_hz, boost_limits(s.design),
                              static_cast<std::size_t>(s.exports.fir_taps))
                      .keeps);
    }
  }
}

// The fixed-point banks hold the solver's form exactly: section coefficients multiples of
// 2^-14 inside [minbiquadvalue, maxbiquadvalue], a0 = 1, the direct term and the gain
// multiples of 2^-15, the direct term inside [-1, 1 - 2^-15].
TEST(RefinedDesign, FixedPointCoefficientsLieOnTheGridAndInRange) {
  const Settings s;
  auto on = [](double v, double scale) { return v * scale == std::round(v * scale); };
  int refined = 0;
  for (const Room& r : rooms()) {
    const Design& d = designs_of(r).fixed;
    const SolveCorrectionResult& q = d.solver;
    for (const auto& [A, B, K, G] : {std::tuple{&q.LA, &q.LB, &q.LK, &q.LGain}, {&q.RA, &q.RB, &q.RK, &q.RGain}}) {
      for (index_t i = 1; i <= A->rows(); ++i) {
        EXPECT_EQ((*A)(i, 1), 1.0);
        const double values[] = {(*A)(i, 2), (*A)(i, 3), (*B)(i, 1), (*B)(i, 2), (*B)(i, 3)};
        for (double v : values) {
          EXPECT_TRUE(on(v, 16384)) << r.name << " " << v;
          EXPECT_GE(v, s.design.coefficients.min);
          EXPECT_LE(v, s.design.coefficients.max);
        }
      }
      EXPECT_TRUE(on(K->scalar(), 32768));
      EXPECT_TRUE(on(G->scalar(), 32768));
      EXPECT_LE(std::fabs(K->scalar()), 1.0);
      EXPECT_LE(K->scalar(), 1 - std::ldexp(1.0, -15));
    }
    for (int c = 0; c < 2; ++c) {
      const ChannelDesign& ch = side(d, c);
      if (ch.method != DesignMethod::refined) continue;
      ++refined;
      EXPECT_EQ(ch.coefficients, CoefficientFormat::fixed);
      // The same number of sections as the seed's.
      EXPECT_EQ(ch.bank.sections().size(), side(designs_of(r).seed, c).bank.sections().size());
    }
  }
  EXPECT_GT(refined, 0);  // the grid was searched, not only passed through
}

TEST(RefinedDesign, TheSameBitsOnEveryRun) {
  const Room& r = rooms()[2];
  const Designs& once = designs_of(r);
  for (CoefficientFormat f : {CoefficientFormat::fixed, CoefficientFormat::floating}) {
    const Design again = design(r.ir, SampleRate{48000}, settings_for(DesignMethod::refined, f));
    const Design& first = f == CoefficientFormat::fixed ? once.fixed : once.flt;
    for (int c = 0; c < 2; ++c) {
      const ParallelBank& a = side(first, c).bank;
      const ParallelBank& b = side(again, c).bank;
      ASSERT_EQ(a.sections().size(), b.sections().size());
      for (std::size_t i = 0; i < a.sections().size(); ++i) {
        const Biquad &x = a.sections()[i], &y = b.sections()[i];
        EXPECT_TRUE(x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2) << i;
      }
      EXPECT_EQ(a.direct(), b.direct());
      EXPECT_EQ(side(first, c).distance.verified_db, side(again, c).distance.verified_db);
    }
  }
}

// The seed method is the design as it always was: the coefficient format, which only the
// refined method reads, changes none of its bits, and no seed figure stands beside it.
TEST(RefinedDesign, TheSeedMethodIsTheDesignAsBefore) {
  const Room& r = rooms()[0];
  const Design d = design(r.ir, SampleRate{48000}, settings_for(DesignMethod::seed, CoefficientFormat::floating));
  const Design& seed = designs_of(r).seed;
  EXPECT_EQ(d.method, DesignMethod::seed);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(side(d, c).method, DesignMethod::seed);
    EXPECT_EQ(side(d, c).coefficients, CoefficientFormat::fixed);
    EXPECT_TRUE(std::isnan(side(d, c).distance.seed_verified_db));
    EXPECT_EQ(side(d, c).distance.verified_db, side(seed, c).distance.verified_db);
    EXPECT_EQ(side(d, c).bank.direct(), side(seed, c).bank.direct());
  }
  ASSERT_EQ(d.solver.LB.numel(), seed.solver.LB.numel());
  for (index_t k = 1; k <= d.solver.LB.numel(); ++k) EXPECT_EQ(d.solver.LB(k), seed.solver.LB(k));
  for (index_t k = 1; k <= d.solver.RA.numel(); ++k) EXPECT_EQ(d.solver.RA(k), seed.solver.RA(k));
}

// The joint fit recovers a wanted curve that a bank of the same size realises exactly, from
// a start well away from it: the poles, numerators and direct term all move. A fault in the
// derivatives or the stable map leaves it far from the curve.
TEST(RefinedDesign, TheFitRecoversACurveABankOfItsSizeRealises) {
  const SampleRate fs{48000};
  std::vector<double> f(grid_bins);
  for (std::size_t k = 0; k < grid_bins; ++k) f[k] = static_cast<double>(k) * 48000 / 8192;
  // The wanted curve: a direct term and three resonant sections.
  const std::vector<Biquad> truth = {Biquad::peak(Hertz{60}, 4, Decibels{-6}, fs).normalised(),
                                     Biquad::peak(Hertz{400}, 2, Decibels{3}, fs).normalised(),
                                     Biquad::peak(Hertz{3000}, 1, Decibels{-4}, fs).normalised()};
  // As a parallel bank: each peak section minus its pass-through share.
  detail::FitBank want;
  want.direct = 0.5;
  for (const Biquad& b : truth)
    want.sections.push_back({0.2 * (b.b0 - 1), 0.2 * (b.b1 - b.a1), 0.2 * (b.b2 - b.a2), b.a1, b.a2});
  detail::FitProblem p;
  p.w.resize(grid_bins);
  for (std::size_t k = 0; k < grid_bins; ++k) p.w[k] = M_PI * static_cast<double>(k) / 4096;
  p.wanted_db.resize(grid_bins);
  for (std::size_t k = 0; k < grid_bins; ++k) {
    std::complex<double> h = want.direct;
    for (const auto& s : want.sections) {
      const std::complex<double> z1 = std::polar(1.0, -p.w[k]), z2 = z1 * z1;
      h += (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    }
    p.wanted_db[k] = 20 * std::log10(std::abs(h));
  }
  p.limit_db.assign(grid_bins, 40);
  p.max_radius = refined_pole_radius;
  p.max_iterations = 200;
  detail::choose_fit_bins(p, f, 5, 2730, 96, 64);
  detail::FitBank start = want;
  for (auto& s : start.sections) {
    // Each pole pair moved in radius (0.2 % inward) and by 10 % in angle, the numerators by
    // 10 and 20 % (a magnitude fit has other minima, the zeros mirrored in the circle among
    // them: the start stays in the true one's basin).
    const double r = std::sqrt(s.a2), theta = std::acos(-s.a1 / (2 * r));
    const double r2 = r * 0.998, theta2 = theta * 1.1;
    s.a1 = -2 * r2 * std::cos(theta2);
    s.a2 = r2 * r2;
    s.b0 *= 1.1;
    s.b1 *= 0.8;
  }
  start.direct = 0.4;
  const double before = std::sqrt(detail::fit_cost(p, start));
  const detail::FitBank fitted = detail::fit_bank(p, start);
  const double after = std::sqrt(detail::fit_cost(p, fitted));
  EXPECT_GT(before, 0.5);
  EXPECT_LT(after, 0.01) << "rms dB error from " << before;
}

// The limit of the table: the minimum-phase filter of a wanted curve has that magnitude.
TEST(RefinedDesign, TheLimitsFilterHasTheWantedMagnitude) {
  std::vector<double> wanted(grid_bins);
  for (std::size_t k = 0; k < grid_bins; ++k) {
    const double f = static_cast<double>(k) * 48000 / 8192;
    wanted[k] =
        6 * std::exp(-std::pow(std::log(f / 200 + 1e-9), 2)) - 3 * std::exp(-std::pow(std::log(f / 5000 + 1e-9), 2));
  }
  const std::vector<double> h = test::minimum_phase_fir(wanted, 65536);
  for (std::size_t k : {10u, 34u, 170u, 850u, 2000u}) {
    std::complex<double> H = 0;
    for (std::size_t n = 0; n < h.size(); ++n) H += h[n] * std::polar(1.0, -M_PI * static_cast<double>(k * n) / 4096);
    EXPECT_NEAR(20 * std::log10(std::abs(H)), wanted[k], 0.01) << k;  // the grid's own bins, to 0.01 dB
  }
}

}  // namespace
}  // namespace sondrel
