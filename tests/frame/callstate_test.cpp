// The calling convention: argument counts saved, defaulted and restored; the error
// context that wraps at 256 entries; tracing; state kept per thread.
#include <gtest/gtest.h>

#include <thread>

#include "sondrel/frame/frame.h"
#include "sondrel/signals/golay.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

// A routine of two declared inputs and one result that reports the counts it saw and
// can fail or nest.
struct Seen {
  int nargin = -1, nargout = -1;
};

Seen probe_counts() {
  Routine r("math/probe", 2, 1);
  return {r.nargin(), r.nargout()};
}

void failing() {
  Routine r("math/failing", 3, 3);
  r.step(4);
  raise("it failed");
}

int nest(int depth) {
  Routine r("math/nest", 1, 1);
  r.step(depth);
  if (depth == 1) return call_state().depth();
  return nest(depth - 1);
}

TEST(CallState, UnsetCountsTakeTheDeclaredNumbers) {
  Seen s = probe_counts();
  EXPECT_EQ(s.nargin, 2);
  EXPECT_EQ(s.nargout, 1);
  set_argcounts(1, 0);
  s = probe_counts();
  EXPECT_EQ(s.nargin, 1);
  EXPECT_EQ(s.nargout, 0);
  // The marks are cleared on entry: the next call sees its defaults again.
  s = probe_counts();
  EXPECT_EQ(s.nargin, 2);
}

TEST(CallState, CountsAreRestoredAfterACallAndLeftAloneAfterAFailure) {
  Routine outer("math/outer", 5, 2);
  const int in_before = call_state().nargin_val, out_before = call_state().nargout_val;
  set_argcounts(1, 1);
  (void)probe_counts();
  EXPECT_EQ(call_state().nargin_val, 1);  // the counts the caller had, restored
  EXPECT_FALSE(call_state().nargin_set);  // and spent: the next call takes its defaults
  set_argcounts(in_before, out_before);
  const long long entries = call_state().entries;
  set_argcounts(2, 2);
  try {
    failing();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "it failed");
    EXPECT_EQ(e.source(), "math/failing");
    EXPECT_EQ(e.step(), 4);
  }
  // Neither popped nor restored: the failed routine's counts and entry remain.
  EXPECT_EQ(call_state().entries, entries + 1);
  EXPECT_EQ(call_state().nargin_val, 2);
  EXPECT_EQ(call_state().nargout_val, 2);
  EXPECT_FALSE(call_state().nargin_set);
  call_state().entries = entries;  // tidy for the outer guard
}

TEST(CallState, The257thNestedEntryReusesPositionOne) {
  // From an empty stack, as a fresh thread has it: failures earlier in this process
  // (the budget's refusals, run in the same executable) leave their entries by design.
  const long long left_by_failures = call_state().entries;
  call_state().entries = 0;
  EXPECT_EQ(nest(256), 256);
  EXPECT_EQ(nest(257), 1);
  EXPECT_EQ(nest(300), 300 - 256);
  EXPECT_EQ(call_state().entries, 0);
  call_state().entries = left_by_failures;
}

TEST(CallState, TracingShowsEntryStepsAndExit) {
  test::RecordingReporter rec;
  set_trace(true);
  (void)Golay(M<double>(1));
  set_trace(false);
  const std::vector<std::string> expected = {"+", "math/Golay", "1", "2", "3", "-"};
  EXPECT_EQ(rec.traces, expected);
  (void)Golay(M<double>(1));
  EXPECT_EQ(rec.traces.size(), expected.size());  // tracing off again: nothing more
}

TEST(CallState, EachThreadHasItsOwnState) {
  set_argcounts(7, 7);
  int other_nargin = 0;
  std::thread t([&] { other_nargin = probe_counts().nargin; });
  t.join();
  EXPECT_EQ(other_nargin, 2);  // not disturbed by this thread's setting
  EXPECT_EQ(probe_counts().nargin, 7);
}

TEST(CallState, AnEmptyErrorTextDoesNothing) {
  EXPECT_NO_THROW(error(""));
  EXPECT_THROW_MSG(error("stop"), "stop");
}

}  // namespace
}  // namespace sondrel
