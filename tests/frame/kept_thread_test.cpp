// Jobs on kept threads: one after another they share a thread that is not the caller's;
// jobs at once each get a thread of their own; a job is waited for with what it holds,
// by join or by going; a burst leaves only a few idle threads; a child made by fork()
// runs its jobs on threads of its own; threads readied ahead serve the jobs that follow.
#include "sondrel/frame/kept_thread.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sondrel {
namespace {

int threads_of_this_process() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Counts down to 0 and lets everyone through once it gets there.
class Gate {
 public:
  explicit Gate(int count) : count_(count) {}
  // True once all `count` have arrived, false after `limit` without.
  bool arrive_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> hold(lock_);
    if (--count_ <= 0) changed_.notify_all();
    return changed_.wait_for(hold, limit, [&] { return count_ <= 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_;
};

TEST(KeptThread, JobsOneAfterAnotherShareAThreadThatIsNotTheCallers) {
  std::vector<std::thread::id> ran;
  for (int k = 0; k < 4; ++k) {
    KeptThread job([&] { ran.push_back(std::this_thread::get_id()); });
    EXPECT_TRUE(job.joinable());
    job.join();
    EXPECT_FALSE(job.joinable());
  }
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_NE(ran[0], std::this_thread::get_id());
  for (const std::thread::id& id : ran) EXPECT_EQ(id, ran[0]);
}

TEST(KeptThread, JobsAtOnceEachGetAThreadOfTheirOwn) {
  // Each job waits until all have begun: they can only all begin on threads of their own.
  constexpr int jobs = 9;
  Gate all_begun(jobs);
  std::atomic<int> met{0};
  {
    std::vector<KeptThread> running;
    for (int k = 0; k < jobs; ++k) running.emplace_back([&] { met += all_begun.arrive_and_wait() ? 1 : 0; });
  }  // each waited for as it goes
  EXPECT_EQ(met, jobs);
}

TEST(KeptThread, AJobIsWaitedForWithWhatItHolds) {
  auto held = std::make_shared<int>(7);
  std::atomic<bool> done{false};
  {
    KeptThread job([held, &done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    });
  }  // waited for here
  EXPECT_TRUE(done);
  EXPECT_EQ(held.use_count(), 1);  // the job's copy went with it

  KeptThread moved([held] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  KeptThread target;
  target = std::move(moved);
  EXPECT_FALSE(moved.joinable());
  target.join();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_THROW(target.join(), std::system_error);
}

TEST(KeptThread, ABurstLeavesOnlyAFewIdleThreads) {
  constexpr int kept = static_cast<int>(most_idle_kept_threads);
  constexpr int jobs = kept + 12;
  const int before = threads_of_this_process();
  Gate all_begun(jobs);
  {
    std::vector<KeptThread> running;
    for (int k = 0; k < jobs; ++k) running.emplace_back([&] { (void)all_begun.arrive_and_wait(); });
  }
  // The threads that are not kept end just after their jobs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (threads_of_this_process() > before + kept && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(threads_of_this_process(), before + kept) << "threads before the burst: " << before;
}

// A child made by fork() has none of its parent's idle threads; its job must not be handed
// to one of them (it would never run and the child would wait for ever).
void job_in_a_forked_child() {
  alarm(10);  // a child that waits for ever ends by the alarm, not the test
  std::atomic<bool> ran{false};
  KeptThread([&] { ran = true; }).join();
  std::_Exit(ran ? 0 : 1);
}

TEST(KeptThreadDeathTest, AForkedChildRunsItsJobsOnThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child forked from threads";
#endif
  KeptThread([] {}).join();  // an idle kept thread in this process
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(job_in_a_forked_child(), ::testing::ExitedWithCode(0), "");
}

// In a child, whose kept threads are only its own: readied threads exist and wait before
// any job comes, readying again while they are being readied or when enough wait starts none, and jobs at once run on
// them without a thread more. The exit status says which of these failed.
void readied_threads_in_a_child() {
  alarm(10);
  const int before = threads_of_this_process();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  keep_threads_ready(3);
  keep_threads_ready(3);  // the three are being readied: no more
  while (detail::idle_kept_threads() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (detail::idle_kept_threads() != 3 || threads_of_this_process() != before + 3) std::_Exit(2);
  keep_threads_ready(2);
  keep_threads_ready(3);
  if (detail::idle_kept_threads() != 3 || threads_of_this_process() != before + 3) std::_Exit(3);
  Gate all_begun(3);
  std::atomic<int> met{0};
  {
    std::vector<KeptThread> running;
    for (int k = 0; k < 3; ++k) running.emplace_back([&] { met += all_begun.arrive_and_wait() ? 1 : 0; });
    if (threads_of_this_process() != before + 3) std::_Exit(4);
  }
  std::_Exit(met == 3 && threads_of_this_process() == before + 3 ? 0 : 5);
}

TEST(KeptThreadDeathTest, ReadiedThreadsServeTheJobsThatFollow) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child forked from threads";
#endif
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(readied_threads_in_a_child(), ::testing::ExitedWithCode(0), "");
}

TEST(KeptThread, ReadyingNoneOrMoreThanAreKeptReadiesAtMostTheKeptOnes) {
  keep_threads_ready(0);
  keep_threads_ready(-3);
  keep_threads_ready(100);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (detail::idle_kept_threads() < most_idle_kept_threads && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(detail::idle_kept_threads(), most_idle_kept_threads);
  KeptThread([] {}).join();  // a job still runs, on one of them
  EXPECT_EQ(detail::idle_kept_threads(), most_idle_kept_threads);
}

}  // namespace
}  // namespace sondrel
