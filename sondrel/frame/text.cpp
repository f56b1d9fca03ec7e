/*
 * Turns matrix values into text and passes display requests to the reporter. Numeric conversions
 * share lines(), which walks the matrix row by row and calls a formatter on each element; num2str
 * uses the short format, display_text the 15-digit one with size limits. Text values skip this in
 * both and come back as their characters. The sprintf called here is this namespace's own, which
 * returns a std::string.
 */
#include "sondrel/frame/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "sondrel/frame/reporter.h"

namespace sondrel {

namespace {

std::string special(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "Inf" : "-Inf";
}

std::string short_number(double v) {
  if (!std::isfinite(v)) return special(v);
  if (v == std::floor(v) && std::fabs(v) < 1e15) return sprintf("%.0f", v);
  // Keeps four decimals from 1 upwards: 1234.5678 has floor(log10) 3, so 8 digits. Below 1 the
  // minimum of 5 applies, giving 0.0012346 for 0.00123456. Zero never gets here, as it took the
  // integer branch.
  const int digits = std::max(static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 5, 5);
  return sprintf("%.*g", std::min(digits, 17), v);
}

std::string full_number(double v) {
  if (!std::isfinite(v)) return special(v);
  return sprintf("%.15g", v);
}

// Each row on a line, at most `max_rows` rows of at most `max_cols` elements; a longer row
// ends in "  ... (N columns)", and a last line "... (N rows)" stands for the rows left out.
template <typename F>
std::string lines(const M<double>& x, F element, index_t max_rows, index_t max_cols) {
  std::string out;
  const index_t rows = std::min(x.rows(), max_rows), cols = std::min(x.cols(), max_cols);
  for (index_t r = 1; r <= rows; ++r) {
    if (r > 1) out += '\n';
    for (index_t c = 1; c <= cols; ++c) {
      if (c > 1) out += "  ";
      out += element(x.z(r, c));
    }
    if (cols < x.cols()) out += "  ... (" + std::to_string(x.cols()) + " columns)";
  }
  // The number is the matrix's full row count, not the rows left out: 60 rows give 50 lines and
  // "... (60 rows)".
  if (rows < x.rows()) out += "\n... (" + std::to_string(x.rows()) + " rows)";
  return out;
}

template <typename F>
std::string lines(const M<double>& x, F element) {
  return lines(x, element, x.rows(), x.cols());
}

std::string complex_text(cplx v, std::string (*fmt)(double)) {
  // The magnitude is formatted and the sign added separately; signbit catches negative zero, so 1
  // with imaginary part -0 reads "1-0i".
  std::string im = fmt(std::fabs(v.imag()));
  return fmt(v.real()) + (v.imag() < 0 || (v.imag() == 0 && std::signbit(v.imag())) ? "-" : "+") + im + "i";
}

}  // namespace

std::string num2str(const M<double>& x) {
  if (x.is_text()) return x.str();
  return lines(x, [&](cplx v) { return x.is_complex() ? complex_text(v, short_number) : short_number(v.real()); });
}

std::string int2str(const M<double>& x) {
  return lines(x, [](cplx v) {
    double r = std::round(v.real());
    return std::isfinite(r) ? sprintf("%.0f", r) : special(r);
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative char values, hence the cast through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool strcmp(const M<double>& a, const M<double>& b) { return a.is_text() && b.is_text() && a.str() == b.str(); }

bool isstr(const M<double>& x) { return x.is_text(); }

std::string display_text(const M<double>& x) {
  if (x.is_text()) return x.str();
  return lines(
      x, [&](cplx v) { return x.is_complex() ? complex_text(v, full_number) : full_number(v.real()); },
      display_max_rows, display_max_columns);
}

void warning(const std::string& text) { reporter().warning(text); }
void disp(const M<double>& x) { reporter().display(display_text(x)); }
void disp(std::string_view text) { reporter().display(text); }
void clc() { reporter().clear_screen(); }
void home() { reporter().home(); }

}  // namespace sondrel
