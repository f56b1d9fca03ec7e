/*
 * Refuses an unusable stereo pair by exception, or returns a copy of it cut to the form the
 * analysis reads. Lengths are checked before values and values before peaks, so the peak search
 * runs only on non-empty, finite data. One trim, derived from the earlier peak, serves both
 * channels, and the window fit is judged on the trimmed positions before anything is copied. The
 * caller's responses stay unchanged.
 */
#include "sondrel/calibration/design_input.h"

#include <algorithm>
#include <cmath>

#include "sondrel/frame/text.h"

namespace sondrel {

namespace {

const char* side_name(int c) { return c == 0 ? "left" : "right"; }

std::string samples_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

// The first sample of largest magnitude, 1-based (rfinder's choice on ties).
std::size_t main_peak(const std::vector<double>& x) {
  std::size_t best = 0;
  // The strict comparison keeps the earliest of equal peaks: magnitudes 0.2, 0.9, 0.9 give index
  // 1, returned as sample 2.
  for (std::size_t k = 1; k < x.size(); ++k)
    if (std::fabs(x[k]) > std::fabs(x[best])) best = k;
  return best + 1;
}

// Throws at the first offending sample. Finiteness is tested first because a NaN compares false
// with the limit and would pass the magnitude test.
void check_values(const std::vector<double>& x, int c) {
  bool silent = true;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (!std::isfinite(x[k]))
      throw DesignInputError(std::string("the ") + side_name(c) +
                             " impulse response holds a value that is not finite at sample " + std::to_string(k + 1));
    if (std::fabs(x[k]) > max_sample_magnitude)
      throw DesignInputError(sprintf(
          "the %s impulse response holds a value too large for the level arithmetic at sample %zu (%g; the design "
          "takes magnitudes up to %g, 120 dB above full scale)",
          side_name(c), k + 1, x[k], max_sample_magnitude));
    if (x[k] != 0) silent = false;
  }
  if (silent)
    throw DesignInputError(std::string("the ") + side_name(c) + " impulse response is silent: every sample is 0");
}

}  // namespace

DesignInput design_input(const ImpulseResponses& r, SampleRate rate, const Settings& s) {
  if (r.left.size() != r.right.size())
    throw DesignInputError("the left and right impulse responses differ in length (" + std::to_string(r.left.size()) +
                           " and " + std::to_string(r.right.size()) + " samples)");
  if (r.left.size() < 64)
    throw DesignInputError("an impulse response needs at least 64 samples, not " + std::to_string(r.left.size()));
  check_values(r.left, 0);
  check_values(r.right, 1);

  DesignInput in;
  in.left_peak = main_peak(r.left);
  in.right_peak = main_peak(r.right);
  const std::size_t earlier = std::min(in.left_peak, in.right_peak), later = std::max(in.left_peak, in.right_peak);
  // The condition keeps the unsigned subtraction from wrapping when the peak is already early.
  // Peaks at 1000 and 1010 give a trim of 700 and land at 300 and 310; a peak at 120 stays there.
  in.trimmed = earlier > trimmed_peak_sample ? earlier - trimmed_peak_sample : 0;

  // The later peak's analysis window must fit in what the analysis keeps: rfinder starts it
  // 35 samples before the peak and transferfunction needs 35 + xmax samples from there.
  const double xmax = std::round(rate.hz() * s.analysis.MaxTime.s);
  // The 35 samples before the peak cancel out, leaving peak + xmax <= 8192. With MaxTime 0.05 s at
  // 48000 Hz, xmax is 2400 and room 5792.
  const double room = static_cast<double>(analysis_samples) - xmax;  // last peak position that fits
  const std::size_t first = earlier - in.trimmed;                    // the earlier peak after trimming
  // Compared as doubles, since room is negative when xmax exceeds 8192; passing this test makes
  // the conversion and unsigned subtraction below valid.
  if (room < static_cast<double>(first))
    throw DesignInputError(sprintf(
        "MaxTime %g s takes %.0f samples at %g Hz, more than the %zu samples the analysis keeps after the main peak "
        "at sample %zu",
        s.analysis.MaxTime.s, xmax, rate.hz(), analysis_samples - first, first));
  // Continuing the example, 5792 - 300 lets the later peak lie up to 5492 samples after the
  // earlier one.
  const auto allowed = static_cast<std::size_t>(room) - first;
  if (later - earlier > allowed)
    throw DesignInputError(sprintf(
        "the main peaks at samples %zu (left) and %zu (right) lie too far apart for the analysis window: with the "
        "earlier one at sample %zu the later one may lie at most %zu samples after it (MaxTime %g s takes %.0f of the "
        "%zu samples the analysis keeps)",
        in.left_peak, in.right_peak, first, allowed, s.analysis.MaxTime.s, xmax, analysis_samples));

  in.responses.left.assign(r.left.begin() + static_cast<std::ptrdiff_t>(in.trimmed), r.left.end());
  in.responses.right.assign(r.right.begin() + static_cast<std::ptrdiff_t>(in.trimmed), r.right.end());
  in.responses.left.resize(analysis_samples, 0.0);
  in.responses.right.resize(analysis_samples, 0.0);
  // When both peaks fall on the same sample, the note names the left channel.
  if (in.trimmed > 0)
    in.notes.push_back("trimmed the common leading delay: " + samples_text(in.trimmed) +
                       " from the start of both channels (the earlier main peak, " +
                       side_name(in.left_peak <= in.right_peak ? 0 : 1) + ", now at sample " +
                       std::to_string(trimmed_peak_sample) + ")");
  return in;
}

}  // namespace sondrel
