#include "sondrel/analysis/idealtf.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
#include "sondrel/frame/complex_steps.h"
#include "sondrel/frame/detail/parallel_parts.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

// freqz(b, a, f, Fs) of both roll-off filters at the same frequencies, multiplied: the
// numbers of steps 2 and 4, with exp(i w) formed once and no temporaries.
bool direct_response(const M<double>& f, const M<double>& Fs) {
  return f.numel() != 1 && !f.is_complex() && Fs.numel() == 1 && !Fs.is_complex() && !Fs.is_text();
}

// A user curve that interp1 takes without complaint: real vectors of the same length, at
// least two points, strictly increasing breakpoints.
bool plain_curve(const M<double>& IdealF, const M<double>& IdealA) {
  if (IdealF.is_complex() || IdealA.is_complex() || !IdealF.is_vector() || !IdealA.is_vector() ||
      IdealF.numel() != IdealA.numel() || IdealF.numel() < 2)
    return false;
  const double* x = IdealF.re_data();
  for (index_t k = 1; k < IdealF.numel(); ++k)
    if (!(x[k] > x[k - 1])) return false;
  return true;
}

// One roll-off filter as freqz evaluates it on a frequency list: both coefficient rows
// real and padded with zeros to the longer length.
struct PaddedFilter {
  std::vector<double> b, a;
};

bool real_design(const ButterResult& d) {
  return !d.num.is_complex() && !d.den.is_complex() && d.num.is_vector() && d.den.is_vector() && !d.num.isempty() &&
         !d.den.isempty();
}

PaddedFilter padded(const ButterResult& d) {
  const std::size_t len = static_cast<std::size_t>(std::max(d.num.numel(), d.den.numel()));
  PaddedFilter p{std::vector<double>(d.num.re_data(), d.num.re_data() + d.num.numel()),
                 std::vector<double>(d.den.re_data(), d.den.re_data() + d.den.numel())};
  p.b.resize(len, 0.0);
  p.a.resize(len, 0.0);
  return p;
}

// The bins are formed in blocks: each step runs over the whole block before the next
// (the bins are independent, so the processor overlaps them, where one chain per bin
// would wait on each division in turn), and a block's values stay in the fastest cache.
constexpr std::size_t block = 256;

// Complex values of one block as separate real and imaginary parts.
struct Parts {
  double re[block], im[block];
};

// polyval(c, s) at the block's points in freqz's order of operations: y = c1, then
// y = y*s + cj, the real coefficients taken as complex numbers with a zero imaginary
// part, each product as the complex operator forms it. Where a value comes out with a
// NaN part, a product on the way may have been one the operator completes otherwise
// (recovering an infinity): that point is formed again with the operators themselves.
// Two bins at once: each lane is the scalar expression, operation for operation.
using Pair = double __attribute__((vector_size(16)));
// Lanes of a Pair as all-ones (true) or zero bits, as the comparisons give them.
using Mask = decltype(Pair{} < Pair{});

// Returns whether a value has a NaN part.
template <std::size_t L>
bool horner_fixed(const double* c, const Parts& s, std::size_t n, Parts& y) {
  std::size_t k = 0;
  Mask nan_lanes = {0, 0};
  bool nan_tail = false;
  for (; k + 2 <= n; k += 2) {
    Pair sr, si;
    std::memcpy(&sr, &s.re[k], sizeof sr);
    std::memcpy(&si, &s.im[k], sizeof si);
    Pair ar = {c[0], c[0]}, ai = {0.0, 0.0};
#pragma GCC unroll 8
    for (std::size_t j = 1; j < L; ++j) {
      const Pair re = ar * sr - ai * si, im = ar * si + ai * sr;
      ar = re + c[j];
      ai = im + 0.0;
    }
    nan_lanes |= (ar != ar) | (ai != ai);
    std::memcpy(&y.re[k], &ar, sizeof ar);
    std::memcpy(&y.im[k], &ai, sizeof ai);
  }
  for (; k < n; ++k) {
    double ar = c[0], ai = 0.0;
    for (std::size_t j = 1; j < L; ++j) {
      const double re = ar * s.re[k] - ai * s.im[k], im = ar * s.im[k] + ai * s.re[k];
      ar = re + c[j];
      ai = im + 0.0;
    }
    nan_tail = nan_tail || std::isnan(ar) || std::isnan(ai);
    y.re[k] = ar;
    y.im[k] = ai;
  }
  return nan_tail || nan_lanes[0] != 0 || nan_lanes[1] != 0;
}

void horner_any(const std::vector<double>& c, const Parts& s, std::size_t n, Parts& y) {
  for (std::size_t k = 0; k < n; ++k) {
    double ar = c[0], ai = 0.0;
    for (std::size_t j = 1; j < c.size(); ++j) {
      const double re = ar * s.re[k] - ai * s.im[k], im = ar * s.im[k] + ai * s.re[k];
      ar = re + c[j];
      ai = im + 0.0;
    }
    y.re[k] = ar;
    y.im[k] = ai;
  }
}

