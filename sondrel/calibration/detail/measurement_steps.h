// The steps of the measurement call that the verification measurement runs again: the test
// signals of a GolayLength, the events the routines report while they record (clipped
// recordings, the microphone check's noise), the repeated passes at a Volume, and the
// caller's request to stop, asked between passes and while the device runs.
#pragma once

#include <string>
#include <vector>

#include "sondrel/calibration/detail/collecting_reporter.h"
#include "sondrel/calibration/errors.h"
#include "sondrel/calibration/settings.h"
#include "sondrel/frame/matrix.h"
#include "sondrel/probe/platform.h"
#include "sondrel/signals/shaper.h"

namespace sondrel::detail {

// The pair, its matched spectra for the passes (2*GolayLength rows) and for the alignment
// runs (twice a test signal's length), the taper, the four shaped stereo test signals.
struct TestSignals {
  double golay_length = 0;
  M<double> GolayPair;
  M<double> GA, GB;              // for the passes
  M<double> align_GA, align_GB;  // for the alignment runs
  M<double> rc;
  ShaperResult sig;
};
TestSignals test_signals(const MeasurementSettings& s);

// The reporter of a measuring call: it collects and forwards like CollectingReporter, and
// keeps what the routines see while they record.
class MeasurementEvents : public CollectingReporter {
 public:
  using CollectingReporter::CollectingReporter;

  struct Clip {
    std::string context;  // "microphone check", "alignment run", "pass 3"
    long clipped = 0, samples = 0;
  };
  void recording_clipped(std::string_view context, long clipped, long samples) override;
  void microphone_noise(double peak, double rms) override;

  // The clipped recordings since the last call, which forgets them.
  std::vector<Clip> take_clips();
  double noise_peak() const noexcept { return noise_peak_; }
  double noise_rms() const noexcept { return noise_rms_; }

 private:
  std::vector<Clip> clips_;
  double noise_peak_ = 0, noise_rms_ = 0;
};

// How many distinct passes clipped and how many samples they lost.
struct PassClipping {
  int passes = 0;
  long samples = 0;
};
PassClipping pass_clipping(const std::vector<MeasurementEvents::Clip>& clips);

// The repeated passes (GetImpulse) with the four given signals at `volume`.
struct Passes {
  M<double> ImpulseResponse;  // 2*GolayLength-by-2
  double Lerror = 0, Rerror = 0;
};
Passes run_passes(const Settings& settings, const TestSignals& t, const M<double>& Sig1, const M<double>& Sig2,
                  const M<double>& Sig3, const M<double>& Sig4, double volume);

// The values of column c (1-based) of m.
std::vector<double> column_values(const M<double>& m, index_t c);

// Raises Cancelled when the caller's progress asks the call to stop.
void stop_if_cancelled(const Progress& progress);

// The caller's progress, keeping the passes the routine reports as it forwards them; after
// each pass the caller is asked whether to stop (Cancelled out of the passes).
struct PassLog : Progress {
  std::vector<MeasurementPass> passes;
  explicit PassLog(const Progress& outer) : Progress(outer) {
    pass = [this, forward = outer.pass](const MeasurementPass& p) {
      passes.push_back(p);
      if (forward) forward(p);
      stop_if_cancelled(*this);
    };
  }
};

// The device of a measuring call, asking the caller whether to stop before each open and
// each start and status query of a play-and-record run. A stop fails that request, so the
// sync run releases the device and throws DriverException as for any failure; `stopped()`
// then tells the call that the failure was the stop. The release and the close always
// pass, so the device is left closed.
class CancellableDevice : public platform::Driver {
 public:
  CancellableDevice(platform::Driver& device, std::function<bool()> cancelled)
      : device_(device), cancelled_(std::move(cancelled)) {}

  platform::Handle open(std::string_view name, const platform::OpenFlags& flags) override;
  bool control(platform::Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
               std::uint32_t out_bytes, std::uint32_t* returned) override;
  bool close(platform::Handle handle) override { return device_.close(handle); }
  void sleep(std::uint32_t ms) override { device_.sleep(ms); }

  // Whether the caller asked to stop: a request failed for it, or the device itself
  // stopped on it (a sound card asks the same question inside its own requests).
  bool stopped() const { return tripped_ || (cancelled_ && cancelled_()); }

 private:
  bool stop_now();

  platform::Driver& device_;
  std::function<bool()> cancelled_;
  bool tripped_ = false;
};

// What a failed play-and-record run (DriverException `e`) means to a measuring call:
// Cancelled when `device` stopped it, else DriverError "the sound driver's play-and-record
// run failed (DriverException 1)".
[[noreturn]] void raise_run_failure(int e, const CancellableDevice& device);

}  // namespace sondrel::detail
