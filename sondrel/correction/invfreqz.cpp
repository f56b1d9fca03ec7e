#include "sondrel/correction/invfreqz.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sondrel/correction/detail/fit_kernels.h"
#include "sondrel/correction/detail/ordered_sums.h"
#include "sondrel/correction/polystab.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

using Md = M<double>;

// OM(k+1, j) = exp(-i k w(j)) for one set of frequencies, as column k+1 of L rows. OM is a
// function of the frequencies alone: it is made once for the process and read by every
// fit on them, on any thread (each thread that made its own paid its sines and cosines and
// the first touch of its pages at its first fit).
struct OmTable {
  std::vector<double> w;  // the frequencies it is made from (their exact bits)
  index_t rows = 0;
  Eigen::ArrayXXd OMr, OMi;
  // For the AVX2 kernels, when they are used: OM's columns again, each starting on a
  // 64-byte boundary (four-bin loads that straddle cache lines cost), and pointers to them.
  detail::AlignedVector<double> aligned;
  std::vector<const double*> r_cols, i_cols;
};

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
  Array gr, gi;  // desired response
  Array wf;      // square roots of the weights
  // The real weights wf was last made from (their exact bits); wf_valid is false until
  // they are recorded, and for empty or complex weights.
  std::vector<double> wf_of;
  bool wf_valid = false;
  // OM of this call's frequencies and rows, shared with every other fit on them.
  std::shared_ptr<const OmTable> om;
  Array Ar, Ai;              // A(w(j)) of the last evaluation
  Array GCr, GCi;            // the model B/A of the last evaluation
  Array Br, Bi, q;           // scratch: B(w(j)), |A|^2
  Array qA;                  // |A|^2 of the last evaluation (the fused steps)
  Array Pr, Pi, Qr, Qi;      // scratch of the Jacobian: 1/A and GC/A
  std::vector<cplx> ca, cb;  // the coefficients as complex values
  // The weighted design matrix (equation error) or Jacobian (refinement) D, column c
  // holding re D(:,c) in rows 1..L and im D(:,c) in rows L+1..2L, and the right-hand
  // side y the same way. For a real fit Re(D^H D) = S.'S and Re(D^H y) = S.'Sy.
  Eigen::MatrixXd S;
  Eigen::VectorXd Sy;
  // The real fit's normal equations without S: the rows of S and Sy are made a tile at a
  // time (column c of the tile at tile[c * tile_rows], Sy as column n) and their sums of
  // products kept in `sums`, one for each element of the lower half of R, then Vd.
  bool fused = false;
  detail::AlignedVector<double> tile;  // aligned for the four-bin kernels' loads and stores
  std::vector<detail::OrderedSum> sums;
  // Whether this call's fused steps take the AVX2 kernels (detail/fit_kernels.h).
  bool avx2 = false;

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
    sr += f.om->OMr.col(k) * cr;
    si += f.om->OMi.col(k) * cr;
  } else {
    sr += f.om->OMr.col(k) * cr - f.om->OMi.col(k) * ci;
    si += f.om->OMr.col(k) * ci + f.om->OMi.col(k) * cr;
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
    f.re(k - 1) = (f.om->OMr.col(k) * f.gr - f.om->OMi.col(k) * f.gi) * f.wf;
    f.im(k - 1) = (f.om->OMr.col(k) * f.gi + f.om->OMi.col(k) * f.gr) * f.wf;
  }
  for (index_t m = 1; m <= f.nb; ++m) {
    f.re(f.na + m - 1) = -f.om->OMr.col(m - 1) * f.wf;
    f.im(f.na + m - 1) = -f.om->OMi.col(m - 1) * f.wf;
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
    f.re(k - 1) = -(f.om->OMr.col(k) * f.Qr - f.om->OMi.col(k) * f.Qi) * f.wf;
    f.im(k - 1) = -(f.om->OMr.col(k) * f.Qi + f.om->OMi.col(k) * f.Qr) * f.wf;
  }
  for (index_t m = 1; m <= f.nb; ++m) {
    f.re(f.na + m - 1) = (f.om->OMr.col(m - 1) * f.Pr - f.om->OMi.col(m - 1) * f.Pi) * f.wf;
    f.im(f.na + m - 1) = (f.om->OMr.col(m - 1) * f.Pi + f.om->OMi.col(m - 1) * f.Pr) * f.wf;
  }
  f.Sy.head(f.L).array() = (f.GCr - f.gr) * f.wf;
  f.Sy.tail(f.L).array() = (f.GCi - f.gi) * f.wf;
}

// ---- the same steps fused, with the same operations on the same operands --------------
//
// Every value below is computed by exactly the operations of the steps above, in the
// same order (element-wise operations lane by lane, two frequencies at a time), and every
// sum in the matrix library's own order (detail/ordered_sums.h): the results are the
// same bits. What changes is only how often memory is passed over: S is never stored.

// The element-wise helpers and bodies are inlined into their loops.
#if defined(__GNUC__)
#define SONDREL_FIT_ALWAYS_INLINE __attribute__((always_inline))
#else
#define SONDREL_FIT_ALWAYS_INLINE
#endif
#define SONDREL_FIT_INLINE SONDREL_FIT_ALWAYS_INLINE inline

// Whether the plain quotients stand at these frequencies: |y|^2 of moderate size and both
// parts finite (x - x is 0 exactly for finite x), the test fix_quotients makes.
inline bool plain_quotients(double q, double r, double i) {
  return q > 1e-200 && q < 1e200 && std::isfinite(r) && std::isfinite(i);
}
inline bool plain_quotients(const detail::Lanes2& q, const detail::Lanes2& r, const detail::Lanes2& i) {
#if defined(__GNUC__)
  using Mask = long long __attribute__((vector_size(16)));
  const detail::Lanes2 zero = detail::lanes2(0.0, 0.0);
  const Mask m =
      (q > detail::lanes2(1e-200, 1e-200)) & (q < detail::lanes2(1e200, 1e200)) & ((r - r) == zero) & ((i - i) == zero);
  return (m[0] & m[1]) != 0;
#else
  return plain_quotients(detail::lane(q, 0), detail::lane(r, 0), detail::lane(i, 0)) &&
         plain_quotients(detail::lane(q, 1), detail::lane(r, 1), detail::lane(i, 1));
#endif
}

