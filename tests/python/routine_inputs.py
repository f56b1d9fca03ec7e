"""Valid inputs for every routine of the routine table, as numpy values, with the call's
options (nargout, device options). The table test runs each case through sondrel.call
and through the command, so a routine missing here fails that test.

Every case is small and deterministic: the random values come from seeded generators,
and the device-facing routines run in the built-in room (seeded noise) or in a room
given as an array.
"""
import numpy as np

SEED = 20250310


def golay(L):
    """The Golay pair of 2^L samples, built here as the routine builds it."""
    p = np.array([[1.0, 1.0]])
    for _ in range(L):
        p = np.vstack([p, np.flipud(np.column_stack([p[:, 1], -p[:, 0]]))])
    return p


def matched(pair, n):
    """GolayConj's spectra, two equal columns each, as the measurements take them."""
    GA = np.conj(np.fft.fft(pair[:, 0], n)) / n
    GB = np.conj(np.fft.fft(pair[:, 1], n)) / n
    return np.column_stack([GA, GA]), np.column_stack([GB, GB])


def framed(left, right, pad):
    return np.vstack([np.zeros((pad, 2)), np.column_stack([left, right]), np.zeros((pad, 2))])


def _measurement_inputs():
    """GetImpulse's and Align2's inputs: a 4096-sample pair, shaped by a first-order
    pre-emphasis, at 48 kHz."""
    pair = golay(12)
    G = pair.shape[0]
    B = np.array([0.7, -0.28])  # over A = 1
    shaped = [np.convolve(B, pair[:, k])[:G] for k in range(2)]
    zeros = np.zeros(G)
    sigs = [framed(shaped[0], zeros, 256), framed(shaped[1], zeros, 256), framed(zeros, shaped[0], 256),
            framed(zeros, shaped[1], 256)]
    rc = (np.cos(np.pi * np.arange(10) / 9) + 1) / 2
    invB, invA = np.array([1 / 0.7]), np.array([1.0, -0.4])
    GA, GB = matched(pair, 2 * G)
    get_impulse = [np.array([1.0, 2.0, 3.0]), 4.5, 0.25, 0.9, 0.8, *sigs, G, 48000, invB, invA, GA, GB, 17, rc, 2]
    na = 2 * sigs[2].shape[0]
    GA2, GB2 = matched(pair, na)
    align2 = [sigs[2], sigs[3], GA2, GB2, 0, 48000, invB, invA, 0.8, 0.9]
    return get_impulse, align2


def _correction_inputs():
    """solvecorrection's and DesignChannel's inputs on the 48 kHz grid: two smooth
    loudspeaker curves with a few room modes, a flat target with a low roll-off."""
    L = 4096
    f = np.arange(L) * 48000.0 / 8192
    w = np.pi * np.arange(L) / 4096
    x = np.where(f > 0, f, 1.0)

    def speaker(level, bass, modes):
        dbs = sum(g * np.exp(-0.5 * (np.log2(x / fm) / octaves) ** 2) for fm, g, octaves in modes)
        mag = level / np.sqrt(1 + (bass / x) ** 8) / np.sqrt(1 + (x / 20000) ** 8) * 10 ** (dbs / 20)
        return np.where(f > 0, mag, 0.0)

    LTF = speaker(0.82, 48, [(56, 8, 0.08), (97, -7, 0.10), (430, -4, 0.15), (3300, -3, 0.25)])
    RTF = speaker(0.70, 52, [(58, 6.5, 0.09), (101, -8, 0.09), (1200, 3, 0.25)])
    ITF = np.where(f > 0, 1 / np.sqrt(1 + (40 / x) ** 4) / np.sqrt(1 + (20 / x) ** 8), 0.0)
    lo, hi = -2.0, 2 - 2.0 ** -14
    solve = [ITF, LTF.reshape(-1, 1), RTF.reshape(-1, 1), f, 300, 6, 3, 8, 40, w, 2, 0, 48000, lo, hi, 200, 30.0,
             16000.0]

    Nlow, Nhigh = int(np.argmin(np.abs(f - 30))) + 1, int(np.argmin(np.abs(f - 16000))) + 1
    dbs = np.zeros(L)
    dbs[Nlow:Nhigh - 1] += 6 * np.exp(-0.5 * (np.log2(f[Nlow:Nhigh - 1] / 45) / 0.08) ** 2)
    corr = 10 ** (dbs / 20)
    dB = 20 * np.log10(corr)
    initial = float(np.sum(np.abs(dB[Nlow - 1:Nhigh]) / (f[Nlow - 1:Nhigh] + 10)))
    wt = 1 / (f + 1)
    design = [corr.reshape(-1, 1), dB.reshape(-1, 1), f.reshape(-1, 1), w, wt.reshape(-1, 1), Nlow, Nhigh, 4, lo, hi,
              initial]
    return solve, design + ["R", 0.999], design + ["L"]


