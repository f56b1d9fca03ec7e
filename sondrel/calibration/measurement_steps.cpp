/*
 * Connects the settings and the device to the routines that do the measuring. test_signals builds
 * the signals and matched spectra once, and run_passes hands them to GetImpulse together with the
 * settings. MeasurementEvents collects what is reported along the way, and pass_clipping sums up
 * its clips. CancellableDevice sits in front of the real device and turns a cancellation into a
 * failed request; raise_run_failure then needs that same object to tell it from a driver failure.
 */
#include <cmath>
#include <set>

#include "sondrel/calibration/detail/measurement_steps.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/probe/sync_run.h"
#include "sondrel/signals/golay.h"

namespace sondrel::detail {

TestSignals test_signals(const MeasurementSettings& s) {
  TestSignals t;
  t.golay_length = s.GolayLength;
  // Golay takes the exponent, not the length: 4096 gives 12. Rounding removes any error of the
  // logarithm.
  t.GolayPair = Golay(M<double>(std::round(std::log2(t.golay_length))));
  const GolayConjResult conj = GolayConj(t.GolayPair, M<double>(2 * t.golay_length));
  t.GA = conj.GA;
  t.GB = conj.GB;
  t.rc = rcos(M<double>(9));
  t.sig = shaper(M<double>::row(s.B), M<double>::row(s.A), M<double>(t.golay_length), t.GolayPair,
                 M<double>(static_cast<double>(s.pad)));
  // An alignment run records twice the signal's length, so it takes matched spectra of that length.
  const GolayConjResult align = GolayConj(t.GolayPair, M<double>(2 * static_cast<double>(t.sig.LTestSig1.length())));
  t.align_GA = align.GA;
  t.align_GB = align.GB;
  return t;
}

void MeasurementEvents::recording_clipped(std::string_view context, long clipped, long samples) {
  clips_.push_back({std::string(context), clipped, samples});
}

void MeasurementEvents::microphone_noise(double peak, double rms) {
  noise_peak_ = peak;
  noise_rms_ = rms;
}

// The swap empties the store, so each clip is handed out once and the next call starts afresh.
std::vector<MeasurementEvents::Clip> MeasurementEvents::take_clips() {
  std::vector<Clip> out;
  out.swap(clips_);
  return out;
}

PassClipping pass_clipping(const std::vector<MeasurementEvents::Clip>& clips) {
  PassClipping out;
  std::set<std::string> passes;
  for (const auto& c : clips) {
    // With position 0, rfind tests only the start of the text; clips from other steps are left
    // out.
    if (c.context.rfind("pass ", 0) != 0) continue;
    // The set counts a pass once however many of its recordings clipped: "pass 2" with 5 and then
    // 7 samples gives one pass and 12 samples.
    passes.insert(c.context);
    out.samples += c.clipped;
  }
  out.passes = static_cast<int>(passes.size());
  return out;
}

Passes run_passes(const Settings& settings, const TestSignals& t, const M<double>& Sig1, const M<double>& Sig2,
                  const M<double>& Sig3, const M<double>& Sig4, double volume) {
  const MeasurementSettings& s = settings.measurement;
  const M<double> unused(0.0);
  const GetImpulseResult imp =
      GetImpulse(unused, M<double>(settings.analysis.CornerF.hz), M<double>(s.MaxdBerror.db), M<double>(volume),
                 M<double>(s.ScaleFactor), Sig1, Sig2, Sig3, Sig4, M<double>(t.golay_length), M<double>(s.Fs.hz()),
                 M<double>::row(s.invB), M<double>::row(s.invA), t.GA, t.GB, unused, t.rc,
                 M<double>(static_cast<double>(s.MaxSamples)));
  return {imp.ImpulseResponse, imp.Lerror.scalar(), imp.Rerror.scalar()};
}

void stop_if_cancelled(const Progress& progress) {
  if (progress.cancelled && progress.cancelled()) throw Cancelled();
}

// The answer latches: after the first true the callback is not asked again, and later requests
// keep being refused.
bool CancellableDevice::stop_now() {
  if (!tripped_ && cancelled_ && cancelled_()) tripped_ = true;
  return tripped_;
}

platform::Handle CancellableDevice::open(std::string_view name, const platform::OpenFlags& flags) {
  return stop_now() ? platform::invalid_handle : device_.open(name, flags);
}

bool CancellableDevice::control(platform::Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes,
                                void* out, std::uint32_t out_bytes, std::uint32_t* returned) {
  // The requests that start or continue a run stop; the release must reach the device.
  const bool stoppable = code == core::init_sync || code == core::sync_start || code == core::query_status;
  if (stoppable && stop_now()) {
    // A refused request reports zero bytes, so the caller's count does not keep an old value.
    if (returned) *returned = 0;
    return false;
  }
  return device_.control(handle, code, in, in_bytes, out, out_bytes, returned);
}

void raise_run_failure(int e, const CancellableDevice& device) {
  // A cancelled run also arrives here as a failed one, so this must be asked before the driver is
  // blamed.
  if (device.stopped()) throw Cancelled();
  // The driver wrote the reason to the debug output already.
  throw DriverError("the sound driver's play-and-record run failed (DriverException " + std::to_string(e) + ")");
}

std::vector<double> column_values(const M<double>& m, index_t c) {
  std::vector<double> v(static_cast<std::size_t>(m.rows()));
  // The matrix counts rows from 1, the vector from 0.
  for (index_t r = 1; r <= m.rows(); ++r) v[static_cast<std::size_t>(r - 1)] = m(r, c);
  return v;
}

}  // namespace sondrel::detail
