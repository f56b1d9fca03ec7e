// The analysis window of a measured impulse response.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

struct RfinderResult {
  M<double> xmin;  // 1-based start of the window: 35 samples before the largest |sample|, at least 2
  M<double> xmax;  // taper length in samples: round(Fs*MaxTime), halves away from zero
};

// rfinder(data, reflect, MaxTime, Fs) -> xmin, xmax ("math/rfinder").
//   data     measured impulse response, a real column (a matrix gives a row of xmin,
//            one per column); the first of several equal largest magnitudes wins.
//   reflect  accepted and not used.
//   MaxTime  taper length as a time, seconds, scalar (not checked: a negative one gives
//            a negative xmax).
//   Fs       sampling rate, Hz, scalar.
// Raises no error of its own; an empty data gives an empty xmin.
RfinderResult rfinder(const M<double>& data, const M<double>& reflect, const M<double>& MaxTime, const M<double>& Fs);

}  // namespace sondrel
