// The ideal target response of the corrected loudspeakers.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// IdealTF(CornerF, Fs, f, IdealF, IdealA) -> ITF ("math/IdealTF").
//   CornerF  corner frequency of the low-frequency roll-off, Hz, scalar, 0 < CornerF < Fs/2
//            (not checked).
//   Fs       sampling rate, Hz, scalar.
//   f        frequencies wanted, Hz, a vector of at least two elements (one element is
//            read by freqz() as a point count); in the calibration a row of the 4096 bin
//            frequencies (k-1)*Fs/8192.
//   IdealF   breakpoint frequencies of the user curve, Hz, strictly increasing, spanning
//            f (outside the span the interpolation gives NaN).
//   IdealA   the user curve's level at each breakpoint, dB, as many as IdealF.
//   ITF      the shape of f, real, linear (not dB): |H2(f) * H4(f)| * 10^(curve(f)/20),
//            H2 the second-order Butterworth high-pass at CornerF, H4 the fourth-order one
//            at CornerF/2 (the -3 dB point stays at CornerF).
// Raises butter()'s option-check messages for a CornerF that is not one element, and
// the interpolation's errors for a bad curve.
M<double> IdealTF(const M<double>& CornerF, const M<double>& Fs, const M<double>& f, const M<double>& IdealF,
                  const M<double>& IdealA);

}  // namespace sondrel
