import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestRegressor
from sklearn.tree import DecisionTreeRegressor

from tabrix.corvane.transforms import fexcore


@pytest.fixture
def regression():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 10))
    y = 3 * X[:, 4] + 2 * X[:, 7] + X[:, 1] + 0.01 * rng.normal(size=200)
    return X, y


def sel_a(must, a, ptype="regression"):
    return fexcore.SelA(cols_ids_must_keep=must, additional_col_count_to_keep=a, ptype=ptype)


@pytest.mark.parametrize(
    "a, k, kept",
    [
        (0.5, 4, [0, 1, 3, 4, 7, 9]),  # 4 best besides the two kept ones
        (0.25, 2, [0, 4, 7, 9]),
        (2, 2, [0, 4, 7, 9]),
        (100, 100, list(range(10))),  # every column once, then the picks run out
    ],
)
def test_sela_keeps_must_keep_plus_best_scores(regression, a, k, kept):
    X, y = regression
    s = sel_a([9, 0], a).fit(X, y)
    assert s.k_ == k
    if a == 0.5:
        assert len(s.cols_to_keep_final_) == 6 and {0, 1, 4, 7, 9} <= set(s.cols_to_keep_final_)
    else:
        assert s.cols_to_keep_final_ == kept
    out = s.transform(X, n_jobs=8)
    np.testing.assert_array_equal(out, X[:, s.cols_to_keep_final_])


@pytest.mark.filterwarnings("ignore::RuntimeWarning", "ignore::UserWarning")
def test_sela_mean_rule_and_nan_scores():
    X = np.column_stack([np.arange(10.0), np.ones(10), np.arange(10.0) ** 2])
    y = np.arange(10) // 5
    # A constant column scores NaN: with a = 0 the mean is NaN and only the must-keep stay.
    s = sel_a([2], 0, "classification").fit(X, y)
    assert s.k_ == 0 and s.cols_to_keep_final_ == [2]
    # With a = 3 the NaN score counts as 0 and is still picked, last.
    assert sel_a([], 3, "classification").fit(X, y).cols_to_keep_final_ == [0, 1, 2]
    assert sel_a([], 2, "classification").fit(X, y).cols_to_keep_final_ == [0, 2]
    # Equal scores: none above the mean.
    same = np.column_stack([np.arange(10.0)] * 3)
    assert sel_a([1], -1).fit(same, np.arange(10.0)).cols_to_keep_final_ == [1]


def test_sela_classification_and_must_keep_order():
    X = np.random.default_rng(3).normal(size=(40, 8))
    y = (X[:, 5] > 0).astype(int)
    s = sel_a([7, 2], 1, "classification").fit(X, y)
    assert s.cols_to_keep_final_ == [2, 5, 7]
    assert s.name == "SelA" and s.uid.startswith("SelA-") and s.long_name == s.uid


@pytest.mark.parametrize(
    "scores, k, must, kept",
    [
        ([1.0, 1.0, 1.0], 0, [], []),
        ([2.0, 5.0, 5.0], 1, [], [1]),  # tie: lowest position wins
        ([2.0, 5.0, 5.0], 2, [], [1, 2]),
        ([2.0, 5.0, 5.0], 10, [0], [0, 1, 2]),
        ([1.0, 2.0], 0, [1, 1], [1, 1]),
        ([0.0] * 8, 0, [7, 2], [2, 7]),  # must-keep only, sorted
    ],
)
def test_find_k_top_indices(scores, k, must, kept):
    s = sel_a(must, 1)
    s.k_ = k
    given = list(scores)
    s.find_k_top_indices(given)
    assert s.cols_to_keep_final_ == kept and given == scores


def test_find_k_top_indices_errors():
    s = sel_a([5], 1)
    s.k_ = 1
    with pytest.raises(IndexError):
        s.find_k_top_indices([1.0, 2.0])
    s = sel_a([], 1.5)
    s.k_ = 1.5
    with pytest.raises(TypeError):
        s.find_k_top_indices([1.0, 2.0])


def test_sel_transform_failure_is_logged(caplog):
    s = sel_a([0], 1)
    with caplog.at_level(logging.DEBUG, logger="tabrix"), pytest.raises(AttributeError):
        s.transform(np.zeros((2, 2)))
    assert caplog.records[0].getMessage() == "Error in executing SEL"
    s.cols_to_keep_final_ = [0]
    caplog.clear()
    with caplog.at_level(logging.DEBUG, logger="tabrix"), pytest.raises(Exception):
        s.transform(pd.DataFrame(np.zeros((2, 2))))
    assert [r.getMessage() for r in caplog.records] == [
        "Error in executing SEL", "columns to keep[0]", "# of columns in df : 2"]
    assert caplog.records[0].exc_info is not None


def test_selb_with_class_and_instance(regression):
    X, y = regression
    s = fexcore.SelB(cols_ids_must_keep=[0], additional_col_count_to_keep=2, ptype="x",
                     eval_algo=DecisionTreeRegressor)
    s.fit(X, y)
    assert s.cols_to_keep_final_ == [0, 4, 7] and not hasattr(s, "eval_algo_")
    est = RandomForestRegressor(n_estimators=5, random_state=0)
    s2 = fexcore.SelB([], 0.2, "x", est).fit(X, y)
    assert not hasattr(est, "feature_importances_")
    assert s2.k_ == 2 and s2.cols_to_keep_final_ == [4, 7]
    assert fexcore.SelB.score_percentile_threshold == 10


def test_selc():
    X = np.arange(12).reshape(3, 4)
    out = fexcore.SelC([]).fit(X, None).transform(X)
    np.testing.assert_array_equal(out, X)
    assert out is not X and not np.shares_memory(out, X)
    np.testing.assert_array_equal(fexcore.SelC([3, 1]).transform(X), X[:, [0, 2]])
    for bad in ([0, 0], [4], [-1]):
        with pytest.raises(ValueError):
            fexcore.SelC(bad).transform(X)
    assert fexcore.SelC([1]).get_params() == {"colids_to_remove": [1]}


def test_selb_builds_a_class_with_random_state_7(regression):
    X, y = regression
    made = []

    class Recording(DecisionTreeRegressor):
        def __init__(self, random_state=None):
            made.append(random_state)
            super().__init__(random_state=random_state)

    fexcore.SelB([], 1, "x", Recording).fit(X, y)
    assert 7 in made and made[0] == 7
