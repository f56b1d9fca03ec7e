#include "sondrel/calibration/parallel_bank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <type_traits>
#include <utility>

#include "sondrel/calibration/errors.h"
#include "sondrel/frame/detail/parallel_parts.h"

namespace sondrel {

namespace {

std::string who(std::string_view name) {
  return name.empty() ? std::string("the bank: ") : "the " + std::string(name) + " bank: ";
}

[[noreturn]] void refuse(std::string_view name, const std::string& what) { throw DesignError(who(name) + what); }

std::string at(std::size_t section, int column) {
  return "(" + std::to_string(section) + "," + std::to_string(column) + ")";
}

// The checks of an engine's form on sections whose numerators may or may not carry the
// gain yet (the texts are those of the solver's values either way).
void check_sections(const std::vector<Biquad>& sections, double direct, double gain, std::string_view name) {
  if (!std::isfinite(direct)) refuse(name, "K is not finite");
  if (!std::isfinite(gain)) refuse(name, "Gain is not finite");
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Biquad& s = sections[i];
    const double a[3] = {s.a0, s.a1, s.a2}, b[3] = {s.b0, s.b1, s.b2};
    for (int j = 0; j < 3; ++j) {
      if (!std::isfinite(a[j])) refuse(name, "A" + at(i + 1, j + 1) + " is not finite");
      if (!std::isfinite(b[j])) refuse(name, "B" + at(i + 1, j + 1) + " is not finite");
    }
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Biquad& s = sections[i];
    const std::string sec = "section " + std::to_string(i + 1);
    if (s.a0 != 1) refuse(name, sec + " has a0 = " + number_text(s.a0) + "; the engine form needs a0 = 1");
    if (!s.is_stable())
      refuse(name, sec + " is unstable (a pole on or outside the unit circle: a1 = " + number_text(s.a1) +
                       ", a2 = " + number_text(s.a2) + ")");
  }
}

void check_real_scalar(const M<double>& v, const char* what, std::string_view name) {
  if (!v.is_scalar() || v.is_complex())
    refuse(name, std::string(what) + " is " + v.shape() + "; it must be a real scalar");
}

void check_solver_shapes(const M<double>& A, const M<double>& B, std::string_view name) {
  const bool empty_ok = A.isempty() && B.isempty() && A.rows() == B.rows();
  const bool shaped = A.cols() == 3 && B.cols() == 3 && A.rows() == B.rows();
  if (!(shaped || empty_ok) || A.is_complex() || B.is_complex())
    refuse(name, "A is " + A.shape() + (A.is_complex() ? " complex" : "") + " and B is " + B.shape() +
                     (B.is_complex() ? " complex" : "") + "; both must be real N-by-3");
}

// Dense square matrices of the bank's state space, row-major.
using Dense = std::vector<double>;

Dense multiply(const Dense& a, const Dense& b, std::size_t n) {
  Dense c(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) {
      const double aik = a[i * n + k];
      if (aik == 0) continue;
      for (std::size_t j = 0; j < n; ++j) c[i * n + j] += aik * b[k * n + j];
    }
  return c;
}

Dense transpose(const Dense& a, std::size_t n) {
  Dense t(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) t[j * n + i] = a[i * n + j];
  return t;
}

// Energy of the zero-input response y(k) = C Phi^k s, k >= 0, of the sections (normalised,
// a0 = 1) run from their states s = [w_i(m-1), w_i(m-2)] after m >= 3 samples of an
// impulse: s' P s with the observability Gramian P = sum_k (Phi^k)' C' C Phi^k, summed by
// repeated squaring (after j rounds P holds the first 2^j terms). Phi is block-diagonal
// with the sections' companion blocks [-a1 -a2; 1 0], and C the row of their blocks
// [-a1 -a2].
double zero_input_energy(const std::vector<Biquad>& secs, const std::vector<double>& state) {
  const std::size_t n = 2 * secs.size();
  if (n == 0) return 0;
  Dense phi(n * n, 0.0);
  std::vector<double> c(n);
  for (std::size_t i = 0; i < secs.size(); ++i) {
    const std::size_t r = 2 * i;
    phi[r * n + r] = -secs[i].a1;
    phi[r * n + r + 1] = -secs[i].a2;
    phi[(r + 1) * n + r] = 1;
    c[r] = -secs[i].a1;
    c[r + 1] = -secs[i].a2;
  }
  Dense p(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) p[i * n + j] = c[i] * c[j];
  for (int round = 0; round < 128; ++round) {
    double largest = 0;
    for (double v : phi) largest = std::fmax(largest, std::fabs(v));
    if (largest < 1e-13) break;
    const Dense term = multiply(transpose(phi, n), multiply(p, phi, n), n);
    for (std::size_t k = 0; k < n * n; ++k) p[k] += term[k];
    phi = multiply(phi, phi, n);
  }
  double e = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) e += state[i] * p[i * n + j] * state[j];
  return std::fmax(e, 0.0);
}