// plain_quotients over many frequencies, with one test at the end.
struct PlainCheck {
#if defined(__GNUC__)
  using Mask = long long __attribute__((vector_size(16)));
  Mask ok = {-1, -1};
  SONDREL_FIT_INLINE void add(const detail::Lanes2& q, const detail::Lanes2& r, const detail::Lanes2& i) {
    const detail::Lanes2 zero = detail::lanes2(0.0, 0.0);
    ok &= (q > detail::lanes2(1e-200, 1e-200)) & (q < detail::lanes2(1e200, 1e200)) & ((r - r) == zero) &
          ((i - i) == zero);
  }
  SONDREL_FIT_INLINE void add(double q, double r, double i) {
    if (!plain_quotients(q, r, i)) ok = Mask{0, 0};
  }
  bool all() const { return (ok[0] & ok[1]) != 0; }
#else
  bool ok = true;
  void add(const detail::Lanes2& q, const detail::Lanes2& r, const detail::Lanes2& i) {
    ok = plain_quotients(q, r, i) && ok;
  }
  void add(double q, double r, double i) { ok = plain_quotients(q, r, i) && ok; }
  bool all() const { return ok; }
#endif
};

// Small loops over orders known at compile time, unrolled.
#if defined(__GNUC__)
#define SONDREL_FIT_UNROLL _Pragma("GCC unroll 8")
#else
#define SONDREL_FIT_UNROLL
#endif

// Element-wise code written once for one frequency (double) and for two (Lanes2).
struct OneBin {
  using T = double;
  static constexpr index_t width = 1;
  static SONDREL_FIT_INLINE double ld(const double* p) { return *p; }
  static SONDREL_FIT_INLINE void st(double* p, double v) { *p = v; }
  static SONDREL_FIT_INLINE double all(double v) { return v; }
};
struct TwoBins {
  using T = detail::Lanes2;
  static constexpr index_t width = 2;
  static SONDREL_FIT_INLINE detail::Lanes2 ld(const double* p) { return detail::load2(p); }
  static SONDREL_FIT_INLINE void st(double* p, const detail::Lanes2& v) { detail::store2(p, v); }
  static SONDREL_FIT_INLINE detail::Lanes2 all(double v) { return detail::lanes2(v, v); }
};

// body(W, j) for the frequencies j0 <= j < j1, two at a time and the last one alone.
template <typename Body>
void each_bin(index_t j0, index_t j1, Body&& body) {
  index_t j = j0;
  for (; j + 2 <= j1; j += 2) body(TwoBins{}, j);
  for (; j < j1; ++j) body(OneBin{}, j);
}

constexpr index_t tile_rows = detail::fit_tile_rows;  // rows of S per tile: 6 columns stay in the first-level cache

// The fit's arrays as the AVX2 kernels take them.
detail::FitArrays kernel_arrays(Fit& f) {
  detail::FitArrays x;
  x.L = f.L;
  x.na = f.na;
  x.nb = f.nb;
  x.gr = f.gr.data();
  x.gi = f.gi.data();
  x.wf = f.wf.data();
  x.omr = f.om->r_cols.data();
  x.omi = f.om->i_cols.data();
  x.Ar = f.Ar.data();
  x.Ai = f.Ai.data();
  x.qA = f.qA.data();
  x.GCr = f.GCr.data();
  x.GCi = f.GCi.data();
  x.Pr = f.Pr.data();
  x.Pi = f.Pi.data();
  x.Qr = f.Qr.data();
  x.Qi = f.Qi.data();
  return x;
}

// The sums of one column with the partners q... over `count` tile rows (a multiple of 4).
template <std::size_t... q>
void add_partners(std::index_sequence<q...>, const double* x, const double* const* ys, detail::OrderedSum* const* sums,
                  index_t count) {
  detail::Lanes2 lo[] = {sums[q]->lo...};
  detail::Lanes2 hi[] = {sums[q]->hi...};
  for (index_t i = 0; i < count; i += 4) {
    const detail::Lanes2 x0 = detail::load2(x + i), x1 = detail::load2(x + i + 2);
    ((lo[q] += x0 * detail::load2(ys[q] + i)), ...);
    ((hi[q] += x1 * detail::load2(ys[q] + i + 2)), ...);
  }
  ((sums[q]->lo = lo[q]), ...);
  ((sums[q]->hi = hi[q]), ...);
}

// Which running sum holds R(k, l), l <= k, and which Vd(k).
inline std::size_t r_sum(index_t k, index_t l) { return static_cast<std::size_t>(k * (k + 1) / 2 + l); }
inline std::size_t vd_sum(index_t n, index_t k) { return static_cast<std::size_t>(n * (n + 1) / 2 + k); }

// The products of every column pair of the tile (and of each column with Sy) over its
// first `count` rows, added to the running sums.
void add_tile(Fit& f, index_t count) {
  const index_t n = f.n();
  if (f.avx2) {
    // The four lanes of each OrderedSum are its four doubles, lo then hi.
    static_assert(sizeof(detail::OrderedSum) == 4 * sizeof(double));
    detail::avx2::add_tile(f.tile.data(), n, reinterpret_cast<double*>(f.sums.data()), count);
    return;
  }
  const double* col = f.tile.data();
  for (index_t k = 0; k < n; ++k) {
    const double* x = col + k * tile_rows;
    // The partners of column k: columns 0..k, then Sy; four at a time.
    index_t next = 0;
    while (next <= k + 1) {
      const double* ys[4];
      detail::OrderedSum* sums[4];
      int q = 0;
      for (; q < 4 && next <= k + 1; ++q, ++next) {
        const bool y = next == k + 1;
        ys[q] = col + (y ? n : next) * tile_rows;
        sums[q] = &f.sums[y ? vd_sum(n, k) : r_sum(k, next)];
      }
      switch (q) {
        case 1:
          add_partners(std::make_index_sequence<1>{}, x, ys, sums, count);
          break;
        case 2:
          add_partners(std::make_index_sequence<2>{}, x, ys, sums, count);
          break;
        case 3:
          add_partners(std::make_index_sequence<3>{}, x, ys, sums, count);
          break;
        default:
          add_partners(std::make_index_sequence<4>{}, x, ys, sums, count);
          break;
      }
    }
  }
}

