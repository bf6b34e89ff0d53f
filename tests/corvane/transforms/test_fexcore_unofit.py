import logging
import pickle

import numpy as np
import pandas as pd
import pytest
from scipy import sparse
from sklearn.base import clone
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from tabrix.corvane.transforms.fexcore import TransformBase, UnoFit


class Passthrough:
    """Answers its input unchanged: a view of the caller's column."""

    def fit(self, X):
        return None

    def transform(self, X):
        return X


class Wide:
    def fit(self, X):
        self.m = X.mean()

    def transform(self, X):
        x = X[:, 0]
        return np.column_stack([x - self.m, np.log(x), x / 0.0])


class Outputs:
    """Answers one output kind, chosen by the class attribute `kind`."""

    kind = "series"

    def fit(self, X):
        return self

    def transform(self, X):
        x = X[:, 0]
        return {
            "series": lambda: pd.Series(x * 2),
            "frame": lambda: pd.DataFrame({"p": x, "q": x / 0.0}),  # nan and inf
            "tuple": lambda: (pd.Series(x), pd.Series(x + 1), pd.Series(x + 2)),
            "csr": lambda: sparse.csr_matrix(np.column_stack([x, x])),
            "vector": lambda: x + 0.5,
        }[self.kind]()


@pytest.fixture
def ints():
    """Four integer columns: two small-valued keys, a unique id and a constant."""
    key4 = np.arange(40) % 4 + 1
    key3 = np.arange(40) % 3 + 1
    return np.column_stack([key4, key3, np.arange(40), np.full(40, 7)]).astype(np.int64)


def test_freq_names_and_counts(ints, column_meta):
    names = ["age", "kind", "id", "const"]
    t = TransformBase.GetTransformObj("freq")
    out = t.fit(ints, None, *column_meta(ints, names)).transform(ints)
    assert t.colids_ == [0, 1, 3]  # the unique id is not under 80% unique
    assert t.new_column_names_ == ["freq(age)", "freq(kind)", "freq(const)"]
    np.testing.assert_array_equal(out[:, 4], np.full(40, 10))
    np.testing.assert_array_equal(out[:, 6], np.full(40, 40))
    assert t.new_column_as_json_objects_[0] == {
        "functionName": "freq",
        "type": "function",
        "parameter": [{"featureName": "age", "type": "feature"}],
    }
    assert t.new_column_as_json_objects_[1]["parameter"][0] is t.col_as_json_objects_[1]


def test_onehot_turns_sparse_output_into_named_columns(ints, column_meta):
    t = TransformBase.GetTransformObj("onehot")
    out = t.fit(ints, None, *column_meta(ints, ["a", "city", "id", "k"])).transform(ints, return_new_cols_only=True)
    assert t.colids_ == [1, 3]
    assert t.new_column_names_ == ["onehot_0(city)", "onehot_1(city)", "onehot_2(city)", "onehot(k)"]
    functions = [d["functionName"] for d in t.new_column_as_json_objects_]
    assert functions == ["onehot_0", "onehot_1", "onehot_2", "onehot"]
    assert all(d["parameter"] == [{"featureName": "city", "type": "feature"}] for d in t.new_column_as_json_objects_[:3])
    # every description owns its parameter list, holding the input's own description
    params = [d["parameter"] for d in t.new_column_as_json_objects_[:3]]
    assert len({id(p) for p in params}) == 3 and all(p[0] is t.col_as_json_objects_[1] for p in params)
    params[0].append("changed")
    assert params[1] == [{"featureName": "city", "type": "feature"}]
    expected = OneHotEncoder().fit(ints[:, [1]]).transform(ints[:, [1]]).toarray()
    np.testing.assert_array_equal(out[:, :3], expected)
    np.testing.assert_array_equal(out[:, 3], np.ones(40))