// The energy from sample n on of an impulse response whose first m = h.size() samples are
// h and whose energy after them is `after`, relative to the whole, in dB (-Inf for none).
double tail_energy_db(const std::vector<double>& h, std::size_t n, double after) {
  double head = 0, tail = after;
  for (std::size_t k = 0; k < h.size(); ++k) (k < n ? head : tail) += h[k] * h[k];
  const double total = head + tail;
  if (total == 0 || tail == 0) return -std::numeric_limits<double>::infinity();
  return 10 * std::log10(tail / total);
}

std::vector<BiquadFilter> filters_of(const std::vector<Biquad>& sections) {
  std::vector<BiquadFilter> filters;
  filters.reserve(sections.size());
  for (const Biquad& s : sections) filters.emplace_back(s);
  return filters;
}

}  // namespace

ParallelBank::ParallelBank(std::vector<Biquad> sections, double direct, double gain, SampleRate rate)
    : sections_(std::move(sections)), direct_(direct), gain_(gain), rate_(rate), filters_(filters_of(sections_)) {}

ParallelBank ParallelBank::from_solver(const M<double>& A, const M<double>& B, const M<double>& K,
                                       const M<double>& Gain, SampleRate rate, std::string_view name) {
  check_real_scalar(K, "K", name);
  check_real_scalar(Gain, "Gain", name);
  check_solver_shapes(A, B, name);
  const double g = Gain.scalar();
  std::vector<Biquad> raw;
  for (index_t i = 1; i <= A.rows(); ++i) raw.push_back({B(i, 1), B(i, 2), B(i, 3), A(i, 1), A(i, 2), A(i, 3)});
  check_sections(raw, K.scalar(), g, name);
  for (Biquad& s : raw) {
    s.b0 *= g;
    s.b1 *= g;
    s.b2 *= g;
  }
  ParallelBank bank(std::move(raw), K.scalar(), g, rate);
  bank.check(name);  // a product that overflows is refused as not finite
  return bank;
}

ParallelBank ParallelBank::pass_through(double gain, SampleRate rate) { return ParallelBank({}, gain, gain, rate); }

namespace {

template <std::size_t... I>
std::array<BiquadFilter, sizeof...(I)> copies(const BiquadFilter* filters, std::index_sequence<I...>) {
  return {filters[I]...};
}

// Calls group(G, i) for `count` sections in order, four at a time and the rest as one
// smaller group: i the group's first section, G its size as a compile-time constant.
template <typename Group>
void in_groups_of_four(std::size_t count, Group&& group) {
  for (std::size_t i = 0; i < count;) {
    switch (std::min<std::size_t>(count - i, 4)) {
      case 4:
        group(std::integral_constant<std::size_t, 4>{}, i);
        i += 4;
        break;
      case 3:
        group(std::integral_constant<std::size_t, 3>{}, i);
        i += 3;
        break;
      case 2:
        group(std::integral_constant<std::size_t, 2>{}, i);
        i += 2;
        break;
      default:
        group(std::integral_constant<std::size_t, 1>{}, i);
        i += 1;
    }
  }
}

// Adds the outputs of G sections for the inputs x[0..n) to sum[0..n), sample by sample in
// the sections' order (each sum is sum[k] + y_1 + ... + y_G, as one section after another
// adds it), their states kept. The G recursions are independent, so the processor
// overlaps them.
template <std::size_t G>
void add_group(BiquadFilter* filters, const double* x, double* sum, std::size_t n) {
  // Local copies, which the compiler keeps in registers.
  std::array<BiquadFilter, G> f = copies(filters, std::make_index_sequence<G>());
  for (std::size_t k = 0; k < n; ++k) {
    double s = sum[k];
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) s += f[g].step(x[k]);
    sum[k] = s;
  }
  for (std::size_t g = 0; g < G; ++g) filters[g] = f[g];
}

}  // namespace

