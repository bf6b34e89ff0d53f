import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.preprocessing import KBinsDiscretizer

from tabrix.corvane.transforms.fexcore import FreeMap, TransformBase
from tabrix.utils import colprobe


def always(answer):
    calls = []

    def fc(col):
        calls.append(len(col))
        return answer

    fc.__name__ = f"answers_{answer!r}"
    fc.calls = calls
    return fc


@pytest.fixture
def grouped():
    """An integer key with four groups and a numeric value column."""
    rs = np.random.RandomState(0)
    key = np.arange(40) % 4
    value = rs.rand(40) * 10
    return np.column_stack([key, value]), ["g", "v"], [np.dtype("int64"), np.dtype("float64")]


def test_groupbymean_names_describes_and_computes(grouped):
    X, names, dtypes = grouped
    t = TransformBase.GetTransformObj("groupbymean")
    # the first column is float in the array; the dtypes say it is an integer key
    out = t.fit(X, None, names, dtypes).transform(X)
    assert t.candidates_ == [(0, 1)]
    assert t.new_column_names_ == ["groupbymean(g___v___)"]
    expected = pd.Series(X[:, 1]).groupby(X[:, 0]).mean()[X[:, 0]].to_numpy()
    np.testing.assert_allclose(out[:, 2], expected)
    np.testing.assert_array_equal(out[:, :2], X)
    (desc,) = t.new_column_as_json_objects_
    assert list(desc) == ["functionName", "type", "parameter"]
    assert desc["functionName"] == "groupbymean" and desc["type"] == "function"
    assert desc["parameter"][0] is t.col_as_json_objects_[0] and desc["parameter"][1] is t.col_as_json_objects_[1]
    assert desc["parameter"][0] == {"featureName": "g", "type": "feature"}


@pytest.mark.parametrize("name", ["groupbymean", "groupbystd", "groupbymedian", "groupbymin", "groupbymax"])
def test_group_by_on_a_key_with_gaps_transforms_the_rows_it_was_fitted_on(name):
    # the key probe accepts a column with missing values; they are a group of their own
    key = np.array([1, np.nan, 2, 1, np.nan, 2, 3, np.nan, 3, 1] * 3)
    value = np.arange(30.0) % 7
    X = np.column_stack([key, value])
    t = TransformBase.GetTransformObj(name)
    out = t.fit(X, None, ["g", "v"], [np.dtype("int64"), np.dtype("float64")]).transform(X)
    assert t.candidates_ == [(0, 1)]
    per_key = getattr(pd.Series(value).groupby(key, dropna=False), name[len("groupby"):])()
    expected = np.nan_to_num(per_key[key].to_numpy())
    np.testing.assert_array_equal(out[:, 2], expected)


def test_binning_proposes_single_argument_names():
    X = np.random.RandomState(1).rand(50, 2)
    t = TransformBase.GetTransformObj("binning")
    out = t.fit(X, None, ["a", "b"], [X.dtype] * 2).transform(X, return_new_cols_only=True)
    assert t.new_column_names_ == ["binning(a___)", "binning(b___)"]
    expected = KBinsDiscretizer(n_bins=10, encode="ordinal", strategy="uniform").fit(X[:, [0]]).transform(X[:, [0]])
    np.testing.assert_array_equal(out[:, [0]], expected)
    assert not hasattr(t.fun, "bin_edges_")  # the prototype is never fitted


@pytest.mark.parametrize(
    "arg_count, types, fcs, message",
    [
        (0, [], [], "Need at least 1 argument. Provided 0"),
        (-2, [], [], "Need at least 1 argument. Provided -2"),
        (3, [["numeric"]] * 2, [[]] * 3, r"Argument count does not match datatype_list \(2\) or fc_list \(3\)"),
        (2, [["numeric"]] * 2, [[]], r"Argument count does not match datatype_list \(2\) or fc_list \(1\)"),
    ],
)
def test_constructor_checks_argument_lists(arg_count, types, fcs, message):
    with pytest.raises(ValueError, match=message):
        FreeMap(np.add, "f", arg_count, types, fcs)


class FitOnly:
    def fit(self, X):
        return self


class Both(FitOnly):
    def transform(self, X):
        return X


@pytest.mark.parametrize("fun, kind", [(np.add, "A"), (Both, "B"), (Both(), "B"), (FitOnly(), "A"), (FitOnly, "A")])
def test_transform_type(fun, kind):
    assert FreeMap(fun, "f", 1, [["numeric"]], [[]]).transform_type == kind


