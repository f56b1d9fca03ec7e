// The library's error: a fixed text plus where it arose (the source name and statement
// number on top of the calling thread's error context when it was raised).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace sondrel {

// The longest error text: a message names an input and its value in far less; one that
// quotes a long value of the user's is shortened in its middle.
inline constexpr std::size_t max_error_text = 1000;

// `text` with a line break, a tab and any other control character written as the escapes
// \n, \t and \xNN, as an error quotes a value of the user's.
std::string escaped_controls(const std::string& text);

// `text` as one line of printable characters: a line break, a tab and any other control
// character of a quoted value written as the escapes \n, \t and \xNN; over max_error_text
// characters, its start and end around " ... ". Every Error's text is made so.
std::string one_line_text(const std::string& text);

class Error : public std::runtime_error {
 public:
  // Records the current routine (source name and step) of the calling thread. The text is
  // kept as one_line_text makes it.
  explicit Error(const std::string& text);
  Error(const std::string& text, std::string source, int step);

  // The exact text, as the routine raised it.
  const std::string& text() const noexcept { return text_; }
  // Source name of the routine running when the error arose ("" outside any routine).
  const std::string& source() const noexcept { return source_; }
  // Statement number recorded by that routine (0 when it records none).
  int step() const noexcept { return step_; }

 private:
  std::string text_;
  std::string source_;
  int step_ = 0;
};

// Raises the text as the library's error; an empty text does nothing.
void error(const std::string& text);

// Raises the text as the library's error (never returns).
[[noreturn]] void raise(const std::string& text);

}  // namespace sondrel
