// A reporter installed for one thread takes that thread's events only, over the
// process-wide one, and nests.
#include <gtest/gtest.h>

#include <thread>

#include "sondrel/frame/reporter.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

struct Collect : Reporter {
  std::vector<std::string> seen;
  void warning(std::string_view t) override { seen.emplace_back(t); }
  void display(std::string_view) override {}
  void trace(std::string_view) override {}
  void debug(std::string_view) override {}
};

TEST(ScopedThreadReporter, TakesItsThreadsEventsOnlyAndNests) {
  test::RecordingReporter process_wide;  // installed for every thread while it lives
  Collect outer, inner;
  {
    const ScopedThreadReporter a(outer);
    reporter().warning("one");
    {
      const ScopedThreadReporter b(inner);
      reporter().warning("two");
      std::thread other([] { reporter().warning("from another thread"); });
      other.join();
    }
    reporter().warning("three");
  }
  reporter().warning("four");
  EXPECT_EQ(outer.seen, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(inner.seen, (std::vector<std::string>{"two"}));
  EXPECT_EQ(process_wide.warnings, (std::vector<std::string>{"from another thread", "four"}));
}

}  // namespace
}  // namespace sondrel
