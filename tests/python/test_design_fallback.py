"""A room whose sections overshoot the boost limits at every full-order design: the design
ships fewer sections rather than break the limit, and says so."""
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


def null_beside_a_strong_mode():
    """A mode 12 dB up at 120 Hz beside a deep narrow null at 150 Hz, on both sides."""
    pair = []
    for delay, level, seed in [(330, 0.4, 1), (350, 0.38, 2)]:
        h = loudspeaker(3300, delay, level, seed)
        b, a = signal.iirpeak(120 / (FS / 2), 4)
        h = h + 3 * signal.lfilter(b, a, h)
        b, a = signal.iirnotch(150 / (FS / 2), 12)
        pair.append(signal.lfilter(b, a, h))
    return np.stack(pair, axis=1)


def largest_boost(bank, f, transition):
    """The bank's largest gain without its level gain, up to and above the transition, dB."""
    g = 20 * np.log10(np.abs(bank.response(f)) / bank.gain)
    return g[f <= transition].max(), g[f > transition].max()


def test_fewer_sections_keep_the_limits_and_say_so():
    d = sondrel.design(null_beside_a_strong_mode(), FS)
    f = np.arange(4096) * FS / 8192
    transition = f[np.argmin(np.abs(f - 300))]
    fewer = [side for side in (d.left, d.right) if len(side.bank.sections) < 10]
    assert fewer, "expected a channel that keeps the limits only with fewer sections"
    assert any("keeps the boost limits only with" in w for w in d.warnings), d.warnings
    for side in (d.left, d.right):
        lf, hf = largest_boost(side.bank, f, transition)
        assert lf <= 6 + 0.5 + 1e-9 and hf <= 3 + 0.5 + 1e-9, (lf, hf)
        assert np.isfinite(side.distance["verified"])
