// rcos of the values its range gives a meaning to, and its display of a long taper.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/frame/frame.h"
#include "sondrel/signals/shaper.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;

// (cos(pi*(0:1/num:1)) + 1)/2: a step past the end leaves 0 alone, a step that is zero
// or runs the wrong way leaves nothing, NaN stays NaN. Each is displayed once.
TEST(Rcos, ValuesWithoutWholeStepsGiveWhatTheirRangeGives) {
  const struct {
    double num;
    M<double> expected;
  } cases[] = {
      {0.0, M<double>(1.0)},        // step Inf: 0 alone
      {0.5, M<double>(1.0)},        // step 2: past the end
      {-0.0, M<double>(1, 0)},      // step -Inf: runs the wrong way
      {-3.0, M<double>(1, 0)},      // negative step
      {INFINITY, M<double>(1, 0)},  // step 0
      {-INFINITY, M<double>(1, 0)},
  };
  for (const auto& c : cases) {
    test::RecordingReporter rec;
    EXPECT_TRUE(identical(rcos(M<double>(c.num)), c.expected)) << c.num;
    EXPECT_EQ(rec.displays.size(), 1u) << c.num;
  }
  test::RecordingReporter rec;
  const M<double> nan_taper = rcos(M<double>(NAN));
  ASSERT_EQ(nan_taper.numel(), 1);
  EXPECT_TRUE(std::isnan(nan_taper(1)));
}

TEST(Rcos, ALongTaperIsDisplayedShortened) {
  test::RecordingReporter rec;
  const M<double> rc = rcos(M<double>(1000));
  EXPECT_EQ(rc.numel(), 1001);
  ASSERT_EQ(rec.displays.size(), 1u);
  const std::string& shown = rec.displays[0];
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_TRUE(shown.starts_with("1  0.99999"));
  EXPECT_TRUE(shown.ends_with("  ... (1001 columns)"));
}

}  // namespace
}  // namespace sondrel
