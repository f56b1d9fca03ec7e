// Everything of the library frame: the matrix value, its operations, the calling
// convention and reporting.
#pragma once

#include "sondrel/frame/arith.h"
#include "sondrel/frame/callstate.h"
#include "sondrel/frame/error.h"
#include "sondrel/frame/fft.h"
#include "sondrel/frame/linalg.h"
#include "sondrel/frame/matrix.h"
#include "sondrel/frame/reduce.h"
#include "sondrel/frame/reporter.h"
#include "sondrel/frame/shape.h"
#include "sondrel/frame/signal.h"
#include "sondrel/frame/text.h"
