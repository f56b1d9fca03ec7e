/*
 * Converts matrices from JSON text and back. Input goes to simdjson first; a text it refuses is
 * parsed again with nlohmann, which either yields the values or starts a search for the input at
 * fault, so that the message can give its name, line and column. The two readers are separate code
 * with the same rules and messages, so a change to one needs its twin in the other. Both readers
 * and the document writer carry non-finite numbers as the texts NaN, Inf and -Inf. Output is built
 * as a document or appended straight to a string.
 */
#include "host/formats/json_values.h"

#include "host/formats/json_writer.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "sondrel/frame/error.h"

namespace sondrel::host {

namespace {

// Does not return, so callers need no branch after it. `what` names the place, as in "input 2
// (im)".
[[noreturn]] void bad(const std::string& what, const std::string& why) {
  throw std::invalid_argument(what + ": " + why);
}

// The strings that stand for the non-finite numbers, "NaN", "Inf" and "-Inf", as either
// reader meets them.
bool non_finite_number(std::string_view s, double& v) {
  // The spelling must match exactly: "nan" or "+Inf" is not a number here and leaves v untouched.
  if (s == "NaN")
    v = std::numeric_limits<double>::quiet_NaN();
  else if (s == "Inf")
    v = std::numeric_limits<double>::infinity();
  else if (s == "-Inf")
    v = -std::numeric_limits<double>::infinity();
  else
    return false;
  return true;
}

// A number, or one of the strings that stand for the non-finite numbers.
bool number_of(const nlohmann::json& j, double& v) {
  // Integers are accepted too and converted; beyond 2^53 they may be rounded.
  if (j.is_number()) {
    v = j.get<double>();
    return true;
  }
  if (j.is_string()) return non_finite_number(j.get_ref<const std::string&>(), v);
  return false;
}

// Words for error messages. The final case covers every number type, as in [[1,2],3], where "row 2
// is a number".
std::string kind_of(const nlohmann::json& j) {
  if (j.is_null()) return "null";
  if (j.is_boolean()) return "a boolean";
  if (j.is_string()) return "a text";
  if (j.is_object()) return "an object";
  if (j.is_array()) return "an array";
  return "a number";
}

// The first element decides the shape: 5 gives 1 by 1, [1,2,3] gives 1 by 3, [[1],[2]] gives 2 by
// 1, and [] the empty matrix.
M<double> real_from_json(const nlohmann::json& j, const std::string& what) {
  double v;
  if (number_of(j, v)) return M<double>(v);
  if (!j.is_array()) bad(what, kind_of(j) + " is not a matrix value");
  if (j.empty()) return M<double>();
  if (!j.front().is_array()) {
    // A flat array: a row.
    M<double> row(1, static_cast<index_t>(j.size()));
    // Once the first element is not an array, a later one may not be either: [1,[2]] fails with
    // "element 2 of a row is an array".
    for (std::size_t k = 0; k < j.size(); ++k) {
      if (!number_of(j[k], v))
        bad(what, "element " + std::to_string(k + 1) + " of a row is " + kind_of(j[k]) + ", not a number");
      row(static_cast<index_t>(k + 1)) = v;
    }
    return row;
  }
  // Row 1 sets the width for the others. [[],[]] gives 0 columns and so a 2 by 0 matrix.
  const std::size_t cols = j.front().size();
  // Must come before the matrix is constructed, since the size comes straight from the input.
  check_allocation(static_cast<index_t>(j.size()), static_cast<index_t>(cols), "JSON input");
  M<double> m(static_cast<index_t>(j.size()), static_cast<index_t>(cols));
  for (std::size_t r = 0; r < j.size(); ++r) {
    const auto& row = j[r];
    if (!row.is_array())
      bad(what, "row " + std::to_string(r + 1) + " is " + kind_of(row) + ", not an array of numbers");
    // Short rows are not padded: [[1,2],[3]] fails with "row 2 has 1 values, row 1 has 2".
    if (row.size() != cols)
      bad(what, "row " + std::to_string(r + 1) + " has " + std::to_string(row.size()) + " values, row 1 has " +
                    std::to_string(cols));
    for (std::size_t c = 0; c < cols; ++c) {
      if (!number_of(row[c], v))
        bad(what, "element (" + std::to_string(r + 1) + "," + std::to_string(c + 1) + ") is " + kind_of(row[c]) +
                      ", not a number");
      m(static_cast<index_t>(r + 1), static_cast<index_t>(c + 1)) = v;
    }
  }
  return m;
}

// JSON has no non-finite numbers and the library would write them as null, so they become the
// texts that number_of reads back.
nlohmann::ordered_json number_to_json(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  return v;
}

// `part` picks the real or the imaginary half of each element, so one loop serves both. The result
// is nested even for a single row: a 1 by 3 matrix gives [[1,2,3]].
template <typename Part>
nlohmann::ordered_json rows_to_json(const M<double>& x, Part part) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (index_t r = 1; r <= x.rows(); ++r) {
    nlohmann::ordered_json row = nlohmann::ordered_json::array();
    for (index_t c = 1; c <= x.cols(); ++c) row.push_back(number_to_json(part(x.z(r, c))));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

M<double> value_from_json(const nlohmann::json& j, const std::string& what) {
  // A whole input may be a text, while inside a matrix only the three non-finite names are
  // allowed. Those names win here too: "Inf" arrives as a number, not as text.
  if (j.is_string()) {
    double v;
    if (number_of(j, v)) return M<double>(v);
    return M<double>::text(j.get_ref<const std::string&>());
  }
  if (j.is_object()) {
    // Keys are unique in this document type, so a size of 2 with both names present leaves no room
    // for a third key.
    if (j.size() != 2 || !j.contains("re") || !j.contains("im"))
      bad(what, "an object must hold exactly \"re\" and \"im\"");
    // Each half is read as a real matrix, so complex objects cannot nest.
    M<double> re = real_from_json(j["re"], what + " (re)");
    M<double> im = real_from_json(j["im"], what + " (im)");
    // The halves must agree in shape, and a scalar is not spread: "re" of [1,2] with "im" of 0 is
    // refused.
    if (re.rows() != im.rows() || re.cols() != im.cols())
      bad(what, "\"re\" is " + re.shape() + " but \"im\" is " + im.shape());
    M<double> z = M<double>::complex_zeros(re.rows(), re.cols());
    for (index_t k = 1; k <= z.numel(); ++k) z.zref(k) = cplx(re(k), im(k));
    return z;
  }
  return real_from_json(j, what);
}

nlohmann::ordered_json value_to_json(const M<double>& x) {
  if (x.is_text()) return x.str();
  if (x.is_complex()) {
    nlohmann::ordered_json o;
    o["re"] = rows_to_json(x, [](cplx v) { return v.real(); });
    o["im"] = rows_to_json(x, [](cplx v) { return v.imag(); });
    return o;
  }
  return rows_to_json(x, [](cplx v) { return v.real(); });
}

// ---- reading the command's input with the fast parser -----------------------------------

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The counterpart of the document reader's number_of. The type is known in each case before the
// value is taken, which value_unsafe requires because it skips the error check.
bool number_of(element e, double& v) {
  switch (e.type()) {
    case element_type::DOUBLE:
      v = e.get_double().value_unsafe();
      return true;
    case element_type::INT64:
      v = static_cast<double>(e.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      v = static_cast<double>(e.get_uint64().value_unsafe());
      return true;
    case element_type::STRING:
      return non_finite_number(e.get_string().value_unsafe(), v);
    default:
      return false;
  }
}

std::string kind_of(element e) {
  switch (e.type()) {
    case element_type::NULL_VALUE:
      return "null";
    case element_type::BOOL:
      return "a boolean";
    case element_type::STRING:
      return "a text";
    case element_type::OBJECT:
      return "an object";
    case element_type::ARRAY:
      return "an array";
    default:
      return "a number";
  }
}

// Follows real_from_json step by step, but fills the matrix through its data pointer instead of by
// index.
M<double> real_from_element(element e, const std::string& what) {
  double v;
  if (number_of(e, v)) return M<double>(v);
  if (e.type() != element_type::ARRAY) bad(what, kind_of(e) + " is not a matrix value");
  const simdjson::dom::array a = e.get_array().value_unsafe();
  const std::size_t n = a.size();
  if (n == 0) return M<double>();
  const element first = a.at(0).value_unsafe();
  if (first.type() != element_type::ARRAY) {
    // A flat array: a row.
    M<double> row(1, static_cast<index_t>(n));
    // With a single row, storage order equals element order, so a running index is enough.
    double* out = row.re_data();
    std::size_t k = 0;
    for (element x : a) {
      if (!number_of(x, v))
        bad(what, "element " + std::to_string(k + 1) + " of a row is " + kind_of(x) + ", not a number");
      out[k++] = v;
    }
    return row;
  }
  const std::size_t cols = first.get_array().value_unsafe().size();
  // As in real_from_json, the size is checked before the matrix is constructed.
  check_allocation(static_cast<index_t>(n), static_cast<index_t>(cols), "JSON input");
  M<double> m(static_cast<index_t>(n), static_cast<index_t>(cols));
  double* out = m.re_data();
  std::size_t r = 0;
  for (element row : a) {
    if (row.type() != element_type::ARRAY)
      bad(what, "row " + std::to_string(r + 1) + " is " + kind_of(row) + ", not an array of numbers");
    const simdjson::dom::array ra = row.get_array().value_unsafe();
    if (ra.size() != cols)
      bad(what, "row " + std::to_string(r + 1) + " has " + std::to_string(ra.size()) + " values, row 1 has " +
                    std::to_string(cols));
    std::size_t c = 0;
    for (element x : ra) {
      if (!number_of(x, v))
        bad(what, "element (" + std::to_string(r + 1) + "," + std::to_string(c + 1) + ") is " + kind_of(x) +
                      ", not a number");
      // The input arrives row by row but columns lie together in storage: in a 2 by 3 matrix the
      // zero-based element (1,2) goes to 2 * 2 + 1 = 5.
      out[c * n + r] = v;  // column-major
      ++c;
    }
    ++r;
  }
  return m;
}

M<double> value_from_element(element e, const std::string& what) {
  if (e.type() == element_type::STRING) {
    double v;
    if (number_of(e, v)) return M<double>(v);
    return M<double>::text(e.get_string().value_unsafe());
  }
  if (e.type() == element_type::OBJECT) {
    // A repeated key counts once, its last value standing, as the document reader takes it.
    element re, im;
    // simdjson keeps repeated fields, so their number proves nothing and flags are used: re 1, re
    // 2, im 0 has three fields and is read as 2 + 0i.
    bool have_re = false, have_im = false, other = false;
    const simdjson::dom::object fields = e.get_object().value_unsafe();
    for (auto field : fields) {
      if (field.key == "re") {
        re = field.value;
        have_re = true;
      } else if (field.key == "im") {
        im = field.value;
        have_im = true;
      } else {
        other = true;
      }
    }
    if (other || !have_re || !have_im) bad(what, "an object must hold exactly \"re\" and \"im\"");
    M<double> zr = real_from_element(re, what + " (re)");
    M<double> zi = real_from_element(im, what + " (im)");
    if (zr.rows() != zi.rows() || zr.cols() != zi.cols())
      bad(what, "\"re\" is " + zr.shape() + " but \"im\" is " + zi.shape());
    M<double> z = M<double>::complex_zeros(zr.rows(), zr.cols());
    cplx* out = z.cx_data();
    // Equal shapes were checked above, so one zero-based index addresses the same element in all
    // three arrays.
    for (index_t k = 0; k < z.numel(); ++k) out[k] = cplx(zr.re_data()[k], zi.re_data()[k]);
    return z;
  }
  return real_from_element(e, what);
}

// k counts from 0 and the label from 1: the first input, named B, is "input 1 (B)". k may lie
// beyond the names, because malformed() labels inputs before their number has been checked.
std::string input_label(std::size_t k, const std::vector<std::string>& names) {
  return "input " + std::to_string(k + 1) + (k < names.size() ? " (" + names[k] + ")" : "");
}

// ---- saying where a text that is not JSON goes wrong ---------------------------------------

// Line and column (from 1) of a byte offset of the text.
std::string place_of(std::string_view text, std::size_t offset) {
  // Columns count bytes, so a character of two bytes moves the column by 2. An offset past the end
  // stops at the end of the text.
  std::size_t line = 1, column = 1;
  for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The reader's own account of a syntax error, without its internal code and position:
// "syntax error while parsing value - invalid literal; last read: 'tru'".
std::string syntax_of(const nlohmann::json::parse_error& e) {
  std::string s = e.what();
  // The library's text starts with its code and the position; the first ": " ends that part.
  // Without one, the whole text is kept.
  const std::size_t colon = s.find(": ");
  return colon == std::string::npos ? s : s.substr(colon + 2);
}

// The number a range error names, from the reader's text "number overflow parsing '1e400'".
std::string range_error_of(const nlohmann::json::out_of_range& e) {
  const std::string s = e.what();
  // The number stands between the first and the last quote; if the text has no such pair, the
  // general wording below is used.
  const std::size_t open = s.find('\''), close = s.rfind('\'');
  if (open != std::string::npos && close > open)
    return "the number " + s.substr(open + 1, close - open - 1) + " is out of range";
  return "a number is out of range";
}

// The slices of the top-level array's elements: [begin, end) byte offsets, found by depth
// outside strings. Stops at the first place where the array's own structure breaks.
std::vector<std::pair<std::size_t, std::size_t>> top_level_elements(std::string_view text) {
  // Only slices the text and does not validate it: [1,[2,3],"a,b"] gives three slices, since
  // commas inside brackets or strings do not count. Square and curly brackets share one depth; a
  // mismatch is left to the parser.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t k = 0;
  auto space = [&] {
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) ++k;
  };
  space();
  // A text that does not start with an array gives no slices, and malformed() then judges it as a
  // whole.
  if (k >= text.size() || text[k] != '[') return out;
  ++k;
  std::size_t begin = k;
  int depth = 0;
  bool in_string = false;
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++k;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // A closing bracket at depth 0 ends the top-level array. Whatever follows it is not looked
      // at here.
      if (depth == 0) {
        out.emplace_back(begin, k);
        return out;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      out.emplace_back(begin, k);
      begin = k + 1;
    }
  }
  // The array was never closed; the rest of the text becomes the last slice, so a fault inside it
  // can still be tied to its input.
  out.emplace_back(begin, text.size());
  return out;
}

// The error of a text the fast reader refused: the first input that is not JSON on its
// own, else the whole text's fault.
[[noreturn]] void malformed(std::string_view text, const std::vector<std::string>& names) {
  const std::string head = "malformed JSON on standard input: ";
  const auto elements = top_level_elements(text);
  for (std::size_t k = 0; k < elements.size(); ++k) {
    const auto [begin, end] = elements[k];
    const std::string_view slice = text.substr(begin, end - begin);
    if (slice.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;  // "[]" or a trailing gap
    try {
      // The value is not used; the parse serves only to find out whether this slice fails on its
      // own.
      const nlohmann::json alone = nlohmann::json::parse(slice);
    } catch (const nlohmann::json::out_of_range& e) {
      throw std::invalid_argument(head + input_label(k, names) + ": " + range_error_of(e));
    } catch (const nlohmann::json::parse_error& e) {
      // The parser counts bytes from 1 within the slice. Byte 2 of a slice that begins at offset
      // 10 is offset 11 of the whole text, from which line and column are then counted.
      const std::size_t at = begin + (e.byte > 0 ? e.byte - 1 : 0);
      throw std::invalid_argument(head + input_label(k, names) + ": " + place_of(text, at) + ": " + syntax_of(e));
    }
  }
  // Reached when no slice fails alone, so the fault lies between or around the elements, as in
  // [1,,2] or [1] 2.
  try {
    const nlohmann::json whole = nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range& e) {
    throw std::invalid_argument(head + range_error_of(e));
  } catch (const nlohmann::json::parse_error& e) {
    throw std::invalid_argument(head + place_of(text, e.byte > 0 ? e.byte - 1 : 0) + ": " + syntax_of(e));
  }
  // The function must not return, so it throws even if the document parser accepts the text.
  throw std::invalid_argument(head + "not a JSON text");
}

// Only too many inputs are an error; fewer may be given. Both readers call this before converting
// a value.
void check_input_count(std::size_t given, const std::vector<std::string>& names, const std::string& routine) {
  if (given > names.size())
    throw std::invalid_argument(routine + " takes at most " + std::to_string(names.size()) + " inputs, " +
                                std::to_string(given) + " were given");
}

// The document reader's way, for the texts the fast reader refuses but JSON allows:
// integers beyond 64 bits, read as the nearest double.
std::vector<M<double>> inputs_by_document(std::string_view text, const std::vector<std::string>& names,
                                          const std::string& routine) {
  nlohmann::json inputs;
  try {
    inputs = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    // Parses the text again piece by piece to locate the fault, and always throws, so `inputs`
    // holds a parsed document below.
    malformed(text, names);
  }
  if (!inputs.is_array()) throw std::invalid_argument("standard input must hold a JSON array of the routine's inputs");
  check_input_count(inputs.size(), names, routine);
  std::vector<M<double>> in;
  for (std::size_t k = 0; k < inputs.size(); ++k) in.push_back(value_from_json(inputs[k], input_label(k, names)));
  return in;
}

}  // namespace

std::vector<M<double>> inputs_from_json_text(std::string_view text, const std::vector<std::string>& names,
                                             const std::string& routine) {
  // simdjson may read some bytes past the end of a text, so the text is copied into a buffer with
  // that room. The buffer must live until the call below returns, which sees it only through a
  // view.
  const simdjson::padded_string padded(text);
  return inputs_from_padded_json_text(std::string_view(padded.data(), padded.size()), names, routine);
}

// For callers that own a suitable buffer and want to save the copy: json_padding bytes after the
// end of `text` must be readable.
std::vector<M<double>> inputs_from_padded_json_text(std::string_view text, const std::vector<std::string>& names,
                                                    const std::string& routine) {
  // Stops the build if the library needs more room than callers are told to provide.
  static_assert(json_padding >= simdjson::SIMDJSON_PADDING);
  // The parser owns the parsed document and the elements are only views into it, so it must
  // outlive the loop below.
  simdjson::dom::parser parser;
  const auto parsed = parser.parse(simdjson::padded_string_view(text.data(), text.size(), text.size() + json_padding));
  // Any refusal takes the slower way, which settles whether the text is wrong or merely beyond
  // this parser.
  if (parsed.error()) return inputs_by_document(text, names, routine);
  const element doc = parsed.value_unsafe();
  if (doc.type() != element_type::ARRAY)
    throw std::invalid_argument("standard input must hold a JSON array of the routine's inputs");
  const simdjson::dom::array inputs = doc.get_array().value_unsafe();
  check_input_count(inputs.size(), names, routine);
  std::vector<M<double>> in;
  in.reserve(inputs.size());
  std::size_t k = 0;
  for (element e : inputs) {
    // The conversion goes in array order, so with several bad values the first one is reported.
    in.push_back(value_from_element(e, input_label(k, names)));
    ++k;
  }
  return in;
}

// ---- writing ------------------------------------------------------------------------------

char* write_json_number(char* at, double v) {
  // The shortest digits d1.d2...dk and the decimal exponent e of d1, laid out as the
  // document writer lays them out: fixed with a ".0" for integers up to 15 digits before
  // the point, "0.000ddd" down to 4 zeros after it, otherwise d.ddde+XX (at least two
  // exponent digits, always signed).
  char sci[32];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. v
  // must be finite, since the steps below expect digits and an exponent. The longest form has 24
  // characters.
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    *at++ = '-';
    // The sign is copied before the zero case, so negative zero comes out as -0.0.
    ++p;
  }
  // A double needs at most 17 digits to read back exactly, so 20 places are enough.
  char digits[20];
  int k = 0;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int e = 0;
  // p stands on the 'e'. from_chars takes a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e);
  const auto put = [&at](const char* from, int count) {
    std::memcpy(at, from, static_cast<std::size_t>(count));
    at += count;
  };
  const auto zeros = [&at](int count) {
    std::memset(at, '0', static_cast<std::size_t>(count));
    at += count;
  };
  if (k == 1 && digits[0] == '0') {
    put("0.0", 3);
    return at;
  }
  // n is the number of digits before the decimal point: 1234.5 has digits 12345 and e = 3, so n =
  // 4.
  const int n = e + 1;  // the digits times 10^(n - k)
  constexpr int min_exp = -4, max_exp = 15;
  // Whole numbers: 1200 has digits 12 and n = 4, giving 12, two zeros and ".0". At 1e15 n is 16,
  // and the exponent form takes over.
  if (k <= n && n <= max_exp) {
    put(digits, k);
    zeros(n - k);
    put(".0", 2);
  } else if (0 < n && n <= max_exp) {
    // The point falls inside the digits: 12345 with n = 4 gives 1234.5.
    put(digits, n);
    *at++ = '.';
    put(digits + n, k - n);
  } else if (min_exp < n && n <= 0) {
    // 0.00012 has digits 12 and n = -3, giving "0.", three zeros and 12. 0.00001 has n = -4 and
    // becomes 1e-05.
    put("0.", 2);
    zeros(-n);
    put(digits, k);
  } else {
    *at++ = digits[0];
    // A single digit gets no point: 1e+20, not 1.0e+20.
    if (k > 1) {
      *at++ = '.';
      put(digits + 1, k - 1);
    }
    *at++ = 'e';
    // Back to the exponent of the first digit: 1.5e-7 has n = -6, so x = -7, written as e-07 with
    // the padding zero below.
    const int x = n - 1;
    *at++ = x < 0 ? '-' : '+';
    const int a = x < 0 ? -x : x;
    if (a < 10) *at++ = '0';
    at = std::to_chars(at, at + 8, a).ptr;
  }
  return at;
}

void append_json_number(std::string& out, double v) {
  // The buffer must hold the longest form; the writer adds no terminator but returns the end,
  // which bounds the append.
  char text[json_number_chars];
  out.append(text, write_json_number(text, v));
}

// Writes the colon but no comma, so separating the members is up to the caller.
void append_json_name(std::string& out, std::string_view name) {
  append_json_string(out, name);
  out.push_back(':');
}

void append_value_json(std::string& out, const M<double>& x) {
  // Appends to what `out` already holds, without building the document that value_to_json makes.
  JsonWriter(out, -1, JsonWriter::Digits::shortest).matrix(x);
}

}  // namespace sondrel::host
