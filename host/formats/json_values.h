// Matrix values in JSON, as `sondrel call` reads and writes them:
//   a number is 1x1; a flat array of numbers is a row; an array of rows is a real matrix
//   ([] is 0x0, a column is [[1],[2]]); {"re": rows, "im": rows} is complex; the strings
//   "NaN", "Inf", "-Inf" are those numbers wherever they stand; any other string is text.
// Results are written as arrays of rows (a scalar [[x]]), non-finite numbers as those
// strings, complex exactly when stored complex, text as a string; doubles round-trip.
//
//   std::vector<M<double>> in = inputs_from_json_text(text, {"a", "b"}, "routine");
//   std::string out = "{";
//   append_json_name(out, "x");
//   append_value_json(out, in[0]);
//   out += "}";
//
// The command's reading and writing go through inputs_from_json_text and
// append_value_json (tens of thousands of numbers per call, written by json_writer.h's
// writer); value_to_json builds the document library's value. Both give the same layout;
// the digits differ where the library's are not the shortest (about 3 % of random doubles:
// "955.3186645507813" for the shortest "955.3186645507812"); both read back exactly.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel::host {

// One value from a parsed document. `what` names the value in error texts ("input 2").
// Errors (std::invalid_argument): "WHAT: a boolean is not a matrix value" (null, an
// array, ... likewise), "WHAT: row 2 has 1 values, row 1 has 2", "WHAT: element 2 of a
// row is a text, not a number", "WHAT: element (1,2) is ...", "WHAT: an object must hold
// exactly "re" and "im"", "WHAT: "re" is 1x2 but "im" is 1x1".
M<double> value_from_json(const nlohmann::json& j, const std::string& what);
nlohmann::ordered_json value_to_json(const M<double>& x);

// The inputs of a routine from the text of `sondrel call`'s standard input: a JSON array
// of at most names.size() values, value k named "input k (names[k-1])" in error texts.
// Errors (std::invalid_argument), checked in this order:
//   "malformed JSON on standard input: input 2 (LTF): the number 1e400 is out of range"
//     (a number beyond the doubles), "malformed JSON on standard input: input 1 (g): line
//     1, column 4: ..." (what the syntax lacks, with its place in the whole text), or
//     "malformed JSON on standard input: line 1, column 3: ..." where no single input is
//     at fault (an unclosed array, text after it);
//   "standard input must hold a JSON array of the routine's inputs";
//   "ROUTINE takes at most N inputs, K were given";
//   then the texts of value_from_json for each input.
std::vector<M<double>> inputs_from_json_text(std::string_view text, const std::vector<std::string>& names,
                                             const std::string& routine);

// The bytes the fast parser reads past the end of a text (it reads in blocks).
constexpr std::size_t json_padding = 64;

// inputs_from_json_text for a text followed in memory by json_padding bytes that may be
// read (their values do not matter), as JsonInputText below keeps it: read where it
// stands, without the padded copy of a large input.
std::vector<M<double>> inputs_from_padded_json_text(std::string_view text, const std::vector<std::string>& names,
                                                    const std::string& routine);

// A text as it is read (standard input), then kept with json_padding zero bytes after it.
class JsonInputText {
 public:
  // Room for `expected` bytes (a regular file's size), read without a copy to a larger
  // buffer; more are taken as they come.
  explicit JsonInputText(std::size_t expected) { buffer_.reserve(expected + json_padding); }
  void append(const char* bytes, std::size_t n) { buffer_.append(bytes, n); }
  // The text read so far, for inputs_from_padded_json_text; nothing is appended after.
  std::string_view padded() {
    if (!padded_) buffer_.append(json_padding, '\0');
    padded_ = true;
    return {buffer_.data(), buffer_.size() - json_padding};
  }

 private:
  std::string buffer_;
  bool padded_ = false;
};

// Appends x in the encoding above; numbers have the layout of nlohmann's dump ("2.0",
// "0.001", "1e-05", "1.5e+20"), with the shortest digits that read back as the same double.
void append_value_json(std::string& out, const M<double>& x);
// Appends "NAME": with the name as a JSON string (json_writer.h's escaping).
void append_json_name(std::string& out, std::string_view name);
// Appends the shortest text of a finite double in the layout above.
void append_json_number(std::string& out, double v);
// The same text written at `at`, which has room for json_number_chars characters; the end
// of what was written.
constexpr std::size_t json_number_chars = 32;
char* write_json_number(char* at, double v);

}  // namespace sondrel::host
