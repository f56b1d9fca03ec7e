#include "sondrel/correction/invfreqz.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sondrel/correction/polystab.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

using Md = M<double>;

// What every evaluation of one fit works on: the samples, the weights, OM, and the
// scratch that each evaluation overwrites, sized once per call (see workspace()).
// Complex values are kept as separate real and imaginary arrays over the L frequencies,
// so that every loop over the frequencies is an element-wise array operation.
struct Fit {
  using Array = Eigen::ArrayXd;
  index_t L = 0;        // frequencies
  index_t na = 0;       // denominator order
  index_t nb = 0;       // numerator coefficients (the order + 1)
  index_t om_rows = 0;  // nm + 1
  bool real_fit = true;
  Array gr, gi;              // desired response
  Array wf;                  // square roots of the weights
  Eigen::ArrayXXd OMr, OMi;  // OM(k+1, j) = exp(-i k w(j)), kept as column k+1 of L rows
  // The frequencies OM was last built from (their exact bits) and its number of rows;
  // om_valid is false until a build completes. OM is a function of w alone, so a call
  // on the same frequencies with no more rows reuses it as it stands.
  std::vector<double> om_w;
  index_t om_built_rows = 0;
  bool om_valid = false;
  Array Ar, Ai;              // A(w(j)) of the last evaluation
  Array GCr, GCi;            // the model B/A of the last evaluation
  Array Br, Bi, q;           // scratch: B(w(j)), |A|^2
  Array Pr, Pi, Qr, Qi;      // scratch of the Jacobian: 1/A and GC/A
  std::vector<cplx> ca, cb;  // the coefficients as complex values
  // The weighted design matrix (equation error) or Jacobian (refinement) D, column c
  // holding re D(:,c) in rows 1..L and im D(:,c) in rows L+1..2L, and the right-hand
  // side y the same way. For a real fit Re(D^H D) = S.'S and Re(D^H y) = S.'Sy.
  Eigen::MatrixXd S;
  Eigen::VectorXd Sy;

  auto re(index_t c) { return S.col(c).head(L).array(); }
  auto im(index_t c) { return S.col(c).tail(L).array(); }
  index_t n() const { return na + nb; }
};

// x/y = (xr yr + xi yi)/|y|^2 + i (xi yr - xr yi)/|y|^2 at every frequency. Where |y|^2
// is not of moderate size or the quotient is not finite, the general complex division
// (with its scaling) gives the value instead: the same quotient to rounding elsewhere.
template <typename Exact>
void fix_quotients(const Fit::Array& q, Fit::Array& qr, Fit::Array& qi, Exact exact) {
  // One pass each: the range of |y|^2, and finiteness (x*0 is 0 only for finite x).
  const bool all_plain =
      q.size() == 0 || (q.minCoeff() > 1e-200 && q.maxCoeff() < 1e200 && std::isfinite(((qr + qi) * 0.0).sum()));
  if (all_plain) return;
  for (index_t j = 0; j < q.size(); ++j) {
    if (q(j) > 1e-200 && q(j) < 1e200 && std::isfinite(qr(j)) && std::isfinite(qi(j))) continue;
    const cplx z = exact(j);
    qr(j) = z.real();
    qi(j) = z.imag();
  }
}

void quotients(const Fit::Array& xr, const Fit::Array& xi, const Fit::Array& yr, const Fit::Array& yi, Fit::Array& q,
               Fit::Array& qr, Fit::Array& qi) {
  q = yr * yr + yi * yi;
  qr = (xr * yr + xi * yi) / q;
  qi = (xi * yr - xr * yi) / q;
  fix_quotients(q, qr, qi, [&](index_t j) { return cplx(xr(j), xi(j)) / cplx(yr(j), yi(j)); });
}

// 1/y in the same way: (1 yr + 0 yi)/|y|^2 = yr/|y|^2 and (0 yr - 1 yi)/|y|^2 = -yi/|y|^2.
void reciprocals(const Fit::Array& yr, const Fit::Array& yi, Fit::Array& q, Fit::Array& qr, Fit::Array& qi) {
  q = yr * yr + yi * yi;
  qr = yr / q;
  qi = -yi / q;
  fix_quotients(q, qr, qi, [&](index_t j) { return 1.0 / cplx(yr(j), yi(j)); });
}

