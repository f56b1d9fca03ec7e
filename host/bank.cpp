#include "host/bank.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/outfile.h"

namespace sondrel::host {

namespace {

std::string who(std::string_view name) {
  return name.empty() ? std::string("the bank: ") : "the " + std::string(name) + " bank: ";
}

std::string num(double v) { return exact_number(v); }

[[noreturn]] void refuse(std::string_view name, const std::string& what) { throw std::runtime_error(who(name) + what); }

index_t sections(const Bank& bank) { return bank.A.rows(); }

void check_shapes(const Bank& bank, std::string_view name) {
  const bool empty_ok = bank.A.isempty() && bank.B.isempty() && bank.A.rows() == bank.B.rows();
  const bool shaped = bank.A.cols() == 3 && bank.B.cols() == 3 && bank.A.rows() == bank.B.rows();
  if (!(shaped || empty_ok) || bank.A.is_complex() || bank.B.is_complex())
    refuse(name, "A is " + bank.A.shape() + (bank.A.is_complex() ? " complex" : "") + " and B is " + bank.B.shape() +
                     (bank.B.is_complex() ? " complex" : "") + "; both must be real N-by-3");
}

// The section's numerator with the gain folded in, normalised by a0.
struct Section {
  double b0, b1, b2, a1, a2;
};

Section section(const Bank& bank, index_t i) {
  const double a0 = bank.A(i, 1);
  const double g = bank.Gain / a0;
  return {g * bank.B(i, 1), g * bank.B(i, 2), g * bank.B(i, 3), bank.A(i, 2) / a0, bank.A(i, 3) / a0};
}

// Runs a section on a unit impulse for h.size() samples, adding its output into h.
// Returns the section's last two outputs [w(n-1), w(n-2)] (its state after n samples).
std::pair<double, double> add_section_impulse(const Section& s, std::vector<double>& h) {
  double y1 = 0, y2 = 0;  // w(n-1), w(n-2)
  const std::size_t n = h.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double x0 = k == 0 ? 1.0 : 0.0, x1 = k == 1 ? 1.0 : 0.0, x2 = k == 2 ? 1.0 : 0.0;
    const double y = s.b0 * x0 + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
    h[k] += y;
    y2 = y1;
    y1 = y;
  }
  return {y1, y2};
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

// Energy of the zero-input response y(k) = C Phi^k s, k >= 0, of the sections run from
// their states s = [w_i(m-1), w_i(m-2)] after m >= 3 samples of an impulse: s' P s with the
// observability Gramian P = sum_k (Phi^k)' C' C Phi^k, summed by repeated squaring
// (after j rounds P holds the first 2^j terms). Phi is block-diagonal with the sections'
// companion blocks [-a1 -a2; 1 0], and C the row of their blocks [-a1 -a2].
double zero_input_energy(const std::vector<Section>& secs, const std::vector<double>& state) {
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

}  // namespace

Bank make_bank(const M<double>& A, const M<double>& B, const M<double>& K, const M<double>& Gain,
               std::string_view name) {
  if (!K.is_scalar() || K.is_complex()) refuse(name, "K is " + K.shape() + "; it must be a real scalar");
  if (!Gain.is_scalar() || Gain.is_complex()) refuse(name, "Gain is " + Gain.shape() + "; it must be a real scalar");
  Bank bank{A, B, K.scalar(), Gain.scalar()};
  check_bank(bank, name);
  return bank;
}

void check_bank(const Bank& bank, std::string_view name) {
  check_shapes(bank, name);
  if (!std::isfinite(bank.K)) refuse(name, "K is not finite");
  if (!std::isfinite(bank.Gain)) refuse(name, "Gain is not finite");
  for (index_t i = 1; i <= sections(bank); ++i)
    for (index_t j = 1; j <= 3; ++j) {
      const std::string at = "(" + std::to_string(i) + "," + std::to_string(j) + ")";
      if (!std::isfinite(bank.A(i, j))) refuse(name, "A" + at + " is not finite");
      if (!std::isfinite(bank.B(i, j))) refuse(name, "B" + at + " is not finite");
    }
  for (index_t i = 1; i <= sections(bank); ++i) {
    const std::string sec = "section " + std::to_string(i);
    if (bank.A(i, 1) != 1) refuse(name, sec + " has a0 = " + num(bank.A(i, 1)) + "; the engine form needs a0 = 1");
    // z^2 + a1 z + a2 has both roots strictly inside the unit circle exactly when
    // |a2| < 1 and |a1| < 1 + a2.
    const double a1 = bank.A(i, 2), a2 = bank.A(i, 3);
    if (!(std::fabs(a2) < 1 && std::fabs(a1) < 1 + a2))
      refuse(name,
             sec + " is unstable (a pole on or outside the unit circle: a1 = " + num(a1) + ", a2 = " + num(a2) + ")");
  }
}

M<double> bank_response(const Bank& bank, const M<double>& w) {
  check_shapes(bank, "");
  const index_t n = w.numel();
  M<double> H = M<double>::complex_zeros(n, 1);
  for (index_t k = 1; k <= n; ++k) {
    const cplx z1 = std::polar(1.0, -w.z(k).real());  // z^-1 on the unit circle
    const cplx z2 = z1 * z1;
    cplx h = bank.K;
    for (index_t i = 1; i <= sections(bank); ++i) {
      const cplx num_i = bank.B(i, 1) + bank.B(i, 2) * z1 + bank.B(i, 3) * z2;
      const cplx den_i = bank.A(i, 1) + bank.A(i, 2) * z1 + bank.A(i, 3) * z2;
      h += bank.Gain * num_i / den_i;
    }
    H.zref(k) = h;
  }
  return H;
}

M<double> bank_impulse(const Bank& bank, index_t n) {
  check_shapes(bank, "");
  if (n < 0) throw std::runtime_error("the impulse response length " + std::to_string(n) + " is negative");
  check_allocation(n, 1, "bank_impulse");
  std::vector<double> h(static_cast<std::size_t>(n), 0.0);
  if (n > 0) h[0] = bank.K;
  for (index_t i = 1; i <= sections(bank); ++i) add_section_impulse(section(bank, i), h);
  return M<double>::col(h);
}

double bank_tail_db(const Bank& bank, index_t n) {
  check_bank(bank, "");
  if (n < 0) throw std::runtime_error("the cut position " + std::to_string(n) + " is negative");
  // Run every section to m >= 3 samples, past its numerator, so that what follows is the
  // sections' zero-input response.
  const index_t m = n < 3 ? 3 : n;
  std::vector<Section> secs;
  std::vector<double> state;
  std::vector<double> h(static_cast<std::size_t>(m), 0.0);
  h[0] = bank.K;
  for (index_t i = 1; i <= sections(bank); ++i) {
    secs.push_back(section(bank, i));
    const auto [last, before_last] = add_section_impulse(secs.back(), h);
    state.push_back(last);
    state.push_back(before_last);
  }
  const double beyond = zero_input_energy(secs, state);
  double head = 0, tail = beyond;
  for (index_t k = 0; k < m; ++k)
    (k < n ? head : tail) += h[static_cast<std::size_t>(k)] * h[static_cast<std::size_t>(k)];
  const double total = head + tail;
  if (total == 0 || tail == 0) return -std::numeric_limits<double>::infinity();
  return 10 * std::log10(tail / total);
}

}  // namespace sondrel::host
