// Shared test helpers: one tolerance helper, exact error-text checks, a reporter that
// records what the routines report.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sondrel/frame/error.h"
#include "sondrel/frame/matrix.h"
#include "sondrel/frame/reporter.h"

namespace sondrel::test {

// Relative-norm closeness with an absolute floor near zero:
//   ||actual - expected|| <= rel * ||expected|| + abs_floor
// Shapes and complexity-agnostic values are compared element by element as complex.
::testing::AssertionResult near(const M<double>& actual, const M<double>& expected, double rel,
                                double abs_floor = 1e-300);
// Element by element: |a - e| <= rel*|e| + abs_floor for every element.
::testing::AssertionResult near_each(const M<double>& actual, const M<double>& expected, double rel,
                                     double abs_floor = 1e-300);
// Magnitudes in dB within tol_db of each other at every element.
::testing::AssertionResult near_db(const M<double>& actual, const M<double>& expected, double tol_db);
// Exactly the same shape, complexity and bits.
::testing::AssertionResult identical(const M<double>& actual, const M<double>& expected);

// Writes the columns of `samples` as the channels of a float32 WAV file.
void write_wav_matrix(const std::string& path, const M<double>& samples, int rate);

// A WAV file's channels as the columns of a matrix, and its rate.
struct WavMatrix {
  M<double> samples;
  int rate = 0;
};
WavMatrix read_wav_matrix(const std::string& path);

// Records every reported event, installed for the lifetime of the object.
class RecordingReporter : public Reporter {
 public:
  RecordingReporter();
  ~RecordingReporter() override;
  void warning(std::string_view text) override { warnings.emplace_back(text); }
  void display(std::string_view text) override { displays.emplace_back(text); }
  void trace(std::string_view text) override { traces.emplace_back(text); }
  void debug(std::string_view text) override { debugs.emplace_back(text); }
  void clear_screen() override { traces.emplace_back("<clear>"); }
  void home() override { traces.emplace_back("<home>"); }
  std::vector<std::string> warnings, displays, traces, debugs;
};

}  // namespace sondrel::test

// Expects `statement` to raise sondrel::Error with exactly `expected`.
#define EXPECT_THROW_MSG(statement, expected)                       \
  do {                                                              \
    try {                                                           \
      statement;                                                    \
      ADD_FAILURE() << "no error raised, expected: " << (expected); \
    } catch (const ::sondrel::Error& caught_) {                     \
      EXPECT_EQ(caught_.text(), std::string(expected));             \
    }                                                               \
  } while (0)

// Expects `statement` to raise sondrel::Error whose text contains `part`.
#define EXPECT_THROW_HAS(statement, part)                                                    \
  do {                                                                                       \
    try {                                                                                    \
      statement;                                                                             \
      ADD_FAILURE() << "no error raised, expected one containing: " << (part);               \
    } catch (const ::sondrel::Error& caught_) {                                              \
      EXPECT_NE(caught_.text().find(part), std::string::npos) << "text: " << caught_.text(); \
    }                                                                                        \
  } while (0)
