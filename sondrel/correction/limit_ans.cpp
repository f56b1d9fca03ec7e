#include "sondrel/correction/limit_ans.h"

#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

// The bound of one side, c = min over the row of (num ./ den), with 10^6 in every
// position (no bound from that side) when any ratio is negative.
M<double> side_bound(const M<double>& num, const M<double>& den) {
  M<double> c = rdivide(num, den);
  if (istrue(any(lt(c, M<double>(0.0))))) c = M<double>(1e6) * ones(c.rows(), c.cols());
  return min(c).value;
}

}  // namespace

ParallelSections LimitAns(const M<double>& A, const M<double>& B_in, const M<double>& K_in, const M<double>& minval_in,
                          const M<double>& maxval_in) {
  Routine r("math/LimitAns", 5, 3);
  M<double> B = B_in, K = K_in, minval = minval_in, maxval = maxval_in;

  r.step(1);
  // Out-of-range denominators are left alone. Each test is any() column by column
  // followed by the condition test, so with two or more sections both columns must
  // hold an offending value.
  const M<double> den = A(c_p, span(2, 3));
  if (istrue(any(gt(den, maxval)))) return {A, B, K};
  if (istrue(any(lt(den, minval)))) return {A, B, K};

  r.step(2);
  const index_t m = B.rows(), n = B.cols();
  for (index_t I = 1; I <= m; ++I) {
    for (index_t J = 1; J <= n; ++J) {
      if (istrue(gt(B(Sel(I), Sel(J)), maxval))) {
        const M<double> C = (B(Sel(I), Sel(J)) - maxval) / A(Sel(I), Sel(J));
        B.assign(Sel(I), c_p, B.row_at(I) - C * A.row_at(I));
        K = K + C;
      }
      if (istrue(lt(B(Sel(I), Sel(J)), minval))) {
        const M<double> C = (B(Sel(I), Sel(J)) - minval) / A(Sel(I), Sel(J));
        B.assign(Sel(I), c_p, B.row_at(I) - C * A.row_at(I));
        K = K + C;
      }
    }
  }

  r.step(3);
  // The direct term's range from here on.
  maxval = M<double>(1.0 - 1.0 / 16384.0);
  minval = M<double>(-1.0);

  r.step(4);
  for (index_t I = 1; I <= m; ++I) {
    if (istrue(gt(K, maxval))) {
      // Too large: move part of K into section I, at most the excess d.
      const M<double> d = K - maxval;
      const M<double> c1 = min(side_bound(maxval - B.row_at(I), A.row_at(I)), d);
      const M<double> c2 = side_bound(minval - B.row_at(I), A.row_at(I));
      const M<double> c = min(c1, c2);
      B.assign(Sel(I), c_p, B.row_at(I) + c * A.row_at(I));
      K = K - c;
    }
    if (istrue(lt(K, minval))) {
      // Too small: move part of section I into K, at most the shortfall d.
      const M<double> d = minval - K;
      const M<double> c1 = min(side_bound(B.row_at(I) + maxval, A.row_at(I)), d);
      const M<double> c2 = side_bound(B.row_at(I) - minval, A.row_at(I));
      const M<double> c = min(c1, c2);
      B.assign(Sel(I), c_p, B.row_at(I) - c * A.row_at(I));
      K = K + c;
    }
  }

  r.step(5);
  return {A, B, K};
}

}  // namespace sondrel
