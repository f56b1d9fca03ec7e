// Minimum-phase spectrum of a half spectrum, through the real cepstrum.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// MakeMinimumPhase(nonmindata) -> mindata ("math/MakeMinimumPhase").
//   nonmindata  a column of M >= 2 bins (real or complex): bin k stands for frequency
//               (k - 1)*fs/(2M), bin 1 for 0 Hz. Only the magnitudes are used; bin 1 is
//               replaced by the magnitude of bin 2, and the Nyquist bin of the full
//               2M-point spectrum is the magnitude of bin M.
//   mindata     a complex column of M bins: the minimum-phase spectrum whose magnitude
//               is that of the input at bins 2..M (and |bin 2| at bin 1), up to rounding.
// The transforms have N = 2M points.
// Errors: fewer than two bins is the matrix layer's index error (bin 2 does not exist);
// a row or a matrix is the vertical concatenation error. A zero magnitude at bin 2 or
// later gives a non-finite result (the logarithm of 0); nothing is raised for it.
M<double> MakeMinimumPhase(const M<double>& nonmindata);

}  // namespace sondrel
