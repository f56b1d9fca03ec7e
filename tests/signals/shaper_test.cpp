// The shaped test signals and the taper.
#include <gtest/gtest.h>

#include "sondrel/frame/frame.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;

TEST(Shaper, UnitFilterPlacesEachSequenceInOneChannel) {
  // Order 3 gives sequences of 2^3 = 8 rows, so the length passed to shaper must be 8 as well.
  const M<double> p = Golay(M<double>(3));
  ShaperResult s = shaper(1.0, 1.0, 8.0, p, 0.0);
  EXPECT_TRUE(identical(s.LTestSig1, hcat({p.col(1), zeros(8, 1)})));
  EXPECT_TRUE(identical(s.LTestSig2, hcat({p.col(2), zeros(8, 1)})));
  EXPECT_TRUE(identical(s.RTestSig1, hcat({zeros(8, 1), p.col(1)})));
  EXPECT_TRUE(identical(s.RTestSig2, hcat({zeros(8, 1), p.col(2)})));
}

TEST(Shaper, FiltersAndFramesWithSilence) {
  const M<double> p = Golay(M<double>(4));
  const M<double> B = M<double>::row({0.7, -0.28}), A = M<double>::row({1, -0.1});
  ShaperResult s = shaper(B, A, 16.0, p, 5.0);
  ASSERT_EQ(s.LTestSig1.rows(), 16 + 2 * 5);
  // Five silent rows come first, so the 16 filtered samples occupy rows 6 to 21 of 26.
  const M<double> body = s.LTestSig1(span(6, 21), 1);
  EXPECT_TRUE(near(body, filter(B, A, p.col(1)), 1e-15));
  EXPECT_TRUE(identical(s.LTestSig1(span(1, 5), c_p), zeros(5, 2)));
  // A has a feedback term, so the filter would ring on past row 21; exact zeros here show that its
  // tail is cut off, not carried into the closing silence.
  EXPECT_TRUE(identical(s.LTestSig1(span(22, 26), c_p), zeros(5, 2)));
  // The silent channels are exactly zero; the R signals are the L signals exchanged.
  EXPECT_TRUE(identical(s.LTestSig2.col(2), zeros(26, 1)));
  EXPECT_TRUE(identical(s.RTestSig2.col(1), zeros(26, 1)));
  EXPECT_TRUE(identical(s.RTestSig1, fliplr(s.LTestSig1)));
}

TEST(Shaper, AGolayLengthOtherThanThePairsRowsIsTheDimensionError) {
  const M<double> p = Golay(M<double>(3));
  // The silent channel takes its length from the third argument, 16, while the filtered sequence
  // keeps the pair's 8 rows.
  EXPECT_THROW_MSG(shaper(1.0, 1.0, 16.0, p, 0.0),
                   "Dimensions of matrices being concatenated are not consistent: horizontal "
                   "concatenation of 8x1 and 16x1.");
}

TEST(Rcos, FallsAlongHalfACosineAndIsDisplayedOnce) {
  test::RecordingReporter rec;
  const M<double> rc = rcos(4.0);
  // 1e-15: a handful of roundings of cos.
  EXPECT_TRUE(near(rc, M<double>::row({1, 0.8535533905932737, 0.5, 0.1464466094067262, 0}), 1e-15, 1e-16));
  // The tolerance above would let a tiny residue through; the taper has to end on exactly 0.
  EXPECT_EQ(rc(5), 0.0);
  // Count before the rcos calls below, which run while rec is still in place.
  ASSERT_EQ(rec.displays.size(), 1u);
  // Shown to 15 significant digits: 0.8535533905932737 becomes 0.853553390593274.
  EXPECT_EQ(rec.displays[0], "1  0.853553390593274  0.5  0.146446609406726  0");
  EXPECT_TRUE(identical(rcos(1.0), M<double>::row({1, 0})));
  // 1/9 has no exact binary value, yet the end point must not be lost: 9 steps, 10 values.
  EXPECT_EQ(rcos(9.0).numel(), 10);
}

}  // namespace
}  // namespace sondrel
