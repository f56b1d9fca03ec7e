#include "sondrel/analysis/transferfunction.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "sondrel/analysis/hanning.h"
#include "sondrel/frame/budget.h"
#include "sondrel/frame/detail/parallel_parts.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

// A longer gate's sum costs a multiply-add per sample: parts of fewer than about 16,000
// samples (parts_for's 512 items of 32) do not pay for a helper's waking.
constexpr long samples_per_item = 32;

// A weight count for ones()/zeros(): an integer; a negative count gives no weights (so
// that a gate too long for the response shows as the size error of the product).
index_t weight_count(double v, const char* op) {
  if (v != std::floor(v) || !std::isfinite(v)) raise(sprintf("%s: the size must be an integer, not %g.", op, v));
  check_budget("transferfunction", "the gate of xmin and xmax", v, static_cast<double>(budget::max_signal_samples),
               "samples");
  return v < 0 ? 0 : static_cast<index_t>(v);
}

// exp(-j*2*pi*m/N), m = 0..N-1. Only the first eighth (or half) is evaluated; the rest
// follows by exact symmetries (swaps and sign changes).
std::vector<cplx> twiddles(index_t N) {
  std::vector<cplx> t(static_cast<std::size_t>(N));
  auto at = [&t](index_t m) -> cplx& { return t[static_cast<std::size_t>(m)]; };
  auto direct = [N](index_t m) {
    const double a = 2 * pi * static_cast<double>(m) / static_cast<double>(N);
    return cplx(std::cos(a), -std::sin(a));
  };
  if (N % 8 == 0) {
    const index_t q = N / 4, o = N / 8;
    for (index_t m = 0; m <= o; ++m) at(m) = direct(m);
    for (index_t m = 0; m < o; ++m) at(q - m) = cplx(-at(m).imag(), -at(m).real());         // pi/2 - a
    for (index_t m = q + 1; m < N; ++m) at(m) = cplx(at(m - q).imag(), -at(m - q).real());  // a + pi/2
  } else {
    for (index_t m = 0; 2 * m <= N; ++m) at(m) = direct(m);
    for (index_t m = 1; 2 * m < N; ++m) at(N - m) = std::conj(at(m));
  }
  return t;
}

// twiddles(N), made once per length on each thread and shared: every analysis of a design
// takes the same length, and the values are the same however often they are made.
std::shared_ptr<const std::vector<cplx>> twiddles_of(index_t N) {
  thread_local index_t kept_n = -1;
  thread_local std::shared_ptr<const std::vector<cplx>> kept;
  if (!kept || kept_n != N) {
    kept = std::make_shared<const std::vector<cplx>>(twiddles(N));
    kept_n = N;
  }
  return kept;
}

// g(k) = y(k) * h(k), k = 1..X, with h(k) = 0.5*(1 - cos(2*pi*(X+k)/(2X+1))) the falling
// half of hanning(2X). The cosine of each angle a + i*d comes from the exactly rounded
// cos and sin of a block start a and of the offsets i*d (i < 64): two roundings from
// the formula's value, at a small part of the cost of a cosine per sample.
template <typename T>
void taper(index_t X, const T* y, T* g) {
  constexpr index_t block = 64;
  const double den = 2 * static_cast<double>(X) + 1;
  double c[block], s[block];
  const index_t offsets = std::min(block, X);
  for (index_t i = 0; i < offsets; ++i) {
    const double d = 2 * pi * static_cast<double>(i) / den;
    c[i] = std::cos(d);
    s[i] = std::sin(d);
  }
  for (index_t k0 = 1; k0 <= X; k0 += block) {
    const double a = 2 * pi * static_cast<double>(X + k0) / den;
    const double ca = std::cos(a), sa = std::sin(a);
    const index_t n = std::min(block, X - k0 + 1);
    const T* yb = y + (k0 - 1);
    T* gb = g + (k0 - 1);
    for (index_t i = 0; i < n; ++i) gb[i] = yb[i] * (0.5 * (1 - (ca * c[i] - sa * s[i])));
  }
}

