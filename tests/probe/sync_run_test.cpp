// The driver sync run against a scripted driver: request order and inputs, every
// failure point with its message and release, the id word, polling and its bound.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "sondrel/probe/platform.h"
#include "sondrel/probe/sync_run.h"
#include "tests/probe/scripted_driver.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::RecordingReporter;
using test::ScriptedDriver;
constexpr int kClose = ScriptedDriver::close_event;

// Runs one pass over small buffers; returns the thrown DriverException value, or 0.
int run_pass(std::vector<std::int16_t>& play, std::vector<std::int16_t>& rec) {
  try {
    driver_sync_run(play.data(), static_cast<std::uint32_t>(2 * play.size()), rec.data(),
                    static_cast<std::uint32_t>(2 * rec.size()));
  } catch (DriverException e) {
    return static_cast<int>(e);
  }
  return 0;
}

TEST(SyncRun, SendsTheRequestsInOrderWithTheBuffersAndTheIdWord) {
  ScriptedDriver d;
  d.id = 0x5EED;
  d.running_polls = 0;
  platform::Installation inst(d);
  RecordingReporter rep;
  std::vector<std::int16_t> play(8), rec(4);
  ASSERT_EQ(run_pass(play, rec), 0);

  EXPECT_EQ(d.requests(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, kClose}));
  EXPECT_TRUE(rep.debugs.empty());
  const auto& open = d.log[0];
  EXPECT_EQ(open.name, "\\\\.\\pmrcore.vxd");
  EXPECT_EQ(open.flags.access, 0u);
  EXPECT_EQ(open.flags.share, platform::share_read | platform::share_write);
  EXPECT_EQ(open.flags.disposition, platform::open_existing);
  EXPECT_EQ(open.flags.flags, platform::flag_delete_on_close);
  // Request 1 sends nothing and takes 4 bytes back.
  EXPECT_EQ(d.log[1].in_bytes, 0u);
  EXPECT_EQ(d.log[1].out_bytes, 4u);
  // The buffers themselves, with their lengths in bytes, and the id word as output.
  EXPECT_EQ(d.log[3].in, static_cast<void*>(play.data()));
  EXPECT_EQ(d.log[3].in_bytes, 16u);
  EXPECT_EQ(d.log[3].out_bytes, 4u);
  EXPECT_EQ(d.log[4].in, static_cast<void*>(rec.data()));
  EXPECT_EQ(d.log[4].in_bytes, 8u);
  EXPECT_EQ(d.log[4].out_bytes, 4u);
  for (std::size_t k : {2u, 5u, 6u, 7u}) {
    EXPECT_EQ(d.log[k].id_in, 0x5EEDu) << "request " << d.log[k].request;
    EXPECT_EQ(d.log[k].in_bytes, 4u);
  }
  EXPECT_EQ(d.log[6].out_bytes, 4u);  // the status word
  for (const auto& e : d.log)
    if (e.request != 0) {
      EXPECT_EQ(e.handle, ScriptedDriver::handle);
    }
}

struct FailureCase {
  int fail_at;
  std::uint32_t id;
  const char* message;
  std::vector<int> requests;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << "failure at request " << c.fail_at << ", id " << c.id; }

class SyncRunFailure : public ::testing::TestWithParam<FailureCase> {};

