#include "sondrel/calibration/measure.h"

#include "sondrel/calibration/detail/collecting_reporter.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/measure/miccheck.h"
#include "sondrel/probe/sync_run.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"

namespace sondrel {

namespace {

// The number of samples of each Golay sequence: the 8192-sample impulse response that
// the transfer function takes needs 4096.
constexpr int golay_log_length = 12;

std::vector<double> column_values(const M<double>& m, index_t c) {
  std::vector<double> v(static_cast<std::size_t>(m.rows()));
  for (index_t r = 1; r <= m.rows(); ++r) v[static_cast<std::size_t>(r - 1)] = m(r, c);
  return v;
}

const char* polarity(double peak) { return peak < 0 ? "inverted polarity" : "positive polarity"; }

Measurement run_measurement(const Settings& settings, detail::CollectingReporter& events) {
  const MeasurementSettings& s = settings.measurement;
  Measurement m;
  m.rate = s.Fs;
  const M<double> Fs(s.Fs.hz());
  const M<double> invB = M<double>::row(s.invB), invA = M<double>::row(s.invA);

  // Test signals: the pair, its matched spectra at twice its length, the taper, the four
  // shaped stereo signals.
  const M<double> GolayPair = Golay(M<double>(golay_log_length));
  const double GolayLength = static_cast<double>(GolayPair.rows());
  const GolayConjResult conj = GolayConj(GolayPair, M<double>(2 * GolayLength));
  const M<double> rc = rcos(M<double>(9));
  const ShaperResult sig = shaper(M<double>::row(s.B), M<double>::row(s.A), M<double>(GolayLength), GolayPair,
                                  M<double>(static_cast<double>(s.pad)));

  // The microphone must deliver a signal before anything is measured.
  m.micfailure = Miccheck(M<double>(static_cast<double>(s.ListeningLength)), Fs, M<double>(s.ExpectedNoise)).scalar();
  if (m.micfailure != 0)
    throw MeasurementError(MeasurementError::Kind::silent_microphone,
                           "the microphone delivers no signal: its recorded peak stayed below " +
                               sprintf("%.3g", s.ExpectedNoise) +
                               " of full scale (check the microphone and its input)");

  // One alignment measurement per channel: the main peak's position and sign. It records
  // twice the signal's length, so it takes matched spectra of that length.
  const M<double> delay(0.0);
  const GolayConjResult align = GolayConj(GolayPair, M<double>(2 * static_cast<double>(sig.LTestSig1.length())));
  const Align2Result left = Align2(sig.LTestSig1, sig.LTestSig2, align.GA, align.GB, delay, Fs, invB, invA,
                                   M<double>(s.ScaleFactor), M<double>(s.Volume));
  const Align2Result right = Align2(sig.RTestSig1, sig.RTestSig2, align.GA, align.GB, delay, Fs, invB, invA,
                                    M<double>(s.ScaleFactor), M<double>(s.Volume));
  m.left_peak = {left.Y.scalar(), left.I.scalar()};
  m.right_peak = {right.Y.scalar(), right.I.scalar()};
  events.note(sprintf("alignment: left peak at sample %.0f (%s), right peak at sample %.0f (%s)", m.left_peak.position,
                      polarity(m.left_peak.value), m.right_peak.position, polarity(m.right_peak.value)));

  // Repeated passes until the error goal or the pass limit.
  const M<double> unused(0.0);
  const GetImpulseResult imp = GetImpulse(unused, M<double>(settings.analysis.CornerF.hz), M<double>(s.MaxdBerror.db),
                                          M<double>(s.Volume), M<double>(s.ScaleFactor), sig.LTestSig1, sig.LTestSig2,
                                          sig.RTestSig1, sig.RTestSig2, M<double>(GolayLength), Fs, invB, invA, conj.GA,
                                          conj.GB, delay, rc, M<double>(static_cast<double>(s.MaxSamples)));
  m.impulse_responses = {column_values(imp.ImpulseResponse, 1), column_values(imp.ImpulseResponse, 2)};
  m.Lerror = imp.Lerror.scalar();
  m.Rerror = imp.Rerror.scalar();
  return m;
}

// Keeps the passes the routine reports, and forwards them.
struct PassLog : Progress {
  std::vector<MeasurementPass> passes;
  explicit PassLog(const Progress& outer) : Progress(outer) {
    pass = [this, forward = outer.pass](const MeasurementPass& p) {
      passes.push_back(p);
      if (forward) forward(p);
    };
  }
};

}  // namespace

Measurement measure(platform::Driver& device, const Settings& settings, const Progress& progress) {
  validate(settings, SettingsUse::measurement);
  PassLog log(progress);
  detail::CollectingReporter events(log);
  platform::Installation installed(device);
  Measurement m;
  try {
    m = run_measurement(settings, events);
  } catch (DriverException e) {
    // The driver wrote the reason to the debug output already.
    throw DriverError("the sound driver's play-and-record run failed (DriverException " +
                      std::to_string(static_cast<int>(e)) + ")");
  }
  m.passes = log.passes;
  m.warnings = events.warnings();
  return m;
}

Calibration calibrate(platform::Driver& device, const Settings& settings, const Progress& progress) {
  Measurement m = measure(device, settings, progress);
  Design d = design(m.impulse_responses, m.rate, settings, progress);
  Calibration c{std::move(m), std::move(d), {}};
  c.warnings = c.measurement.warnings;
  for (const auto& w : c.design.warnings) detail::add_distinct(c.warnings, w);
  return c;
}

}  // namespace sondrel
