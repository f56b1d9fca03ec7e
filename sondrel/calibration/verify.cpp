/*
 * Plays the test signals through each channel's designed bank and turns the recordings into
 * responses, levels in dB and distances to the target. verify filters four stereo signals with
 * through_bank, hands them to run_passes at the measurement's volume, and passes the averaged
 * responses through the analysis to analysed. The gain from playback_scale links both ends: it
 * multiplies the played samples and later divides the responses, so both steps must use the same
 * value for a channel.
 */
#include "sondrel/calibration/verify.h"

#include "sondrel/calibration/design_input.h"

#include <algorithm>
#include <cmath>

#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/detail/distance.h"
#include "sondrel/calibration/detail/measurement_steps.h"
#include "sondrel/calibration/measure.h"
#include "sondrel/frame/frame.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel {

namespace {

// Column `c` (1-based) of a stereo test signal, zero-padded to `length` samples and run
// through the bank from rest, times `scale`; the other column silent.
M<double> through_bank(const M<double>& signal, index_t c, std::size_t length, ParallelBank bank, double scale) {
  std::vector<double> x(length, 0.0);
  for (index_t r = 1; r <= signal.rows() && static_cast<std::size_t>(r) <= length; ++r)
    x[static_cast<std::size_t>(r - 1)] = signal(r, c);
  // The bank is taken by value, so each signal starts from rest and the design's own bank keeps
  // its state.
  bank.reset();
  bank.process(x, x);
  M<double> out = zeros(static_cast<index_t>(length), 2);
  for (std::size_t k = 0; k < length; ++k) out(static_cast<index_t>(k + 1), c) = x[k] * scale;
  return out;
}

double playback_scale(const ParallelBank& bank) {
  const double peak = bank.peak_gain();
  // A peak gain of 4 gives 0.25, while 0.5 gives 1, so the signal is never raised. A NaN or
  // infinite peak also gives 1, which keeps the later division by the scale well defined.
  return std::isfinite(peak) && peak > 1 ? 1 / peak : 1;
}

ChannelVerification analysed(const M<double>& TF, const Design& d, const Settings& s, double scale) {
  ChannelVerification ch;
  ch.playback_scale = scale;
  ch.measured_db = detail::values_of(20 * log10(abs(TF)));
  ch.distance_db = detail::distance_to_target_db(ch.measured_db, d.target, d.frequencies_hz, s.design.band);
  return ch;
}

}  // namespace

Verification verify(platform::Driver& device, const Settings& settings, const Measurement& measurement,
                    const Design& design, const Progress& progress) {
  validate(settings, SettingsUse::measurement);
  detail::stop_if_cancelled(progress);
  detail::PassLog log(progress);
  detail::MeasurementEvents events(log);
  detail::CancellableDevice guarded(device, progress.cancelled);
  // Declared after guarded, so it is destroyed first, on exceptions too, and the wrapper outlives
  // its installation.
  platform::Installation installed(guarded);
  const detail::TestSignals t = detail::test_signals(settings.measurement);
  const std::size_t length = static_cast<std::size_t>(2 * t.golay_length);
  const double lscale = playback_scale(design.left.bank), rscale = playback_scale(design.right.bank);
  events.note("verification: the designed banks in the playback path");

  detail::Passes p;
  try {
    p = detail::run_passes(settings, t, through_bank(t.sig.LTestSig1, 1, length, design.left.bank, lscale),
                           through_bank(t.sig.LTestSig2, 1, length, design.left.bank, lscale),
                           through_bank(t.sig.RTestSig1, 2, length, design.right.bank, rscale),
                           through_bank(t.sig.RTestSig2, 2, length, design.right.bank, rscale), measurement.volume);
  } catch (DriverException e) {
    detail::raise_run_failure(static_cast<int>(e), guarded);
  }
  const detail::PassClipping clipping = detail::pass_clipping(events.take_clips());
  if (clipping.passes > 0)
    events.warn("the verification recording clipped in " + std::to_string(clipping.passes) +
                (clipping.passes == 1 ? " pass (" : " passes (") + std::to_string(clipping.samples) +
                " samples at the 16-bit limits, Volume " + number_text(measurement.volume) +
                "): its figures are not to be trusted");

  Verification v;
  v.impulse_responses.left = detail::column_values(p.ImpulseResponse, 1);
  v.impulse_responses.right = detail::column_values(p.ImpulseResponse, 2);
  // With a scale of 0.25, a recorded sample of 0.1 becomes 0.4, the level the bank would give
  // unscaled. This must come before the analysis, or measured_db would read about 12 dB low
  // against the target.
  for (double& x : v.impulse_responses.left) x /= lscale;
  for (double& x : v.impulse_responses.right) x /= rscale;
  v.Lerror = p.Lerror;
  v.Rerror = p.Rerror;
  const detail::Analysis a =
      detail::analyse(design_input(v.impulse_responses, design.rate, settings).responses, design.rate, settings);
  v.left = analysed(a.LTF, design, settings, lscale);
  v.right = analysed(a.RTF, design, settings, rscale);
  v.passes = log.passes;
  v.warnings = events.warnings();
  return v;
}

}  // namespace sondrel
