// Helper threads shared by the whole process, for work a routine hands out ahead of its
// need (the channel design's candidate fits). They are started as work arrives, up to the
// number a caller asks for, and then kept: a thread's own caches (transform buffers,
// workspaces) stay warm from one design to the next, and no design pays for starting
// threads. Queued work runs smallest key first, of equal keys first posted first; the
// threads are shared between owners, the next task being the owner's with the fewest
// running tasks. A thread that waits for an owner's work may run the owner's brief tasks
// meanwhile. A helper that runs out of work stays awake a little while before it sleeps,
// for the next task of the burst.
// Starting the first helper keeps freed memory in the process's heap (see
// keep_freed_memory): the helpers' heaps would otherwise give their pages back after
// every task and fault them in again.
//
//   HelperThreads& helpers = HelperThreads::shared();
//   helpers.post(this, when, [=] { fit_ahead(job); }, 3);
//   ...
//   helpers.drop(this);  // its queued work is dropped; its running work goes on to its
//                        // end, so the task must own (or share) what it uses
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "sondrel/frame/started_thread.h"

namespace sondrel::detail {

class HelperThreads {
 public:
  // The process's helper threads (never destroyed: they wait for work until the process ends).
  static HelperThreads& shared();

  // Queues `task` for `owner` under `key`, starting a thread when none is idle and fewer
  // than `threads` run (or are being started); std::system_error when post() itself
  // cannot make its thread. A task must not throw.
  // A `brief` task (one step, no longer than a fit) may also be run by a thread that waits
  // for the owner's other work (run_brief).
  void post(const void* owner, long long key, std::function<void()> task, int threads, bool brief = false);

  // Runs on the calling thread the queued brief task of `owner` with the smallest key, if
  // one's key is at most `most`; whether it ran one. The calling thread's call state is
  // kept. A thread that would wait for work
  // the helpers make for it helps them with it instead (the helpers may all be busy).
  bool run_brief(const void* owner, long long most);

  // Drops `owner`'s queued tasks (its running ones go on).
  void drop(const void* owner);

  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

 private:
  HelperThreads() = default;
  ~HelperThreads() = default;

  struct Task {
    const void* owner;
    long long key;
    long long order;
    std::function<void()> run;
    bool brief;
  };
  static bool later(const Task& a, const Task& b) noexcept {
    return a.key != b.key ? a.key > b.key : a.order > b.order;
  }
  void work();
  // Waits awake, outside the lock, until work is queued or a while has passed.
  void stay_awake(std::unique_lock<std::mutex>& hold);
  // Under the lock, after every change of the queue: what stay_awake() polls.
  void queue_changed() noexcept { queued_.store(queue_.size(), std::memory_order_release); }
  Task take_next();
  // Runs a task taken from the queue on the calling thread, counted as running.
  void run_taken(Task& task, std::unique_lock<std::mutex>& hold);
  // At the process's end: no task starts any more; waits until the running ones ended.
  void drain();
  static void keep_freed_memory();
  // Takes one of the wanted starts, under the lock; false (and no start under way) when
  // none is wanted.
  bool claim_start();
  // Starts a thread for a claimed start; the new thread first starts the next one wanted.
  // `by_poster`: called by post(), which then throws std::system_error when no thread can
  // be made.
  void start_thread(bool by_poster);

  std::mutex lock_;
  std::condition_variable wake_;      // work arrived
  std::condition_variable finished_;  // a task ended
  std::vector<Task> queue_;
  std::vector<const void*> running_owners_;  // the owner of each running task
  int made_ = 0;                             // threads started or being started
  int wanted_ = 0;                           // threads to start after the one being started
  bool starting_ = false;                    // a thread is being started
  long long posted_ = 0;
  int idle_ = 0;
  int awake_ = 0;                       // idle threads polling for work rather than asleep
  std::atomic<std::size_t> queued_{0};  // the queue's length
  int running_ = 0;
  bool draining_ = false;
};

}  // namespace sondrel::detail
