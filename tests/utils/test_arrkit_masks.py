import logging

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from tabrix.utils import arrkit

F = "F"


def obj(*values):
    return np.array(values, dtype=object)


def rows(array):
    return [None if v is None else v for v in array.tolist()]


@pytest.mark.parametrize("X, reference, invert, expected", [
    (obj(1, 3, None), [1, 2], True, [1, F, F]),
    (obj(1, 3, None), [1, 2, np.nan], True, [1, F, None]),
    (obj(1, 3, None), [1, 2], False, [F, 3, None]),
    (obj(1, np.nan, None, "a"), [np.nan], False, [1, F, F, "a"]),
    (np.array([[1, 1], [2, 2]]), [[1], [2]], False, [[-1, 1], [2, -1]]),
    (np.array([[1, 2], [2, 2]]), [[1], 2], False, [[-1, -1], [2, -1]]),  # only the first element decides
])
def test_replace_values(X, reference, invert, expected):
    before = X.copy()
    Y = arrkit.numpy_replace_values(X, F if X.dtype == object else -1, reference, invert)
    assert Y.dtype == object and Y.shape == X.shape
    assert Y.tolist() == expected
    assert X.tolist() == before.tolist()


def test_replace_values_with_an_empty_reference_returns_the_input():
    X = np.array([1.0, 2.0])
    assert arrkit.numpy_replace_values(X, 0, []) is X


def test_replace_values_needs_a_list_per_column():
    with pytest.raises(IndexError):
        arrkit.numpy_replace_values(np.zeros((2, 3)), 0, [[1]])


def test_replace_values_annotations():
    assert arrkit.numpy_replace_values.__annotations__ == {
        "X": "np.ndarray", "filling_values": "AlphaNumeric",
        "reference_values_list": "list[list[AlphaNumeric]] | list[AlphaNumeric]",
        "invert_flag": "bool", "return": "np.ndarray"}
    assert arrkit.indicator_mask.__annotations__ == {"reference_set": "set"}


@pytest.mark.parametrize("X, reference, expected", [
    (obj("a", None, "?"), ["?", np.nan], [False, True, True]),
    (obj(1.0, True, "1"), [1], [True, True, False]),
    (obj(1, "1", "?"), [1, "?"], [True, False, True]),
    # with a null in the reference the others go through numpy's conversion: 1 becomes "1"
    (obj(1, "1", "?"), [1, "?", np.nan], [False, True, True]),
    (obj(1, "1", "?"), [], [False, False, False]),
    (obj("a", None, pd.NaT, float("nan")), [None], [False, True, True, True]),
    (np.array([[1.5], [2.0], [np.nan]]), [2, np.nan], [False, True, True]),  # one column, flattened
    (np.array(["x", "y"]), ["y", 1], [False, True]),
    (np.array([b"x", b"y"]), [b"y", "x"], [False, True]),
    (np.array([0, 1, 2], dtype=np.uint8), [1.0, True], [False, True, False]),
    (np.array([0.5, -0.0, np.inf]), [0, np.inf], [False, True, True]),
    (np.array([True, False]), [0], [False, True]),
    (np.array([0.1], dtype=np.float32), [0.1], [False]),  # float(np.float32(0.1)) != 0.1
])
def test_isin(X, reference, expected):
    result = arrkit.numpy_isin(X, reference)
    assert result.dtype == bool
    assert result.tolist() == expected


def test_isin_of_only_nulls_is_pandas_null_test():
    X = obj("a", None, np.nan, 3)
    np.testing.assert_array_equal(arrkit.numpy_isin(X, [np.nan]), pd.isnull(X))


@pytest.mark.parametrize("X, reference, error", [(np.array([]), ["?"], IndexError), (obj("a"), [[1]], TypeError)])
def test_isin_errors(X, reference, error):
    with pytest.raises(error):
        arrkit.numpy_isin(X, reference)


