"""sondrel.ParallelBank: its output from rest against scipy's lfilter summed over the
sections plus the direct term, streaming in blocks against one call, float32 as the
double arithmetic rounded once, its response against freqz, the impulse response, the
banks built from Python, and the refusals."""
import threading
import time

import numpy as np
import pytest
from scipy import signal

import sondrel


@pytest.fixture(scope="module")
def designed():
    """A real correction: the left bank of the built-in room's calibration."""
    return sondrel.calibrate().left.bank


# A bank whose sections are not normalised (a0 != 1), so the run must divide by a0 as
# lfilter does; and the bank of no sections, the direct term alone.
UNNORMALISED = ([[0.5, -0.2, 0.1, 2.0, -1.2, 0.5], [0.1, 0.0, -0.1, 0.5, -0.9, 0.45]], 0.3, 0.8, 44100)
DIRECT_ONLY = (np.zeros((0, 6)), 0.25, 0.25, 48000)


def python_banks(designed):
    return {"designed": designed, "unnormalised": sondrel.ParallelBank(*UNNORMALISED),
            "direct only": sondrel.ParallelBank(*DIRECT_ONLY)}


def lfilter_sum(bank, x):
    """The bank's defining sum, in float64: scipy's lfilter per row plus direct * x."""
    y = bank.direct * np.asarray(x, dtype=np.float64)
    for row in bank.sections:
        y = y + signal.lfilter(row[:3], row[3:], x)
    return y


def noise(n, seed=3):
    return np.random.default_rng(seed).standard_normal(n)


@pytest.mark.parametrize("name", ["designed", "unnormalised", "direct only"])
def test_process_from_rest_is_lfilter_summed_over_the_sections(designed, name):
    bank = python_banks(designed)[name]
    bank.reset()
    x = noise(6000)
    y = bank.process(x)
    assert y.dtype == np.float64 and y.shape == x.shape
    expected = lfilter_sum(bank, x)
    # Two double recursions of the same sections: rounding differences only.
    np.testing.assert_allclose(y, expected, rtol=0, atol=1e-12 * np.max(np.abs(expected)))

    # float32 in, float32 out: the double arithmetic on the same values, rounded once.
    bank.reset()
    x32 = x.astype(np.float32)
    y32 = bank.process(x32)
    bank.reset()
    assert y32.dtype == np.float32
    np.testing.assert_array_equal(y32, bank.process(x32.astype(np.float64)).astype(np.float32))
    # ... and so within float precision of the lfilter sum of those values.
    expected32 = lfilter_sum(bank, x32.astype(np.float64))
    np.testing.assert_allclose(y32, expected32, rtol=0, atol=2 ** -22 * np.max(np.abs(expected32)))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_streaming_in_blocks_gives_one_calls_samples_bit_for_bit(designed, dtype):
    x = noise(5000).astype(dtype)
    designed.reset()
    whole = designed.process(x)
    designed.reset()
    cuts = [0, 0, 1, 2, 300, 301, 1024, 4999, 5000]  # empty blocks, single samples, odd sizes
    parts = [designed.process(x[a:b]) for a, b in zip(cuts, cuts[1:])]
    assert all(p.dtype == dtype for p in parts)
    np.testing.assert_array_equal(np.concatenate(parts), whole)
    # reset() is rest again: the same samples once more.
    designed.reset()
    np.testing.assert_array_equal(designed.process(x), whole)


def test_process_takes_any_strides_and_integer_samples(designed):
    x = noise(2000)
    designed.reset()
    expected = designed.process(x[::2].copy())
    designed.reset()
    np.testing.assert_array_equal(designed.process(x[::2]), expected)
    ints = np.arange(-50, 50)
    y = _from_rest(designed, ints)
    assert y.dtype == np.float64
    np.testing.assert_array_equal(y, _from_rest(designed, ints.astype(np.float64)))


def _from_rest(bank, x):
    bank.reset()
    return bank.process(x)


@pytest.mark.parametrize("name", ["designed", "unnormalised", "direct only"])
def test_response_is_freqz_summed_over_the_sections(designed, name):
    bank = python_banks(designed)[name]
    f = np.concatenate([np.linspace(0, bank.rate / 2, 777), [31.5, 1000.0, 12345.6]])
    h = bank.response(f)
    assert h.dtype == np.complex128 and h.shape == f.shape
    expected = np.full(f.shape, bank.direct, dtype=np.complex128)
    for row in bank.sections:
        expected += signal.freqz(row[:3], row[3:], worN=f, fs=bank.rate)[1]
    # Both evaluate each B/A on the circle in double: rounding of each term only.
    scale = np.max(np.abs(expected))
    np.testing.assert_allclose(h, expected, rtol=0, atol=1e-12 * scale)
    # Any shape in, the same shape out.
    assert bank.response(f[:6].reshape(2, 3)).shape == (2, 3)
    np.testing.assert_array_equal(bank.response(f[:6].reshape(2, 3)).ravel(), h[:6])


