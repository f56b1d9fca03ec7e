/*
 * Reduces a measured response to a few levels and turns those into warnings or advice.
 * response_levels comes first: it finds the peak, first arrival, noise and tail that snr_db,
 * tail_db, golay_length_to_hold and tail_warning work from. The text functions then return a
 * sentence, or nullopt when there is nothing to say. NaN stands for a figure that cannot be
 * formed, and the comparisons are negated where needed so that it raises no warning, yet counts as
 * silent for a loudspeaker. Nothing is kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "sondrel/calibration/detail/flat_settings.h"
#include "sondrel/calibration/detail/measurement_checks.h"
#include "sondrel/calibration/units.h"
#include "sondrel/frame/text.h"

namespace sondrel::detail {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Covers [from, to). An empty range gives NaN rather than 0, so that it cannot pass for perfect
// silence.
double rms(const std::vector<double>& h, std::size_t from, std::size_t to) {
  if (to <= from) return nan;
  double e = 0;
  for (std::size_t k = from; k < to; ++k) e += h[k] * h[k];
  return std::sqrt(e / static_cast<double>(to - from));
}

double ratio_db(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return nan;
  // A positive level over zero noise is infinitely far above it, but zero over zero has no ratio.
  if (b == 0) return a == 0 ? nan : inf;
  return 20 * std::log10(a / b);
}

std::string db_text(double v) { return sprintf("%.0f", v); }

}  // namespace

ResponseLevels response_levels(const std::vector<double>& h) {
  ResponseLevels l;
  // The strict comparison keeps the earliest of several equal peaks.
  for (std::size_t k = 0; k < h.size(); ++k)
    if (std::abs(h[k]) > l.peak) l.peak = std::abs(h[k]), l.peak_index = k;
  // A tenth of the peak is 20 dB below it. With a peak of 0.5 at sample 300 and 0.06 at sample
  // 280, the threshold is 0.05 and the arrival is 280; when nothing earlier reaches it, the peak
  // itself is the arrival.
  const double threshold = l.peak / 10;
  l.first_arrival = l.peak_index;
  for (std::size_t k = 0; k < l.peak_index; ++k)
    if (std::abs(h[k]) >= threshold) {
      l.first_arrival = k;
      break;
    }
  // The guard keeps the onset of the sound out of the noise; comparing first keeps an early
  // arrival from taking the count below zero.
  l.noise_samples = l.first_arrival > arrival_guard ? l.first_arrival - arrival_guard : 0;
  // With too few samples the noise is NaN, which passes through snr_db and tail_db and keeps their
  // warnings quiet.
  l.noise_rms = l.noise_samples >= min_noise_samples ? rms(h, 0, l.noise_samples) : nan;
  // For 8192 samples this is 7168 to 8191. Fewer than 8 samples leave an empty range, hence NaN.
  l.tail_rms = h.empty() ? 0 : rms(h, h.size() - h.size() / 8, h.size());
  return l;
}

double snr_db(const ResponseLevels& l) { return ratio_db(l.peak, l.noise_rms); }

double tail_db(const ResponseLevels& l) {
  if (std::isnan(l.noise_rms)) return nan;
  // A tail of zeros has decayed whatever the noise is; with zero noise the ratio would otherwise
  // be NaN.
  if (l.tail_rms == 0) return -inf;
  return ratio_db(l.tail_rms, l.noise_rms);
}

// Fits a line to the block levels in dB from the peak on and extends it down to the noise floor. A
// fit from -20 dB falling 0.01 dB per sample meets a floor of -80 dB after 6000 samples; with the
// arrival at 500 the period must hold 6500.
int golay_length_to_hold(const std::vector<double>& h, const ResponseLevels& l, int golay_length) {
  // Taking back() as the longest, and the first match below as the shortest that fits, relies on
  // ascending order.
  const std::vector<double>& allowed = allowed_values("GolayLength");
  const int longest = static_cast<int>(allowed.back());
  // What the current period holds: the recording stops GolayLength samples after the
  // arrival's offset (pad and latency).
  const std::size_t block = 256;
  const std::size_t end = std::min(h.size(), static_cast<std::size_t>(golay_length));
  std::vector<double> x, y;
  for (std::size_t from = l.peak_index; from + block <= end; from += block) {
    const double level = rms(h, from, from + block);
    // A block of zeros has no logarithm, and one would spoil the whole fit; the negated test drops
    // NaN too.
    if (!(level > 0)) continue;
    x.push_back(static_cast<double>(from - l.peak_index));
    y.push_back(20 * std::log10(level));
  }
  // A slope needs two points, and the line needs a floor to run down to.
  if (x.size() < 2 || !(l.noise_rms > 0)) return longest;
  double mx = 0, my = 0;
  for (std::size_t k = 0; k < x.size(); ++k) mx += x[k], my += y[k];
  mx /= static_cast<double>(x.size());
  my /= static_cast<double>(x.size());
  double sxy = 0, sxx = 0;
  for (std::size_t k = 0; k < x.size(); ++k) sxy += (x[k] - mx) * (y[k] - my), sxx += (x[k] - mx) * (x[k] - mx);
  const double slope = sxy / sxx;  // dB per sample
  // A level that does not fall never reaches the floor, so no finite period can be worked out.
  if (!(slope < 0)) return longest;
  const double start = my - slope * mx;  // the fitted level at the peak
  const double decay = (start - 20 * std::log10(l.noise_rms)) / -slope;
  // The decay is negative when the fitted line already starts below the noise.
  const double needed = static_cast<double>(l.first_arrival) + std::max(0.0, decay);
  for (double g : allowed)
    if (g > golay_length && g >= needed) return static_cast<int>(g);
  return longest;
}

std::optional<std::string> tail_warning(const std::string& side, const std::vector<double>& h, const ResponseLevels& l,
                                        int golay_length, double rate) {
  const double tail = tail_db(l);
  if (!(tail > undecayed_tail_db)) return std::nullopt;
  const int longer = golay_length_to_hold(h, l, golay_length);
  // At the longest period the search returns that same length, which selects the other advice.
  std::string advice = longer > golay_length ? "set GolayLength = " + std::to_string(longer)
                                             : "the longest period cannot hold it: measure closer to the loudspeakers";
  return "the room has not decayed within the measurement period: the " + side + " response's last eighth lies " +
         db_text(tail) + " dB above its noise floor (period " + sprintf("%.0f", golay_length / rate * 1000) +
         " ms, GolayLength " + std::to_string(golay_length) + "); " + advice;
}

// Brings the microphone's noise to the scale of an alignment peak, treating it as uncorrelated
// from sample to sample: the filter raises its RMS by the root of its response's energy, and a sum
// over 2 * golay_length samples by the root of their number, about 90.5 for 4096. invA must start
// with a nonzero a0.
double alignment_noise_rms(double noise_rms, const std::vector<double>& invB, const std::vector<double>& invA,
                           double golay_length, double transform_length, double ScaleFactor) {
  // The inverse shaping filter's impulse response by its own recursion, normalised by a0.
  const std::size_t n = 8192;
  std::vector<double> y(n, 0.0);
  double energy = 0;
  for (std::size_t k = 0; k < n; ++k) {
    double v = k < invB.size() ? invB[k] : 0;
    for (std::size_t j = 1; j < invA.size() && j <= k; ++j) v -= invA[j] * y[k - j];
    y[k] = v / invA[0];
    energy += y[k] * y[k];
  }
  return noise_rms * std::sqrt(energy) * std::sqrt(2 * golay_length) / (transform_length * ScaleFactor);
}

double peak_above_noise_db(double Y, double alignment_noise) { return ratio_db(std::abs(Y), alignment_noise); }

std::optional<std::string> silent_loudspeaker_text(double left_db, double right_db) {
  // The negated test makes NaN count as silent; figure() then prints "no" for it.
  auto silent = [](double v) { return !(v >= silent_loudspeaker_db); };
  auto figure = [](double v) { return std::isnan(v) ? std::string("no") : sprintf("%.1f dB", v); };
  const std::string advice = "check its cable, amplifier and the output channel";
  const std::string needed = " (" + db_text(silent_loudspeaker_db) + " dB needed); ";
  // Tested first, because the loop below returns at the first silent side and would name only the
  // left.
  if (silent(left_db) && silent(right_db))
    return "neither loudspeaker gives a signal: their alignment peaks lie " + figure(left_db) + " and " +
           figure(right_db) + " above the microphone's noise" + needed +
           "check the cables, the amplifier and the output device";
  for (int c = 0; c < 2; ++c) {
    const double v = c == 0 ? left_db : right_db;
    if (silent(v))
      return std::string("the ") + (c == 0 ? "left" : "right") +
             " loudspeaker gives no signal: its alignment peak lies " + figure(v) + " above the microphone's noise" +
             needed + advice;
  }
  return std::nullopt;
}

std::optional<std::string> level_difference_warning(double left_Y, double right_Y) {
  // Left over right: 0.5 against 0.05 gives 20 dB, so the right is the quieter one.
  const double d = ratio_db(std::abs(left_Y), std::abs(right_Y));
  if (!(std::abs(d) > level_difference_db)) return std::nullopt;
  const bool right_quieter = d > 0;
  return std::string("the ") + (right_quieter ? "right" : "left") + " loudspeaker is " + db_text(std::abs(d)) +
         " dB quieter than the " + (right_quieter ? "left" : "right") +
         " at the microphone; check its level, connection and aim";
}

std::optional<std::string> snr_warning(const std::string& side, double snr) {
  if (!(snr < min_snr_db)) return std::nullopt;
  return "the " + side + " channel's signal-to-noise ratio is " + db_text(snr) + " dB, below " + db_text(min_snr_db) +
         " dB: raise Volume or quiet the room";
}

std::optional<std::string> goal_warning(int passes, int max_passes, double Lerror, double Rerror, double goal) {
  // One channel at or below the goal is enough to say nothing, and so is a limit of a single pass,
  // which leaves no room to improve.
  if (max_passes <= 1 || passes < max_passes || !(Lerror > goal && Rerror > goal)) return std::nullopt;
  return "the measurement stopped at the pass limit (MaxSamples " + std::to_string(max_passes) + ") with errors of " +
         sprintf("%.2f", Lerror) + " dB (left) and " + sprintf("%.2f", Rerror) +
         " dB (right), above the goal MaxdBerror " + number_text(goal) +
         " dB; the figure includes the room's own spectral spread: raise MaxdBerror or MaxSamples";
}

}  // namespace sondrel::detail
