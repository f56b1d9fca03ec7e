// What a host includes: the matrix value, the calling convention and every exported
// routine of the calibration.
#pragma once

#include "sondrel/frame/frame.h"
#include "sondrel/routines.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"
#include "sondrel/probe/platform.h"
#include "sondrel/probe/rprobe.h"
#include "sondrel/probe/sync_run.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/measure/miccheck.h"
#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
#include "sondrel/analysis/hanning.h"
#include "sondrel/analysis/idealtf.h"
#include "sondrel/analysis/rfinder.h"
#include "sondrel/analysis/transferfunction.h"
