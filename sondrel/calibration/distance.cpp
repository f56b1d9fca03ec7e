#include <cmath>
#include <limits>

#include "sondrel/calibration/detail/distance.h"

namespace sondrel::detail {

std::size_t nearest_bin(const std::vector<double>& f, double x) {
  std::size_t best = 1;
  for (std::size_t k = 2; k <= f.size(); ++k)
    if (std::fabs(f[k - 1] - x) < std::fabs(f[best - 1] - x)) best = k;
  return best;
}

double distance_to_target_db(const std::vector<double>& curve_db, const std::vector<double>& target,
                             const std::vector<double>& f, const sondrel::Band& band) {
  std::vector<double> w, dev;
  const std::size_t last = nearest_bin(f, band.high().hz);
  for (std::size_t k = nearest_bin(f, band.low().hz); k <= last; ++k) {
    const std::size_t i = k - 1;
    if (i >= curve_db.size() || i >= target.size()) break;
    const double t = 20 * std::log10(std::fabs(target[i]));
    if (!std::isfinite(t) || !std::isfinite(curve_db[i])) continue;
    w.push_back(1 / (f[i] + 10));
    dev.push_back(curve_db[i] - t);
  }
  if (w.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sw = 0, m = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    sw += w[i];
    m += w[i] * dev[i];
  }
  m /= sw;
  double s = 0;
  for (std::size_t i = 0; i < w.size(); ++i) s += w[i] * std::fabs(dev[i] - m);
  return s / sw;
}

}  // namespace sondrel::detail
