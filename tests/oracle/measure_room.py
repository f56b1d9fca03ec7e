"""GetImpulse and Align2 through `sondrel call` in a room read from a WAV file, against
numpy/scipy's own emulation of the whole chain: the 16-bit playback, the convolution with
each loudspeaker's response, the latency, the 16-bit recording, the inverse shaping
filter (scipy.signal.lfilter) and the Golay correlation (numpy.fft).

Usage: /usr/bin/python3 tests/oracle/measure_room.py PATH_TO_sondrel
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

import numpy as np
from sondrel_oracle import call_raw  # noqa: E402
from scipy.io import wavfile
from scipy.signal import lfilter

SEED = 20240611
RATE = 48000
LOG_LENGTH, PAD, LATENCY = 12, 256, 100
B, A = [0.7, -0.28], [1.0]          # the pre-emphasis; its inverse below
INV_B, INV_A = [1 / 0.7], [1.0, -0.4]
VOLUME, SCALE = 0.9, 0.8


def call(cmd, routine, inputs, options):
    return call_raw(cmd, routine, inputs, options)[0]


def golay(L):
    p = np.array([[1.0, 1.0]])
    for _ in range(L):
        p = np.vstack([p, np.flipud(np.column_stack([p[:, 1], -p[:, 0]]))])
    return p


def round_away(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def playback16(x):
    x = np.clip(x, -1, 1)
    return round_away((x + 1) * 65535 / 2) - 32768


def record(signal, n, hl, hr):
    """The room's recording of a stereo signal, n frames, as the probe returns it."""
    sig = np.zeros((n, 2))
    m = min(n, signal.shape[0])
    sig[:m] = signal[:m]
    play = playback16(sig) / 32768
    acoustic = np.convolve(play[:, 0], hl) + np.convolve(play[:, 1], hr)
    y = np.zeros(n)
    y[LATENCY:] = acoustic[: n - LATENCY]
    return np.clip(round_away(y * 32768), -32768, 32767) / 32768


def correlate(rec, seq, n):
    matched = np.conj(np.fft.fft(seq, n)) / n
    return np.fft.fft(lfilter(INV_B, INV_A, rec)) * matched