bool finite_sample(double v) { return std::isfinite(v); }
bool finite_sample(const cplx& v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

template <typename T>
bool all_finite(const T* y, index_t N) {
  return std::all_of(y, y + N, [](const T& v) { return finite_sample(v); });
}

// The bins of the longer gates over one response, as single-bin sums. The twiddles are
// made once; the gated samples are kept while consecutive bins share a gate length (the
// capped lengths of the lowest bins).
template <typename T>
class LongerGates {
 public:
  // `tw` is twiddles(N); `finite` whether every sample of the response is finite.
  LongerGates(const T* impulse, index_t N, index_t xmin, std::shared_ptr<const std::vector<cplx>> tw, bool finite)
      : y_(impulse), N_(N), xmin_(xmin), tw_(std::move(tw)), all_finite_(finite) {}

  // Bin J of the transform of the gated response for taper length X.
  cplx bin(index_t J, index_t X) {
    // With every sample finite, the samples before xmin are zeros and those after the
    // taper are multiplied by 0: only xmin .. xmin+X count. Otherwise every sample does,
    // so that a non-finite product reaches the bin as it reaches the full transform.
    const index_t lo = all_finite_ ? xmin_ : 1, hi = all_finite_ ? xmin_ + X : N_;
    if (X != gated_X_) gate(X, lo, hi);
    const index_t step = (J - 1) % N_;
    const index_t start = static_cast<index_t>((static_cast<long long>(J - 1) * (lo - 1)) % N_);
    return dot(step, start, hi - lo + 1);
  }

 private:
  // g = Impulse(lo..hi) .* win(lo..hi) for the gate of taper length X: weight 1 up to
  // xmin, the taper over the next X samples, 0 after.
  void gate(index_t X, index_t lo, index_t hi) {
    g_.resize(static_cast<std::size_t>(hi - lo + 1));
    T* g = g_.data();  // g[n - lo] for the 1-based sample n
    for (index_t n = lo; n <= xmin_; ++n) g[n - lo] = y_[n - 1];
    taper(X, y_ + xmin_, g + (xmin_ + 1 - lo));
    for (index_t n = xmin_ + X + 1; n <= hi; ++n) g[n - lo] = y_[n - 1] * 0.0;
    gated_X_ = X;
  }

  // sum(g(n) * tw(mod(start + (n-1)*step, N))) over n = 1..count, in four interleaved
  // partial sums (independent chains of additions).
  cplx dot(index_t step, index_t start, index_t count) const {
    const cplx* tw = tw_->data();
    const T* g = g_.data();
    auto advance = [this, step](index_t i) { return i + step >= N_ ? i + step - N_ : i + step; };
    cplx s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    index_t i0 = start, i1 = advance(i0), i2 = advance(i1), i3 = advance(i2);
    const index_t step4 = (4 * step) % N_;
    auto advance4 = [this, step4](index_t i) { return i + step4 >= N_ ? i + step4 - N_ : i + step4; };
    index_t n = 0;
    for (; n + 4 <= count; n += 4) {
      s0 += g[n] * tw[i0];
      s1 += g[n + 1] * tw[i1];
      s2 += g[n + 2] * tw[i2];
      s3 += g[n + 3] * tw[i3];
      i0 = advance4(i0);
      i1 = advance4(i1);
      i2 = advance4(i2);
      i3 = advance4(i3);
    }
    for (; n < count; ++n) {
      s0 += g[n] * tw[i0];
      i0 = advance(i0);
    }
    return (s0 + s1) + (s2 + s3);
  }

  const T* y_;
  index_t N_, xmin_;
  std::shared_ptr<const std::vector<cplx>> tw_;
  bool all_finite_;
  index_t gated_X_ = -1;
  std::vector<T> g_;
};

// Steps 6.1 to 6.4 for J = I-1 down to 2: bin J of TF from its longer gate. The gate
// lengths and their errors come first, in that order; the sums, each a function of its
// bin and length alone, then go out in parts of about equal work (runs of consecutive
// bins, each with its own gated samples), so that the bins are the same on any thread.
template <typename T>
void longer_gate_bins(const T* impulse, index_t N, index_t xmin, index_t I, double Fs, const M<double>& f,
                      std::vector<cplx>& TF, Routine& r) {
  if (I <= 2) return;
  std::vector<index_t> length(static_cast<std::size_t>(I));  // length[J]: bin J's taper length X
  for (index_t J = I - 1; J >= 2; --J) {
    r.step(6);
    double X = std::round(Fs * 1.8 / (f(J) * 0.22));
    X = std::fmin(X, static_cast<double>(N - 1 - xmin));  // a NaN length takes the cap, as min does
    if (X < 0) {
      // The gate's window: hanning's own error for a negative length.
      set_argcounts(1, 1);
      (void)hanning(2 * X);
    }
    // Bin J of an N-point transform: past N, the transform's index error.
    if (J > N) (void)M<double>::complex_zeros(N, 1)(Sel(J));
    // Assignment past the end grows the spectrum.
    if (static_cast<std::size_t>(J) > TF.size()) TF.resize(static_cast<std::size_t>(J), 0.0);
    length[static_cast<std::size_t>(J)] = static_cast<index_t>(X);
  }
  const std::shared_ptr<const std::vector<cplx>> tw = twiddles_of(N);
  const bool finite = all_finite(impulse, N);
  // The work up to each bin, from bin I-1 down: each bin's sum, and its gating where the
  // length changes.
  std::vector<long> work(static_cast<std::size_t>(I) + 1, 0);  // work[J]: bins I-1 .. J
  for (index_t J = I - 1; J >= 2; --J) {
    const index_t X = length[static_cast<std::size_t>(J)];
    const bool gates = J == I - 1 || X != length[static_cast<std::size_t>(J + 1)];
    work[static_cast<std::size_t>(J)] = work[static_cast<std::size_t>(J + 1)] + (finite ? X + 1 : N) + (gates ? X : 0);
  }
  const long total = work[2];
  const int parts = detail::parts_for(total / samples_per_item);
  // Part k takes the bins whose work so far ends in its share: (k/parts, (k+1)/parts].
  std::vector<index_t> first(static_cast<std::size_t>(parts) + 1);  // part k: bins first[k] down to first[k+1]+1
  first[0] = I - 1;
  for (int k = 1; k < parts; ++k) {
    const long share = total * k / parts;
    index_t J = first[static_cast<std::size_t>(k - 1)];
    while (J >= 2 && work[static_cast<std::size_t>(J)] <= share) --J;
    first[static_cast<std::size_t>(k)] = J;
  }
  first[static_cast<std::size_t>(parts)] = 1;
  cplx* bins = TF.data();
  detail::run_parts(parts, [&](int k) {
    LongerGates<T> gates(impulse, N, xmin, tw, finite);
    for (index_t J = first[static_cast<std::size_t>(k)]; J > first[static_cast<std::size_t>(k) + 1]; --J)
      bins[J - 1] = gates.bin(J, length[static_cast<std::size_t>(J)]);
  });
}

}  // namespace