// R and Vd of a real fit as normal_equations forms them from S and Sy, with S and Sy
// made a tile at a time: fill(j0, j1, first, col, imaginary) writes the real (imaginary)
// parts of the frequencies j0 <= j < j1 of every column of S and of Sy (column n) into
// rows first + j of the tile, whose column c starts at col + c * tile_rows.
template <typename Fill>
void fused_normal_equations(Fit& f, Md& R, Md& Vd, Fill&& fill) {
  const index_t n = f.n(), L = f.L, rows = 2 * L;
  const index_t blocks = rows - rows % 4;  // the rows that go to the four lanes
  f.tile.resize(static_cast<std::size_t>((n + 1) * tile_rows));
  f.sums.assign(static_cast<std::size_t>(n * (n + 1) / 2 + n), detail::OrderedSum{});
  double* col = f.tile.data();
  index_t last_start = 0;
  for (index_t start = 0; start < rows; start += tile_rows) {
    const index_t end = std::min(start + tile_rows, rows);
    // Rows below L are real parts of frequencies start.., the others imaginary parts.
    if (start < L) fill(start, std::min(end, L), -start, col, false);
    if (end > L) fill(std::max(start, L) - L, end - L, L - start, col, true);
    add_tile(f, std::max<index_t>(0, std::min(end, blocks) - start));
    last_start = start;
  }
  // The last rows % 4 rows are at the end of the last tile.
  const index_t rest = rows % 4;
  const double* last = col + (blocks - last_start);
  R = Md(n, n);
  Vd = Md(n, 1);
  for (index_t k = 0; k < n; ++k) {
    const double* x = last + k * tile_rows;
    for (index_t l = 0; l <= k; ++l) {
      const double v = rows == 0 ? 0.0 : detail::finish_dot(f.sums[r_sum(k, l)], x, last + l * tile_rows, rest);
      R.re_data()[l * n + k] = v;
      R.re_data()[k * n + l] = v;
    }
    Vd.re_data()[k] = rows == 0 ? 0.0 : detail::finish_dot(f.sums[vd_sum(n, k)], x, last + n * tile_rows, rest);
  }
}

// The columns of OM as pointers, for the fills at compile-time orders.
template <int Count>
struct OmColumns {
  const double* r[Count];
  const double* i[Count];
  explicit OmColumns(const Fit& f) {
    for (int k = 0; k < Count; ++k) {
      r[k] = f.om->OMr.col(k).data();
      i[k] = f.om->OMi.col(k).data();
    }
  }
};

// The rows of equation_error_design at orders NA and NB (numerator coefficients), all
// columns of one frequency (two) at a time.
template <int NA, int NB>
void equation_error_rows(const Fit& f, index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
  const OmColumns<(NA + 1 > NB ? NA + 1 : NB)> om(f);
  const double* gr = f.gr.data();
  const double* gi = f.gi.data();
  const double* wf = f.wf.data();
  double* out = col + first;
  if (imaginary) {
    each_bin(j0, j1, [=](auto W, index_t j) SONDREL_FIT_ALWAYS_INLINE {
      const auto g_r = W.ld(gr + j), g_i = W.ld(gi + j), w = W.ld(wf + j);
      SONDREL_FIT_UNROLL
      for (int k = 1; k <= NA; ++k)
        W.st(out + (k - 1) * tile_rows + j, (W.ld(om.r[k] + j) * g_i + W.ld(om.i[k] + j) * g_r) * w);
      SONDREL_FIT_UNROLL
      for (int m = 1; m <= NB; ++m) W.st(out + (NA + m - 1) * tile_rows + j, (-W.ld(om.i[m - 1] + j)) * w);
      W.st(out + (NA + NB) * tile_rows + j, (-g_i) * w);
    });
  } else {
    each_bin(j0, j1, [=](auto W, index_t j) SONDREL_FIT_ALWAYS_INLINE {
      const auto g_r = W.ld(gr + j), g_i = W.ld(gi + j), w = W.ld(wf + j);
      SONDREL_FIT_UNROLL
      for (int k = 1; k <= NA; ++k)
        W.st(out + (k - 1) * tile_rows + j, (W.ld(om.r[k] + j) * g_r - W.ld(om.i[k] + j) * g_i) * w);
      SONDREL_FIT_UNROLL
      for (int m = 1; m <= NB; ++m) W.st(out + (NA + m - 1) * tile_rows + j, (-W.ld(om.r[m - 1] + j)) * w);
      W.st(out + (NA + NB) * tile_rows + j, (-g_r) * w);
    });
  }
}

// equation_error_design and normal_equations in one.
void fused_equation_error(Fit& f, Md& R, Md& Vd) {
  if (f.avx2) {
    const detail::FitArrays x = kernel_arrays(f);
    fused_normal_equations(f, R, Vd, [&x](index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
      detail::avx2::equation_error_rows(x, j0, j1, first, col, imaginary);
    });
    return;
  }
  if (f.na == 2 && f.nb == 3) {
    fused_normal_equations(f, R, Vd, [&f](index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
      equation_error_rows<2, 3>(f, j0, j1, first, col, imaginary);
    });
    return;
  }
  const index_t na = f.na, nb = f.nb, n = f.n();
  const double* gr = f.gr.data();
  const double* gi = f.gi.data();
  const double* wf = f.wf.data();
  fused_normal_equations(f, R, Vd, [&](index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
    for (index_t k = 1; k <= na; ++k) {
      const double* omr = f.om->OMr.col(k).data();
      const double* omi = f.om->OMi.col(k).data();
      double* out = col + (k - 1) * tile_rows + first;
      if (imaginary)
        each_bin(j0, j1, [=](auto W, index_t j) {
          W.st(out + j, (W.ld(omr + j) * W.ld(gi + j) + W.ld(omi + j) * W.ld(gr + j)) * W.ld(wf + j));
        });
      else
        each_bin(j0, j1, [=](auto W, index_t j) {
          W.st(out + j, (W.ld(omr + j) * W.ld(gr + j) - W.ld(omi + j) * W.ld(gi + j)) * W.ld(wf + j));
        });
    }
    for (index_t m = 1; m <= nb; ++m) {
      const double* om = (imaginary ? f.om->OMi : f.om->OMr).col(m - 1).data();
      double* out = col + (na + m - 1) * tile_rows + first;
      each_bin(j0, j1, [=](auto W, index_t j) { W.st(out + j, (-W.ld(om + j)) * W.ld(wf + j)); });
    }
    const double* g = imaginary ? gi : gr;
    double* out = col + n * tile_rows + first;
    each_bin(j0, j1, [=](auto W, index_t j) { W.st(out + j, (-W.ld(g + j)) * W.ld(wf + j)); });
  });
}

