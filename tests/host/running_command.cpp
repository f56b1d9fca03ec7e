/*
 * Starts the command as a child process with its standard error going to a file in a private
 * temporary directory, so a test can watch its messages while it runs. Waiting for a text polls
 * that file, and signals go straight to the child. Whichever call first collects the exit stores
 * the status, and later calls use the stored one.
 */
#include "tests/host/running_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace sondrel::test {

RunningCommand::RunningCommand(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  char dir_template[] = "/tmp/sondrel-run-XXXXXX";
  dir_ = mkdtemp(dir_template);
  err_path_ = dir_ + "/err";
  std::vector<std::string> words{SONDREL_COMMAND};
  words.insert(words.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
}

RunningCommand::~RunningCommand() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    (void)finish();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string RunningCommand::err() const {
  std::ifstream f(err_path_);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool RunningCommand::wait_for(const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < give_up) {
    if (err().find(text) != std::string::npos) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reap(status);
      // The child may have written the text after the last read and then exited, so the file is
      // read once more.
      return err().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void RunningCommand::send(int signal_number) const { kill(pid_, signal_number); }

void RunningCommand::reap(int raw) {
  reaped_ = true;
  // Death by signal follows the shell's convention: SIGKILL, 9, gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

int RunningCommand::finish() {
  // A child can be waited for only once.
  if (!reaped_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    reap(status);
  }
  return status_;
}

}  // namespace sondrel::test
