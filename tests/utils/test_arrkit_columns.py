import logging

import numpy as np
import pytest

from tabrix.utils import arrkit

X3 = np.arange(12).reshape(4, 3)
RANGE_WARNING = "numpy_select_columns(): train_sample_columns_index_list {}th index is {}: this is out of dataset column range [0,{}-1]"
ONE_COLUMN = "numpy_select_columns(): Input array has only one column. No column selection will occur."


def warnings_of(caplog):
    return [r.msg for r in caplog.records if r.name == "tabrix" and r.levelno == logging.WARNING]


@pytest.mark.parametrize("indices", [None, [], (0, 1), np.array([0, 1])])
def test_select_columns_without_a_list_returns_the_input(indices, caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"):
        result, selected = arrkit.numpy_select_columns(X3, indices)
    assert result is X3 and selected is False
    assert caplog.records == []


@pytest.mark.parametrize("indices, expected", [
    ([2, 0], X3[:, [2, 0]]),
    ([-1], X3[:, [2]]),
    ([1, 1], X3[:, [1, 1]]),
])
def test_select_columns(indices, expected):
    result, selected = arrkit.numpy_select_columns(X3, indices)
    assert selected is True
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("indices, position, entry", [([0, 3], 1, 3), ([-4, 0], 0, -4), ([0, 1, 5, 9], 2, 5)])
def test_select_columns_out_of_range(indices, position, entry, caplog):
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        result, selected = arrkit.numpy_select_columns(X3, indices)
    assert result is X3 and selected is False
    assert warnings_of(caplog) == [RANGE_WARNING.format(position, entry, 3), "No column selection will occur."]


@pytest.mark.parametrize("X", [np.arange(4), ["only"]])
def test_select_columns_on_one_column(X, caplog):
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        result, selected = arrkit.numpy_select_columns(X, [0])
    assert result is X and selected is False
    assert warnings_of(caplog) == [ONE_COLUMN]


def test_select_columns_of_a_list():
    result, selected = arrkit.numpy_select_columns(["a", "b", "c"], [2, 0])
    assert selected is True and isinstance(result, list) and result == ["c", "a"]


def test_flatten_column():
    column = np.arange(5).reshape(5, 1)
    flat = arrkit.numpy_flatten_column(column)
    assert flat.shape == (5,)
    np.testing.assert_array_equal(flat, np.arange(5))
    for unchanged in (np.arange(10).reshape(5, 2), np.arange(5)):
        assert arrkit.numpy_flatten_column(unchanged) is unchanged
    rows = [np.array([1, 2]).reshape(1, 2), np.array([3, 4]).reshape(1, 2)]
    np.testing.assert_array_equal(arrkit.numpy_flatten_column(rows), [1, 2, 3, 4])
    with pytest.raises(IndexError):
        arrkit.numpy_flatten_column(np.array([]))


@pytest.mark.parametrize("shape, expected", [((4, 1), (4,)), ((4, 2), None), ((4,), None), ((1, 4), None), ((3, 1, 2), (6,))])
def test_remove_second_dim(shape, expected):
    X = np.zeros(shape)
    result = arrkit.numpy_remove_second_dim(X)
    if expected is None:
        assert result is X
    else:
        assert result.shape == expected


@pytest.mark.parametrize("permutation, axis, expected", [
    ([2, 0, 1], None, X3[:, [1, 2, 0]]),
    ([2, 0, 1], 0.0, X3[:, [1, 2, 0]]),
    ([2, 0, 1, 3], 1, X3[[1, 2, 0, 3], :]),
    ([2, 0, 1, 3], True, X3[[1, 2, 0, 3], :]),
    ([2, 0, 1], 2, X3),
    (None, None, X3),
    ([], 1, X3),
    ([1, 0], 0, X3[:, [1, 0]]),
    ([10, 30, 20], 0, X3[:, [0, 2, 1]]),
])
def test_reorder(permutation, axis, expected):
    original = X3.copy()
    result = arrkit.reorder(X3, permutation, axis)
    np.testing.assert_array_equal(result, expected)
    assert result is not X3 and not np.shares_memory(result, X3)
    np.testing.assert_array_equal(X3, original)
