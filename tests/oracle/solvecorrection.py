"""The correction solver and the channel design through `sondrel call`, judged with
numpy/scipy as black boxes, on a synthesised 48 kHz measurement pair (the pair of
tests/correction/measurement_pair.h: bass roll-off, room modes, treble tilt; a flat
target with a low roll-off).

What is compared, for both channels:
  - the predicted responses: LResponse - LTF2 against db of the returned bank's response,
    computed here with scipy.signal.lfilter on the unit impulse (8192 samples) and
    numpy.fft.fft, bins 1..4096, with the returned gain (1e-9 dB);
  - the display curves against 20*log10(|LTF|/mean*RGain), the mean 1/f-weighted (1e-9 dB);
  - the banks: numpy.roots of every quantised denominator strictly inside the unit
    circle, every coefficient an exact multiple of 2^-14 inside the range, direct terms
    and gains multiples of 2^-15, gains at most 1, one of them 32767/32768, and the two
    corrected levels (1/f-weighted, computed with the scipy responses) equal to a few
    2^-15 steps;
  - the same pair at FilterOrder 6 (the right channel passes after thousands of
    attempts), and a flat pair (both measurements 1 at every bin) at FilterOrder 24,
    whose design meets candidate sections without a finite fit: the same judgement,
    and for the flat pair the banks' lfilter/fft responses within 0.01 dB of 0 dB in
    the band;
  - the channel design called alone for the right channel: its results named RAQ, RBQ,
    RK, HR, HR against the lfilter/fft response of the quantised bank (1e-9 relative),
    and its displays (rejected pole radius, then the limit) in pairs with the radius
    above the limit.

Usage: /usr/bin/python3 tests/oracle/solvecorrection.py PATH_TO_sondrel
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

import numpy as np
from sondrel_oracle import call_raw, decode, encode  # noqa: E402
from scipy import signal

failures = []
compared = []








def call(cmd, routine, inputs):
    return call_raw(cmd, routine, [encode(x) for x in inputs])


def check(what, ok, detail=""):
    compared.append(what)
    if not ok:
        failures.append(f"{what}: {detail}")


# ---- the measurement pair ----------------------------------------------------------------
L = 4096
f = np.arange(L) * 48000.0 / 8192
w = np.pi * np.arange(L) / 4096


def speaker(level, bass, modes, tilt):
    x = np.where(f > 0, f, 1.0)
    dbs = np.zeros(L)
    for fm, g, octaves in modes:
        dbs += g * np.exp(-0.5 * (np.log2(x / fm) / octaves) ** 2)
    dbs += np.where(x > 1000, tilt * np.log2(np.maximum(x, 1000) / 1000), 0)
    mag = level / np.sqrt(1 + (bass / x) ** 8) / np.sqrt(1 + (x / 20000) ** 8) * 10 ** (dbs / 20)
    return np.where(f > 0, mag, 0.0)


LTF = speaker(0.82, 48, [(56, 8, 0.08), (97, -7, 0.10), (180, 5, 0.12), (430, -4, 0.15), (1300, 2.5, 0.30),
                         (3300, -3, 0.25), (9000, 2, 0.3)], -1.2)
RTF = speaker(0.70, 52, [(58, 6.5, 0.09), (101, -8, 0.09), (170, 4, 0.14), (460, -3, 0.2), (1200, 3, 0.25),
                         (3600, -2.5, 0.3), (8000, 1.5, 0.4)], -1.5)
xf = np.where(f > 0, f, 1.0)
ITF = np.where(f > 0, 1 / np.sqrt(1 + (40 / xf) ** 4) / np.sqrt(1 + (20 / xf) ** 8), 0.0)
lo, hi = -2.0, 2 - 2.0 ** -14
LFLimit, HFLimit = 30.0, 16000.0
inputs = [ITF, LTF.reshape(-1, 1), RTF.reshape(-1, 1), f, 300, 6, 3, 20, 40, w, 2, 0, 48000, lo, hi, 200, LFLimit,
          HFLimit]


def bank_response(A, B, K, g):
    impulse = np.zeros(8192)
    impulse[0] = 1
    y = K * impulse
    for a, b in zip(A, B):
        y = y + signal.lfilter(g * b, a, impulse)
    return np.fft.fft(y)[:L]


def multiples(x, step):
    return bool(np.all(np.floor(x / step) == x / step))


def db(x):
    with np.errstate(divide="ignore"):
        return 20 * np.log10(np.abs(x))


def judge_solve(label, inputs, LTF, RTF):
    """Runs solvecorrection on `inputs` and judges both channels' results."""
    out, _ = call(cmd, "solvecorrection", inputs)
    check(f"{label}: result names", list(out) == ["LA", "LB", "LK", "RA", "RB", "RK", "f", "LGain", "RGain",
                                                  "LResponse", "RResponse", "LTF2", "RTF2"], str(list(out)))
    r = {k: decode(v) for k, v in out.items()}
    S = int(inputs[7] // 2)
    levels, responses = {}, {}
    for side, other, TF in (("L", "R", LTF), ("R", "L", RTF)):
        A, B, K, g = r[side + "A"], r[side + "B"], r[side + "K"][0, 0], r[side + "Gain"][0, 0]
        check(f"{label}: {side}A, {side}B are {S}-by-3", A.shape == (S, 3) and B.shape == (S, 3),
              f"{A.shape} {B.shape}")
        check(f"{label}: {side}A, {side}B multiples of 2^-14", multiples(A, 2.0 ** -14) and multiples(B, 2.0 ** -14))
        check(f"{label}: {side}A(:,2:3), {side}B inside the range",
              bool(np.all((A[:, 1:] >= lo) & (A[:, 1:] <= hi)) and np.all((B >= lo) & (B <= hi))))
        radii = [max(abs(np.roots(a))) for a in A]
        check(f"{label}: {side}A poles strictly inside the unit circle (numpy.roots)", max(radii) < 1,
              f"largest {max(radii)}")
        check(f"{label}: {side}K, {side}Gain multiples of 2^-15", multiples(np.array([K, g]), 2.0 ** -15))
        check(f"{label}: {side}Gain at most 1", g <= 1, str(g))
        H = bank_response(A, B, K, g)
        display = TF / (np.sum(TF[band] * invf) / np.sum(invf)) * r[other + "Gain"][0, 0]
        resp, disp = r[side + "Response"].ravel(), r[side + "TF2"].ravel()
        err_display = np.max(np.abs(disp[1:] - db(display[1:])))
        check(f"{label}: {side}TF2 against the 1/f-weighted normalisation", err_display < 1e-9, f"{err_display} dB")
        err_resp = np.max(np.abs(resp[1:] - disp[1:] - db(H[1:])))
        check(f"{label}: {side}Response - {side}TF2 against lfilter/fft of the returned bank", err_resp < 1e-9,
              f"{err_resp} dB")
        levels[side] = np.sum(np.abs(H * TF)[band] * invf) / np.sum(invf)
        responses[side] = H
    gains = (r["LGain"][0, 0], r["RGain"][0, 0])
    check(f"{label}: the quieter channel keeps 32767/32768", 1 - 2.0 ** -15 in gains, str(gains))
    check(f"{label}: corrected levels equal", abs(levels["L"] / levels["R"] - 1) < 4 * 2.0 ** -15, str(levels))
    check(f"{label}: f returned as a column", r["f"].shape == (L, 1) and np.array_equal(r["f"].ravel(), f))
    return responses


cmd = sys.argv[1]
lowI = int(np.argmin(np.abs(f - LFLimit)))
hiI = int(np.argmin(np.abs(f - HFLimit)))
band = slice(lowI, hiI + 1)
invf = 1 / f[band]
judge_solve("measurement pair", inputs, LTF, RTF)

# The pair at FilterOrder 6: the right channel passes only after thousands of attempts.
order6 = list(inputs)
order6[7] = 6
judge_solve("measurement pair, FilterOrder 6", order6, LTF, RTF)

# A flat pair (a Dirac pair: both measurements 1 at every bin) at FilterOrder 24. Its
# correction is the target alone, cuts only; some candidate sections of it have no
# finite fit and give way. What the banks do in the band stays within 0.01 dB of no change.
flat = np.ones(L)
flat_inputs = list(inputs)
flat_inputs[1] = flat.reshape(-1, 1)
flat_inputs[2] = flat.reshape(-1, 1)
flat_inputs[7] = 24
for side, H in judge_solve("flat pair", flat_inputs, flat, flat).items():
    dev = float(np.max(np.abs(db(H[band]))))
    check(f"flat pair: {side} bank within 0.01 dB of 0 dB in the band (lfilter/fft)", dev < 0.01, f"{dev} dB")

# ---- the channel design alone, right channel ---------------------------------------------
Nlow, Nhigh = lowI + 1, hiI + 1  # 1-based bins
dbs = np.zeros(L)
for fm, g, octaves in ((45, 6, 0.08), (700, -3, 0.3)):
    dbs[Nlow:Nhigh - 1] += g * np.exp(-0.5 * (np.log2(f[Nlow:Nhigh - 1] / fm) / octaves) ** 2)
corr = 10 ** (dbs / 20)
dB = 20 * np.log10(corr)
initial = float(np.sum(np.abs(dB[Nlow - 1:Nhigh]) / (f[Nlow - 1:Nhigh] + 10)))
wt = 1 / (f + 1)
out, err = call(cmd, "DesignChannel", [corr.reshape(-1, 1), dB.reshape(-1, 1), f.reshape(-1, 1), w, wt.reshape(-1, 1),
                                       Nlow, Nhigh, 4, lo, hi, initial, "R", 0.999])
check("DesignChannel names the right channel's results", list(out) == ["RAQ", "RBQ", "RK", "HR"], str(list(out)))
d = {k: decode(v) for k, v in out.items()}
if set(d) == {"RAQ", "RBQ", "RK", "HR"}:
    KQ = np.round(d["RK"][0, 0] * 32768) / 32768
    H = bank_response(d["RAQ"], d["RBQ"], KQ, 1.0)
    rel = np.linalg.norm(d["HR"].ravel() - H) / np.linalg.norm(H)
    check("HR against lfilter/fft of the quantised bank", rel < 1e-9, str(rel))
    left_over = db(corr / H)
    final = float(np.sum(np.abs(left_over[Nlow - 1:Nhigh]) / (f[Nlow - 1:Nhigh] + 10)))
    check("final weighted error not above the initial one", final <= initial, f"{final} > {initial}")
shown = [float(line[len("display: "):]) for line in err.splitlines() if line.startswith("display: ")]
check("displays come in pairs, radius above the limit",
      len(shown) > 0 and len(shown) % 2 == 0 and all(shown[k] > shown[k + 1] for k in range(0, len(shown), 2)),
      str(shown[:6]))

for c in compared:
    print("compared:", c)
if failures:
    print("\n".join("FAILED: " + x for x in failures))
    sys.exit(1)
print(f"all {len(compared)} comparisons passed")