void horner_block(const std::vector<double>& c, const Parts& s, std::size_t n, Parts& y) {
  bool any_nan = false;
  if (c.size() == 3) {
    any_nan = horner_fixed<3>(c.data(), s, n, y);
  } else if (c.size() == 5) {
    any_nan = horner_fixed<5>(c.data(), s, n, y);
  } else {
    horner_any(c, s, n, y);
    for (std::size_t k = 0; k < n && !any_nan; ++k) any_nan = std::isnan(y.re[k]) || std::isnan(y.im[k]);
  }
  if (!any_nan) return;
  for (std::size_t k = 0; k < n; ++k) {
    if (!std::isnan(y.re[k]) && !std::isnan(y.im[k])) continue;
    const cplx z(s.re[k], s.im[k]);
    cplx v(c[0], 0.0);
    for (std::size_t j = 1; j < c.size(); ++j) v = v * z + cplx(c[j], 0.0);
    y.re[k] = v.real();
    y.im[k] = v.imag();
  }
}

inline Pair select(Mask m, Pair yes, Pair no) {
  return std::bit_cast<Pair>((m & std::bit_cast<Mask>(yes)) | (~m & std::bit_cast<Mask>(no)));
}

inline Pair magnitude(Pair x) {
  const Mask sign_off = {0x7fffffffffffffff, 0x7fffffffffffffff};
  return std::bit_cast<Pair>(std::bit_cast<Mask>(x) & sign_off);
}

// Lanes whose magnitude lies in [1e-75, 1e75] (with zero too where allowed).
inline Mask moderate_lanes(Pair x, bool zero_too) {
  const Pair m = magnitude(x);
  const Mask in_range = (m >= 1e-75) & (m <= 1e75);
  return zero_too ? (in_range | (m == 0.0)) : in_range;
}

// x/y as the complex division forms it, for two bins whose parts are all within the
// range of detail::quotient's written-out division and whose divisor has two nonzero
// parts (the lanes' ratio is then never 0): each lane divides by the larger part of its
// divisor. Returns false, computing nothing, when a lane is outside that case.
inline bool divide_pair(Pair a, Pair b, Pair c, Pair d, Pair& x, Pair& y) {
  const Mask fit =
      moderate_lanes(a, true) & moderate_lanes(b, true) & moderate_lanes(c, false) & moderate_lanes(d, false);
  if (!(fit[0] && fit[1])) return false;
  const Mask c_smaller = magnitude(c) < magnitude(d);
  const Pair small = select(c_smaller, c, d), large = select(c_smaller, d, c);
  const Pair u = select(c_smaller, a, b), v = select(c_smaller, b, a);
  const Pair ratio = small / large, denom = small * ratio + large;
  x = (u * ratio + v) / denom;
  y = select(c_smaller, v * ratio - u, u - v * ratio) / denom;
  return true;
}

// B(s)/A(s) at the block's points as freqz divides: a real divisor divides both parts,
// a complex one goes through the complex division.
void response_block(const PaddedFilter& h, const Parts& s, std::size_t n, Parts& out) {
  Parts den;
  horner_block(h.b, s, n, out);
  horner_block(h.a, s, n, den);
  const auto divide_one = [&](std::size_t k) {
    const double yr = den.re[k], yi = den.im[k];
    if (yi == 0.0) {
      out.re[k] = out.re[k] / yr;
      out.im[k] = out.im[k] / yr;
    } else {
      const cplx v = detail::quotient(cplx(out.re[k], out.im[k]), cplx(yr, yi));
      out.re[k] = v.real();
      out.im[k] = v.imag();
    }
  };
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) {
    Pair a, b, c, d, x, y;
    std::memcpy(&a, &out.re[k], sizeof a);
    std::memcpy(&b, &out.im[k], sizeof b);
    std::memcpy(&c, &den.re[k], sizeof c);
    std::memcpy(&d, &den.im[k], sizeof d);
    if (divide_pair(a, b, c, d, x, y)) {
      std::memcpy(&out.re[k], &x, sizeof x);
      std::memcpy(&out.im[k], &y, sizeof y);
    } else {
      divide_one(k);
      divide_one(k + 1);
    }
  }
  for (; k < n; ++k) divide_one(k);
}

// The user curve in dB at q: interp1's linear interpolation (the last breakpoint at or
// below q, y0 + t (y1 - y0); NaN outside the breakpoints).
inline double curve_db(const double* x, const double* y, index_t n, double q) {
  if (!(q >= x[0] && q <= x[n - 1])) return std::nan("");
  index_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const index_t mid = (lo + hi + 2) / 2 - 1;  // interp1's (lo + hi)/2 on positions from 1
    if (x[mid] <= q)
      lo = mid;
    else
      hi = mid;
  }
  const double t = (q - x[lo]) / (x[lo + 1] - x[lo]);
  return y[lo] + t * (y[lo + 1] - y[lo]);
}

// 10^(level/20) bin by bin, the power taken again only when its argument changes (a
// flat stretch of the curve gives the same argument bin after bin, the default flat
// curve everywhere).
class CurveGain {
 public:
  double at(double level_db) {
    const double exponent = level_db / 20;
    if (!known_ || std::bit_cast<std::uint64_t>(exponent) != std::bit_cast<std::uint64_t>(exponent_)) {
      gain_ = std::pow(10.0, exponent);
      exponent_ = exponent;
      known_ = true;
    }
    return gain_;
  }