def _stable_biquad(rng):
    radius, angle = rng.uniform(0.3, 0.9), rng.uniform(0.2, 3)
    return np.array([1, -2 * radius * np.cos(angle), radius ** 2])


def routine_cases():
    """name -> list of (inputs, options): at least one case for every routine."""
    rng = np.random.default_rng(SEED)
    get_impulse, align2 = _measurement_inputs()
    solve, design_right, design_left = _correction_inputs()
    pair = golay(3)
    ir = rng.standard_normal(8192) * np.exp(-np.arange(8192) / 700.0)
    ir[500] = 3.0
    f48 = np.arange(4096) * 48000 / 8192
    L = 64
    w = np.pi * np.arange(L) / L
    a0 = _stable_biquad(rng)
    g = np.exp(-1j * np.outer(w, [0, 1, 2])) @ np.array([0.5, -0.2, 0.1]) / (np.exp(-1j * np.outer(w, [0, 1, 2])) @ a0)
    sos = np.array([np.concatenate([rng.uniform(-1, 1, 3), _stable_biquad(rng)]) for _ in range(3)])
    room = np.column_stack([np.r_[0.5, 0.2 * rng.standard_normal(99)], np.r_[0.0, 0.4, 0.1 * rng.standard_normal(98)]])
    loud = 1.5 * np.sin(np.arange(300) / 7.0)
    return {
        "Golay": [([3], {}), ([0], {})],
        "GolayConj": [([pair, 16], {}), ([pair, 16], {"nargout": 1})],
        "shaper": [([np.array([0.7, -0.28]), 1, 8, pair, 4], {})],
        "rcos": [([9], {}), ([1], {"trace": True})],
        "Rprobe": [
            ([np.column_stack([loud, -loud]), 400, 44100], {}),  # clipped: a warning
            ([np.sin(np.arange(200) / 5.0).reshape(-1, 1), 256, 48000], {"room": room, "noise": "off"}),
            ([np.zeros((1, 2)), 64, 44100], {"seed": 5, "noise": -40, "latency": 3}),
            ([np.zeros((1, 2)), 16, 22050], {}),  # unsupported rate: a warning, 44100
        ],
        "GetImpulse": [(get_impulse, {})],
        "Align2": [(align2, {"noise": "off", "latency": 100})],
        "Miccheck": [([4800, 48000, 3e-5], {}), ([4800, 48000, 3e-5], {"noise": "off"})],
        "butter": [([4, 0.3, "high"], {}), ([3, [0.1, 0.4], "stop"], {}), ([2, 5.0, "s"], {"nargout": 1})],
        "iirchk": [([0.5, "HIGH"], {}), ([[0.1, 0.2], "high"], {})],
        "check_order": [([4], {}), ([1], {})],
        "freqz": [([[1, 0.5], [1, -0.3], np.linspace(0, 24000, 9), 48000], {}), ([[1, 1], 1, [8]], {})],
        "hanning": [([9], {}), ([6, "periodic"], {}), ([4.5], {})],  # 4.5: rounded with a warning
        "IdealTF": [([60.0, 48000, f48, [0, 1000, 5000, 24000], [3, 0, -2, -6]], {})],
        "rfinder": [([ir.reshape(-1, 1), [], 0.02, 48000], {})],
        "transferfunction": [([466, 480, [], 0.01, ir.reshape(-1, 1), 48000.0, [], f48, [], []], {})],
        "db": [([rng.normal(size=(3, 4)) + 1j * rng.normal(size=(3, 4))], {}), ([[1, 0, -10, np.inf]], {})],
        "polystab": [([[1, -2.5, 1]], {}), ([np.r_[1.0, rng.uniform(-3, 3, 4)]], {})],
        "invfreqz": [
            ([g.reshape(-1, 1), w, 2, 2, (1 / (w + 1)).reshape(-1, 1)], {}),
            ([g.reshape(-1, 1), w, 2, 2, (1 / (w + 1)).reshape(-1, 1), 5, 0.01, "trace"], {}),
            ([g, w, "Complex", 1, 2], {}),
            ([g, w, "other", 1, 1], {}),  # an unknown option: a warning, a complex fit
        ],
        "MakeMinimumPhase": [([np.exp(rng.normal(scale=0.5, size=(37, 1)))], {})],
        "sos2psos": [([sos], {})],
        "LimitAns": [([sos[:, 3:], np.c_[rng.uniform(-4, 4, (3, 2)), np.zeros(3)], 2.5, -2, 2], {})],
        "DesignChannel": [(design_right, {}), (design_left, {"nargout": 2})],
        "solvecorrection": [(solve, {})],
    }
