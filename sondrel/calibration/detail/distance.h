// The distance of a response's shape from the target in the corrected band, as the summary,
// the report and the checks of a design measure it.
#pragma once

#include <vector>

#include "sondrel/calibration/units.h"

namespace sondrel::detail {

// The first bin k (1-based) of the grid f (Hz) at which |f(k) - x| is smallest.
std::size_t nearest_bin(const std::vector<double>& f, double x);

// With d(k) = curve_db(k) - 20 log10 target(k) over the bins nearest band.low() to nearest
// band.high(), and weights 1/(f + 10): the weighted mean of |d - m|, m the weighted mean of d
// (the level offset taken out). Bins where either is not finite are passed over; NaN when
// none is left.
double distance_to_target_db(const std::vector<double>& curve_db, const std::vector<double>& target,
                             const std::vector<double>& f, const sondrel::Band& band);

// distance_to_target_db against one target for several curves: the band's bins, the
// target's dB values and the weights are formed once. Each distance is the function's,
// bit for bit.
class TargetInBand {
 public:
  TargetInBand(const std::vector<double>& target, const std::vector<double>& f, const sondrel::Band& band);
  double distance_db(const std::vector<double>& curve_db) const;

 private:
  std::size_t first_ = 0;          // 0-based position of the band's first bin
  std::vector<double> target_db_;  // 20 log10 |target| from there on
  std::vector<double> weight_;     // 1/(f + 10) from there on
};

}  // namespace sondrel::detail