// The reciprocals P = 1/A and Q = GC/A of the last evaluation, as jacobian_design makes
// them (|A|^2 is the one evaluate kept): the plain quotients and Q in one pass, and where
// a quotient needs the general division, P and Q there again.
void fused_jacobian_factors(Fit& f) {
  const double* ar = f.Ar.data();
  const double* ai = f.Ai.data();
  const double* q = f.qA.data();
  const double* gcr = f.GCr.data();
  const double* gci = f.GCi.data();
  double* pr = f.Pr.data();
  double* pi_ = f.Pi.data();
  double* qr = f.Qr.data();
  double* qi = f.Qi.data();
  bool plain = true;
  if (f.avx2)
    plain = detail::avx2::jacobian_factors(kernel_arrays(f));
  else
    each_bin(0, f.L, [=, &plain](auto W, index_t j) SONDREL_FIT_ALWAYS_INLINE {
      const auto qj = W.ld(q + j);
      const auto p_r = W.ld(ar + j) / qj, p_i = (-W.ld(ai + j)) / qj;
      plain = plain_quotients(qj, p_r, p_i) && plain;
      W.st(pr + j, p_r);
      W.st(pi_ + j, p_i);
      const auto c_r = W.ld(gcr + j), c_i = W.ld(gci + j);
      W.st(qr + j, c_r * p_r - c_i * p_i);
      W.st(qi + j, c_r * p_i + c_i * p_r);
    });
  if (plain) return;
  for (index_t j = 0; j < f.L; ++j) {
    if (plain_quotients(q[j], pr[j], pi_[j])) continue;
    const cplx z = 1.0 / cplx(ar[j], ai[j]);
    pr[j] = z.real();
    pi_[j] = z.imag();
    qr[j] = gcr[j] * pr[j] - gci[j] * pi_[j];
    qi[j] = gcr[j] * pi_[j] + gci[j] * pr[j];
  }
}

// The rows of jacobian_design at orders NA and NB (numerator coefficients), all columns of
// one frequency (two) at a time.
template <int NA, int NB>
void jacobian_rows(const Fit& f, index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
  const OmColumns<(NA + 1 > NB ? NA + 1 : NB)> om(f);
  const double* wf = f.wf.data();
  const double* pr = f.Pr.data();
  const double* pi_ = f.Pi.data();
  const double* qr = f.Qr.data();
  const double* qi = f.Qi.data();
  const double* gc = imaginary ? f.GCi.data() : f.GCr.data();
  const double* g = imaginary ? f.gi.data() : f.gr.data();
  double* out = col + first;
  if (imaginary) {
    each_bin(j0, j1, [=](auto W, index_t j) SONDREL_FIT_ALWAYS_INLINE {
      const auto w = W.ld(wf + j), q_r = W.ld(qr + j), q_i = W.ld(qi + j), p_r = W.ld(pr + j), p_i = W.ld(pi_ + j);
      SONDREL_FIT_UNROLL
      for (int k = 1; k <= NA; ++k) {
        const auto omr = W.ld(om.r[k] + j), omi = W.ld(om.i[k] + j);
        W.st(out + (k - 1) * tile_rows + j, (-(omr * q_i + omi * q_r)) * w);
      }
      SONDREL_FIT_UNROLL
      for (int m = 1; m <= NB; ++m) {
        const auto omr = W.ld(om.r[m - 1] + j), omi = W.ld(om.i[m - 1] + j);
        W.st(out + (NA + m - 1) * tile_rows + j, (omr * p_i + omi * p_r) * w);
      }
      W.st(out + (NA + NB) * tile_rows + j, (W.ld(gc + j) - W.ld(g + j)) * w);
    });
  } else {
    each_bin(j0, j1, [=](auto W, index_t j) SONDREL_FIT_ALWAYS_INLINE {
      const auto w = W.ld(wf + j), q_r = W.ld(qr + j), q_i = W.ld(qi + j), p_r = W.ld(pr + j), p_i = W.ld(pi_ + j);
      SONDREL_FIT_UNROLL
      for (int k = 1; k <= NA; ++k) {
        const auto omr = W.ld(om.r[k] + j), omi = W.ld(om.i[k] + j);
        W.st(out + (k - 1) * tile_rows + j, (-(omr * q_r - omi * q_i)) * w);
      }
      SONDREL_FIT_UNROLL
      for (int m = 1; m <= NB; ++m) {
        const auto omr = W.ld(om.r[m - 1] + j), omi = W.ld(om.i[m - 1] + j);
        W.st(out + (NA + m - 1) * tile_rows + j, (omr * p_r - omi * p_i) * w);
      }
      W.st(out + (NA + NB) * tile_rows + j, (W.ld(gc + j) - W.ld(g + j)) * w);
    });
  }
}

