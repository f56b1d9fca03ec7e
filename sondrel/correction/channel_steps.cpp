#include "sondrel/correction/channel_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "sondrel/frame/detail/parallel_parts.h"
#include "sondrel/frame/frame.h"

namespace sondrel::detail {

namespace {

// e^-iw and e^-2iw at bins 1..4096, w = pi*(k-1)/4096: the unit delay and its square
// where the responses are read; the real and imaginary parts also each in a row of
// their own, for reading two bins at once.
struct BinDelays {
  std::vector<cplx> z1, z2;
  std::vector<double> z1r, z1i, z2r, z2i;
};
// Never destroyed: helper threads may still read it while the process ends.
const BinDelays& bin_delays() {
  static const BinDelays& d = *[] {
    auto* made = new BinDelays;
    BinDelays& v = *made;
    const std::size_t n = static_cast<std::size_t>(design_bins);
    v.z1.resize(n);
    v.z2.resize(n);
    for (index_t k = 0; k < design_bins; ++k) {
      const double w = pi * static_cast<double>(k) / static_cast<double>(design_bins);
      v.z1[static_cast<std::size_t>(k)] = std::polar(1.0, -w);
      v.z2[static_cast<std::size_t>(k)] = std::polar(1.0, -2 * w);
    }
    for (const cplx& z : v.z1) {
      v.z1r.push_back(z.real());
      v.z1i.push_back(z.imag());
    }
    for (const cplx& z : v.z2) {
      v.z2r.push_back(z.real());
      v.z2i.push_back(z.imag());
    }
    return made;
  }();
  return d;
}

// sign(x) as the library gives it: -1, 0, 1, and NaN for NaN.
double sign_of(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : (x == 0 ? 0.0 : x)); }

template <typename T>
std::vector<T> coefficient_list(const M<double>& v) {
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(v.numel()));
  for (index_t k = 1; k <= v.numel(); ++k) {
    if constexpr (std::is_same_v<T, double>)
      out.push_back(v.z(k).real());
    else
      out.push_back(v.z(k));
  }
  return out;
}

void check_coefficients(const M<double>& b, const M<double>& a) {
  if (!b.is_vector() || !a.is_vector() || b.isempty() || a.isempty())
    raise("filter: the coefficients must be non-empty vectors (b " + b.shape() + ", a " + a.shape() + ").");
  if (a.z(1) == 0.0) raise("filter: the first denominator coefficient must be non-zero.");
}

// One section's response (B + T)/A (see section_response), in three parts: its
// coefficients divided by a0 (begin_section), the last two samples of its truncated impulse
// response (run_recursions, for a biquad), and its numerator B + T with the response at
// the bins (add_section).
template <typename T>
struct SectionTerms {
  std::vector<T> bb, aa;
  // A biquad's recursion needs only its two last outputs: h1 = h[N-1], h2 = h[N-2].
  bool biquad = false;
  T h1 = T(0), h2 = T(0);
};

template <typename T>
SectionTerms<T> begin_section(const M<double>& b, const M<double>& a) {
  SectionTerms<T> s;
  s.bb = coefficient_list<T>(b);
  s.aa = coefficient_list<T>(a);
  const T a0 = s.aa[0];
  for (auto& v : s.bb) v /= a0;
  for (auto& v : s.aa) v /= a0;
  s.biquad = s.aa.size() <= 3;
  return s;
}

