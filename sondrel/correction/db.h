// Decibels of a response.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// db(cplxnum) -> realnum ("math/db").
//   cplxnum  any shape, real or complex: a response, linear.
//   realnum  the same shape, real: 20*log10(|cplxnum|) element by element, in dB.
//            A zero element gives -Inf; NaN stays NaN.
// Raises nothing of its own.
M<double> db(const M<double>& cplxnum);

}  // namespace sondrel
