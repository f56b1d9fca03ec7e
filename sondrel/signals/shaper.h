// The shaped stereo test signals and the raised-cosine taper.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

struct ShaperResult {
  M<double> LTestSig1;  // sequence A on the left, right silent
  M<double> LTestSig2;  // sequence B on the left
  M<double> RTestSig1;  // sequence A on the right, left silent
  M<double> RTestSig2;  // sequence B on the right
};

// shaper(B, A, GolayLength, GolayPair, pad) -> the four test signals ("math/shaper").
//   B, A         numerator and denominator of the shaping filter (rows, ascending powers
//                of z^-1; filtered with the direct-form recursion normalised by A(1))
//   GolayLength  samples per sequence; must equal the rows of GolayPair, or the
//                concatenation raises the library's dimension error
//   GolayPair    the pair of Golay()
//   pad          silent samples before and after
// Each signal has GolayLength + 2*pad rows and two columns (left, right), full scale 1.
// GolayLength and pad are non-negative integers ("GolayLength must be a non-negative
// integer.") of at most budget::max_signal_samples ("shaper: pad must be at most 4194304
// samples, not 1e+09.").
ShaperResult shaper(const M<double>& B, const M<double>& A, const M<double>& GolayLength, const M<double>& GolayPair,
                    const M<double>& pad);

// rcos(num) -> rc ("math/rcos"): the row of num+1 values (1 + cos(pi*(k-1)/num))/2,
// falling from 1 to 0, made as (cos(pi*(0:1/num:1)) + 1)/2. The value is shown once
// through the display output. The range gives the other values of num their results:
// rcos(0) and any num below 1 (the step 1/num beyond the end) are [1]; a negative num, Inf
// and -Inf (a step that runs the wrong way or is zero) give the empty 1x0 row; NaN gives
// NaN. A num over budget::max_taper_steps is refused: "rcos: num must be at most 1048576
// steps, not 1e+07."
M<double> rcos(const M<double>& num);

}  // namespace sondrel