namespace detail {

Band smoothing_band(index_t I) {
  static const double down = std::pow(2.0, -1.0 / 6), up = std::pow(2.0, 1.0 / 6);
  const double i = static_cast<double>(I);
  return {static_cast<index_t>(std::round(i * down)),
          std::min(static_cast<index_t>(std::round(i * up)), smoothing_top)};
}

void smooth_bands(const double* TF, double* TF2, index_t len) {
  std::copy(TF, TF + len, TF2);
  const index_t top = smoothing_top;
  // Values so large that their running sum could overflow are scaled down by a power
  // of two first (exact, and undone at the end). The sums are double-double, so a
  // band's sum keeps its digits however much larger the sum of the bins before it is.
  double largest = 0;
  for (index_t k = 0; k < top; ++k)
    if (std::isfinite(TF[k])) largest = std::max(largest, std::abs(TF[k]));
  const int e = largest > 0x1p1000 ? std::ilogb(largest) : 0;
  const double down = std::ldexp(1.0, -e), up = std::ldexp(1.0, e);
  std::vector<double> hi(static_cast<std::size_t>(top + 1)), lo(hi.size());
  std::vector<index_t> nans(hi.size()), pos(hi.size()), neg(hi.size());
  double s = 0, c = 0;
  index_t cn = 0, cp = 0, cm = 0;
  for (index_t k = 1; k <= top; ++k) {
    const double v = TF[k - 1];
    if (std::isnan(v))
      ++cn;
    else if (v == INFINITY)
      ++cp;
    else if (v == -INFINITY)
      ++cm;
    else {
      const double x = v * down;
      const double t = s + x, bb = t - s;
      c += (s - (t - bb)) + (x - bb);
      s = t;
    }
    const auto at = static_cast<std::size_t>(k);
    hi[at] = s;
    lo[at] = c;
    nans[at] = cn;
    pos[at] = cp;
    neg[at] = cm;
  }
  for (index_t I = 2; I <= top; ++I) {
    const Band b = smoothing_band(I);
    const auto a = static_cast<std::size_t>(b.Istart - 1), z = static_cast<std::size_t>(b.Iend);
    const double count = static_cast<double>(b.Iend - b.Istart + 1);
    const bool has_pos = pos[z] > pos[a], has_neg = neg[z] > neg[a];
    double mean;
    if (nans[z] > nans[a] || (has_pos && has_neg))
      mean = NAN;
    else if (has_pos)
      mean = INFINITY;
    else if (has_neg)
      mean = -INFINITY;
    else
      mean = ((hi[z] - hi[a]) + (lo[z] - lo[a])) / count * up;
    TF2[I - 1] = mean;
  }
}

cplx gate_bin(const M<double>& Impulse, index_t xmin, index_t X, index_t J) {
  const index_t N = Impulse.numel();
  if (Impulse.is_complex()) {
    const cplx* y = Impulse.cx_data();
    return LongerGates<cplx>(y, N, xmin, twiddles_of(N), all_finite(y, N)).bin(J, X);
  }
  const double* y = Impulse.re_data();
  return LongerGates<double>(y, N, xmin, twiddles_of(N), all_finite(y, N)).bin(J, X);
}

}  // namespace detail