// R = D^H D and Vd = D^H y from S and Sy, both replaced by their real parts for a real
// fit. R is Hermitian: its lower half is formed, one column product at a time, and
// mirrored.
void normal_equations(const Fit& f, Md& R, Md& Vd) {
  const index_t n = f.n(), L = f.L;
  if (f.real_fit) {
    R = Md(n, n);
    Vd = Md(n, 1);
    for (index_t k = 0; k < n; ++k) {
      for (index_t l = 0; l <= k; ++l) {
        const double v = f.S.col(k).dot(f.S.col(l));
        R.re_data()[l * n + k] = v;
        R.re_data()[k * n + l] = v;
      }
      Vd.re_data()[k] = f.S.col(k).dot(f.Sy);
    }
    return;
  }
  Eigen::MatrixXcd D(L, n);
  Eigen::VectorXcd y(L);
  for (index_t c = 0; c < n; ++c)
    for (index_t j = 0; j < L; ++j) D(j, c) = cplx(f.S(j, c), f.S(L + j, c));
  for (index_t j = 0; j < L; ++j) y(j) = cplx(f.Sy(j), f.Sy(L + j));
  R = Md::complex_zeros(n, n);
  Vd = Md::complex_zeros(n, 1);
  for (index_t k = 0; k < n; ++k) {
    for (index_t l = 0; l <= k; ++l) {
      const cplx v = D.col(k).dot(D.col(l));  // conjugates its first operand
      R.cx_data()[l * n + k] = v;
      R.cx_data()[k * n + l] = std::conj(v);
    }
    Vd.cx_data()[k] = D.col(k).dot(y);
  }
}

// s = s + c * OM(k+1, :) for the parts sr, si of s; the first term (k = 0) starts s.
void add_term(Fit::Array& sr, Fit::Array& si, const cplx& c, const Fit& f, index_t k) {
  const double cr = c.real(), ci = c.imag();
  if (k == 0) {
    // OM(1, :) is 1: the term is c itself.
    sr.setConstant(cr);
    si.setConstant(ci);
  } else if (ci == 0.0) {
    sr += f.OMr.col(k) * cr;
    si += f.OMi.col(k) * cr;
  } else {
    sr += f.OMr.col(k) * cr - f.OMi.col(k) * ci;
    si += f.OMr.col(k) * ci + f.OMi.col(k) * cr;
  }
}

// GC = B/A at every frequency (A and GC kept for the Jacobian) and the criterion
// e^H e with e = (GC - g) .* wf; A(w(j)) = sum a(k+1) OM(k+1, j) and
// B(w(j)) = sum b(m+1) OM(m+1, j), the terms added in order.
double evaluate(Fit& f, const Md& a, const Md& b) {
  for (index_t k = 0; k <= f.na; ++k) f.ca[static_cast<std::size_t>(k)] = a.z(k + 1);
  for (index_t m = 0; m < f.nb; ++m) f.cb[static_cast<std::size_t>(m)] = b.z(m + 1);
  for (index_t k = 0; k <= f.na; ++k) add_term(f.Ar, f.Ai, f.ca[static_cast<std::size_t>(k)], f, k);
  for (index_t m = 0; m < f.nb; ++m) add_term(f.Br, f.Bi, f.cb[static_cast<std::size_t>(m)], f, m);
  quotients(f.Br, f.Bi, f.Ar, f.Ai, f.q, f.GCr, f.GCi);
  return (((f.GCr - f.gr) * f.wf).square() + ((f.GCi - f.gi) * f.wf).square()).sum();
}

// The equation error A g - B, weighted: D = [Dva Dvb] with Dva(j,k) = exp(-i k w) g,
// Dvb(j,m) = -exp(-i (m-1) w), every row j times wf(j); y = -g .* wf.
void equation_error_design(Fit& f) {
  for (index_t k = 1; k <= f.na; ++k) {
    f.re(k - 1) = (f.OMr.col(k) * f.gr - f.OMi.col(k) * f.gi) * f.wf;
    f.im(k - 1) = (f.OMr.col(k) * f.gi + f.OMi.col(k) * f.gr) * f.wf;
  }
  for (index_t m = 1; m <= f.nb; ++m) {
    f.re(f.na + m - 1) = -f.OMr.col(m - 1) * f.wf;
    f.im(f.na + m - 1) = -f.OMi.col(m - 1) * f.wf;
  }
  f.Sy.head(f.L).array() = -f.gr * f.wf;
  f.Sy.tail(f.L).array() = -f.gi * f.wf;
}

