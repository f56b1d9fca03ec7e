#include "sondrel/signals/golay.h"

#include <cmath>

#include "sondrel/frame/budget.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

M<double> Golay(const M<double>& LogGolayLength) {
  Routine r("math/Golay", 1, 1);
  r.step(1);
  M<double> GolayPair = M<double>::row({1, 1});
  r.step(2);
  const double L = LogGolayLength.scalar();
  // The pair's final size is known: refuse one over the budget before building it. Below 1,
  // -Inf and NaN make no pass: the pair stays [1 1].
  check_budget("Golay", "LogGolayLength", L, budget::max_golay_log_length,
               "(a pair of 2^" + budget_number(budget::max_golay_log_length) + " rows)");
  for (double n = 1; n <= L; ++n) {
    // Below the pair: [B, -A] with its rows in reverse order.
    GolayPair = vcat({GolayPair, flipud(hcat({GolayPair.col(2), -GolayPair.col(1)}))});
  }
  r.step(3);
  return GolayPair;
}

namespace {

// GA and GB from the pair's two column spectra without the general matrix operations, when
// every value is finite: conj(X) / n as rdivide takes it by a real divisor, and the product
// of each column by the row [1 1], which gives each value back with a zero part made a
// positive zero (0 + v). False, leaving `out` untouched, for any other shape or value.
bool spread_in_place(const M<double>& spectra, double n, GolayConjResult& out) {
  const index_t rows = spectra.rows();
  if (spectra.cols() != 2 || rows < 2) return false;
  const cplx* x = spectra.cx_data();
  M<double> GA = M<double>::complex_zeros(rows, 2), GB = M<double>::complex_zeros(rows, 2);
  cplx* a = GA.cx_data();
  cplx* b = GB.cx_data();
  for (index_t k = 0; k < 2 * rows; ++k) {
    const cplx c = std::conj(x[k]);
    const double re = c.real() / n, im = c.imag() / n;
    if (!std::isfinite(re) || !std::isfinite(im)) return false;
    const cplx v(0.0 + re, 0.0 + im);
    cplx* column = k < rows ? a : b;
    const index_t at = k < rows ? k : k - rows;
    column[at] = v;
    column[rows + at] = v;
  }
  out.GA = std::move(GA);
  out.GB = std::move(GB);
  return true;
}

}  // namespace

GolayConjResult GolayConj(const M<double>& GolayPair, const M<double>& len_gth) {
  Routine r("math/GolayConj", 2, 2);
  r.step(1);
  const double n = len_gth.scalar();
  if (!(n >= 1) || n != std::floor(n)) raise("GolayConj: the transform length must be a positive integer.");
  check_budget("GolayConj", "len_gth", n, static_cast<double>(budget::max_transform_length), "samples");
  const M<double> spectra = fft(GolayPair, static_cast<index_t>(n));
  GolayConjResult out;
  if (spread_in_place(spectra, n, out)) {
    r.step(2);
    r.step(3);
    return out;
  }
  M<double> GAGB = conj(spectra) / len_gth;
  r.step(2);
  const M<double> both = M<double>::row({1, 1});
  out.GA = GAGB.col(1) * both;
  out.GB = GAGB.col(2) * both;
  r.step(3);
  return out;
}

}  // namespace sondrel
