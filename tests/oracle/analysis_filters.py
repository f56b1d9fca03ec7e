"""The response-analysis routines through `sondrel call` against numpy/scipy as black
boxes: butter (every band type, digital and analog) against scipy.signal.butter, freqz
(frequency lists with a sampling rate, point counts on both sides of 2N = len) against
scipy.signal.freqz, hanning against scipy.signal.windows.hann, IdealTF against scipy's
designs on the calibration grid, transferfunction against its steps done with numpy's
full transforms.

Usage: /usr/bin/python3 tests/oracle/analysis_filters.py PATH_TO_sondrel
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

import numpy as np
from sondrel_oracle import call, check, failures, finish  # noqa: E402
from scipy import signal

SEED = 20240917










def check_butter(cmd):
    count = 0
    cases = []
    for n in range(1, 11):
        for Wn in (0.01, 0.1, 0.3, 0.5, 0.77, 0.95):
            cases += [(n, Wn, "low"), (n, Wn, "high")]
    for n in range(1, 7):
        for edges in ((0.1, 0.3), (0.2, 0.6), (0.05, 0.9), (0.004, 0.008)):
            cases += [(n, list(edges), "bandpass"), (n, list(edges), "stop")]
    for n, Wn, btype in cases:
        got = call(cmd, "butter", [n, Wn, btype])
        b, a = signal.butter(n, Wn, btype)
        # Root-to-coefficient expansions on both sides: forward stable, 1e-13 of the norm.
        check(f"butter({n}, {Wn}, {btype}) num", got["num"], b, 1e-13)
        check(f"butter({n}, {Wn}, {btype}) den", got["den"], a, 1e-13)
        count += 1
    for n in (1, 2, 3, 5, 8):
        for Wn, btype in ((2.0, "low"), (50.0, "high"), ([1.0, 3.0], "bandpass"), ([10.0, 40.0], "stop")):
            got = call(cmd, "butter", [n, Wn, btype, "s"])
            b, a = signal.butter(n, Wn, btype, analog=True)
            b = np.concatenate([np.zeros(len(a) - len(b)), b])  # numerators padded to den's length
            check(f"butter({n}, {Wn}, {btype}, s) num", got["num"], b, 1e-13)
            check(f"butter({n}, {Wn}, {btype}, s) den", got["den"], a, 1e-13)
            count += 1
    print(f"butter: {count} designs against scipy.signal.butter (1e-13 relative)")


def check_freqz(cmd, rng):
    count = 0
    for nb, na in ((1, 2), (3, 3), (5, 2), (2, 7), (12, 4)):
        b = rng.standard_normal(nb)
        a = np.concatenate([[1.0], 0.4 * rng.standard_normal(na - 1) / max(na - 1, 1)])
        f = np.sort(rng.uniform(0, 24000, 37))
        got = call(cmd, "freqz", [b, a, f, 48000])["h"]
        _, h = signal.freqz(b, a, worN=f, fs=48000)
        check(f"freqz list nb={nb} na={na}", got, h, 1e-12)
        for N in (1, 2, 3, 5, 8, 64, 513):
            got = call(cmd, "freqz", [b, a, [N], 44100])["h"]
            if got.shape != (N, 1):
                failures.append(f"freqz count {N}: shape {got.shape}")
            w = np.pi * np.arange(N) / N
            _, h = signal.freqz(b, a, worN=w)
            check(f"freqz count N={N} nb={nb} na={na}", got, h, 1e-12)
            count += 1
    print(f"freqz: {count} point counts (both transform branches) and 5 lists against scipy.signal.freqz (1e-12)")


def check_hanning(cmd):
    for n in (2, 3, 4, 9, 100, 1001):
        got = call(cmd, "hanning", [n])["w"]
        check(f"hanning({n})", got, signal.windows.hann(n + 2)[1:-1], 1e-14)
        got = call(cmd, "hanning", [n, "periodic"])["w"]
        check(f"hanning({n}, periodic)", got, signal.windows.hann(n, sym=False), 1e-14)
    print("hanning: 6 lengths, symmetric and periodic, against scipy.signal.windows.hann (1e-14)")


def condition(c, w):
    """sum|c| / |C(e^jw)| at each w: how much the coefficient form amplifies rounding."""
    with np.errstate(divide="ignore"):  # a high-pass numerator is 0 at w = 0
        return np.sum(np.abs(c)) / np.abs(np.exp(-1j * np.outer(w, np.arange(len(c)))) @ c)


def check_idealtf(cmd):
    f = np.arange(4096) * 48000 / 8192
    for corner in (40.0, 100.0, 300.0):
        IdealF, IdealA = [0, 1000, 5000, 24000], [3, 0, -2, -6]
        got = call(cmd, "IdealTF", [corner, 48000, f, IdealF, IdealA])["ITF"].ravel()
        b2, a2 = signal.butter(2, corner / 24000, "high")
        b4, a4 = signal.butter(4, 0.5 * corner / 24000, "high")
        _, h2 = signal.freqz(b2, a2, worN=f, fs=48000)
        _, h4 = signal.freqz(b4, a4, worN=f, fs=48000)
        expect = np.abs(h2 * h4) * 10 ** (np.interp(f, IdealF, IdealA) / 20)
        # Both sides evaluate coefficient forms whose poles lie near z = 1: rounding is
        # amplified by sum|c|/|C(e^jw)| of each polynomial (up to 5e13 at the lowest
        # bins, near 1 far above the corner). Agreement within 4 eps times that.
        w = 2 * np.pi * f / 48000
        cond = sum(condition(c, w) for c in (b2, a2, b4, a4))
        rel = np.abs(got[1:] - expect[1:]) / np.abs(expect[1:])
        worst = np.max(rel / (np.finfo(float).eps * cond[1:]))
        if not worst <= 4:
            failures.append(f"IdealTF corner {corner}: {worst:.3g} eps times the condition")
        if not abs(got[0]) <= 1e-12:
            failures.append(f"IdealTF corner {corner}: {got[0]} at 0 Hz")
    print("IdealTF: 3 corner frequencies on the 4096-bin grid against scipy's designs (4 eps times the condition)")


def tf_numpy(xmin, xmax, MaxTime, ir, Fs, f):
    """The routine's steps with numpy's full transforms and separate means."""
    N = len(ir)
    hann = lambda n: signal.windows.hann(n + 2)[1:-1] if n > 1 else np.ones(n)
    imp = np.concatenate([ir[: xmin - 1] * 0, ir[xmin - 1:]])
    win = np.concatenate([np.ones(xmin + 35), hann(2 * xmax)[xmax:], np.zeros(N - xmax - xmin - 35)])
    TF = np.fft.fft(imp * win)[: N // 2]
    I = int(np.argmin(np.abs(f - 1.8 / (MaxTime * 0.22)))) + 1
    for J in range(I - 1, 1, -1):
        X = int(min(np.floor(Fs * 1.8 / (f[J - 1] * 0.22) + 0.5), N - 1 - xmin))
        win = np.concatenate([np.ones(xmin), hann(2 * X)[X:], np.zeros(N - X - xmin)])
        TF[J - 1] = np.fft.fft(imp * win)[J - 1]
    TF[0] = 0
    TF = np.abs(TF)
    TF2 = TF.copy()
    for i in range(2, 4097):
        s = int(np.floor(i * 2 ** (-1 / 6) + 0.5))
        e = min(int(np.floor(i * 2 ** (1 / 6) + 0.5)), 4096)
        TF2[i - 1] = np.mean(TF[s - 1: e])
    return TF2


def check_transferfunction(cmd, rng):
    N, Fs = 8192, 48000.0
    f = np.arange(N // 2) * Fs / N
    for xmin, xmax, MaxTime in ((2, 960, 0.02), (465, 480, 0.01)):
        ir = rng.standard_normal(N) * np.exp(-np.arange(N) / 700.0)
        ir[xmin + 34] = 3.0
        got = call(cmd, "transferfunction", [xmin, xmax, [], MaxTime, ir.reshape(-1, 1), Fs, [], f, [], []])["TF"]
        check(f"transferfunction xmin={xmin} xmax={xmax}", got, tf_numpy(xmin, xmax, MaxTime, ir, Fs, f), 1e-12)
    r = call(cmd, "rfinder", [ir.reshape(-1, 1), [], 0.02, Fs])
    if r["xmin"][0][0] != max(int(np.argmax(np.abs(ir))) + 1 - 35, 2) or r["xmax"][0][0] != 960:
        failures.append(f"rfinder: {r}")
    print("transferfunction: 2 responses against numpy's full transforms (1e-12); rfinder against argmax")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cmd = sys.argv[1]
    rng = np.random.default_rng(SEED)
    print(f"seed {SEED}")
    check_butter(cmd)
    check_freqz(cmd, rng)
    check_hanning(cmd)
    check_idealtf(cmd)
    check_transferfunction(cmd, rng)
    finish()


if __name__ == "__main__":
    main()
