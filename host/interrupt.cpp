#include "host/interrupt.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

namespace sondrel::host {

namespace {

// The signal that arrived first (0: none). Only a lock-free atomic may be written by a
// signal handler.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interruption(int signal_number) {
  int none = 0;
  if (caught.compare_exchange_strong(none, signal_number)) return;
  // A second signal: the user insists; end as the default action would (both calls are
  // async-signal-safe).
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = &on_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the flow polls the flag; system calls need not fail
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() noexcept { return caught.load() != 0; }

int interrupted_status() noexcept {
  const int s = caught.load();
  return 128 + (s != 0 ? s : SIGINT);
}

std::string interruption_name() {
  switch (caught.load()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "an interruption";
  }
}

Progress interruptible(Progress progress) {
  progress.cancelled = [] { return interrupted(); };
  // The device's failure messages of the run that the stop ends say nothing new.
  progress.debug = [forward = std::move(progress.debug)](std::string_view text) {
    if (forward && !interrupted()) forward(text);
  };
  progress.pass = [forward = std::move(progress.pass)](const MeasurementPass& p) {
    if (forward) forward(p);
    pause_for_test("pass");
  };
  return progress;
}

void pause_for_test(std::string_view point) {
  static std::set<std::string, std::less<>> paused;
  const char* wanted = std::getenv("SONDREL_TEST_PAUSE_AT");
  if (!wanted || point != wanted || paused.count(point)) return;
  paused.emplace(point);
  std::fprintf(stderr, "test hook: paused at %.*s\n", static_cast<int>(point.size()), point.data());
  std::fflush(stderr);
  while (!interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace sondrel::host
