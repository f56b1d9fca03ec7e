// Second-order sections: a cascade to the equivalent parallel bank.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// A filter in parallel form, K + sum over rows i of B(i,:)/A(i,:), each row a
// polynomial in z^-1 ([c0 c1 c2] is c0 + c1*z^-1 + c2*z^-2). (The typed API's streaming
// bank is sondrel::ParallelBank, calibration/parallel_bank.h: a distinct name, since two
// types of one name in one namespace break the program wherever both are linked.)
struct ParallelSections {
  M<double> A;  // N-by-3 section denominators [a0 a1 a2]
  M<double> B;  // N-by-3 section numerators
  M<double> K;  // 1-by-1 direct term
};

// sos2psos(SOS) -> A, B, K ("math/sos2psos").
//   SOS  N-by-6, one section per row [b0 b1 b2 a0 a1 a2], the filter being the cascade
//        (product) of the sections (b0 + b1 z^-1 + b2 z^-2)/(a0 + a1 z^-1 + a2 z^-2).
//   A    N-by-3 real: the rows of SOS(:, 4:6), re-ordered by the magnitude of the
//        imaginary part of each section's largest pole, largest first (sections with
//        equal keys, such as all real-pole sections, in reverse of their input order).
//   B    N-by-3 real: row i is [c0 c1 0], the numerator over A(i,:) that recombines the
//        residues of that section's two poles.
//   K    1-by-1: prod(b2)/prod(a2), the cascade's value as z^-1 grows without bound.
// The cascade then equals K + sum B(i,:)/A(i,:) whenever its 2N poles are distinct and
// non-zero, whatever the sections' a0. A pole at 0 (a2 = 0) or a repeated pole gives
// non-finite K or residues (IEEE division); nothing is raised for them.
// Errors: a section whose numerator or denominator has fewer than two roots (b0 or a0
// equal to 0) raises the assignment error "In an assignment A(I) = B, the number of
// elements in B and I must be the same: 2 positions, a 1x1 value." (0x1 for no root);
// fewer than 6 columns is the matrix layer's index error; NaN or Inf raises the roots
// error.
ParallelSections sos2psos(const M<double>& SOS);

}  // namespace sondrel
