// Threads that run at once on a processor of their own. The scheduler here puts a new
// thread on the processor of the thread that creates it and moves it to an idle one only
// later: while the creator works on, a new thread waited up to 5 ms (a median of 2.5 ms)
// before it first ran, and a design's helpers and second channel started that late. A
// thread started here may first run anywhere but on its creator's processor, so that the
// scheduler places it on an idle one at once; as soon as it runs it allows itself every
// processor its creator may use again.
//
//   StartedThread worker([&] { right = design(Side::right); });
//   left = design(Side::left);
//   worker.join();
//
//   auto written = start_async([&] { return write_report(d); });  // like std::async
//   ...
//   written.get();  // the result, or the task's exception
//
// start_async runs its task on a kept thread (kept_thread.h), started here when none is free.
#pragma once

#include <pthread.h>

#include <exception>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

#include "sondrel/frame/kept_thread.h"

namespace sondrel {

class StartedThread {
 public:
  StartedThread() noexcept = default;
  // Starts `body` on a new thread; std::system_error when no thread can be made. An
  // exception that leaves `body` ends the process, as with std::thread.
  explicit StartedThread(std::function<void()> body);
  StartedThread(StartedThread&& other) noexcept : id_(other.id_), joinable_(other.joinable_) {
    other.joinable_ = false;
  }
  StartedThread& operator=(StartedThread&& other) noexcept;
  StartedThread(const StartedThread&) = delete;
  StartedThread& operator=(const StartedThread&) = delete;
  // A thread neither joined nor detached is joined here (where std::thread would end the
  // process).
  ~StartedThread();

  bool joinable() const noexcept { return joinable_; }
  void join();
  void detach();

 private:
  pthread_t id_{};
  bool joinable_ = false;
};

// The result of start_async: a future whose task is waited for when it goes, as the future
// of std::async(std::launch::async, ...) waits for its task.
template <typename R>
class Started {
 public:
  Started() = default;
  Started(std::future<R> result, KeptThread thread) : result_(std::move(result)), thread_(std::move(thread)) {}
  Started(Started&&) noexcept = default;
  Started& operator=(Started&& other) noexcept {
    if (this != &other) {
      thread_ = std::move(other.thread_);  // waits for this one's task first
      result_ = std::move(other.result_);
    }
    return *this;
  }
  ~Started() = default;  // thread_ waits for the task

  bool valid() const noexcept { return result_.valid(); }
  void wait() const { result_.wait(); }
  R get() { return result_.get(); }

 private:
  std::future<R> result_;
  KeptThread thread_;
};

// std::async(std::launch::async, task) on a kept thread.
template <typename F>
auto start_async(F&& task) -> Started<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
  std::future<R> result = job->get_future();
  KeptThread thread([job] { (*job)(); });
  return Started<R>(std::move(result), std::move(thread));
}

}  // namespace sondrel
