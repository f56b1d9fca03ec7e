/*
 * Measures two loudspeakers through an audio device and, in calibrate, designs a correction from
 * the responses and can verify it. A measurement runs in a fixed order: microphone check,
 * alignment, repeated passes, then a judgement of the averaged responses. Each stage feeds the
 * next through the Measurement: the check's noise level serves the alignment's test for a silent
 * loudspeaker, and the volume the alignment settles on is the one the passes play at.
 * MeasurementEvents gathers clipping and warnings across the stages.
 */
#include "sondrel/calibration/measure.h"

#include <cmath>

#include "sondrel/calibration/detail/measurement_checks.h"
#include "sondrel/calibration/detail/measurement_steps.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/miccheck.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel {

namespace {

using detail::MeasurementEvents;

// The alignment runs repeat at most this many times, each 6 dB lower, while they clip.
constexpr int max_level_reductions = 3;

// A peak of exactly 0 counts as positive.
const char* polarity(double peak) { return peak < 0 ? "inverted polarity" : "positive polarity"; }

long clipped_total(const std::vector<MeasurementEvents::Clip>& clips) {
  long n = 0;
  for (const auto& c : clips) n += c.clipped;
  return n;
}

// Must run before align, which reads m.noise_rms. Any nonzero micfailure ends the measurement,
// while clipping here only adds a warning.
void check_microphone(const MeasurementSettings& s, Measurement& m, MeasurementEvents& events) {
  m.micfailure =
      Miccheck(M<double>(static_cast<double>(s.ListeningLength)), M<double>(s.Fs.hz()), M<double>(s.ExpectedNoise))
          .scalar();
  m.noise_peak = events.noise_peak();
  m.noise_rms = events.noise_rms();
  if (m.micfailure != 0)
    throw MeasurementError(MeasurementError::Kind::silent_microphone,
                           "the microphone delivers no signal: its recorded peak stayed below " +
                               sprintf("%.3g", s.ExpectedNoise) +
                               " of full scale (check the microphone and its input)");
  // Noise that reaches the limits with nothing playing leaves no room for a signal.
  if (const long clipped = clipped_total(events.take_clips()); clipped > 0)
    events.warn("the recording clipped during the microphone check (" + std::to_string(clipped) +
                " samples) with nothing playing: lower the input gain");
}

// One alignment run per channel; lower by 6 dB and again while the recordings clip.
void align(const MeasurementSettings& s, const detail::TestSignals& t, Measurement& m, MeasurementEvents& events) {
  const M<double> Fs(s.Fs.hz()), delay(0.0);
  const M<double> invB = M<double>::row(s.invB), invA = M<double>::row(s.invA);
  m.volume = s.Volume;
  // Both channels run again in each round, so their peaks belong to the same volume. With Volume
  // 0.8 and clipping throughout, the rounds play at 0.8, 0.4, 0.2 and 0.1. The break comes before
  // the halving, so m.volume stays the level of the peaks that are kept, even when the last round
  // still clipped.
  for (int reductions = 0;; ++reductions) {
    const Align2Result left = Align2(t.sig.LTestSig1, t.sig.LTestSig2, t.align_GA, t.align_GB, delay, Fs, invB, invA,
                                     M<double>(s.ScaleFactor), M<double>(m.volume));
    const Align2Result right = Align2(t.sig.RTestSig1, t.sig.RTestSig2, t.align_GA, t.align_GB, delay, Fs, invB, invA,
                                      M<double>(s.ScaleFactor), M<double>(m.volume));
    m.left_peak = {left.Y.scalar(), left.I.scalar()};
    m.right_peak = {right.Y.scalar(), right.I.scalar()};
    // Taken once per round, after both channels: the loop relies on this call handing over only
    // the clips since the previous one, or an early clip would force every reduction.
    const bool clipped = !events.take_clips().empty();
    if (!clipped || reductions == max_level_reductions) break;
    m.volume /= 2;
  }
  // Exact comparison works because m.volume starts as a copy of s.Volume and changes only when a
  // round is repeated.
  if (m.volume != s.Volume)
    events.warn("the recording clipped at Volume " + number_text(s.Volume) + "; measured at " + number_text(m.volume) +
                " instead");
  events.note(sprintf("alignment: left peak at sample %.0f (%s), right peak at sample %.0f (%s)", m.left_peak.position,
                      polarity(m.left_peak.value), m.right_peak.position, polarity(m.right_peak.value)));

  // A loudspeaker that gives no signal would be designed from noise.
  const double noise = detail::alignment_noise_rms(m.noise_rms, s.invB, s.invA, t.golay_length,
                                                   static_cast<double>(t.align_GA.rows()), s.ScaleFactor);
  m.left_peak_db = detail::peak_above_noise_db(m.left_peak.value, noise);
  m.right_peak_db = detail::peak_above_noise_db(m.right_peak.value, noise);
  // Tested after the loop, on the peaks of the final volume, and before any pass is spent on a
  // silent loudspeaker.
  if (auto text = detail::silent_loudspeaker_text(m.left_peak_db, m.right_peak_db))
    throw MeasurementError(MeasurementError::Kind::silent_loudspeaker, *text);
  if (auto w = detail::level_difference_warning(m.left_peak.value, m.right_peak.value)) events.warn(*w);
}

// What a measurement's averaged responses say about it: SNR, the tail, the error goal.
void judge(const Settings& settings, Measurement& m, MeasurementEvents& events) {
  const MeasurementSettings& s = settings.measurement;
  const detail::ResponseLevels left = detail::response_levels(m.impulse_responses.left);
  const detail::ResponseLevels right = detail::response_levels(m.impulse_responses.right);
  m.left_snr_db = detail::snr_db(left);
  m.right_snr_db = detail::snr_db(right);
  if (auto w = detail::snr_warning("left", m.left_snr_db)) events.warn(*w);
  if (auto w = detail::snr_warning("right", m.right_snr_db)) events.warn(*w);
  // NaN marks a noise level that could not be measured; one warning serves for either channel or
  // both.
  if (std::isnan(m.left_snr_db) || std::isnan(m.right_snr_db))
    events.warn("the response has too few samples before its first arrival to measure its noise on: raise pad");
  if (auto w = detail::tail_warning("left", m.impulse_responses.left, left, m.golay_length, s.Fs.hz())) events.warn(*w);
  if (auto w = detail::tail_warning("right", m.impulse_responses.right, right, m.golay_length, s.Fs.hz()))
    events.warn(*w);
  if (auto w =
          detail::goal_warning(static_cast<int>(m.passes.size()), s.MaxSamples, m.Lerror, m.Rerror, s.MaxdBerror.db))
    events.warn(*w);
}

Measurement run_measurement(const Settings& settings, const Progress& progress, MeasurementEvents& events) {
  const MeasurementSettings& s = settings.measurement;
  Measurement m;
  m.rate = s.Fs;
  m.golay_length = s.GolayLength;
  const detail::TestSignals t = detail::test_signals(s);

  // The microphone must deliver a signal before anything is measured.
  check_microphone(s, m, events);
  detail::stop_if_cancelled(progress);
  align(s, t, m, events);
  detail::stop_if_cancelled(progress);

  // Repeated passes until the error goal or the pass limit.
  const detail::Passes p =
      detail::run_passes(settings, t, t.sig.LTestSig1, t.sig.LTestSig2, t.sig.RTestSig1, t.sig.RTestSig2, m.volume);
  // Columns count from 1 here: the first is the left response, the second the right.
  m.impulse_responses = {detail::column_values(p.ImpulseResponse, 1), detail::column_values(p.ImpulseResponse, 2)};
  m.Lerror = p.Lerror;
  m.Rerror = p.Rerror;
  const detail::PassClipping clipping = detail::pass_clipping(events.take_clips());
  m.clipped_passes = clipping.passes;
  m.clipped_samples = clipping.samples;
  if (clipping.passes > 0)
    events.warn("the recording clipped in " + std::to_string(clipping.passes) +
                (clipping.passes == 1 ? " pass (" : " passes (") + std::to_string(clipping.samples) +
                " samples at the 16-bit limits, Volume " + number_text(m.volume) + "): lower Volume or the input gain");
  return m;
}

}  // namespace