// The direct-form recursion h[n] = x[n] - a1 h[n-1] - a2 h[n-2] of L biquads over the
// N samples of the truncated impulse response, side by side: each section's chain is its
// own, operation for operation, and the processor runs the L chains at once where one
// chain waits on each step in turn. (Powers of the state map by repeated squaring would
// be quicker but lose digits for close pole pairs near the circle; the recursion is the
// filter's own arithmetic.)
template <typename T, std::size_t L>
void run_recursions(SectionTerms<T>* const* s) {
  const std::size_t N = static_cast<std::size_t>(impulse_length);
  T a1[L], a2[L], h1[L], h2[L];
  for (std::size_t j = 0; j < L; ++j) {
    a1[j] = s[j]->aa.size() > 1 ? s[j]->aa[1] : T(0);
    a2[j] = s[j]->aa.size() > 2 ? s[j]->aa[2] : T(0);
    h1[j] = T(0);
    h2[j] = T(0);
  }
  // The input is the numerator's coefficients, then 0: past the longest numerator (a
  // biquad's has at most three) the recursions run without it.
  std::size_t inputs = 0;
  for (std::size_t j = 0; j < L; ++j) inputs = std::max(inputs, s[j]->bb.size());
  inputs = std::min(inputs, N);
  std::size_t n = 0;
  for (; n < inputs; ++n) {
    for (std::size_t j = 0; j < L; ++j) {
      const T y = (n < s[j]->bb.size() ? s[j]->bb[n] : T(0)) - a1[j] * h1[j] - a2[j] * h2[j];
      h2[j] = h1[j];
      h1[j] = y;
    }
  }
  for (; n < N; ++n) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < L; ++j) {
      const T y = T(0) - a1[j] * h1[j] - a2[j] * h2[j];
      h2[j] = h1[j];
      h1[j] = y;
    }
  }
  for (std::size_t j = 0; j < L; ++j) {
    s[j]->h1 = h1[j];
    s[j]->h2 = h2[j];
  }
}

// The recursions of the biquads among `sections`, four at a time.
template <typename T>
void run_biquad_recursions(std::vector<SectionTerms<T>>& sections) {
  std::vector<SectionTerms<T>*> biquads;
  for (auto& s : sections)
    if (s.biquad) biquads.push_back(&s);
  std::size_t k = 0;
  for (; k + 4 <= biquads.size(); k += 4) run_recursions<T, 4>(&biquads[k]);
  switch (biquads.size() - k) {
    case 3:
      run_recursions<T, 3>(&biquads[k]);
      break;
    case 2:
      run_recursions<T, 2>(&biquads[k]);
      break;
    case 1:
      run_recursions<T, 1>(&biquads[k]);
      break;
    default:
      break;
  }
}

using Pair = double __attribute__((vector_size(16)));

inline Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// g * P/Q at the bins added to `out`, for real biquads: both polynomials from the tables
// of e^-iw and e^-2iw, and the quotient as P conj(Q) / |Q|^2; two bins at a time, each
// lane the scalar expression of its bin, operation for operation. Only the bins from
// `from` (even) up to `bins`.
void add_real_biquad(const double* num, const double* aa, double g, cplx* out, std::size_t from = 0,
                     std::size_t bins = static_cast<std::size_t>(design_bins)) {
  const BinDelays& d = bin_delays();
  std::size_t k = from;
  for (; k + 2 <= bins; k += 2) {
    const Pair z1r = load_pair(&d.z1r[k]), z1i = load_pair(&d.z1i[k]);
    const Pair z2r = load_pair(&d.z2r[k]), z2i = load_pair(&d.z2i[k]);
    const Pair pr = num[0] + num[1] * z1r + num[2] * z2r;
    const Pair pi_ = num[1] * z1i + num[2] * z2i;
    const Pair qr = aa[0] + aa[1] * z1r + aa[2] * z2r;
    const Pair qi = aa[1] * z1i + aa[2] * z2i;
    const Pair m = g / (qr * qr + qi * qi);
    const Pair x = (pr * qr + pi_ * qi) * m, y = (pi_ * qr - pr * qi) * m;
    double* o = reinterpret_cast<double*>(out + k);
    Pair first = load_pair(o), second = load_pair(o + 2);
    first += __builtin_shufflevector(x, y, 0, 2);
    second += __builtin_shufflevector(x, y, 1, 3);
    std::memcpy(o, &first, sizeof first);
    std::memcpy(o + 2, &second, sizeof second);
  }
  for (; k < bins; ++k) {
    const double pr = num[0] + num[1] * d.z1r[k] + num[2] * d.z2r[k];
    const double pi_ = num[1] * d.z1i[k] + num[2] * d.z2i[k];
    const double qr = aa[0] + aa[1] * d.z1r[k] + aa[2] * d.z2r[k];
    const double qi = aa[1] * d.z1i[k] + aa[2] * d.z2i[k];
    const double m = g / (qr * qr + qi * qi);
    out[k] += cplx((pr * qr + pi_ * qi) * m, (pi_ * qr - pr * qi) * m);
  }
}

