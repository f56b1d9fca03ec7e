// The verification measurement: after the design, the same alignment and the same passes
// again, with each channel's designed bank in the playback path, analysed by the design's
// own rules; what a user can trust more than a prediction.
//
//   sondrel::Measurement m = sondrel::measure(room, s, p);
//   sondrel::Design d = sondrel::design(m.impulse_responses, m.rate, s, p);
//   sondrel::Verification v = sondrel::verify(room, s, m, d, p);
//   std::printf("measured distance: left %.2f dB, right %.2f dB\n", v.left.distance_db, v.right.distance_db);
//
// Each channel's test signals run through its bank by the bank's difference equation
// (ParallelBank::process, from rest, over the whole recording length so that the bank's
// ringing is played too), scaled down by the bank's peak gain when it exceeds 1 so that
// the correction cannot clip; the scale is taken out of the averaged response again. The
// device is installed behind the platform layer for the length of the call.
#pragma once

#include <string>
#include <vector>

#include "sondrel/calibration/design.h"
#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/calibration/progress.h"
#include "sondrel/calibration/settings.h"
#include "sondrel/probe/platform.h"

namespace sondrel {

struct Measurement;

struct ChannelVerification {
  double playback_scale = 1;        // 1 / max(1, the bank's peak gain): the level the played signal had
  std::vector<double> measured_db;  // 20 log10 |transfer function| of the corrected response, on the grid
  double distance_db = 0;           // its distance to the target in the corrected band (DistanceToTarget)
};

struct Verification {
  ImpulseResponses impulse_responses;  // the corrected responses, 2*GolayLength samples, scale taken out
  ChannelVerification left, right;
  std::vector<MeasurementPass> passes;
  double Lerror = 0, Rerror = 0;      // dB, after the last pass
  std::vector<std::string> warnings;  // every distinct warning of the verification, in order
};

// Measures the corrected loudspeakers at the measurement's Volume and analyses them with
// `settings` at the design's rate. Warns "the verification recording clipped in N passes
// (M samples at the 16-bit limits, Volume V): its figures are not to be trusted". Raises
// DriverError as measure() does, the analysis's DesignError (a response with no room for
// its analysis window), SettingsError, and Cancelled as measure() does.
Verification verify(platform::Driver& device, const Settings& settings, const Measurement& measurement,
                    const Design& design, const Progress& progress = {});

}  // namespace sondrel
