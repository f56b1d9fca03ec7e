// Alignment measurement: one Golay measurement of a test-signal pair and the position
// and signed height of the main peak of its impulse response.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

struct Align2Result {
  M<double> Y;  // 1x1: the impulse response at its largest magnitude, with its sign
  M<double> I;  // 1x1: the 1-based sample position of that value (the first one)
};

// Align2(sig1, sig2, GA, GB, delay, Fs, invB, invA, ScaleFactor, Volume) -> Y, I
// ("Source\Align2").
//   sig1, sig2   stereo test signals carrying sequences A and B (rows of samples,
//                full scale 1); each recording has 2*length(sig1) frames
//   GA, GB       matched spectra with as many rows as the recordings and at least one
//                column, or the element-wise products raise the library's dimension error
//   delay        accepted, not used
//   Fs           sampling rate in hertz, passed to the probe (44100 or 48000)
//   invB, invA   numerator and denominator of the inverse shaping filter (rows)
//   ScaleFactor  amplitude factor applied to the played signals and removed from Y
//   Volume       playback level factor
// Its recordings are named "alignment run" for Reporter::recording_clipped.
// Waits 1000 ms (through the platform layer) between the two recordings. invB and invA
// are checked before the first recording and the filtered recordings after each, with the
// texts of measure/inverse_shaping.h ("Align2: invA must be ..."). The probe's errors and
// the driver's DriverException pass through unchanged.
Align2Result Align2(const M<double>& sig1, const M<double>& sig2, const M<double>& GA, const M<double>& GB,
                    const M<double>& delay, const M<double>& Fs, const M<double>& invB, const M<double>& invA,
                    const M<double>& ScaleFactor, const M<double>& Volume);

}  // namespace sondrel
