"""Matrix values to and from Python: every accepted form read as the command reads its
JSON counterpart (numbers 1x1, flat sequences rows, rows matrices, complex exactly when
any element is, text), results as 2-D float64/complex128 arrays or str, and clear
TypeError/ValueError texts for what is no matrix value. _sondrel.value reads a value as
an input and gives it back as a result."""
import numpy as np
import pytest

import sondrel
from sondrel import _sondrel

rng = np.random.default_rng(20250311)
fortran = np.asfortranarray(rng.standard_normal((3, 4)))
strided = rng.standard_normal((4, 6))[:, ::2]


@pytest.mark.parametrize("given,expected", [
    (3, np.array([[3.0]])),
    (2.5, np.array([[2.5]])),
    (np.float32(0.1), np.array([[float(np.float32(0.1))]])),
    (np.int64(-7), np.array([[-7.0]])),
    (np.uint8(200), np.array([[200.0]])),
    (np.array(5.0), np.array([[5.0]])),
    (1 + 2j, np.array([[1 + 2j]])),
    (np.complex64(1 - 1j), np.array([[1 - 1j]])),
    (float("nan"), np.array([[np.nan]])),
    ([float("inf"), -float("inf"), float("nan")], np.array([[np.inf, -np.inf, np.nan]])),
    ([1, 2, 3], np.array([[1.0, 2.0, 3.0]])),
    ((1, 2), np.array([[1.0, 2.0]])),
    (np.arange(3), np.array([[0.0, 1.0, 2.0]])),
    ([], np.zeros((0, 0))),
    (np.zeros(0), np.zeros((0, 0))),
    (np.zeros((0, 3)), np.zeros((0, 3))),
    ([[]], np.zeros((1, 0))),
    ([[1], [2]], np.array([[1.0], [2.0]])),
    ([[1, 2], (3, 4)], np.array([[1.0, 2.0], [3.0, 4.0]])),
    ([np.array([1, 2]), np.array([3.5, 4])], np.array([[1.0, 2.0], [3.5, 4.0]])),
    ([1, 2j], np.array([[1 + 0j, 2j]])),
    ([[1, 2], [3, 4 + 1j]], np.array([[1, 2], [3, 4 + 1j]], dtype=complex)),
    (np.array([[1 + 1j, 2]]), np.array([[1 + 1j, 2]])),
    (np.array([[0.5, 1.5]], dtype=np.float16), np.array([[0.5, 1.5]])),
    (fortran, fortran),
    (strided, strided),
], ids=lambda v: type(v).__name__)
def test_numbers_rows_and_matrices_come_back_as_read(given, expected):
    got = _sondrel.value(given)
    assert isinstance(got, np.ndarray) and got.ndim == 2
    assert got.dtype == (np.complex128 if np.iscomplexobj(expected) else np.float64)
    assert got.shape == expected.shape
    assert np.array_equal(got, expected, equal_nan=True)


def test_doubles_pass_both_ways_bit_for_bit():
    x = rng.standard_normal((5, 7)) * 10.0 ** rng.integers(-300, 300, (5, 7))
    x[0, 0], x[0, 1] = -0.0, 5e-324
    assert _sondrel.value(x).tobytes() == x.tobytes()
    z = x + 1j * x[::-1]
    assert _sondrel.value(z).tobytes() == z.tobytes()


@pytest.mark.parametrize("text", ["high", "", "L", "grüße", np.str_("periodic")])
def test_texts_come_back_as_str(text):
    got = _sondrel.value(text)
    assert type(got) is str and got == text


TWO_DIMENSIONS = " (a matrix value has two dimensions: a list of rows of numbers)"


@pytest.mark.parametrize("given,error,text", [
    (None, TypeError, "value: None is not a matrix value (the empty value is [])"),
    (True, TypeError, "value: a bool is not a matrix value (expected a number, a str, a list or a numpy array)"),
    (np.bool_(True), TypeError,
     "value: a numpy.bool_ is not a matrix value (expected a number, a str, a list or a numpy array)"),
    ({"re": 1}, TypeError, "value: a dict is not a matrix value (expected a number, a str, a list or a numpy array)"),
    ([1, "x"], TypeError, "value: element 2 of a row is a str, not a number"),
    ([1, None], TypeError, "value: element 2 of a row is None, not a number"),
    ([[1, 2], [3]], ValueError, "value: row 2 has 1 values, row 1 has 2"),
    ([[1, 2], 3], ValueError, "value: row 2 is an int, not a list of numbers"),
    ([[1, 2], "ab"], TypeError, "value: row 2 is a str, not a list of numbers"),
    ([[1, True]], TypeError, "value: element (1,2) is a bool, not a number"),
    ([1, [2]], ValueError, "value: element 2 of a row is a list, not a number" + TWO_DIMENSIONS),
    ([[[1]]], ValueError, "value: element (1,1) is a list, not a number" + TWO_DIMENSIONS),
    (np.zeros((2, 2, 2)), ValueError, "value: a 3-D array; a matrix value has at most two dimensions"),
    (np.array([True, False]), TypeError, "value: an array of bools is not a matrix value"),
    (np.array(["a"]), TypeError, "value: an array of dtype <U1 is not a matrix value (expected numbers)"),
    (np.array([1, None], dtype=object), TypeError,
     "value: an array of dtype object is not a matrix value (expected numbers)"),
    (2 ** 1100, ValueError, f"value: the int {2 ** 1100} is too large for a double"),
    # A broadcast view: refused on its shape alone, before a byte is copied.
    (np.broadcast_to(np.zeros(1), (2 ** 15, 2 ** 14)), ValueError,
     "value: a 32768x16384 value has more than the 268435456 elements a matrix value may hold"),
], ids=lambda v: type(v).__name__)
def test_what_is_no_matrix_value_is_refused_plainly(given, error, text):
    with pytest.raises(error) as e:
        _sondrel.value(given)
    assert str(e.value) == text


def test_a_refused_input_is_named_by_its_position_and_name():
    with pytest.raises(TypeError) as e:
        sondrel.call("GolayConj", [[1, 1], [1, -1]], None)
    assert str(e.value) == "input 2 (len_gth): None is not a matrix value (the empty value is [])"
    with pytest.raises(ValueError) as e:
        sondrel.call("db", np.ones((2, 2, 2)))
    assert str(e.value) == "input 1 (cplxnum): a 3-D array; a matrix value has at most two dimensions"


def test_results_are_2d_float64_complex128_exactly_when_stored_complex_or_str():
    spectra = sondrel.call("GolayConj", sondrel.call("Golay", 1)["GolayPair"], 4)
    assert {k: (v.dtype, v.shape) for k, v in spectra.items()} == {"GA": (np.complex128, (4, 2)),
                                                                   "GB": (np.complex128, (4, 2))}
    # A complex input whose result is real comes back real; a scalar keeps two dimensions.
    level = sondrel.call("db", 3 + 4j)["realnum"]
    assert level.dtype == np.float64 and level.shape == (1, 1)
    assert level[0, 0] == pytest.approx(20 * np.log10(5), rel=1e-15)
    checked = sondrel.call("iirchk", [0.1, 0.2], "high")
    assert list(checked) == ["btype", "analog", "errStr"]
    assert checked["btype"] == "high" and checked["errStr"] == "For the 'high' filter option, Wn must have 1 element."
    assert checked["analog"].dtype == np.float64 and checked["analog"].tolist() == [[0.0]]
