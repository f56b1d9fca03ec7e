// The inverse shaping filter of the measurements: a bad one is named where it is given.
#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/frame/frame.h"
#include "sondrel/measure/inverse_shaping.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

TEST(InverseShaping, BadCoefficientsAreRefusedBeforeAnyRecording) {
  const M<double> one(1.0);
  // invA has one rule more than invB: a filter divides by its first denominator coefficient, so
  // that must not be zero.
  const char* bad_a = "GetImpulse: invA must be a nonempty real vector of finite values with a nonzero first value.";
  const char* bad_b = "GetImpulse: invB must be a nonempty real vector of finite values.";
  EXPECT_THROW_MSG(check_inverse_shaping("GetImpulse", one, M<double>::row({0, 1})), bad_a);
  EXPECT_THROW_MSG(check_inverse_shaping("GetImpulse", one, M<double>::row({1, NAN})), bad_a);
  EXPECT_THROW_MSG(check_inverse_shaping("GetImpulse", one, M<double>()), bad_a);
  EXPECT_THROW_MSG(check_inverse_shaping("GetImpulse", M<double>::row({1, INFINITY}), one), bad_b);
  EXPECT_THROW_MSG(check_inverse_shaping("GetImpulse", M<double>::text("x"), one), bad_b);
  // Passes by not throwing.
  check_inverse_shaping("GetImpulse", M<double>::row({1 / 0.7}), M<double>::row({1, -0.4}));  // the defaults' form
}

TEST(InverseShaping, AnUnstableDenominatorIsNamedNotLeftToLaterRoutines) {
  const M<double> recording = ones(2000, 2);
  // With invA = {1, -2} each output is the input plus twice the previous output: 1, 3, 7 and so
  // on, or 2^n - 1 after n samples. That exceeds the range of a double after about 1024 samples,
  // so 2000 rows are enough to overflow; a much shorter recording would stay finite.
  EXPECT_THROW_MSG(undo_shaping("Align2", M<double>(1.0), M<double>::row({1, -2}), recording),
                   "Align2: the recording filtered by invB/invA is not finite: invA must be a stable denominator (its "
                   "roots inside the unit circle).");
  // Here the root is 0.4, inside the unit circle, so the output settles near 1 / 0.6 and must
  // equal the plain filter's result.
  const M<double> undone = undo_shaping("Align2", M<double>(1.0), M<double>::row({1, -0.4}), recording);
  EXPECT_TRUE(test::identical(undone, filter(M<double>(1.0), M<double>::row({1, -0.4}), recording)));
}

}  // namespace
}  // namespace sondrel
