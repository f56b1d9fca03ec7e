// Text values and the reporting operations the routines use: warnings, display output,
// number formatting.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "sondrel/frame/matrix.h"

namespace sondrel {

// printf-style formatting; "\n" in the format is a line break as usual.
template <typename... Args>
std::string sprintf(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A number as text: integers without decimals, others with 5 significant digits or
// more for large magnitudes (3.1416, 1234.5678); NaN, Inf and -Inf by name. A matrix
// gives its rows on separate lines, columns separated by two blanks.
std::string num2str(const M<double>& x);
// Rounded to the nearest integer first.
std::string int2str(const M<double>& x);
std::string lower(std::string_view s);
bool strcmp(const M<double>& a, const M<double>& b);
bool isstr(const M<double>& x);

// The display text of a value (what disp shows): each row on a line, elements with up
// to 15 significant digits, complex as a+bi; a text value as its characters. A large
// value is shown shortened: its first display_max_rows rows of display_max_columns
// elements, a longer row ending in "  ... (N columns)" and a last line "... (N rows)"
// when rows are left out (rcos(1e6) shows 50 values, not a line of a million).
inline constexpr index_t display_max_rows = 50;
inline constexpr index_t display_max_columns = 50;
std::string display_text(const M<double>& x);

// Reporting through the installed reporter.
void warning(const std::string& text);
void disp(const M<double>& x);
void disp(std::string_view text);
void clc();
void home();

}  // namespace sondrel
