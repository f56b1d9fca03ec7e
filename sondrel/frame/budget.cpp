/*
 * Raises an error when a routine's input exceeds its limit, with both numbers written in readable
 * form.
 */
#include "sondrel/frame/budget.h"

#include <cmath>
#include <string>

#include "sondrel/frame/error.h"
#include "sondrel/frame/text.h"

namespace sondrel {

std::string budget_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // Whole numbers are written out, so a limit of 1048576 does not appear as 1.04858e+06.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return sprintf("%.0f", value);
  return sprintf("%.6g", value);
}

void check_budget(std::string_view routine, std::string_view input, double value, double limit, std::string_view why) {
  // The negated form lets NaN return here, where value <= limit would not.
  if (!(value > limit)) return;
  std::string text = std::string(routine) + ": " + std::string(input) + " must be at most " + budget_number(limit);
  if (!why.empty()) text += " " + std::string(why);
  raise(text + ", not " + budget_number(value) + ".");
}

}  // namespace sondrel
