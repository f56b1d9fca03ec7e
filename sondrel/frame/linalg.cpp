/*
 * Carries out dense linear algebra and polynomial calculations on M values, with Eigen doing the
 * products, decompositions and eigenvalue iterations. Real operands are viewed in place through
 * maps, and as soon as one operand is complex the matrix operations convert everything to complex
 * matrices; results are copied back into a new M. Right division is left division on transposes,
 * and the polynomial of a square matrix is built from its eigenvalues. Shape mismatches are raised
 * as library errors before Eigen sees the operands.
 */
#include "sondrel/frame/linalg.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sondrel/frame/error.h"

namespace sondrel {

namespace {

using RMat = Eigen::MatrixXd;
using CMat = Eigen::MatrixXcd;
using RMap = Eigen::Map<const RMat>;
using CMap = Eigen::Map<const CMat>;

// M stores its elements column by column, which is also Eigen's default order, so the data can be
// mapped without rearranging. Real input gains zero imaginary parts.
CMat to_complex(const M<double>& x) {
  if (x.is_complex()) return CMap(x.cx_data(), x.rows(), x.cols());
  return RMap(x.re_data(), x.rows(), x.cols()).cast<cplx>();
}

M<double> from_real(const RMat& m) {
  M<double> out(m.rows(), m.cols());
  Eigen::Map<RMat>(out.re_data(), m.rows(), m.cols()) = m;
  return out;
}

M<double> from_complex(const CMat& m) {
  M<double> out = M<double>::complex_zeros(m.rows(), m.cols());
  Eigen::Map<CMat>(out.cx_data(), m.rows(), m.cols()) = m;
  return out;
}

void require_square(const M<double>& a, const char* op) {
  if (a.rows() != a.cols()) raise(std::string(op) + ": matrix must be square, not " + a.shape() + ".");
}

}  // namespace

// The dimension test has to come first because Eigen checks sizes only by assertions, which a
// release build usually leaves out.
M<double> mtimes(const M<double>& a, const M<double>& b) {
  if (a.cols() != b.rows())
    raise("Inner matrix dimensions must agree: product of " + a.shape() + " and " + b.shape() + ".");
  // The product can be far larger than its operands: 100000x1 times 1x100000 has 10^10 elements.
  check_allocation(a.rows(), b.cols(), "product");
  if (!a.is_complex() && !b.is_complex())
    return from_real(RMap(a.re_data(), a.rows(), a.cols()) * RMap(b.re_data(), b.rows(), b.cols()));
  return from_complex(to_complex(a) * to_complex(b));
}

M<double> solve(const M<double>& a, const M<double>& b) {
  if (a.rows() != b.rows()) raise("Matrix dimensions must agree: mldivide of " + a.shape() + " and " + b.shape() + ".");
  // An empty system skips the decompositions; the result still has the shape of x in a*x = b, so a
  // 3x0 `a` with a 3x2 `b` gives 0x2.
  if (a.isempty() || b.isempty()) return M<double>(a.cols(), b.cols());
  const bool square = a.rows() == a.cols();
  if (!a.is_complex() && !b.is_complex()) {
    RMap A(a.re_data(), a.rows(), a.cols());
    RMap B(b.re_data(), b.rows(), b.cols());
    // LU with partial pivoting presumes an invertible matrix and does not report its rank.
    if (square) return from_real(A.partialPivLu().solve(B));
    // Pivoted QR gives the least-squares answer for a tall system: a = [1; 1] and b = [1; 3] give
    // x = 2.
    return from_real(A.colPivHouseholderQr().solve(B));
  }
  CMat A = to_complex(a), B = to_complex(b);
  if (square) return from_complex(A.partialPivLu().solve(B));
  return from_complex(A.colPivHouseholderQr().solve(B));
}

M<double> mrdivide(const M<double>& a, const M<double>& b) {
  if (a.cols() != b.cols()) raise("Matrix dimensions must agree: mrdivide of " + a.shape() + " and " + b.shape() + ".");
  // x*b = a  <=>  b.' * x.' = a.'
  auto t = [](const M<double>& x) {
    // A plain transpose: complex elements are moved without being conjugated, as the .' in the
    // identity requires.
    M<double> y(x.cols(), x.rows());
    if (x.is_complex()) {
      y.make_complex();
      for (index_t c = 1; c <= x.cols(); ++c)
        for (index_t r = 1; r <= x.rows(); ++r) y.zref(c, r) = x.z(r, c);
    } else {
      for (index_t c = 1; c <= x.cols(); ++c)
        for (index_t r = 1; r <= x.rows(); ++r) y(c, r) = x(r, c);
    }
    return y;
  };
  // For a of k by n and b of m by n, solve receives n by m and n by k and returns m by k; the
  // outer transpose makes that k by m.
  return t(solve(t(b), t(a)));
}

M<double> inv(const M<double>& a) {
  require_square(a, "inv");
  if (!a.is_complex()) return from_real(RMap(a.re_data(), a.rows(), a.cols()).partialPivLu().inverse());
  return from_complex(to_complex(a).partialPivLu().inverse());
}

M<double> eig(const M<double>& a) {
  require_square(a, "eig");
  if (a.isempty()) return M<double>::complex_zeros(0, 1);
  if (!a.is_complex()) {
    // The false argument skips the eigenvectors, which nothing here reads.
    Eigen::EigenSolver<RMat> es(RMap(a.re_data(), a.rows(), a.cols()), false);
    if (es.info() != Eigen::Success) raise("eig: the eigenvalue iteration did not converge.");
    // Complex even for a real matrix, whose eigenvalues need not be real: [0 -1; 1 0] has i and
    // -i.
    return from_complex(es.eigenvalues());
  }
  Eigen::ComplexEigenSolver<CMat> es(to_complex(a), false);
  if (es.info() != Eigen::Success) raise("eig: the eigenvalue iteration did not converge.");
  return from_complex(es.eigenvalues());
}

double norm(const M<double>& x) {
  if (x.isempty()) return 0.0;
  if (x.is_vector()) {
    // Scaled sum of squares: no overflow or underflow for extreme elements.
    double scale = 0.0, ssq = 1.0;
    for (index_t k = 1; k <= x.numel(); ++k) {
      cplx v = x.z(k);
      for (double part : {v.real(), v.imag()}) {
        if (part != 0.0) {
          double a = std::fabs(part);
          if (std::isnan(a)) return a;
          // The squares so far always sum to scale^2 * ssq, with scale the largest magnitude met.
          // For [3 4], 3 sets scale 3 and ssq 1; then 4 sets ssq to 1 + 9/16 = 1.5625 and scale to
          // 4, and the result is 4 * 1.25 = 5.
          if (scale < a) {
            ssq = 1.0 + ssq * (scale / a) * (scale / a);
            scale = a;
          } else {
            ssq += (a / scale) * (a / scale);
          }
        }
      }
    }
    return scale * std::sqrt(ssq);
  }
  if (!x.is_complex()) {
    Eigen::JacobiSVD<RMat> svd(RMap(x.re_data(), x.rows(), x.cols()));
    // Eigen sorts singular values in decreasing order, so the first one is the matrix 2-norm.
    return svd.singularValues()(0);
  }
  Eigen::JacobiSVD<CMat> svd(to_complex(x));
  return svd.singularValues()(0);
}

M<double> roots(const M<double>& c) {
  if (!c.is_vector() && !c.isempty()) raise("roots: input must be a vector, not " + c.shape() + ".");
  std::vector<cplx> v;
  for (index_t k = 1; k <= c.numel(); ++k) v.push_back(c.z(k));
  for (const cplx& e : v)
    if (!std::isfinite(e.real()) || !std::isfinite(e.imag()))
      raise("roots: input to ROOTS must not contain NaN or Inf.");
  // Leading zeros are ignored; trailing zeros are roots at 0.
  std::size_t first = 0;
  while (first < v.size() && v[first] == 0.0) ++first;
  std::size_t last = v.size();
  while (last > first && v[last - 1] == 0.0) --last;
  // For c = [0 2 -6 4 0], first is 1 and last is 4, leaving p = [2 -6 4] and one zero at the end.
  // The companion matrix [3 -2; 1 0] then has the eigenvalues 2 and 1.
  const std::size_t zeros_at_end = v.size() - last;
  std::vector<cplx> p(v.begin() + static_cast<std::ptrdiff_t>(first), v.begin() + static_cast<std::ptrdiff_t>(last));
  const index_t n = p.empty() ? 0 : static_cast<index_t>(p.size()) - 1;
  const index_t total = n + static_cast<index_t>(first == v.size() ? 0 : zeros_at_end);
  // The eigenvalues fill the first n rows; the rows after them keep their initial zeros and are
  // the roots at 0. An empty or all-zero input gives a 0x1 result.
  M<double> out = M<double>::complex_zeros(total, 1);
  if (n > 0) {
    // Companion matrix: first row -p(2..)/p(1), ones on the subdiagonal.
    const bool real_input = !c.is_complex();
    if (real_input) {
      RMat comp = RMat::Zero(n, n);
      for (index_t k = 0; k < n; ++k) comp(0, k) = -p[static_cast<std::size_t>(k + 1)].real() / p[0].real();
      for (index_t k = 1; k < n; ++k) comp(k, k - 1) = 1.0;
      Eigen::EigenSolver<RMat> es(comp, false);
      if (es.info() != Eigen::Success) raise("roots: the eigenvalue iteration did not converge.");
      for (index_t k = 0; k < n; ++k) out.zref(k + 1) = es.eigenvalues()(k);
    } else {
      CMat comp = CMat::Zero(n, n);
      for (index_t k = 0; k < n; ++k) comp(0, k) = -p[static_cast<std::size_t>(k + 1)] / p[0];
      for (index_t k = 1; k < n; ++k) comp(k, k - 1) = 1.0;
      Eigen::ComplexEigenSolver<CMat> es(comp, false);
      if (es.info() != Eigen::Success) raise("roots: the eigenvalue iteration did not converge.");
      for (index_t k = 0; k < n; ++k) out.zref(k + 1) = es.eigenvalues()(k);
    }
  }
  return out;
}

M<double> poly(const M<double>& r) {
  M<double> e;
  if (r.isempty()) return M<double>(1.0);
  if (r.rows() == r.cols() && r.rows() > 1) {
    e = eig(r);
  } else if (r.is_vector()) {
    e = r;
  } else {
    raise("poly: argument must be a vector or a square matrix, not " + r.shape() + ".");
  }
  const index_t n = e.numel();
  std::vector<cplx> c(static_cast<std::size_t>(n + 1), 0.0);
  c[0] = 1.0;
  for (index_t j = 1; j <= n; ++j) {
    const cplx root = e.z(j);
    // Multiplies the polynomial by (x - root) in place. k runs downward so that c[k - 1] is still
    // the value from before this root. Roots 2 and 3 take [1 0 0] to [1 -2 0] and then to [1 -5
    // 6].
    for (index_t k = j; k >= 1; --k) c[static_cast<std::size_t>(k)] -= root * c[static_cast<std::size_t>(k - 1)];
  }
  // Real when the complex roots pair up exactly with their conjugates.
  bool real_result = !e.is_complex();
  // Needed because eig returns complex storage even for a real matrix. For 1+2i and 1-2i both
  // lists hold 1+2i, so the result is the real [1 -2 5]. The comparison is exact: a pair differing
  // in its last bit keeps the result complex.
  if (!real_result) {
    std::vector<cplx> pos, neg;
    for (index_t j = 1; j <= n; ++j) {
      cplx v = e.z(j);
      if (v.imag() > 0) pos.push_back(v);
      if (v.imag() < 0) neg.push_back(std::conj(v));
    }
    auto less = [](cplx a, cplx b) { return a.real() < b.real() || (a.real() == b.real() && a.imag() < b.imag()); };
    std::sort(pos.begin(), pos.end(), less);
    std::sort(neg.begin(), neg.end(), less);
    real_result = pos == neg;
  }
  M<double> out(1, n + 1);
  if (real_result) {
    for (index_t k = 0; k <= n; ++k) out(k + 1) = c[static_cast<std::size_t>(k)].real();
  } else {
    out.make_complex();
    for (index_t k = 0; k <= n; ++k) out.zref(k + 1) = c[static_cast<std::size_t>(k)];
  }
  return out;
}

M<double> polyval(const M<double>& p, const M<double>& x) {
  if (!p.is_vector() && !p.isempty()) raise("polyval: P must be a vector, not " + p.shape() + ".");
  const index_t n = p.numel();
  if (!p.is_complex() && !x.is_complex()) {
    M<double> out(x.rows(), x.cols());
    const double* pp = p.re_data();
    const double* px = x.re_data();
    double* o = out.re_data();
    for (index_t k = 0; k < x.numel(); ++k) {
      // Horner's rule, highest power first: p = [2 0 1] at 3 goes 2, 6, 19. An empty p evaluates
      // to 0 everywhere.
      double y = n ? pp[0] : 0.0;
      for (index_t j = 1; j < n; ++j) y = y * px[k] + pp[j];
      o[k] = y;
    }
    return out;
  }
  // One complex operand makes the whole result complex, even where the imaginary parts come out
  // zero.
  M<double> out = M<double>::complex_zeros(x.rows(), x.cols());
  cplx* o = out.cx_data();
  for (index_t k = 0; k < x.numel(); ++k) {
    const cplx xv = x.z(k + 1);
    cplx y = n ? p.z(1) : 0.0;
    for (index_t j = 2; j <= n; ++j) y = y * xv + p.z(j);
    o[k] = y;
  }
  return out;
}

}  // namespace sondrel
