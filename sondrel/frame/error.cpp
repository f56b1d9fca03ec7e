/*
 * Turns message text into one escaped line of bounded length and throws it as Error, stamped with
 * the calling thread's current context unless the caller supplies a source and step.
 */
#include "sondrel/frame/error.h"

#include <cstdio>
#include <utility>

#include "sondrel/frame/callstate.h"

namespace sondrel {

std::string escaped_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass for a
    // control below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string one_line_text(const std::string& text) {
  std::string out = escaped_controls(text);
  if (out.size() > max_error_text) {
    // The 5 is the length of " ... ": with the limit at 1000, keep is 497 and the shortened text
    // has 999 characters.
    const std::size_t keep = (max_error_text - 5) / 2;
    out = out.substr(0, keep) + " ... " + out.substr(out.size() - keep);
  }
  return out;
}

Error::Error(const std::string& text) : Error(text, "", 0) {
  ContextEntry where = current_context();
  source_ = where.source;
  step_ = where.step;
}

Error::Error(const std::string& text, std::string source, int step)
    : std::runtime_error(one_line_text(text)), text_(one_line_text(text)), source_(std::move(source)), step_(step) {}

void error(const std::string& text) {
  if (!text.empty()) throw Error(text);
}

void raise(const std::string& text) { throw Error(text); }

}  // namespace sondrel
