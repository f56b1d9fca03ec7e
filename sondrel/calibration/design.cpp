/*
 * Turns a pair of measured impulse responses into a finished two-channel Design. The path is
 * validation, input preparation, analysis of both channels and the target on one shared grid, a
 * level check, the solve, an optional refinement, and last the building and verifying of each
 * channel. Verification filters the measured response through the finished bank and analyses the
 * result just as the original was analysed, so it tests the filter itself and not the solver's
 * prediction. Left and right work is paired through run_two_channels. An Error during verification
 * becomes a warning, while one in the earlier analysis ends the design.
 */
#include "sondrel/calibration/design.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "sondrel/analysis/idealtf.h"
#include "sondrel/analysis/rfinder.h"
#include "sondrel/analysis/transferfunction.h"
#include "sondrel/calibration/design_input.h"
#include "sondrel/calibration/detail/collecting_reporter.h"
#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/detail/distance.h"
#include "sondrel/correction/designchannel.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace detail {

namespace {

const char* side_name(int c) { return c == 0 ? "left" : "right"; }

// A verified distance counts as worse than before when it is larger by more than the
// rounding of the two figures as they are shown (two decimals).
constexpr double worse_by_db = 0.005;

// The 1/f-weighted mean of |x| over the grid bins nearest band.low() to nearest band.high(),
// as the solver forms its levels.
double level_of(const std::vector<double>& x, const std::vector<double>& f, const sondrel::Band& band) {
  // nearest_bin counts from 1, hence the k - 1 below. Bin 1 of the calibration grid is 0 Hz, where
  // the weight 1/f is infinite, so the band has to begin nearest a later bin.
  const std::size_t lo = nearest_bin(f, band.low().hz), hi = nearest_bin(f, band.high().hz);
  double s = 0, w = 0;
  for (std::size_t k = lo; k <= hi; ++k) {
    s += std::fabs(x[k - 1]) / f[k - 1];
    w += 1 / f[k - 1];
  }
  // Dividing by the summed weights makes this a mean: magnitudes 1 at 100 Hz and 4 at 200 Hz give
  // 0.03 / 0.015 = 2, where a plain mean would give 2.5.
  return s / w;
}

// Whether two banks are the same, bit for bit.
bool same_bank(const ParallelBank& x, const ParallelBank& y) {
  // With no padding in a Biquad, memcmp sees coefficients and nothing else. Adding a member to
  // Biquad stops the build here, so that this comparison is reconsidered.
  static_assert(sizeof(Biquad) == 6 * sizeof(double), "a Biquad is its six coefficients");
  const double xs[] = {x.direct(), x.gain(), x.rate().hz()}, ys[] = {y.direct(), y.gain(), y.rate().hz()};
  const std::size_t n = x.sections().size();
  // The section counts are compared first, so the memcmp of the sections never reads past the
  // shorter list. Comparing bits is stricter than ==: 0.0 and -0.0 count as different, which costs
  // no more than a fresh analysis.
  return n == y.sections().size() && std::memcmp(xs, ys, sizeof xs) == 0 &&
         (n == 0 || std::memcmp(x.sections().data(), y.sections().data(), n * sizeof(Biquad)) == 0);
}

// The verified analysis of `bank`: the one made ahead when it was made of this bank under a
// reporter that wanted displays as this thread's does (its events replayed here, in its
// place), otherwise made here.
ChannelAnalysis verified_or_ahead(const VerifiedAhead* ahead, const std::vector<double>& ir, const ParallelBank& bank,
                                  const Grid& grid, SampleRate rate, const Settings& s, const std::string& side) {
  Reporter& events = reporter();
  if (ahead && ahead->bank && same_bank(*ahead->bank, bank) &&
      ahead->events.wants_displays() == events.wants_displays()) {
    // The replay comes before the rethrow, so whatever was reported ahead of a failure still
    // reaches this reporter, in the order a direct analysis would have given. Without a stored
    // failure, the analysis must be present.
    ahead->events.replay(events);
    if (ahead->failure) std::rethrow_exception(ahead->failure);
    return *ahead->analysis;
  }
  return verified_analysis(ir, bank, grid, rate, s, side);
}

}  // namespace

