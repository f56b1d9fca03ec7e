// The two channels on two threads: the same designs bit for bit, the same events in the
// same order, and the error one thread would raise first.
#include "sondrel/frame/detail/two_channels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sondrel/correction/db.h"
#include "sondrel/correction/designchannel.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using detail::run_two_channels;
using test::identical;
using test::RecordingReporter;

// One channel's inputs at 48 kHz: bumps in dB over the band 30 Hz .. 16 kHz.
struct Channel {
  M<double> f, w, wt, correction, dB;
  double Nlow = 6, Nhigh = 2731, initial = 0;
};

Channel channel(const std::vector<std::array<double, 3>>& bumps) {
  Channel c;
  c.f = M<double>(4096, 1);
  c.w = M<double>(1, 4096);
  c.wt = M<double>(4096, 1);
  c.dB = M<double>(4096, 1);
  for (index_t k = 1; k <= 4096; ++k) {
    c.f(k) = static_cast<double>(k - 1) * 48000.0 / 8192.0;
    c.w(k) = pi * static_cast<double>(k - 1) / 4096.0;
    c.wt(k) = 1 / (c.f(k) + 1);
  }
  for (index_t k = static_cast<index_t>(c.Nlow) + 1; k < static_cast<index_t>(c.Nhigh); ++k)
    for (const auto& [hz, gain_db, octaves] : bumps) {
      const double x = std::log2(c.f(k) / hz) / octaves;
      c.dB(k) += gain_db * std::exp(-0.5 * x * x);
    }
  c.correction = power(M<double>(10), c.dB / M<double>(20));
  c.dB = db(c.correction);
  for (index_t k = static_cast<index_t>(c.Nlow); k <= static_cast<index_t>(c.Nhigh); ++k)
    c.initial += std::abs(c.dB(k)) / (c.f(k) + 10);
  return c;
}

struct Designed {
  DesignChannelResult r;
  double maxpole = 0;
};

// The channel design of one side; a start of 0.999 makes the right channel display the
// radii it rejects.
Designed design(const Channel& c, const char* side, double order) {
  Designed d;
  d.maxpole = 0.999;
  d.r =
      DesignChannel(c.correction, c.dB, c.f, c.w, c.wt, M<double>(c.Nlow), M<double>(c.Nhigh), M<double>(order),
                    M<double>(-2), M<double>(2 - 1.0 / 16384), M<double>(c.initial), M<double>::text(side), d.maxpole);
  return d;
}

void expect_same(const Designed& a, const Designed& b) {
  EXPECT_TRUE(identical(a.r.AQ, b.r.AQ));
  EXPECT_TRUE(identical(a.r.BQ, b.r.BQ));
  EXPECT_TRUE(identical(a.r.K, b.r.K));
  EXPECT_TRUE(identical(a.r.H, b.r.H));
  EXPECT_EQ(a.maxpole, b.maxpole);
}

struct Events {
  std::vector<std::string> warnings, displays, traces;
};

// Both sides designed by `run` under a recording reporter, with tracing as given.
template <typename Run>
Events record(bool trace, Run run) {
  RecordingReporter log;
  set_trace(trace);
  run();
  set_trace(false);
  return {log.warnings, log.displays, log.traces};
}

TEST(TwoChannels, TheSeedsChannelDesignsAreBitIdenticalWithEventsInOneThreadsOrder) {
  const Channel left = channel({{45, 6, 0.08}, {700, -3, 0.3}});
  const Channel right = channel({{50, 7, 0.07}, {2000, 3, 0.4}});
  for (const bool trace : {false, true}) {
    SCOPED_TRACE(trace ? "traced" : "not traced");
    const double order = trace ? 4 : 8;  // a short design's trace is long enough
    Designed one[2], two[2];
    const Events sequential = record(trace, [&] {
      one[0] = design(left, "L", order);
      one[1] = design(right, "R", order);
    });
    const Events threaded = record(trace, [&] {
      auto [l, r] =
          run_two_channels([&] { return design(left, "L", order); }, [&] { return design(right, "R", order); });
      two[0] = l;
      two[1] = r;
    });
    expect_same(one[0], two[0]);
    expect_same(one[1], two[1]);
    ASSERT_FALSE(sequential.displays.empty()) << "the fixture no longer rejects a section";
    EXPECT_EQ(threaded.displays, sequential.displays);
    EXPECT_EQ(threaded.warnings, sequential.warnings);
    EXPECT_EQ(threaded.traces, sequential.traces);
    if (trace) {
      EXPECT_FALSE(sequential.traces.empty());
    }
  }
}

// Each job reports one warning and may fail; the failure one thread would meet first wins
// and the events that one thread would have sent before it arrive, in order.
TEST(TwoChannels, TheErrorOneThreadWouldRaiseFirstWins) {
  struct Case {
    bool left_fails, right_fails;
    const char* error;  // nullptr: both succeed
    std::vector<std::string> warnings;
  } cases[] = {
      {false, false, nullptr, {"left", "right"}},
      {true, false, "left failed", {"left"}},
      {false, true, "right failed", {"left", "right"}},
      {true, true, "left failed", {"left"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left_fails) + std::to_string(c.right_fails));
    RecordingReporter log;
    auto job = [](const char* side, bool fails) {
      return [side, fails] {
        warning(side);
        if (fails) raise(std::string(side) + " failed");
        return std::string(side);
      };
    };
    try {
      auto [l, r] = run_two_channels(job("left", c.left_fails), job("right", c.right_fails));
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(l, "left");
      EXPECT_EQ(r, "right");
    } catch (const Error& e) {
      ASSERT_NE(c.error, nullptr);
      EXPECT_EQ(e.text(), c.error);
    }
    EXPECT_EQ(log.warnings, c.warnings);
  }
}

// The right thread asks the caller's reporter whether displays are wanted.
TEST(TwoChannels, TheRightThreadSkipsDisplaysWhenTheCallerDoesNotWantThem) {
  class NotListening : public RecordingReporter {
   public:
    bool wants_displays() const noexcept override { return false; }
  };
  for (const bool listening : {true, false}) {
    SCOPED_TRACE(listening);
    std::optional<RecordingReporter> yes;
    std::optional<NotListening> no;
    if (listening)
      yes.emplace();
    else
      no.emplace();
    auto [l, r] =
        run_two_channels([] { return reporter().wants_displays(); }, [] { return reporter().wants_displays(); });
    EXPECT_EQ(l, listening);
    EXPECT_EQ(r, listening);
  }
}

}  // namespace
}  // namespace sondrel
