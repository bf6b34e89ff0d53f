import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from tabrix.utils import arrkit


def obj(*values):
    return np.array(values, dtype=object)


def py_isfloat(value):
    try:
        float(value)
        return True
    except (ValueError, TypeError):
        return False


def py_isint(value):
    try:
        int(value)
        return True
    except ValueError:
        return False


def py_numparse(X, markers=()):
    """The element loop as plain Python: NaN for markers and non-floats."""
    return np.array([np.nan if (v in markers or not py_isfloat(v)) else float(v) for v in X], dtype=float)


# Texts near the number grammar: digits, signs, separators, exponents, the
# inf/nan words, ASCII and non-ASCII blanks and digits.
number_like = st.text(alphabet=list("0123456789_.eE+- \t\ninfatyINFATY") + ["\x1c", "\xa0", "\u2000", "\u0663", "\u00b2", "\x00"],
                      max_size=14)
numeric_texts = st.one_of(
    number_like,
    st.floats(allow_nan=True).map(repr),
    st.integers(min_value=-10**30, max_value=10**30).map(str),
    st.builds(lambda a, b: f" {a}_{b} ", st.integers(0, 999), st.integers(0, 999)),
)


@settings(max_examples=600, deadline=None)
@given(numeric_texts)
def test_text_grammar_matches_the_interpreter(text):
    assert arrkit.isfloat(text) is py_isfloat(text)
    assert arrkit.isint(text) is py_isint(text)


@settings(max_examples=150, deadline=None)
@given(st.lists(numeric_texts, max_size=30), st.lists(st.sampled_from(["?", "", "1", "-", "nan"]), max_size=3))
def test_numparse_matches_the_python_loop(texts, markers):
    for column in (np.array(texts, dtype=object), np.array(texts, dtype=str)):
        column = column[: len(texts)]
        expected = py_numparse([str(v) for v in column], markers)
        got = arrkit.numpy_numparse(column, markers)
        assert got.dtype == np.float64 and got.shape == (len(texts),)
        np.testing.assert_array_equal(got, expected)


@settings(max_examples=150, deadline=None)
@given(st.lists(numeric_texts, max_size=12), st.lists(st.sampled_from(["?", "1", " 2", "x"]), max_size=2))
def test_isintstr_matches_the_python_loop(texts, markers):
    for column in (np.array(texts, dtype=object), np.array(texts, dtype=str)):
        column = column[: len(texts)]
        expected = not any(v not in markers and py_isint(v) for v in column)
        assert arrkit.numpy_isintstr(column, markers) is expected


number_markers = st.lists(st.sampled_from([1, -1, 2.0, 0.5, True, "1", None, np.float32(0.5), np.int64(2)]), max_size=3)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.sampled_from([0, 1, 2, -1, 3]), max_size=10), number_markers,
       st.sampled_from([np.int8, np.int64, np.float16, np.float32, np.float64, bool]))
def test_numeric_columns_match_the_python_loop(values, markers, dtype):
    column = np.array(values, dtype=dtype) / (2 if np.dtype(dtype).kind == "f" else 1)
    column = column.astype(dtype)
    hits = [v in markers for v in column]
    expected = np.array([np.nan if hit else float(v) for v, hit in zip(column, hits)], dtype=float)
    np.testing.assert_array_equal(arrkit.numpy_numparse(column, markers), expected)
    assert arrkit.numpy_isintstr(column, markers) is all(hits)


@pytest.mark.parametrize("value, expected", [
    ("12", True), (" -3 ", True), ("1_000", True), (2.5, True), (7, True), (True, True),
    ("1.5", False), ("abc", False), (float("nan"), False), ("1__0", False), ("", False), ("\u0663", True),
])
def test_isint(value, expected):
    assert arrkit.isint(value) is expected


@pytest.mark.parametrize("value, error", [(None, TypeError), (float("inf"), OverflowError)])
def test_isint_passes_other_errors_on(value, error):
    with pytest.raises(error):
        arrkit.isint(value)


@pytest.mark.parametrize("value, expected", [
    ("1.5", True), ("nan", True), ("-Infinity", True), (" 1e5 ", True), (7, True), (b"2.5", True),
    ("abc", False), (None, False), ("1e", False), ([1], False),
])
def test_isfloat(value, expected):
    assert arrkit.isfloat(value) is expected


def test_isfloat_passes_overflow_on():
    with pytest.raises(OverflowError):
        arrkit.isfloat(10**400)


@pytest.mark.parametrize("column, markers, expected", [
    (obj("1.5", "?", "abc", None, 4), ["?"], [1.5, np.nan, np.nan, np.nan, 4.0]),
    (obj("1.5", "?", "abc", None, 4), None, [1.5, np.nan, np.nan, np.nan, 4.0]),
    (obj("-1", "2", " 3 "), ["-1"], [np.nan, 2.0, 3.0]),
    (obj(True, 2.5, "inf"), [], [1.0, 2.5, np.inf]),
    (obj(1.0, np.nan, 2), [1], [np.nan, np.nan, 2.0]),  # 1.0 == 1
    (np.array(["1", "?"]), ["?"], [1.0, np.nan]),  # "nan" does not fit a one-character text array
    (np.array([b"1.5", b"x"]), [b"x"], [1.5, np.nan]),
    (np.array([1, 2, -1]), [-1], [1.0, 2.0, np.nan]),  # NaN needs a float copy of an int array
    (np.array([True, False]), [True], [np.nan, 0.0]),
    (np.array([0.5, 0.1], dtype=np.float32), [0.1], [0.5, np.nan]),  # compared at the array's precision
    (np.array([1.5, 2.5]), ["1.5"], [1.5, 2.5]),  # a text never equals a number
])
def test_numparse(column, markers, expected):
    before = column.copy()
    got = arrkit.numpy_numparse(column, markers)
    assert got.dtype == np.float64 and got is not column
    np.testing.assert_array_equal(got, np.array(expected))
    assert column.dtype == before.dtype and list(column) == list(before)