// jacobian_design and normal_equations in one.
void fused_jacobian(Fit& f, Md& R, Md& Vd) {
  fused_jacobian_factors(f);
  if (f.avx2) {
    const detail::FitArrays x = kernel_arrays(f);
    fused_normal_equations(f, R, Vd, [&x](index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
      detail::avx2::jacobian_rows(x, j0, j1, first, col, imaginary);
    });
    return;
  }
  if (f.na == 2 && f.nb == 3) {
    fused_normal_equations(f, R, Vd, [&f](index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
      jacobian_rows<2, 3>(f, j0, j1, first, col, imaginary);
    });
    return;
  }
  const index_t na = f.na, nb = f.nb, n = f.n();
  const double* wf = f.wf.data();
  const double* pr = f.Pr.data();
  const double* pi_ = f.Pi.data();
  const double* qr = f.Qr.data();
  const double* qi = f.Qi.data();
  fused_normal_equations(f, R, Vd, [&](index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
    for (index_t k = 1; k <= na; ++k) {
      const double* omr = f.om->OMr.col(k).data();
      const double* omi = f.om->OMi.col(k).data();
      double* out = col + (k - 1) * tile_rows + first;
      if (imaginary)
        each_bin(j0, j1, [=](auto W, index_t j) {
          W.st(out + j, (-(W.ld(omr + j) * W.ld(qi + j) + W.ld(omi + j) * W.ld(qr + j))) * W.ld(wf + j));
        });
      else
        each_bin(j0, j1, [=](auto W, index_t j) {
          W.st(out + j, (-(W.ld(omr + j) * W.ld(qr + j) - W.ld(omi + j) * W.ld(qi + j))) * W.ld(wf + j));
        });
    }
    for (index_t m = 1; m <= nb; ++m) {
      const double* omr = f.om->OMr.col(m - 1).data();
      const double* omi = f.om->OMi.col(m - 1).data();
      double* out = col + (na + m - 1) * tile_rows + first;
      if (imaginary)
        each_bin(j0, j1, [=](auto W, index_t j) {
          W.st(out + j, (W.ld(omr + j) * W.ld(pi_ + j) + W.ld(omi + j) * W.ld(pr + j)) * W.ld(wf + j));
        });
      else
        each_bin(j0, j1, [=](auto W, index_t j) {
          W.st(out + j, (W.ld(omr + j) * W.ld(pr + j) - W.ld(omi + j) * W.ld(pi_ + j)) * W.ld(wf + j));
        });
    }
    const double* gc = imaginary ? f.GCi.data() : f.GCr.data();
    const double* g = imaginary ? f.gi.data() : f.gr.data();
    double* out = col + n * tile_rows + first;
    each_bin(j0, j1, [=](auto W, index_t j) { W.st(out + j, (W.ld(gc + j) - W.ld(g + j)) * W.ld(wf + j)); });
  });
}

// What one evaluation with real coefficients reads: the coefficients and the columns of
// OM they multiply.
struct RealModel {
  index_t a_terms = 0, b_terms = 0;  // na + 1 and nb
  std::vector<double> a, b;          // the real parts (every imaginary part but the first is 0)
  double a0i = 0, b0i = 0;           // the imaginary parts of a(1) and b(1)
  std::vector<const double*> omr, omi;
};

// A and B at frequency j (and j+1), every term added as add_term adds it: the first term
// starts the sum, each further term c(k) OM(k+1, j) with a real c(k). AT and BT are the
// term counts when known at compile time (0: the model's own).
template <int AT, int BT, typename W>
SONDREL_FIT_INLINE void real_polynomials(W, const RealModel& m, index_t j, typename W::T& ar, typename W::T& ai,
                                         typename W::T& br, typename W::T& bi) {
  const index_t at = AT ? AT : m.a_terms, bt = BT ? BT : m.b_terms;
  const double* a = m.a.data();
  const double* b = m.b.data();
  const double* const* omr = m.omr.data();
  const double* const* omi = m.omi.data();
  ar = W::all(a[0]);
  ai = W::all(m.a0i);
  for (index_t k = 1; k < at; ++k) {
    const auto c = W::all(a[k]);
    ar = ar + W::ld(omr[k] + j) * c;
    ai = ai + W::ld(omi[k] + j) * c;
  }
  br = W::all(b[0]);
  bi = W::all(m.b0i);
  for (index_t k = 1; k < bt; ++k) {
    const auto c = W::all(b[k]);
    br = br + W::ld(omr[k] + j) * c;
    bi = bi + W::ld(omi[k] + j) * c;
  }
}

// Where one evaluation writes and what else it reads.
struct EvaluationArrays {
  double *Ar, *Ai, *qA, *GCr, *GCi;
  const double *gr, *gi, *wf;
};

// GC = B/A with the plain quotients, A, |A|^2 and GC stored, and the criterion's term
// ((GC - g) wf)^2 summed over both parts, at frequency j (and j+1).
template <int AT, int BT, typename W>
SONDREL_FIT_INLINE typename W::T real_model_bins(W w_, const RealModel& m, const EvaluationArrays& x, index_t j,
                                                 bool& plain) {
  typename W::T ar, ai, br, bi;
  real_polynomials<AT, BT>(w_, m, j, ar, ai, br, bi);
  const auto q = ar * ar + ai * ai;
  const auto gcr = (br * ar + bi * ai) / q, gci = (bi * ar - br * ai) / q;
  plain = plain_quotients(q, gcr, gci) && plain;
  W::st(x.Ar + j, ar);
  W::st(x.Ai + j, ai);
  W::st(x.qA + j, q);
  W::st(x.GCr + j, gcr);
  W::st(x.GCi + j, gci);
  const auto wj = W::ld(x.wf + j);
  const auto er = (gcr - W::ld(x.gr + j)) * wj, ei = (gci - W::ld(x.gi + j)) * wj;
  return er * er + ei * ei;
}

template <typename W>
typename W::T criterion_term(W, const Fit& f, index_t j) {
  const auto wj = W::ld(f.wf.data() + j);
  const auto er = (W::ld(f.GCr.data() + j) - W::ld(f.gr.data() + j)) * wj;
  const auto ei = (W::ld(f.GCi.data() + j) - W::ld(f.gi.data() + j)) * wj;
  return er * er + ei * ei;
}

