// Impulse measurement with Golay complementary sequences, repeated and averaged until
// an error measure over the passes' magnitude spectra reaches a goal.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

struct GetImpulseResult {
  M<double> ImpulseResponse;  // 2*GolayLength-by-2: column 1 left, column 2 right; the mean
                              // over the passes, at the probe's rate
  M<double> Lerror;           // 1x1, dB: 1.96 * s / sqrt(passes) of the left loudspeaker
  M<double> Rerror;           // 1x1, dB: the same for the right (MaxdBerror + 1 after one pass)
};

// GetImpulse(f, CornerF, MaxdBerror, Volume, ScaleFactor, Sig1, Sig2, Sig3, Sig4,
//            GolayLength, Fs, invB, invA, GA, GB, delay, rc, MaxSamples)
//   -> ImpulseResponse, Lerror, Rerror ("math/GetImpulse").
//   f, CornerF, delay  accepted, not used
//   MaxdBerror         error goal, dB (finite): the passes stop as soon as either
//                      loudspeaker's error is at or below it
//   Volume             playback level factor (scalar)
//   ScaleFactor        amplitude factor of the played signals (scalar)
//   Sig1..Sig4         the four stereo test signals of shaper(): A and B on the left,
//                      then A and B on the right (rows of samples, full scale 1)
//   GolayLength        sequence length G, a positive integer; each recording has 2G
//                      frames. From the second pass on, the error reads position 3250
//                      of a 2-by-G matrix, so G below 1625 raises the library's index
//                      error there
//   Fs                 sampling rate in hertz, passed to the probe (44100 or 48000)
//   invB, invA         numerator and denominator of the inverse shaping filter (rows)
//   GA, GB             matched spectra of GolayConj(pair, 2G): 2G rows (complex), or the
//                      element-wise products raise the library's dimension error
//   rc                 the taper rcos(9): a row of 10 values falling from 1 to 0
//   MaxSamples         largest number of passes
// The recordings of pass n are named "pass n" for Reporter::recording_clipped.
// Each pass waits 1000 ms (through the platform layer) before each of its four
// recordings. Errors of its own:
//   "GetImpulse: GolayLength must be a positive integer."
//   "GetImpulse: MaxSamples must be positive: no pass would run."
//   "GetImpulse: MaxdBerror must be a finite number of dB."
// the inverse filter's (measure/inverse_shaping.h), invB/invA checked before any pass and
// the filtered recordings after each:
//   "GetImpulse: invA must be a nonempty real vector of finite values with a nonzero first value."
//   "GetImpulse: the recording filtered by invB/invA is not finite: invA must be a stable denominator (...)."
// and the budget's (sondrel/frame/budget.h), before any pass:
//   "GetImpulse: GolayLength must be at most 2097152 samples, not N."
//   "GetImpulse: MaxSamples must be at most 1000 passes, not N."
// The probe's errors and the driver's DriverException pass through unchanged.
GetImpulseResult GetImpulse(const M<double>& f, const M<double>& CornerF, const M<double>& MaxdBerror,
                            const M<double>& Volume, const M<double>& ScaleFactor, const M<double>& Sig1,
                            const M<double>& Sig2, const M<double>& Sig3, const M<double>& Sig4,
                            const M<double>& GolayLength, const M<double>& Fs, const M<double>& invB,
                            const M<double>& invA, const M<double>& GA, const M<double>& GB, const M<double>& delay,
                            const M<double>& rc, const M<double>& MaxSamples);

}  // namespace sondrel