def test_name_defaults_to_the_function_name():
    t = FreeMap(np.add, None, 2, [["numeric"]] * 2, [[]] * 2)
    assert t.name == "add" and t.uid.startswith("FreeMap-None_") and t.long_name == t.uid
    with pytest.raises(AttributeError):
        FreeMap(Both(), None, 1, [["numeric"]], [[]])


def test_candidates_follow_argument_order_and_never_repeat_a_column():
    X = np.zeros((5, 3))
    X[:, 1] = 1.0
    dtypes = [np.dtype("float64"), np.dtype("int64"), np.dtype("float64")]
    t = FreeMap(np.add, "f", 2, [["float"], ["numeric"]], [[], []])
    t.fit(X, None, ["a", "b", "c"], dtypes)
    assert t.candidates_ == [(0, 1), (0, 2), (2, 0), (2, 1)]
    t.transform(X)
    assert t.new_column_names_ == ["f(a___b___)", "f(a___c___)", "f(c___a___)", "f(c___b___)"]


def test_no_eligible_position_gives_no_columns():
    X = np.ones((4, 2))
    t = FreeMap(Both, "f", 2, [["int"], ["numeric"]], [[], []])
    t.fit(X, None, ["a", "b"], [X.dtype] * 2)
    assert t.candidates_ == [] and t.tobjects_ == []
    assert t.transform(X) is X
    empty = t.transform(X, return_new_cols_only=True)
    assert empty.shape == (4, 0) and empty.dtype == np.float32
    assert t.new_column_names_ == t.new_column_dtypes_ == t.new_column_as_json_objects_ == []


def three_columns(a, b):
    return np.column_stack([a, b, a + b])


def three_series(a, b):
    return pd.Series(a), pd.Series(b), pd.Series(a * b)


def vector_and_block(a):
    return a, np.column_stack([a * 2, a * 3])


@pytest.mark.parametrize(
    "fun, arg_count, width",
    [(three_columns, 2, 3), (three_series, 2, 2), (vector_and_block, 1, 3)],
)
def test_several_outputs_per_candidate(fun, arg_count, width):
    X = np.arange(12, dtype=float).reshape(4, 3)[:, :arg_count] + 1
    t = FreeMap(fun, "f", arg_count, [["numeric"]] * arg_count, [[]] * arg_count)
    names = ["a", "b"][:arg_count]
    t.fit(X, None, names, [X.dtype] * arg_count)
    t.candidates_ = t.candidates_[:1]
    out = t.transform(X, return_new_cols_only=True)
    assert out.shape == (4, width)
    inner = "".join(n + "___" for n in names)
    assert t.new_column_names_ == [f"f_{o}({inner})" for o in range(width)]
    for o, desc in enumerate(t.new_column_as_json_objects_):
        assert desc["functionName"] == "f"
        assert desc["parameter"][0] == {"output_index": o}
        assert desc["parameter"][1:] == t.col_as_json_objects_[:arg_count]


def test_names_are_made_unique():
    X = np.ones((3, 3))
    t = FreeMap(np.add, "f", 2, [["int64"], ["float64"]], [[]] * 2)
    t.fit(X, None, ["a", "b", "f(a___b___)"], ["int64", "float64", "object"])
    assert t.candidates_ == [(0, 1)]
    t.candidates_ = [(0, 1), (0, 1)]  # the same proposal twice in one call
    t.transform(X)
    first, second = t.new_column_names_
    assert first.startswith("f(a___b___)-") and second.startswith("f(a___b___)-") and first != second


def identity(a):
    return a


@pytest.mark.parametrize("fun", [identity, np.sqrt])
def test_nan_and_inf_become_zero_without_touching_the_input(fun):
    X = np.array([[1.0, np.nan], [np.inf, 4.0], [-np.inf, -1.0]])
    kept = X.copy()
    t = FreeMap(fun, "f", 1, [["numeric"]], [[]])
    with np.errstate(invalid="ignore"):
        out = t.fit(X, None, ["a", "b"], [X.dtype] * 2).transform(X, return_new_cols_only=True)
        expected = np.nan_to_num(fun(kept), nan=0.0, posinf=0.0, neginf=0.0)
    assert np.isfinite(out).all()
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(X, kept)  # the caller's array is left as given