// The criterion from the stored GC, in the library's order.
double criterion_of(const Fit& f) {
  const index_t L = f.L, blocks = L - L % 4;
  detail::OrderedSum s;
  for (index_t j = 0; j < blocks; j += 4) {
    s.lo += criterion_term(TwoBins{}, f, j);
    s.hi += criterion_term(TwoBins{}, f, j + 2);
  }
  double rest[3] = {0, 0, 0};
  for (index_t j = blocks; j < L; ++j) rest[j - blocks] = criterion_term(OneBin{}, f, j);
  return detail::finish_sum(s, rest, L % 4);
}

// Where the general division gives the quotient, GC from B/A again; then the criterion.
// (The polynomials of one frequency are made by the same operations at any term count.)
double mended_criterion(const RealModel& m, Fit& f) {
  for (index_t j = 0; j < f.L; ++j) {
    if (plain_quotients(f.qA(j), f.GCr(j), f.GCi(j))) continue;
    double ar, ai, br, bi;
    real_polynomials<0, 0>(OneBin{}, m, j, ar, ai, br, bi);
    const cplx z = cplx(br, bi) / cplx(ar, ai);
    f.GCr(j) = z.real();
    f.GCi(j) = z.imag();
  }
  return criterion_of(f);
}

template <int AT, int BT>
double real_model_evaluate(const RealModel& m, Fit& f) {
  const index_t L = f.L, blocks = L - L % 4;
  const EvaluationArrays x{f.Ar.data(),  f.Ai.data(), f.qA.data(), f.GCr.data(),
                           f.GCi.data(), f.gr.data(), f.gi.data(), f.wf.data()};
  bool plain = true;
  detail::OrderedSum s;
  for (index_t j = 0; j < blocks; j += 4) {
    s.lo += real_model_bins<AT, BT>(TwoBins{}, m, x, j, plain);
    s.hi += real_model_bins<AT, BT>(TwoBins{}, m, x, j + 2, plain);
  }
  double rest[3] = {0, 0, 0};
  for (index_t j = blocks; j < L; ++j) rest[j - blocks] = real_model_bins<AT, BT>(OneBin{}, m, x, j, plain);
  if (plain) return detail::finish_sum(s, rest, L % 4);
  return mended_criterion(m, f);
}

// The same at term counts known at compile time, with the coefficients and columns in
// locals of the loop.
template <int AT, int BT>
struct FixedModel {
  static constexpr int terms = AT > BT ? AT : BT;
  double a[AT], b[BT];
  double a0i, b0i;
  const double* omr[terms];
  const double* omi[terms];

  explicit FixedModel(const RealModel& m) : a0i(m.a0i), b0i(m.b0i) {
    for (int k = 0; k < AT; ++k) a[k] = m.a[static_cast<std::size_t>(k)];
    for (int k = 0; k < BT; ++k) b[k] = m.b[static_cast<std::size_t>(k)];
    for (int k = 0; k < terms; ++k) {
      omr[k] = m.omr[static_cast<std::size_t>(k)];
      omi[k] = m.omi[static_cast<std::size_t>(k)];
    }
  }

  template <typename W>
  SONDREL_FIT_INLINE void polynomials(index_t j, typename W::T& ar, typename W::T& ai, typename W::T& br,
                                      typename W::T& bi) const {
    ar = W::all(a[0]);
    ai = W::all(a0i);
    SONDREL_FIT_UNROLL
    for (int k = 1; k < AT; ++k) {
      const auto c = W::all(a[k]);
      ar = ar + W::ld(omr[k] + j) * c;
      ai = ai + W::ld(omi[k] + j) * c;
    }
    br = W::all(b[0]);
    bi = W::all(b0i);
    SONDREL_FIT_UNROLL
    for (int k = 1; k < BT; ++k) {
      const auto c = W::all(b[k]);
      br = br + W::ld(omr[k] + j) * c;
      bi = bi + W::ld(omi[k] + j) * c;
    }
  }

  template <typename W>
  SONDREL_FIT_INLINE typename W::T bins(const EvaluationArrays& x, index_t j, PlainCheck& plain) const {
    typename W::T ar, ai, br, bi;
    polynomials<W>(j, ar, ai, br, bi);
    const auto q = ar * ar + ai * ai;
    const auto gcr = (br * ar + bi * ai) / q, gci = (bi * ar - br * ai) / q;
    plain.add(q, gcr, gci);
    W::st(x.Ar + j, ar);
    W::st(x.Ai + j, ai);
    W::st(x.qA + j, q);
    W::st(x.GCr + j, gcr);
    W::st(x.GCi + j, gci);
    const auto wj = W::ld(x.wf + j);
    const auto er = (gcr - W::ld(x.gr + j)) * wj, ei = (gci - W::ld(x.gi + j)) * wj;
    return er * er + ei * ei;
  }
};

template <int AT, int BT>
double fixed_model_evaluate(const RealModel& model, Fit& f) {
  const FixedModel<AT, BT> m(model);
  const index_t L = f.L, blocks = L - L % 4;
  const EvaluationArrays x{f.Ar.data(),  f.Ai.data(), f.qA.data(), f.GCr.data(),
                           f.GCi.data(), f.gr.data(), f.gi.data(), f.wf.data()};
  PlainCheck plain;
  detail::OrderedSum s;
  for (index_t j = 0; j < blocks; j += 4) {
    s.lo += m.template bins<TwoBins>(x, j, plain);
    s.hi += m.template bins<TwoBins>(x, j + 2, plain);
  }
  double rest[3] = {0, 0, 0};
  for (index_t j = blocks; j < L; ++j) rest[j - blocks] = m.template bins<OneBin>(x, j, plain);
  if (plain.all()) return detail::finish_sum(s, rest, L % 4);
  for (index_t j = 0; j < L; ++j) {
    if (plain_quotients(f.qA(j), f.GCr(j), f.GCi(j))) continue;
    double ar, ai, br, bi;
    m.template polynomials<OneBin>(j, ar, ai, br, bi);
    const cplx z = cplx(br, bi) / cplx(ar, ai);
    f.GCr(j) = z.real();
    f.GCi(j) = z.imag();
  }
  return criterion_of(f);
}

