// A whole calibration, in the order its routines meet: test signals, microphone check,
// alignment, impulse measurement (the measurement half); analysis window, transfer
// functions, target, correction design (the design half). The host carries every
// result from one routine to the next, as the routines expect them.
#pragma once

#include <stdexcept>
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

struct DesignResult {
  double Fs = 0;
  M<double> ImpulseResponse;                          // the 8192-by-2 response the design used
  M<double> f, w;                                     // 1-by-4096 grid: Hz, rad/sample
  double Lxmin = 0, Lxmax = 0, Rxmin = 0, Rxmax = 0;  // analysis windows
  M<double> LTF, RTF;                                 // 4096-by-1 magnitudes
  M<double> ITF;                                      // 1-by-4096 target
  M<double> LCorrection, RCorrection;                 // wanted corrections, dB, 4096-by-1
  // The thirteen results of the correction solver, in order.
  M<double> LA, LB, LK, RA, RB, RK, fcol, LGain, RGain, LResponse, RResponse, LTF2, RTF2;
  int Lattempts = 0, Rattempts = 0;  // design attempts per channel
};

// The number of samples the transfer function takes: an impulse response is cut after
// it or zero-padded to it.
inline constexpr index_t analysis_length = 8192;

// Runs the design half on an 8192-by-2 impulse response at rate Fs. Raises
// std::invalid_argument when a channel's main peak leaves no room for the analysis window.
DesignResult design(const Settings& s, const M<double>& ImpulseResponse, double Fs);

}  // namespace sondrel::host
