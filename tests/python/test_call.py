"""sondrel.call beyond the values: failures (exact texts, where they arose, the classes),
nargout, warnings reaching the warnings module, display and trace lines reaching
logging, the device keywords, calls from several threads, and the routine list."""
import json
import re
import subprocess
import threading
import warnings

import numpy as np
import pytest

import sondrel
from conftest import captured_events, event_lines, to_json_result
from routine_inputs import golay

# ---- failures ------------------------------------------------------------------------------

DESIGN_BAD_POLE = [np.ones((4096, 1)), np.zeros((4096, 1)), np.zeros((4096, 1)), np.zeros(4096),
                   np.ones((4096, 1)), 10, 20, 4, -2, 2, 1.0, "L", -1]

# Calls that fail in the routine or the room: the module's text is the command's
# "error: TEXT", and the class says what failed.
ROUTINE_FAILURES = [
    ("Golay", [40], {}),
    ("shaper", [1, 1, 16, [[1, 1], [1, -1]], 0], {}),
    ("Rprobe", [[[0, 0, 0]], 3], {}),
    ("GetImpulse", [0, 0, 1, 1, 1, [], [], [], [], 4096, 48000, 1, 1, [], [], 0, [], 0], {}),
    ("butter", [2], {}),
    ("DesignChannel", DESIGN_BAD_POLE, {}),
    ("Miccheck", [10, 44100, 0], {"room": "/nonexistent/room.wav"}),  # read when the routine records
    ("Rprobe", [[[0.5]]], {"room": "/nonexistent/room.wav"}),  # the routine's own checks come first
]


@pytest.mark.parametrize("routine,inputs,options", ROUTINE_FAILURES, ids=[c[0] for c in ROUTINE_FAILURES])
def test_a_failure_raises_error_with_the_commands_text(run_command, routine, inputs, options):
    status, out, err = run_command(routine, inputs, options)
    assert status == 1 and out == "" and err[-1].startswith("error: ")
    with pytest.raises(sondrel.Error) as e:
        sondrel.call(routine, *inputs, **options)
    assert type(e.value) is sondrel.Error
    assert str(e.value) == e.value.text == err[-1][len("error: "):]


def test_an_error_says_where_it_arose_and_no_earlier_failure_leaks_into_the_next():
    with pytest.raises(sondrel.Error) as e:
        sondrel.call("Golay", 40)
    assert (e.value.source, e.value.step > 0) == ("math/Golay", True)
    # A pole limit that is no number is refused before the channel design starts: outside
    # any routine, although the failed Golay above left its context behind on this thread.
    with pytest.raises(sondrel.Error) as e:
        sondrel.call("DesignChannel", *DESIGN_BAD_POLE[:-1], [1, 2])
    assert (str(e.value), e.value.source, e.value.step) == (
        "DesignChannel: the starting pole limit must be a finite number above 0.", "", 0)


def test_errors_pickle_with_their_source_and_step():
    import pickle
    e = pickle.loads(pickle.dumps(sondrel.DriverError("text", "Source\\Rprobe", 3)))
    assert (type(e), str(e), e.source, e.step) == (sondrel.DriverError, "text", "Source\\Rprobe", 3)


def test_a_failed_device_run_raises_driver_error_after_the_drivers_message():
    # The device left out, as with no sound hardware: the sync run cannot open it.
    outcome = sondrel._sondrel.call("Miccheck", (10, 44100, 0), None, None, None, None, None, False, False)
    with captured_events() as caught, pytest.raises(sondrel.DriverError) as e:
        sondrel._finish(outcome, stacklevel=2)
    assert str(e.value) == "the sound driver's play-and-record run failed (DriverException 1)"
    assert isinstance(e.value, sondrel.Error) and e.value.source == "Source\\Rprobe"
    assert event_lines(caught) == ["debug: PPROBE: Cannot open core VXD"]


CALL_ERRORS = [
    (("NoSuchRoutine",), {}, "unknown routine 'NoSuchRoutine' (sondrel.routines() lists them)"),
    (("Golay", 1, 2), {}, "Golay takes at most 1 inputs, 2 were given"),
    (("Golay", 1), {"nargout": 2}, "nargout=2: Golay has 1 results"),
    (("butter", 2, 0.5), {"nargout": 3}, "nargout=3: butter has 2 results"),
]


