/*
 * Measures how far a dB curve's shape lies from a target over a band, leaving out any constant
 * level difference. The constructor of TargetInBand fixes the band's bins and forms target levels
 * and weights once; distance_db then reads a curve from first_ on. The one-shot function builds a
 * temporary TargetInBand, so both routes do the same arithmetic.
 */
#include <cmath>
#include <limits>

#include "sondrel/calibration/detail/distance.h"

namespace sondrel::detail {

// The strict comparison keeps the lower bin on a tie: for f = {0, 10, 20} and x = 15 the result is
// 2. An empty grid gives 1 without reading f.
std::size_t nearest_bin(const std::vector<double>& f, double x) {
  std::size_t best = 1;
  for (std::size_t k = 2; k <= f.size(); ++k)
    if (std::fabs(f[k - 1] - x) < std::fabs(f[best - 1] - x)) best = k;
  return best;
}

TargetInBand::TargetInBand(const std::vector<double>& target, const std::vector<double>& f, const sondrel::Band& band) {
  const std::size_t last = nearest_bin(f, band.high().hz);
  first_ = nearest_bin(f, band.low().hz) - 1;
  for (std::size_t i = first_; i < last && i < target.size(); ++i) {
    target_db_.push_back(20 * std::log10(std::fabs(target[i])));
    weight_.push_back(1 / (f[i] + 10));
  }
}

double TargetInBand::distance_db(const std::vector<double>& curve_db) const {
  std::vector<double> w, dev;
  w.reserve(weight_.size());
  dev.reserve(weight_.size());
  for (std::size_t j = 0; j < target_db_.size() && first_ + j < curve_db.size(); ++j) {
    const double t = target_db_[j], c = curve_db[first_ + j];
    // A target of 0 has become -Inf dB by now; one such bin would spoil both sums.
    if (!std::isfinite(t) || !std::isfinite(c)) continue;
    w.push_back(weight_[j]);
    dev.push_back(c - t);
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

double distance_to_target_db(const std::vector<double>& curve_db, const std::vector<double>& target,
                             const std::vector<double>& f, const sondrel::Band& band) {
  return TargetInBand(target, f, band).distance_db(curve_db);
}

}  // namespace sondrel::detail
