// The process's helper threads: queued work runs smallest key first (of equal keys, first
// posted first), an owner's queued work can be dropped while its running work goes on,
// a thread that waits for an owner's work runs only that owner's brief tasks, the most
// urgent first, work reaches helpers awake and asleep, and the process ends cleanly while
// a helper works.
#include "sondrel/frame/detail/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A burst of tasks in a fresh process gets as many threads as it asks for (they are started
// one after another, each by the one before) and no more: all four tasks run at once, and a
// fifth task waits for one of them.
// Ends the process after a burst of four tasks asking for four threads, then a fifth: with
// 0 when the four ran at once and the fifth waited for one of them (ended here, while what
// the tasks use is still there).
[[noreturn]] void burst_of_four() {
  HelperThreads& helpers = HelperThreads::shared();
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  bool release = false;
  bool fifth_ran = false;
  for (int k = 0; k < 4; ++k)
    helpers.post(
        nullptr, 0,
        [&] {
          std::unique_lock<std::mutex> lock(m);
          ++inside;
          cv.notify_all();
          cv.wait(lock, [&] { return release; });
        },
        4);
  std::unique_lock<std::mutex> lock(m);
  if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 4; })) std::_Exit(1);  // fewer threads
  lock.unlock();
  helpers.post(
      nullptr, 0,
      [&] {
        std::lock_guard<std::mutex> hold(m);
        fifth_ran = true;
        cv.notify_all();
      },
      4);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lock.lock();
  if (fifth_ran) std::_Exit(2);  // a fifth thread
  release = true;
  cv.notify_all();
  if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return fifth_ran; })) std::_Exit(3);
  std::_Exit(0);
}

// A burst of tasks in a fresh process gets as many threads as it asks for (they are started
// one after another, each by the one before) and no more.
TEST(HelperThreadsDeathTest, ABurstGetsTheThreadsItAsksForAndNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(burst_of_four(), ::testing::ExitedWithCode(0), "");
}

// In a fresh process, with its one helper held: the calling thread runs the queued brief
// tasks of its owner whose keys are at most the limit, smallest key first, and none of
// another owner's, none posted as not brief and none beyond the limit; those run on the
// helper once it is free. The exit status says what went wrong.
[[noreturn]] void brief_tasks_for_a_waiting_thread() {
  HelperThreads& helpers = HelperThreads::shared();
  const int mine = 0, other = 0;
  Gate gate;
  Log log;
  helpers.post(
      nullptr, 0, [&] { gate.hold(); }, 1);
  gate.wait_entered();
  const struct {
    const void* owner;
    long long key;
    int id;
    bool brief;
  } tasks[] = {{&mine, 5, 1, true},  {&mine, 2, 2, false}, {&mine, 3, 3, true},
               {&other, 1, 4, true}, {&mine, 9, 5, true},  {&mine, 5, 6, true}};
  for (const auto& t : tasks)
    helpers.post(
        t.owner, t.key, [&log, id = t.id] { log.add(id); }, 1, t.brief);
  int ran = 0;
  while (helpers.run_brief(&mine, 5)) ++ran;
  if (ran != 3 || log.wait_for(3) != std::vector<int>{3, 1, 6}) std::_Exit(1);
  if (helpers.run_brief(&other, 0)) std::_Exit(2);  // its one task's key is above 0
  gate.open();
  const std::vector<int> all = log.wait_for(6);
  std::_Exit(std::vector<int>(all.begin() + 3, all.end()) == std::vector<int>{4, 2, 5} ? 0 : 3);
}

TEST(HelperThreadsDeathTest, AWaitingThreadRunsItsOwnersBriefTasks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(brief_tasks_for_a_waiting_thread(), ::testing::ExitedWithCode(0), "");
}

// Tasks that each wait until `n` of them are running at once (or 20 s have passed).
class Meeting {
 public:
  explicit Meeting(int n) : n_(n) {}
  void attend() {
    std::unique_lock<std::mutex> lock(m_);
    ++inside_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return inside_ >= n_; })) met_ = false;
    ++left_;
    cv_.notify_all();
  }
  // Whether they all met in time; returns once every one of them has left.
  bool wait_all_left() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return left_ == n_; });
    return met_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const int n_;
  int inside_ = 0, left_ = 0;
  bool met_ = true;
};

// In a fresh process with three helpers: a helper that ran out of work stays awake a
// while, and work posted then, while it falls asleep or long after, still runs. A burst
// posted while one helper is awake and two sleep wakes the two (the three tasks meet);
// single tasks posted from 0 to 1000 us after the last one ended each run. The exit
// status says what went wrong.
[[noreturn]] void work_reaches_awake_and_sleeping_helpers() {
  HelperThreads& helpers = HelperThreads::shared();
  const auto meet_three = [&] {
    Meeting meeting(3);
    for (int k = 0; k < 3; ++k)
      helpers.post(
          nullptr, 0, [&] { meeting.attend(); }, 3);
    return meeting.wait_all_left();
  };
  if (!meet_three()) std::_Exit(1);                            // three helpers made
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all three asleep
  Log log;
  helpers.post(
      nullptr, 0, [&] { log.add(0); }, 3);
  log.wait_for(1);
  // Its helper is awake a while (0.2 ms), the two others sleep.
  const auto awake = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (std::chrono::steady_clock::now() < awake) {
  }
  if (!meet_three()) std::_Exit(2);
  const int delays_us[] = {0, 50, 150, 190, 200, 210, 250, 400, 1000};
  for (int round = 0; round < 10; ++round)
    for (const int delay : delays_us) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      Meeting one(1);
      helpers.post(
          nullptr, 0, [&] { one.attend(); }, 3);
      if (!one.wait_all_left()) std::_Exit(3);
    }
  std::_Exit(0);
}

TEST(HelperThreadsDeathTest, WorkReachesAwakeAndSleepingHelpers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(work_reaches_awake_and_sleeping_helpers(), ::testing::ExitedWithCode(0), "");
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
