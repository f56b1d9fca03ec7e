"""Rooms whose sections overshoot the boost limits at every full-order design: the design
ships fewer sections rather than break the limit, and says so.

Which room's redesigns all overshoot depends on the last bits of the room (numpy forms
exp and sin with the processor's widest vectors, which round otherwise than the scalar
functions) and the design amplifies rounding, so a single room takes that path on some
machines only: a small family of such rooms is designed, every channel of it is held to
the limits and to the warning that fits its section count, and at least one channel of
the family has to ship fewer sections."""
import numpy as np
from scipy import signal

import sondrel

FS = 48000


def loudspeaker(n, delay, level, seed):
    """A direct sound, three reflections, three decaying low modes, a 50 Hz roll-off."""
    h = np.zeros(n)
    h[delay] = level
    for lag, gain in [(130, 0.5), (260, -0.35), (410, 0.3)]:
        h[delay + lag] += gain * level
    t = np.arange(n - delay) / FS
    for f0, decay, a in [(38, 6, 0.05), (71, 9, 0.04), (104, 12, 0.03)]:
        h[delay:] += level * a * np.exp(-decay * t) * np.sin(2 * np.pi * f0 * t)
    b, a = signal.butter(2, 50 / (FS / 2), "high")
    return signal.lfilter(b, a, h)


def null_beside_a_strong_mode(mode_gain=3, mode_q=4, null_hz=150, null_q=12):
    """A mode at 120 Hz (12 dB up at the defaults) beside a deep narrow null, on both sides."""
    pair = []
    for delay, level, seed in [(330, 0.4, 1), (350, 0.38, 2)]:
        h = loudspeaker(3300, delay, level, seed)
        b, a = signal.iirpeak(120 / (FS / 2), mode_q)
        h = h + mode_gain * signal.lfilter(b, a, h)
        b, a = signal.iirnotch(null_hz / (FS / 2), null_q)
        pair.append(signal.lfilter(b, a, h))
    return np.stack(pair, axis=1)


# The family: (mode gain, mode Q, null Hz, null Q), stronger and narrower modes beside
# nulls of two widths at 135 to 150 Hz.
FAMILY = [(3, 4, 150, 12), (6, 8, 150, 30), (6, 8, 135, 12), (6, 12, 150, 30), (10, 12, 150, 12), (10, 16, 140, 12)]


def largest_boost(bank, f, transition):
    """The bank's largest gain without its level gain, up to and above the transition, dB."""
    g = 20 * np.log10(np.abs(bank.response(f)) / bank.gain)
    return g[f <= transition].max(), g[f > transition].max()


def test_fewer_sections_keep_the_limits_and_say_so():
    f = np.arange(4096) * FS / 8192
    transition = f[np.argmin(np.abs(f - 300))]
    fewer = 0
    for room in FAMILY:
        d = sondrel.design(null_beside_a_strong_mode(*room), FS)
        for name, side in (("left", d.left), ("right", d.right)):
            n = len(side.bank.sections)
            said = [w for w in d.warnings if w.startswith(f"the {name} correction keeps the boost limits only with")]
            if n < 10:
                fewer += 1
                assert said == [f"the {name} correction keeps the boost limits only with {n} sections instead of 10 "
                                "(FilterOrder 20)"], (room, d.warnings)
            else:
                assert n == 10 and not said, (room, n, d.warnings)
            lf, hf = largest_boost(side.bank, f, transition)
            assert lf <= 6 + 0.5 + 1e-9 and hf <= 3 + 0.5 + 1e-9, (room, name, lf, hf)
            assert np.isfinite(side.distance["verified"])
    assert fewer > 0, "no channel of the family shipped fewer sections: the family needs a room that does here"
