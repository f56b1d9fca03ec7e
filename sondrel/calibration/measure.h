// The measurement half of a calibration as one call, and a whole calibration: the test
// signals, the microphone check, one alignment measurement per channel, and repeated
// measurement passes until the error goal or the pass limit, through a sound device.
//
//   sondrel::simroom::SimRoom room(sondrel::simroom::builtin_room(48000), {});   // or a sound card
//   sondrel::Progress p;
//   p.pass = [](const sondrel::MeasurementPass& m) { std::printf("pass %d\n", m.pass); };
//   sondrel::Measurement m = sondrel::measure(room, sondrel::Settings{}, p);
//   sondrel::Design d = sondrel::design(m.impulse_responses, m.rate, sondrel::Settings{});
//   std::printf("SNR %.0f dB, %.0f dB\n", m.left_snr_db, m.right_snr_db);
//
// The device is installed behind the platform layer for the length of the call, for the
// whole process: run one measurement at a time per process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sondrel/calibration/design.h"
#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/calibration/progress.h"
#include "sondrel/calibration/settings.h"
#include "sondrel/calibration/verify.h"
#include "sondrel/probe/platform.h"

namespace sondrel {

// The main peak of an alignment measurement: its signed value and its sample position.
struct Peak {
  double value = 0;
  double position = 0;
};

struct Measurement {
  SampleRate rate{48000};
  ImpulseResponses impulse_responses;          // the averaged responses, 2*GolayLength samples per channel
  int golay_length = 4096;                     // the period measured with
  double volume = 0;                           // the Volume measured at: lower than asked when the alignment clipped
  double micfailure = 0;                       // the microphone check's result (0: it delivers a signal)
  double noise_peak = 0, noise_rms = 0;        // the microphone check's recording of silence, full scale 1
  Peak left_peak, right_peak;                  // the alignment measurements
  double left_peak_db = 0, right_peak_db = 0;  // each alignment peak above the microphone's noise, dB
  std::vector<MeasurementPass> passes;
  double Lerror = 0, Rerror = 0;             // dB, after the last pass
  double left_snr_db = 0, right_snr_db = 0;  // each averaged response's peak against the RMS of its samples
                                             // before the first arrival, dB (NaN when it has too few)
  int clipped_passes = 0;                    // passes whose recordings reached the 16-bit limits
  long clipped_samples = 0;                  // and how many samples they lost
  std::vector<std::string> warnings;         // every distinct warning of the measurement, in order
};

// Measures both loudspeakers through `device` with the settings (checked for a
// measurement). In order: the microphone check; one alignment run per channel, with
// Volume halved (6 dB) and the runs repeated, at most three times, while their
// recordings clip; the passes. Warnings (each also in `warnings`):
//   "the recording clipped at Volume 0.5; measured at 0.25 instead"
//   "the recording clipped in 3 passes (1200 samples at the 16-bit limits, Volume 0.0625):
//    lower the input gain"
//   "the recording clipped during the microphone check (12 samples) with nothing playing:
//    lower the input gain"
//   the level difference, SNR, undecayed tail and pass limit warnings of
//   detail/measurement_checks.h.
// Raises MeasurementError (Kind::silent_microphone) when the microphone delivers no
// signal, MeasurementError (Kind::silent_loudspeaker) when a loudspeaker's alignment peak
// lies less than 20 dB above the microphone's noise ("the left loudspeaker gives no
// signal: ..."), DriverError when the device's play-and-record run fails ("the sound
// driver's play-and-record run failed (DriverException 1)"), SettingsError, and Cancelled
// when progress.cancelled answers true (asked after each step and pass and while the
// device runs; the device is released first).
Measurement measure(platform::Driver& device, const Settings& settings, const Progress& progress = {});

// A measurement, the design from it and, unless `verify_design` is false, the
// verification measurement with the designed banks in the playback path (verify.h).
// Raises what each raises; progress.cancelled is asked between the three as well.
struct Calibration {
  Measurement measurement;
  Design design;
  std::optional<Verification> verification;
  std::vector<std::string> warnings;  // all three's warnings, each distinct text once
};
Calibration calibrate(platform::Driver& device, const Settings& settings, const Progress& progress = {},
                      bool verify_design = true);

}  // namespace sondrel
