"""sondrel.design and sondrel.calibrate against the command: the same input gives the
same summary, curves, banks and measurement as `sondrel design` / `sondrel calibrate`
write in result.json; settings as --set takes them; the failures with the command's
texts; the warnings; calls on several threads at once."""
import json
import subprocess
import threading
import warnings

import numpy as np
import pytest
from scipy.io import wavfile

import sondrel


def run(command, *args):
    p = subprocess.run([command, *args], capture_output=True, text=True)
    return p.returncode, p.stderr.splitlines()


def result_json(directory):
    with open(directory / "result.json") as f:
        return json.load(f)


def from_json(v):
    """A result.json number (bare, [[x]], or "NaN") as a float."""
    while isinstance(v, list):
        (v,) = v
    return float(v)


def assert_as_in_result_json(mine, theirs, where="", extra_keys=False):
    """The module's dict `mine` holds result.json's section `theirs` exactly: the same
    names (more with `extra_keys`, such as max_passes or rate) and the same numbers, bit
    for bit (the file writes every double so that it reads back exactly); "NaN" in the
    file is NaN here, a [[x]] or a column of the file the float or 1-D array here."""
    if isinstance(theirs, dict):
        assert isinstance(mine, dict), where
        if extra_keys:
            assert set(theirs) <= set(mine), (where, set(theirs) - set(mine))
        else:
            assert set(theirs) == set(mine), where
        for key, value in theirs.items():
            assert_as_in_result_json(mine[key], value, f"{where}.{key}", extra_keys)
    elif isinstance(theirs, list) and theirs and isinstance(theirs[0], dict):
        assert len(mine) == len(theirs), where
        for k, (a, b) in enumerate(zip(mine, theirs)):
            assert_as_in_result_json(a, b, f"{where}[{k}]", extra_keys)
    else:
        assert not isinstance(mine, str), where
        np.testing.assert_array_equal(np.ravel(mine), column(theirs), err_msg=where)


def column(v):
    """A result.json row or column of numbers as a 1-D array."""
    flat = []
    stack = [v]
    while stack:
        x = stack.pop()
        if isinstance(x, list):
            stack.extend(reversed(x))
        else:
            flat.append(float(x))
    return np.array(flat)


@pytest.fixture(scope="module")
def measured():
    """The built-in room's measured responses as float32 samples, both sides' input."""
    return sondrel.calibrate().impulse_responses.astype(np.float32)


# (rate, settings dict, the same as --set)
DESIGN_CASES = [
    (48000, None, []),
    (44100, {"FilterOrder": 12, "design.MaxBoostLF": 4.5}, ["FilterOrder=12", "design.MaxBoostLF=4.5"]),
    (96000, {"IdealF": [0, 1000, 48000], "IdealA": [0, 0, -3], "HFLimit": 20000},
     ["IdealF=[0, 1000, 48000]", "IdealA=[0, 0, -3]", "HFLimit=20000"]),
]


@pytest.mark.parametrize("rate,settings,assignments", DESIGN_CASES, ids=["defaults", "44100 set", "96000 curve"])
def test_design_gives_the_design_commands_results_for_the_same_samples(command, tmp_path, measured, rate, settings,
                                                                      assignments):
    wav = tmp_path / "ir.wav"
    wavfile.write(wav, rate, measured)
    status, err = run(command, "design", str(wav), "--out", str(tmp_path / "out"),
                      *[a for s in assignments for a in ("--set", s)])
    assert status == 0, err
    j = result_json(tmp_path / "out")
    d = sondrel.design(measured, rate, settings)

    assert d.summary == j["summary"]  # exactly: the same arithmetic on the same values
    assert d.rate == rate and d.warnings == j["warnings"]
    np.testing.assert_array_equal(d.frequencies, column(j["design"]["f"]))
    np.testing.assert_array_equal(d.target, column(j["analysis"]["ITF"]))
    for side, ch in (("L", d.left), ("R", d.right)):
        a, r = j["analysis"], j["design"]
        assert ch.window == (a[side + "xmin"], a[side + "xmax"])
        np.testing.assert_array_equal(ch.measured, column(a[side + "TF"]))
        np.testing.assert_array_equal(ch.normalised_db, column(r[side + "TF2"]))
        np.testing.assert_array_equal(ch.predicted_db, column(r[side + "Response"]))
        assert ch.attempts == r["attempts"]["left" if side == "L" else "right"]
        assert ch.distance == d.summary[("left" if side == "L" else "right") + "_distance_to_target_db"]
        assert ch.wanted_db.shape == (4096,)
        # The bank: the solver's sections with the gain in the numerators, its K and gain.
        gain = from_json(r[side + "Gain"])
        expected = np.hstack([gain * np.array(r[side + "B"]), np.array(r[side + "A"])]).reshape(-1, 6)
        np.testing.assert_array_equal(ch.bank.sections, expected)
        assert (ch.bank.direct, ch.bank.gain, ch.bank.rate) == (from_json(r[side + "K"]), gain, rate)


