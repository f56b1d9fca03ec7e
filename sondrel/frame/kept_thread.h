// Jobs that start at once on a thread kept from earlier jobs. Starting a thread here costs
// its starter some 0.1 ms and the new thread as much again before it first runs; a kept
// thread waits for its next job and is woken in about 0.02 ms, with its stack, its heap and
// its caches (transform buffers, fit workspaces) warm from the jobs before. A job gets a
// new thread (a StartedThread) only when no kept thread is idle; a few idle threads are
// kept, the others end with their job.
//
//   KeptThread worker([&] { right = design(Side::right); });
//   left = design(Side::left);
//   worker.join();
//
// A command that knows it will soon start jobs (a design's second channel, the writers of
// its results) readies idle threads for them first, while it has other work to do:
//
//   keep_threads_ready(4);  // one thread started here; it starts the other three
//   read_input();           // meanwhile
//
// A job must not throw (an exception that leaves it ends the process, as with
// std::thread). What it leaves in its thread's thread-local state stays for the next job
// on that thread, so a job sets what it needs (its call state, its reporter) itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace sondrel {

namespace detail {
struct KeptJob;
}

class KeptThread {
 public:
  KeptThread() noexcept = default;
  // Starts `job` on a kept thread, or on a new one when none is idle; std::system_error
  // when no thread can be made.
  explicit KeptThread(std::function<void()> job);
  KeptThread(KeptThread&& other) noexcept = default;
  KeptThread& operator=(KeptThread&& other) noexcept;  // waits for this one's job first
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;
  // A job not waited for is waited for here.
  ~KeptThread();

  bool joinable() const noexcept { return job_ != nullptr; }
  // Waits until the job has ended and what it held is gone; std::system_error when there
  // is no job to wait for.
  void join();

 private:
  std::shared_ptr<detail::KeptJob> job_;
};

// At most this many idle threads are kept.
inline constexpr std::size_t most_idle_kept_threads = 16;

// Makes idle threads ready, up to `count` (at most as many as are kept idle). Only one thread
// is started by the caller; that one starts the others and then waits for a job, like each
// of them. Nothing happens when enough are idle or being readied. Readying is only
// readying: when no thread can be made, nothing is readied and the jobs start their own.
void keep_threads_ready(int count) noexcept;

namespace detail {
// How many kept threads wait for a job now (for tests).
std::size_t idle_kept_threads() noexcept;
}  // namespace detail

}  // namespace sondrel