@pytest.mark.parametrize("args,options,text", CALL_ERRORS, ids=[c[2][:20] for c in CALL_ERRORS])
def test_a_call_the_table_cannot_answer_is_a_call_error(args, options, text):
    with pytest.raises(sondrel.CallError) as e:
        sondrel.call(*args, **options)
    assert str(e.value) == text
    assert isinstance(e.value, ValueError) and isinstance(e.value, sondrel.Error)


BAD_KEYWORDS = [
    ({"nargout": -1}, ValueError, "nargout=-1: expected a number of results from 0"),
    ({"nargout": 1.0}, TypeError, "nargout: expected an int, not a float"),
    ({"noise": 3}, ValueError, "noise=3: expected a level in dBFS at or below 0 (e.g. -80), or 'off'"),
    ({"noise": float("nan")}, ValueError, "noise=nan: expected a level in dBFS at or below 0 (e.g. -80), or 'off'"),
    ({"noise": "loud"}, ValueError, "noise='loud': expected a level in dBFS at or below 0 (e.g. -80), or 'off'"),
    ({"noise": [1]}, TypeError, "noise: expected a level in dBFS or 'off', not a list"),
    ({"seed": -1}, ValueError, "seed=-1: expected an int from 0 to 18446744073709551615"),
    ({"seed": 2 ** 64}, ValueError, "seed=18446744073709551616: expected an int from 0 to 18446744073709551615"),
    ({"seed": 1.5}, TypeError, "seed: expected an int, not a float"),
    ({"latency": -1}, ValueError, "latency=-1: expected a number of samples from 0 to 480000"),
    ({"latency": 480001}, ValueError, "latency=480001: expected a number of samples from 0 to 480000"),
    ({"latency": True}, TypeError, "latency: expected an int, not a bool"),
    ({"room": np.zeros((5, 3))}, ValueError,
     "room: expected an (n, 2) array of the two loudspeakers' responses, not a 5x3 value"),
    ({"room": np.zeros((0, 2))}, ValueError,
     "room: expected an (n, 2) array of the two loudspeakers' responses, not a 0x2 value"),
    ({"room": np.ones((3, 2)) * 1j}, ValueError,
     "room: expected an (n, 2) array of the two loudspeakers' responses (real numbers), not a complex value"),
    ({"room": [[0.1, np.inf]]}, ValueError, "room: the responses hold a value that is not finite"),
    ({"room": np.zeros((480001, 2))}, ValueError, "room: responses of 480001 samples are longer than 10 s at 48000 Hz"),
    ({"room": 5}, ValueError, "room: expected an (n, 2) array of the two loudspeakers' responses, not a 1x1 value"),
]


@pytest.mark.parametrize("options,error,text", BAD_KEYWORDS, ids=[c[2][:24] for c in BAD_KEYWORDS])
def test_bad_keywords_are_refused_before_anything_runs(options, error, text):
    with captured_events() as caught, pytest.raises(error) as e:
        sondrel.call("Miccheck", 4800, 48000, 3e-5, **options)
    assert str(e.value) == text
    assert caught == []


def test_the_routine_is_named_by_a_str():
    with pytest.raises(TypeError) as e:
        sondrel.call(b"Golay", 3)
    assert str(e.value) == "routine: expected the routine's name as a str, not a bytes"


# ---- nargout -------------------------------------------------------------------------------

def test_nargout_gives_the_first_results_and_defaults_to_the_tables_count():
    pair = golay(2)
    assert list(sondrel.call("GolayConj", pair, 8)) == ["GA", "GB"]
    assert list(sondrel.call("GolayConj", pair, 8, nargout=1)) == ["GA"]
    assert sondrel.call("GolayConj", pair, 8, nargout=0) == {}
    # butter's table lists two results; a shorter input list means fewer inputs given.
    assert list(sondrel.call("butter", 2, 0.5)) == ["num", "den"]
    assert list(sondrel.call("hanning", 3)) == ["w"]


# ---- warnings and logging ------------------------------------------------------------------

