"""What every numpy/scipy cross-check shares: matrix values to and from the JSON of
`sondrel call`, running a routine through the command, and comparing within a
relative-norm tolerance.
"""
import json
import subprocess
import sys

import numpy as np

# Comparisons that failed, as lines of text; a script exits 1 when any are here.
failures = []

_NONFINITE = {"NaN": np.nan, "Inf": np.inf, "-Inf": -np.inf}


def encode(x):
    """A number, list or numpy array as the command reads it (complex as re/im rows)."""
    if isinstance(x, str):
        return x
    a = np.asarray(x)
    if np.iscomplexobj(a):
        a2 = np.atleast_2d(a) if a.ndim < 2 else a
        return {"re": [[float(v) for v in row] for row in a2.real], "im": [[float(v) for v in row] for row in a2.imag]}
    a = a.astype(float)
    if a.ndim == 0:
        return float(a)
    if a.ndim == 1:
        return [float(v) for v in a]
    return [[float(v) for v in row] for row in a]


def decode(v):
    """A result value as a 2-D numpy array (complex for re/im objects)."""
    def num(e):
        return float(e) if not isinstance(e, str) else _NONFINITE[e]
    if isinstance(v, dict):
        return np.array([[num(e) for e in r] for r in v["re"]]) + 1j * np.array([[num(e) for e in r] for r in v["im"]])
    return np.array([[num(e) for e in r] for r in v]) if v else np.zeros((0, 0))


def call_raw(cmd, routine, inputs, options=()):
    """Runs `sondrel call ROUTINE OPTIONS` on already-encoded inputs; gives the parsed
    JSON object and the standard error text. A failing call ends the script."""
    p = subprocess.run([cmd, "call", routine, *options], input=json.dumps(inputs), capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"sondrel call {routine} {str(inputs)[:200]} failed: {p.stderr}")
    return json.loads(p.stdout), p.stderr


def call(cmd, routine, inputs, nargout=None, options=()):
    """Runs a routine on numpy inputs; gives its results decoded, by name."""
    opts = list(options) + ([] if nargout is None else ["--nargout", str(nargout)])
    out, _ = call_raw(cmd, routine, [encode(x) for x in inputs], opts)
    return {k: decode(v) for k, v in out.items()}


def check(what, actual, expected, rel, floor=0.0):
    """Records a failure unless ||actual - expected|| <= rel*||expected|| + floor."""
    actual, expected = np.ravel(actual), np.ravel(expected)
    if actual.shape != expected.shape:
        failures.append(f"{what}: {actual.size} values where {expected.size} were expected")
        return
    err = np.linalg.norm(actual - expected)
    if not err <= rel * np.linalg.norm(expected) + floor:
        failures.append(f"{what}: relative difference {err / max(np.linalg.norm(expected), 1e-300):.3g} > {rel:g}")


def finish():
    """Prints the failures and exits 1, or says all agree."""
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("all agree")
