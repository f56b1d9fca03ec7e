#include "sondrel/frame/detail/parallel_parts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "sondrel/frame/callstate.h"
#include "sondrel/frame/detail/helper_threads.h"

namespace sondrel::detail {

namespace {

// At most this many parts, on the caller and at most `most_helpers` helpers: parts smaller
// than a thread's share let the threads that begin first take the parts of those that
// begin late.
constexpr int most_parts = 8;
constexpr int most_helpers = 3;
// Fewer items than this per part do not pay for a helper's waking.
constexpr long least_items_per_part = 512;

// What the caller and the helpers share about one run: each part's state and error.
struct Run {
  enum State : int { queued, running, done, taken };
  Run(int n, const CallState& caller)
      : states(static_cast<std::size_t>(n)), errors(static_cast<std::size_t>(n)), state(caller) {
    for (auto& s : states) s.store(queued, std::memory_order_relaxed);
  }
  std::vector<std::atomic<int>> states;
  std::vector<std::exception_ptr> errors;  // each written before its part is done
  CallState state;                         // the caller's, for the parts a helper runs
};

void run_guarded(Run& run, int k, const std::function<void(int)>& part) {
  try {
    part(k);
  } catch (...) {
    run.errors[static_cast<std::size_t>(k)] = std::current_exception();
  }
}

// Waits for a part a helper runs. The parts are short (a fraction of a millisecond), so
// the caller spins rather than sleeps, which would cost it a waking after the part ends;
// it yields the processor after a while, for a helper that was stopped.
void wait_done(const std::atomic<int>& state) {
  const auto start = std::chrono::steady_clock::now();
  while (state.load(std::memory_order_acquire) != Run::done) {
    if (std::chrono::steady_clock::now() - start > std::chrono::microseconds(500)) std::this_thread::yield();
  }
}

}  // namespace

bool helpers_available() {
  static const bool available = std::thread::hardware_concurrency() >= 8;
  return available;
}

int parts_for(long items) {
  if (!helpers_available()) return 1;
  const long by_items = items / least_items_per_part;
  return static_cast<int>(std::max(1L, std::min<long>(most_parts, by_items)));
}

void run_parts(int n, const std::function<void(int)>& part) {
  if (n <= 0) return;
  if (n == 1) {
    part(0);
    return;
  }
  auto run = std::make_shared<Run>(n, call_state());
  HelperThreads& helpers = HelperThreads::shared();
  // A helper that begins a part after the caller took it does nothing: it holds the run,
  // not the part, which may be gone by then.
  for (int k = 1; k < n; ++k)
    helpers.post(
        run.get(), LLONG_MIN,
        [run, k, &part] {
          std::atomic<int>& state = run->states[static_cast<std::size_t>(k)];
          int expected = Run::queued;
          if (!state.compare_exchange_strong(expected, Run::running, std::memory_order_acq_rel)) return;
          call_state() = run->state;
          run_guarded(*run, k, part);
          state.store(Run::done, std::memory_order_release);
        },
        std::min(n - 1, most_helpers));
  run_guarded(*run, 0, part);
  // Every part no helper has begun, then the waiting for those the helpers run: waiting
  // for a part in order while later ones were still queued left the caller idle.
  for (int k = 1; k < n; ++k) {
    int expected = Run::queued;
    if (run->states[static_cast<std::size_t>(k)].compare_exchange_strong(expected, Run::taken,
                                                                         std::memory_order_acq_rel))
      run_guarded(*run, k, part);
  }
  for (int k = 1; k < n; ++k) {
    const std::atomic<int>& state = run->states[static_cast<std::size_t>(k)];
    if (state.load(std::memory_order_acquire) != Run::taken) wait_done(state);
  }
  helpers.drop(run.get());
  for (const std::exception_ptr& e : run->errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace sondrel::detail
