// Matrix values in JSON, as `sondrel call` reads and writes them:
//   a number is 1x1; a flat array of numbers is a row; an array of rows is a real matrix
//   ([] is 0x0, a column is [[1],[2]]); {"re": rows, "im": rows} is complex; the strings
//   "NaN", "Inf", "-Inf" are those numbers wherever they stand; any other string is text.
// Results are written as arrays of rows (a scalar [[x]]), non-finite numbers as those
// strings, complex exactly when stored complex, text as a string; doubles round-trip.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sondrel/frame/matrix.h"

namespace sondrel::host {

// `what` names the value in error texts ("input 2").
M<double> value_from_json(const nlohmann::json& j, const std::string& what);
nlohmann::ordered_json value_to_json(const M<double>& x);

}  // namespace sondrel::host
