// Fitting a rational digital filter to samples of a complex frequency response.
//
//   // A biquad fitted to 4096 samples g on w = pi*(0:4095)/4096 with weights wt and two
//   // Gauss-Newton iterations, as the channel design fits each section:
//   InvfreqzResult ba = invfreqz(g, w, M<double>(2), M<double>(2), wt, M<double>(2));
//   // ba.b = [b0 b1 b2], ba.a = [1 a1 a2], the denominator stable.
#pragma once

#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel {

struct InvfreqzResult {
  M<double> b;  // 1-by-(nb+1) numerator [b(1) ... b(nb+1)], ascending powers of z^-1
  M<double> a;  // 1-by-(na+1) denominator [1 a(2) ... a(na+1)]
};

// invfreqz(g, w, rest...) -> b, a ("toolbox/signal/invfreqz").
//
// Fits H(w) = B(w)/A(w), B = b(1) + b(2) e^-iw + ... + b(nb+1) e^-i nb w and
// A = 1 + a(2) e^-iw + ... + a(na+1) e^-i na w, to the samples g at the frequencies w:
// first the equation-error estimate (weighted linear least squares of A g - B), then,
// in the iterative mode, a damped Gauss-Newton search on the output error
// sum wt |B/A - g|^2 whose every trial denominator is made stable with polystab.
//
// The values after g and w, in order (4 to 9 arguments in all):
//   [option]  "real" or "complex" in any letter case, recognised only as text in the
//             third position; default "real". A real fit gives real b and a; any other
//             text warns "String '<text>' not recognized.  I assume you meant 'complex'."
//             (lower-cased) and fits complex coefficients.
//   nb, na    numerator and denominator orders: non-negative integers.
//   wt        weights, a vector of the length of w (they enter through their
//             magnitudes); default all ones.
//   iter      the Gauss-Newton iteration limit, default 30. Giving it (even as the empty
//             value) turns the iterative mode on; without it the equation-error estimate
//             is returned, its denominator not stabilised.
//   tol       the search stops once the last direction has a norm of at most tol;
//             default 0.01.
//   pf        "trace" (exactly) shows the progress through the display output.
// An empty value for wt, iter, tol or pf means its default.
//   g   desired response, a vector (row or column, real or complex), L samples.
//   w   frequencies in radians per sample, a real vector of L values. A real fit with a
//       frequency outside [0, pi] warns with three lines ("W has values outside the
//       interval [0,pi]. INVFREQZ aliases such" / "values into this interval and
//       designs a real filter." / "To design a complex filter, use the 'complex' flag.")
//       and goes on with the frequencies as given.
//
// The argument count is 2 + rest.size() (the list is what was given).
// Errors (exact texts):
//   "Not enough input arguments." / "Too many input arguments."   (fewer than 4, more than 9)
//   "The number of outputs should match the number of inputs."    (seven values after g, w
//                                                                   with no option)
//   "Trace flag '<pf>' not recognizeable"
//   "The lengths of H and W must coincide" / "The lengths of Wt and W must coincide"
//   "H, W and Wt must be vectors"
//   "The frequencies W must be real"
//   "The orders NB and NA must be non-negative integers"
//   "The iteration limit and the tolerance must be real scalars"
// and, in the iterative mode, the roots error of polystab when g, w or wt hold values
// that are not finite.
//
// Non-finite values met along the way with finite input (iterative mode):
//   - an equation-error estimate that is not finite (a singular problem: a target that a
//     lower order fits exactly, such as a constant, where poles and zeros cancel; or
//     normal equations that overflow) is returned as it stands, not finite, with neither
//     stabilising nor refinement: there are no finite parameters to give;
//   - a line-search trial whose parameters are not finite (a singular or overflowing
//     Gauss-Newton system, a scaled gradient of a non-finite R), or whose criterion is
//     undefined, is a failed trial like one that raises the criterion. The search then
//     ends as any search without improvement: its twentieth trial is the previous
//     parameter set, stabilised again. So from a finite estimate b and a are always
//     finite: the last parameters accepted, the best the search found (the stabilised
//     estimate, stabilised once more, when no step improved on it).
InvfreqzResult invfreqz(const M<double>& g, const M<double>& w, const std::vector<M<double>>& rest);

// The common forms.
InvfreqzResult invfreqz(const M<double>& g, const M<double>& w, const M<double>& nb, const M<double>& na);
InvfreqzResult invfreqz(const M<double>& g, const M<double>& w, const M<double>& nb, const M<double>& na,
                        const M<double>& wt);
InvfreqzResult invfreqz(const M<double>& g, const M<double>& w, const M<double>& nb, const M<double>& na,
                        const M<double>& wt, const M<double>& iter);
InvfreqzResult invfreqz(const M<double>& g, const M<double>& w, const M<double>& nb, const M<double>& na,
                        const M<double>& wt, const M<double>& iter, const M<double>& tol);

}  // namespace sondrel