// The numerator B + T of a section's response (see section_response), the recursion of a
// biquad already run.
template <typename T>
std::vector<T> numerator(const SectionTerms<T>& s) {
  const std::vector<T>& bb = s.bb;
  const std::vector<T>& aa = s.aa;
  const std::size_t nb = bb.size(), na = aa.size();
  const std::size_t N = static_cast<std::size_t>(impulse_length);
  // T(z) = sum_j t_j z^-j with t_j = sum_{i=j+1}^{na-1} a_i h[N + j - i], from the last
  // na - 1 samples of the truncated impulse response h (direct-form recursion).
  std::vector<T> t(na > 1 ? na - 1 : 1, T(0));
  if (s.biquad) {
    const T a1 = na > 1 ? aa[1] : T(0), a2 = na > 2 ? aa[2] : T(0);
    if (na > 1) t[0] = a1 * s.h1 + a2 * s.h2;
    if (na > 2) t[1] = a2 * s.h1;
  } else {
    std::vector<T> h(N);
    for (std::size_t n = 0; n < N; ++n) {
      T y = n < nb ? bb[n] : T(0);
      for (std::size_t i = 1; i < na && i <= n; ++i) y -= aa[i] * h[n - i];
      h[n] = y;
    }
    for (std::size_t j = 0; j + 1 < na; ++j)
      for (std::size_t i = j + 1; i < na; ++i) t[j] += aa[i] * h[N + j - i];
  }
  // Numerator B + T as one coefficient list.
  std::vector<T> num(std::max(nb, t.size()), T(0));
  for (std::size_t j = 0; j < nb; ++j) num[j] += bb[j];
  for (std::size_t j = 0; j < t.size(); ++j) num[j] += t[j];
  return num;
}

// Adds g * (B + T)/A at the 4096 bins to `out` (see section_response), the recursion of
// a biquad already run.
template <typename T>
void add_section(SectionTerms<T>& s, T g, cplx* out) {
  std::vector<T> num = numerator(s);
  std::vector<T>& aa = s.aa;
  const std::size_t na = aa.size();
  if constexpr (std::is_same_v<T, double>) {
    if (num.size() <= 3 && na <= 3) {
      num.resize(3, 0.0);
      aa.resize(3, 0.0);
      add_real_biquad(num.data(), aa.data(), g, out);
      return;
    }
  }
  const BinDelays& d = bin_delays();
  for (index_t k = 0; k < design_bins; ++k) {
    const cplx z = d.z1[static_cast<std::size_t>(k)];
    cplx p = 0, q = 0;
    for (std::size_t j = num.size(); j-- > 0;) p = p * z + cplx(num[j]);
    for (std::size_t j = na; j-- > 0;) q = q * z + cplx(aa[j]);
    out[k] += cplx(g) * (p / q);
  }
}

// One section on its own: begin, recursion, response.
template <typename T>
void add_one_section(const M<double>& b, const M<double>& a, T g, cplx* out) {
  std::vector<SectionTerms<T>> s;
  s.push_back(begin_section<T>(b, a));
  run_biquad_recursions(s);
  add_section(s[0], g, out);
}

M<double> unit_impulse() {
  M<double> x(impulse_length, 1);
  x(1) = 1;
  return x;
}

}  // namespace

double weighted_db_error(const M<double>& x, const M<double>& f, index_t a, index_t b) {
  double s = 0;
  for (index_t k = a; k <= b; ++k) s += std::abs(x.z(k).real()) / (f.z(k).real() + 10);
  return s;
}

