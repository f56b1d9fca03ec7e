"""The correction helpers through `sondrel call` against numpy/scipy as black boxes:
db against numpy's 20*log10|x|; polystab against numpy.roots/numpy.poly with the roots
reflected; invfreqz's equation-error estimate against numpy.linalg.lstsq on the stacked
least-squares problem (real and complex fits) and its refinement against the criterion
evaluated with scipy.signal.freqz; MakeMinimumPhase against the minimum phase from
scipy.signal.hilbert of the log magnitude; sos2psos against scipy.signal.residuez of the
cascade (poles, residues and direct term) and the ordering example; LimitAns by the
bank's response before and after, evaluated with scipy.signal.freqz.

Usage: /usr/bin/python3 tests/oracle/correction_helpers.py PATH_TO_sondrel
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

import numpy as np
from sondrel_oracle import call, check, failures, finish  # noqa: E402
from scipy import signal

SEED = 20251222
compared = []










def reflected(a):
    """numpy's polystab: roots outside the circle to 1/conj(r), leading coefficient kept."""
    a = np.atleast_1d(np.asarray(a))
    lead = a[np.flatnonzero(a)[0]]
    r = np.roots(a)
    r = np.where(np.abs(r) > 1, 1 / np.conj(r), r)
    b = lead * np.poly(r) if r.size else np.array([lead])
    return b.real if np.isrealobj(a) else b


def check_db(cmd, rng):
    x = rng.normal(size=(3, 5)) + 1j * rng.normal(size=(3, 5))
    check("db of a complex 3x5", call(cmd, "db", [x])["realnum"], 20 * np.log10(np.abs(x)), 1e-14)
    compared.append("db: a complex 3x5 matrix")


def check_polystab(cmd, rng):
    for n in range(1, 9):
        a = np.concatenate([[rng.uniform(0.5, 2)], rng.uniform(-3, 3, size=n)])
        # 1e-9: both sides go through companion-matrix eigenvalues.
        check(f"polystab of degree {n}", call(cmd, "polystab", [a])["b"], reflected(a), 1e-9)
    compared.append("polystab: 8 random real polynomials of degree 1..8")


def equation_error(g, w, nb, na, wt, real):
    """min sum wt |A g - B|^2 over t = [a(2..), b], by least squares on the stacked rows."""
    E = np.exp(-1j * np.outer(w, np.arange(max(na, nb) + 1)))
    D = np.hstack([E[:, 1:na + 1] * g[:, None], -E[:, :nb + 1]])
    s = np.sqrt(wt)[:, None]
    if real:
        M = np.vstack([(s * D).real, (s * D).imag])
        y = np.concatenate([(s[:, 0] * -g).real, (s[:, 0] * -g).imag])
    else:
        M, y = s * D, s[:, 0] * -g
    t = np.linalg.lstsq(M, y, rcond=None)[0]
    return t[na:], np.concatenate([[1], t[:na]])


def criterion(b, a, g, w, wt):
    return float(np.sum(wt * np.abs(signal.freqz(b, a, worN=w)[1] - g) ** 2))


def check_invfreqz(cmd, rng):
    L = 400
    w = np.pi * np.arange(L) / L
    wt = 1 / (w + 1)
    for trial in range(6):
        b0 = rng.uniform(-1, 1, size=3)
        radius, angle = rng.uniform(0.3, 0.9), rng.uniform(0.2, 3)
        a0 = np.array([1, -2 * radius * np.cos(angle), radius ** 2])
        g = signal.freqz(b0, a0, worN=w)[1] + 0.05 * (rng.normal(size=L) + 1j * rng.normal(size=L))
        r = call(cmd, "invfreqz", [g[:, None], w, 2, 2, wt[:, None]])
        b_ls, a_ls = equation_error(g, w, 2, 2, wt, True)
        # 1e-8: normal equations against a QR solve of the same least-squares problem.
        check(f"invfreqz equation error, real fit {trial}: b", r["b"], b_ls, 1e-8)
        check(f"invfreqz equation error, real fit {trial}: a", r["a"], a_ls, 1e-8)
        it = call(cmd, "invfreqz", [g[:, None], w, 2, 2, wt[:, None], 2])
        if np.any(np.abs(np.roots(np.ravel(it["a"]))) >= 1):
            failures.append(f"invfreqz refinement {trial}: unstable denominator {it['a']}")
        if not criterion(np.ravel(it["b"]), np.ravel(it["a"]), g, w, wt) <= criterion(b_ls, reflected(a_ls), g, w, wt):
            failures.append(f"invfreqz refinement {trial}: the criterion grew")
    # A complex fit over the whole circle.
    w2 = 2 * np.pi * np.arange(L) / L
    b0 = np.array([1, 0.3j, -0.2])
    a0 = np.array([1, -0.5 + 0.2j, 0.1j])
    g = signal.freqz(b0, a0, worN=w2)[1] + 0.02 * (rng.normal(size=L) + 1j * rng.normal(size=L))
    r = call(cmd, "invfreqz", [g, w2, "complex", 2, 2, np.ones(L)])
    b_ls, a_ls = equation_error(g, w2, 2, 2, np.ones(L), False)
    check("invfreqz equation error, complex fit: b", r["b"], b_ls, 1e-8)
    check("invfreqz equation error, complex fit: a", r["a"], a_ls, 1e-8)
    compared.append("invfreqz: 6 noisy biquads (equation error vs lstsq, refinement criterion), 1 complex fit")


