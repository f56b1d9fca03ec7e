// The parts the report builds its reading from: each section's resonance, gain and share,
// the bank's phase and group delay (against scipy), the plain-words line per channel, and
// the record of the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "host/invocation.h"
#include "host/report/filter_view.h"
#include "host/report/verdict.h"
#include "sondrel/frame/text.h"

namespace sondrel {
namespace {

using host::SectionView;

constexpr double rate = 48000;

// The section whose poles are those of the analog resonance at f0 with quality q
// (s = -w0/(2q) +- j*w0*sqrt(1 - 1/(4q^2)), or two real poles for q < 0.5), mapped by
// z = exp(s/rate), with the numerator given.
Biquad resonance_section(double f0, double q, double b0 = 1, double b1 = 0, double b2 = 0) {
  const double w0 = 2 * std::numbers::pi * f0;
  const double sigma = -w0 / (2 * q);
  double a1, a2;
  if (q > 0.5) {
    const std::complex<double> p = std::exp(std::complex<double>(sigma, w0 * std::sqrt(1 - 1 / (4 * q * q))) / rate);
    a1 = -2 * p.real();
    a2 = std::norm(p);
  } else {
    const double d = w0 * std::sqrt(1 / (4 * q * q) - 1);
    const double p1 = std::exp((sigma + d) / rate), p2 = std::exp((sigma - d) / rate);
    a1 = -(p1 + p2);
    a2 = p1 * p2;
  }
  return {b0, b1, b2, 1, a1, a2};
}

TEST(ReportSections, ResonanceOfEachPolePair) {
  struct Case {
    double f0, q;
  };
  // Low and sharp (a room mode), mid and broad, near the top, and two real poles.
  for (const Case c : {Case{30, 8}, Case{1000, 0.707}, Case{15000, 2}, Case{100, 0.3}}) {
    const ParallelBank bank({resonance_section(c.f0, c.q, 0.01, 0, -0.01)}, 0.5, 1, SampleRate{rate});
    const std::vector<SectionView> rows = host::section_views(bank);
    ASSERT_EQ(rows.size(), 1u);
    // The mapping is exact both ways; the tolerance covers rounding of a1 and a2 only.
    EXPECT_NEAR(rows[0].frequency_hz, c.f0, 1e-7 * c.f0) << c.f0;
    EXPECT_NEAR(rows[0].q, c.q, 1e-7 * c.q) << c.f0;
  }
  // No analog counterpart: a pole on the negative real axis, a single pole (a2 = 0).
  for (const Biquad& s : {Biquad{1, 0, 0, 1, 0.9, 0.2}, Biquad{1, 0, 0, 1, -0.5, 0}}) {
    const std::vector<SectionView> rows = host::section_views(ParallelBank({s}, 0, 1, SampleRate{rate}));
    EXPECT_TRUE(std::isnan(rows[0].frequency_hz));
    EXPECT_TRUE(std::isnan(rows[0].q));
    EXPECT_TRUE(std::isnan(rows[0].gain_db));
  }
}

// What a section adds at its resonance and its share there, against the bank's own
// response with and without it: the level gain cancels, a boost reads positive and a cut
// negative, and the shares of overlapping sections stay within 0..1.
TEST(ReportSections, WhatEachSectionAddsAndItsShare) {
  // A boost at 200 Hz, a cut at 2 kHz, a section close beside the boost.
  const std::vector<Biquad> sections = {resonance_section(200, 4, 0.02, 0, -0.02),
                                        resonance_section(2000, 3, -0.02, 0, 0.02),
                                        resonance_section(260, 2, 0.01, 0, -0.01)};
  for (double gain : {1.0, 0.7415}) {
    std::vector<Biquad> folded = sections;
    for (Biquad& q : folded) {
      q.b0 *= gain;
      q.b1 *= gain;
      q.b2 *= gain;
    }
    const ParallelBank bank(folded, 0.9 * gain, gain, SampleRate{rate});
    const std::vector<SectionView> rows = host::section_views(bank);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<Biquad> others = folded;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      const ParallelBank without(others, 0.9 * gain, gain, SampleRate{rate});
      const std::vector<double> at = {rows[i].frequency_hz};
      const double expected = 20 * std::log10(std::abs(bank.response(at)[0]) / std::abs(without.response(at)[0]));
      // Both are the same sums by different routes; 1e-9 dB is rounding.
      EXPECT_NEAR(rows[i].gain_db, expected, 1e-9) << i << " at gain " << gain;
      EXPECT_GT(rows[i].share, 0);
      EXPECT_LT(rows[i].share, 1);
    }
    EXPECT_GT(rows[0].gain_db, 1);   // the boost
    EXPECT_LT(rows[1].gain_db, -1);  // the cut
  }
  // Without a resonance there is nothing to read at it.
  const std::vector<SectionView> none =
      host::section_views(ParallelBank({Biquad{1, 0, 0, 1, 0.9, 0.2}}, 1, 1, SampleRate{rate}));
  EXPECT_TRUE(std::isnan(none[0].gain_db));
  EXPECT_TRUE(std::isnan(none[0].share));
}

// scipy's phase and group delay of the bank as one rational (tests/host/bank_phase_reference.py).
struct ScipyPhase {
  std::vector<double> phase_deg, delay_ms;
};

ScipyPhase scipy_phase(const ParallelBank& bank, const std::vector<double>& f) {
  const char* python_env = std::getenv("SONDREL_PYTHON");
  const std::string python = python_env && *python_env ? python_env : "/usr/bin/python3";
  const std::string script = std::string(SONDREL_SOURCE_DIR) + "/tests/host/bank_phase_reference.py";
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string stem = "sondrel-phase-" + std::to_string(std::random_device{}());
  const std::filesystem::path in = dir / (stem + ".in"), out = dir / (stem + ".out");
  {
    std::ofstream o(in);
    o << bank.sections().size() << "\n";
    for (const Biquad& s : bank.sections())
      for (double c : {s.b0, s.b1, s.b2, s.a0, s.a1, s.a2}) o << number_text(c) << " ";
    o << "\n" << number_text(bank.direct()) << " " << number_text(bank.rate().hz()) << "\n" << f.size() << "\n";
    for (double v : f) o << number_text(v) << "\n";
  }
  const std::string command = python + " " + script + " < " + in.string() + " > " + out.string();
  const int status = std::system(command.c_str());
  ScipyPhase r;
  std::ifstream i(out);
  double p, g;
  while (i >> p >> g) {
    r.phase_deg.push_back(p);
    r.delay_ms.push_back(g);
  }
  std::error_code ec;
  std::filesystem::remove(in, ec);
  std::filesystem::remove(out, ec);
  EXPECT_EQ(status, 0) << command;
  EXPECT_EQ(r.phase_deg.size(), f.size()) << command;
  return r;
}

TEST(ReportPhase, PhaseAndGroupDelayAgreeWithScipy) {
  const ParallelBank bank({resonance_section(45, 6, 0.004, 0, -0.004), resonance_section(700, 2, -0.03, 0.01, 0.02),
                           resonance_section(6000, 0.9, 0.1, -0.05, 0.02)},
                          0.85, 0.85, SampleRate{rate});
  const host::PhaseAndDelay pd = host::phase_and_delay(bank, 20, 20000, 300);
  ASSERT_EQ(pd.frequency_hz.size(), 300u);
  EXPECT_DOUBLE_EQ(pd.frequency_hz.front(), 20);
  EXPECT_NEAR(pd.frequency_hz.back(), 20000, 1e-9);
  const ScipyPhase ref = scipy_phase(bank, pd.frequency_hz);
  ASSERT_EQ(ref.phase_deg.size(), pd.frequency_hz.size());
  double largest_delay = 0;
  for (std::size_t k = 0; k < pd.frequency_hz.size(); ++k) {
    // The unwrapped phase is scipy's up to whole turns; the steps between neighbours stay
    // below half a turn.
    const double turns = (pd.phase_deg[k] - ref.phase_deg[k]) / 360;
    EXPECT_NEAR(turns, std::round(turns), 1e-7) << pd.frequency_hz[k];
    if (k > 0) {
      EXPECT_LT(std::fabs(pd.phase_deg[k] - pd.phase_deg[k - 1]), 180) << pd.frequency_hz[k];
    }
    // The finite difference over 2e-5 relative has a truncation error near 1e-10 relative
    // and a rounding error near 1e-16/2e-5 of a turn over its step; 1e-6 ms covers both.
    EXPECT_NEAR(pd.delay_ms[k], ref.delay_ms[k], 1e-6 + 1e-6 * std::fabs(ref.delay_ms[k])) << pd.frequency_hz[k];
    largest_delay = std::fmax(largest_delay, std::fabs(pd.delay_ms[k]));
  }
  EXPECT_GT(largest_delay, 1);  // the sharp 45 Hz section holds its band back by milliseconds
  EXPECT_GT(pd.phase_deg.front(), -180);
  EXPECT_LE(pd.phase_deg.front(), 180);
}

TEST(ReportPhase, RunThroughStartsFromRest) {
  ParallelBank bank({resonance_section(300, 3, 0.05, 0, -0.05)}, 0.9, 0.9, SampleRate{rate});
  std::vector<double> x(64, 0.0);
  x[0] = 1;
  std::vector<double> scratch(10, 1.0);
  bank.process(std::span<const double>(scratch), std::span<double>(scratch));  // leaves state behind
  EXPECT_EQ(host::run_through(bank, x),
            ParallelBank({resonance_section(300, 3, 0.05, 0, -0.05)}, 0.9, 0.9, SampleRate{rate}).impulse(64));
}

// ---- the plain-words line ------------------------------------------------------------

std::vector<double> grid() {
  std::vector<double> f(4096);
  for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<double>(k) * rate / 8192;
  return f;
}

// A bump of `depth` dB centred on `at` Hz, a third of an octave wide.
std::vector<double> bump(const std::vector<double>& f, double at, double depth, double base = 0) {
  std::vector<double> v(f.size());
  for (std::size_t k = 0; k < f.size(); ++k) {
    const double octaves = k == 0 ? 10 : std::log2(f[k] / at);
    v[k] = base + depth * std::exp(-octaves * octaves / (2 * 0.08 * 0.08));
  }
  return v;
}

std::vector<double> constant(double v) { return std::vector<double>(4096, v); }

// A wanted correction held to a boost limit, as the solver holds it.
std::vector<double> held_to(std::vector<double> v, double limit) {
  for (double& x : v) x = std::fmin(x, limit);
  return v;
}

TEST(ReportVerdict, TheLargestDeviationAndWhyItStayed) {
  const std::vector<double> f = grid();
  host::VerdictLimits limits;
  limits.LFLimit = 30;
  limits.HFLimit = 16000;
  limits.TransitionF = 300;
  limits.MaxBoostLF = 6;
  limits.MaxBoostHF = 3;
  limits.AveFreq = 150;
  limits.sections = 10;
  struct Case {
    const char* name;
    double at, depth;  // the deviation left in the corrected curve
    std::vector<double> wanted, designed, predicted;
    host::VerdictLimits limits;
    const char* reason;  // the part of the sentence that names it
  };
  host::VerdictLimits pass = limits;
  pass.pass_through = true;
  host::VerdictLimits redesigned = limits;
  redesigned.redesigns = 2;
  const std::vector<Case> cases = {
      {"wanted at the boost limit", 230, -4, held_to(bump(f, 230, 9), 6), held_to(bump(f, 230, 9), 6), bump(f, 230, -4),
       limits, "because it needs more than the 6 dB boost allowed"},
      {"the high band's limit", 2000, -4, held_to(bump(f, 2000, 7), 3), held_to(bump(f, 2000, 7), 3), bump(f, 2000, -4),
       limits, "because it needs more than the 3 dB boost allowed"},
      {"the design missed it", 234, -4.9, bump(f, 234, 5), bump(f, 234, 0.1), bump(f, 234, -4.9), redesigned,
       "because the design did not follow the wanted correction there (it gives +0.1 dB of the +5.0 dB wanted, with 10 "
       "sections, lowered in 2 redesigns to keep the boost limits)"},
      {"a peak the design missed", 1000, 4, bump(f, 1000, -4), constant(0), bump(f, 1000, 4), limits,
       "the peak of 4.1 dB there was left because the design did not follow"},
      {"the verified response differs", 800, -3, bump(f, 800, 2), bump(f, 800, 2), constant(0), limits,
       "because the corrected response, analysed again, differs from the prediction there (by \u22123.0 dB)"},
      {"below AveFreq", 100, -3, bump(f, 100, 2), bump(f, 100, 2), bump(f, 100, -3), limits,
       "because below AveFreq (150 Hz) both channels share one correction"},
      {"at the band's edge", 16000, -3, constant(0), constant(0), bump(f, 16000, -3), limits,
       "because it lies at the edge of the corrected band"},
      {"a pass-through", 500, -3, bump(f, 500, 3), constant(0), bump(f, 500, -3), pass,
       "because the channel shipped without a filter"},
  };
  for (const Case& c : cases) {
    host::ChannelCurves curves;
    curves.f = f;
    curves.target_db = constant(0);
    // A ripple of 0.3 dB elsewhere and a level offset of +2 dB, which the verdict takes out.
    curves.corrected_db = bump(f, c.at, c.depth, 2);
    for (std::size_t k = 0; k < f.size(); ++k) curves.corrected_db[k] += 0.3 * std::sin(k * 0.05);
    curves.wanted_db = c.wanted;
    curves.designed_db = c.designed;
    curves.predicted_db = c.predicted;
    for (double& v : curves.predicted_db) v += 2;
    for (std::size_t k = 0; k < f.size(); ++k) curves.predicted_db[k] += 0.3 * std::sin(k * 0.05);
    const host::Verdict v = host::channel_verdict(curves, c.limits);
    EXPECT_TRUE(v.worst_named) << c.name;
    EXPECT_NE(v.sentence.find(c.reason), std::string::npos) << c.name << ": " << v.sentence;
    EXPECT_NEAR(v.worst_hz, c.at, 0.03 * c.at + 6) << c.name;
    // The bound elsewhere is the ripple; the level offset taken out moves it by a little.
    EXPECT_LT(v.within_db, 0.6) << c.name << ": " << v.sentence;
    EXPECT_NEAR(std::fabs(v.worst_db), std::fabs(c.depth), 0.5) << c.name;
  }
}

TEST(ReportVerdict, ASmallDeviationNamesNothingAndNoCurveSaysSo) {
  const std::vector<double> f = grid();
  host::VerdictLimits limits;
  limits.LFLimit = 30;
  limits.HFLimit = 16000;
  limits.TransitionF = 300;
  limits.MaxBoostLF = 6;
  limits.MaxBoostHF = 3;
  host::ChannelCurves curves;
  curves.f = f;
  curves.target_db = constant(0);
  curves.corrected_db = bump(f, 500, -0.8, -1);  // a level offset and a shallow dip
  host::Verdict v = host::channel_verdict(curves, limits);
  EXPECT_FALSE(v.worst_named);
  EXPECT_EQ(v.sentence, "corrected to within \u00b10.8 dB of the target from 30 to 16000 Hz");
  curves.corrected_db = constant(std::nan(""));
  v = host::channel_verdict(curves, limits);
  EXPECT_FALSE(v.known);
  EXPECT_EQ(v.sentence, "the corrected response is undefined in the corrected band (30 to 16000 Hz)");
}

// ---- the command line ------------------------------------------------------------------

TEST(ReportInvocation, CommandLineReadsBackInAShell) {
  struct Case {
    const char* word;
    const char* quoted;
  };
  for (const Case c : {Case{"--out", "--out"}, Case{"out/cal", "out/cal"}, Case{"MaxBoostLF=4.5", "MaxBoostLF=4.5"},
                       Case{"my room", "'my room'"}, Case{"it's", "'it'\\''s'"}, Case{"", "''"},
                       Case{"a;rm -rf", "'a;rm -rf'"}, Case{"[0,1]", "'[0,1]'"}})
    EXPECT_EQ(host::shell_word(c.word), c.quoted) << c.word;
  const char* argv[] = {"/work/build/sondrel", "calibrate", "--out", "my room", "--set", "MaxBoostLF=4"};
  host::record_invocation(6, argv);
  EXPECT_EQ(host::invocation_command_line(), "sondrel calibrate --out 'my room' --set MaxBoostLF=4");
  EXPECT_EQ(host::invocation_arguments().size(), 6u);
  EXPECT_EQ(host::utc_text(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(host::utc_text(1798044401), "2026-12-23 16:46:41 UTC");
  EXPECT_FALSE(host::sondrel_version().empty());
  EXPECT_NE(host::sondrel_version(), "unknown");
}

}  // namespace
}  // namespace sondrel
