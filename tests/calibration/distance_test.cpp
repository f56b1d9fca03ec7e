// The distance of a response's shape from the target in the corrected band.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/calibration/detail/distance.h"

namespace sondrel {
namespace {

std::vector<double> grid48k() {
  std::vector<double> f(4096);
  for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<double>(k) * 48000 / 8192;
  return f;
}

// A curve that is the target moved by a constant has distance 0; one bin off by e in
// dB gives 2e(w_j/W)(1 - w_j/W) with w_j = 1/(f_j + 10) and W the band's sum of weights
// (its mean moves by e w_j/W); nothing outside the corrected band counts.
TEST(DistanceToTarget, ShapeDeviationInTheCorrectedBandWithTheLevelLeftOut) {
  const std::vector<double> f = grid48k();
  const Band band{Hertz{50}, Hertz{10000}};
  const std::vector<double> target(4096, std::pow(10.0, -2.0 / 20));  // -2 dB
  std::vector<double> curve(4096, 1.0);                               // 3 dB above it
  const std::size_t lo = 10, hi = 1708, j = 100;                      // the bins nearest 50 Hz and 10 kHz; one bin
  EXPECT_EQ(detail::nearest_bin(f, 50), lo);
  EXPECT_EQ(detail::nearest_bin(f, 10000), hi);
  for (std::size_t k = 1; k < lo; ++k) curve[k - 1] = 40;           // below the band
  for (std::size_t k = hi + 1; k <= 4096; ++k) curve[k - 1] = -40;  // above it
  EXPECT_NEAR(detail::distance_to_target_db(curve, target, f, band), 0, 1e-12);

  curve[j - 1] += 6;
  double W = 0;
  for (std::size_t k = lo; k <= hi; ++k) W += 1 / (f[k - 1] + 10);
  const double wj = 1 / (f[j - 1] + 10);
  EXPECT_NEAR(detail::distance_to_target_db(curve, target, f, band), 2 * 6 * (wj / W) * (1 - wj / W), 1e-12);

  // Bins where the curve is not finite are passed over; none left gives NaN.
  std::vector<double> holes(4096, std::nan(""));
  EXPECT_TRUE(std::isnan(detail::distance_to_target_db(holes, target, f, band)));
  holes[j - 1] = 5;
  EXPECT_EQ(detail::distance_to_target_db(holes, target, f, band), 0);
}

}  // namespace
}  // namespace sondrel