@pytest.mark.filterwarnings("ignore:Warning. converting a masked element:UserWarning")
def test_masked_columns_keep_their_mask():
    X = np.ma.array(["1", "x", "2"], mask=[False, False, True], dtype=object)
    result = arrkit.numpy_numparse(X)
    assert isinstance(result, np.ma.MaskedArray) and result.mask.tolist() == [False, False, True]
    assert result[0] == 1.0 and np.isnan(result[1])
    # int() of the masked element fails, as in the element loop
    with pytest.raises(np.ma.MaskError):
        arrkit.numpy_isintstr(np.ma.array([1, 2], mask=[False, True]), [1])


def test_numparse_of_a_list_fails_for_the_missing_array_member():
    with pytest.raises(AttributeError):
        arrkit.numpy_numparse(["1"])


@pytest.mark.parametrize("column, markers, expected", [
    (np.array([True, False]), None, [1.0, 0.0]),
    (np.array([True, False, True]), [False], [1.0, np.nan, 1.0]),
])
def test_truthnum(column, markers, expected):
    np.testing.assert_array_equal(arrkit.numpy_truthnum(column, markers), expected)


@pytest.mark.parametrize("column", [np.array([1, 0]), obj(True, False), np.array(["True", "False"])])
def test_truthnum_leaves_non_boolean_columns(column):
    assert arrkit.numpy_truthnum(column) is column


@pytest.mark.parametrize("column, force, dtype, same", [
    (np.array([1.5]), False, np.float32, False),
    (np.array([1.5], dtype=np.float32), False, np.float32, True),
    (np.array([3]), False, np.int64, True),
    (np.array([3]), True, np.float32, False),
    (np.array([1.5], dtype=np.float16), True, np.float32, False),
])
def test_convert_float32(column, force, dtype, same):
    result = arrkit.convert_float32(column, force)
    assert result.dtype == dtype and (result is column) is same


@pytest.mark.parametrize("column, markers, expected", [
    (np.array(["a", "b"]), None, True),
    (np.array(["1", "x"]), None, False),
    (np.array(["?", "x"]), ["?"], True),
    (obj("?", "x", " 7 "), ["?"], False),
    (obj("1.5", "x", np.nan), None, True),
    (np.array([1.0, np.nan]), [1], True),
    (np.array([], dtype=object), None, True),
    (np.array([1, 2]), [1, 2], True),
])
def test_isintstr(column, markers, expected):
    assert arrkit.numpy_isintstr(column, markers) is expected


@pytest.mark.parametrize("column, error", [(obj("1", None), TypeError), (np.array([1.0, np.inf]), OverflowError)])
def test_isintstr_visits_every_element(column, error):
    # the answer is known at the first element, the error comes later
    with pytest.raises(error):
        arrkit.numpy_isintstr(column)


def test_float2str_in_place():
    column = obj(1.0, 2.5, np.nan, "x", 7, None, np.inf)
    result = arrkit.numpy_column_float2str(column, fast_conversion_flag=False)
    assert result is column
    assert list(column) == ["1", "2.5", "?", "x", "7", "?", "inf"]


def test_float2str_fast_makes_a_new_text_array():
    column = obj(1.0, 2.5, np.nan, "x", 7)
    result = arrkit.numpy_column_float2str(column)
    assert result.dtype.kind == "U" and list(result) == ["1.0", "2.5", "nan", "x", "7"]
    assert column[0] == 1.0


class Rewriter:
    """A value whose float() replaces every other element with a new text object."""

    def __init__(self, column):
        self.column = column

    def __float__(self):
        for i in range(len(self.column)):
            if self.column[i] is not self:
                self.column[i] = "".join(["-", str(i % 7)])  # the old texts are freed; new ones may take their addresses
        return 0.5


def pooled_column(n, rewrite_at=None):
    """n elements from five text objects held by nothing else, so rewriting them frees them."""
    pool = ["".join(["1", ".5"]), "".join(["x", ""]), "".join(["?", ""]), "".join(["2", "e3"]), "".join([" 7", " "])]
    column = np.array([pool[i % 5] for i in range(n)], dtype=object)
    if rewrite_at is not None:
        column[rewrite_at] = Rewriter(column)
    return column


@pytest.mark.parametrize("markers", [[], ["?"], ("x", 2.0)])
def test_numparse_of_repeated_objects_and_of_a_column_rewritten_mid_pass(markers):
    expected = py_numparse(pooled_column(60), markers)
    np.testing.assert_array_equal(arrkit.numpy_numparse(pooled_column(60), markers), expected)
    # Each element is read when the pass reaches it, as the Python loop does.
    expected = py_numparse(pooled_column(60, rewrite_at=20), markers)
    np.testing.assert_array_equal(arrkit.numpy_numparse(pooled_column(60, rewrite_at=20), markers), expected)


def test_isin_of_a_column_rewritten_mid_pass():
    class Asker:
        def __init__(self, column):
            self.column = column

        def __eq__(self, other):
            Rewriter(self.column).__float__()
            return False

        def __hash__(self):
            return hash("x")  # the set lookup then asks __eq__

    column = pooled_column(60)
    column[20] = Asker(column)
    expected_column = pooled_column(60)
    expected_column[20] = Asker(expected_column)
    refs = ["x", "-3", "?"]
    expected = np.array([v in set(refs) for v in expected_column])
    np.testing.assert_array_equal(arrkit.numpy_isin(column, refs), expected)
