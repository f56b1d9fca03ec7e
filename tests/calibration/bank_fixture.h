// Small correction banks on the fixed-point grid, a temporary directory, and an exact
// check of std::runtime_error texts, for the export and report tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sondrel/calibration/parallel_bank.h"
#include "sondrel/frame/arith.h"
#include "sondrel/frame/signal.h"
#include "tests/calibration/bank_cases.h"

namespace sondrel::test {

// A bank in the solver's fixed-point form: numerators without the gain, the direct term
// with it. Tests change its values freely (off the grid, unstable, undefined) before
// making the engine's bank of it, which checks nothing on construction.
struct FixedBank {
  M<double> A, B;
  double K = 0, Gain = 1;
};

inline ParallelBank parallel(const FixedBank& b, double rate = 48000) {
  std::vector<Biquad> sections;
  for (index_t i = 1; i <= b.A.rows(); ++i)
    sections.push_back({b.Gain * b.B(i, 1), b.Gain * b.B(i, 2), b.Gain * b.B(i, 3), b.A(i, 1), b.A(i, 2), b.A(i, 3)});
  return ParallelBank(sections, b.K, b.Gain, SampleRate{rate});
}

// K + sum_i Gain*B_i(e^jw)/A_i(e^jw) at the angular frequencies w, evaluated directly: an
// implementation independent of the library's bank.
inline M<double> fixed_response(const FixedBank& b, const std::vector<double>& w) {
  std::vector<cplx> H;
  for (double x : w) {
    const cplx z1 = std::polar(1.0, -x), z2 = z1 * z1;
    cplx h = b.K;
    for (index_t i = 1; i <= b.A.rows(); ++i)
      h += b.Gain * (b.B(i, 1) + b.B(i, 2) * z1 + b.B(i, 3) * z2) / (b.A(i, 1) + b.A(i, 2) * z1 + b.A(i, 3) * z2);
    H.push_back(h);
  }
  return M<double>::col(H);
}

// A bank of resonator paths plus a direct term, every value on its fixed-point grid.
inline FixedBank resonator_bank(const std::vector<Path>& paths, double K, double Gain, double Fs = 48000) {
  const SolverBank b = solver_resonator_bank(paths, K, Gain, Fs);
  return {b.A, b.B, b.K.scalar(), b.Gain.scalar()};
}

// Three paths with complex poles and one with two real poles, a negative direct term.
inline FixedBank left_bank() {
  FixedBank b = resonator_bank({{900, 0.97, 0.8}, {5000, 0.9, -0.4}, {150, 0.995, 0.6}}, -0.7, 0.75);
  // A fourth path with real poles 0.5 and -0.25: 1 - 0.25 z^-1 - 0.125 z^-2.
  b.A.assign(4, c_p, M<double>::row({1, -0.25, -0.125}));
  b.B.assign(4, c_p, M<double>::row({0.125, -0.0625, 0.03125}));
  return b;
}

// Two paths, a positive direct term and a gain just under 1.
inline FixedBank right_bank() { return resonator_bank({{300, 0.98, -0.5}, {2500, 0.93, 0.7}}, 0.9, 32767.0 / 32768); }

// The bank's output for input x by the library's direct-form filter, path by path: an
// implementation independent of the host's own loops.
inline M<double> run_bank(const FixedBank& b, const M<double>& x) {
  M<double> y = b.K * x;
  for (index_t i = 1; i <= b.A.rows(); ++i) y = y + filter(b.Gain * b.B.row_at(i), b.A.row_at(i), x);
  return y;
}

// sum_n h(n) e^{-j w n}: the response of a sequence at angular frequency w.
inline cplx dtft(const std::vector<double>& h, double w) {
  cplx s = 0;
  for (std::size_t n = 0; n < h.size(); ++n) s += h[n] * std::polar(1.0, -w * static_cast<double>(n));
  return s;
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "sondrel-export-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The names of the entries in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(path_)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace sondrel::test

// Expects `statement` to raise std::runtime_error with exactly `expected`.
#define EXPECT_RUNTIME_MSG(statement, expected)                      \
  do {                                                               \
    try {                                                            \
      statement;                                                     \
      ADD_FAILURE() << "no error raised, expected: " << (expected);  \
    } catch (const std::runtime_error& caught_) {                    \
      EXPECT_EQ(std::string(caught_.what()), std::string(expected)); \
    }                                                                \
  } while (0)

// Expects `statement` to raise std::runtime_error whose text contains `part`.
#define EXPECT_RUNTIME_HAS(statement, part)                                                               \
  do {                                                                                                    \
    try {                                                                                                 \
      statement;                                                                                          \
      ADD_FAILURE() << "no error raised, expected one containing: " << (part);                            \
    } catch (const std::runtime_error& caught_) {                                                         \
      EXPECT_NE(std::string(caught_.what()).find(part), std::string::npos) << "text: " << caught_.what(); \
    }                                                                                                     \
  } while (0)
