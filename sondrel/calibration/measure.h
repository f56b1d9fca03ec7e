// The measurement half of a calibration as one call, and a whole calibration: the test
// signals, the microphone check, one alignment measurement per channel, and repeated
// measurement passes until the error goal or the pass limit, through a sound device.
//
//   sondrel::simroom::SimRoom room(sondrel::simroom::builtin_room(48000), {});   // or a sound card
//   sondrel::Progress p;
//   p.pass = [](const sondrel::MeasurementPass& m) { std::printf("pass %d\n", m.pass); };
//   sondrel::Measurement m = sondrel::measure(room, sondrel::Settings{}, p);
//   sondrel::Design d = sondrel::design(m.impulse_responses, m.rate, sondrel::Settings{});
//
// The device is installed behind the platform layer for the length of the call, for the
// whole process: run one measurement at a time per process.
#pragma once

#include <string>
#include <vector>

#include "sondrel/calibration/design.h"
#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/calibration/progress.h"
#include "sondrel/calibration/settings.h"
#include "sondrel/probe/platform.h"

namespace sondrel {

// The main peak of an alignment measurement: its signed value and its sample position.
struct Peak {
  double value = 0;
  double position = 0;
};

struct Measurement {
  SampleRate rate{48000};
  ImpulseResponses impulse_responses;  // the averaged responses, 2*4096 samples per channel
  double micfailure = 0;               // the microphone check's result (0: it delivers a signal)
  Peak left_peak, right_peak;          // the alignment measurements
  std::vector<MeasurementPass> passes;
  double Lerror = 0, Rerror = 0;      // dB, after the last pass
  std::vector<std::string> warnings;  // every distinct warning of the measurement, in order
};

// Measures both loudspeakers through `device` with the settings (checked for a
// measurement). Raises MeasurementError (Kind::silent_microphone) when the microphone
// delivers no signal, DriverError when the device's play-and-record run fails
// ("the sound driver's play-and-record run failed (DriverException 1)"), SettingsError.
Measurement measure(platform::Driver& device, const Settings& settings, const Progress& progress = {});

// A measurement and the design from it.
struct Calibration {
  Measurement measurement;
  Design design;
  std::vector<std::string> warnings;  // both halves' warnings, each distinct text once
};
Calibration calibrate(platform::Driver& device, const Settings& settings, const Progress& progress = {});

}  // namespace sondrel