// Bin k, counted from 1, lies at (k-1) * rate / 8192 Hz and at the matching 2*pi*f/rate radians
// per sample. At 48000 Hz the spacing is 5.859375 Hz and the last bin is 23994.140625 Hz, so half
// the rate itself is not on the grid.
Grid calibration_grid(SampleRate rate) { return {colon(0, 4095) * (rate.hz() / 8192), colon(0, 4095) * (pi / 4096)}; }

// Finds the window with rfinder, checks that it fits, and hands the same xmin and xmax to
// transferfunction. Measured and corrected responses both come through here, which keeps their
// results comparable; `side` serves only to name the channel in the error.
ChannelAnalysis analyse_channel(const std::vector<double>& ir, const Grid& grid, SampleRate rate, const Settings& s,
                                const std::string& side) {
  const M<double> fs(rate.hz());
  const M<double> unused(0.0);
  const M<double> column = M<double>::col(ir);
  RfinderResult window = rfinder(column, unused, M<double>(s.analysis.MaxTime.s), fs);
  ChannelAnalysis out;
  out.window.xmin = window.xmin.scalar();
  out.window.xmax = window.xmax.scalar();
  // The base gate must fit in the response: xmin + 35 + xmax samples.
  if (out.window.xmin + 35 + out.window.xmax > static_cast<double>(analysis_samples))
    throw DesignError(
        sprintf("the %s channel's main peak at sample %.0f leaves no room for the analysis window (%.0f + 35 + %.0f "
                "samples of %d; MaxTime %g s)",
                side.c_str(), out.window.xmin + 35 > 37 ? out.window.xmin + 35 : out.window.xmin, out.window.xmin,
                out.window.xmax, static_cast<int>(analysis_samples), s.analysis.MaxTime.s));
  out.TF = transferfunction(window.xmin, window.xmax, unused, M<double>(s.analysis.MaxTime.s), column, fs, unused,
                            grid.f, unused, unused);
  return out;
}

Analysis analyse(const ImpulseResponses& ir, SampleRate rate, const Settings& s) {
  Analysis a;
  const Grid grid = calibration_grid(rate);
  // The helpers of the channel designs get ready during the analyses, on the grid and
  // with the weights the designs fit with (see solvecorrection).
  warm_fit_helpers(grid.f, grid.w, DesignOptions{});
  // The grid is stored with the results so that later steps, verification included, use exactly
  // the frequencies the transfer functions were formed on.
  a.f = grid.f;
  a.w = grid.w;
  // The two channels on two threads, the target after the right channel on its thread: the
  // events and the error that wins as one thread would meet them (left, right, target).
  auto [left, right] = run_two_channels([&] { return analyse_channel(ir.left, grid, rate, s, side_name(0)); },
                                        [&] {
                                          ChannelAnalysis ch = analyse_channel(ir.right, grid, rate, s, side_name(1));
                                          M<double> target = IdealTF(
                                              M<double>(s.analysis.CornerF.hz), M<double>(rate.hz()), grid.f,
                                              M<double>::row(s.analysis.IdealF), M<double>::row(s.analysis.IdealA));
                                          return std::pair{std::move(ch), std::move(target)};
                                        });
  a.left_window = left.window;
  a.LTF = std::move(left.TF);
  a.right_window = right.first.window;
  a.RTF = std::move(right.first.TF);
  a.ITF = std::move(right.second);
  return a;
}

// Compares the two channels' levels over the corrected band before any solving is done. Levels of
// 4 and 1 are 12.04 dB apart and pass; if just one channel is silent, the difference is infinite
// and is refused.
void check_levels(const Analysis& a, const Settings& s) {
  const std::vector<double> f = values_of(a.f);
  const double left = level_of(values_of(abs(a.LTF)), f, s.design.band);
  const double right = level_of(values_of(abs(a.RTF)), f, s.design.band);
  const double apart_db = 20 * std::log10(left / right);
  // The louder channel is matched by a gain of at least one 2^-15 step.
  const double most_db = 20 * std::log10(32768.0);
  if (std::fabs(apart_db) > most_db)
    throw DesignError(sprintf(
        "the %s channel is %.1f dB louder than the %s in the corrected band; the level gains can match up to %.0f dB",
        apart_db > 0 ? "left" : "right", std::fabs(apart_db), apart_db > 0 ? "right" : "left", most_db));
}