Segments segment_boundaries(const M<double>& dB) {
  const index_t L = dB.numel();
  Segments seg;
  seg.LI.reserve(64);
  seg.LI.push_back(2);
  const double* d = dB.is_complex() ? nullptr : dB.re_data();
  auto at = [&](index_t k) { return d ? d[k - 1] : dB.z(k).real(); };
  double previous = L >= 1 ? sign_of(at(1)) : 0;
  for (index_t k = 2; k <= L; ++k) {
    const double s = sign_of(at(k));
    // != is true for NaN, as the element-wise comparison of the signs is.
    if (previous != s) seg.LI.push_back(k);
    previous = s;
  }
  if (L >= 1 && sign_of(at(L)) != 0) seg.LI.push_back(L);
  seg.LN = static_cast<index_t>(seg.LI.size());
  return seg;
}

M<double> segment_areas(const M<double>& dB, const M<double>& f, const Segments& seg) {
  M<double> LArea(seg.LN - 1, 1);
  if (seg.LN > 1 && (seg.LI.back() - 1 > dB.numel() || seg.LI.back() - 1 > f.numel()))
    raise("Index exceeds matrix dimensions: segment areas up to bin " + std::to_string(seg.LI.back() - 1) + ".");
  // The real parts: a real matrix's own values (the walk's always are), a complex one's
  // through a copy.
  M<double> dB_real, f_real;
  const double* x = dB.is_complex() ? (dB_real = real(dB)).re_data() : dB.re_data();
  const double* fr = f.is_complex() ? (f_real = real(f)).re_data() : f.re_data();
  for (index_t s = 1; s <= seg.LN - 1; ++s) {
    const index_t istart = seg.LI[static_cast<std::size_t>(s - 1)] - 1;
    const index_t iend = seg.LI[static_cast<std::size_t>(s)] - 1;
    double sum = 0;
    for (index_t k = istart; k <= iend; ++k) sum += x[k - 1] / (fr[k - 1] + 10);
    LArea(s) = std::abs(sum);
  }
  return LArea;
}

double largest_root_magnitude(const M<double>& row) {
  const M<double> r = roots(row);
  double largest = 0;
  for (index_t k = 1; k <= r.numel(); ++k) {
    const double m = std::abs(r.z(k));
    if (std::isnan(m) || m > largest) largest = m;
  }
  return largest;
}

M<double> section_response(const M<double>& b, const M<double>& a) {
  check_coefficients(b, a);
  M<double> H = M<double>::complex_zeros(design_bins, 1);
  if (b.numel() > impulse_length || a.numel() > impulse_length) return section_response_by_filter(b, a);
  if (b.is_complex() || a.is_complex())
    add_one_section<cplx>(b, a, cplx(1), H.cx_data());
  else
    add_one_section<double>(b, a, 1.0, H.cx_data());
  return H;
}

M<double> section_response_by_filter(const M<double>& b, const M<double>& a) {
  return fft(filter(b, a, unit_impulse()), impulse_length)(span(1, design_bins));
}

