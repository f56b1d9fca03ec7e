// What the measurement flow judges a measurement by, each a plain function of what the
// routines measured: the level of a response against its noise floor (the samples before
// its first arrival), the room's tail in the period, a loudspeaker's alignment peak against
// the microphone's noise, and the texts of the warnings and errors that follow.
//
//   const ResponseLevels l = response_levels(m.impulse_responses.left);
//   double snr = snr_db(l);                      // e.g. 96 dB on the built-in room
//   if (auto w = tail_warning(m.impulse_responses.left, l, 4096, 48000)) progress.warning(*w);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sondrel::detail {

// The levels of one averaged impulse response h (any length; full scale 1).
struct ResponseLevels {
  double peak = 0;                // the largest |h|
  std::size_t peak_index = 0;     // 0-based, its first position
  std::size_t first_arrival = 0;  // 0-based, the first sample within 20 dB of the peak
  std::size_t noise_samples = 0;  // the samples before the arrival (less a guard) taken as noise
  double noise_rms = 0;           // their RMS; NaN when there are fewer than min_noise_samples
  double tail_rms = 0;            // the RMS of the last eighth of h
};
// Fewer samples before the first arrival than this give no noise floor.
inline constexpr std::size_t min_noise_samples = 32;
// The samples just before the first arrival left out of the noise floor (a loudspeaker's
// response rises over a few samples).
inline constexpr std::size_t arrival_guard = 16;
ResponseLevels response_levels(const std::vector<double>& h);

// The peak against the noise floor, dB: +Inf with a floor of exactly 0, NaN without one.
double snr_db(const ResponseLevels& l);
// The last eighth against the noise floor, dB (NaN without a floor, -Inf for a silent tail).
double tail_db(const ResponseLevels& l);

// The smallest allowed GolayLength (4096 ... 32768) whose period holds the room: its decay
// (a straight line fitted to the dB levels of 256-sample blocks from the peak to the end
// of what the current period `golay_length` holds) extrapolated down to the noise floor,
// plus the samples before the first arrival. 32768 when even that does not hold it or no
// decay can be fitted.
int golay_length_to_hold(const std::vector<double>& h, const ResponseLevels& l, int golay_length);

// The warning of a response whose last eighth lies more than 10 dB above its floor:
//   "the room has not decayed within the measurement period: the left response's last
//    eighth lies 24 dB above its noise floor (period 85 ms, GolayLength 4096); set
//    GolayLength = 16384"
// nullopt when it decayed or no floor exists.
std::optional<std::string> tail_warning(const std::string& side, const std::vector<double>& h, const ResponseLevels& l,
                                        int golay_length, double rate);

// The RMS the microphone's noise (RMS `noise_rms`, full scale 1) has in an alignment run's
// impulse response: through the inverse shaping filter (invB, invA; its impulse response's
// energy over 8192 samples), correlated with both sequences of the pair (golay_length
// samples each, so its RMS grows by sqrt(2*golay_length)), divided by the matched
// spectra's transform length and by ScaleFactor as the alignment divides the result.
double alignment_noise_rms(double noise_rms, const std::vector<double>& invB, const std::vector<double>& invA,
                           double golay_length, double transform_length, double ScaleFactor);

// A loudspeaker's alignment peak |Y| against that noise, dB (+Inf over a noise of 0, NaN
// for a peak of 0 over a noise of 0).
double peak_above_noise_db(double Y, double alignment_noise);

// A loudspeaker gives no signal when its alignment peak lies less than this above the
// noise (the largest of noise alone over a run's 9000 samples lies about 12 dB above its RMS).
inline constexpr double silent_loudspeaker_db = 20;
inline constexpr double level_difference_db = 20;  // a larger difference between the channels is warned about
inline constexpr double min_snr_db = 40;           // a lower SNR is warned about
inline constexpr double undecayed_tail_db = 10;    // a higher tail is warned about

// The error text when one or both loudspeakers lie below silent_loudspeaker_db, else nullopt:
//   "the left loudspeaker gives no signal: its alignment peak lies 9.5 dB above the
//    microphone's noise (20 dB needed); check its cable, amplifier and the output channel"
//   "neither loudspeaker gives a signal: ..." (both, the left figure then the right)
std::optional<std::string> silent_loudspeaker_text(double left_db, double right_db);

// The warning when the channels' alignment peaks differ by more than level_difference_db:
//   "the right loudspeaker is 26 dB quieter than the left at the microphone; check its
//    level, connection and aim"
std::optional<std::string> level_difference_warning(double left_Y, double right_Y);

// The warning of an SNR below min_snr_db (nullopt at or above it, or NaN):
//   "the left channel's signal-to-noise ratio is 31 dB, below 40 dB: raise Volume or quiet
//    the room"
std::optional<std::string> snr_warning(const std::string& side, double snr);

// The warning when the pass limit ended the measurement with both errors above the goal:
//   "the measurement stopped at the pass limit (MaxSamples 16) with errors of 3.4 dB (left)
//    and 3.2 dB (right), above the goal MaxdBerror 3 dB; the figure includes the room's own
//    spectral spread: raise MaxdBerror or MaxSamples"
// nullopt when a pass reached the goal, or with a pass limit of 1 (one pass has no figure).
std::optional<std::string> goal_warning(int passes, int max_passes, double Lerror, double Rerror, double goal);

}  // namespace sondrel::detail
