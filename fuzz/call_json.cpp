// The `sondrel call` path: a request decoded from JSON, any routine of the table run on it,
// its results encoded, exactly as the command does it (the call subcommand itself runs,
// with standard input and output bound to memory).
//
// An input is "ROUTINE\nJSON" or "ROUTINE NARGOUT\nJSON": the routine's name (and the
// --nargout count) on the first line, the inputs' JSON array after it. The contract on
// every input: either one JSON object of the routine's named results on one line, or one
// error in the user's terms (sondrel::Error or the command's std::invalid_argument) and
// nothing on standard output. A crash, another exception type, an out-of-memory or a
// result that does not parse back is a finding.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fuzz/harness_support.h"
#include "host/commands/commands.h"
#include "sondrel/frame/error.h"
#include "sondrel/probe/sync_run.h"
#include "sondrel/routine_table.h"

namespace {

using sondrel::fuzz::expect_user_text;
using sondrel::fuzz::finding;

// Binds std::cin and std::cout to memory for one call.
class BoundStreams {
 public:
  explicit BoundStreams(const std::string& input) : in_(input) {
    old_in_ = std::cin.rdbuf(in_.rdbuf());
    old_out_ = std::cout.rdbuf(out_.rdbuf());
  }
  ~BoundStreams() {
    std::cin.rdbuf(old_in_);
    std::cout.rdbuf(old_out_);
    std::cin.clear();
    std::cout.clear();
  }
  BoundStreams(const BoundStreams&) = delete;
  BoundStreams& operator=(const BoundStreams&) = delete;
  std::string output() const { return out_.str(); }

 private:
  std::istringstream in_;
  std::ostringstream out_;
  std::streambuf* old_in_ = nullptr;
  std::streambuf* old_out_ = nullptr;
};

void expect_result_object(const std::string& out, const sondrel::RoutineEntry& entry) {
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
    finding("the result is not one line", out.substr(0, 200));
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception& e) {
    finding("the result does not parse back", e.what());
  }
  if (!parsed.is_object()) finding("the result is not a JSON object", out.substr(0, 200));
  if (parsed.size() > entry.results.size()) finding("the result has more values than the routine lists", entry.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sondrel::fuzz::set_current_input(data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = bytes.find('\n');
  if (newline == std::string::npos) return 0;
  std::istringstream head(bytes.substr(0, newline));
  std::string routine;
  head >> routine;
  const sondrel::RoutineEntry* entry = sondrel::find_routine(routine);
  if (!entry) return 0;
  std::string command = "call " + routine;
  long nargout = -1;
  if (head >> nargout) {
    if (nargout < 0 || nargout > 20) return 0;
    command += " --nargout " + std::to_string(nargout);
  }

  sondrel::fuzz::QuietReporter quiet;
  CLI::App app;
  sondrel::host::Action action = sondrel::host::add_call_command(app);
  try {
    app.parse(command, false);
  } catch (const CLI::ParseError& e) {
    finding("the call's own command line is refused", command + ": " + e.what());
  }

  BoundStreams streams(bytes.substr(newline + 1));
  bool failed = true;
  try {
    if (action() != 0) finding("the call returned a failing status without an error", routine);
    failed = false;
  } catch (const sondrel::Error& e) {
    expect_user_text(e.text(), routine + "'s error");
  } catch (const std::invalid_argument& e) {
    expect_user_text(e.what(), routine + "'s request error");
  } catch (sondrel::DriverException) {
    // The device run's own failure, reported by the command as such.
  } catch (const nlohmann::json::exception& e) {
    finding("the JSON library's exception", routine + ": " + e.what());
  } catch (const std::bad_alloc&) {
    finding("out of memory: the budget let the work through", routine);
  } catch (const std::exception& e) {
    finding("an exception of another type", routine + ": " + e.what());
  }
  const std::string out = streams.output();
  if (failed) {
    if (!out.empty()) finding("a failed call wrote to standard output", out.substr(0, 200));
  } else {
    expect_result_object(out, *entry);
  }
  return 0;
}
