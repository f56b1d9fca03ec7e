// The refined design in the calibration flow: each channel's seed bank refined, and kept
// only where it keeps the boost limits as it ships and comes closer to the target.
#include <cmath>
#include <future>
#include <optional>

#include "sondrel/calibration/boost_limits.h"
#include "sondrel/calibration/detail/collecting_reporter.h"
#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/refined_design.h"
#include "sondrel/correction/channel_steps.h"
#include "sondrel/frame/frame.h"

namespace sondrel::detail {

namespace {

const char* side_name(int c) { return c == 0 ? "left" : "right"; }

ParallelBank shipped_bank(const SolveCorrectionResult& r, SampleRate rate, int side) {
  return side == 0 ? ParallelBank::from_solver(r.LA, r.LB, r.LK, r.LGain, rate, "left")
                   : ParallelBank::from_solver(r.RA, r.RB, r.RK, r.RGain, rate, "right");
}

// The refined design of one channel in the solver's form, or none when it does not keep
// the boost limits at its unit level gain (as the seed's candidates are judged).
std::optional<DesignChannelResult> refined_channel(const ChannelOutcome& seed, const std::vector<double>& wanted_db,
                                                   const std::vector<double>& f_hz, SampleRate rate, const Settings& s,
                                                   int side) {
  if (seed.pass_through || seed.design.AQ.rows() == 0) return std::nullopt;
  const RefinedChannel r =
      refine_channel(wanted_db, f_hz, s.design, seed.design.AQ, seed.design.BQ, seed.design.K.scalar());
  DesignChannelResult d;
  d.AQ = r.A;
  d.BQ = r.B;
  d.K = M<double>(r.K);
  d.H = bank_response(r.A, r.B, quantise(r.K, 32768), 1);
  try {
    const ParallelBank unit =
        ParallelBank::from_solver(d.AQ, d.BQ, M<double>(quantise(r.K, 32768)), M<double>(1.0), rate, side_name(side));
    const BoostCheck b = check_boost(unit, f_hz, boost_limits(s.design), static_cast<std::size_t>(s.exports.fir_taps));
    if (!b.keeps) return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  return d;
}

}  // namespace

RefinedSolution refine(const Analysis& a, const Solution& seed, const ChannelDesign& seed_left,
                       const ChannelDesign& seed_right, const ImpulseResponses& ir, SampleRate rate,
                       const Settings& s) {
  const Progress quiet{};
  CollectingReporter silent(quiet);
  const std::vector<double> f_hz = values_of(a.f);
  const M<double> f = transpose(a.f);
  const BoostLimits limits = boost_limits(s.design);
  const auto taps = static_cast<std::size_t>(s.exports.fir_taps);
  // The two channels' fits share nothing: the left one runs on a thread of its own. Each is
  // the same computation in the same order whatever the thread, so the results are the
  // same bits run after run.
  std::future<std::optional<DesignChannelResult>> left_fit =
      std::async(std::launch::async, [&] { return refined_channel(seed.left, seed.left_wanted_db, f_hz, rate, s, 0); });
  std::optional<DesignChannelResult> right_fit = refined_channel(seed.right, seed.right_wanted_db, f_hz, rate, s, 1);
  std::optional<DesignChannelResult> candidate[2] = {left_fit.get(), std::move(right_fit)};
  const double seed_verified[2] = {seed_left.distance.verified_db, seed_right.distance.verified_db};
  bool chosen[2] = {candidate[0].has_value(), candidate[1].has_value()};
  // Each round ships the chosen refined banks beside the seed's, the gains matched again;
  // a refined bank that fails as it ships is dropped and the round repeated. At most two
  // banks can drop, so three rounds settle it.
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
      if (!chosen[c]) continue;
      ChannelOutcome& o = c == 0 ? trial.left : trial.right;
      try {
        const ParallelBank bank = shipped_bank(trial.result, rate, c);
        o.boost = check_boost(bank, f_hz, limits, taps);
        if (!o.boost.keeps || !(bank.gain() > 0)) {
          chosen[c] = false;
          dropped = true;
          continue;
        }
        const ChannelDesign v = channel_design(a, trial, ir, rate, s, c, silent);
        // Closer to the target by the verified distance, or the seed's bank ships.
        // (A finite figure beats an undefined seed figure.)
        const double mine = v.distance.verified_db, theirs = seed_verified[c];
        if (std::isnan(mine) || (!std::isnan(theirs) && !(mine < theirs))) {
          chosen[c] = false;
          dropped = true;
        }
      } catch (const Error&) {
        chosen[c] = false;
        dropped = true;
      }
    }
    if (!dropped) {
      RefinedSolution out{std::move(trial), {chosen[0], chosen[1]}};
      return out;
    }
  }
  return RefinedSolution{seed, {false, false}};
}

}  // namespace sondrel::detail
