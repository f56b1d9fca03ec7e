// The process's helper threads: queued work runs smallest key first (of equal keys, first
// posted first), an owner's queued work can be dropped while its running work goes on,
// and the process ends cleanly while a helper works.
#include "sondrel/frame/detail/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "sondrel/frame/frame.h"

namespace sondrel::detail {
namespace {

// A task that holds the one helper until released, so that the tasks after it queue up.
class Gate {
 public:
  void hold() {
    std::unique_lock<std::mutex> lock(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void wait_entered() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
};

// What the tasks did, in order, and a count to wait for.
class Log {
 public:
  void add(int id) {
    std::lock_guard<std::mutex> lock(m_);
    ids_.push_back(id);
    cv_.notify_all();
  }
  std::vector<int> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return ids_.size() >= n; });
    return ids_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> ids_;
};

TEST(HelperThreads, QueuedWorkRunsSmallestKeyFirstAndDroppedWorkNever) {
  HelperThreads& helpers = HelperThreads::shared();
  const int kept = 0, dropped = 0;  // two owners
  Gate gate;
  Log log;
  // One helper only: the first task holds it while the others queue.
  helpers.post(
      &kept, 0, [&] { gate.hold(); }, 1);
  gate.wait_entered();
  const struct {
    const void* owner;
    long long key;
    int id;
  } tasks[] = {{&kept, 5, 1}, {&dropped, 1, 2}, {&kept, 3, 3}, {&kept, 9, 4}, {&kept, 3, 5}, {&dropped, 4, 6}};
  for (const auto& t : tasks)
    helpers.post(
        t.owner, t.key, [&log, id = t.id] { log.add(id); }, 1);
  helpers.drop(&dropped);
  gate.open();
  // The last kept task posts one more, under the smallest key: it runs after the queue.
  helpers.post(
      &kept, 100,
      [&] {
        helpers.post(
            &kept, -1, [&] { log.add(7); }, 1);
      },
      1);
  EXPECT_EQ(log.wait_for(5), (std::vector<int>{3, 5, 1, 4, 7}));
}

}  // namespace
}  // namespace sondrel::detail

namespace sondrel::detail {
namespace {

// The process ends while a helper transforms, its plans made on the helper after the
// helpers started: what the task uses must outlive the waiting for it at the end (the
// plans were destroyed before it, and the helper crashed in a destroyed plan).
TEST(HelperThreadsDeathTest, TheProcessEndsCleanlyWhileAHelperTransforms) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> started{false};
        HelperThreads::shared().post(
            nullptr, 0,
            [&started] {
              const M<double> x = M<double>::ones(8192, 1);
              for (int k = 0; k < 500; ++k) {
                const M<double> X = fft(x);
                started = true;
                if (X.numel() != 8192) std::abort();
              }
            },
            1);
        while (!started) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sondrel::detail
