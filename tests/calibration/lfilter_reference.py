"""A parallel bank's output and response by scipy, as a black box: the reference that
tests/calibration/ compares ParallelBank with.

Reads on standard input, whitespace-separated:
    S                      the number of sections
    b0 b1 b2 a0 a1 a2      S rows, any a0 (lfilter and freqz divide by it)
    direct rate            the direct term and the sampling rate in Hz
    N x(1) ... x(N)        the input
    F f(1) ... f(F)        frequencies in Hz
Writes N lines y(n) = direct*x(n) + sum_i lfilter(b_i, a_i, x)(n), then F lines
"re im" of direct + sum_i freqz(b_i, a_i, f, fs), every number round-trip exact.

Usage: /usr/bin/python3 tests/calibration/lfilter_reference.py < bank.txt
"""
import sys

import numpy as np
from scipy import signal


def main():
    tokens = iter(sys.stdin.read().split())
    count = int(next(tokens))
    sections = [[float(next(tokens)) for _ in range(6)] for _ in range(count)]
    direct, rate = float(next(tokens)), float(next(tokens))
    x = np.array([float(next(tokens)) for _ in range(int(next(tokens)))])
    f = np.array([float(next(tokens)) for _ in range(int(next(tokens)))])
    y = direct * x
    h = np.full(f.shape, direct, dtype=complex)
    for s in sections:
        y = y + signal.lfilter(s[:3], s[3:], x)
        _, hs = signal.freqz(s[:3], s[3:], worN=f, fs=rate)
        h = h + hs
    out = [repr(float(v)) for v in y] + [f"{float(v.real)!r} {float(v.imag)!r}" for v in h]
    sys.stdout.write("\n".join(out) + "\n")


main()