def test_warnings_reach_the_warnings_module_with_their_exact_text_at_the_callers_line():
    loud = 2 * np.ones((4, 2))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sondrel.call("Rprobe", loud, 4, 22050, noise="off")
        line = test_warnings_reach_the_warnings_module_with_their_exact_text_at_the_callers_line.__code__
    assert [(w.category, str(w.message)) for w in caught] == [
        (sondrel.SondrelWarning,
         "Sample Rate not supported: 44100 or 48000 KHz only.\n         Sampling Rate defaulted to 44100 KHz."),
        (sondrel.SondrelWarning, "Data clipped during play back.")]
    assert {w.filename for w in caught} == {__file__}
    assert all(line.co_firstlineno < w.lineno for w in caught)


def test_a_warning_filtered_to_an_error_raises_it():
    with warnings.catch_warnings():
        warnings.simplefilter("error", sondrel.SondrelWarning)
        with pytest.raises(sondrel.SondrelWarning, match="^Rounding order to nearest integer.$"):
            sondrel.call("hanning", 4.5)


def test_display_and_trace_lines_are_log_records_with_the_commands_prefixes(run_command):
    with captured_events() as caught:
        sondrel.call("rcos", 1, trace=True)
    records = [(r.name, r.levelname, r.sondrel_event, r.getMessage()) for r in caught]
    assert records == [("sondrel", "DEBUG", "trace", "trace: +"), ("sondrel", "DEBUG", "trace", "trace: math/rcos"),
                       ("sondrel", "DEBUG", "trace", "trace: 1"), ("sondrel", "DEBUG", "trace", "trace: 2"),
                       ("sondrel", "INFO", "display", "display: 1  0"), ("sondrel", "DEBUG", "trace", "trace: -")]
    assert event_lines(caught) == run_command("rcos", [1], {"trace": True})[2]
    # The trace flag serves its own call only.
    with captured_events() as caught:
        sondrel.call("rcos", 1)
    assert event_lines(caught) == ["display: 1  0"]


def test_a_multi_line_display_is_one_record_per_line():
    # invfreqz's trace option shows its fits through the display output, several lines
    # in one text.
    w = np.pi * np.arange(16) / 16
    with captured_events() as caught:
        sondrel.call("invfreqz", np.exp(-1j * w), w, 1, 1, [], 2, 0.01, "trace")
    lines = event_lines(caught)
    assert lines[0] == "display:   INITIAL ESTIMATE" and len(lines) > 3
    assert all(r.levelname == "INFO" and "\n" not in r.getMessage() for r in caught)


# ---- the device keywords -------------------------------------------------------------------

def test_noise_off_silences_the_microphone_and_the_floor_is_heard_otherwise():
    assert sondrel.call("Miccheck", 4800, 48000, 3e-5)["micfailure"].tolist() == [[0.0]]
    assert sondrel.call("Miccheck", 4800, 48000, 3e-5, noise="off")["micfailure"].tolist() == [[1.0]]
    assert sondrel.call("Miccheck", 480, 44100, 0.05, noise=-20)["micfailure"].tolist() == [[0.0]]


def test_the_seed_repeats_the_noise():
    def record(seed):
        return sondrel.call("Rprobe", np.zeros((1, 2)), 64, 44100, seed=seed)["response"]
    assert np.array_equal(record(5), record(5))
    assert not np.array_equal(record(5), record(6))
    assert np.array_equal(sondrel.call("Rprobe", np.zeros((1, 2)), 64, 44100)["response"], record(1))


def test_a_room_array_plays_through_its_responses_at_the_latency():
    # A click through a room of two pure delays, no noise: the recording is the sum of
    # the two delayed clicks, 16-bit rounded, `latency` samples late.
    room = np.zeros((20, 2))
    room[3, 0], room[7, 1] = 0.5, -0.25
    click = np.zeros((4, 2))
    click[0] = [0.5, 0.5]
    got = sondrel.call("Rprobe", click, 32, 48000, room=room, noise="off", latency=10)["response"]
    played = (np.floor((0.5 + 1) * 65535 / 2 + 0.5) - 32768) / 32768  # the 16-bit playback of 0.5
    expected = np.zeros(32)
    expected[10 + 3] += 0.5 * played
    expected[10 + 7] += -0.25 * played
    expected = np.round(expected * 32768) / 32768
    assert np.array_equal(got, np.column_stack([expected, expected]))


