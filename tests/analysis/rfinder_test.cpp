// The analysis window of an impulse response.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/analysis/rfinder.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

// The background sine stays within 0.01, so the sample of -0.9 is the largest in magnitude though
// it is negative: a search by signed value would miss it. The position must lie in 1 .. length.
M<double> peak_at(index_t position, index_t length = 2000) {
  M<double> data(length, 1);
  for (index_t k = 1; k <= length; ++k) data(k) = 0.01 * std::sin(0.1 * static_cast<double>(k));
  data(position) = -0.9;
  return data;
}

// The start is max(2, peak - 35). A peak at 36 gives 1, raised to 2; 37 gives 2 by itself; 38 is
// the first to give more.
TEST(Rfinder, TheStartIs35SamplesBeforeThePeakAndAtLeast2) {
  const std::pair<index_t, double> cases[] = {{1, 2}, {36, 2}, {37, 2}, {38, 3}, {1000, 965}, {2000, 1965}};
  for (auto [position, xmin] : cases) {
    SCOPED_TRACE("peak at " + std::to_string(position));
    const RfinderResult r = rfinder(peak_at(position), M<double>(), 0.02, 48000);
    EXPECT_EQ(r.xmin.scalar(), xmin);
    // 0.02 * 48000 = 960, wherever the peak lies.
    EXPECT_EQ(r.xmax.scalar(), 960.0);
  }
}

// Swapping the signs rules out a search by signed maximum or minimum, as each would pick sample
// 800 once and give 765 instead of 500 - 35 = 465.
TEST(Rfinder, TheFirstOfTwoEqualMagnitudesWins) {
  M<double> data = zeros(1200, 1);
  data(500) = 0.5;
  data(800) = -0.5;
  EXPECT_EQ(rfinder(data, 0.0, 0.02, 48000).xmin.scalar(), 465.0);
  data(500) = -0.5;
  data(800) = 0.5;
  EXPECT_EQ(rfinder(data, 0.0, 0.02, 48000).xmin.scalar(), 465.0);
}

TEST(Rfinder, TheTaperLengthRoundsHalvesAwayFromZero) {
  const std::pair<double, double> cases[] = {{1200.5, 1201}, {1200.4, 1200}, {-3.5, -4}, {0, 0}};
  // A rate of 1 leaves the product equal to the time given, so an exact half reaches the rounding.
  // A negative product is rounded too, not refused.
  for (auto [product, xmax] : cases) EXPECT_EQ(rfinder(peak_at(100), 0.0, product, 1).xmax.scalar(), xmax) << product;
}

TEST(Rfinder, TheReflectInputIsNotRead) {
  const RfinderResult a = rfinder(peak_at(300), M<double>(), 0.01, 44100);
  for (const M<double>& reflect : {M<double>(7.0), M<double>::text("x"), M<double>{{1, 2}, {3, 4}}}) {
    const RfinderResult b = rfinder(peak_at(300), reflect, 0.01, 44100);
    EXPECT_TRUE(test::identical(b.xmin, a.xmin));
    EXPECT_TRUE(test::identical(b.xmax, a.xmax));
  }
  EXPECT_EQ(a.xmax.scalar(), 441.0);
}

TEST(Rfinder, SeveralColumnsGiveOneStartEach) {
  // The lower limit holds for each column separately: the peak at 36 gives 2, while the others
  // give 500 - 35 and 1999 - 35.
  const M<double> data = hcat({peak_at(36), peak_at(500), peak_at(1999)});
  EXPECT_TRUE(test::identical(rfinder(data, 0.0, 0.02, 48000).xmin, M<double>::row({2, 465, 1964})));
}

}  // namespace
}  // namespace sondrel
