// What a host includes: the matrix value, the calling convention and every exported
// routine of the calibration.
#pragma once

#include "sondrel/frame/frame.h"
#include "sondrel/routines.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"