def test_a_routine_that_never_records_reads_no_room(run_command):
    missing = "/nonexistent/room.wav"
    status, out, err = run_command("Golay", [3], {"room": missing})
    assert (status, err) == (0, [])
    got = sondrel.call("Golay", 3, room=missing)
    assert {k: to_json_result(v) for k, v in got.items()} == json.loads(out)


def test_a_room_file_plays_at_its_own_rate_as_the_commands(run_command, tmp_path):
    # The probe never passes the routine's rate to the driver: a 44.1 kHz room file runs
    # a 48 kHz routine, as the command runs it.
    from scipy.io import wavfile
    path = tmp_path / "room44.wav"
    wavfile.write(path, 44100, np.full((8, 2), 0.125))
    inputs, options = [[[1.0, 0.0]], 8, 48000], {"room": str(path), "noise": "off", "latency": 0}
    status, out, err = run_command("Rprobe", inputs, options)
    assert status == 0, err
    with captured_events() as caught:
        got = sondrel.call("Rprobe", *inputs, **options)
    assert {k: to_json_result(v) for k, v in got.items()} == json.loads(out)
    assert got["response"][:, 0].tolist() == [0.125] * 8  # 32767/32768 * 0.125 rounds to 0.125
    assert event_lines(caught) == err


def test_the_latency_is_bounded_by_the_rooms_own_rate(run_command, tmp_path):
    from scipy.io import wavfile
    path = tmp_path / "room44.wav"
    wavfile.write(path, 44100, np.full((8, 2), 0.125))
    # Ten seconds at 48000 Hz, beyond ten at the file's 44100: refused when the routine
    # opens the device and the file's rate is known, with the command's text.
    inputs, options = [[[1.0, 0.0]], 8, 48000], {"room": str(path), "latency": 450000}
    status, out, err = run_command("Rprobe", inputs, options)
    assert status == 1 and err[-1] == "error: --latency 450000: expected a number of samples from 0 to 441000"
    with pytest.raises(sondrel.Error) as e:
        sondrel.call("Rprobe", *inputs, **options)
    assert str(e.value) == "latency=450000: expected a number of samples from 0 to 441000"
    # A routine that never opens the device reads no file, so nothing bounds it there.
    assert list(sondrel.call("Golay", 3, **options)) == ["GolayPair"]
    # Beyond any room's ten seconds, or a room whose rate is known: refused at once.
    with pytest.raises(ValueError, match=r"^latency=480001: expected a number of samples from 0 to 480000$"):
        sondrel.call("Golay", 3, **{**options, "latency": 480001})
    with pytest.raises(ValueError, match=r"^latency=450000: expected a number of samples from 0 to 441000$"):
        sondrel.call("Rprobe", [[1.0, 0.0]], 8, 44100, latency=450000)


# ---- threads -------------------------------------------------------------------------------

def test_calls_on_several_threads_give_what_they_give_alone():
    # Device runs take turns on the one installed driver (a room each, seeded apart);
    # the other routines run side by side with them.
    jobs = [("Rprobe", (np.zeros((1, 2)), 20000, 48000), {"seed": s}) for s in range(8)]
    jobs += [("MakeMinimumPhase", (np.exp(np.sin(np.arange(4096.0)).reshape(-1, 1)),), {})] * 4
    alone = [sondrel.call(name, *inputs, **options) for name, inputs, options in jobs]
    for _ in range(3):
        together = [None] * len(jobs)

        def run(k):
            name, inputs, options = jobs[k]
            together[k] = sondrel.call(name, *inputs, **options)
        threads = [threading.Thread(target=run, args=(k,)) for k in range(len(jobs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for a, b in zip(alone, together):
            assert b is not None and list(a) == list(b) and all(np.array_equal(a[k], b[k]) for k in a)


# ---- the routine list ----------------------------------------------------------------------

def test_the_routine_list_is_the_commands(command):
    help_text = subprocess.run([command, "call", "--help"], capture_output=True, text=True).stdout
    listed = re.findall(r"^  (\w+)\((.*)\) -> (.*)\n      (.*)$", help_text, re.M)
    assert [(r["name"], ", ".join(r["inputs"]), ", ".join(r["results"]), r["summary"]) for r in sondrel.routines()] \
        == listed
    assert len(listed) == len(sondrel.routines()) > 20
