"""Sondrel from Python: the loudspeaker calibration's typed calls and every routine of
the library by name, with numpy arrays in and out, and the simulated room.

    d = sondrel.design(ir, 48000)          # ir: (n, 2) left, right; as `sondrel design`
    y = d.left.bank.process(x)             # a ParallelBank, state kept between calls
    c = sondrel.calibrate(seed=1)          # the built-in room, as `sondrel calibrate`

    import numpy as np
    import sondrel

    pair = sondrel.call("Golay", 3)["GolayPair"]            # an (8, 2) float64 array
    spectra = sondrel.call("GolayConj", pair, 16)           # {"GA": ..., "GB": ...}, complex
    num, den = sondrel.call("butter", 4, 0.3, "high").values()
    quiet = sondrel.call("Miccheck", 4800, 48000, 3e-5, noise="off")["micfailure"]  # [[1.]]

    for r in sondrel.routines():                            # the routine table
        print(r["name"], r["inputs"], "->", r["results"])

sondrel.call gives the same values as `sondrel call ROUTINE` of the command, for the same
inputs and device options.

Values in: a number is 1x1 (complex for a complex number); a str is a text value; a flat
list or a 1-D array is a row; a list of rows or a 2-D array is a matrix; complex
elements make a complex matrix; an empty list (or empty 1-D array) is the empty 0x0
value; float("nan") and float("inf") are those numbers. Inputs are positional, in the
routine's order (sondrel.routines() lists them); fewer inputs than listed means fewer
were given, as in the command.
Values out: a dict of the result names, in the routine's order, to 2-D numpy arrays
(float64, complex128 exactly when the value is stored complex; a scalar has shape
(1, 1)) or str for text values.

Events of a call, handed on when the call returns (also before an error is raised):
  - a warning of the routine: warnings.warn(text, SondrelWarning), the exact text, at the
    caller's line;
  - display output, trace lines (trace=True, the command's --trace) and the sound
    driver's debug output: records of the logger "sondrel", one record per line of the
    text, the message being the command's standard-error line ("display: TEXT",
    "trace: TEXT", "debug: TEXT"); display at INFO, trace and debug at DEBUG; each record
    carries the attribute `sondrel_event` ("display", "trace" or "debug"). Configure
    logging to see them, e.g. logging.basicConfig(level=logging.INFO).

Failures raise Error (str(e) is the command's "error: TEXT" text; `source` and `step`
say where it arose): the routine's errors exactly; a failed play-and-record run as
DriverError; a call the routine table cannot answer (an unknown routine, more results
or inputs than the routine has) as CallError, which is also a ValueError. Python values
that are no matrix value raise TypeError, shapes a matrix cannot have (ragged lists,
3-D arrays) and device keywords out of range raise ValueError, before anything runs.
"""
import logging
import warnings

from . import _sondrel
from ._results import AnalysisWindow, Calibration, Channel, Design

ParallelBank = _sondrel.ParallelBank
ParallelBank.__module__ = __name__

__all__ = ["call", "routines", "design", "calibrate", "ParallelBank", "Design", "Calibration", "Channel",
           "AnalysisWindow", "Error", "CallError", "SettingsError", "InputFileError", "OutputError", "DesignError",
           "DriverError", "MeasurementError", "SondrelWarning"]

logger = logging.getLogger("sondrel")
logger.addHandler(logging.NullHandler())

_LEVELS = {"display": logging.INFO, "note": logging.INFO, "trace": logging.DEBUG, "debug": logging.DEBUG}


class Error(Exception):
    """A failed call: `text` (also str(e)) exactly as the command's "error: TEXT";
    `source` the routine running when it arose ("" outside any routine, as for a room
    file that cannot be read) and `step` its statement number (0 when none)."""

    def __init__(self, text, source="", step=0):
        super().__init__(text)
        self.text = text
        self.source = source
        self.step = step

    def __reduce__(self):
        return (type(self), (self.text, self.source, self.step))


class CallError(Error, ValueError):
    """A call the routine table cannot answer: an unknown routine, a nargout above the
    routine's results, more inputs than it takes. Nothing ran."""


class DriverError(Error):
    """The sound driver's play-and-record run failed (the driver's own reason came as a
    "debug: ..." record before)."""


class SettingsError(Error):
    """A setting that is unknown, of the wrong type, out of range or at odds with another,
    or a rate the settings cannot serve: "settings: 'HFLimit' must lie below Fs/2"."""


class InputFileError(Error):
    """An input file (a room WAV, an impulse response) that cannot be used."""


class OutputError(Error):
    """An output that cannot be written."""


class DesignError(Error):
    """A correction that cannot be designed from the responses given (their lengths, a
    value that is not finite, a peak that leaves no room for the analysis window), or a
    bank an engine cannot run (ParallelBank.check)."""


class MeasurementError(Error):
    """The measurement cannot go on: the microphone or a loudspeaker gives no signal."""


class SondrelWarning(UserWarning):
    """A routine's warning; the message is its exact text."""


