// Engine-ready exports of the two channels' correction banks. Each writer puts one file
// into an output directory (created when missing), under a temporary name first and
// renamed at the end, so no partial file ever carries the final name. Every writer checks
// its banks first (ParallelBank::check, a DesignError naming the bank) and raises
// OutputError with a text that names the setting or the file. The rate is the banks'.
//
//   sondrel::Design d = sondrel::design(ir, sondrel::SampleRate{48000}, {});
//   auto left = sondrel::write_fir_wav("out", "left", d.left.bank);
//   auto right = sondrel::write_fir_wav("out", "right", d.right.bank);
//   sondrel::write_equalizerapo("out", left, right);
//   sondrel::write_camilladsp("out", d.left.bank, d.right.bank);
//
// Files, for a rate of 48000 Hz:
//   correction-left-48000.wav, correction-right-48000.wav   FIR impulse responses
//   camilladsp.yml                                           CamillaDSP configuration
//   equalizerapo.txt                                         EqualizerAPO config.txt fragment
//   bank.txt                                                 the banks as plain text
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sondrel/calibration/parallel_bank.h"
#include "sondrel/calibration/settings.h"

namespace sondrel {

inline constexpr std::size_t default_fir_taps = 65536;

// The bank's impulse response cut to `taps` samples, with its last taps faded out.
struct Fir {
  std::vector<double> h;  // `taps` samples
  std::size_t fade = 0;   // number of faded last taps: floor(taps/100) (none below 100 taps)
  double tail_db = 0;     // energy cut off after `taps` relative to the whole response, dB
                          // (-Inf when nothing is cut off)
};

// The fade: the last F = floor(taps/100) taps are multiplied by the falling half of a
// raised cosine, (1 + cos(pi*k/(F+1)))/2 for k = 1..F, so the response ends smoothly
// instead of with a step where a pole close to the unit circle still rings. tail_db
// measures the response before the fade. `taps` from 16 to 2^24 (16.7 M):
//   "the FIR length must be between 16 and 16777216 taps (got N)"
Fir bank_fir(const ParallelBank& bank, std::size_t taps = default_fir_taps);

struct FirFile {
  std::filesystem::path path;  // DIR/correction-CHANNEL-RATE.wav
  std::string channel;         // "left" or "right"
  int rate = 0;                // hertz
  std::size_t taps = 0;
  std::size_t fade = 0;
  double tail_db = 0;
  double peak_db = 0;  // largest gain of the bank's response over 0..rate/2 (8192 points), dB
};

// Writes bank_fir(bank, taps) as a mono float32 WAV at the bank's rate named
// correction-CHANNEL-RATE.wav. `channel` is "left" or "right"; rate from 1 to 768000.
//   "the channel must be \"left\" or \"right\" (got \"X\")"
//   "the sample rate must be an integer from 1 to 768000 Hz (got N)"
FirFile write_fir_wav(const std::filesystem::path& dir, const std::string& channel, const ParallelBank& bank,
                      std::size_t taps = default_fir_taps);

// What the CamillaDSP configuration's devices section holds. The defaults are
// placeholders (an ALSA loopback as the music source, the first card as the output),
// marked as such in the file; the host replaces them from its settings.
struct CamillaDevices {
  int chunksize = 1024;
  std::string capture_type = "Alsa";
  std::string capture_device = "hw:Loopback,1";
  std::string capture_format = "S32LE";
  std::string playback_type = "Alsa";
  std::string playback_device = "hw:0,0";
  std::string playback_format = "S32LE";
};

// Writes DIR/camilladsp.yml: the parallel bank of both channels exactly, as CamillaDSP
// runs it. A split mixer copies input 0 (left) to channels 0..NL (one per left section
// and one for the left direct term) and input 1 (right) to the NR+1 channels after them;
// each section channel runs one Biquad of type Free (b0 b1 b2 with the Gain folded in,
// a1 a2 of the denominator 1 + a1 z^-1 + a2 z^-2), each direct channel a Gain filter of
// |K| in linear scale, inverted when K < 0; a sum mixer adds each side's channels back
// into outputs 0 and 1. Filter names: left_section_1.., left_direct, right_section_1..,
// right_direct; mixers split and sum. chunksize from 1 to 1048576; device texts without
// line breaks or quotes:
//   "the CamillaDSP chunksize must be from 1 to 1048576 (got N)"
//   "the CamillaDSP capture device text must not hold quotes, backslashes or line breaks"
//   "the banks are at different rates (44100 and 48000 Hz)"
std::filesystem::path write_camilladsp(const std::filesystem::path& dir, const ParallelBank& left,
                                       const ParallelBank& right, const CamillaDevices& devices = {});

// Writes DIR/equalizerapo.txt, a fragment for EqualizerAPO's config.txt that convolves the
// left channel with the left FIR file and the right with the right one (file names
// relative to the fragment, which EqualizerAPO resolves against the configuration's
// folder), then selects all channels again for whatever follows. The header states the
// rate the device must run at and the largest boost of the two corrections, with a
// Preamp line (commented out) that would take it back. Both files must have been written
// by write_fir_wav into DIR, the left and the right one, at the same rate:
//   "the EqualizerAPO configuration needs the left FIR file first and the right one second"
//   "the FIR files must lie in DIR, beside the EqualizerAPO configuration"
//   "the FIR files are at different rates (44100 and 48000 Hz)"
std::filesystem::path write_equalizerapo(const std::filesystem::path& dir, const FirFile& left, const FirFile& right);

// Writes DIR/bank.txt: both banks as plain text for DSP firmware, the header explaining
// the form and the scaling; per channel the gain, the direct term and, per section, the
// denominator and the numerator, each as fixed-point integers (x 2^14 for section
// coefficients, x 2^15 for K and Gain) followed by their exact decimal values. Every
// coefficient must lie on its fixed-point step:
//   "the left bank: B(2,1) = 0.1 is not a multiple of 2^-14"
// The numerators are written without the gain (each section's b over the bank's gain,
// exact for the solver's fixed-point banks). A line "coefficients fixed" says so; with
// CoefficientFormat::floating the line reads "coefficients float", no coefficient need lie
// on a step, and each value is written once as its shortest exact decimal
// ("section 1 a = 1 -1.8712 0.8811").
std::filesystem::path write_bank_text(const std::filesystem::path& dir, const ParallelBank& left,
                                      const ParallelBank& right, CoefficientFormat format = CoefficientFormat::fixed);

// The scaling of the fixed-point steps: section coefficients are integers / 2^14, the
// direct term and the gain integers / 2^15.
inline constexpr double section_scale = 16384.0;
inline constexpr double direct_scale = 32768.0;

}  // namespace sondrel
