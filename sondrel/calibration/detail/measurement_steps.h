// The steps of the measurement call that the verification measurement runs again: the test
// signals of a GolayLength, the events the routines report while they record (clipped
// recordings, the microphone check's noise), and the repeated passes at a Volume.
#pragma once

#include <string>
#include <vector>

#include "sondrel/calibration/detail/collecting_reporter.h"
#include "sondrel/calibration/settings.h"
#include "sondrel/frame/matrix.h"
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

// The caller's progress, keeping the passes the routine reports as it forwards them.
struct PassLog : Progress {
  std::vector<MeasurementPass> passes;
  explicit PassLog(const Progress& outer) : Progress(outer) {
    pass = [this, forward = outer.pass](const MeasurementPass& p) {
      passes.push_back(p);
      if (forward) forward(p);
    };
  }
};

}  // namespace sondrel::detail