// Each failure point: DriverException 1, its exact message once on the debug output,
// request 7 only while the id word is nonzero, the handle closed unless opening failed.
TEST_P(SyncRunFailure, ReportsReleasesAndThrows) {
  const FailureCase& c = GetParam();
  ScriptedDriver d;
  d.fail_at = c.fail_at;
  d.id = c.id;
  platform::Installation inst(d);
  RecordingReporter rep;
  std::vector<std::int16_t> play(4), rec(2);
  EXPECT_EQ(run_pass(play, rec), 1);
  EXPECT_EQ(rep.debugs, std::vector<std::string>{c.message});
  EXPECT_EQ(d.requests(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    EachRequest, SyncRunFailure,
    ::testing::Values(FailureCase{0, 9, "PPROBE: Cannot open core VXD\n", {0}},
                      FailureCase{1, 9, "PPROBE: Cannot get device Id from core\n", {0, 1, kClose}},
                      FailureCase{2, 9, "PPROBE: Cannot initialize sync system\n", {0, 1, 2, 7, kClose}},
                      FailureCase{3, 9, "PPROBE: Cannot set the playback buffer", {0, 1, 2, 3, 7, kClose}},
                      FailureCase{4, 9, "PPROBE: Cannot set record buffer", {0, 1, 2, 3, 4, 7, kClose}},
                      FailureCase{5, 9, "PPROBE: Cannot do sync start", {0, 1, 2, 3, 4, 5, 7, kClose}},
                      FailureCase{6, 9, "PPROBE: Cannot do query sync status", {0, 1, 2, 3, 4, 5, 6, 7, kClose}},
                      // A driver whose id is 0 is never sent the release request.
                      FailureCase{2, 0, "PPROBE: Cannot initialize sync system\n", {0, 1, 2, kClose}},
                      FailureCase{6, 0, "PPROBE: Cannot do query sync status", {0, 1, 2, 3, 4, 5, 6, kClose}}));

struct RewriteCase {
  int at;
  std::uint32_t new_id;
  std::vector<int> requests;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << "id " << c.new_id << " at request " << c.at; }

class SyncRunIdRewrite : public ::testing::TestWithParam<RewriteCase> {};

// The answer of request 3 or 4 lands in the id word: later requests send it, and a
// rewrite to 0 drops the release request.
TEST_P(SyncRunIdRewrite, LaterRequestsCarryTheNewWord) {
  const RewriteCase& c = GetParam();
  ScriptedDriver d;
  d.id = 0x11;
  d.rewrite_id_at = c.at;
  d.new_id = c.new_id;
  platform::Installation inst(d);
  std::vector<std::int16_t> play(4), rec(2);
  ASSERT_EQ(run_pass(play, rec), 0);
  EXPECT_EQ(d.requests(), c.requests);
  for (const auto& e : d.log)
    if (e.request == 2) {
      EXPECT_EQ(e.id_in, 0x11u);
    } else if (e.request >= 5) {
      EXPECT_EQ(e.id_in, c.new_id) << "request " << e.request;
    }
}

INSTANTIATE_TEST_SUITE_P(AtThreeOrFour, SyncRunIdRewrite,
                         ::testing::Values(RewriteCase{3, 0x777, {0, 1, 2, 3, 4, 5, 6, 7, kClose}},
                                           RewriteCase{4, 0x888, {0, 1, 2, 3, 4, 5, 6, 7, kClose}},
                                           RewriteCase{3, 0, {0, 1, 2, 3, 4, 5, 6, kClose}}));

TEST(SyncRun, PollsEvery200msUntilTheDriverReportsDone) {
  ScriptedDriver d;
  d.running_polls = 7;
  platform::Installation inst(d);
  std::vector<std::int16_t> play(4), rec(2);
  ASSERT_EQ(run_pass(play, rec), 0);
  EXPECT_EQ(d.count(6), 8);
  EXPECT_EQ(d.sleeps(), std::vector<std::uint32_t>(7, 200u));
  // Each sleep follows a status query that answered 0.
  for (std::size_t k = 1; k < d.log.size(); ++k)
    if (d.log[k].request == ScriptedDriver::sleep_event) {
      EXPECT_EQ(d.log[k - 1].request, 6);
    }
}

TEST(SyncRun, GivesUpAtThePollBoundAndReleases) {
  ScriptedDriver d;
  d.running_polls = -1;
  platform::Installation inst(d);
  RecordingReporter rep;
  std::vector<std::int16_t> play(2 * 8192), rec(8192);
  EXPECT_EQ(run_pass(play, rec), 1);
  EXPECT_EQ(rep.debugs, std::vector<std::string>{"PPROBE: The sync pass did not finish in time"});
  const auto bound = sync_poll_bound(2 * 8192);
  EXPECT_EQ(static_cast<std::uint64_t>(d.count(6)), bound);
  EXPECT_EQ(static_cast<std::uint64_t>(d.sleeps().size()), bound - 1);
  const auto req = d.requests();
  ASSERT_GE(req.size(), 2u);
  EXPECT_EQ(req[req.size() - 2], 7);
  EXPECT_EQ(req.back(), kClose);
}

// The bound leaves room for twice the pass at 44100 Hz plus 30 s, whatever the length.
TEST(SyncRun, PollBoundCoversTwiceThePassAtTheSlowestRatePlusMargin) {
  for (std::uint32_t frames : {0u, 1u, 8192u, 44100u, 10u * 44100u, 1u << 28}) {
    const double pass_s = frames / 44100.0;
    const double covered_s = static_cast<double>(sync_poll_bound(2 * frames)) * 0.2;
    EXPECT_GE(covered_s, 2 * pass_s + 30) << frames;
    EXPECT_LE(covered_s, 2 * pass_s + 30 + 0.2 + 1e-9) << frames;
  }
}

TEST(SyncRun, WithNoDriverInstalledOpeningFails) {
  ASSERT_EQ(platform::installed(), nullptr);
  RecordingReporter rep;
  std::vector<std::int16_t> play(4), rec(2);
  EXPECT_EQ(run_pass(play, rec), 1);
  EXPECT_EQ(rep.debugs, std::vector<std::string>{"PPROBE: Cannot open core VXD\n"});
}

TEST(Platform, InstallationPutsThePreviousDriverBack) {
  ScriptedDriver outer, inner;
  {
    platform::Installation a(outer);
    {
      platform::Installation b(inner);
      EXPECT_EQ(platform::installed(), &inner);
      platform::sleep_ms(5);
    }
    EXPECT_EQ(platform::installed(), &outer);
  }
  EXPECT_EQ(platform::installed(), nullptr);
  EXPECT_EQ(inner.sleeps(), std::vector<std::uint32_t>{5});
  EXPECT_TRUE(outer.sleeps().empty());
}

}  // namespace
}  // namespace sondrel
