// Linear algebra and polynomials, forwarded to Eigen: products, square solves,
// eigenvalues, the matrix 2-norm (largest singular value), polynomial roots through the
// companion matrix. Coefficient rows are highest power first ([1 -3 2] is z^2 - 3z + 2).
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// Matrix product; "Inner matrix dimensions must agree: product of RxC and RxC." otherwise.
M<double> mtimes(const M<double>& a, const M<double>& b);
// x with x*b = a (b square: LU; otherwise least squares).
M<double> mrdivide(const M<double>& a, const M<double>& b);
// x with a*x = b (a square: LU with partial pivoting; otherwise least squares).
M<double> solve(const M<double>& a, const M<double>& b);
M<double> inv(const M<double>& a);
// Eigenvalues of a square matrix, as a column (complex unless all are real... always
// stored complex for a non-symmetric input, so callers take real() where they know).
M<double> eig(const M<double>& a);
// 2-norm of a vector; largest singular value of a matrix; 0 for the empty value.
double norm(const M<double>& x);
// All roots of a coefficient vector, a column: leading zeros are ignored, trailing
// zeros give roots at 0. Complex column (empty 0x1 when there are none).
M<double> roots(const M<double>& c);
// The monic polynomial (a row, highest power first) with the elements of a vector as its
// roots, or the characteristic polynomial of a square matrix. Real when the roots come
// in conjugate pairs (the imaginary residue is dropped), complex otherwise.
M<double> poly(const M<double>& r);
// p evaluated at every element of x (Horner), shaped like x.
M<double> polyval(const M<double>& p, const M<double>& x);

}  // namespace sondrel