def test_isin_debug_messages(caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"):
        arrkit.numpy_isin(obj("a", "?"), ["?", np.nan], debug=True)
    messages = [r.msg for r in caplog.records]
    assert messages[0] == "Starting numpy_isin(): Starting\n X column: ['a' '?']\n"
    np.testing.assert_array_equal(messages[1], obj("a", "?"))
    assert messages[2] == {"?"}
    assert messages[3].startswith("Ending numpy_isin(): Ending, elapsed time (s)")
    float(messages[3].rsplit(")", 1)[1])


# Values of many kinds whose equality differs: numbers across int, float and
# bool, texts that look like numbers, bytes, nulls.
members = st.one_of(
    st.integers(-3, 3), st.floats(-3, 3).map(lambda f: round(f, 1)), st.booleans(), st.sampled_from(["1", "a", "", "1.0", "?"]),
    st.sampled_from([b"a", None, 2**70, -0.0, float("inf")]),
)


@settings(max_examples=200, deadline=None)
@given(st.lists(members, max_size=25), st.sets(members.filter(lambda v: v is not None), max_size=5))
def test_indicator_mask_is_set_membership(values, reference):
    column = np.empty(len(values), dtype=object)
    column[:] = values
    expected = [v in reference for v in values]
    assert arrkit.indicator_mask(reference, column).tolist() == expected
    for typed in (np.array([v for v in values if isinstance(v, str)]), np.array([v for v in values if isinstance(v, float)])):
        assert arrkit.indicator_mask(reference, typed).tolist() == [v in reference for v in typed.tolist()]
    # numpy's own scalars, item by item, as numpy's vectorize hands them over
    numbers = [v for v in values if isinstance(v, (int, float)) and v == v and abs(v) < 100]
    small_ints = [int(v) for v in numbers]
    typed_columns = [np.array(small_ints, dtype=t) for t in (np.int8, np.int64, bool)]
    typed_columns += [np.array(numbers, dtype=t) for t in (np.float16, np.float32)]
    typed_columns += [np.array([abs(v) for v in small_ints], dtype=np.uint64),
                      np.array([v for v in values if isinstance(v, bytes)], dtype="S3")]
    for typed in typed_columns:
        assert arrkit.indicator_mask(reference, typed).tolist() == [v in reference for v in typed]


def test_indicator_mask_keeps_the_shape():
    result = arrkit.indicator_mask({1}, np.array([[1, 2], [3, 1]]).T)
    assert result.shape == (2, 2) and result.tolist() == [[True, False], [False, True]]
    empty = arrkit.indicator_mask({1}, np.array([]))
    assert empty.dtype == bool and empty.shape == (0,)


def test_indicator_mask_of_an_array_subclass_goes_through_vectorize():
    X = np.ma.array([1, 5, 2], mask=[False, False, True])
    expected = np.vectorize(lambda value: value in {2}, otypes=[bool])(X)
    result = arrkit.indicator_mask({2}, X)
    assert isinstance(result, np.ma.MaskedArray)
    assert result.mask.tolist() == expected.mask.tolist() == [False, False, True]


def test_indicator_mask_with_any_container():
    assert arrkit.indicator_mask([1, "a"], obj(1.0, "a", 2)).tolist() == [True, True, False]
    assert arrkit.indicator_mask(frozenset({np.float32(0.5)}), np.array([0.5])).tolist() == [True]


def test_indicator_mask_finds_a_nan_member_by_identity():
    nan = float("nan")
    assert arrkit.indicator_mask({nan}, obj(nan, float("nan"))).tolist() == [True, False]


@pytest.mark.parametrize("stop, indicator, found", [
    (False, [False, True, True, True], ["?", "-", np.nan]),
    (True, [False, True, False, False], ["?"]),
])
def test_missing_indicator(stop, indicator, found):
    X = obj("a", "?", None, "-")
    result, masks, markers = arrkit.numpy_compute_missing_indicator(X, ["?", "", "-", np.nan], stop)
    assert result.tolist() == indicator
    assert markers == found and len(masks) == len(found)
    assert masks[0].tolist() == [False, True, False, False]


def test_missing_indicator_when_nothing_is_missing():
    result, masks, markers = arrkit.numpy_compute_missing_indicator(np.array([[1.0], [2.0]]), ["?", np.nan])
    assert result.dtype == bool and result.tolist() == [False, False]
    assert masks == [] and markers == []
    empty, _, _ = arrkit.numpy_compute_missing_indicator(np.array([]), [])
    assert empty.shape == (0,)


def test_missing_indicator_debug_messages(caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"):
        arrkit.numpy_compute_missing_indicator(obj("a", "?"), ["?", "-"], debug=True)
    messages = [r.msg for r in caplog.records]
    assert messages[0] == "numpy_compute_missing_indicator(): Column: ['a' '?']\n\n"
    assert messages[1] == "\n\nnumpy_compute_missing_indicator():Checking for missing_value=?"
    assert messages[2].startswith("numpy_compute_missing_indicator():missing_value=? found: True\n"
                                  "elapsed_time: numpy_isin_elapsed_end(s): ")
    assert messages[4].startswith("numpy_compute_missing_indicator():missing_value=- found: False\n")