@pytest.mark.parametrize(
    "kind, width, names",
    [
        ("series", 1, ["u(a)"]),
        ("frame", 2, ["u_0(a)", "u_1(a)"]),
        ("tuple", 2, ["u_0(a)", "u_1(a)"]),
        ("csr", 2, ["u_0(a)", "u_1(a)"]),
        ("vector", 1, ["u(a)"]),
    ],
)
def test_output_kinds(kind, width, names, monkeypatch):
    monkeypatch.setattr(Outputs, "kind", kind)
    X = np.arange(5, dtype=float).reshape(5, 1)
    t = UnoFit(Outputs, "u", ["numeric"], None).fit(X, None, ["a"], [X.dtype])
    with np.errstate(divide="ignore", invalid="ignore"):
        out = t.transform(X, return_new_cols_only=True)
    assert out.shape == (5, width) and t.new_column_names_ == names
    assert np.isfinite(out).all()


def test_nan_and_inf_in_outputs_become_zero():
    X = np.array([[0.0], [1.0], [np.e]])
    t = UnoFit(Wide, "w", ["numeric"], [])
    with np.errstate(divide="ignore", invalid="ignore"):
        out = t.fit(X, None, ["a"], [X.dtype]).transform(X, return_new_cols_only=True)
    assert np.isfinite(out).all()
    np.testing.assert_allclose(out[:, 1], [0.0, 0.0, 1.0])
    np.testing.assert_array_equal(out[:, 2], [0.0, 0.0, 0.0])
    assert t.new_column_names_ == ["w_0(a)", "w_1(a)", "w_2(a)"]


def test_cleaning_never_writes_into_the_callers_array():
    X = np.array([[1.0, np.nan], [np.inf, 2.0], [3.0, -np.inf]])
    kept = X.copy()
    t = UnoFit(Passthrough, "p", ["numeric"], [])
    out = t.fit(X, None, ["a", "b"], [X.dtype] * 2).transform(X)
    np.testing.assert_array_equal(X, kept)
    np.testing.assert_array_equal(out[:, 2:], np.nan_to_num(kept, nan=0.0, posinf=0.0, neginf=0.0))


def test_no_eligible_column():
    X = np.ones((4, 2))
    t = UnoFit(StandardScaler, "s", ["int"], []).fit(X, None, ["a", "b"], [X.dtype] * 2)
    assert t.colids_ == [] and t.tobjects_ == []
    assert t.transform(X) is X
    empty = t.transform(X, return_new_cols_only=True)
    assert empty.shape == (4, 0) and empty.dtype == np.float32
    assert t.new_column_names_ == t.new_column_dtypes_ == t.new_column_as_json_objects_ == []


def test_datatypes_are_resolved_at_fit():
    X = np.ones((4, 2))
    t = UnoFit(StandardScaler, "s", ["float", "int8"], [])
    t.fit(X, None, ["a", "b"], [X.dtype] * 2)
    assert t.datatypes == ["float16", "float32", "float64", "int8"]
    assert t.get_params()["datatypes"] == t.datatypes and t.get_params()["col_names"] == ["a", "b"]


def test_name_none_uses_the_metaclass_name():
    X = np.arange(4, dtype=float).reshape(4, 1)
    t = UnoFit(StandardScaler, None, ["numeric"], None)
    assert t.name == "type" and t.uid.startswith("UnoFit-None_") and t.feat_constraints == []
    t.fit(X, None, ["a"], [X.dtype]).transform(X)
    assert t.new_column_names_ == ["type(a)"]


def test_taken_names_get_a_suffix():
    X = np.arange(8, dtype=float).reshape(4, 2)
    t = UnoFit(StandardScaler, "freq", ["numeric"], []).fit(X, None, ["age", "freq(age)"], [X.dtype] * 2)
    t.transform(X)
    first = t.new_column_names_[0]
    assert first != "freq(age)" and first.startswith("freq(age)-")


