import copy
import logging
import multiprocessing
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.neighbors import KNeighborsClassifier
from sklearn.preprocessing import StandardScaler
from sklearn.utils.validation import check_is_fitted

from tabrix.corvane.transforms import fexaddons as F

GROUP_BY = [F.GroupByMean, F.GroupByStd, F.GroupByMedian, F.GroupByMin, F.GroupByMax]


@pytest.fixture
def tabrix_debug(caplog):
    caplog.set_level(logging.DEBUG, logger="tabrix")
    return caplog


# --- Frequency ----------------------------------------------------------------


def test_frequency_counts_and_lookup():
    f = F.Frequency()
    assert f.fit(np.array([[3], [3], [5], [np.nan], [3]])) is f
    assert f.hsh_.to_dict() == {3.0: 3, 5.0: 1}
    assert f.hsh_.dtype == np.int64
    assert f.hsh_.name == 0 and f.hsh_.index.name == 0

    out = f.transform(np.array([[5.0], [3.0], [3.0]]))
    assert isinstance(out, pd.Series)
    assert out.tolist() == [1, 3, 3]
    assert out.index.tolist() == [5.0, 3.0, 3.0]
    assert out.name == 0
    assert f.get_hsh(3.0) == 3


def test_frequency_reads_only_the_first_column_and_keeps_frame_labels():
    frame = pd.DataFrame({"k": [1, 2, 2, 2], "other": ["x", "y", "z", "w"]})
    f = F.Frequency().fit(frame)
    assert f.hsh_.name == "k" and f.hsh_.index.name == "k"
    assert f.transform(frame).tolist() == [1, 3, 3, 3]


@pytest.mark.parametrize("key", [7.0, np.nan])
def test_frequency_unseen_or_missing_key_raises_key_error(key):
    f = F.Frequency().fit(np.array([[3.0], [5.0], [np.nan]]))
    with pytest.raises(KeyError):
        f.transform(np.array([[3.0], [key]]))


# --- group-by family -------------------------------------------------------------

# Keys out of order, one key with a missing value, one key seen once.
KEYS_VALUES = np.array([[7, 1.0], [2, 2.0], [7, np.nan], [5, 4.0], [7, 3.0], [2, 6.0]])


@pytest.mark.parametrize(
    "cls, expected",
    [
        (F.GroupByMean, [4.0, 4.0, 2.0]),
        (F.GroupByStd, [np.sqrt(8.0), np.nan, np.sqrt(2.0)]),
        (F.GroupByMedian, [4.0, 4.0, 2.0]),
        (F.GroupByMin, [2.0, 4.0, 1.0]),
        (F.GroupByMax, [6.0, 4.0, 3.0]),
    ],
)
def test_group_by_aggregates_sorted_by_key(cls, expected):
    est = cls()
    assert est.fit(KEYS_VALUES) is est
    assert est.aggs.index.tolist() == [2.0, 5.0, 7.0]
    assert est.aggs.name == 1 and est.aggs.index.name == 0
    np.testing.assert_allclose(est.aggs.to_numpy(), expected)

    out = est.transform(np.array([[7.0], [2.0], [7.0]]))  # one key column is enough
    assert isinstance(out, pd.Series)
    assert out.index.tolist() == [7.0, 2.0, 7.0]
    np.testing.assert_allclose(out.to_numpy(), [expected[2], expected[0], expected[2]])
    assert est.get_val(5.0) == pytest.approx(expected[1], nan_ok=True)


@pytest.mark.parametrize(
    "cls, dtype", [(F.GroupByMean, np.float64), (F.GroupByMin, np.int64), (F.GroupByMax, np.int64)]
)
def test_group_by_value_dtype(cls, dtype):
    frame = pd.DataFrame({"key": [1, 1, 2], "val": [5, 9, 4]})
    est = cls().fit(frame)
    assert est.aggs.dtype == dtype
    assert est.aggs.name == "val" and est.aggs.index.name == "key"


def test_group_by_single_key_everywhere_gives_one_value_per_row():
    est = F.GroupByMean().fit(np.array([[4, 1.0], [4, 3.0]]))
    out = est.transform(np.array([[4], [4], [4], [4]]))
    assert len(out) == 4 and out.tolist() == [2.0] * 4


@pytest.mark.parametrize("cls", GROUP_BY)
@pytest.mark.parametrize("key", [9.0, np.nan])
def test_group_by_key_unseen_at_fit_raises_key_error(cls, key):
    est = cls().fit(np.array([[1.0, 2.0], [3.0, 3.0]]))
    with pytest.raises(KeyError):
        est.transform(np.array([[1.0], [key]]))


# Missing keys in three rows, the first and the last among them.
GAPPED_KEYS = np.array([[np.nan, 2.0], [7, 1.0], [2, 6.0], [np.nan, 5.0], [7, 3.0], [np.nan, 11.0]])


