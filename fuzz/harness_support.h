// What every fuzz harness shares: the contract checks and the way a finding ends the run.
//
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
//     sondrel::fuzz::QuietReporter quiet;                 // displays checked, not printed
//     try { ... } catch (const sondrel::Error& e) {
//       sondrel::fuzz::expect_user_text(e.text(), "the routine's error");
//     }
//     return 0;
//   }
//
// A finding (an error text that is not one line in the user's terms, an exception of
// another type, a broken result) prints what was wrong and aborts, so that libFuzzer keeps
// the input as a crash file and the corpus replay fails on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sondrel/frame/reporter.h"

namespace sondrel::fuzz {

// Prints "fuzz finding: WHAT: DETAIL" to standard error and aborts.
[[noreturn]] void finding(std::string_view what, std::string_view detail);

// The longest error text the harnesses accept (the library shortens its own to this,
// sondrel::max_error_text); a message that names an input and a value is far shorter.
inline constexpr std::size_t max_message_length = 1000;

// Checks that `text` is an error in the user's terms: one non-empty line of printable
// characters, at most max_message_length long, with no internal code of a library beneath
// (a parser's exception code, an allocator's exception, the power of two of a cast gone
// wrong) unless the input itself holds it (a quoted value). `where` names the check.
void expect_user_text(std::string_view text, std::string_view where);

// The input being run, for expect_user_text; each harness sets it first.
void set_current_input(const std::uint8_t* data, std::size_t size);

// Installed for one input: drops every event, after checking that each display is bounded
// (a huge value is shown shortened) and each warning is a text in the user's terms.
class QuietReporter : public Reporter {
 public:
  QuietReporter();
  ~QuietReporter() override;
  QuietReporter(const QuietReporter&) = delete;
  QuietReporter& operator=(const QuietReporter&) = delete;

  void warning(std::string_view text) override;
  void display(std::string_view text) override;
  void trace(std::string_view text) override;
  void debug(std::string_view text) override;
};

// The longest display text a routine may show (bytes): a value beyond the display's row
// and column limits is shown shortened.
inline constexpr std::size_t max_display_length = 128 * 1024;

// A file of this process for inputs a reader takes by name ("/tmp/sondrel-fuzz-PID-TAG"),
// rewritten with `bytes`; removed at exit.
std::string scratch_file(std::string_view tag, const std::uint8_t* data, std::size_t size);

}  // namespace sondrel::fuzz
