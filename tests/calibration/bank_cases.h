// Small correction banks in the solver's fixed-point form, seeded test signals, and the
// independent references the filter tests compare with: the difference equations
// evaluated directly, the transform of a sequence, and scipy run as a black box.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "sondrel/calibration/parallel_bank.h"
#include "sondrel/calibration/units.h"

namespace sondrel::test {

inline double on_section_grid(double v) { return std::round(v * 16384) / 16384; }
inline double on_direct_grid(double v) { return std::round(v * 32768) / 32768; }

// The solver's result values for one channel.
struct SolverBank {
  M<double> A, B, K, Gain;
  ParallelBank bank(std::string_view name = "left", double rate = 48000) const {
    return ParallelBank::from_solver(A, B, K, Gain, SampleRate{rate}, name);
  }
};

// One parallel path: a resonator at f0 Hz with pole radius r whose numerator
// g*(1 - r^2)/2 * (1 - z^-2) adds about g to the bank's response at f0.
struct Path {
  double f0, r, g;
};

// A bank of resonator paths plus a direct term k (before the gain), every value on its
// fixed-point grid: A, B on 2^-14 steps, K (gain folded in) and Gain on 2^-15 steps.
inline SolverBank solver_resonator_bank(const std::vector<Path>& paths, double k, double gain, double fs = 48000) {
  SolverBank b{M<double>(static_cast<index_t>(paths.size()), 3), M<double>(static_cast<index_t>(paths.size()), 3), 0,
               0};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const index_t r = static_cast<index_t>(i) + 1;
    const double theta = 2 * std::numbers::pi * paths[i].f0 / fs, rad = paths[i].r;
    const double c = paths[i].g * (1 - rad * rad) / 2;
    b.A(r, 1) = 1;
    b.A(r, 2) = on_section_grid(-2 * rad * std::cos(theta));
    b.A(r, 3) = on_section_grid(rad * rad);
    b.B(r, 1) = on_section_grid(c);
    b.B(r, 2) = on_section_grid(0.2 * c * std::sin(theta));  // a little skew, so b1 is exercised too
    b.B(r, 3) = on_section_grid(-c);
  }
  b.Gain = M<double>(on_direct_grid(gain));
  b.K = M<double>(on_direct_grid(k * b.Gain.scalar()));
  return b;
}

// Three paths with complex poles (the slowest of radius 0.995) and one with the real
// poles 0.5 and -0.25, a negative direct term, gain 0.75.
inline SolverBank solver_left_bank() {
  SolverBank b = solver_resonator_bank({{900, 0.97, 0.8}, {5000, 0.9, -0.4}, {150, 0.995, 0.6}}, -0.7, 0.75);
  b.A.resize(4, 3);
  b.B.resize(4, 3);
  const double a[3] = {1, -0.25, -0.125}, n[3] = {0.125, -0.0625, 0.03125};
  for (index_t j = 1; j <= 3; ++j) {
    b.A(4, j) = a[j - 1];
    b.B(4, j) = n[j - 1];
  }
  return b;
}

// Two paths, a positive direct term and a gain just under 1.
inline SolverBank solver_right_bank() {
  return solver_resonator_bank({{300, 0.98, -0.5}, {2500, 0.93, 0.7}}, 0.9, 32767.0 / 32768);
}

// Seeded Gaussian noise of unit RMS; the seed is part of the trace of a failing test.
inline std::vector<double> noise(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> gauss;
  std::vector<double> x(n);
  for (double& v : x) v = gauss(engine);
  return x;
}

