// sondrel.call's device keywords, checked and turned into the simulated room's options
// (drivers/simroom/options.h), as the command's --room, --noise, --seed and --latency:
//
//   room     None: the built-in room; a str or os.PathLike: a stereo WAV file, read as
//            the command reads --room; an (n, 2) array (or list of rows) of real numbers:
//            column 1 the left loudspeaker's response to the microphone, column 2 the
//            right's, full scale 1, microphone gain 1, at the routine's rate, at most
//            10 s long
//   noise    None: the room's floor; "off": none; a number: RMS in dBFS, at most 0
//   seed     None: 1; an int from 0 to 2^64 - 1
//   latency  None: the room's; an int of samples from 0 to ten seconds at the room's rate
//
//   simroom::RoomOptions options = room_options_from_python(room, noise, seed, latency, 48000, RoomFileRate::own);
//
// Refusals: TypeError for a value of the wrong type, ValueError for one out of range or
// a room array of the wrong shape, each text naming the keyword ("noise=3: ...").
// A room file is only named here: reading it (and its errors) comes with the room.
#pragma once

#include <pybind11/pybind11.h>

#include "drivers/simroom/options.h"

namespace sondrel::python {

namespace py = pybind11;

// The rate a room file is read at: the routine's (the calibration, which refuses a file
// at another rate) or its own (sondrel.call, as the command's call; see
// simroom::make_room_at_own_rate).
enum class RoomFileRate { routine, own };

// `rate` is the rate of the built-in room and of a room array (44100 or 48000), for the
// length limits. With a room file at its own rate, whose rate is only known once it is
// read, the latency is bounded here by the highest room rate's ten seconds; the caller
// checks it against the file's rate when it reads the file.
simroom::RoomOptions room_options_from_python(py::handle room, py::handle noise, py::handle seed, py::handle latency,
                                              double rate, RoomFileRate file_rate);

}  // namespace sondrel::python