template <typename T>
void ParallelBank::run(std::span<const T> in, std::span<T> out) {
  if (in.size() != out.size())
    throw Error("a parallel bank's input has " + std::to_string(in.size()) + " samples but its output " +
                    std::to_string(out.size()) + "; they must be the same",
                "", 0);
  // Block by block through a copy of the input, so that out may be the same span as in and
  // each section runs over a whole block; the sum at every sample is direct*x + w_1 + w_2
  // + ... in the sections' order, whatever the block sizes.
  constexpr std::size_t block = 256;
  double x[block], sum[block];
  for (std::size_t start = 0; start < in.size(); start += block) {
    const std::size_t n = std::min(block, in.size() - start);
    for (std::size_t k = 0; k < n; ++k) {
      x[k] = static_cast<double>(in[start + k]);
      sum[k] = direct_ * x[k];
    }
    in_groups_of_four(filters_.size(), [&](auto G, std::size_t i) { add_group<G>(filters_.data() + i, x, sum, n); });
    for (std::size_t k = 0; k < n; ++k) out[start + k] = static_cast<T>(sum[k]);
  }
}

void ParallelBank::process(std::span<const double> in, std::span<double> out) { run(in, out); }

void ParallelBank::process(std::span<const float> in, std::span<float> out) { run(in, out); }

void ParallelBank::reset() noexcept {
  for (BiquadFilter& f : filters_) f.reset();
}

std::complex<double> ParallelBank::response_at(double w) const {
  // One z^-1 for all the sections: each section's value is Biquad::response(w), bit for bit.
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = direct_;
  for (const Biquad& s : sections_) h += s.response(z1, z2);
  return h;
}

namespace {

// z^-1 = e^-jw, w = 2*pi*f/rate, at every frequency, as response_at forms it; the last
// frequencies and rate asked for on each thread keep theirs, since a design asks for the
// same grid again and again.
std::shared_ptr<const std::vector<std::complex<double>>> unit_points(std::span<const double> frequencies_hz,
                                                                     double rate) {
  thread_local std::vector<double> kept_hz;
  thread_local double kept_rate = 0;
  thread_local std::shared_ptr<const std::vector<std::complex<double>>> kept;
  const bool same = kept && kept_rate == rate && kept_hz.size() == frequencies_hz.size() &&
                    std::equal(kept_hz.begin(), kept_hz.end(), frequencies_hz.begin());
  if (!same) {
    auto z = std::make_shared<std::vector<std::complex<double>>>();
    z->reserve(frequencies_hz.size());
    for (double f : frequencies_hz) z->push_back(std::polar(1.0, -(2 * std::numbers::pi * f / rate)));
    kept = std::move(z);
    kept_hz.assign(frequencies_hz.begin(), frequencies_hz.end());
    kept_rate = rate;
  }
  return kept;
}

}  // namespace

std::vector<std::complex<double>> ParallelBank::response(std::span<const double> frequencies_hz) const {
  const auto z = unit_points(frequencies_hz, rate_.hz());
  const std::size_t n = z->size();
  std::vector<std::complex<double>> h(n);
  // Each frequency's value is its own, so the frequencies go out in parts of whole runs
  // (a section's value costs about as much as eight items of a part).
  const int parts = detail::parts_for(static_cast<long>(n * sections_.size() / 8));
  detail::run_parts(parts, [&](int part) {
    const detail::PartRange run = detail::part_range(n, part, parts);
    for (std::size_t k = run.first; k < run.last; ++k) {
      const std::complex<double> z1 = (*z)[k];
      const std::complex<double> z2 = z1 * z1;
      std::complex<double> sum = direct_;
      for (const Biquad& s : sections_) sum += s.response(z1, z2);
      h[k] = sum;
    }
  });
  return h;
}