@pytest.mark.parametrize(
    "cls, expected",  # per key 2, 7 and the missing one
    [
        (F.GroupByMean, [6.0, 2.0, 6.0]),
        (F.GroupByStd, [np.nan, np.sqrt(2.0), np.sqrt(21.0)]),
        (F.GroupByMedian, [6.0, 2.0, 5.0]),
        (F.GroupByMin, [6.0, 1.0, 2.0]),
        (F.GroupByMax, [6.0, 3.0, 11.0]),
    ],
)
def test_group_by_missing_keys_form_a_group_of_their_own(cls, expected):
    est = cls().fit(GAPPED_KEYS)
    index = est.aggs.index.to_numpy()
    np.testing.assert_array_equal(index, [2.0, 7.0, np.nan])
    np.testing.assert_allclose(est.aggs.to_numpy(), expected)
    # the rows fit saw transform, a missing key to its group's aggregate
    out = est.transform(GAPPED_KEYS)
    np.testing.assert_allclose(out.to_numpy(), [expected[i] for i in (2, 1, 0, 2, 1, 2)])


STRING_VALUES = np.array([[1, "b"], [1, "a"], [2, "c"]], dtype=object)


@pytest.mark.parametrize(
    "cls, data, error",
    [
        (F.GroupByMedian, STRING_VALUES, KeyError),
        (F.GroupByStd, STRING_VALUES, KeyError),
        (F.GroupByMean, STRING_VALUES, TypeError),
        (F.GroupByMin, np.array([[1.0], [2.0]]), IndexError),  # no value column
    ],
)
def test_group_by_fit_failure_is_logged_then_reraised(tabrix_debug, cls, data, error):
    est = cls()
    with pytest.raises(error):
        est.fit(data)
    records = [r for r in tabrix_debug.records if r.name == "tabrix"]
    assert len(records) == 1
    record = records[0]
    assert record.levelno == logging.DEBUG
    assert isinstance(record.msg, pd.Index)
    assert record.msg.equals(pd.DataFrame(data).columns)
    assert not record.args
    assert not hasattr(est, "aggs")


def test_group_by_failed_refit_keeps_previous_table(tabrix_debug):
    est = F.GroupByMedian().fit(np.array([[1, 2.0], [1, 4.0]]))
    with pytest.raises(KeyError):
        est.fit(STRING_VALUES)
    assert est.aggs.to_dict() == {1: 3.0}


def test_group_by_min_orders_strings():
    est = F.GroupByMin().fit(STRING_VALUES)
    assert est.aggs.to_dict() == {1: "a", 2: "c"}


def test_frequency_fit_failure_is_not_logged(tabrix_debug):
    with pytest.raises(IndexError):
        F.Frequency().fit(pd.DataFrame(index=[0, 1]))
    assert not [r for r in tabrix_debug.records if r.name == "tabrix"]


@pytest.mark.parametrize("cls", [F.Frequency, *GROUP_BY, F.NXOR, F.ClusterDBSCAN, F.IsolationForestAnomaly])
def test_transform_before_fit_raises_attribute_error(cls):
    with pytest.raises(AttributeError):
        cls().transform(np.ones((20, 2)))


# --- NXOR ---------------------------------------------------------------------------


def test_nxor_product_of_deviations():
    X = np.array([[1.0, 10.0], [2.0, 20.0], [3.0, 30.0]])
    est = F.NXOR()
    assert est.fit(X) is est
    assert est.m1 == 2.0 and est.m2 == 20.0
    assert isinstance(est.m1, np.floating)
    out = est.transform(X)
    assert out.shape == (3,)
    np.testing.assert_array_equal(out, [10.0, 0.0, 10.0])
    # Signs: same side of the means is positive, opposite sides negative.
    np.testing.assert_array_equal(est.transform(np.array([[3.0, 10.0], [4.0, 40.0]])), [-10.0, 40.0])
    np.testing.assert_array_equal(F.NXOR().fit(X[:, ::-1]).transform(X[:, ::-1]), out)


def test_nxor_missing_value_poisons_the_mean():
    X = np.array([[np.nan, 1.0], [2.0, 2.0]])
    est = F.NXOR().fit(X)
    assert np.isnan(est.m1) and est.m2 == 1.5
    assert np.isnan(est.transform(X)).all()


@pytest.mark.parametrize("X", [pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}), np.array([[1.0], [2.0]])])
def test_nxor_needs_a_two_column_array(X):
    with pytest.raises(Exception):
        F.NXOR().fit(X)


# --- ClusterDBSCAN and IsolationForestAnomaly ------------------------------------------


