// Bringing a parallel bank's numerators and direct term into range.
#pragma once

#include "sondrel/correction/sos2psos.h"
#include "sondrel/frame/matrix.h"

namespace sondrel {

// LimitAns(A, B, K, minval, maxval) -> A, B, K ("math/LimitAns").
//   A       N-by-3 section denominators [a0 a1 a2] (rows of sos2psos); returned as given.
//   B       section numerators, N-by-3 (in general m-by-n with n <= columns of A).
//   K       1-by-1 direct term.
//   minval, maxval  1-by-1: the range the numerator coefficients are brought into.
// Every adjustment moves an amount c between section i and the direct term
// (B(i,:) -= c*A(i,:), K += c), so K + sum B(i,:)/A(i,:) is unchanged up to rounding.
// First stage: each B(I,J) above maxval (then below minval) is set to the limit by
// moving (B(I,J) - limit)/A(I,J). Second stage: K is brought towards
// [-1, 1 - 2^-14], section by section, by at most its excess.
// Early exit: when the denominator coefficients A(:, 2:3) are out of [minval, maxval] -
// one offending value with one section; an offending value in column 2 and one in
// column 3 with two or more - all three inputs come back unchanged.
// Raises nothing of its own; a zero in a denominator row gives IEEE infinities or NaN
// that take part in the comparisons; mismatched shapes raise the matrix layer's errors.
ParallelSections LimitAns(const M<double>& A, const M<double>& B, const M<double>& K, const M<double>& minval,
                          const M<double>& maxval);

}  // namespace sondrel