def call(routine, *inputs, nargout=None, room=None, noise=None, seed=None, latency=None, trace=False):
    """Runs the routine `routine` (a name of sondrel.routines()) on `inputs` and gives the
    dict of its first `nargout` results (default: as many as the command gives).

    Device keywords, for the routines that play and record; as with the command, the room
    is made when the routine first opens the device, so a routine that never records
    reads no room file:
      room     None for the built-in room, made at the routine's sampling-rate input
               (48000 when it is 48000, else 44100); the path of a stereo WAV file
               (channel 1 the left loudspeaker to the microphone, channel 2 the right),
               played at the file's own rate (44100 or 48000; the probe never passes the
               routine's rate to the driver); or an (n, 2) array of those two responses at
               the routine's rate (full scale 1, microphone gain 1, at most 10 s)
      noise    None for the room's floor (-80 dBFS), "off", or an RMS level in dBFS <= 0
      seed     the noise generator's seed, an int (default 1)
      latency  the device latency in samples (default: the room's, 256)
      trace    True traces every routine's entry, steps and exit (as --trace)
    """
    outcome = _sondrel.call(routine, inputs, nargout, room, noise, seed, latency, bool(trace), True)
    return _finish(outcome, stacklevel=3)


def routines():
    """The routine table: a list of dicts with "name", "inputs" and "results" (lists of
    names, in calling and results order) and "summary", sorted by name."""
    return _sondrel.routines()


def design(ir, fs, settings=None):
    """Designs both channels' corrections from a stereo impulse response, as
    `sondrel design IR.wav` does for a file of the same samples at the rate `fs`.

      ir        an (n, 2) array of real numbers: column 0 the left loudspeaker's response
                to the microphone, column 1 the right's, full scale 1, at least 64 samples,
                finite; cut after sample 8192 or zero-padded to it (float32 values are
                taken exactly)
      fs        the rate in Hz, 8000 to 384000
      settings  None, or a dict of the keys `--set` takes, bare ("FilterOrder") or with
                their section ("design.FilterOrder"), each a number or a list of numbers:
                {"FilterOrder": 16, "IdealF": [0, 1000, 24000], "IdealA": [0, 0, -3]}

    Gives a Design (its left.bank and right.bank run the corrections). Its warnings are
    also warned as SondrelWarning; display output goes to the logger "sondrel". Raises
    SettingsError (an unknown key, a value out of range, a rate the band does not fit),
    DesignError (the responses), TypeError or ValueError for arguments of the wrong type
    or shape. The GIL is released while it designs."""
    outcome = _sondrel.design(ir, fs, settings)
    return _finish(outcome, stacklevel=3, make=Design)


def calibrate(room=None, settings=None, seed=1, *, noise=None, latency=None, verify=True):
    """A whole calibration on the simulated room, as `sondrel calibrate` does with the
    same room, settings and seed: the measurement passes, the design from them and the
    verification measurement with the designed banks in the playback path.

      room      None for the built-in room; the path of a stereo WAV file of the two
                loudspeakers' responses; or an (n, 2) array of them (full scale 1,
                microphone gain 1, at most 10 s), at the settings' Fs
      settings  a dict as for design(); Fs must be 44100 or 48000 (default 48000)
      seed      the room's noise generator's seed (an int, default 1)
      noise     None for the room's floor (-80 dBFS), "off", or a level in dBFS <= 0
      latency   the device latency in samples (default: the room's)
      verify    False skips the verification measurement (as --no-verify)

    Gives a Calibration: a Design with `impulse_responses` (the measured (n, 2) array),
    `measurement` (a dict under result.json's names: passes, per_pass, Lerror, Rerror,
    alignment, micfailure, noise, peak_above_noise_db, GolayLength, Volume, snr_db,
    clipped, rate, warnings) and `verification` (a dict of the verification's figures and
    curves, None with verify=False); its `summary` has each channel's "measured" distance
    when the verification ran. Raises as design() does, and MeasurementError (a silent
    microphone or loudspeaker), DriverError, InputFileError or Error for a room that
    cannot be used. Runs of several threads take turns (the room's driver is installed
    for the whole process); the GIL is released meanwhile."""
    outcome = _sondrel.calibrate(room, settings, seed, noise, latency, bool(verify))
    return _finish(outcome, stacklevel=3, make=Calibration)


def _finish(outcome, stacklevel, make=None):
    """Hands on a call's events, then raises its failure or gives its results.
    `stacklevel` is that of the line calling sondrel (for warnings), seen from here."""
    results, events, failure = outcome
    _emit(events, stacklevel + 1, distinct=make is not None)
    if failure is not None:
        kind, text, source, step = failure
        raise globals()[kind](text, source, step)
    if make is not None:
        results["notes"] = results["notes"] + [text for kind, text in events if kind == "note"]
        return make(results)
    return results


def _lines(text):
    """The lines of a text as the command prints them: a final newline ends the last."""
    lines = text.split("\n")
    if len(lines) > 1 and lines[-1] == "":
        lines.pop()
    return lines


def _emit(events, stacklevel, distinct=False):
    """Warnings and log records of the events, in order, attributed to the line
    `stacklevel` frames up from here (the caller of sondrel). `distinct`: each warning
    text once (a calibration's two halves may each give the same one)."""
    warned = set()
    for kind, text in events:
        if kind == "warning":
            # A typed call's halves may each warn the same text; it is one warning.
            if not (distinct and text in warned):
                warnings.warn(text, SondrelWarning, stacklevel=stacklevel)
            warned.add(text)
            continue
        level = _LEVELS[kind]
        if logger.isEnabledFor(level):
            for line in _lines(text):
                logger.log(level, "%s: %s", kind, line, extra={"sondrel_event": kind}, stacklevel=stacklevel)
