// Microphone check: records silence and tells whether the microphone delivers a signal.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// Miccheck(ListeningLength, SampleRate, ExpectedNoise) -> micfailure ("Source\Miccheck").
//   ListeningLength  samples to record (truncated toward zero; at least 1)
//   SampleRate       sampling rate in hertz, passed to the probe (44100 or 48000)
//   ExpectedNoise    peak magnitude (full scale 1) below which the recording counts as
//                    a microphone failure; a peak exactly at it passes
//   micfailure       1x1: 1 when the recorded peak is below ExpectedNoise, else 0
// The recording's peak and RMS go to Reporter::microphone_noise; a clipped recording is
// reported as "microphone check" (Reporter::recording_clipped).
// Error of its own: "Miccheck: ListeningLength must be at least one sample." (nothing
// recorded would prove nothing), and the budget's (sondrel/frame/budget.h):
// "Miccheck: ListeningLength must be at most 4194304 samples (87 s at 48 kHz), not N."
// The probe's errors and warnings and the driver's
// DriverException pass through unchanged.
M<double> Miccheck(const M<double>& ListeningLength, const M<double>& SampleRate, const M<double>& ExpectedNoise);

}  // namespace sondrel
