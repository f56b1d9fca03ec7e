// The routine layer: the matrix value, the calling convention and every routine of the
// calibration in its own form, over M<double> values, as `sondrel call` runs them. Built on
// by the typed API (sondrel/sondrel.h); include this for scripting-style C++.
//
//   #include "sondrel/routines.h"
//   sondrel::M<double> pair = sondrel::Golay(sondrel::M<double>(12));   // 4096-by-2
#pragma once

#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
#include "sondrel/analysis/hanning.h"
#include "sondrel/analysis/idealtf.h"
#include "sondrel/analysis/rfinder.h"
#include "sondrel/analysis/transferfunction.h"
#include "sondrel/correction/db.h"
#include "sondrel/correction/designchannel.h"
#include "sondrel/correction/invfreqz.h"
#include "sondrel/correction/limit_ans.h"
#include "sondrel/correction/minimum_phase.h"
#include "sondrel/correction/polystab.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/correction/sos2psos.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/measure/miccheck.h"
#include "sondrel/probe/rprobe.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"
