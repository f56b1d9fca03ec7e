// The work one routine call may take: the budget of elements and iterations that every
// routine behind `sondrel call` checks before the work starts, so that no input, however
// short its text, makes a routine allocate without bound, build a result too large to
// encode, or iterate without end. A request over the budget is refused with the library's
// error naming the routine, the input, its value and the limit; nothing is clamped.
//
//   check_budget("Golay", "LogGolayLength", L, budget::max_golay_log_length, "(a pair of 2^20 rows)");
//   // L = 27 raises "Golay: LogGolayLength must be at most 20 (a pair of 2^20 rows), not 27."
//
// Every limit admits all that a calibration does, with room to spare; the comment of each
// says what it admits and what it costs at the limit.
#pragma once

#include <string>
#include <string_view>

#include "sondrel/frame/matrix.h"

namespace sondrel::budget {

// Samples of one signal or recording, per channel (Rprobe's response_length, Miccheck's
// ListeningLength, shaper's GolayLength and pad, GetImpulse's GolayLength, hanning's
// window length): 2^22 = 4,194,304, 87 s at 48 kHz. The longest
// a calibration records is its listening check, ListeningLength of up to 60 s at 48 kHz
// (2,880,000 samples); its test signals hold GolayLength + 2 pad <= 65536 samples. A stereo
// recording at the limit holds 64 MiB of doubles.
inline constexpr index_t max_signal_samples = index_t(1) << 22;

// Golay's LogGolayLength: a pair of up to 2^20 rows (2^21 values, 16 MiB, about 8 MB as
// JSON), 32 times the longest calibration pair (GolayLength 32768 = 2^15).
inline constexpr double max_golay_log_length = 20;

// GolayConj's transform length: 2^20, 16 times a calibration's (2 GolayLength = 65536).
// Its two results then hold 2^22 complex values (64 MiB, some 200 MB as JSON).
inline constexpr index_t max_transform_length = index_t(1) << 20;

// rcos's number of steps: a taper of up to 2^20 + 1 values. A calibration takes 9.
inline constexpr double max_taper_steps = double(1 << 20);

// Frequencies of one computed response (freqz's N, or the transform its coefficients need
// when they are longer than 2N): 2^20, 256 times the calibration grid's 4096 bins.
inline constexpr index_t max_response_points = index_t(1) << 20;

// Measurement passes of one impulse measurement (GetImpulse's MaxSamples): 1000, the
// settings' limit. Each pass plays four signals, waiting a second before each.
inline constexpr double max_measurement_passes = 1000;

// Orders of one fitted filter (invfreqz's nb and na, the channel design's and the solver's
// FilterOrder): 64, the settings' FilterOrder limit; the channel design fits second-order
// sections. (butter refuses orders above 500 itself: its cost grows as the square.)
inline constexpr double max_filter_order = 64;

// Gauss-Newton iterations of one fit (invfreqz's iter, the solver's iter): 100. The channel
// design takes 2 per section, the fit's own default is 30.
inline constexpr double max_fit_iterations = 100;

// Order of a polynomial whose roots are sought (polystab's a): 256, four times the fit's
// order limit; the roots are the eigenvalues of its companion matrix, work of the cube of
// the order (about 0.1 s at the limit). The calibration stabilises biquad denominators.
inline constexpr double max_polynomial_order = 256;

// Frequency samples of one fit (the length of invfreqz's g and w): 2^16, 16 times the
// calibration grid. With the order and iteration limits a fit stays below about 10^11
// multiply-adds.
inline constexpr index_t max_fit_points = index_t(1) << 16;

}  // namespace sondrel::budget

namespace sondrel {

// Raises "ROUTINE: INPUT must be at most LIMIT WHY, not VALUE." when `value` exceeds
// `limit` (+Inf included). NaN and values within the limit pass: the routine's own checks
// judge them. `why` says what the limit is in the user's terms ("frames (87 s at 48 kHz)");
// it may be empty.
void check_budget(std::string_view routine, std::string_view input, double value, double limit,
                  std::string_view why = {});

// A number as an error text shows it: an integer in full, others with 6 significant digits,
// NaN, Inf and -Inf by name.
std::string budget_number(double value);

}  // namespace sondrel