// The weighted Jacobian of B/A with respect to t at the last evaluation:
// D31(j,k) = -exp(-i k w) GC/A, D32(j,m) = exp(-i (m-1) w)/A, every row j times wf(j);
// y = e = (GC - g) .* wf.
void jacobian_design(Fit& f) {
  reciprocals(f.Ar, f.Ai, f.q, f.Pr, f.Pi);
  f.Qr = f.GCr * f.Pr - f.GCi * f.Pi;
  f.Qi = f.GCr * f.Pi + f.GCi * f.Pr;
  for (index_t k = 1; k <= f.na; ++k) {
    f.re(k - 1) = -(f.OMr.col(k) * f.Qr - f.OMi.col(k) * f.Qi) * f.wf;
    f.im(k - 1) = -(f.OMr.col(k) * f.Qi + f.OMi.col(k) * f.Qr) * f.wf;
  }
  for (index_t m = 1; m <= f.nb; ++m) {
    f.re(f.na + m - 1) = (f.OMr.col(m - 1) * f.Pr - f.OMi.col(m - 1) * f.Pi) * f.wf;
    f.im(f.na + m - 1) = (f.OMr.col(m - 1) * f.Pi + f.OMi.col(m - 1) * f.Pr) * f.wf;
  }
  f.Sy.head(f.L).array() = (f.GCr - f.gr) * f.wf;
  f.Sy.tail(f.L).array() = (f.GCi - f.gi) * f.wf;
}

// The fit's buffers, kept per thread so that the memory of one call serves the next
// (a fresh megabyte per call costs page faults). Only memory is kept: every buffer is
// overwritten before it is read, so no value carries over from one call to another.
// A call on more than `kept_frequencies` frequencies gives its memory back when it ends.
constexpr index_t kept_frequencies = index_t(1) << 16;

Fit& workspace() {
  thread_local Fit f;
  return f;
}

struct WorkspaceRelease {
  Fit& f;
  ~WorkspaceRelease() {
    if (f.L > kept_frequencies) f = Fit();
  }
};

// Element k (from 0) of a vector value as complex, from its raw storage.
inline cplx element(const Md& x, index_t k) { return x.is_complex() ? x.cx_data()[k] : cplx(x.re_data()[k], 0.0); }

// Whether the kept OM was built from frequencies with exactly the bits of w (real parts;
// w is known to be real here) and has exactly the rows this fit needs (its columns are
// used by position, so more rows than needed would not fit the loops over OM's columns).
bool om_current(const Fit& f, const Md& w) {
  if (!f.om_valid || f.om_built_rows != f.om_rows || f.OMr.rows() != f.L || static_cast<index_t>(f.om_w.size()) != f.L)
    return false;
  if (!w.is_complex() && f.L > 0)
    return std::memcmp(f.om_w.data(), w.re_data(), static_cast<std::size_t>(f.L) * sizeof(double)) == 0;
  for (index_t j = 0; j < f.L; ++j) {
    const double a = f.om_w[static_cast<std::size_t>(j)], b = element(w, j).real();
    if (std::memcmp(&a, &b, sizeof(double)) != 0) return false;
  }
  return true;
}

// [1, t(1..na).'] and t(na+1..na+nb).' from a parameter column; t = [a(2..na+1), b].'.
Md denominator_of(const Md& t, index_t na) { return hcat({Md(1.0), transpose(t(span(1, na)))}); }
Md numerator_of(const Md& t, index_t na, index_t nb) { return transpose(t(span(na + 1, na + nb))); }
Md parameters_of(const Md& a, const Md& b, index_t na) { return transpose(hcat({a(span(2, na + 1)), b})); }

// A non-negative integer order, refused before anything is sized by it.
index_t order_of(const Md& x) {
  if (x.numel() != 1 || x.is_text() || x.z(1).imag() != 0.0)
    raise("The orders NB and NA must be non-negative integers");
  const double v = x.z(1).real();
  if (!(v >= 0) || v != std::floor(v) || v > static_cast<double>(max_elements))
    raise("The orders NB and NA must be non-negative integers");
  return static_cast<index_t>(v);
}

