import logging

import numpy as np
import pandas as pd
import pytest

from tabrix.utils import arrkit

pytestmark = pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")


def obj(*values):
    return np.array(values, dtype=object)


def test_unique_values_and_flags():
    y = np.array([3, 1, 3])
    values = arrkit.get_unique_values(y)
    assert isinstance(values, np.ndarray) and values.tolist() == [1, 3]
    values, counts = arrkit.get_unique_values(y, return_counts=True)
    assert values.tolist() == [1, 3] and counts.tolist() == [1, 2]
    values, index, inverse, counts = arrkit.get_unique_values(y, None, True, True, True)
    assert index.tolist() == [1, 0] and inverse.tolist() == [1, 0, 1]


@pytest.mark.parametrize("y, exclusion, expected", [
    (np.array([1, 2, 2]), [], [1, 2]),
    (obj("a", np.nan, None, pd.NaT, "b"), [np.nan], ["a", "b"]),
    (obj("a", "?", "b"), ["?"], ["a", "b"]),
])
def test_unique_values_with_exclusions(y, exclusion, expected):
    assert arrkit.get_unique_values(y, exclusion).tolist() == expected


def test_unique_indices_count_remaining_entries():
    values, index = arrkit.get_unique_values(obj("?", "b", "a"), ["?"], return_index=True)
    assert values.tolist() == ["a", "b"] and index.tolist() == [1, 0]


def test_exclusion_on_an_empty_array_fails_in_the_mask():
    with pytest.raises(IndexError):
        arrkit.get_unique_values(np.array([]), ["?"])


@pytest.mark.parametrize("fast", [True, False])
def test_mixed_text_column_is_retried_as_text(fast, caplog):
    y = obj("b", 1.5, "a", None, 2.0)
    before = list(y)
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        values = arrkit.get_unique_values(y, fast_str_conversion_flag=fast)
    expected = ["1.5", "2.0", "None", "a", "b"] if fast else ["1.5", "2", "?", "a", "b"]
    assert values.tolist() == expected
    assert [r.msg for r in caplog.records] == [
        "'<' not supported between instances of 'float' and 'str', Converting to string column"]
    assert list(y) == before  # the element-wise conversion works on a copy


def test_unsortable_values_raise_through_the_error_raiser(caplog):
    with caplog.at_level(logging.ERROR, logger="tabrix"):
        with pytest.raises(Exception) as info:
            arrkit.get_unique_values(obj(1j, 2))
    assert type(info.value) is Exception
    message = info.value.args[0]
    assert message.startswith("Exception raised!\nTraceback (most recent call last):\n")
    assert message.endswith("\nExiting ...") and "TypeError" in message
    assert caplog.records[-1].msg == message
    assert isinstance(info.value.__context__, TypeError)


@pytest.mark.parametrize("column, increasing, decreasing, is_datetime", [
    (["2020-01-01", "2020-01-01", "2020-01-02"], True, False, True),
    (np.array(["2020-03-01", "2020-02-01"]), False, True, True),
    (["abc", "def"], False, False, False),
    (["2020-01-01", "abc"], False, False, False),
    (np.array([1, 2, 3]), True, False, True),
    (pd.Series(["2021-01-01", "2020-01-01"]), False, True, True),
])
def test_datetime_column_tests(column, increasing, decreasing, is_datetime):
    assert arrkit.numpy_is_column_monotonic_increasing(column) is increasing
    assert arrkit.numpy_is_column_monotonic_decreasing(column) is decreasing
    assert arrkit.numpy_is_column_datetime(column) is is_datetime


def test_datetime_tests_take_exactly_one_argument():
    with pytest.raises(TypeError):
        arrkit.numpy_is_column_datetime()


CONST = np.array([[5, 1, 7], [5, 2, np.nan], [5, 1, 7]], dtype=float)


@pytest.mark.parametrize("X, markers, reverse, expected", [
    (CONST, None, False, [0]),
    (CONST, [np.nan], False, [0, 2]),
    (CONST, None, True, [1, 2]),
    (np.zeros((3, 0)), None, False, []),
    (np.zeros((3, 0)), None, True, []),
    (obj("?", "?"), ["?"], False, []),  # no value left: not constant
    (obj("?", "?"), ["?"], True, [0]),
    (np.array([4, 4, 4]), None, False, [0]),
    (np.array([4, 4, 4]), None, True, []),
    (np.array([[4], [4]]), None, False, [0]),
    (np.array([[4], [3]]), None, False, []),
])
def test_constant_columns(X, markers, reverse, expected):
    got = arrkit.get_constant_column_indices_missingvalues(
        X=X, missing_values_reference_list=markers, reverse_flag=reverse)
    assert got == expected


class KeepColumns:
    def __init__(self, columns):
        self.columns = columns
        self.calls = 0

    def transform(self, X):
        self.calls += 1
        return X[:, self.columns]


def test_transform_row():
    selector = KeepColumns([0, 2])
    assert arrkit.transform_row(selector, ["a", "b", "c"]).tolist() == ["a", "c"]
    empty = []
    assert arrkit.transform_row(selector, empty) is empty
    nested = [[], []]
    assert arrkit.transform_row(selector, nested) is nested
    assert selector.calls == 1
    with pytest.raises(TypeError):
        arrkit.transform_row(selector, 5)
