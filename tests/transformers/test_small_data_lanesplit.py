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


def test_date_times_beside_numbers_make_an_object_array():
    out = SmallDataLaneSplit(lambda x: pd.to_datetime(["2021-01-01"]), [0]).transform(np.array([[1.5]]))
    assert out.dtype == object and out.tolist() == [[1.5, pd.Timestamp("2021-01-01")]]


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
