// Threads started off their creator's processor: they run their work, may use every
// processor their creator may once they run, are joined when they go, and start_async
// gives the task's result or its exception as std::async does.
#include "sondrel/frame/started_thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sondrel {
namespace {

cpu_set_t affinity_of_this_thread() {
  cpu_set_t s;
  CPU_ZERO(&s);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof s, &s), 0);
  return s;
}

TEST(StartedThread, RunsWithTheCreatorsProcessorsAndIsJoinedWhenItGoes) {
  const cpu_set_t creator = affinity_of_this_thread();
  cpu_set_t seen;
  CPU_ZERO(&seen);
  std::atomic<bool> done{false};
  {
    StartedThread t([&] {
      seen = affinity_of_this_thread();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    });
    EXPECT_TRUE(t.joinable());
  }  // joined here, not left running
  EXPECT_TRUE(done);
  EXPECT_TRUE(CPU_EQUAL(&seen, &creator)) << CPU_COUNT(&seen) << " of " << CPU_COUNT(&creator) << " processors";
}

TEST(StartedThread, JoinsAndMovesLikeAThread) {
  std::vector<StartedThread> threads;
  std::atomic<int> ran{0};
  for (int k = 0; k < 6; ++k) threads.emplace_back([&] { ++ran; });
  for (StartedThread& t : threads) t.join();
  EXPECT_EQ(ran, 6);
  for (const StartedThread& t : threads) EXPECT_FALSE(t.joinable());
  EXPECT_THROW(threads[0].join(), std::system_error);
}

TEST(StartAsync, GivesTheResultOrTheTasksException) {
  auto value = start_async([] { return std::string("made"); });
  auto failure = start_async([]() -> int { throw std::runtime_error("the task failed"); });
  EXPECT_EQ(value.get(), "made");
  try {
    failure.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the task failed");
  }
}

TEST(StartAsync, WaitsForItsTaskWhenItGoesUnread) {
  std::atomic<bool> done{false};
  {
    auto unread = start_async([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace sondrel