def test_calibrate_gives_the_calibrate_commands_results_for_the_same_seed(command, tmp_path):
    # The defaults (16 passes at most, the verification), a pass limit that stops early,
    # and no verification.
    cases = [(1, None, []), (7, {"MaxSamples": 3}, ["--set", "MaxSamples=3"]), (2, None, ["--no-verify"])]
    for seed, settings, arguments in cases:
        verify = "--no-verify" not in arguments
        out = tmp_path / f"seed{seed}"
        status, err = run(command, "calibrate", "--out", str(out), "--seed", str(seed), *arguments)
        assert status == 0, err
        j = result_json(out)
        c = sondrel.calibrate(settings=settings, seed=seed, verify=verify)
        assert_as_in_result_json(c.summary, j["summary"], "summary")
        assert all(("measured" in c.summary[side]) == verify for side in c.summary)
        assert c.warnings == j["warnings"]
        m, jm = c.measurement, j["measurement"]
        assert_as_in_result_json(m, jm, "measurement", extra_keys=True)
        assert m["rate"] == 48000 and m["passes"] == len(m["per_pass"])
        assert (m["GolayLength"], m["Volume"]) == (4096, 0.5)  # the defaults, nothing clipped
        assert all(p["max_passes"] == (3 if settings else 16) for p in m["per_pass"])
        assert np.isnan(m["per_pass"][0]["Lerror"])  # no error after a single pass
        # The verification: the same figures and curves as the file's, or none at all.
        if verify:
            v = c.verification
            assert_as_in_result_json(v, j["verification"], "verification", extra_keys=True)
            assert v["LMeasuredCorrected"].shape == v["RMeasuredCorrected"].shape == (4096,)
            assert v["impulse_responses"].shape == c.impulse_responses.shape
            assert (c.summary["left_distance_to_target_db"]["measured"],
                    c.summary["right_distance_to_target_db"]["measured"]) == \
                (v["distance_to_target_db"]["left"], v["distance_to_target_db"]["right"])
        else:
            assert c.verification is None and "verification" not in j
        # The measured responses are those the command wrote (float32 in impulse.wav).
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", wavfile.WavFileWarning)  # the file's own extra chunk
            rate, written = wavfile.read(out / "impulse.wav")
        assert rate == 48000 and c.responses.shape == written.shape == (8192, 2)
        np.testing.assert_array_equal(c.responses.astype(np.float32), written)
        # ... the measured ones with their common leading delay trimmed.
        trimmed = np.flatnonzero(np.any(c.impulse_responses != 0, axis=1))
        assert c.impulse_responses.shape == (8192, 2) and trimmed.size
        assert any(n.startswith("alignment: left peak at sample ") for n in c.notes)


def test_calibrate_on_a_room_array_is_the_room_file_calibration(command, tmp_path, measured):
    # The room: two loudspeakers' responses, given as an array and as a file.
    room = np.zeros((4000, 2))
    room[100:600] = measured[800:1300].astype(np.float64)
    path = tmp_path / "room.wav"
    wavfile.write(path, 48000, room)
    status, err = run(command, "calibrate", "--out", str(tmp_path / "out"), "--room", str(path))
    assert status == 0, err
    j = result_json(tmp_path / "out")
    assert_as_in_result_json(sondrel.calibrate(room).summary, j["summary"])
    assert_as_in_result_json(sondrel.calibrate(str(path)).summary, j["summary"])


def test_the_commands_failures_are_errors_of_their_kind_with_its_texts(command, tmp_path, measured):
    wav = tmp_path / "ir32.wav"
    wavfile.write(wav, 32000, measured)
    cases = [
        # (command arguments, the module's call, class, the module's text from the command's)
        # The command names the file and the setting to change; the module the setting.
        (["design", str(wav)], lambda: sondrel.design(measured, 32000), sondrel.SettingsError,
         lambda t: "settings: " + t[t.index("(") + 1:t.index(")")]),
        # The command names --set, the dict is the settings.
        (["design", str(wav), "--set", "Foo=1"], lambda: sondrel.design(measured, 32000, {"Foo": 1}),
         sondrel.SettingsError, lambda t: t.replace("--set: ", "settings: ")),
        (["design", str(wav), "--set", "FilterOrder=12.5"], lambda: sondrel.design(measured, 32000,
                                                                                  {"FilterOrder": 12.5}),
         sondrel.SettingsError, lambda t: t.replace("--set: ", "settings: ")),
        (["calibrate", "--set", "Fs=44000"], lambda: sondrel.calibrate(settings={"Fs": 44000}),
         sondrel.SettingsError, lambda t: t.replace("--set: ", "settings: ")),
        (["calibrate", "--room", str(tmp_path / "none.wav")], lambda: sondrel.calibrate(str(tmp_path / "none.wav")),
         sondrel.Error, lambda t: t),
    ]
    for args, call, kind, expected in cases:
        status, err = run(command, *args, "--out", str(tmp_path / "out"))
        assert status == 1 and err[-1].startswith("error: "), err
        with pytest.raises(kind) as e:
            call()
        assert str(e.value) == expected(err[-1][len("error: "):]), args


