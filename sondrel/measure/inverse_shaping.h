// The shaping filter undone on a recording, as the impulse and alignment measurements do
// it, with the inverse filter checked so that a bad one is named where it is given, not
// found later as a response that is not finite.
//
//   check_inverse_shaping("GetImpulse", invB, invA);          // before any recording
//   M<double> r = undo_shaping("GetImpulse", invB, invA, recording);
#pragma once

#include <string_view>

#include "sondrel/frame/matrix.h"

namespace sondrel {

// Raises, `routine` naming the caller:
//   "GetImpulse: invB must be a nonempty real vector of finite values."
//   "GetImpulse: invA must be a nonempty real vector of finite values with a nonzero first value."
void check_inverse_shaping(std::string_view routine, const M<double>& invB, const M<double>& invA);

// filter(invB, invA, recording). A result that is not finite (the recording is) comes from
// an unstable invA and raises:
//   "GetImpulse: the recording filtered by invB/invA is not finite: invA must be a stable
//    denominator (its roots inside the unit circle)."
M<double> undo_shaping(std::string_view routine, const M<double>& invB, const M<double>& invA,
                       const M<double>& recording);

}  // namespace sondrel
