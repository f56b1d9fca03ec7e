// sondrel call ROUTINE: the routine's inputs as a JSON array on standard input, its
// named results as one JSON object on standard output.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/device.h"
#include "host/formats/json_values.h"
#include "sondrel/frame/callstate.h"
#include "sondrel/frame/kept_thread.h"
#include "sondrel/frame/started_thread.h"
#include "sondrel/routine_table.h"

namespace sondrel::host {

namespace {

struct CallOptions {
  std::string routine;
  int nargout = -1;
  bool trace = false;
  DeviceOptions device;
};

// All of standard input, read in large blocks. A regular file's size is known ahead:
// its text is read into one buffer of that size rather than into ever larger ones, each
// copied and its pages first touched (a correction design's input is some 400 kB).
JsonInputText standard_input() {
  struct stat st {};
  const bool sized = ::fstat(::fileno(stdin), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  JsonInputText text(sized ? static_cast<std::size_t>(st.st_size) : 0);
  char block[1 << 16];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, stdin)) > 0) text.append(block, got);
  return text;
}

// Threads readied for a design: a correction design has five large results, of which the
// last is written by the calling thread; its second channel's thread is idle again by then.
constexpr int threads_readied = 4;

std::string routine_list() {
  std::string out = "Routines:\n";
  for (const auto& e : routine_table()) {
    std::string line = "  " + e.name + "(";
    for (std::size_t k = 0; k < e.inputs.size(); ++k) line += (k ? ", " : "") + e.inputs[k];
    line += ") -> ";
    for (std::size_t k = 0; k < e.results.size(); ++k) line += (k ? ", " : "") + e.results[k];
    out += line + "\n      " + e.summary + "\n";
  }
  return out;
}

// Writes the results to standard output as one JSON object, each named; a failed write
// (a full disk, a closed output) is the command's error, not a success. A design's curves
// are tens of thousands of numbers, whose shortest digits take most of the writing: the
// large values are written side by side on threads of their own, each into its own text,
// and the texts go out in order, without first being joined into one (some 400 kB of
// fresh memory for a correction design).
void write_results_json(const std::vector<std::string>& names, const Values& out, int nargout) {
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(nargout, 0)), out.size());
  constexpr index_t written_apart = 1024;  // elements; smaller values are not worth a thread
  // The last value is written here, meanwhile: on a thread of its own it would only be waited for.
  const auto apart = [&](std::size_t k) { return out[k].numel() >= written_apart && k + 1 < n; };
  std::vector<std::string> texts(n);
  std::vector<Started<void>> writers(n);
  for (std::size_t k = 0; k < n; ++k)
    if (apart(k)) writers[k] = start_async([&texts, &out, k] { append_value_json(texts[k], out[k]); });
  for (std::size_t k = 0; k < n; ++k)
    if (!apart(k)) append_value_json(texts[k], out[k]);
  std::string between = "{";
  for (std::size_t k = 0; k < n; ++k) {
    if (k) between.push_back(',');
    append_json_name(between, names[k]);
    std::fwrite(between.data(), 1, between.size(), stdout);
    between.clear();
    if (apart(k)) writers[k].get();
    std::fwrite(texts[k].data(), 1, texts[k].size(), stdout);
  }
  std::fputs(n ? "}\n" : "{}\n", stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int e = errno;
    throw std::runtime_error(std::string("could not write the results to standard output: ") +
                             (e ? std::strerror(e) : "write error"));
  }
}

int run_call(const CallOptions& o) {
  const RoutineEntry* entry = find_routine(o.routine);
  if (!entry) throw std::invalid_argument("unknown routine '" + o.routine + "' (sondrel call --help lists them)");
  const int max_out = static_cast<int>(entry->results.size());
  int nargout = o.nargout < 0 ? entry->default_nargout : o.nargout;
  if (nargout > max_out)
    throw std::invalid_argument("--nargout " + std::to_string(nargout) + ": " + entry->name + " has " +
                                std::to_string(max_out) + " results");

  // The helper threads of a design get ready while the input is read (a traced design
  // has none), and so do the threads that run its second channel and then write its large
  // results beside each other (started here, each would cost this thread some 0.1 ms).
  if (entry->get_ready && !o.trace) {
    keep_threads_ready(threads_readied);
    entry->get_ready();
  }
  JsonInputText text = standard_input();
  const Values in = inputs_from_padded_json_text(text.padded(), entry->inputs, entry->name);

  double rate = 44100;
  if (entry->rate_input >= 0 && static_cast<std::size_t>(entry->rate_input) < in.size()) {
    const M<double>& fs = in[static_cast<std::size_t>(entry->rate_input)];
    if (fs.is_scalar() && !fs.is_complex() && (fs(1) == 44100 || fs(1) == 48000)) rate = fs(1);
  }
  // Built when the routine first opens the device: its own argument checks come first.
  auto device = install_device_when_opened(o.device, rate);
  set_trace(o.trace);
  Values out = entry->run(in, nargout);

  write_results_json(result_names(*entry, in), out, nargout);
  return 0;
}

}  // namespace

Action add_call_command(CLI::App& app) {
  auto options = std::make_shared<CallOptions>();
  CLI::App* cmd =
      app.add_subcommand("call", "Run one routine: JSON array of inputs on stdin, JSON object of results on stdout");
  cmd->add_option("routine", options->routine, "the routine's name")->required();
  cmd->add_option("--nargout", options->nargout, "ask for the first N results (default: all the routine lists)")
      ->check(CLI::NonNegativeNumber);
  cmd->add_flag("--trace", options->trace, "trace entries, steps and exits of every routine");
  add_device_options(*cmd, options->device);
  cmd->footer(routine_list());
  return [cmd, options]() -> int {
    if (!cmd->parsed()) return -1;
    return run_call(*options);
  };
}

}  // namespace sondrel::host