 private:
  double exponent_ = 0, gain_ = 0;
  bool known_ = false;
};

// Steps 2 and 4 to 7 for a real frequency list and a plain curve, with the operations
// of the whole-matrix steps at every bin: exp(i w) as freqz forms it, both roll-off
// responses and their product, the curve's gain and the magnitude.
M<double> rolled_off_curve(const M<double>& f, double Fs, const PaddedFilter& h2, const PaddedFilter& h4,
                           const M<double>& IdealF, const M<double>& IdealA) {
  const double* x = IdealF.re_data();
  const double* y = IdealA.re_data();
  const index_t n = IdealF.numel();
  const double* q = f.re_data();
  M<double> out = M<double>::uninitialised(f.rows(), f.cols());
  double* o = out.re_data();
  const std::size_t bins = static_cast<std::size_t>(f.numel());
  const std::size_t blocks = (bins + block - 1) / block;
  // The bins are independent: a long grid is shared out in runs of whole blocks, each
  // part with its own buffers and power (the same numbers on any thread).
  const int parts = detail::parts_for(static_cast<long>(bins));
  detail::run_parts(parts, [&](int part) {
    CurveGain gain;
    Parts s, r2, r4;
    const detail::PartRange run = detail::part_range(blocks, part, parts);
    for (std::size_t first = run.first * block; first < std::min(bins, run.last * block); first += block) {
      const std::size_t m = std::min(block, bins - first);
      const double* qb = q + first;
      double* ob = o + first;
      for (std::size_t k = 0; k < m; ++k) {
        const double w = 2 * pi * qb[k] / Fs;
        if (std::isfinite(w)) {
          sin_cos(w, s.im[k], s.re[k]);
        } else {
          const cplx e = std::exp(i_unit * cplx(w, 0.0));
          s.re[k] = e.real();
          s.im[k] = e.imag();
        }
      }
      response_block(h2, s, m, r2);
      response_block(h4, s, m, r4);
      for (std::size_t k = 0; k < m; ++k) ob[k] = gain.at(curve_db(x, y, n, qb[k]));
      for (std::size_t k = 0; k < m; ++k) {
        const cplx h = detail::product(cplx(r2.re[k], r2.im[k]), cplx(r4.re[k], r4.im[k]));
        ob[k] = std::abs(detail::product(h, cplx(ob[k], 0.0)));
      }
    }
  });
  return out;
}

}  // namespace

M<double> IdealTF(const M<double>& CornerF, const M<double>& Fs, const M<double>& f, const M<double>& IdealF,
                  const M<double>& IdealA) {
  Routine r("math/IdealTF", 5, 1);
  const M<double> high = M<double>::text("high");
  // Without tracing, where freqz's own entries would show, the two responses are formed
  // directly (the same numbers as the two freqz calls and their product).
  const bool direct = !tracing() && direct_response(f, Fs);
  r.step(1);
  set_argcounts(3, 2);
  const ButterResult first = butter(2, CornerF / (Fs / 2), {high});
  if (direct && plain_curve(IdealF, IdealA)) {
    // Both designs first (freqz raises nothing on this path), then every bin at once.
    r.step(2);
    r.step(3);
    set_argcounts(3, 2);
    const ButterResult second = butter(4, 0.5 * CornerF / (Fs / 2), {high});
    if (real_design(first) && real_design(second)) {
      r.step(4);
      r.step(5);
      r.step(6);
      r.step(7);
      return rolled_off_curve(f, Fs.scalar(), padded(first), padded(second), IdealF, IdealA);
    }
  }
  M<double> BITF1 = first.num, AITF1 = first.den;
  r.step(2);
  M<double> ITF1;
  std::vector<cplx> points;
  if (direct) {
    points = detail::unit_circle_points(f, Fs.scalar());
    ITF1 = M<double>::complex_zeros(f.rows(), f.cols());
    detail::response_at_points(BITF1, AITF1, points, ITF1.cx_data());
  } else {
    set_argcounts(4, 1);
    ITF1 = freqz(BITF1, AITF1, f, Fs);
  }
  r.step(3);
  set_argcounts(3, 2);
  ButterResult design = butter(4, 0.5 * CornerF / (Fs / 2), {high});
  BITF1 = design.num;
  AITF1 = design.den;
  r.step(4);
  if (direct) {
    std::vector<cplx> h4(points.size());
    detail::response_at_points(BITF1, AITF1, points, h4.data());
    cplx* h = ITF1.cx_data();
    for (std::size_t k = 0; k < h4.size(); ++k) h[k] = h[k] * h4[k];
  } else {
    set_argcounts(4, 1);
    ITF1 = times(ITF1, freqz(BITF1, AITF1, f, Fs));
  }
  r.step(5);
  M<double> ITF2 = interp1(IdealF, IdealA, f, "linear");
  r.step(6);
  ITF2 = power(10.0, ITF2 / 20);
  r.step(7);
  return abs(times(ITF1, ITF2));
}

}  // namespace sondrel
