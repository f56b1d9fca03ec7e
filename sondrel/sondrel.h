// What a user includes: the typed calibration API. Design a correction from a measured
// stereo impulse response and run it:
//
//   #include "sondrel/sondrel.h"
//
//   sondrel::WavFile wav = sondrel::read_wav("ir.wav");
//   sondrel::Design d = sondrel::design(sondrel::stereo_pair(wav, "ir.wav"),
//                                       sondrel::SampleRate{wav.rate}, sondrel::Settings{});
//   std::vector<double> x(4800, 0.0), y(4800);
//   x[0] = 1;
//   d.left.bank.process(x, y);   // the left correction's first 4800 samples
//
// The routines themselves, over M<double> values, have their own umbrella header
// (sondrel/routines.h); a driver for a sound device implements sondrel/probe/platform.h.
#pragma once

#include "sondrel/calibration/biquad.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/errors.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/calibration/measure.h"
#include "sondrel/calibration/output_files.h"
#include "sondrel/calibration/parallel_bank.h"
#include "sondrel/calibration/progress.h"
#include "sondrel/calibration/settings.h"
#include "sondrel/calibration/units.h"
