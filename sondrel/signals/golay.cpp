#include "sondrel/signals/golay.h"

#include "sondrel/frame/frame.h"

namespace sondrel {

M<double> Golay(const M<double>& LogGolayLength) {
  Routine r("math/Golay", 1, 1);
  r.step(1);
  M<double> GolayPair = M<double>::row({1, 1});
  r.step(2);
  const double L = LogGolayLength.scalar();
  // The pair's final size is known: refuse one too long to hold before building it.
  if (L >= 62 || std::isinf(L))
    raise("Out of memory: Golay of a 2^" + std::to_string(static_cast<long long>(std::min(L, 1e18))) +
          "-by-2 pair exceeds the limit of " + std::to_string(max_elements) + " elements.");
  if (L >= 1) check_allocation(index_t(1) << static_cast<int>(std::floor(L)), 2, "Golay");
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
  if (!(n >= 1) || n != std::floor(n) || n > static_cast<double>(max_elements))
    raise("GolayConj: the transform length must be a positive integer.");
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
