// result.json's "measurement" section: what the measurement half saw and did, and the
// "verification" section: what the verification measurement found. Numbers that may be
// non-finite (an SNR without a noise floor) are written as the strings "NaN", "Inf", "-Inf".
#pragma once

#include <nlohmann/json.hpp>

#include "sondrel/calibration/measure.h"

namespace sondrel::host {

nlohmann::ordered_json measurement_json(const Measurement& m);
nlohmann::ordered_json verification_json(const Verification& v);

// A number, or its string when it is not finite.
nlohmann::ordered_json number_json(double v);

}  // namespace sondrel::host