M<double> transferfunction(const M<double>& xmin, const M<double>& xmax, const M<double>& /*MinTime*/,
                           const M<double>& MaxTime, const M<double>& ImpulseResponse, const M<double>& Fs,
                           const M<double>& /*rc*/, const M<double>& f, const M<double>& /*F3*/,
                           const M<double>& /*slope*/) {
  Routine r("math/transferfunction", 10, 1);
  const index_t N = ImpulseResponse.length();

  // ---- the base gate
  r.step(1);
  const double x0 = xmin.scalar();
  const M<double> Impulse =
      vcat({ImpulseResponse(Sel(colon(1, x0 - 1))) * 0.0, ImpulseResponse(Sel(colon(x0, static_cast<double>(N))))});
  // From here on xmin is a position 1..N+1: the selections above accepted it.
  const auto x_min = static_cast<index_t>(x0);
  r.step(2);
  const double taper = xmax.scalar();
  set_argcounts(1, 1);
  M<double> win = hanning(2 * xmax);
  win = win(Sel(colon(taper + 1, 2 * taper)));
  r.step(3);
  win = vcat({ones(x_min + 35, 1), win, zeros(weight_count(static_cast<double>(N) - taper - x0 - 35, "zeros"), 1)});
  r.step(4);
  const M<double> TempImpulse = times(Impulse, win);
  // Bins 1 .. floor(N/2) of the N-point transform.
  std::vector<cplx> TF(static_cast<std::size_t>(N / 2 + 1));
  if (TempImpulse.is_complex()) {
    const M<double> all = fft(TempImpulse);
    std::copy(all.cx_data(), all.cx_data() + N / 2, TF.begin());
  } else if (N > 0) {
    detail::rdft(TempImpulse.re_data(), TF.data(), N);
  }
  TF.resize(static_cast<std::size_t>(N / 2));

  // ---- the longer gates of the low bins
  r.step(5);
  const M<double> nearest = min(abs(f - 1.8 / (MaxTime * 0.22))).index;
  const index_t I = nearest.isempty() ? 0 : static_cast<index_t>(nearest.scalar());
  const double rate = I > 2 ? Fs.scalar() : 0;
  if (Impulse.is_complex())
    longer_gate_bins(Impulse.cx_data(), N, x_min, I, rate, f, TF, r);
  else
    longer_gate_bins(Impulse.re_data(), N, x_min, I, rate, f, TF, r);

  // ---- magnitude and smoothing
  r.step(7);
  if (!TF.empty()) TF[0] = 0;
  const auto len = static_cast<index_t>(TF.size());
  M<double> magnitude(len, 1);
  for (index_t k = 0; k < len; ++k) magnitude.re_data()[k] = std::abs(TF[static_cast<std::size_t>(k)]);
  r.step(8);
  if (len < detail::smoothing_top) {
    // The first band that reaches past the spectrum: the index error of its mean.
    for (index_t i = 2; i <= detail::smoothing_top; ++i) {
      const detail::Band b = detail::smoothing_band(i);
      if (b.Iend > len) (void)magnitude(span(b.Istart, b.Iend));
    }
  }
  M<double> TF2(len, 1);
  detail::smooth_bands(magnitude.re_data(), TF2.re_data(), len);
  r.step(9);
  return TF2;
}

}  // namespace sondrel
