import functools
import logging
import pickle

import numpy as np
import pandas as pd
import pytest
from scipy import sparse
from sklearn.base import clone

from tabrix.corvane.transforms.fexcore import TB2


@pytest.fixture
def graph(search_graph):
    """A search graph that asks for a pool: TB2 never pools all the same."""
    return functools.partial(search_graph, multiprocessing=True)


class Ratio:
    """Fitted on the pair; answers first / (second + offset) as a Series."""

    def fit(self, pair):
        self.offset = float(pair.iloc[:, 1].min() == 0)
        return self

    def transform(self, first, second):
        return pd.Series(first.iloc[:, 0].to_numpy() / (second.iloc[:, 0].to_numpy() + self.offset), index=first.index[::-1])


class Both:
    """Answers both columns side by side, as a sparse matrix or a plain array."""

    kind = "array"

    def fit(self, pair):
        return None

    def transform(self, first, second):
        block = np.column_stack([first.to_numpy()[:, 0], second.to_numpy()[:, 0]])
        return sparse.csr_matrix(block) if self.kind == "csr" else block


def pairs_fixture():
    rs = np.random.RandomState(0)
    return rs.rand(20, 4) + 1.0


def test_pairs_are_ordered_and_never_self_paired():
    X = pairs_fixture()
    t = TB2(Ratio, "ratio", ["float"], [], ["numeric"], []).fit(X, None)
    expected = [(a, b) for a in range(4) for b in range(4) if a != b]
    assert t.col_id_pairs_ == expected
    assert len(t.tobjects_) == 12 and all(isinstance(o, Ratio) for o in t.tobjects_)
    assert t.datatypes1 == ["float16", "float32", "float64"]


def test_transform_returns_a_frame_with_named_new_columns():
    X = pairs_fixture()
    t = TB2(Ratio, "ratio", ["numeric"], [], ["numeric"], [])
    t.fit(X, None)
    t.col_id_pairs_, t.tobjects_ = [(0, 3)], t.tobjects_[2:3]
    out = t.transform(X)
    assert isinstance(out, pd.DataFrame)
    assert list(out.columns) == [0, 1, 2, 3, "ratio(0__3)"]
    # the Series' own index is ignored: values go in row order
    np.testing.assert_allclose(out["ratio(0__3)"].to_numpy(), X[:, 0] / X[:, 3])
    np.testing.assert_array_equal(out.iloc[:, :4].to_numpy(), X)


@pytest.mark.parametrize("kind", ["array", "csr"])
def test_several_columns_are_named_by_their_label(kind, monkeypatch):
    monkeypatch.setattr(Both, "kind", kind)
    X = pairs_fixture()[:, :2]
    out = TB2(Both, "b", ["numeric"], [], ["numeric"], []).fit(X, None).transform(X)
    assert list(out.columns)[2:] == ["b_0(0__1)", "b_1(0__1)", "b_0(1__0)", "b_1(1__0)"]
    np.testing.assert_array_equal(out["b_1(0__1)"].to_numpy(), X[:, 1])


def test_taken_names_get_a_suffix():
    X = pairs_fixture()[:, :2]
    t = TB2(Both, "b", ["numeric"], [], ["numeric"], []).fit(X, None)
    t.col_id_pairs_ = [(0, 1), (0, 1)]
    t.tobjects_ = t.tobjects_[:1] * 2
    names = list(t.transform(X).columns)[2:]
    assert names[:2] == ["b_0(0__1)", "b_1(0__1)"]
    assert all(n.startswith(("b_0(0__1)-", "b_1(0__1)-")) for n in names[2:]) and len(set(names)) == 4


def test_nan_and_inf_become_zero_everywhere_and_the_input_stays(caplog):
    X = np.array([[1.0, np.nan], [np.inf, 2.0], [3.0, -np.inf]])
    kept = X.copy()
    caplog.set_level(logging.DEBUG, logger="tabrix")
    out = TB2(Both, "b", ["numeric"], [], ["numeric"], []).fit(X, None).transform(X)
    assert np.isfinite(out.to_numpy()).all()
    np.testing.assert_array_equal(out[0].to_numpy(), [1.0, 0.0, 3.0])
    np.testing.assert_array_equal(X, kept)
    assert not [r for r in caplog.records if r.getMessage().startswith("Null values")]