double real_scalar(const Md& x, const char* text) {
  if (x.numel() != 1 || x.z(1).imag() != 0.0) raise(text);
  return x.z(1).real();
}

bool is_vector_value(const Md& x) { return x.numel() == x.length(); }

// Every element finite (both parts of a complex one); read in place, since the line
// search asks it of every trial.
bool all_finite(const Md& x) {
  const index_t n = x.numel();
  if (x.is_complex()) {
    const cplx* v = x.cx_data();
    for (index_t k = 0; k < n; ++k)
      if (!std::isfinite(v[k].real()) || !std::isfinite(v[k].imag())) return false;
    return true;
  }
  const double* v = x.re_data();
  for (index_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

// The largest singular value of R, or NaN when R is not finite (its decomposition has
// no defined result then); a NaN scale makes the scaled gradient a failed direction.
double matrix_norm(const Md& R) { return all_finite(R) ? norm(R) : NAN; }

void trace_initial(double Vcap, const Md& t) {
  clc();
  disp("  INITIAL ESTIMATE");
  disp("Current fit: " + num2str(Md(Vcap)));
  disp("par-vector");
  disp(t);
}

void trace_iteration(double l, double V1, double Vcap, const Md& t1, const Md& t, const Md& gndir, bool stopped) {
  home();
  disp("      ITERATION # " + int2str(Md(l)));
  disp("Current fit:  " + num2str(Md(V1)) + "  Previous fit:  " + num2str(Md(Vcap)));
  disp("Current par prev.par   GN-dir");
  disp(hcat({t1, t, gndir}));
  disp("Norm of GN-vector: " + num2str(Md(norm(gndir))));
  if (stopped) {
    disp(std::string("No improvement of the criterion possible along ") + "the search direction");
    disp("Iterations therefore terminated");
  }
}

}  // namespace

InvfreqzResult invfreqz(const Md& g_in, const Md& w_in, const std::vector<Md>& rest) {
  const int nargin = 2 + static_cast<int>(rest.size());
  Routine r("toolbox/signal/invfreqz", nargin, 2);

  r.step(1);
  if (nargin < 4) raise("Not enough input arguments.");
  if (nargin > 9) raise("Too many input arguments.");

  r.step(2);
  std::string option = "real";
  std::size_t first = 0;
  if (isstr(rest[0])) {
    option = lower(rest[0].str());
    first = 1;
  }
  const std::size_t remaining = rest.size() - first;

  r.step(3);
  const bool iterative = remaining > 3;

  r.step(4);
  // Six values for nb, na, wf, maxiter, tol and pf, padded with empty values.
  if (remaining > 6) raise("The number of outputs should match the number of inputs.");
  const Md none;
  const Md* given[6] = {&none, &none, &none, &none, &none, &none};
  for (std::size_t k = 0; k < remaining; ++k) given[k] = &rest[first + k];
  const Md& wt = *given[2];
  const Md& maxiter_in = *given[3];
  const Md& tol_in = *given[4];
  const Md& pf = *given[5];

  r.step(5);
  bool realFlag = true;
  if (option == "real") {
    realFlag = true;
  } else if (option == "complex") {
    realFlag = false;
  } else {
    warning("String '" + option + "' not recognized.  I assume you meant 'complex'.");
    realFlag = false;
  }

  r.step(6);
  // nk = 0 and T = 1: no numerator delay, frequencies in radians per sample. nb becomes
  // the number of numerator coefficients.
  Fit& f = workspace();
  f.L = 0;
  const WorkspaceRelease release{f};
  const index_t nb_order = order_of(*given[0]);
  f.na = order_of(*given[1]);
  f.nb = nb_order + 1;
  f.real_fit = realFlag;
  const index_t na = f.na, nb = f.nb;

  r.step(7);
  bool printing = false;
  if (!pf.isempty()) {
    if (isstr(pf) && pf.str() == "trace")
      printing = true;
    else
      raise("Trace flag '" + (isstr(pf) ? pf.str() : num2str(pf)) + "' not recognizeable");
  }

  r.step(8);
  // The weights are read in step 11, once their length is known to fit.
  r.step(9);
  if (g_in.length() != w_in.length()) raise("The lengths of H and W must coincide");
  if (!wt.isempty() && wt.length() != w_in.length()) raise("The lengths of Wt and W must coincide");
  if (!is_vector_value(g_in) || !is_vector_value(w_in) || !is_vector_value(wt)) raise("H, W and Wt must be vectors");
  if (w_in.is_complex() && istrue(any(imag(w_in)))) raise("The frequencies W must be real");
  const index_t L = w_in.length();
  f.L = L;

  r.step(10);
  if (realFlag) {
    bool outside = false;
    for (index_t j = 0; j < L; ++j) {
      const double wj = element(w_in, j).real();
      if (wj > pi || wj < 0) outside = true;
    }
    if (outside)
      warning(
          "W has values outside the interval [0,pi]. INVFREQZ aliases such\n"
          "values into this interval and designs a real filter.\n"
          "To design a complex filter, use the 'complex' flag.");
  }

  r.step(11);
  // g and wf as columns, w as a row: the values in order. The weights enter the fit only
  // through wf .* conj(wf) = |wt| (in the normal equations and the criterion), so wf is
  // sqrt(|wt|); an empty wt is all ones.
  const index_t n = na + nb;
  const index_t nm = std::max(na, nb - 1);
  f.om_rows = nm + 1;
  check_allocation(f.om_rows, L, "invfreqz");
  check_allocation(n, n, "invfreqz");
  check_allocation(2 * L, n, "invfreqz");
  f.gr.resize(L);
  f.gi.resize(L);
  f.wf.resize(L);
  if (g_in.is_complex()) {
    const cplx* g = g_in.cx_data();
    for (index_t j = 0; j < L; ++j) {
      f.gr(j) = g[j].real();
      f.gi(j) = g[j].imag();
    }
  } else {
    f.gr = Eigen::Map<const Fit::Array>(g_in.re_data(), L);
    f.gi.setZero();
  }
  if (wt.isempty()) {
    f.wf.setOnes();
  } else if (wt.is_complex()) {
    for (index_t j = 0; j < L; ++j) f.wf(j) = std::sqrt(std::abs(wt.cx_data()[j]));
  } else {
    f.wf = Eigen::Map<const Fit::Array>(wt.re_data(), L).abs().sqrt();
  }

  r.step(12);
  // OM(k+1, j) = exp(-i k w(j)): row 2 from the frequencies, each further row the one
  // before times row 2 (the same powers to rounding), built once for every evaluation.
  if (!om_current(f, w_in)) {
    f.om_valid = false;
    f.OMr.resize(L, f.om_rows);
    f.OMi.resize(L, f.om_rows);
    f.OMr.col(0).setOnes();
    f.OMi.col(0).setZero();
    if (f.om_rows > 1) {
      for (index_t j = 0; j < L; ++j) {
        double s, c;
        sin_cos(-element(w_in, j).real(), s, c);
        f.OMr(j, 1) = c;
        f.OMi(j, 1) = s;
      }
      for (index_t k = 2; k < f.om_rows; ++k) {
        f.OMr.col(k) = f.OMr.col(k - 1) * f.OMr.col(1) - f.OMi.col(k - 1) * f.OMi.col(1);
        f.OMi.col(k) = f.OMr.col(k - 1) * f.OMi.col(1) + f.OMi.col(k - 1) * f.OMr.col(1);
      }
    }
    f.om_w.resize(static_cast<std::size_t>(L));
    for (index_t j = 0; j < L; ++j) f.om_w[static_cast<std::size_t>(j)] = element(w_in, j).real();
    f.om_built_rows = f.om_rows;
    f.om_valid = true;
  }
  for (Fit::Array* v : {&f.Ar, &f.Ai, &f.GCr, &f.GCi, &f.Br, &f.Bi, &f.q, &f.Pr, &f.Pi, &f.Qr, &f.Qi}) v->resize(L);
  f.ca.resize(static_cast<std::size_t>(na + 1));
  f.cb.resize(static_cast<std::size_t>(nb));
  f.S.resize(2 * L, n);
  f.Sy.resize(2 * L);

  r.step(13);
  equation_error_design(f);

  r.step(14);
  Md R, Vd;
  normal_equations(f, R, Vd);

  r.step(15);
  const Md th = solve(R, Vd);

  r.step(16);
  Md a = denominator_of(th, na);
  Md b = numerator_of(th, na, nb);

  r.step(17);
  if (!iterative) return {b, a};

  r.step(18);
  const double maxiter =
      maxiter_in.isempty() ? 30.0 : real_scalar(maxiter_in, "The iteration limit must be a finite real scalar");
  if (std::isinf(maxiter)) raise("The iteration limit must be a finite real scalar");
  const double tol = tol_in.isempty() ? 0.01 : real_scalar(tol_in, "The tolerance must be a real scalar");

  r.step(19);
  // Finite samples, frequencies and weights can still give an estimate that is not
  // finite: a singular problem, such as a target that a lower order fits exactly (a
  // constant, where each pole would cancel a zero), or normal equations that overflow.
  // There is nothing to stabilise or refine then; the estimate is returned as it stands
  // for the caller to judge. Non-finite input goes on to the stabilising, which refuses it.
  if ((!all_finite(a) || !all_finite(b)) && all_finite(g_in) && all_finite(w_in) && (wt.isempty() || all_finite(wt)))
    return {b, a};
  a = polystab(a);

  r.step(20);
  double Vcap = evaluate(f, a, b);
  Md t = parameters_of(a, b, na);
  if (printing) trace_initial(Vcap, t);

  r.step(21);
  Md gndir(2 * tol + 1);
  double l = 0;
  int st = 0;

  r.step(22);
  while (norm(gndir) > tol && l < maxiter && st != 1) {
    l = l + 1;
    jacobian_design(f);
    normal_equations(f, R, Vd);
    gndir = solve(R, Vd);

    // Line search along gndir, halving the step; the twentieth trial is the previous
    // parameter set, and after the tenth the direction becomes the scaled gradient.
    int ll = 0;
    double k = 1;
    double V1 = Vcap + 1;
    // V1 must start above Vcap for the first trial to run: beyond 2^53 the added 1 is
    // lost to rounding, so a large finite criterion starts the search from +Inf instead.
    // A non-finite criterion admits no trial at all: the parameters stay as they are
    // and the search ends as one without improvement.
    if (!(V1 > Vcap) && std::isfinite(Vcap)) V1 = INFINITY;
    Md t1 = t;
    if (!(V1 > Vcap)) st = 1;
    while (V1 > Vcap && ll < 20) {
      t1 = ll == 19 ? t : t - Md(k) * gndir;
      if (all_finite(t1)) {
        a = polystab(denominator_of(t1, na));
        b = numerator_of(t1, na, nb);
        V1 = evaluate(f, a, b);
        t1 = parameters_of(a, b, na);
        // An undefined criterion (the model not finite where the weights are 0) is no
        // improvement.
        if (std::isnan(V1)) V1 = INFINITY;
      } else {
        // A step that leaves the finite numbers (a singular or overflowing Gauss-Newton
        // system) is a failed trial: nothing to stabilise or evaluate. The last trial is
        // the previous parameter set, which is finite, so the search always ends on
        // finite coefficients.
        a = denominator_of(t1, na);
        b = numerator_of(t1, na, nb);
        V1 = INFINITY;
      }
      if (printing) {
        home();
        disp(int2str(Md(ll)));
      }
      k = k / 2;
      ll = ll + 1;
      if (ll == 20) st = 1;
      if (ll == 10) {
        gndir = Vd / Md(matrix_norm(R)) * Md(static_cast<double>(n));
        k = 1;
      }
    }
    if (printing) trace_iteration(l, V1, Vcap, t1, t, gndir, st == 1);
    t = t1;
    Vcap = V1;
  }

  r.step(23);
  return {b, a};
}

InvfreqzResult invfreqz(const Md& g, const Md& w, const Md& nb, const Md& na) {
  return invfreqz(g, w, std::vector<Md>{nb, na});
}
InvfreqzResult invfreqz(const Md& g, const Md& w, const Md& nb, const Md& na, const Md& wt) {
  return invfreqz(g, w, std::vector<Md>{nb, na, wt});
}
InvfreqzResult invfreqz(const Md& g, const Md& w, const Md& nb, const Md& na, const Md& wt, const Md& iter) {
  return invfreqz(g, w, std::vector<Md>{nb, na, wt, iter});
}
InvfreqzResult invfreqz(const Md& g, const Md& w, const Md& nb, const Md& na, const Md& wt, const Md& iter,
                        const Md& tol) {
  return invfreqz(g, w, std::vector<Md>{nb, na, wt, iter, tol});
}

}  // namespace sondrel
