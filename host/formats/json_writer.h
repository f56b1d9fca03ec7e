// JSON text written straight into a string, laid out exactly as the document library's
// dump(indent) lays out the same document, without building the document first (a
// calibration's result.json holds some 50,000 numbers).
//
//   std::string text;
//   JsonWriter w(text, 1);          // dump(1)'s layout; -1: compact, as dump() writes
//   w.begin_object();
//   w.member("schema", "sondrel-calibration");
//   w.key("LTF");
//   w.matrix(ltf);                  // the matrix encoding of `sondrel call` (json_values.h)
//   w.end_object();                 // text: {\n "schema": "sondrel-calibration",\n "LTF": [...]\n}
//
// The layout, as dump(indent) gives it: a container's members or elements each on their
// own line, indented by `indent` spaces per level; "key": value with one space; an empty
// container "[]" or "{}"; compact (indent -1): no spaces or line breaks at all.
// Values: a bool true/false; an integer in decimal; a double in the document library's
// digits (Digits::document: "2.0", "0.001", "1e-05", "1.5e+20", "-0.0"; the same digits as
// its dump, which are not always the shortest) or the shortest digits that read back as
// the same double (Digits::shortest, in the same layout), null for a non-finite double;
// strings escaped as the library escapes them (", \ and the control characters; other
// characters as they are), with each byte sequence that is not UTF-8 replaced by U+FFFD
// (where the library's strict dump would throw).
// Misuse (a value where a key is due, an end without its begin) is not checked: the
// writers are this program's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel::host {

// Appends `text` as a JSON string (quotes included), escaped as described above.
void append_json_string(std::string& out, std::string_view text);

// Appends a finite double in the document library's digits and layout ("2.0", "1e-05").
void append_document_number(std::string& out, double v);

class JsonWriter {
 public:
  enum class Digits { document, shortest };

  // Writes into `out` (appending); `indent` spaces per level, or -1 for the compact layout.
  explicit JsonWriter(std::string& out, int indent = -1, Digits digits = Digits::document);
  // Writes one value as it is laid out inside `depth` open containers of a document (its
  // lines indented to match), for raw(): large values can so be written on other threads.
  JsonWriter(std::string& out, int indent, Digits digits, std::size_t depth);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's name; its value follows.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(bool b);
  void value(double v);  // null when not finite
  template <typename Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>) void value(Integer v) {
    if constexpr (std::is_signed_v<Integer>)
      signed_integer(static_cast<std::int64_t>(v));
    else
      unsigned_integer(static_cast<std::uint64_t>(v));
  }
  void null();
  // A value's text as a writer of the right depth (the constructor above) wrote it.
  void raw(std::string_view value_text);
  // A matrix value in the encoding of `sondrel call` (json_values.h): rows of numbers,
  // non-finite numbers as "NaN", "Inf", "-Inf", {"re": rows, "im": rows} when complex,
  // text as a string.
  void matrix(const M<double>& x);
  // A vector as matrix(M<double>::col(v)) or matrix(M<double>::row(v)) writes it, without
  // the copy.
  void column(const std::vector<double>& v);
  void row(const std::vector<double>& v);
  // An array of strings.
  void strings(const std::vector<std::string>& texts);

  // The containers open at this point (with those of the depth given).
  std::size_t depth() const noexcept { return depth_ + counts_.size(); }

  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  std::string& out_;
  int indent_;
  Digits digits_;
  std::size_t depth_ = 0;            // containers open around the first value
  std::vector<std::size_t> counts_;  // elements so far in each container opened here
  bool after_key_ = false;

  void before_value();
  void close(char bracket);
  void number(double v);  // a finite double in the chosen digits
  void number_or_word(double v);
  // Room for one number or word of number_or_word_text, and that text written at `at`.
  static constexpr std::size_t number_chars = 64;
  char* number_or_word_text(char* at, double v) const;
  void rows(const double* data, index_t rows, index_t cols, index_t stride);
  void signed_integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
};

}  // namespace sondrel::host
