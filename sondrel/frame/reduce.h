// Reductions: over all elements of a vector, column by column for a matrix (a row of
// results). max and min compare complex values by magnitude and give the first
// position of the extreme; NaN elements are passed over unless all are NaN.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

M<double> sum(const M<double>& x);
M<double> prod(const M<double>& x);
M<double> mean(const M<double>& x);
// Sample standard deviation (divided by the count minus one; 0 for one element).
M<double> stdM(const M<double>& x);

struct Extreme {
  M<double> value;  // the extremes (complex kept for complex input)
  M<double> index;  // their first positions, 1-based
};
Extreme max(const M<double>& x);
Extreme min(const M<double>& x);
// Two-operand forms, element by element (a scalar combines with every element).
M<double> max(const M<double>& a, const M<double>& b);
M<double> min(const M<double>& a, const M<double>& b);

struct Sorted {
  M<double> value;
  M<double> index;  // the permutation: value = x(index)
};
// Ascending and stable (equal keys keep their order); complex by magnitude.
Sorted sort(const M<double>& x);

// Least common multiple of two positive integers.
double lcm(double a, double b);

}  // namespace sondrel
