"""What the module's tests share: the command (SONDREL_COMMAND) run on the JSON of the
same inputs, values in the command's JSON encoding, and a call's events captured in
order as the command's standard-error lines.

Run through ctest (python.pytest), which sets PYTHONPATH to build/python and the
environment variables read here.
"""
import contextlib
import json
import logging
import math
import os
import subprocess
import warnings

import numpy as np
import pytest
from scipy.io import wavfile

import sondrel


def _env(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest (python.pytest)")
    return value


@pytest.fixture(scope="session")
def command():
    return _env("SONDREL_COMMAND")


@pytest.fixture(scope="session")
def build_dir():
    return _env("SONDREL_BUILD_DIR")


# ---- values in the command's JSON ----------------------------------------------------------

def _number(v):
    v = float(v)
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "Inf" if v > 0 else "-Inf"
    return v


def to_json_input(x):
    """An input as `sondrel call` reads it: the encoding the module's conversions mirror."""
    if isinstance(x, str):
        return x
    a = np.asarray(x)
    if np.iscomplexobj(a):
        rows = np.atleast_2d(a)
        return {"re": [[_number(v) for v in r] for r in rows.real], "im": [[_number(v) for v in r] for r in rows.imag]}
    if a.ndim == 0:
        return _number(a)
    if a.ndim == 1:
        return [_number(v) for v in a]
    return [[_number(v) for v in r] for r in a]


def to_json_result(value):
    """A result of sondrel.call as the command writes it (arrays of rows, re/im, text)."""
    if isinstance(value, str):
        return value
    assert isinstance(value, np.ndarray) and value.ndim == 2, repr(value)
    if value.dtype == np.complex128:
        return {"re": [[_number(v) for v in r] for r in value.real],
                "im": [[_number(v) for v in r] for r in value.imag]}
    assert value.dtype == np.float64, value.dtype
    return [[_number(v) for v in r] for r in value]


# The sampling-rate input of each device-facing routine (0-based).
RATE_INPUTS = {"GetImpulse": 10, "Align2": 5, "Miccheck": 1, "Rprobe": 2}


def room_rate(inputs, routine):
    """The rate the command makes a room for: the routine's rate input if 44100 or 48000."""
    k = RATE_INPUTS.get(routine)
    if k is not None and k < len(inputs) and np.ndim(inputs[k]) == 0 and float(inputs[k]) in (44100.0, 48000.0):
        return int(inputs[k])
    return 44100


def command_options(routine, inputs, options, scratch):
    """The command's arguments for sondrel.call's keywords; a room array becomes a
    64-bit float WAV (read back exactly) in `scratch`."""
    args = []
    for key, value in options.items():
        if key == "nargout":
            args += ["--nargout", str(value)]
        elif key == "trace":
            args += ["--trace"] if value else []
        elif key == "room" and not isinstance(value, (str, os.PathLike)):
            path = os.path.join(scratch, "room.wav")
            wavfile.write(path, room_rate(inputs, routine), np.asarray(value, dtype=np.float64))
            args += ["--room", path]
        else:
            args += [f"--{key}", str(value)]
    return args


@pytest.fixture
def run_command(command, tmp_path):
    """run_command(routine, inputs, options) -> (status, stdout, stderr lines)."""
    def run(routine, inputs, options=None):
        args = [command, "call", routine, *command_options(routine, inputs, options or {}, str(tmp_path))]
        p = subprocess.run(args, input=json.dumps([to_json_input(x) for x in inputs]), capture_output=True, text=True)
        return p.returncode, p.stdout, p.stderr.splitlines()
    return run


# ---- events --------------------------------------------------------------------------------

def _prefixed(prefix, text):
    """Every line of a text with its prefix, as the command's reporter writes it."""
    lines = text.split("\n")
    if len(lines) > 1 and lines[-1] == "":
        lines.pop()
    return [prefix + line for line in lines]


class _Append(logging.Handler):
    def __init__(self, sink):
        super().__init__(logging.DEBUG)
        self.sink = sink

    def emit(self, record):
        self.sink.append(record)


@contextlib.contextmanager
def captured_events():
    """Collects a call's warnings and log records in one list, in the order they came."""
    logger = logging.getLogger("sondrel")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        handler = _Append(caught)
        old_level = logger.level
        logger.addHandler(handler)
        logger.setLevel(logging.DEBUG)
        try:
            yield caught
        finally:
            logger.removeHandler(handler)
            logger.setLevel(old_level)


def event_lines(caught):
    """Captured events as the command's standard-error lines."""
    lines = []
    for e in caught:
        if isinstance(e, logging.LogRecord):
            lines.append(e.getMessage())
        else:
            assert e.category is sondrel.SondrelWarning, e
            lines += _prefixed("warning: ", str(e.message))
    return lines