// The bank's difference equations evaluated as written, section by section, with the
// division by a0 at every step: y_i(n) = (b0 x(n) + b1 x(n-1) + b2 x(n-2) - a1 y_i(n-1)
// - a2 y_i(n-2)) / a0, and y = direct*x + sum_i y_i.
inline std::vector<double> direct_evaluation(const std::vector<Biquad>& sections, double direct,
                                             const std::vector<double>& x) {
  std::vector<double> y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) y[n] = direct * x[n];
  for (const Biquad& s : sections) {
    std::vector<double> w(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
      const double x1 = n >= 1 ? x[n - 1] : 0, x2 = n >= 2 ? x[n - 2] : 0;
      const double w1 = n >= 1 ? w[n - 1] : 0, w2 = n >= 2 ? w[n - 2] : 0;
      w[n] = (s.b0 * x[n] + s.b1 * x1 + s.b2 * x2 - s.a1 * w1 - s.a2 * w2) / s.a0;
      y[n] += w[n];
    }
  }
  return y;
}

// sum_n h(n) e^{-j w n}: the response of a sequence at angular frequency w.
inline std::complex<double> sequence_dtft(const std::vector<double>& h, double w) {
  std::complex<double> s = 0;
  for (std::size_t n = 0; n < h.size(); ++n) s += h[n] * std::polar(1.0, -w * static_cast<double>(n));
  return s;
}

// ||a - e|| / ||e|| over two sequences of the same length (real or complex).
template <typename T>
double relative_difference(const std::vector<T>& a, const std::vector<T>& e) {
  double diff = 0, ref = 0;
  for (std::size_t k = 0; k < e.size(); ++k) {
    diff += std::norm(a[k] - e[k]);
    ref += std::norm(e[k]);
  }
  return std::sqrt(diff) / std::sqrt(ref);
}

// What scipy gives for a bank: its output for an input (lfilter summed over the sections)
// and its response at frequencies in Hz (freqz summed).
struct ScipyBank {
  std::vector<double> output;
  std::vector<std::complex<double>> response;
};

// Runs tests/calibration/lfilter_reference.py under the Python of the tests' environment
// (SONDREL_PYTHON, else /usr/bin/python3). Fails the test when it cannot run.
inline ScipyBank scipy_bank(const std::vector<Biquad>& sections, double direct, double rate,
                            const std::vector<double>& x, const std::vector<double>& frequencies_hz) {
  const char* python_env = std::getenv("SONDREL_PYTHON");
  const std::string python = python_env && *python_env ? python_env : "/usr/bin/python3";
  const std::string script = std::string(SONDREL_SOURCE_DIR) + "/tests/calibration/lfilter_reference.py";
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string stem = "sondrel-lfilter-" + std::to_string(std::random_device{}());
  const std::filesystem::path in = dir / (stem + ".in"), out = dir / (stem + ".out");
  {
    std::ofstream f(in);
    f << sections.size() << "\n";
    for (const Biquad& s : sections)
      for (double c : {s.b0, s.b1, s.b2, s.a0, s.a1, s.a2}) f << number_text(c) << " ";
    f << "\n" << number_text(direct) << " " << number_text(rate) << "\n" << x.size() << "\n";
    for (double v : x) f << number_text(v) << "\n";
    f << frequencies_hz.size() << "\n";
    for (double v : frequencies_hz) f << number_text(v) << "\n";
  }
  const std::string command = python + " " + script + " < " + in.string() + " > " + out.string();
  const int status = std::system(command.c_str());
  ScipyBank result;
  std::ifstream f(out);
  std::string re, im;
  for (std::size_t n = 0; n < x.size() && f >> re; ++n) result.output.push_back(std::strtod(re.c_str(), nullptr));
  for (std::size_t n = 0; n < frequencies_hz.size() && f >> re >> im; ++n)
    result.response.emplace_back(std::strtod(re.c_str(), nullptr), std::strtod(im.c_str(), nullptr));
  std::error_code ec;
  std::filesystem::remove(in, ec);
  std::filesystem::remove(out, ec);
  EXPECT_EQ(status, 0) << command;
  EXPECT_EQ(result.output.size(), x.size()) << "scipy gave too few outputs: " << command;
  EXPECT_EQ(result.response.size(), frequencies_hz.size()) << "scipy gave too few response values: " << command;
  return result;
}

}  // namespace sondrel::test
