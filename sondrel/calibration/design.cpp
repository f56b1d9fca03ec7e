#include "sondrel/calibration/design.h"

#include <cmath>

#include "sondrel/analysis/idealtf.h"
#include "sondrel/analysis/rfinder.h"
#include "sondrel/analysis/transferfunction.h"
#include "sondrel/calibration/detail/collecting_reporter.h"
#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/detail/distance.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace detail {

namespace {

const char* side_name(int c) { return c == 0 ? "left" : "right"; }

std::vector<double> values(const M<double>& m) {
  std::vector<double> v(static_cast<std::size_t>(m.numel()));
  for (index_t k = 1; k <= m.numel(); ++k) v[static_cast<std::size_t>(k - 1)] = m.z(k).real();
  return v;
}

}  // namespace

ImpulseResponses analysis_input(const ImpulseResponses& r) {
  if (r.left.size() != r.right.size())
    throw DesignError("the left and right impulse responses differ in length (" + std::to_string(r.left.size()) +
                      " and " + std::to_string(r.right.size()) + " samples)");
  if (r.left.size() < 64)
    throw DesignError("an impulse response needs at least 64 samples, not " + std::to_string(r.left.size()));
  for (int c = 0; c < 2; ++c) {
    const std::vector<double>& x = c == 0 ? r.left : r.right;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (!std::isfinite(x[k]))
        throw DesignError(std::string("the ") + side_name(c) +
                          " impulse response holds a value that is not finite at sample " + std::to_string(k + 1));
  }
  // Cut after analysis_samples or zero-pad to them.
  ImpulseResponses out{r.left, r.right};
  out.left.resize(analysis_samples, 0.0);
  out.right.resize(analysis_samples, 0.0);
  return out;
}

Analysis analyse(const ImpulseResponses& ir, SampleRate rate, const Settings& s) {
  Analysis a;
  const M<double> fs(rate.hz());
  // The calibration grid: bins 1..4096 of an 8192-point transform.
  a.f = colon(0, 4095) * (rate.hz() / 8192);
  a.w = colon(0, 4095) * (pi / 4096);
  const M<double> unused(0.0);
  for (int c = 0; c < 2; ++c) {
    const M<double> column = M<double>::col(c == 0 ? ir.left : ir.right);
    RfinderResult window = rfinder(column, unused, M<double>(s.analysis.MaxTime.s), fs);
    AnalysisWindow& wdw = c == 0 ? a.left_window : a.right_window;
    wdw.xmin = window.xmin.scalar();
    wdw.xmax = window.xmax.scalar();
    // The base gate must fit in the response: xmin + 35 + xmax samples.
    if (wdw.xmin + 35 + wdw.xmax > static_cast<double>(analysis_samples))
      throw DesignError(
          sprintf("the %s channel's main peak at sample %.0f leaves no room for the analysis window (%.0f + 35 + %.0f "
                  "samples of %d; MaxTime %g s)",
                  side_name(c), wdw.xmin + 35 > 37 ? wdw.xmin + 35 : wdw.xmin, wdw.xmin, wdw.xmax,
                  static_cast<int>(analysis_samples), s.analysis.MaxTime.s));
    (c == 0 ? a.LTF : a.RTF) = transferfunction(window.xmin, window.xmax, unused, M<double>(s.analysis.MaxTime.s),
                                                column, fs, unused, a.f, unused, unused);
  }
  a.ITF = IdealTF(M<double>(s.analysis.CornerF.hz), fs, a.f, M<double>::row(s.analysis.IdealF),
                  M<double>::row(s.analysis.IdealA));
  return a;
}

Solution solve(const Analysis& a, SampleRate rate, const Settings& s) {
  const DesignSettings& d = s.design;
  const M<double> unused(0.0);
  Solution out;
  // The wanted corrections, as the solver derives them (steps 1 to 8 of the solver).
  Corrections wanted = prepare_corrections(
      a.ITF, a.LTF, a.RTF, a.f, M<double>(d.TransitionF.hz), M<double>(d.MaxBoostLF.db), M<double>(d.MaxBoostHF.db),
      a.w, M<double>(d.AveFreq.hz), M<double>(d.band.low().hz), M<double>(d.band.high().hz));
  out.left_wanted_db = values(wanted.dBLCorrectionFilter);
  out.right_wanted_db = values(wanted.dBRCorrectionFilter);
  SolveStats stats;
  out.result = solve_correction(a.ITF, a.LTF, a.RTF, a.f, M<double>(d.TransitionF.hz), M<double>(d.MaxBoostLF.db),
                                M<double>(d.MaxBoostHF.db), M<double>(d.FilterOrder), M<double>(s.analysis.CornerF.hz),
                                a.w, M<double>(2.0), unused, M<double>(rate.hz()), M<double>(d.coefficients.min),
                                M<double>(d.coefficients.max), M<double>(d.AveFreq.hz), M<double>(d.band.low().hz),
                                M<double>(d.band.high().hz), DesignOptions{}, &stats);
  out.left_attempts = stats.left.attempts;
  out.right_attempts = stats.right.attempts;
  return out;
}

ChannelDesign channel_design(const Analysis& a, const Solution& sol, SampleRate rate, const Settings& s, int c) {
  const SolveCorrectionResult& r = sol.result;
  const bool left = c == 0;
  ChannelDesign ch{left ? ParallelBank::from_solver(r.LA, r.LB, r.LK, r.LGain, rate, "left")
                        : ParallelBank::from_solver(r.RA, r.RB, r.RK, r.RGain, rate, "right")};
  ch.window = left ? a.left_window : a.right_window;
  ch.measured = values(abs(left ? a.LTF : a.RTF));
  ch.normalised_db = values(left ? r.LTF2 : r.RTF2);
  ch.wanted_db = left ? sol.left_wanted_db : sol.right_wanted_db;
  ch.predicted_db = values(left ? r.LResponse : r.RResponse);
  ch.attempts = left ? sol.left_attempts : sol.right_attempts;
  const std::vector<double> f = values(a.f), target = values(a.ITF);
  ch.distance.before_db = distance_to_target_db(ch.normalised_db, target, f, s.design.band);
  ch.distance.after_db = distance_to_target_db(ch.predicted_db, target, f, s.design.band);
  return ch;
}

}  // namespace detail

Design design(const ImpulseResponses& responses, SampleRate rate, const Settings& settings, const Progress& progress) {
  detail::CollectingReporter events(progress);
  validate(settings, SettingsUse::design);
  if (settings.measurement.Fs != rate) {
    Settings at_rate = settings;
    at_rate.measurement.Fs = rate;
    validate(at_rate, SettingsUse::design);
  }
  const ImpulseResponses ir = detail::analysis_input(responses);
  const detail::Analysis a = detail::analyse(ir, rate, settings);
  const detail::Solution sol = detail::solve(a, rate, settings);
  Design d{rate,
           ir,
           detail::values_of(a.f),
           detail::values_of(a.ITF),
           detail::channel_design(a, sol, rate, settings, 0),
           detail::channel_design(a, sol, rate, settings, 1),
           {},
           {},
           sol.result};
  d.warnings = events.warnings();
  return d;
}

}  // namespace sondrel
