#include "sondrel/frame/detail/helper_threads.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "sondrel/frame/callstate.h"

namespace sondrel::detail {

namespace {

// How long a helper that has run out of work waits awake for more before it sleeps. Work
// comes in bursts (a loop's parts, a walk's fits ahead) a fraction of a millisecond apart,
// and on a machine whose processors are virtual a sleeping thread is slow to wake: its
// waker pays 10 to 16 us for the wake and the thread runs 40 to 60 us later, longer than
// a loop of 4096 bins takes on four threads. A helper awake picks up the next task within
// a microsecond, and nobody has to wake it.
constexpr auto awake_before_sleep = std::chrono::microseconds(200);

// Lets the processor's other hardware thread run while this one polls.
inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

HelperThreads& HelperThreads::shared() {
  // Never destroyed: its threads may still wait for work while the process ends. When the
  // process ends, no queued task starts and the running ones are waited for. The shared
  // objects the tasks use (the transform plans, the response tables) are never destroyed
  // either: objects made after the first task (a helper's fit may make the first plans)
  // would be destroyed before this waiting, which runs in the reverse order of making.
  static HelperThreads* const helpers = [] {
    auto* made = new HelperThreads;
    std::atexit([] { shared().drain(); });
    return made;
  }();
  return *helpers;
}

void HelperThreads::drain() {
  std::unique_lock<std::mutex> hold(lock_);
  draining_ = true;
  std::vector<Task> queued = std::move(queue_);
  queue_.clear();
  queue_changed();
  finished_.wait(hold, [&] { return running_ == 0; });
  hold.unlock();
  queued.clear();  // what the dropped tasks hold goes outside the lock
}

void HelperThreads::post(const void* owner, long long key, std::function<void()> task, int threads, bool brief) {
  bool start = false, wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (draining_) return;  // the process is ending
    queue_.push_back(Task{owner, key, ++posted_, std::move(task), brief});
    queue_changed();
    // Each helper awake takes a task of its own; a sleeping one is woken for the rest.
    wake = queue_.size() > static_cast<std::size_t>(awake_);
    if (idle_ == 0 && made_ + wanted_ < threads) {
      ++wanted_;
      start = !starting_ && claim_start();
    }
  }
  if (start) start_thread(true);
  if (wake) wake_.notify_one();
}

bool HelperThreads::claim_start() {
  if (wanted_ == 0 || draining_) {
    starting_ = false;
    return false;
  }
  if (made_ == 0) keep_freed_memory();
  --wanted_;
  ++made_;
  starting_ = true;
  return true;
}

void HelperThreads::start_thread(bool by_poster) {
  // Threads are started one at a time, each by the one started before it: a start costs
  // its starter some 0.1 ms, which a caller that posts a burst of tasks would otherwise
  // pay for every thread before going on.
  StartedThread thread;
  try {
    thread = StartedThread([this] {
      bool another;
      {
        std::lock_guard<std::mutex> hold(lock_);
        another = claim_start();
      }
      if (another) start_thread(false);
      work();
    });
  } catch (...) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      --made_;
      wanted_ = 0;
      starting_ = false;
    }
    // The poster hears of it, as it did when it started every thread itself; a thread that
    // could not start the next leaves the work to the threads there are.
    if (by_poster) throw;
    return;
  }
  thread.detach();
}

void HelperThreads::keep_freed_memory() {
#if defined(__GLIBC__)
  // glibc gives the top of a thread's heap back to the system once 128 KiB of it are
  // free, and takes it again at the next allocation: with helpers that each allocate
  // and free a fit's workspace, the page faults and the flushes of the address space
  // that the returns cost slowed every thread of the process, the walk that waits for
  // the helpers included. Freed memory up to 32 MiB stays in the heap instead, and
  // blocks up to that size come from the heap (the limit glibc's own adaptive
  // threshold reaches).
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void HelperThreads::drop(const void* owner) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto mine = [owner](const Task& t) { return t.owner == owner; };
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), mine), queue_.end());
  queue_changed();
}

HelperThreads::Task HelperThreads::take_next() {
  // Owners share the threads: the next task is of the owner with the fewest running tasks,
  // and of its tasks the one with the smallest key (keys of different owners count on
  // different clocks: two channel designs each number their own attempts).
  const auto running = [&](const void* owner) {
    return std::count(running_owners_.begin(), running_owners_.end(), owner);
  };
  auto best = queue_.begin();
  auto best_running = running(best->owner);
  for (auto t = queue_.begin() + 1; t != queue_.end(); ++t) {
    const auto r = t->owner == best->owner ? best_running : running(t->owner);
    if (r < best_running || (r == best_running && later(*best, *t))) {
      best = t;
      best_running = r;
    }
  }
  Task task = std::move(*best);
  queue_.erase(best);
  queue_changed();
  return task;
}

bool HelperThreads::run_brief(const void* owner, long long most) {
  std::unique_lock<std::mutex> hold(lock_);
  if (draining_) return false;
  auto best = queue_.end();
  for (auto t = queue_.begin(); t != queue_.end(); ++t)
    if (t->owner == owner && t->brief && t->key <= most && (best == queue_.end() || later(*best, *t))) best = t;
  if (best == queue_.end()) return false;
  Task task = std::move(*best);
  queue_.erase(best);
  queue_changed();
  const CallState caller = call_state();  // a task sets its own; the caller goes on with this one
  run_taken(task, hold);
  call_state() = caller;
  return true;
}

void HelperThreads::run_taken(Task& task, std::unique_lock<std::mutex>& hold) {
  ++running_;
  running_owners_.push_back(task.owner);
  hold.unlock();
  task.run();
  task.run = nullptr;  // what the task holds goes outside the lock
  hold.lock();
  --running_;
  running_owners_.erase(std::find(running_owners_.begin(), running_owners_.end(), task.owner));
  finished_.notify_all();
}

void HelperThreads::work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    if (queue_.empty() && !draining_) stay_awake(hold);
    wake_.wait(hold, [&] { return !queue_.empty() && !draining_; });
    --idle_;
    Task task = take_next();
    run_taken(task, hold);
  }
}

void HelperThreads::stay_awake(std::unique_lock<std::mutex>& hold) {
  ++awake_;
  hold.unlock();
  const auto until = std::chrono::steady_clock::now() + awake_before_sleep;
  // The clock is read every 64 polls (a few microseconds).
  for (unsigned k = 1; queued_.load(std::memory_order_acquire) == 0; ++k) {
    relax();
    if (k % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  hold.lock();
  --awake_;
}

}  // namespace sondrel::detail