def test_responses_the_design_refuses(measured):
    short = measured[:63]
    with pytest.raises(sondrel.DesignError, match="^an impulse response needs at least 64 samples, not 63$"):
        sondrel.design(short, 48000)
    bad = measured.astype(np.float64)
    bad[5, 1] = np.nan
    with pytest.raises(sondrel.DesignError,
                       match="^the right impulse response holds a value that is not finite at sample 6$"):
        sondrel.design(bad, 48000)


BAD_ARGUMENTS = [
    ((np.zeros((100, 3)), 48000), ValueError, "ir: expected an (n, 2) array"),
    ((np.zeros(100), 48000), ValueError, "ir: expected an (n, 2) array"),
    ((np.zeros((100, 2), dtype=complex), 48000), TypeError, "ir: expected real numbers"),
    ((np.zeros((100, 2)), "48000"), TypeError, "fs: expected a rate in Hz"),
    ((np.zeros((100, 2)), float("nan")), ValueError, "fs=nan: expected a finite rate"),
    ((np.zeros((100, 2)), 4000), ValueError, "fs=4000: expected a rate from 8000 to 384000 Hz"),
    ((np.zeros((100, 2)), 48000, {"FilterOrder": "12"}), TypeError, "settings['FilterOrder']: expected a number"),
    ((np.zeros((100, 2)), 48000, {"IdealF": [0, None]}), TypeError, "settings['IdealF']: element 2 is a NoneType"),
    ((np.zeros((100, 2)), 48000, {3: 1}), TypeError, "settings: a key is a int"),
    ((np.zeros((100, 2)), 48000, [("FilterOrder", 12)]), TypeError, "settings: expected a dict"),
]


@pytest.mark.parametrize("args,error,text", BAD_ARGUMENTS)
def test_arguments_of_the_wrong_type_or_shape(args, error, text):
    with pytest.raises(error) as e:
        sondrel.design(*args)
    assert str(e.value).startswith(text)


CLIPPING_RUNS = [
    # A shaping filter of gain 2 at full volume clips every played signal: the warning
    # comes on the measurement's and the verification's recordings, once per run.
    ("playback", {"B": [2.0], "invB": [0.5], "Volume": 1.0, "MaxSamples": 2}, None,
     "Data clipped during play back."),
    # A room louder than full scale clips the recording: the alignment lowers the Volume
    # until it no longer does, and says so.
    ("recording", {"MaxSamples": 2}, "loud", "the recording clipped at Volume 0.5; measured at 0.125 instead"),
]


@pytest.mark.parametrize("name,settings,room,clipped", CLIPPING_RUNS, ids=[c[0] for c in CLIPPING_RUNS])
def test_warnings_are_in_the_result_and_warned_once_each_as_the_command_prints_them(command, tmp_path, name,
                                                                                   settings, room, clipped):
    arguments = [a for k, v in settings.items() for a in ("--set", f"{k}={v}")]
    if room == "loud":
        room = np.zeros((2000, 2))
        room[100, 0], room[120, 1] = 3.0, 2.5
        room[300:1500] += 0.01 * np.random.default_rng(1).standard_normal((1200, 2))
        wavfile.write(tmp_path / "loud.wav", 48000, room)
        arguments += ["--room", str(tmp_path / "loud.wav")]
    status, err = run(command, "calibrate", "--out", str(tmp_path / "out"), *arguments)
    assert status == 0, err
    printed = [line[len("warning: "):] for line in err if line.startswith("warning: ")]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        c = sondrel.calibrate(room, settings=settings)
    ours = [w for w in caught if w.category is sondrel.SondrelWarning]
    mine = [str(w.message) for w in ours]
    distinct = list(dict.fromkeys(printed))  # the command prints a warning of each half
    assert clipped in distinct
    assert mine == distinct == c.warnings == result_json(tmp_path / "out")["warnings"]
    assert clipped in c.measurement["warnings"]
    assert all(w.filename == __file__ for w in ours)  # at the caller's line


def test_designs_and_calibrations_on_several_threads_at_once(measured):
    serial_design = sondrel.design(measured, 48000).summary
    serial_calibration = sondrel.calibrate(seed=3).summary
    results = {}

    def work(k):
        results[k] = (sondrel.design(measured, 48000) if k % 2 else sondrel.calibrate(seed=3)).summary

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {k: serial_design if k % 2 else serial_calibration for k in range(6)}