def test_cluster_dbscan_labels_dense_blobs_and_new_rows():
    rng = np.random.default_rng(1)
    blob_a = rng.normal(0.0, 0.05, size=(40, 2))
    blob_b = rng.normal(5.0, 0.05, size=(40, 2))
    X = np.vstack([blob_a, blob_b])
    est = F.ClusterDBSCAN()
    assert est.fit(X) is est
    assert isinstance(est.scaler, StandardScaler) and isinstance(est.knn, KNeighborsClassifier)
    assert est.knn.n_neighbors == 7

    labels = est.transform(X)
    assert labels.shape == (80, 1) and labels.dtype.kind == "i"
    assert len(set(labels[:40, 0])) == 1 and len(set(labels[40:, 0])) == 1
    assert labels[0, 0] != labels[40, 0] and -1 not in labels

    new = est.transform(np.array([[0.01, -0.02], [5.02, 4.98]]))
    np.testing.assert_array_equal(new[:, 0], [labels[0, 0], labels[40, 0]])


def test_cluster_dbscan_without_dense_region_labels_everything_noise():
    X = np.arange(24, dtype=float).reshape(8, 3) ** 2  # 8 rows: no 10-row neighbourhood
    est = F.ClusterDBSCAN().fit(X)
    assert est.knn.classes_.tolist() == [-1]
    np.testing.assert_array_equal(est.transform(X), -np.ones((8, 1)))


def test_isolation_forest_flags_the_outlier_and_is_repeatable():
    rng = np.random.default_rng(2)
    X = np.vstack([rng.normal(size=(200, 2)), [[40.0, -40.0]]])
    est = F.IsolationForestAnomaly()
    assert est.fit(X) is est
    assert est.isoforest.random_state == 0
    labels = est.transform(X)
    assert labels.shape == (201, 1)
    assert set(np.unique(labels)) <= {-1, 1}
    assert labels[-1, 0] == -1 and (labels == 1).mean() > 0.8
    np.testing.assert_array_equal(F.IsolationForestAnomaly().fit(X).transform(X), labels)


class FailingKNN(KNeighborsClassifier):
    def fit(self, X, y):
        raise RuntimeError("knn fit failed")


# What a failed fit leaves behind follows the order in which fit stores its attributes.
@pytest.mark.parametrize(
    "cls, X, patch, error, left_fitted, left_unfitted",
    [
        (F.NXOR, np.array([[1.0, "a"], [2.0, "b"]], dtype=object), None, TypeError, ["m1"], []),
        (F.ClusterDBSCAN, np.array([[1.0, np.nan], [2.0, 3.0]] * 6), None, ValueError, [], []),
        (F.ClusterDBSCAN, np.arange(24.0).reshape(12, 2), FailingKNN, RuntimeError, ["scaler"], ["knn"]),
        (F.IsolationForestAnomaly, np.array([["a", "b"]] * 5, dtype=object), None, ValueError, [], ["isoforest"]),
    ],
    ids=["nxor-m1-first", "dbscan-fails", "knn-fails", "forest-fails"],
)
def test_failed_fit_leaves_partial_state(monkeypatch, cls, X, patch, error, left_fitted, left_unfitted):
    if patch is not None:
        monkeypatch.setattr(F, "KNeighborsClassifier", patch)
    est = cls()
    with pytest.raises(error):
        est.fit(X)
    assert sorted(vars(est)) == sorted(left_fitted + left_unfitted)
    for name in left_fitted:
        value = getattr(est, name)
        if hasattr(value, "fit"):
            check_is_fitted(value)
    for name in left_unfitted:
        with pytest.raises(NotFittedError):
            check_is_fitted(getattr(est, name))
    if patch is not None:
        assert type(est.knn) is patch


# --- travelling: pickle, deepcopy, worker processes ------------------------------------

RNG = np.random.default_rng(3)
PAIRS = np.column_stack([RNG.integers(0, 5, 60), RNG.normal(size=60)])
NUMERIC = np.vstack([RNG.normal(0, 0.1, size=(30, 3)), RNG.normal(3, 0.1, size=(30, 3))])

FITTED = [
    (F.Frequency, PAIRS[:, :1]),
    *[(cls, PAIRS) for cls in GROUP_BY],
    (F.NXOR, PAIRS),
    (F.ClusterDBSCAN, NUMERIC),
    (F.IsolationForestAnomaly, NUMERIC),
]


def assert_same(a, b):
    if isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b)
    else:
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("cls, X", FITTED, ids=lambda v: getattr(v, "__name__", ""))
@pytest.mark.parametrize("travel", [lambda o: pickle.loads(pickle.dumps(o)), copy.deepcopy], ids=["pickle", "deepcopy"])
def test_fitted_estimator_round_trip_keeps_transform(cls, X, travel):
    est = cls().fit(X)
    moved = travel(est)
    assert type(moved) is cls and moved is not est
    assert vars(moved).keys() == vars(est).keys()
    assert_same(moved.transform(X), est.transform(X))


def test_fitted_estimators_travel_to_spawned_workers():
    fitted = [cls().fit(X) for cls, X in FITTED]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        pending = [pool.apply_async(est.transform, (X,)) for est, (_, X) in zip(fitted, FITTED)]
        results = [p.get(timeout=120) for p in pending]
    for est, (_, X), result in zip(fitted, FITTED, results):
        assert_same(result, est.transform(X))
