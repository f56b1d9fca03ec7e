// Golay complementary pairs and their matched spectra.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// Golay(LogGolayLength) -> GolayPair ("math/Golay").
//   LogGolayLength  L, a non-negative integer (values below 1, -Inf and NaN give the 1x2
//                   pair [1 1]: no doubling pass runs).
//   GolayPair       2^L-by-2 of +1/-1: column 1 sequence A, column 2 sequence B; for
//                   every lag k >= 1 their aperiodic autocorrelations sum to zero.
// A pair over the budget (sondrel/frame/budget.h: L above 20, +Inf included) is refused
// before it is built: "Golay: LogGolayLength must be at most 20 (a pair of 2^20 rows), not 27."
M<double> Golay(const M<double>& LogGolayLength);

struct GolayConjResult {
  M<double> GA;  // len_gth-by-2 complex, both columns conj(fft(A, len_gth))/len_gth
  M<double> GB;  // likewise for sequence B
};

// GolayConj(GolayPair, len_gth) -> GA, GB ("math/GolayConj").
//   GolayPair  the pair of Golay(), n-by-2.
//   len_gth    transform length, a positive integer (zero-padded or cut to it), at most
//              budget::max_transform_length ("GolayConj: len_gth must be at most 1048576
//              samples, not N.").
GolayConjResult GolayConj(const M<double>& GolayPair, const M<double>& len_gth);

}  // namespace sondrel