def main():
    cmd = sys.argv[1]
    rng = np.random.default_rng(SEED)
    print(f"seed {SEED}")
    taps = 1000
    decay = np.exp(-np.arange(taps) / 150)
    hl = 0.05 * rng.standard_normal(taps) * decay
    hr = 0.05 * rng.standard_normal(taps) * decay
    hr[0] = 0.3

    pair = golay(LOG_LENGTH)
    G = pair.shape[0]
    shaped = [lfilter(B, A, pair[:, k]) for k in range(2)]
    zeros = np.zeros(G)
    def framed(left, right):
        return np.vstack([np.zeros((PAD, 2)), np.column_stack([left, right]), np.zeros((PAD, 2))])
    sigs = [framed(shaped[0], zeros), framed(shaped[1], zeros), framed(zeros, shaped[0]), framed(zeros, shaped[1])]
    rc = (np.cos(np.pi * np.arange(10) / 9) + 1) / 2

    def spectrum(x):
        return {"re": np.real(x).tolist(), "im": np.imag(x).tolist()}

    n = 2 * G
    GA = np.conj(np.fft.fft(pair[:, 0], n)) / n
    GB = np.conj(np.fft.fft(pair[:, 1], n)) / n
    two = lambda v: np.column_stack([v, v])

    with tempfile.TemporaryDirectory() as d:
        room = os.path.join(d, "room.wav")
        wavfile.write(room, RATE, np.column_stack([hl, hr]).astype(np.float32))
        hl32, hr32 = (np.column_stack([hl, hr]).astype(np.float32).astype(np.float64)[:, k] for k in range(2))
        options = ["--room", room, "--noise", "off", "--latency", str(LATENCY)]

        passes = 2
        inputs = [[1, 2, 3], 4.5, 0.25, VOLUME, SCALE, *[s.tolist() for s in sigs], G, RATE, INV_B, INV_A,
                  spectrum(two(GA)), spectrum(two(GB)), 17, rc.tolist(), passes]
        got = call(cmd, "GetImpulse", inputs, options)
        ir = np.array(got["ImpulseResponse"])

        # numpy's emulation: each pass gives the same recordings (no noise).
        level = VOLUME * SCALE
        recs = [record(level * s, n, hl32, hr32) for s in sigs]
        temp = np.column_stack([
            np.real(np.fft.ifft(correlate(recs[0], pair[:, 0], n) + correlate(recs[1], pair[:, 1], n))),
            np.real(np.fft.ifft(correlate(recs[2], pair[:, 0], n) + correlate(recs[3], pair[:, 1], n)))])
        tapered = temp.copy()
        tapered[-10:, :] *= rc[:, None]
        db = 20 * np.log10(np.abs(np.fft.fft(tapered, axis=0)[:G, :])).T
        errors = []
        for side in range(2):
            rows = np.vstack([db[side]] * passes)
            read = rows.flatten(order="F")[7:3250]
            errors.append(1.96 * np.std(read, ddof=1) / np.sqrt(passes))

        # A recorded sample that falls on a half step may round either way (transform
        # versus direct sum); one such step moves the response by 1/32768/8192 = 4e-9.
        dev = np.linalg.norm(ir - temp) / np.linalg.norm(temp)
        print(f"GetImpulse: response relative deviation {dev:.3g} (tolerance 1e-6)")
        assert ir.shape == (n, 2), ir.shape
        assert dev < 1e-6, dev
        for name, mine, theirs in (("Lerror", got["Lerror"][0][0], errors[0]), ("Rerror", got["Rerror"][0][0], errors[1])):
            print(f"GetImpulse: {name} {mine:.12g} numpy {theirs:.12g}")
            assert abs(mine - theirs) <= 1e-6 * abs(theirs), (name, mine, theirs)
        # And the room's own responses, shifted by pad + latency, scaled by the level.
        truth = np.zeros((n, 2))
        truth[PAD + LATENCY: PAD + LATENCY + taps] = level * np.column_stack([hl32, hr32])
        print(f"GetImpulse: against the room's responses {np.linalg.norm(ir - truth) / np.linalg.norm(truth):.3g}"
              " (the shaped sequence is cut at GolayLength; tolerance 2e-2)")
        assert np.linalg.norm(ir - truth) / np.linalg.norm(truth) < 2e-2

        # Align2 on the right loudspeaker: recordings of twice the signal's length.
        na = 2 * sigs[2].shape[0]
        GA2 = np.conj(np.fft.fft(pair[:, 0], na)) / na
        GB2 = np.conj(np.fft.fft(pair[:, 1], na)) / na
        got = call(cmd, "Align2", [sigs[2].tolist(), sigs[3].tolist(), spectrum(two(GA2)), spectrum(two(GB2)), 0, RATE,
                                   INV_B, INV_A, SCALE, VOLUME], options)
        ra = record(level * sigs[2], na, hl32, hr32)
        rb = record(level * sigs[3], na, hl32, hr32)
        resp = np.real(np.fft.ifft((correlate(ra, pair[:, 0], na) + correlate(rb, pair[:, 1], na)) / SCALE))
        i = int(np.argmax(np.abs(resp)))
        print(f"Align2: I {got['I'][0][0]} numpy {i + 1}; Y {got['Y'][0][0]:.12g} numpy {resp[i]:.12g}")
        assert got["I"][0][0] == i + 1
        assert i + 1 == PAD + LATENCY + 1
        assert abs(got["Y"][0][0] - resp[i]) <= 1e-6 * abs(resp[i])
    print("measure_room: all comparisons passed")


if __name__ == "__main__":
    main()