def test_constraints_reject_only_the_false_object_and_use_the_cache(search_graph):
    X = np.ones((4, 3))
    np_false, py_false, later = always(np.False_), always(False), always(True)
    t = FreeMap(identity, "f", 1, [["numeric"]], [[np_false, py_false, later]])
    t.fit(X, None, ["a", "b", "c"], [X.dtype] * 3)
    assert t.candidates_ == [] and later.calls == []

    graph = search_graph(cache={("answers_False", "b"): True})
    t = FreeMap(identity, "f", 1, [["numeric"]], [[np_false, py_false]], tgraph=graph)
    t.fit(X, None, ["a", "b", "c"], [X.dtype] * 3)
    assert t.candidates_ == [(1,)]
    assert ("answers_False", "b") not in graph.added
    assert graph.cache[("answers_False", "a")] is False and graph.cache[("answers_np.False_", "a")] is np.False_


@pytest.mark.parametrize("cap", [np.int64(2), 2.0, True, 10, None])
def test_caps_that_keep_every_candidate(cap, search_graph):
    X = np.ones((4, 3))
    t = FreeMap(np.add, "f", 2, [["numeric"]] * 2, [[]] * 2, tgraph=search_graph(cap=cap))
    t.fit(X, None, ["a", "b", "c"], [X.dtype] * 3)
    assert t.candidates_ == [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]


@pytest.mark.parametrize("arg_count", [1, 2])
def test_integer_cap_draws_the_same_candidates_for_fresh_objects(arg_count, search_graph, column_meta):
    X = np.ones((4, 6))
    names, dtypes = column_meta(X)

    def fitted():
        t = FreeMap(Both, "f", arg_count, [["numeric"]] * arg_count, [[]] * arg_count, tgraph=search_graph(cap=3))
        return t.fit(X, None, names, dtypes)

    a, b = fitted(), fitted()
    assert len(a.candidates_) == 3 and a.candidates_ == b.candidates_
    assert all(isinstance(c, tuple) and len(c) == arg_count for c in a.candidates_)
    assert len(a.tobjects_) == 3
    assert a.transform(X).shape == (4, 6 + 3 * arg_count)  # Both answers its whole block


class Recorder:
    fitted_blocks = []

    def fit(self, X):
        Recorder.fitted_blocks.append(X.copy())
        return Recorder.Fitted(X.sum(axis=1))

    def transform(self, X):
        raise AssertionError("the prototype is never used")

    class Fitted:
        def __init__(self, sums):
            self.sums = sums

        def transform(self, X):
            return X.sum(axis=1) - self.sums


class KeepsSelf:
    def fit(self, X):
        self.mean = X.mean()

    def transform(self, X):
        return X[:, 0] - self.mean


def test_estimator_fit_answer_replaces_or_keeps_the_object():
    X = np.arange(6, dtype=float).reshape(3, 2)
    t = FreeMap(Recorder(), "r", 2, [["numeric"]] * 2, [[]] * 2).fit(X, None, ["a", "b"], [X.dtype] * 2)
    assert all(isinstance(o, Recorder.Fitted) for o in t.tobjects_)
    np.testing.assert_array_equal(Recorder.fitted_blocks[-1], X[:, [1, 0]])
    np.testing.assert_array_equal(t.transform(X, return_new_cols_only=True), np.zeros((3, 2)))
    k = FreeMap(KeepsSelf, "k", 1, [["numeric"]], [[]]).fit(X, None, ["a", "b"], [X.dtype] * 2)
    assert [type(o) for o in k.tobjects_] == [KeepsSelf, KeepsSelf] and k.tobjects_[0] is not k.tobjects_[1]


def test_get_df_from_tuple_of_series_names_the_series():
    parts = [pd.Series([1, 2]), pd.Series([3, 4], name="x")]
    frame = FreeMap.get_df_from_tuple_of_series(parts)
    assert list(frame.columns) == ["0", "1"] and [s.name for s in parts] == ["0", "1"]


def test_namestr_matches_identity():
    value = [1]
    assert FreeMap(np.add, "f", 1, [[]], [[]]).namestr(value, {"a": value, "b": [1], "c": value}) == ["a", "c"]


def test_fitted_object_pickles_and_clones(grouped):
    X, names, dtypes = grouped
    t = TransformBase.GetTransformObj("groupbymax").fit(X, None, names, dtypes)
    expected = t.transform(X)
    copy = pickle.loads(pickle.dumps(t))
    np.testing.assert_array_equal(copy.transform(X), expected)
    assert copy.new_column_names_ == t.new_column_names_
    fresh = clone(t)
    assert type(fresh) is FreeMap and fresh.fun is t.fun and not hasattr(fresh, "candidates_")
    np.testing.assert_array_equal(fresh.fit(X, None).transform(X), expected)
