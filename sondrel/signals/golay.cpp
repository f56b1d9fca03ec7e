#include "sondrel/signals/golay.h"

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

GolayConjResult GolayConj(const M<double>& GolayPair, const M<double>& len_gth) {
  Routine r("math/GolayConj", 2, 2);
  r.step(1);
  const double n = len_gth.scalar();
  if (!(n >= 1) || n != std::floor(n)) raise("GolayConj: the transform length must be a positive integer.");
  check_budget("GolayConj", "len_gth", n, static_cast<double>(budget::max_transform_length), "samples");
  M<double> GAGB = conj(fft(GolayPair, static_cast<index_t>(n))) / len_gth;
  r.step(2);
  const M<double> both = M<double>::row({1, 1});
  GolayConjResult out;
  out.GA = GAGB.col(1) * both;
  out.GB = GAGB.col(2) * both;
  r.step(3);
  return out;
}

}  // namespace sondrel