@pytest.mark.parametrize("cls", [Ratio, Both])  # one new column, then two
@pytest.mark.parametrize("name", [5, ("r",)])
def test_a_name_that_is_not_text_fails_when_a_column_is_named(cls, name):
    X = pairs_fixture()[:, :2]
    t = TB2(cls, name, ["numeric"], [], ["numeric"], []).fit(X, None)
    with pytest.raises(TypeError):
        t.transform(X)


def test_extra_arguments_change_nothing(graph):
    X = pairs_fixture()
    t = TB2(Ratio, "ratio", ["numeric"], [], ["numeric"], [], tgraph=graph()).fit(X, None)
    pd.testing.assert_frame_equal(t.transform(X, n_jobs=4, return_new_cols_only=True), t.transform(X))


def test_no_first_column_gives_the_input_frame():
    X = np.array([[1.0, np.nan], [2.0, 3.0]])
    t = TB2(Ratio, "r", ["int"], [], ["numeric"], []).fit(X, None)
    assert t.col_id_pairs_ == [] and t.tobjects_ == []
    pd.testing.assert_frame_equal(t.transform(X), pd.DataFrame([[1.0, 0.0], [2.0, 3.0]]))


def test_a_lone_eligible_column_makes_no_pair():
    X = pd.DataFrame({0: np.arange(5.0), 1: np.arange(5)})
    t = TB2(Ratio, "r", ["float"], [], ["float"], []).fit(X, None)
    assert t.col_id_pairs_ == []


def false_object(col):
    return False


def numpy_false(col):
    return np.False_


def nothing(col):
    return None


def test_constraints_reject_only_the_false_object_and_use_the_cache(graph):
    X = pairs_fixture()[:, :3]
    t = TB2(Ratio, "r", ["numeric"], [numpy_false, nothing], ["numeric"], [false_object]).fit(X, None)
    assert t.col_id_pairs_ == []
    cached = graph(cache={("false_object", 2): True})
    t = TB2(Ratio, "r", ["numeric"], [numpy_false], ["numeric"], [false_object], tgraph=cached).fit(X, None)
    assert t.col_id_pairs_ == [(0, 2), (1, 2)]
    assert ("false_object", 2) not in cached.added and cached.cache[("numpy_false", 0)] is np.False_


@pytest.mark.parametrize("cap, count", [(2, 2), (2.0, 6), (np.int64(2), 6), (6, 6), (None, 6)])
def test_cap(cap, count, graph):
    X = pairs_fixture()[:, :3]

    def fitted():
        return TB2(Ratio, "r", ["numeric"], [], ["numeric"], [], tgraph=graph(cap=cap)).fit(X, None)

    a, b = fitted(), fitted()
    assert len(a.col_id_pairs_) == count == len(a.tobjects_) and a.col_id_pairs_ == b.col_id_pairs_
    every = [(x, y) for x in range(3) for y in range(3) if x != y]
    assert a.col_id_pairs_ == sorted(a.col_id_pairs_, key=every.index)


def test_name_none_and_uid():
    t = TB2(Ratio, None, ["numeric"], None, ["numeric"], None)
    assert t.name == "type" and t.uid.startswith("TB2-None_") and t.long_name == t.uid
    assert t.feat_constraints1 == [] and t.feat_constraints2 == []


def test_fitted_object_pickles_and_clones():
    X = pairs_fixture()
    t = TB2(Ratio, "ratio", ["numeric"], [], ["numeric"], []).fit(X, None)
    expected = t.transform(X)
    pd.testing.assert_frame_equal(pickle.loads(pickle.dumps(t)).transform(X), expected)
    fresh = clone(t)
    assert not hasattr(fresh, "col_id_pairs_")
    pd.testing.assert_frame_equal(fresh.fit(X, None).transform(X), expected)


def test_space_descriptor_lists_both_sides():
    X = pd.DataFrame(pairs_fixture()[:, :3])
    t = TB2(Ratio, "r", ["float64"], [], ["float64"], [false_object])
    space = t.get_candidates_space_descriptor(X, None, None)
    assert space.matching_colids_by_arg == {0: [0, 1, 2], 1: []}
    assert t.namestr(t, {"t": t, "u": 1}) == ["t"]
