// Building and rearranging values: ranges, concatenation, transposes, flips, diagonals,
// find and the condition tests.
#pragma once

#include <initializer_list>

#include "sondrel/frame/matrix.h"

namespace sondrel {

inline M<double> zeros(index_t r, index_t c) { return M<double>::zeros(r, c); }
inline M<double> ones(index_t r, index_t c) { return M<double>::ones(r, c); }
inline M<double> eye(index_t n) { return M<double>::eye(n); }

// a:b and a:step:b as a row value (empty 1x0 when running the wrong way or with a zero
// step; a alone for an infinite step between finite ends that runs the right way; NaN
// when any of the three is NaN). An infinite end raises "colon: a range with an infinite
// end cannot be held."
M<double> colon(double a, double b);
M<double> colon(double a, double step, double b);

// [a, b, ...] and [a; b; ...]: empty 0x0 operands are skipped; otherwise the rows (or
// columns) must agree, or the concatenation error names both shapes.
M<double> hcat(std::initializer_list<M<double>> parts);
M<double> vcat(std::initializer_list<M<double>> parts);

M<double> transpose(const M<double>& x);   // .'
M<double> ctranspose(const M<double>& x);  // '
M<double> fliplr(const M<double>& x);
M<double> flipud(const M<double>& x);
// A vector to a square matrix with it on the diagonal; a matrix to its diagonal column.
M<double> diag(const M<double>& x);
// x(:) as a column.
M<double> column(const M<double>& x);

// 1-based positions of the nonzero elements in column order: a row for a row input, a
// column otherwise.
M<double> find(const M<double>& x);
// Per column for a matrix (a row of 0/1), over all elements for a vector (a scalar).
M<double> any(const M<double>& x);
bool isequal(const M<double>& a, const M<double>& b);
// True when x is nonempty and every element is nonzero.
bool istrue(const M<double>& x);

}  // namespace sondrel
