// The refined design in the calibration flow: each channel's seed bank refined, and kept
// only where it keeps the boost limits as it ships and comes closer to the target.
#include <cmath>
#include <optional>

#include "sondrel/calibration/boost_limits.h"
#include "sondrel/calibration/detail/collecting_reporter.h"
#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/detail/distance.h"
#include "sondrel/calibration/refined_design.h"
#include "sondrel/correction/channel_steps.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/frame.h"

namespace sondrel::detail {

namespace {

const char* side_name(int c) { return c == 0 ? "left" : "right"; }

ParallelBank shipped_bank(const SolveCorrectionResult& r, SampleRate rate, int side) {
  return side == 0 ? ParallelBank::from_solver(r.LA, r.LB, r.LK, r.LGain, rate, "left")
                   : ParallelBank::from_solver(r.RA, r.RB, r.RK, r.RGain, rate, "right");
}

// The verified distance of a bank at its unit level gain (the distance takes the level out).
double unit_verified_db(const std::vector<double>& ir, const ParallelBank& unit, const Analysis& a, SampleRate rate,
                        const Settings& s, int side) {
  try {
    const ChannelAnalysis v = verified_analysis(ir, unit, {a.f, a.w}, rate, s, side_name(side));
    std::vector<double> curve = values_of(abs(v.TF));
    for (double& x : curve) x = 20 * std::log10(x);
    return distance_to_target_db(curve, values_of(a.ITF), values_of(a.f), s.design.band);
  } catch (const Error&) {
    return std::nan("");
  }
}

// One channel's refined design in the solver's form: of the refined candidates that keep
// the boost limits at their unit level gain (as the seed's designs are judged), the one of
// the smallest verified distance when it is smaller than `seed_db`; none otherwise.
std::optional<DesignChannelResult> refined_channel(const ChannelOutcome& seed, const std::vector<double>& wanted_db,
                                                   const std::vector<double>& ir, const Analysis& a, double seed_db,
                                                   SampleRate rate, const Settings& s, int side) {
  if (seed.pass_through || seed.design.AQ.rows() == 0) return std::nullopt;
  // The candidates' analyses are judged quietly, on whichever thread runs them: only the
  // shipped design reports.
  const Progress quiet{};
  CollectingReporter silent(quiet);
  const std::vector<double> f_hz = values_of(a.f);
  std::optional<DesignChannelResult> best;
  double best_db = seed_db;
  for (const RefinedChannel& r :
       refined_candidates(wanted_db, f_hz, s.design, seed.design.AQ, seed.design.BQ, seed.design.K.scalar())) {
    try {
      const ParallelBank unit =
          ParallelBank::from_solver(r.A, r.B, M<double>(quantise(r.K, 32768)), M<double>(1.0), rate, side_name(side));
      if (!check_boost(unit, f_hz, boost_limits(s.design), static_cast<std::size_t>(s.exports.fir_taps)).keeps)
        continue;
      const double v = unit_verified_db(ir, unit, a, rate, s, side);
      // Closer to the target, or the seed's bank ships (a finite figure beats an undefined one).
      if (std::isnan(v) || (!std::isnan(best_db) && !(v < best_db))) continue;
      DesignChannelResult d;
      d.AQ = r.A;
      d.BQ = r.B;
      d.K = M<double>(r.K);
      d.H = bank_response(r.A, r.B, quantise(r.K, 32768), 1);
      best = std::move(d);
      best_db = v;
    } catch (const Error&) {
      continue;
    }
  }
  return best;
}

}  // namespace

RefinedSolution refine(const Analysis& a, const Solution& seed, const ChannelDesign& seed_left,
                       const ChannelDesign& seed_right, const ImpulseResponses& ir, SampleRate rate,
                       const Settings& s) {
  const std::vector<double> f_hz = values_of(a.f);
  const M<double> f = transpose(a.f);
  const BoostLimits limits = boost_limits(s.design);
  const auto taps = static_cast<std::size_t>(s.exports.fir_taps);
  // The two channels' fits share nothing: they run on two threads. Each is the same
  // computation in the same order whatever the thread, so the results are the same bits
  // run after run, and a failure of both raises the left one's, as one thread would.
  auto [left_fit, right_fit] = run_two_channels(
      [&] {
        return refined_channel(seed.left, seed.left_wanted_db, ir.left, a, seed_left.distance.verified_db, rate, s, 0);
      },
      [&] {
        return refined_channel(seed.right, seed.right_wanted_db, ir.right, a, seed_right.distance.verified_db, rate, s,
                               1);
      });
  std::optional<DesignChannelResult> candidate[2] = {std::move(left_fit), std::move(right_fit)};
  bool chosen[2] = {candidate[0].has_value(), candidate[1].has_value()};
  // The chosen refined banks ship beside the seed's, the gains matched again; one that
  // overshoots the limits with its level gain gives way to the seed's bank and the gains
  // are matched once more.
  for (int round = 0; round < 3 && (chosen[0] || chosen[1]); ++round) {
    Solution trial = seed;
    for (int c = 0; c < 2; ++c)
      if (chosen[c]) (c == 0 ? trial.left : trial.right).design = *candidate[c];
    try {
      trial.result = match_levels(trial.corrections, f, trial.left.design, trial.right.design);
    } catch (const Error&) {
      break;
    }
    bool dropped = false;
    for (int c = 0; c < 2; ++c) {
      ChannelOutcome& o = c == 0 ? trial.left : trial.right;
      try {
        const ParallelBank bank = shipped_bank(trial.result, rate, c);
        o.boost = check_boost(bank, f_hz, limits, taps);
        if (chosen[c] && (!o.boost.keeps || !(bank.gain() > 0))) {
          chosen[c] = false;
          dropped = true;
        }
      } catch (const Error&) {
        chosen[c] = false;
        dropped = true;
      }
    }
    if (!dropped) return RefinedSolution{std::move(trial), {chosen[0], chosen[1]}};
  }
  return RefinedSolution{seed, {false, false}};
}

}  // namespace sondrel::detail