def check_minimum_phase(cmd, rng):
    for M in (4096, 37):
        x = np.exp(rng.normal(scale=0.5, size=M))
        mag = np.concatenate([[x[1]], x[1:], [x[-1]], x[:0:-1]])  # the full spectrum's magnitudes
        analytic = signal.hilbert(np.log(mag))
        expected = np.exp(np.log(mag) - 1j * analytic.imag)[:M]
        # 1e-11: two routes through 2M-point transforms of a log magnitude.
        check(f"MakeMinimumPhase of {M} bins", call(cmd, "MakeMinimumPhase", [x[:, None]])["mindata"], expected, 1e-11)
    compared.append("MakeMinimumPhase: 4096 and 37 random bins against scipy.signal.hilbert")


def section_residues(A, B):
    """Poles and residues of every parallel section, from scipy.signal.residuez."""
    poles, res = [], []
    for i in range(A.shape[0]):
        r, p, k = signal.residuez(B[i, :2], A[i])
        poles.extend(p)
        res.extend(r)
    return np.array(poles), np.array(res)


def check_against_residuez(what, cmd, sos):
    out = call(cmd, "sos2psos", [sos])
    A, B, K = out["A"], out["B"], out["K"]
    b, a = signal.sos2tf(sos)
    r, p, k = signal.residuez(b, a)
    mine_p, mine_r = section_residues(A, B)
    for pole, residue in zip(p, r):
        j = int(np.argmin(np.abs(mine_p - pole)))
        # 1e-7: residuez's own polynomial division against products of pole ratios.
        check(f"{what}: residue at pole {pole:.4f}", mine_r[j], residue, 1e-7, 1e-12)
        check(f"{what}: pole {pole:.4f}", mine_p[j], pole, 1e-9)
    check(f"{what}: direct term", K, k[:1], 1e-9, 1e-12)
    if np.any(B[:, 2] != 0):
        failures.append(f"{what}: third numerator column not 0")
    return A


def check_sos2psos(cmd, rng):
    for trial in range(5):
        N = 1 + trial
        sos = np.zeros((N, 6))
        for i in range(N):
            radius, angle = rng.uniform(0.3, 0.95), rng.uniform(0.1, 3)
            sos[i] = np.concatenate([rng.uniform(-1, 1, size=3), [1, -2 * radius * np.cos(angle), radius ** 2]])
        check_against_residuez(f"sos2psos random cascade of {N}", cmd, sos)
    # The ordering example: imaginary parts 0.1, 0.5, 0.3 come out as 0.5, 0.3, 0.1.
    sos = np.array([[1, 0.2, 0.1, 1, -2 * 0.6, 0.6 ** 2 + 0.1 ** 2],
                    [0.5, -0.1, 0.3, 1, -2 * 0.2, 0.2 ** 2 + 0.5 ** 2],
                    [0.8, 0.4, -0.2, 1, 2 * 0.3, 0.3 ** 2 + 0.3 ** 2]])
    A = check_against_residuez("sos2psos ordering example", cmd, sos)
    check("sos2psos ordering example: rows of A", A, sos[[1, 2, 0], 3:], 0)
    compared.append("sos2psos: 5 random cascades and the ordering example against scipy.signal.residuez")


def bank_response(A, B, K, w):
    return sum(signal.freqz(B[i], A[i], worN=w)[1] for i in range(A.shape[0])) + K


def check_limitans(cmd, rng):
    w = np.linspace(0, np.pi, 9)
    for trial in range(6):
        N = 1 + trial % 3
        A = np.zeros((N, 3))
        for i in range(N):
            radius, angle = rng.uniform(0.3, 0.95), rng.uniform(0.1, 3)
            A[i] = [1, -2 * radius * np.cos(angle), radius ** 2]
        B = np.hstack([rng.uniform(-4, 4, size=(N, 2)), np.zeros((N, 1))])
        K = rng.uniform(-4, 4)
        out = call(cmd, "LimitAns", [A, B, K, -2, 2])
        before = bank_response(A, B, K, w)
        after = bank_response(out["A"], out["B"], out["K"].item(), w)
        check(f"LimitAns bank {trial}: response", after, before, 1e-12, 1e-12)
        check(f"LimitAns bank {trial}: A unchanged", out["A"], A, 0)
    compared.append("LimitAns: 6 random banks, response before and after")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cmd = sys.argv[1]
    rng = np.random.default_rng(SEED)
    print(f"seed {SEED}")
    for check_one in (check_db, check_polystab, check_invfreqz, check_minimum_phase, check_sos2psos, check_limitans):
        check_one(cmd, rng)
    for line in compared:
        print("compared", line)
    finish()


if __name__ == "__main__":
    main()