def test_apply_all_false(caplog):
    one = np.array([[1.0], [2.0], [3.0]])
    t = UnoFit(StandardScaler, "s", ["int"], [lambda c: False], apply_all=False)
    t.fit(one, None, ["a"], [one.dtype])
    assert t.colids_ == [0]  # neither dtype nor constraints are tested
    assert t.transform(one).shape == (3, 2)

    two = np.ones((3, 2))
    caplog.set_level(logging.WARNING, logger="tabrix")
    fresh = UnoFit(StandardScaler, "s", ["numeric"], [], apply_all=False)
    assert fresh.fit(two, None, ["a", "b"], [two.dtype] * 2) is None
    assert not hasattr(fresh, "colids_")
    assert t.transform(two) is None
    assert [r.getMessage() for r in caplog.records] == [
        "More columns than 1 provided for apply_all in transform s",
        " More than admissible number of columns provided for transform with apply_all=False for transform s",
    ]


def test_apply_all_zero_checks_only_in_fit(caplog):
    one = np.array([[1.0], [2.0], [3.0]])
    t = UnoFit(StandardScaler, "s", ["numeric"], [], apply_all=0).fit(one, None, ["a"], [one.dtype])
    assert t.transform(np.ones((3, 2))).shape == (3, 3)
    caplog.set_level(logging.WARNING, logger="tabrix")
    assert UnoFit(StandardScaler, "s", ["numeric"], [], apply_all=0).fit(np.ones((3, 2)), None, ["a", "b"],
                                                                          [one.dtype] * 2) is None


def test_cap_draws_the_same_columns_for_fresh_objects(search_graph, column_meta):
    X = np.random.RandomState(0).rand(30, 5)
    names, dtypes = column_meta(X)

    def fitted(cap):
        return UnoFit(StandardScaler, "s", ["numeric"], [], tgraph=search_graph(cap=cap)).fit(X, None, names, dtypes)

    a, b = fitted(2), fitted(2)
    assert len(a.colids_) == 2 and a.colids_ == sorted(a.colids_) and a.colids_ == b.colids_
    for cap in (np.int64(2), 2.0, 5, 9):
        assert fitted(cap).colids_ == [0, 1, 2, 3, 4]


def test_pool_gives_what_the_loop_gives(ints, search_graph, column_meta):
    names, dtypes = column_meta(ints, ["a", "b", "id", "k"])
    X = np.column_stack([ints, np.random.RandomState(3).rand(40)])
    names, dtypes = names + ["r"], [X[:, j].dtype for j in range(5)]
    loop = UnoFit(StandardScaler, "s", ["numeric"], [], tgraph=search_graph()).fit(X, None, names, dtypes)
    pool = UnoFit(StandardScaler, "s", ["numeric"], [], tgraph=search_graph(multiprocessing=True)).fit(
        X, None, names, dtypes)
    expected = loop.transform(X)
    np.testing.assert_array_equal(pool.transform(X, n_jobs=2), expected)
    assert pool.new_column_names_ == loop.new_column_names_
    assert pool.new_column_dtypes_ == loop.new_column_dtypes_
    assert pool.new_column_as_json_objects_ == loop.new_column_as_json_objects_


def test_fitted_object_pickles_and_clones(ints, column_meta):
    names, dtypes = column_meta(ints)
    t = TransformBase.GetTransformObj("onehot").fit(ints, None, names, dtypes)
    expected = t.transform(ints)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(t)).transform(ints), expected)
    fresh = clone(t)
    assert type(fresh) is UnoFit and not hasattr(fresh, "tobjects_")
    np.testing.assert_array_equal(fresh.fit(ints, None).transform(ints), expected)


def test_exec_tr_and_namestr():
    X = np.array([[1.0, 5.0], [3.0, 5.0]])
    t = UnoFit(StandardScaler, "s", ["numeric"], []).fit(X, None, ["a", "b"], [X.dtype] * 2)
    np.testing.assert_array_equal(t.exec_tr(0, X), [[-1.0], [1.0]])
    value = object()
    assert t.namestr(value, {"x": value, "y": 1}) == ["x"]
