// The play-and-record probe: plays a stereo signal through the sound hardware while
// recording the microphone, sample-synchronous, through one driver sync run.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// Rprobe(signal, response_length, Sampling_Rate) -> response ("Source\Rprobe").
//   signal           real, one row per sample, one column (played on the left, the
//                    right silent) or two (left, right); full scale +-1. Values beyond
//                    it are clipped to +-1 with one warning "Data clipped during play
//                    back."; a value x plays as round((x + 1) * 65535 / 2) - 32768.
//   response_length  frames to play and record: truncated toward zero to N >= 0. A
//                    shorter signal is padded with silence, a longer one cut to N rows.
//   Sampling_Rate    optional, hertz: 44100 (the default with two inputs) or 48000; any
//                    other value gives the warning "Sample Rate not supported: 44100 or
//                    48000 KHz only.\n         Sampling Rate defaulted to 44100 KHz.".
//                    The rate is tested, not passed to the driver.
//   response         N-by-2: the recorded channel s / 32768 in both columns.
// Reads the given-input count (set_argcounts). Errors:
//   "Not enough input arguments supplied."                 fewer than two inputs
//   "SIGNAL array must be a 1 or 2 dimension row vector."  not one or two columns
//   "Rprobe: response_length must be a non-negative number of frames."
//   "Rprobe: response_length must be at most 4194304 frames (87 s at 48 kHz), not N."
//     (the budget, sondrel/frame/budget.h)
//   "Rprobe: the signal must be real."
//   "Rprobe: the signal holds a value that is not a number."
//   (the check "Data array must have  2-dimensions, only." cannot fail: every matrix
//   value has two dimensions)
// A recording with samples at the 16-bit limits (-32768, 32767) is reported through
// Reporter::recording_clipped, with the caller's RecordingContext; the response is
// returned as recorded.
// A failed driver run throws DriverException 1 (sync_run.h) unchanged; the two sample
// buffers are released on every path.
M<double> Rprobe(const M<double>& signal, const M<double>& response_length, const M<double>& Sampling_Rate);

}  // namespace sondrel
