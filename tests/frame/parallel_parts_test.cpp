// Parts of one computation on the helper threads: each part runs exactly once, whichever
// thread takes it, with the caller's call state, and an exception comes back to the caller
// (of several, the lowest part's) once every part has ended.
#include "sondrel/frame/detail/parallel_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sondrel/frame/callstate.h"
#include "sondrel/frame/error.h"

namespace sondrel::detail {
namespace {

TEST(RunParts, EachPartRunsExactlyOnce) {
  for (int n : {0, 1, 2, 4, 9}) {
    SCOPED_TRACE("parts " + std::to_string(n));
    for (int round = 0; round < 20; ++round) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(n));
      run_parts(n, [&](int k) {
        if (k % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs[static_cast<std::size_t>(k)];
      });
      for (int k = 0; k < n; ++k) ASSERT_EQ(runs[static_cast<std::size_t>(k)], 1) << "part " << k;
    }
  }
}

TEST(RunParts, TheLowestPartsExceptionComesBackAfterEveryPartEnded) {
  std::atomic<int> ended{0};
  try {
    run_parts(4, [&](int k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(k == 3 ? 20 : 1));
      ++ended;
      if (k >= 2) throw std::runtime_error("failure " + std::to_string(k));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failure 2");
  }
  EXPECT_EQ(ended, 4);
}

// An error a part raises on a helper names the caller's routine and step, as it would
// had the caller raised it: the part waits until the caller is busy with the first one, which
// waits for it, so that a helper runs it.
TEST(RunParts, AnErrorRaisedOnAHelperNamesTheCallersRoutine) {
  Routine r("math/parts", 0, 0);
  r.step(7);
  std::atomic<bool> begun{false};
  std::thread::id caller = std::this_thread::get_id(), ran_on;
  try {
    run_parts(2, [&](int k) {
      if (k == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!begun && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return;
      }
      ran_on = std::this_thread::get_id();
      begun = true;
      raise("a part's failure");
    });
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "a part's failure");
    EXPECT_EQ(e.source(), "math/parts");
    EXPECT_EQ(e.step(), 7);
  }
  if (parts_for(1 << 20) > 1) {
    EXPECT_NE(ran_on, caller);
  }
}

TEST(PartsFor, OneForFewItems) {
  EXPECT_EQ(parts_for(0), 1);
  EXPECT_EQ(parts_for(100), 1);
  EXPECT_GE(parts_for(4096), 1);
  EXPECT_LE(parts_for(1 << 20), 8);
}

}  // namespace
}  // namespace sondrel::detail
