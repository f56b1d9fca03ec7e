/*
 * Compares matrices for tests, moves them to and from WAV files, and installs a reporter that
 * captures events. The comparisons check dimensions or element count first, then walk the elements
 * with a 1-based linear index, reading them as complex so that real and complex matrices share one
 * path. They return an assertion result whose failure text gives the mismatch. The WAV helpers
 * translate between 1-based matrix columns and 0-based channel vectors.
 */
#include "tests/support/test_support.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "sondrel/calibration/impulse_responses.h"

namespace sondrel::test {

void write_wav_matrix(const std::string& path, const M<double>& samples, int rate) {
  std::vector<std::vector<double>> channels(static_cast<std::size_t>(samples.cols()));
  for (index_t c = 1; c <= samples.cols(); ++c)
    for (index_t r = 1; r <= samples.rows(); ++r) channels[static_cast<std::size_t>(c - 1)].push_back(samples(r, c));
  write_wav(path, channels, rate);
}

WavMatrix read_wav_matrix(const std::string& path) {
  const WavFile w = read_wav(path);
  WavMatrix out{M<double>(static_cast<index_t>(w.frames()), static_cast<index_t>(w.channels.size())),
                static_cast<int>(w.rate)};
  for (std::size_t c = 0; c < w.channels.size(); ++c)
    for (std::size_t r = 0; r < w.frames(); ++r)
      out.samples(static_cast<index_t>(r + 1), static_cast<index_t>(c + 1)) = w.channels[c][r];
  return out;
}

namespace {

std::string shape_mismatch(const M<double>& a, const M<double>& e) {
  return "shape " + a.shape() + " where " + e.shape() + " was expected";
}

}  // namespace

::testing::AssertionResult near(const M<double>& actual, const M<double>& expected, double rel, double abs_floor) {
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols())
    return ::testing::AssertionFailure() << shape_mismatch(actual, expected);
  // The tolerance applies to the whole matrix, so a large element can hide an error in a small
  // one. With expected values 3 and 4, ref becomes 5, and rel = 0.01 allows a total difference of
  // 0.05 plus the floor.
  double diff = 0, ref = 0;
  for (index_t k = 1; k <= actual.numel(); ++k) {
    diff += std::norm(actual.z(k) - expected.z(k));
    ref += std::norm(expected.z(k));
  }
  diff = std::sqrt(diff);
  ref = std::sqrt(ref);
  // A NaN in either matrix makes diff NaN, which fails this comparison.
  if (diff <= rel * ref + abs_floor) return ::testing::AssertionSuccess();
  // For an all-zero expected matrix there is nothing to divide by, so the absolute difference is
  // printed instead.
  return ::testing::AssertionFailure() << "relative difference " << (ref > 0 ? diff / ref : diff) << " exceeds " << rel
                                       << " (absolute " << diff << ")";
}

::testing::AssertionResult near_each(const M<double>& actual, const M<double>& expected, double rel, double abs_floor) {
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols())
    return ::testing::AssertionFailure() << shape_mismatch(actual, expected);
  for (index_t k = 1; k <= actual.numel(); ++k) {
    const cplx a = actual.z(k), e = expected.z(k);
    // Only the real parts decide this; a matching pair of NaNs skips the imaginary parts.
    const bool both_nan = std::isnan(a.real()) && std::isnan(e.real());
    if (both_nan) continue;
    // Equal infinities must pass here, because subtracting them below would give NaN.
    if (a == e) continue;
    // The negated form makes a NaN on one side only a failure.
    if (!(std::abs(a - e) <= rel * std::abs(e) + abs_floor))
      return ::testing::AssertionFailure() << "element " << k << ": " << a << " where " << e << " was expected (rel "
                                           << rel << ", floor " << abs_floor << ")";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult near_db(const M<double>& actual, const M<double>& expected, double tol_db) {
  // Only the element count must match, so a row can be compared with a column.
  if (actual.numel() != expected.numel()) return ::testing::AssertionFailure() << shape_mismatch(actual, expected);
  for (index_t k = 1; k <= actual.numel(); ++k) {
    const double a = 20 * std::log10(std::abs(actual.z(k))), e = 20 * std::log10(std::abs(expected.z(k)));
    // Two zero magnitudes both become -infinity dB, whose difference would be NaN.
    if (a == e) continue;
    if (!(std::fabs(a - e) <= tol_db))
      return ::testing::AssertionFailure() << "element " << k << ": " << a << " dB where " << e << " dB was expected";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult identical(const M<double>& actual, const M<double>& expected) {
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols())
    return ::testing::AssertionFailure() << shape_mismatch(actual, expected);
  if (actual.is_complex() != expected.is_complex())
    return ::testing::AssertionFailure() << (actual.is_complex() ? "complex" : "real") << " where the other is not";
  for (index_t k = 1; k <= actual.numel(); ++k) {
    const cplx a = actual.z(k), e = expected.z(k);
    // Comparing bytes tells 0.0 from -0.0 and accepts NaNs with the same bits, unlike ==.
    if (std::memcmp(&a, &e, sizeof a) != 0)
      return ::testing::AssertionFailure() << "element " << k << ": " << a << " where " << e << " was expected";
  }
  return ::testing::AssertionSuccess();
}

RecordingReporter::RecordingReporter() { set_reporter(this); }
// Passes nullptr instead of reinstating whichever reporter was set before construction.
RecordingReporter::~RecordingReporter() { set_reporter(nullptr); }

}  // namespace sondrel::test
