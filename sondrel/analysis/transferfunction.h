// The gated, smoothed magnitude response of a measured impulse response.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// transferfunction(xmin, xmax, MinTime, MaxTime, ImpulseResponse, Fs, rc, f, F3, slope)
// -> TF ("math/transferfunction").
//   xmin             start of the analysis window, a 1-based sample position (rfinder()
//                    gives at least 2); the samples before it are multiplied by 0.
//   xmax             taper length of the base gate, samples, a non-negative integer.
//   MinTime          accepted and not used.
//   MaxTime          base window time, seconds, > 0: bins above 1.8/(0.22*MaxTime) Hz come
//                    from the base gate, the lower ones from longer gates.
//   ImpulseResponse  real or complex column of N >= 8192 samples.
//   Fs               sampling rate, Hz.
//   rc               accepted and not used.
//   f                frequency of each bin, Hz: f(k) for bin k of an N-point transform,
//                    (k-1)*Fs/N; a vector (4096 elements in the calibration).
//   F3, slope        accepted and not used.
//   TF               column of floor(N/2) real, non-negative values: the linear magnitude
//                    of the gated response's transform, TF(1) = 0, smoothed for bins
//                    2..4096 by the mean over round(I*2^(-1/6)) .. min(round(I*2^(1/6)), 4096)
//                    of the unsmoothed values; bins above 4096 unsmoothed.
// The gates: the base gate is 1 for samples 1..xmin+35, the falling half of hanning(2*xmax)
// over the next xmax samples, 0 after. Bin J below the threshold bin I (the bin of f
// nearest to the threshold; J = I-1 .. 2) comes from a gate that is 1 for samples
// 1..xmin and falls over X = min(round(Fs*1.8/(f(J)*0.22)), N-1-xmin) samples; each
// such bin is computed as a single-bin sum over the gated samples, equal to rounding to
// bin J of the full transform.
// A non-finite sample anywhere makes every bin but the first non-finite (0 times a
// non-finite sample is NaN, as in the full transforms).
// Raises the library's errors of the operations: the concatenation error for a row
// ImpulseResponse, the dimension error when xmin + 35 + xmax > N, the index error when
// N < 8192 (the smoothing reads bin 4096), hanning()'s "Order cannot be less than zero."
// for a negative xmax or gate length.
M<double> transferfunction(const M<double>& xmin, const M<double>& xmax, const M<double>& MinTime,
                           const M<double>& MaxTime, const M<double>& ImpulseResponse, const M<double>& Fs,
                           const M<double>& rc, const M<double>& f, const M<double>& F3, const M<double>& slope);

namespace detail {

// The bins that the smoothing reaches: 2..4096.
inline constexpr index_t smoothing_top = 4096;

struct Band {
  index_t Istart, Iend;
};
// The smoothing band of bin I: round(I*2^(-1/6)) .. min(round(I*2^(1/6)), 4096).
Band smoothing_band(index_t I);

// TF2(I) = mean(TF(Istart..Iend)) for I = 2..4096 from running sums (compensated, so
// each mean matches a direct one to rounding; NaN and infinite values spread only into
// the bands that hold them); the other elements copied. TF needs 4096 elements or more.
void smooth_bands(const double* TF, double* TF2, index_t len);

// Bin J (1-based) of the N-point transform of Impulse .* win, where win is 1 for samples
// 1..xmin, the falling half of hanning(2X) over samples xmin+1..xmin+X, 0 after;
// Impulse real or complex, xmin + X < N, J <= N. The direct sum over the samples the
// gate reaches, or over all samples when one is not finite.
cplx gate_bin(const M<double>& Impulse, index_t xmin, index_t X, index_t J);

}  // namespace detail

}  // namespace sondrel