std::vector<double> ParallelBank::impulse(std::size_t n) const {
  ParallelBank fresh(sections_, direct_, gain_, rate_);
  std::vector<double> h(n, 0.0);
  if (n > 0) h[0] = 1;
  fresh.process(h, h);
  return h;
}

double ParallelBank::tail_db(std::size_t n) const {
  check("");
  // Every section runs to m >= 3 samples, past its numerator, so that what follows is the
  // sections' zero-input response from their last two outputs.
  const std::size_t m = std::max<std::size_t>(n, 3);
  std::vector<double> h(m, 0.0), state;
  h[0] = direct_;
  for (const Biquad& s : sections_) {
    BiquadFilter f(s);
    double last = 0, before_last = 0;
    for (std::size_t k = 0; k < m; ++k) {
      before_last = last;
      last = f.step(k == 0 ? 1.0 : 0.0);
      h[k] += last;
    }
    state.push_back(last);
    state.push_back(before_last);
  }
  return tail_energy_db(h, n, zero_input_energy(sections_, state));
}

namespace {

// Adds the impulse responses of G sections (a copy each, from rest) to h[0..m), m >= 2,
// sample by sample in the sections' order, and leaves each section's last two outputs in
// state[2g] (y(m-1)) and state[2g+1] (y(m-2)). The G recursions are independent, so the
// processor overlaps them; each sum is h[k] + y_1 + ... + y_G, as one section after
// another adds it.
template <std::size_t G>
void add_sections(const BiquadFilter* filters, std::vector<double>& h, double* state) {
  // Local copies, which the compiler keeps in registers.
  std::array<BiquadFilter, G> f = copies(filters, std::make_index_sequence<G>());
  const std::size_t m = h.size();
  for (std::size_t k = 0; k < m; ++k) {
    const double x = k == 0 ? 1.0 : 0.0;
    double sum = h[k];
    double y[G];
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) sum += (y[g] = f[g].step(x));
    h[k] = sum;
    if (k + 2 >= m) {
#pragma GCC unroll 4
      for (std::size_t g = 0; g < G; ++g) {
        state[2 * g + 1] = state[2 * g];
        state[2 * g] = y[g];
      }
    }
  }
}

}  // namespace

ParallelBank::ImpulseAndTail ParallelBank::impulse_and_tail(std::size_t n) const {
  check("");
  // As in tail_db: m >= 3 samples, then the sections' zero-input response from their last
  // two outputs [w_i(m-1), w_i(m-2)]. At every sample the sum is direct*x plus each
  // section's output in the sections' order, as process() forms it; the sections are run
  // four at a time over the whole response.
  const std::size_t m = std::max<std::size_t>(n, 3);
  const std::vector<BiquadFilter> filters = filters_of(sections_);
  std::vector<double> h(m), state(2 * filters.size(), 0.0);
  for (std::size_t k = 0; k < m; ++k) h[k] = direct_ * (k == 0 ? 1.0 : 0.0);
  in_groups_of_four(filters.size(),
                    [&](auto G, std::size_t i) { add_sections<G>(filters.data() + i, h, state.data() + 2 * i); });
  ImpulseAndTail out;
  out.tail_db = tail_energy_db(h, n, zero_input_energy(sections_, state));
  h.resize(n);
  out.h = std::move(h);
  return out;
}

double ParallelBank::peak_gain(std::size_t points) const {
  if (points < 2)
    throw Error(
        "a parallel bank's peak gain needs at least 2 frequencies (0 Hz and rate/2), not " + std::to_string(points), "",
        0);
  const std::size_t last = points - 1;
  double peak = 0;
  for (std::size_t k = 0; k <= last; ++k) {
    const double w =
        k == last ? std::numbers::pi : std::numbers::pi * static_cast<double>(k) / static_cast<double>(last);
    const double magnitude = std::abs(response_at(w));
    if (std::isnan(magnitude)) return magnitude;  // a 0/0 on the circle: no peak to report
    peak = std::fmax(peak, magnitude);
  }
  return peak;
}

void ParallelBank::check(std::string_view name) const { check_sections(sections_, direct_, gain_, name); }

}  // namespace sondrel