M<double> bank_response(const M<double>& A, const M<double>& B, double K, double g) {
  if (A.rows() != B.rows())
    raise("Matrix dimensions must agree: parallel bank of " + A.shape() + " and " + B.shape() + ".");
  M<double> H = M<double>::complex_zeros(design_bins, 1);
  cplx* out = H.cx_data();
  for (index_t k = 0; k < design_bins; ++k) out[k] = K;
  // The real sections' recursions side by side first, then each section's response added
  // in turn, as one section after another adds it.
  std::vector<SectionTerms<double>> real_sections;
  std::vector<bool> is_complex;
  for (index_t i = 1; i <= A.rows(); ++i) {
    const M<double> a = A.row_at(i), b = B.row_at(i);
    check_coefficients(b, a);
    is_complex.push_back(a.is_complex() || b.is_complex());
    if (!is_complex.back()) real_sections.push_back(begin_section<double>(b, a));
  }
  run_biquad_recursions(real_sections);
  // A bank of real biquads (the solver's): the numerators first, then the bins in parts,
  // each bin the sections' values added in their order.
  const bool all_real_biquads =
      real_sections.size() == static_cast<std::size_t>(A.rows()) &&
      std::all_of(real_sections.begin(), real_sections.end(),
                  [](const SectionTerms<double>& s) { return s.biquad && s.bb.size() <= 3 && s.aa.size() <= 3; });
  if (all_real_biquads && real_sections.size() > 1) {
    // Each section's numerator and denominator, three coefficients each (zeros after its
    // own), as add_section passes them.
    struct Coefficients {
      double num[3] = {0, 0, 0}, aa[3] = {0, 0, 0};
    };
    std::vector<Coefficients> sections(real_sections.size());
    for (std::size_t i = 0; i < real_sections.size(); ++i) {
      const std::vector<double> num = numerator(real_sections[i]);
      std::copy(num.begin(), num.end(), sections[i].num);
      std::copy(real_sections[i].aa.begin(), real_sections[i].aa.end(), sections[i].aa);
    }
    constexpr std::size_t pairs = static_cast<std::size_t>(design_bins) / 2;
    const int parts = parts_for(static_cast<long>(pairs * sections.size() / 8));
    run_parts(parts, [&](int part) {
      const PartRange run = part_range(pairs, part, parts);
      for (const Coefficients& c : sections) add_real_biquad(c.num, c.aa, g, out, 2 * run.first, 2 * run.last);
    });
    return H;
  }
  std::size_t next_real = 0;
  for (index_t i = 1; i <= A.rows(); ++i) {
    if (is_complex[static_cast<std::size_t>(i - 1)])
      add_one_section<cplx>(B.row_at(i), A.row_at(i), cplx(g), out);
    else
      add_section(real_sections[next_real++], g, out);
  }
  return H;
}

M<double> bank_response_by_filter(const M<double>& A, const M<double>& B, double K, double g) {
  if (A.rows() != B.rows())
    raise("Matrix dimensions must agree: parallel bank of " + A.shape() + " and " + B.shape() + ".");
  const M<double> impulse = unit_impulse();
  M<double> y = impulse * M<double>(K);
  for (index_t i = 1; i <= A.rows(); ++i) y = y + filter(B.row_at(i) * M<double>(g), A.row_at(i), impulse);
  return fft(y, impulse_length)(span(1, design_bins));
}

M<double> quantise(const M<double>& x, double steps) { return round(x * M<double>(steps)) / M<double>(steps); }
double quantise(double x, double steps) { return std::round(x * steps) / steps; }

BankCheck check_bank(const M<double>& AQ, const M<double>& BQ, double KQ, const M<double>& H,
                     const M<double>& leftover_db, const M<double>& f, index_t Nlow, index_t Nhigh,
                     double initial_error, double minv, double maxv) {
  BankCheck c;
  c.final_error = weighted_db_error(leftover_db, f, Nlow, Nhigh);
  // An undefined bank fails: every comparison below with NaN would be false.
  if (!istrue(finite(AQ)) || !istrue(finite(BQ)) || !std::isfinite(KQ) || !istrue(finite(H)) ||
      std::isnan(c.final_error))
    return c;
  bool valid = true;
  if (c.final_error > initial_error) valid = false;
  for (index_t i = 1; i <= AQ.rows(); ++i)
    if (largest_root_magnitude(AQ.row_at(i)) >= 1) valid = false;
  for (index_t i = 1; i <= AQ.rows(); ++i)
    for (index_t j = 2; j <= 3 && j <= AQ.cols(); ++j)
      if (AQ(i, j) > maxv || AQ(i, j) < minv) valid = false;
  for (index_t k = 1; k <= BQ.numel(); ++k)
    if (BQ(k) > maxv || BQ(k) < minv) valid = false;
  if (KQ > 1 - std::ldexp(1.0, -15) || KQ < -1) valid = false;
  c.valid = valid;
  return c;
}

bool is_pass_through(const M<double>& sos_row) {
  if (sos_row.numel() != 6 || sos_row.is_complex()) return false;
  const double* p = sos_row.re_data();
  return p[0] == 1 && p[1] == 0 && p[2] == 0 && p[3] == 1 && p[4] == 0 && p[5] == 0;
}

}  // namespace sondrel::detail