// Settings are validated before the device is touched. The installation is declared after the
// guarded device it refers to, so it is destroyed first. Both live outside the try block, which
// lets the handler still consult the guarded device. Only DriverException is translated;
// exceptions of other types pass through as they are.
Measurement measure(platform::Driver& device, const Settings& settings, const Progress& progress) {
  validate(settings, SettingsUse::measurement);
  detail::stop_if_cancelled(progress);
  detail::PassLog log(progress);
  MeasurementEvents events(log);
  detail::CancellableDevice guarded(device, progress.cancelled);
  platform::Installation installed(guarded);
  Measurement m;
  try {
    m = run_measurement(settings, progress, events);
    // Copied after run_measurement returns, since its result replaces the whole of m, and before
    // judge, which compares the number of passes with MaxSamples.
    m.passes = log.passes;
    judge(settings, m, events);
  } catch (DriverException e) {
    detail::raise_run_failure(static_cast<int>(e), guarded);
  }
  // Collected last, so that the warnings judge adds are included.
  m.warnings = events.warnings();
  return m;
}

Calibration calibrate(platform::Driver& device, const Settings& settings, const Progress& progress,
                      bool verify_design) {
  Measurement m = measure(device, settings, progress);
  detail::stop_if_cancelled(progress);
  Design d = design(m.impulse_responses, m.rate, settings, progress);
  detail::stop_if_cancelled(progress);
  // The measurement and design are moved from here on, so later code must use c.measurement and
  // c.design, not m and d. The verification stays empty unless it is asked for and succeeds.
  Calibration c{std::move(m), std::move(d), std::nullopt, {}};
  if (verify_design) {
    try {
      // Only a DesignError is absorbed below; another exception from the verification leaves
      // calibrate, and the finished design is not returned.
      c.verification = verify(device, settings, c.measurement, c.design, progress);
    } catch (const DesignError& e) {
      // The design stands; only its check could not be analysed.
      c.design.warnings.push_back("the verification measurement could not be analysed: " + e.text());
    }
  }
  // Merged after the verification step, because its handler may have added to the design's
  // warnings. The order is measurement, design, verification.
  c.warnings = c.measurement.warnings;
  for (const auto& w : c.design.warnings) detail::add_distinct(c.warnings, w);
  if (c.verification)
    for (const auto& w : c.verification->warnings) detail::add_distinct(c.warnings, w);
  return c;
}

}  // namespace sondrel
