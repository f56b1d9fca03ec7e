/*
 * Turns one channel's curves into a sentence on how closely the corrected response follows the
 * target. The band limits become a range of bins, a weighted mean deviation is taken out as the
 * level offset, and the largest deviation left is compared with the rest of the band. If it stands
 * out, it is split into three parts that help pick the reason. Without usable values the function
 * returns early, with `known` still false.
 */
#include "host/report/verdict.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace sondrel::host {

namespace {

// The first bin at which |f(k) - x| is smallest, as the correction solver picks its bins.
std::size_t nearest(const std::vector<double>& f, double x) {
  // A tie keeps the lower index: for 20, 30, 40 Hz and x = 35 the result is 1. An empty `f` also
  // gives 0, so the caller must rule that out before indexing.
  std::size_t best = 0;
  for (std::size_t k = 1; k < f.size(); ++k)
    if (std::fabs(f[k] - x) < std::fabs(f[best] - x)) best = k;
  return best;
}

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A frequency as a reader says it: "230 Hz", "2.4 kHz".
std::string hertz(double f) {
  if (f >= 10000) return fmt("%.0f kHz", f / 1000);
  if (f >= 1000) return fmt("%.1f kHz", f / 1000);
  return fmt("%.0f Hz", f);
}

std::string signed_db(double v) { return (v >= 0 ? "+" : "\u2212") + fmt("%.1f", std::fabs(v)) + " dB"; }

bool at(const std::vector<double>& v, std::size_t k) { return k < v.size() && std::isfinite(v[k]); }

}  // namespace

Verdict channel_verdict(const ChannelCurves& c, const VerdictLimits& L) {
  Verdict v;
  const std::string band = fmt("%.0f", L.LFLimit) + " to " + fmt("%.0f", L.HFLimit) + " Hz";
  if (c.f.empty()) {
    v.sentence = "no corrected response to judge";
    return v;
  }
  const std::size_t lo = nearest(c.f, L.LFLimit), hi = nearest(c.f, L.HFLimit);
  double num = 0, den = 0;
  for (std::size_t k = lo; k <= hi; ++k)
    if (at(c.corrected_db, k) && at(c.target_db, k)) {
      // The weight favours low frequencies, 1/40 at 30 Hz against 1/1000 at 990 Hz, and the 10
      // keeps it finite at 0 Hz.
      const double w = 1 / (c.f[k] + 10);
      num += w * (c.corrected_db[k] - c.target_db[k]);
      den += w;
    }
  if (!(den > 0)) {
    v.sentence = "the corrected response is undefined in the corrected band (" + band + ")";
    return v;
  }
  v.known = true;
  const double offset = num / den;
  auto deviation = [&](std::size_t k) { return c.corrected_db[k] - c.target_db[k] - offset; };
  std::size_t worst = lo;
  // Starting below zero lets a usable bin win even with a deviation of 0, so `worst` ends on a bin
  // where both curves are finite.
  double worst_abs = -1;
  for (std::size_t k = lo; k <= hi; ++k)
    if (at(c.corrected_db, k) && at(c.target_db, k) && std::fabs(deviation(k)) > worst_abs) {
      worst_abs = std::fabs(deviation(k));
      worst = k;
    }
  v.worst_db = deviation(worst);
  v.worst_hz = c.f[worst];
  // A third of an octave each way: around 230 Hz, bins from about 183 to 290 Hz stay out of
  // `rest`, so a dip's own flanks do not hide it.
  const double span = std::pow(2.0, 1.0 / 3);
  double rest = 0;
  for (std::size_t k = lo; k <= hi; ++k)
    if (at(c.corrected_db, k) && at(c.target_db, k) && (c.f[k] < v.worst_hz / span || c.f[k] > v.worst_hz * span))
      rest = std::fmax(rest, std::fabs(deviation(k)));
  // With 4.8 dB worst and 1.2 dB elsewhere the deviation is named and the bound is 1.2; with 1.4
  // and 1.0 the gap is too small and the bound is 1.4.
  v.worst_named = worst_abs > 1 && worst_abs - rest >= 0.5;
  v.within_db = v.worst_named ? rest : worst_abs;
  const std::string within = "corrected to within \u00b1" + fmt("%.1f", v.within_db) + " dB of the target from " + band;
  if (!v.worst_named) {
    v.sentence = within;
    return v;
  }

  const bool dip = v.worst_db < 0;
  const std::size_t transition = nearest(c.f, L.TransitionF);
  const double limit = worst <= transition ? L.MaxBoostLF : L.MaxBoostHF;
  const double towards = dip ? -1 : 1;  // a part counts by how far it goes the deviation's way
  const double design_part =
      at(c.wanted_db, worst) && at(c.designed_db, worst) ? c.designed_db[worst] - c.wanted_db[worst] : 0;
  const double analysis_part = at(c.predicted_db, worst) ? c.corrected_db[worst] - c.predicted_db[worst] : 0;
  // Taken as the remainder, so a part set to 0 because its curves are missing ends up counted
  // here.
  const double wanted_part = v.worst_db - design_part - analysis_part;
  // For a dip of -4.8 with design -0.5 and analysis +0.2, wanted is -4.5 and the values compared
  // are 4.5, 0.5 and -0.2. The equality tests below work because `largest` is a copy of one of
  // these products; a tie goes to design first, then analysis.
  const double largest = std::fmax(towards * wanted_part, std::fmax(towards * design_part, towards * analysis_part));
  const std::size_t ave = nearest(c.f, L.AveFreq);
  if (L.pass_through) {
    v.reason = "the channel shipped without a filter";
  } else if (largest == towards * design_part) {
    v.reason = "the design did not follow the wanted correction there (it gives " + signed_db(c.designed_db[worst]) +
               " of the " + signed_db(c.wanted_db[worst]) + " wanted, with " + std::to_string(L.sections) +
               (L.sections == 1 ? " section" : " sections");
    if (L.redesigns > 0)
      v.reason += ", lowered in " + std::to_string(L.redesigns) + (L.redesigns == 1 ? " redesign" : " redesigns") +
                  " to keep the boost limits";
    v.reason += ")";
  } else if (largest == towards * analysis_part) {
    v.reason = "the corrected response, analysed again, differs from the prediction there (by " +
               signed_db(analysis_part) + "); the filter gives the wanted correction";
  } else if (worst <= lo || worst >= hi) {
    v.reason = "it lies at the edge of the corrected band, which the filter leaves alone";
  } else if (dip && at(c.wanted_db, worst) && c.wanted_db[worst] >= limit - 0.01) {
    v.reason = "it needs more than the " + fmt("%g", limit) + " dB boost allowed";
  } else if (worst <= ave) {
    v.reason = "below AveFreq (" + hertz(L.AveFreq) + ") both channels share one correction made for their average";
  } else {
    v.reason = "the wanted correction leaves it (the level offset of the whole band)";
  }
  v.sentence = within + ", except around " + hertz(v.worst_hz) + ": the " + (dip ? "dip" : "peak") + " of " +
               fmt("%.1f", std::fabs(v.worst_db)) + " dB there was left because " + v.reason;
  return v;
}

}  // namespace sondrel::host