ChannelAnalysis verified_analysis(const std::vector<double>& ir, const ParallelBank& bank, const Grid& grid,
                                  SampleRate rate, const Settings& s, const std::string& side) {
  // A copy is run because processing changes a bank's state and the caller's bank is const. The
  // reset makes the result depend on the coefficients alone, not on samples the bank has already
  // seen.
  ParallelBank run = bank;
  run.reset();
  // The buffer has a fixed length: a shorter response is followed by zeros, which leaves room for
  // the filter's ringing, and a longer one is cut at analysis_samples.
  std::vector<double> corrected(analysis_samples, 0.0);
  const std::size_t n = std::min(ir.size(), analysis_samples);
  std::copy(ir.begin(), ir.begin() + static_cast<std::ptrdiff_t>(n), corrected.begin());
  run.process(corrected, corrected);
  // The added word tells an analysis error on the filtered response apart from one on the
  // measurement itself.
  return analyse_channel(corrected, grid, rate, s, side + " corrected");
}

ChannelDesign channel_design(const Analysis& a, const Solution& sol, const ImpulseResponses& ir, SampleRate rate,
                             const Settings& s, int c) {
  Reporter& events = reporter();
  const SolveCorrectionResult& r = sol.result;
  const bool left = c == 0;
  const std::string side = side_name(c);
  // Only the bank is final at this point; the empty members are filled in below. The method and
  // coefficient format start as seed and fixed, and design() overwrites them for a channel that
  // was refined.
  ChannelDesign ch{left ? ParallelBank::from_solver(r.LA, r.LB, r.LK, r.LGain, rate, "left")
                        : ParallelBank::from_solver(r.RA, r.RB, r.RK, r.RGain, rate, "right"),
                   {},
                   {},
                   {},
                   {},
                   {},
                   {},
                   {},
                   {},
                   {},
                   0,
                   0,
                   false,
                   DesignMethod::seed,
                   CoefficientFormat::fixed};
  const ChannelOutcome& outcome = left ? sol.left : sol.right;
  ch.window = left ? a.left_window : a.right_window;
  // Kept as linear magnitude, unlike the dB curves beside it, because level_of averages it below
  // to form the verified response's scale.
  ch.measured = values_of(abs(left ? a.LTF : a.RTF));
  ch.normalised_db = values_of(left ? r.LTF2 : r.RTF2);
  ch.wanted_db = left ? sol.left_wanted_db : sol.right_wanted_db;
  ch.predicted_db = values_of(left ? r.LResponse : r.RResponse);
  ch.attempts = outcome.attempts;
  ch.redesigns = outcome.redesigns;
  ch.pass_through = outcome.pass_through;
  ch.boost = {outcome.boost.figures.lf_db, outcome.boost.figures.hf_db};
  const std::vector<double> f = values_of(a.f);
  // One target object measures the before, after and verified distances, so the three figures can
  // be compared with each other.
  const TargetInBand target(values_of(a.ITF), f, s.design.band);
  ch.distance.before_db = target.distance_db(ch.normalised_db);
  ch.distance.after_db = target.distance_db(ch.predicted_db);

  // The verified response, on the predicted response's scale.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is set before the attempt, so a verification that throws early leaves a full-length curve
  // of NaN and an undefined distance, not zeros that would look like a perfect result.
  ch.verified_db.assign(grid_bins, nan);
  ch.distance.verified_db = nan;
  bool analysed = false;
  try {
    const ChannelAnalysis v =
        verified_or_ahead(sol.verified_ahead[c].get(), left ? ir.left : ir.right, ch.bank, {a.f, a.w}, rate, s, side);
    const double scale = (left ? r.RGain : r.LGain).scalar() / level_of(ch.measured, f, s.design.band);
    const std::vector<double> magnitude = values_of(abs(v.TF));
    // The scale is the same for every bin, so it shifts the whole curve without changing its
    // shape: a scale of 2 adds 6.02 dB.
    for (std::size_t k = 0; k < grid_bins; ++k) ch.verified_db[k] = 20 * std::log10(magnitude[k] * scale);
    ch.verified_window = v.window;
    ch.distance.verified_db = target.distance_db(ch.verified_db);
    // Set only after the distance has been formed. It separates a NaN that came out of a completed
    // analysis, warned of below, from one left by a failure that the catch has already reported,
    // so a channel gets at most one of these warnings.
    analysed = true;
  } catch (const Error& e) {
    events.warning("the " + side + " channel's verified distance to the target cannot be formed: " + e.text());
  }
  if (std::isnan(ch.distance.verified_db)) {
    // NaN is handled first because the comparison in the next branch would be false for it and say
    // nothing. There, 3.004 dB against 3.00 dB before stays quiet, while 3.01 dB warns.
    if (analysed) events.warning("the " + side + " channel's verified distance to the target is undefined");
  } else if (ch.distance.verified_db > ch.distance.before_db + worse_by_db) {
    events.warning(sprintf(
        "the %s correction leaves the response farther from the target than without it: verified %.2f dB against "
        "%.2f dB before",
        side.c_str(), ch.distance.verified_db, ch.distance.before_db));
  }
  return ch;
}

