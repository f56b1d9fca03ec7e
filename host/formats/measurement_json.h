// result.json's "measurement" section: what the measurement half saw and did.
#pragma once

#include <nlohmann/json.hpp>

#include "sondrel/calibration/measure.h"

namespace sondrel::host {

nlohmann::ordered_json measurement_json(const Measurement& m);

}  // namespace sondrel::host