def test_impulse_is_the_output_for_a_unit_impulse_and_leaves_the_state(designed):
    x = noise(300)
    designed.reset()
    first = designed.process(x[:150])
    g = designed.impulse(2048)
    # The state the first block left is untouched by impulse().
    rest = designed.process(x[150:])
    np.testing.assert_array_equal(np.concatenate([first, rest]), _from_rest(designed, x))
    unit = np.zeros(2048)
    unit[0] = 1
    np.testing.assert_array_equal(g, _from_rest(designed, unit))
    assert designed.impulse(0).shape == (0,)


def test_a_bank_rebuilt_from_its_own_attributes_is_the_same_bank(designed):
    copy = sondrel.ParallelBank(designed.sections, designed.direct, designed.gain, designed.rate)
    assert (copy.direct, copy.gain, copy.rate) == (designed.direct, designed.gain, designed.rate)
    np.testing.assert_array_equal(copy.sections, designed.sections)
    x = noise(3000)
    np.testing.assert_array_equal(_from_rest(copy, x), _from_rest(designed, x))
    # The designed bank's numerators carry the gain, and it passes the engine's checks.
    designed.check("left")
    assert designed.sections.shape[1] == 6 and np.all(designed.sections[:, 3] == 1)


BAD_BANKS = [
    (([[1, 0, 0, 1, 0]], 0, 1, 48000), ValueError, "sections: expected an (S, 6) array"),
    (([1, 0, 0, 1, 0, 0], 0, 1, 48000), ValueError, "sections: expected an (S, 6) array"),
    (([[1, 0, 0, 0, 0, 0]], 0, 1, 48000), ValueError, "sections: row 0 has a0 = 0"),
    (([[1, np.nan, 0, 1, 0, 0]], 0, 1, 48000), ValueError, "sections: row 0 holds a value that is not finite"),
    (([[1j, 0, 0, 1, 0, 0]], 0, 1, 48000), TypeError, "sections: expected real numbers"),
    (([], np.inf, 1, 48000), ValueError, "direct: expected a finite number"),
    (([], 0, 1, 0), ValueError, "rate: expected a rate in Hz above 0"),
    (([], 0, True, 48000), TypeError, "gain: expected a number, not a bool"),
]


@pytest.mark.parametrize("args,error,text", BAD_BANKS)
def test_a_bank_that_cannot_be_built_is_refused(args, error, text):
    with pytest.raises(error) as e:
        sondrel.ParallelBank(*args)
    assert str(e.value).startswith(text)


def test_an_engine_refuses_what_check_refuses_with_the_librarys_text():
    with pytest.raises(sondrel.DesignError) as e:
        sondrel.ParallelBank(*UNNORMALISED).check("left")
    assert str(e.value) == "the left bank: section 1 has a0 = 2; the engine form needs a0 = 1"
    unstable = sondrel.ParallelBank([[1, 0, 0, 1, -2, 1]], 0, 1, 48000)
    with pytest.raises(sondrel.DesignError, match="section 1 is unstable"):
        unstable.check("")


@pytest.mark.parametrize("x,error", [(np.zeros((4, 2)), ValueError), (np.zeros(4, dtype=complex), TypeError),
                                     (np.array(["a"]), TypeError), (np.float64(1.0), ValueError)])
def test_process_refuses_what_is_no_1d_real_signal(designed, x, error):
    with pytest.raises(error, match="process: "):
        designed.process(x)


def test_process_in_threads_runs_without_the_gil():
    # Banks in threads give each its own samples, and the main thread keeps running
    # while they do: a held GIL would stop it for a whole process() call.
    # Ten sections over 4M samples: a call long against the 5 ms switch interval.
    sections, direct, gain, rate = UNNORMALISED
    slow = (sections * 5, direct, gain, rate)
    bank = sondrel.ParallelBank(*slow)
    x = noise(4_000_000)
    started = time.perf_counter()
    expected = _from_rest(bank, x)
    one_call = time.perf_counter() - started
    banks = [sondrel.ParallelBank(*slow) for _ in range(2)]
    outputs = [None, None]

    def work(k):
        outputs[k] = banks[k].process(x)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    longest_pause, last = 0.0, time.perf_counter()
    while any(t.is_alive() for t in threads):
        now = time.perf_counter()
        longest_pause, last = max(longest_pause, now - last), now
    for t in threads:
        t.join()
    for y in outputs:
        np.testing.assert_array_equal(y, expected)
    # The interpreter switches threads every 5 ms; only a held GIL pauses the loop for
    # the length of a call.
    assert longest_pause < one_call / 2, (longest_pause, one_call)