// Builds both channels from the same analysis and solution, index 0 being the left. With the
// refined method design() calls this twice, first for the seed and then for the solution that
// ships.
std::pair<ChannelDesign, ChannelDesign> channel_designs(const Analysis& a, const Solution& sol,
                                                        const ImpulseResponses& ir, SampleRate rate,
                                                        const Settings& s) {
  return run_two_channels([&] { return channel_design(a, sol, ir, rate, s, 0); },
                          [&] { return channel_design(a, sol, ir, rate, s, 1); });
}

}  // namespace detail

Design design(const ImpulseResponses& responses, SampleRate rate, const Settings& settings, const Progress& progress) {
  detail::CollectingReporter events(progress);
  validate(settings, SettingsUse::design);
  // The design runs at `rate`, whatever Fs the settings hold, so the settings must also be valid
  // with that rate put in. The change is made to a copy; the steps below take the original
  // settings and the rate separately.
  if (settings.measurement.Fs != rate) {
    Settings at_rate = settings;
    at_rate.measurement.Fs = rate;
    validate(at_rate, SettingsUse::design);
  }
  // From here on the responses used are those in `in`, not the caller's; the same ones are
  // analysed, solved for, verified and stored in the result.
  DesignInput in = design_input(responses, rate, settings);
  const detail::Analysis a = detail::analyse(in.responses, rate, settings);
  detail::check_levels(a, settings);
  detail::Solution sol = detail::solve(a, in.responses, rate, settings, events);
  // Appended after the input's own notes, and before refinement can replace `sol`.
  in.notes.insert(in.notes.end(), sol.notes.begin(), sol.notes.end());
  bool refined[2] = {false, false};
  // Stays NaN when no refinement was asked for, since no seed is then judged separately.
  double seed_verified[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  if (settings.design.method == DesignMethod::refined) {
    // The seed's channels as they would ship, judged quietly: only the shipped design warns.
    const Progress quiet{};
    detail::CollectingReporter silent(quiet);
    const auto [seed_left, seed_right] = detail::channel_designs(a, sol, in.responses, rate, settings);
    seed_verified[0] = seed_left.distance.verified_db;
    seed_verified[1] = seed_right.distance.verified_db;
    detail::RefinedSolution r = detail::refine(a, sol, seed_left, seed_right, in.responses, rate, settings);
    // The two flags are separate, so one channel can be refined while the other keeps its seed.
    sol = std::move(r.solution);
    refined[0] = r.refined[0];
    refined[1] = r.refined[1];
  }
  // Built anew even after a refinement, since `sol` may have changed; these are the channels that
  // ship and whose warnings count.
  auto [left, right] = detail::channel_designs(a, sol, in.responses, rate, settings);
  Design d{rate,
           in.responses,
           detail::values_of(a.f),
           detail::values_of(a.ITF),
           std::move(left),
           std::move(right),
           std::move(in.notes),
           {},
           sol.result,
           settings.design.method,
           settings.design.coefficient_format};
  for (int c = 0; c < 2; ++c) {
    ChannelDesign& ch = c == 0 ? d.left : d.right;
    ch.distance.seed_verified_db = seed_verified[c];
    // The Design holds the method that was asked for, while each channel records the one it
    // actually got.
    if (refined[c]) {
      ch.method = DesignMethod::refined;
      ch.coefficients = settings.design.coefficient_format;
    }
  }
  // Read last, so that warnings from the final channel designs are included.
  d.warnings = events.warnings();
  return d;
}

}  // namespace sondrel
