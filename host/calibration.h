// A whole calibration, in the order its routines meet: test signals, microphone check,
// alignment, impulse measurement (the measurement half); analysis window, transfer
// functions, target, correction design (the design half). The host carries every
// result from one routine to the next, as the routines expect them.
#pragma once

#include <string>
#include <vector>

#include "host/progress.h"
#include "host/settings.h"
#include "sondrel/frame/matrix.h"

namespace sondrel::host {

// The number of samples of each Golay sequence: the 8192-sample impulse response that
// the transfer function takes needs 4096.
inline constexpr int golay_log_length = 12;

struct MeasurementResult {
  double Fs = 0;
  M<double> GolayPair, GA, GB, rc;
  M<double> LTestSig1, LTestSig2, RTestSig1, RTestSig2;
  double micfailure = 0;
  double LY = 0, LI = 0, RY = 0, RI = 0;  // main peak (signed value, position) per channel
  M<double> ImpulseResponse;              // 8192-by-2
  double Lerror = 0, Rerror = 0;          // dB, after the last pass
  std::vector<ProgressReporter::Pass> passes;
};

// Thrown when the microphone check finds a silent microphone.
struct SilentMicrophone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the measurement half through the installed driver. Raises SilentMicrophone when
// the microphone delivers no signal.
MeasurementResult measure(const Settings& s, ProgressReporter& progress);

}  // namespace sondrel::host
