// The sondrel command as a separate process that a test can wait on, signal and kill at a
// point of its flow: it runs with extra environment variables (the test hooks), its
// standard error goes to a file the test reads while it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace sondrel::test {

class RunningCommand {
 public:
  // Starts SONDREL_COMMAND with `args` (one word each) and `env` added to the environment.
  RunningCommand(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env);
  // Kills and reaps a process still running.
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  // Waits until standard error holds `text`; false when the process ended first (or after
  // a minute, a guard against a hung test, not a speed goal).
  bool wait_for(const std::string& text);
  void send(int signal_number) const;
  // Waits for the end: the exit status, or 128 + the signal that ended it.
  int finish();
  pid_t pid() const noexcept { return pid_; }
  // Standard error so far.
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::string dir_, err_path_;
  bool reaped_ = false;
  int status_ = -1;

  void reap(int raw);
};

}  // namespace sondrel::test