// evaluate, fused: A, B, GC and the criterion in one pass (the criterion in the library's
// order), the general division where quotients need it. Complex coefficients go through
// evaluate itself.
double fused_evaluate(Fit& f, const Md& a, const Md& b) {
  thread_local RealModel m;
  m.a_terms = f.na + 1;
  m.b_terms = f.nb;
  m.a.resize(static_cast<std::size_t>(m.a_terms));
  m.b.resize(static_cast<std::size_t>(m.b_terms));
  bool real = true;
  for (index_t k = 0; k < m.a_terms; ++k) {
    const cplx c = a.z(k + 1);
    m.a[static_cast<std::size_t>(k)] = c.real();
    if (k == 0)
      m.a0i = c.imag();
    else if (c.imag() != 0.0)
      real = false;
  }
  for (index_t k = 0; k < m.b_terms; ++k) {
    const cplx c = b.z(k + 1);
    m.b[static_cast<std::size_t>(k)] = c.real();
    if (k == 0)
      m.b0i = c.imag();
    else if (c.imag() != 0.0)
      real = false;
  }
  if (!real || f.L == 0) {
    const double V = evaluate(f, a, b);
    f.qA = f.q;
    return V;
  }
  const index_t terms = std::max(m.a_terms, m.b_terms);
  m.omr.resize(static_cast<std::size_t>(terms));
  m.omi.resize(static_cast<std::size_t>(terms));
  for (index_t k = 0; k < terms; ++k) {
    m.omr[static_cast<std::size_t>(k)] = f.om->OMr.col(k).data();
    m.omi[static_cast<std::size_t>(k)] = f.om->OMi.col(k).data();
  }
  if (f.avx2) {
    detail::RealCoefficients c;
    c.a_terms = m.a_terms;
    c.b_terms = m.b_terms;
    c.a = m.a.data();
    c.b = m.b.data();
    c.a0i = m.a0i;
    c.b0i = m.b0i;
    double V = 0;
    if (detail::avx2::evaluate(kernel_arrays(f), c, &V)) return V;
    return mended_criterion(m, f);
  }
  // The biquad of the channel design at compile-time term counts; any other order as given.
  if (m.a_terms == 3 && m.b_terms == 3) return fixed_model_evaluate<3, 3>(m, f);
  return real_model_evaluate<0, 0>(m, f);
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

// Whether a table was made from frequencies with exactly the bits of w (real parts; w is
// known to be real here) and has exactly `rows` rows (its columns are used by position, so
// more rows than needed would not fit the loops over OM's columns), with the aligned
// columns when `aligned`.
bool om_matches(const OmTable& t, const Md& w, index_t L, index_t rows, bool aligned) {
  if (t.rows != rows || t.OMr.rows() != L || static_cast<index_t>(t.w.size()) != L) return false;
  if (aligned && t.r_cols.empty()) return false;
  if (!w.is_complex() && L > 0)
    return std::memcmp(t.w.data(), w.re_data(), static_cast<std::size_t>(L) * sizeof(double)) == 0;
  for (index_t j = 0; j < L; ++j) {
    const double a = t.w[static_cast<std::size_t>(j)], b = element(w, j).real();
    if (std::memcmp(&a, &b, sizeof(double)) != 0) return false;
  }
  return true;
}

// OM(k+1, j) = exp(-i k w(j)): row 2 from the frequencies, each further row the one before
// times row 2 (the same powers to rounding); the aligned columns too when `aligned`.
std::shared_ptr<const OmTable> make_om(const Md& w, index_t L, index_t rows, bool aligned) {
  auto t = std::make_shared<OmTable>();
  t->rows = rows;
  t->OMr.resize(L, rows);
  t->OMi.resize(L, rows);
  t->OMr.col(0).setOnes();
  t->OMi.col(0).setZero();
  if (rows > 1) {
    for (index_t j = 0; j < L; ++j) {
      double s, c;
      sin_cos(-element(w, j).real(), s, c);
      t->OMr(j, 1) = c;
      t->OMi(j, 1) = s;
    }
    for (index_t k = 2; k < rows; ++k) {
      t->OMr.col(k) = t->OMr.col(k - 1) * t->OMr.col(1) - t->OMi.col(k - 1) * t->OMi.col(1);
      t->OMi.col(k) = t->OMr.col(k - 1) * t->OMi.col(1) + t->OMi.col(k - 1) * t->OMr.col(1);
    }
  }
  t->w.resize(static_cast<std::size_t>(L));
  for (index_t j = 0; j < L; ++j) t->w[static_cast<std::size_t>(j)] = element(w, j).real();
  if (aligned) {
    const index_t stride = (L + 7) / 8 * 8;  // doubles per column: whole cache lines
    t->aligned.resize(static_cast<std::size_t>(2 * rows * stride));
    t->r_cols.resize(static_cast<std::size_t>(rows));
    t->i_cols.resize(static_cast<std::size_t>(rows));
    for (index_t k = 0; k < rows; ++k) {
      double* re = t->aligned.data() + 2 * k * stride;
      double* im = t->aligned.data() + (2 * k + 1) * stride;
      std::copy(t->OMr.col(k).data(), t->OMr.col(k).data() + L, re);
      std::copy(t->OMi.col(k).data(), t->OMi.col(k).data() + L, im);
      t->r_cols[static_cast<std::size_t>(k)] = re;
      t->i_cols[static_cast<std::size_t>(k)] = im;
    }
  }
  return t;
}

// The table of w and `rows`: the one made already, else made now. The few last used are
// kept (a design fits on one grid; a call on more than `kept_frequencies` frequencies
// keeps none). Made under the lock, so that threads that want the same table at once
// make it once.
std::shared_ptr<const OmTable> om_table(const Md& w, index_t L, index_t rows, bool aligned) {
  if (L > kept_frequencies) return make_om(w, L, rows, aligned);
  struct Tables {
    std::mutex lock;
    std::vector<std::shared_ptr<const OmTable>> last_used;  // most recent first
  };
  // Never destroyed: a helper may still fit while the process ends.
  static Tables* const tables = new Tables;
  constexpr std::size_t kept_tables = 4;
  std::lock_guard<std::mutex> hold(tables->lock);
  auto& v = tables->last_used;
  for (std::size_t k = 0; k < v.size(); ++k)
    if (om_matches(*v[k], w, L, rows, aligned)) {
      std::rotate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k),
                  v.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      return v.front();
    }
  v.insert(v.begin(), make_om(w, L, rows, aligned));
  if (v.size() > kept_tables) v.pop_back();
  return v.front();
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

namespace {

// The routine on the values after g and w, given as pointers so that no value is copied
// (the weights are 4096 values).
InvfreqzResult fit(const Md& g_in, const Md& w_in, const Md* const* rest, std::size_t count) {
  const int nargin = 2 + static_cast<int>(count);
  Routine r("toolbox/signal/invfreqz", nargin, 2);

  r.step(1);
  if (nargin < 4) raise("Not enough input arguments.");
  if (nargin > 9) raise("Too many input arguments.");

  r.step(2);
  std::string option = "real";
  std::size_t first = 0;
  if (isstr(*rest[0])) {
    option = lower(rest[0]->str());
    first = 1;
  }
  const std::size_t remaining = count - first;

  r.step(3);
  const bool iterative = remaining > 3;

  r.step(4);
  // Six values for nb, na, wf, maxiter, tol and pf, padded with empty values.
  if (remaining > 6) raise("The number of outputs should match the number of inputs.");
  const Md none;
  const Md* given[6] = {&none, &none, &none, &none, &none, &none};
  for (std::size_t k = 0; k < remaining; ++k) given[k] = rest[first + k];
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
  // Real weights with exactly the bits of the last call's give the same wf: it is kept
  // (the channel design fits every candidate with one weight vector).
  const bool same_weights =
      !wt.isempty() && !wt.is_complex() && f.wf_valid && f.wf_of.size() == static_cast<std::size_t>(L) &&
      (L == 0 || std::memcmp(f.wf_of.data(), wt.re_data(), static_cast<std::size_t>(L) * sizeof(double)) == 0);
  if (!same_weights) {
    f.wf_valid = false;
    f.wf.resize(L);
    if (wt.isempty()) {
      f.wf.setOnes();
    } else if (wt.is_complex()) {
      for (index_t j = 0; j < L; ++j) f.wf(j) = std::sqrt(std::abs(wt.cx_data()[j]));
    } else {
      f.wf = Eigen::Map<const Fit::Array>(wt.re_data(), L).abs().sqrt();
      f.wf_of.assign(wt.re_data(), wt.re_data() + L);
      f.wf_valid = true;
    }
  }

  r.step(12);
  // A real fit forms its normal equations without S where the sums can be made in the
  // matrix library's own order; the evaluations need only that order for the criterion.
  const bool ordered = detail::ordered_sums_match_library();
  f.fused = realFlag && ordered;
  f.avx2 = ordered && detail::fit_uses_avx2();
  // OM, kept from the last call on the same frequencies and rows, else the process's.
  if (!(f.om && om_matches(*f.om, w_in, L, f.om_rows, f.avx2))) f.om = om_table(w_in, L, f.om_rows, f.avx2);
  for (Fit::Array* v : {&f.Ar, &f.Ai, &f.GCr, &f.GCi, &f.Br, &f.Bi, &f.q, &f.qA, &f.Pr, &f.Pi, &f.Qr, &f.Qi})
    v->resize(L);
  f.ca.resize(static_cast<std::size_t>(na + 1));
  f.cb.resize(static_cast<std::size_t>(nb));
  if (!f.fused) {
    f.S.resize(2 * L, n);
    f.Sy.resize(2 * L);
  }
  auto criterion = [&f, ordered](const Md& a_, const Md& b_) {
    return ordered ? fused_evaluate(f, a_, b_) : evaluate(f, a_, b_);
  };

  r.step(13);
  Md R, Vd;
  if (f.fused) {
    fused_equation_error(f, R, Vd);  // steps 13 and 14 in one pass
    r.step(14);
  } else {
    equation_error_design(f);
    r.step(14);
    normal_equations(f, R, Vd);
  }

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
  double Vcap = criterion(a, b);
  Md t = parameters_of(a, b, na);
  if (printing) trace_initial(Vcap, t);

  r.step(21);
  Md gndir(2 * tol + 1);
  double l = 0;
  int st = 0;

  r.step(22);
  while (norm(gndir) > tol && l < maxiter && st != 1) {
    l = l + 1;
    if (f.fused) {
      fused_jacobian(f, R, Vd);
    } else {
      jacobian_design(f);
      normal_equations(f, R, Vd);
    }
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
        V1 = criterion(a, b);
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

}  // namespace

InvfreqzResult invfreqz(const Md& g, const Md& w, const std::vector<Md>& rest) {
  std::vector<const Md*> values;
  values.reserve(rest.size());
  for (const Md& v : rest) values.push_back(&v);
  return fit(g, w, values.data(), values.size());
}
InvfreqzResult invfreqz(const Md& g, const Md& w, const Md& nb, const Md& na) {
  const Md* values[] = {&nb, &na};
  return fit(g, w, values, 2);
}
InvfreqzResult invfreqz(const Md& g, const Md& w, const Md& nb, const Md& na, const Md& wt) {
  const Md* values[] = {&nb, &na, &wt};
  return fit(g, w, values, 3);
}
InvfreqzResult invfreqz(const Md& g, const Md& w, const Md& nb, const Md& na, const Md& wt, const Md& iter) {
  const Md* values[] = {&nb, &na, &wt, &iter};
  return fit(g, w, values, 4);
}
InvfreqzResult invfreqz(const Md& g, const Md& w, const Md& nb, const Md& na, const Md& wt, const Md& iter,
                        const Md& tol) {
  const Md* values[] = {&nb, &na, &wt, &iter, &tol};
  return fit(g, w, values, 5);
}

}  // namespace sondrel
