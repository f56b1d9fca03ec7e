/*
 * Appends JSON to a caller's string piece by piece, keeping only the small state needed to place
 * punctuation. Values pass through before_value(), which consults counts_, a stack with one
 * element count per open container, and after_key_, which key() sets and the next value clears;
 * close() pops that stack. Numbers go to one of two formatters chosen by digits_, while matrices
 * end in rows(), which has a direct path for the compact layout. Calls must nest properly, with
 * exactly one value after each key.
 */
#include "host/formats/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/formats/json_values.h"

namespace sondrel::host {

namespace {

// The length of the well-formed UTF-8 sequence at s[0] (1 to 4), or, for a malformed one,
// 0 with `taken` the bytes that belong to it: the lead byte and the continuation bytes
// that fitted before one did not (that one starts afresh), or the rest of the text.
std::size_t utf8_sequence(std::string_view s, std::size_t& taken) {
  // The cast matters where char is signed: the range tests below need 0x80 to 0xFF as positive
  // values. s must not be empty, since byte(0) is read at once.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; like stray
  // continuation bytes they reach the last branch, which consumes one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    taken = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // The size test comes first so that a truncated sequence is not read past its end. For E2 82
    // 41 the second byte fits and 41 does not, so taken is 2 and the 'A' survives as the next
    // character.
    if (k >= s.size() || byte(k) < (k == 1 ? lo : 0x80) || byte(k) > (k == 1 ? hi : 0xBF)) {
      taken = k;
      return 0;
    }
  }
  return length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t k = 0, run = 0;  // text[run, k) is copied as it is
  while (k < text.size()) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++k;
      continue;
    }
    // Flushes the plain characters gathered so far; run then restarts after the special character,
    // at the end of this pass.
    out.append(text.data() + run, k - run);
    if (c >= 0x80) {
      std::size_t taken = 0;
      const std::size_t length = utf8_sequence(text.substr(k), taken);
      if (length > 0) {
        out.append(text.data() + k, length);
        k += length;
      } else {
        out.append("\xEF\xBF\xBD");  // U+FFFD, the replacement character
        k += taken;
      }
    } else {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\r':
          out.append("\\r");
          break;
        default: {
          const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          out.append(u, sizeof u);
        }
      }
      ++k;
    }
    run = k;
  }
  out.append(text.data() + run, k - run);
  out.push_back('"');
}

void append_document_number(std::string& out, double v) {
  char buf[64];
  const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

JsonWriter::JsonWriter(std::string& out, int indent, Digits digits) : out_(out), indent_(indent), digits_(digits) {}

JsonWriter::JsonWriter(std::string& out, int indent, Digits digits, std::size_t depth)
    : out_(out), indent_(indent), digits_(digits), depth_(depth) {}

void JsonWriter::raw(std::string_view value_text) {
  before_value();
  out_.append(value_text);
}

// Writes what must stand before a value or a key. A value after its key adds nothing, because
// key() already came through here and counted the member; a value outside any container opened
// here adds nothing either. In {"a":1,"b":2} the second key finds a count of 1 and so writes the
// comma.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (indent_ >= 0) {
    out_.push_back('\n');
    out_.append((depth_ + counts_.size()) * static_cast<std::size_t>(indent_), ' ');
  }
}

// The count is popped before indenting, so the bracket lands one level left of the elements. With
// no elements the line break is skipped, which gives [] or {}.
void JsonWriter::close(char bracket) {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && indent_ >= 0) {
    out_.push_back('\n');
    out_.append((depth_ + counts_.size()) * static_cast<std::size_t>(indent_), ' ');
  }
  out_.push_back(bracket);
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.append(indent_ >= 0 ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::value(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void JsonWriter::value(double v) {
  before_value();
  if (std::isfinite(v))
    number(v);
  else
    out_.append("null");
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::signed_integer(std::int64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::number(double v) {
  if (digits_ == Digits::document)
    append_document_number(out_, v);
  else
    append_json_number(out_, v);
}

void JsonWriter::number_or_word(double v) {
  before_value();
  char text[number_chars];
  out_.append(text, number_or_word_text(text, v));
}

char* JsonWriter::number_or_word_text(char* at, double v) const {
  const auto put = [&at](std::string_view word) {
    std::memcpy(at, word.data(), word.size());
    return at + word.size();
  };
  // The words carry their own quotes and need no escaping, so they are copied directly. The caller
  // provides number_chars characters at `at`, more than write_json_number asks for.
  if (std::isnan(v)) return put("\"NaN\"");
  if (std::isinf(v)) return put(v > 0 ? "\"Inf\"" : "\"-Inf\"");
  if (digits_ == Digits::shortest) return write_json_number(at, v);
  return nlohmann::detail::to_chars(at, at + number_chars, v);
}

void JsonWriter::rows(const double* data, index_t rows, index_t cols, index_t stride) {
  if (indent_ < 0) {
    // The compact layout, element by element without the containers' bookkeeping: a
    // matrix is most of what `sondrel call` writes.
    before_value();
    // An estimate that spares repeated regrowth, not a limit: append still grows the string when
    // numbers are longer than it assumes.
    out_.reserve(out_.size() + static_cast<std::size_t>(rows) * (static_cast<std::size_t>(cols) * 20 + 3) + 2);
    out_.push_back('[');
    char text[number_chars + 1];
    for (index_t r = 0; r < rows; ++r) {
      out_.append(r > 0 ? ",[" : "[");
      for (index_t c = 0; c < cols; ++c) {
        char* at = text;
        if (c > 0) *at++ = ',';
        // The data is stored column by column but written row by row. In a 2x3 matrix with stride
        // 2, the element at r = 1, c = 2 is data[(2 * 2 + 1) * 2], that is data[10].
        at = number_or_word_text(at, data[(c * rows + r) * stride]);
        out_.append(text, at);
      }
      out_.push_back(']');
    }
    out_.push_back(']');
    return;
  }
  begin_array();
  for (index_t r = 0; r < rows; ++r) {
    begin_array();
    for (index_t c = 0; c < cols; ++c) number_or_word(data[(c * rows + r) * stride]);
    end_array();
  }
  end_array();
}

void JsonWriter::matrix(const M<double>& x) {
  if (x.is_text()) {
    value(x.str());
    return;
  }
  if (x.is_complex()) {
    // Seen as doubles, the complex elements alternate real and imaginary parts, so a stride of 2
    // stays on one part and starting at parts + 1 selects the imaginary one.
    const double* parts = reinterpret_cast<const double*>(x.cx_data());
    begin_object();
    key("re");
    rows(parts, x.rows(), x.cols(), 2);
    key("im");
    rows(parts + 1, x.rows(), x.cols(), 2);
    end_object();
    return;
  }
  rows(x.re_data(), x.rows(), x.cols(), 1);
}

// An empty vector has no rows here and gives [], whereas row() still writes its single row and
// gives [[]].
void JsonWriter::column(const std::vector<double>& v) { rows(v.data(), static_cast<index_t>(v.size()), 1, 1); }

void JsonWriter::row(const std::vector<double>& v) { rows(v.data(), 1, static_cast<index_t>(v.size()), 1); }

void JsonWriter::strings(const std::vector<std::string>& texts) {
  begin_array();
  for (const std::string& t : texts) value(t);
  end_array();
}

}  // namespace sondrel::host
