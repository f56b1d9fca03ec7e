"""A parallel bank's phase and group delay by scipy, as a black box: the reference the
report's phase and group-delay curves are compared with.

Reads on standard input, whitespace-separated:
    S                      the number of sections
    b0 b1 b2 a0 a1 a2      S rows
    direct rate            the direct term and the sampling rate in Hz
    F f(1) ... f(F)        frequencies in Hz
Writes F lines "phase_deg delay_ms": the phase of H = K + sum_i freqz(B_i, A_i) in degrees
(wrapped to (-180, 180]) and the group delay -d(arg H)/dw = -Im(H'/H) in milliseconds, H'
exact: each polynomial P(e^-jw) has the derivative -j*freqz(k*p_k). (scipy's group_delay
of the bank as one rational of degree 2S loses most digits near poles close to the unit
circle, so the derivative is taken section by section.)

Usage: /usr/bin/python3 tests/host/bank_phase_reference.py < bank.txt
"""
import sys

import numpy as np
from scipy import signal


def main():
    tokens = iter(sys.stdin.read().split())
    count = int(next(tokens))
    sections = [[float(next(tokens)) for _ in range(6)] for _ in range(count)]
    direct, rate = float(next(tokens)), float(next(tokens))
    f = np.array([float(next(tokens)) for _ in range(int(next(tokens)))])
    w = 2 * np.pi * f / rate
    h = np.full(f.shape, direct, dtype=complex)
    dh = np.zeros(f.shape, dtype=complex)
    for s in sections:
        b, a = np.array(s[:3]), np.array(s[3:])
        k = np.arange(3)
        _, bw = signal.freqz(b, [1.0], worN=w)
        _, aw = signal.freqz(a, [1.0], worN=w)
        _, dbw = signal.freqz(k * b, [1.0], worN=w)
        _, daw = signal.freqz(k * a, [1.0], worN=w)
        h += bw / aw
        dh += (-1j * dbw * aw + 1j * bw * daw) / (aw * aw)
    gd = -np.imag(dh / h)
    for hk, gk in zip(h, gd):
        print("%.17g %.17g" % (np.degrees(np.angle(hk)), gk / rate * 1000))


if __name__ == "__main__":
    main()
