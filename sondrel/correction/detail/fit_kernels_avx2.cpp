// The AVX2 build of the real fit's hot loops (see fit_kernels.h): four frequencies per
// instruction, every value as the portable loops of invfreqz.cpp compute it.
//
// This unit alone is compiled with -mavx2 -mno-fma -ffp-contract=off. It uses no inline
// function it shares with another unit (no matrix library, no standard-library algorithm):
// a shared inline function compiled here could be the copy the linker keeps for every
// caller, AVX2 instructions included. Everything but the kernels has internal linkage.
#include "sondrel/correction/detail/fit_kernels.h"

#if defined(SONDREL_FIT_AVX2_KERNELS)

#if !defined(__AVX2__) || defined(__FMA__)
#error "the fit's AVX2 kernels need -mavx2 -mno-fma -ffp-contract=off"
#endif

namespace sondrel::detail::avx2 {

namespace {

using index_t = std::ptrdiff_t;

// Four doubles, added, multiplied and divided lane by lane with ordinary IEEE rounding.
using V4 = double __attribute__((vector_size(32)));
using Mask4 = long long __attribute__((vector_size(32)));

#define SONDREL_AVX2_INLINE __attribute__((always_inline)) inline
#define SONDREL_AVX2_UNROLL _Pragma("GCC unroll 8")

// Element-wise code written once for four frequencies (V4) and for one (double).
struct FourBins {
  using T = V4;
  static SONDREL_AVX2_INLINE V4 ld(const double* p) {
    V4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  static SONDREL_AVX2_INLINE void st(double* p, const V4& v) { __builtin_memcpy(p, &v, sizeof v); }
  static SONDREL_AVX2_INLINE V4 all(double v) { return V4{v, v, v, v}; }
};
struct OneBin {
  using T = double;
  static SONDREL_AVX2_INLINE double ld(const double* p) { return *p; }
  static SONDREL_AVX2_INLINE void st(double* p, double v) { *p = v; }
  static SONDREL_AVX2_INLINE double all(double v) { return v; }
};

// body(W, j) for the frequencies j0 <= j < j1, four at a time and the rest one by one.
template <typename Body>
SONDREL_AVX2_INLINE void each_bin(index_t j0, index_t j1, Body&& body) {
  index_t j = j0;
  for (; j + 4 <= j1; j += 4) body(FourBins{}, j);
  for (; j < j1; ++j) body(OneBin{}, j);
}

// The plain quotients' test of invfreqz.cpp: |y|^2 of moderate size and both parts
// finite (x - x is 0 exactly for finite x), over many frequencies with one answer.
struct PlainCheck {
  Mask4 ok = {-1, -1, -1, -1};
  bool one_ok = true;
  SONDREL_AVX2_INLINE void add(const V4& q, const V4& r, const V4& i) {
    const V4 zero = {0, 0, 0, 0};
    ok &= (q > FourBins::all(1e-200)) & (q < FourBins::all(1e200)) & ((r - r) == zero) & ((i - i) == zero);
  }
  SONDREL_AVX2_INLINE void add(double q, double r, double i) {
    if (!(q > 1e-200 && q < 1e200 && __builtin_isfinite(r) && __builtin_isfinite(i))) one_ok = false;
  }
  bool all() const { return one_ok && ok[0] != 0 && ok[1] != 0 && ok[2] != 0 && ok[3] != 0; }
};

// The columns of OM that rows of orders NA and NB read: copied into locals when the orders
// are known at compile time, since every store into the tile could otherwise be taken to
// change the fit's own array of pointers, which would then be read again for every bin.
template <int NA, int NB>
struct Columns {
  static constexpr int count = NA + 1 > NB ? NA + 1 : NB;
  const double* r[count];
  const double* i[count];
  explicit Columns(const FitArrays& x) {
    for (int k = 0; k < count; ++k) {
      r[k] = x.omr[k];
      i[k] = x.omi[k];
    }
  }
};
template <>
struct Columns<-1, -1> {
  const double* const* r;
  const double* const* i;
  explicit Columns(const FitArrays& x) : r(x.omr), i(x.omi) {}
};

// ---- the rows of the tiles ----------------------------------------------------------------

// equation_error_rows at orders NA and NB (numerator coefficients) known at compile time,
// or the fit's own (-1); all columns of four frequencies at a time.
template <int NA, int NB>
void equation_error_rows_at(const FitArrays& x, index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
  const index_t na = NA >= 0 ? NA : x.na, nb = NB >= 0 ? NB : x.nb;
  const Columns<NA, NB> om(x);
  const double* gr = x.gr;
  const double* gi = x.gi;
  const double* wf = x.wf;
  double* out = col + first;
  if (imaginary) {
    each_bin(
        j0, j1, [=](auto W, index_t j) __attribute__((always_inline)) {
          const auto g_r = W.ld(gr + j), g_i = W.ld(gi + j), w = W.ld(wf + j);
          SONDREL_AVX2_UNROLL
          for (index_t k = 1; k <= na; ++k)
            W.st(out + (k - 1) * fit_tile_rows + j, (W.ld(om.r[k] + j) * g_i + W.ld(om.i[k] + j) * g_r) * w);
          SONDREL_AVX2_UNROLL
          for (index_t m = 1; m <= nb; ++m) W.st(out + (na + m - 1) * fit_tile_rows + j, (-W.ld(om.i[m - 1] + j)) * w);
          W.st(out + (na + nb) * fit_tile_rows + j, (-g_i) * w);
        });
  } else {
    each_bin(
        j0, j1, [=](auto W, index_t j) __attribute__((always_inline)) {
          const auto g_r = W.ld(gr + j), g_i = W.ld(gi + j), w = W.ld(wf + j);
          SONDREL_AVX2_UNROLL
          for (index_t k = 1; k <= na; ++k)
            W.st(out + (k - 1) * fit_tile_rows + j, (W.ld(om.r[k] + j) * g_r - W.ld(om.i[k] + j) * g_i) * w);
          SONDREL_AVX2_UNROLL
          for (index_t m = 1; m <= nb; ++m) W.st(out + (na + m - 1) * fit_tile_rows + j, (-W.ld(om.r[m - 1] + j)) * w);
          W.st(out + (na + nb) * fit_tile_rows + j, (-g_r) * w);
        });
  }
}

// jacobian_rows the same way.
template <int NA, int NB>
void jacobian_rows_at(const FitArrays& x, index_t j0, index_t j1, index_t first, double* col, bool imaginary) {
  const index_t na = NA >= 0 ? NA : x.na, nb = NB >= 0 ? NB : x.nb;
  const Columns<NA, NB> om(x);
  const double* wf = x.wf;
  const double* pr = x.Pr;
  const double* pi_ = x.Pi;
  const double* qr = x.Qr;
  const double* qi = x.Qi;
  const double* gc = imaginary ? x.GCi : x.GCr;
  const double* g = imaginary ? x.gi : x.gr;
  double* out = col + first;
  if (imaginary) {
    each_bin(
        j0, j1, [=](auto W, index_t j) __attribute__((always_inline)) {
          const auto w = W.ld(wf + j), q_r = W.ld(qr + j), q_i = W.ld(qi + j), p_r = W.ld(pr + j), p_i = W.ld(pi_ + j);
          SONDREL_AVX2_UNROLL
          for (index_t k = 1; k <= na; ++k) {
            const auto o_r = W.ld(om.r[k] + j), o_i = W.ld(om.i[k] + j);
            W.st(out + (k - 1) * fit_tile_rows + j, (-(o_r * q_i + o_i * q_r)) * w);
          }
          SONDREL_AVX2_UNROLL
          for (index_t m = 1; m <= nb; ++m) {
            const auto o_r = W.ld(om.r[m - 1] + j), o_i = W.ld(om.i[m - 1] + j);
            W.st(out + (na + m - 1) * fit_tile_rows + j, (o_r * p_i + o_i * p_r) * w);
          }
          W.st(out + (na + nb) * fit_tile_rows + j, (W.ld(gc + j) - W.ld(g + j)) * w);
        });
  } else {
    each_bin(
        j0, j1, [=](auto W, index_t j) __attribute__((always_inline)) {
          const auto w = W.ld(wf + j), q_r = W.ld(qr + j), q_i = W.ld(qi + j), p_r = W.ld(pr + j), p_i = W.ld(pi_ + j);
          SONDREL_AVX2_UNROLL
          for (index_t k = 1; k <= na; ++k) {
            const auto o_r = W.ld(om.r[k] + j), o_i = W.ld(om.i[k] + j);
            W.st(out + (k - 1) * fit_tile_rows + j, (-(o_r * q_r - o_i * q_i)) * w);
          }
          SONDREL_AVX2_UNROLL
          for (index_t m = 1; m <= nb; ++m) {
            const auto o_r = W.ld(om.r[m - 1] + j), o_i = W.ld(om.i[m - 1] + j);
            W.st(out + (na + m - 1) * fit_tile_rows + j, (o_r * p_r - o_i * p_i) * w);
          }
          W.st(out + (na + nb) * fit_tile_rows + j, (W.ld(gc + j) - W.ld(g + j)) * w);
        });
  }
}

// ---- the sums of the tiles ----------------------------------------------------------------

// The sums of one column with the partners 0..Q-1 over `count` tile rows (a multiple of
// 4): each four-lane accumulator is the two two-lane packets lo and hi of the sum.
template <int Q>
SONDREL_AVX2_INLINE void add_partners(const double* x, const double* const* ys, double* const* sums, index_t count) {
  V4 acc[Q];
  SONDREL_AVX2_UNROLL
  for (int q = 0; q < Q; ++q) acc[q] = FourBins::ld(sums[q]);
  for (index_t i = 0; i < count; i += 4) {
    const V4 xi = FourBins::ld(x + i);
    SONDREL_AVX2_UNROLL
    for (int q = 0; q < Q; ++q) acc[q] += xi * FourBins::ld(ys[q] + i);
  }
  SONDREL_AVX2_UNROLL
  for (int q = 0; q < Q; ++q) FourBins::st(sums[q], acc[q]);
}

// ---- the evaluation -----------------------------------------------------------------------

// The model's coefficients and the columns of OM they multiply: locals at term counts
// known at compile time (as Columns), the caller's arrays otherwise (AT = BT = 0).
template <int AT, int BT>
struct Model {
  static constexpr int terms = AT > BT ? AT : BT;
  static constexpr index_t a_terms = AT, b_terms = BT;
  double a[AT], b[BT];
  double a0i, b0i;
  const double* omr[terms];
  const double* omi[terms];
  Model(const FitArrays& x, const RealCoefficients& c) : a0i(c.a0i), b0i(c.b0i) {
    for (int k = 0; k < AT; ++k) a[k] = c.a[k];
    for (int k = 0; k < BT; ++k) b[k] = c.b[k];
    for (int k = 0; k < terms; ++k) {
      omr[k] = x.omr[k];
      omi[k] = x.omi[k];
    }
  }
};
template <>
struct Model<0, 0> {
  index_t a_terms, b_terms;
  const double* a;
  const double* b;
  double a0i, b0i;
  const double* const* omr;
  const double* const* omi;
  Model(const FitArrays& x, const RealCoefficients& c)
      : a_terms(c.a_terms), b_terms(c.b_terms), a(c.a), b(c.b), a0i(c.a0i), b0i(c.b0i), omr(x.omr), omi(x.omi) {}
};

// A and B at frequency j (and the three after it), every term added as add_term adds it:
// the first term starts the sum, each further term c(k) OM(k+1, j) with a real c(k).
template <typename Mo, typename W>
SONDREL_AVX2_INLINE void polynomials(W, const Mo& m, index_t j, typename W::T& ar, typename W::T& ai, typename W::T& br,
                                     typename W::T& bi) {
  ar = W::all(m.a[0]);
  ai = W::all(m.a0i);
  SONDREL_AVX2_UNROLL
  for (index_t k = 1; k < m.a_terms; ++k) {
    const auto ck = W::all(m.a[k]);
    ar = ar + W::ld(m.omr[k] + j) * ck;
    ai = ai + W::ld(m.omi[k] + j) * ck;
  }
  br = W::all(m.b[0]);
  bi = W::all(m.b0i);
  SONDREL_AVX2_UNROLL
  for (index_t k = 1; k < m.b_terms; ++k) {
    const auto ck = W::all(m.b[k]);
    br = br + W::ld(m.omr[k] + j) * ck;
    bi = bi + W::ld(m.omi[k] + j) * ck;
  }
}

// GC = B/A with the plain quotients, A, |A|^2 and GC stored, and the criterion's term
// ((GC - g) wf)^2 summed over both parts, at frequency j (and the three after it).
template <typename Mo, typename W>
SONDREL_AVX2_INLINE typename W::T model_bins(W w_, const Mo& m, const FitArrays& x, index_t j, PlainCheck& plain) {
  typename W::T ar, ai, br, bi;
  polynomials(w_, m, j, ar, ai, br, bi);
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

// The four lanes of the criterion over the first 4 floor(L/4) frequencies, then the
// last ones alone, finished as detail::finish_sum finishes: lanes 0 + 2 and 1 + 3, a
// remaining pair added to those, the two added, a last odd term added to that.
template <int AT, int BT>
// (The arrays are taken by value: a local copy, which no store into the arrays can change.)
bool evaluate_at(const FitArrays x, const RealCoefficients& c, double* criterion) {
  const Model<AT, BT> m(x, c);
  const index_t L = x.L, blocks = L - L % 4;
  PlainCheck plain;
  V4 s = FourBins::all(-0.0);
  for (index_t j = 0; j < blocks; j += 4) s += model_bins(FourBins{}, m, x, j, plain);
  double rest[3] = {0, 0, 0};
  for (index_t j = blocks; j < L; ++j) rest[j - blocks] = model_bins(OneBin{}, m, x, j, plain);
  if (!plain.all()) return false;
  double p0 = s[0] + s[2], p1 = s[1] + s[3];
  const index_t r = L % 4;
  if (r >= 2) {
    p0 = p0 + rest[0];
    p1 = p1 + rest[1];
  }
  double v = p0 + p1;
  if (r == 1 || r == 3) v = v + rest[r - 1];
  *criterion = v;
  return true;
}

}  // namespace

void equation_error_rows(const FitArrays& x, index_t j0, index_t j1, index_t first, double* tile, bool imaginary) {
  if (x.na == 2 && x.nb == 3)
    equation_error_rows_at<2, 3>(x, j0, j1, first, tile, imaginary);
  else
    equation_error_rows_at<-1, -1>(x, j0, j1, first, tile, imaginary);
}

void jacobian_rows(const FitArrays& x, index_t j0, index_t j1, index_t first, double* tile, bool imaginary) {
  if (x.na == 2 && x.nb == 3)
    jacobian_rows_at<2, 3>(x, j0, j1, first, tile, imaginary);
  else
    jacobian_rows_at<-1, -1>(x, j0, j1, first, tile, imaginary);
}

void add_tile(const double* tile, index_t n, double* sums, index_t count) {
  for (index_t k = 0; k < n; ++k) {
    const double* x = tile + k * fit_tile_rows;
    // The partners of column k: columns 0..k, then Sy; up to seven in one pass over x
    // (seven accumulators and the loads stay in the sixteen registers).
    index_t next = 0;
    while (next <= k + 1) {
      const double* ys[7];
      double* s[7];
      int q = 0;
      for (; q < 7 && next <= k + 1; ++q, ++next) {
        const bool y = next == k + 1;
        ys[q] = tile + (y ? n : next) * fit_tile_rows;
        s[q] = sums + 4 * (y ? n * (n + 1) / 2 + k : k * (k + 1) / 2 + next);
      }
      switch (q) {
        case 1:
          add_partners<1>(x, ys, s, count);
          break;
        case 2:
          add_partners<2>(x, ys, s, count);
          break;
        case 3:
          add_partners<3>(x, ys, s, count);
          break;
        case 4:
          add_partners<4>(x, ys, s, count);
          break;
        case 5:
          add_partners<5>(x, ys, s, count);
          break;
        case 6:
          add_partners<6>(x, ys, s, count);
          break;
        default:
          add_partners<7>(x, ys, s, count);
          break;
      }
    }
  }
}

bool jacobian_factors(const FitArrays& x) {
  const double* ar = x.Ar;
  const double* ai = x.Ai;
  const double* q = x.qA;
  const double* gcr = x.GCr;
  const double* gci = x.GCi;
  double* pr = x.Pr;
  double* pi_ = x.Pi;
  double* qr = x.Qr;
  double* qi = x.Qi;
  PlainCheck plain;
  each_bin(
      0, x.L, [ =, &plain ](auto W, index_t j) __attribute__((always_inline)) {
        const auto qj = W.ld(q + j);
        const auto p_r = W.ld(ar + j) / qj, p_i = (-W.ld(ai + j)) / qj;
        plain.add(qj, p_r, p_i);
        W.st(pr + j, p_r);
        W.st(pi_ + j, p_i);
        const auto c_r = W.ld(gcr + j), c_i = W.ld(gci + j);
        W.st(qr + j, c_r * p_r - c_i * p_i);
        W.st(qi + j, c_r * p_i + c_i * p_r);
      });
  return plain.all();
}

bool evaluate(const FitArrays& x, const RealCoefficients& c, double* criterion) {
  if (c.a_terms == 3 && c.b_terms == 3) return evaluate_at<3, 3>(x, c, criterion);
  return evaluate_at<0, 0>(x, c, criterion);
}

}  // namespace sondrel::detail::avx2

#else  // no kernels in this build: avx2_fit_kernels_available() is false, and none of these runs

#include <cstdlib>

namespace sondrel::detail::avx2 {
void equation_error_rows(const FitArrays&, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t, double*, bool) {
  std::abort();
}
void jacobian_rows(const FitArrays&, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t, double*, bool) { std::abort(); }
void add_tile(const double*, std::ptrdiff_t, double*, std::ptrdiff_t) { std::abort(); }
bool jacobian_factors(const FitArrays&) { std::abort(); }
bool evaluate(const FitArrays&, const RealCoefficients&, double*) { std::abort(); }
}  // namespace sondrel::detail::avx2

#endif  // SONDREL_FIT_AVX2_KERNELS
