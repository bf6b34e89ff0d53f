import numpy as np
import pandas as pd
import pytest

from tabrix.transformers.lanesplit import LaneSplit
from tabrix.transformers.small_data_lanesplit import SmallDataLaneSplit


def doubled(x):
    return np.asarray(x, dtype=float) * 2


def test_appends_one_column_per_reference_then_deletes():
    X = np.arange(6).reshape(2, 3)
    t = SmallDataLaneSplit(doubled, [2, 0], delete_source_columns=True)
    assert isinstance(t, LaneSplit)
    out = t.fit_transform(X)
    assert out.tolist() == [[1, 4, 0], [4, 10, 6]] and out.dtype == float
    assert X.tolist() == [[0, 1, 2], [3, 4, 5]]


@pytest.mark.parametrize("result, expected", [
    (pd.Index([7, 8]), [7, 8]),
    (pd.Series([7, 8], index=["b", "a"]), [7, 8]),  # by position, not by label
    (pd.to_datetime(["2021-01-01", "2021-01-02"]), [pd.Timestamp("2021-01-01"), pd.Timestamp("2021-01-02")]),
])
def test_results_are_placed_by_position_in_object_arrays(result, expected):
    X = np.array([["a"], ["b"]], dtype=object)
    out = SmallDataLaneSplit(lambda x: result, [0]).transform(X)
    assert out.dtype == object and out[:, 1].tolist() == expected


@pytest.mark.parametrize("X, result, expected", [
    (np.array([[1.5]]), pd.to_datetime(["2021-01-01"]), [[1.5, pd.Timestamp("2021-01-01")]]),
    # typed date-times beside numbers keep their values, not numpy's integer form
    (np.array([["2021-01-01T10:00"]], dtype="datetime64[ns]"), pd.Index([2021]),
     [[pd.Timestamp("2021-01-01 10:00"), 2021]]),
    (np.array([[7]], dtype=object), np.array(["2021-01-01"], dtype="datetime64[ns]"),
     [[7, pd.Timestamp("2021-01-01")]]),
])
def test_date_times_beside_other_values_make_an_object_array(X, result, expected):
    out = SmallDataLaneSplit(lambda x: result, [0]).transform(X)
    assert out.dtype == object and out.tolist() == expected


def test_a_result_of_the_wrong_length_is_refused():
    with pytest.raises(ValueError, match="returned 1 values for 2 rows"):
        SmallDataLaneSplit(lambda x: [1], [0]).transform(np.zeros((2, 1)))


def test_whole_array_and_reference_on_request():
    seen = []
    t = SmallDataLaneSplit(lambda X, ref: seen.append(ref) or X[:, ref] + 1, [1], True)
    assert t.transform(np.zeros((2, 2))).tolist() == [[0, 0, 1], [0, 0, 1]] and seen == [1]


@pytest.mark.parametrize("refs, valid", [([0, 2], True), ([-3], True), ([3], False), ([True], False),
                                         ([(0, 1)], False), ([np.int64(1)], True)])
def test_is_valid(refs, valid):
    assert SmallDataLaneSplit(doubled, refs).is_valid(np.zeros((2, 3))) is valid


# ---------------------------------------------------------------- steps chained in one buffer

from tabrix.transformers.small_data_lanesplit import _ColumnChain  # noqa: E402


def counting(parse):
    calls = []

    def prepare(column):
        calls.append(column.copy())
        return parse(column)
    return prepare, calls


def run_steps(X, steps, chain=None):
    """Applies (function, refs, delete) steps in a row, as the date aggregations do."""
    for function, refs, delete in steps:
        X = SmallDataLaneSplit(function, refs, delete_source_columns=delete).fit_transform(X)
    return chain.release(X) if chain else X


STEPS = [
    (lambda x: np.asarray(x, dtype=float) + 1, [1, 3], False),
    (lambda x: np.asarray(x, dtype=float) * 10, [-1], False),  # addresses the newest column each time
    (lambda x: pd.Index(np.asarray(x, dtype=float) - 1), [1, 3], False),
]


@pytest.mark.parametrize("last_deletes", [False, True])
def test_a_chain_gives_what_the_steps_give_one_by_one(last_deletes):
    X = np.array([["a", 1, "b", 2], ["c", 3, "d", 4]], dtype=object)
    steps = STEPS[:-1] + [STEPS[-1][:2] + (last_deletes,)]
    expected = run_steps(X, steps)
    prepare, calls = counting(lambda c: np.asarray(c, dtype=float))
    with _ColumnChain(5, prepare) as chain:
        got = run_steps(X, steps, chain)
    assert got.tolist() == expected.tolist()
    assert not np.shares_memory(got, X)
    assert X.tolist() == [["a", 1, "b", 2], ["c", 3, "d", 4]]
    # Columns 1 and 3 are prepared once; -1 meets the newest column.
    assert [c.tolist() for c in calls] == [[1, 3], [2, 4], [3.0, 5.0]]
    assert _ColumnChain.current() is None


def test_a_chain_with_room_to_spare_hands_back_a_compact_copy():
    X = np.array([[1, 2]], dtype=object)
    with _ColumnChain(4, lambda c: c) as chain:
        got = chain.release(SmallDataLaneSplit(lambda x: x * 5, [1]).fit_transform(X))
    assert got.tolist() == [[1, 2, 10]]
    assert got.flags.c_contiguous and got.flags.owndata


def test_a_foreign_array_in_the_chain_is_adopted_not_overwritten():
    X = np.array([[1, 2], [3, 4]], dtype=object)
    with _ColumnChain(3, lambda c: c) as chain:
        first = SmallDataLaneSplit(lambda x: x, [0]).fit_transform(X)
        kept = first.copy()
        outside = np.array([[9, 9, 9], [8, 8, 8]], dtype=object)  # not the chain's array
        second = SmallDataLaneSplit(lambda x: x, [1]).fit_transform(outside)
        third = SmallDataLaneSplit(lambda x: x, [1]).fit_transform(first)  # an older array of the chain
        result = chain.release(third)
    assert second.tolist() == [[9, 9, 9, 9], [8, 8, 8, 8]]
    assert result.tolist() == [[1, 2, 1, 2], [3, 4, 3, 4]]
    assert first.tolist() == kept.tolist()


def test_a_failing_step_leaves_no_chain_behind():
    with pytest.raises(ZeroDivisionError):
        with _ColumnChain(1, lambda c: c):
            SmallDataLaneSplit(lambda x: 1 / 0, [0]).fit_transform(np.zeros((1, 1), dtype=object))
    assert _ColumnChain.current() is None
