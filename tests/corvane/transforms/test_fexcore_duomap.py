import logging
import multiprocessing
import re
import types

import numpy as np
import pytest

from tabrix.corvane.transforms import fexcore

pytestmark = pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning", "ignore:divide by zero:RuntimeWarning")


def data(ncols=3, rows=6):
    X = np.random.default_rng(1).normal(size=(rows, ncols))
    return X, [f"c{i}" for i in range(ncols)], [X.dtype] * ncols


def duo(fun, name=None, dt1=("numeric",), dt2=("numeric",), fc1=None, fc2=None, **kw):
    return fexcore.DuoMap(fun, name, list(dt1), fc1, list(dt2), fc2, **kw)


@pytest.mark.parametrize(
    "name, expected",
    [
        ("product", [(0, 1), (0, 2), (1, 2)]),
        ("divide", [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]),
    ],
)
def test_pairs_for_commutative_and_ordered_names(name, expected):
    X, names, dtypes = data()
    t = duo(np.multiply, name).fit(X, None, col_names=names, col_dtypes=dtypes)
    assert t.colid_pairs_ == expected


def test_commutative_pair_is_normalised_even_when_only_the_reverse_qualifies():
    X, names, _ = data()
    dtypes = ["int8", "object", "float64"]  # column 2 fits argument 1 only, column 0 argument 2 only
    t = duo(np.add, "sum", dt1=["float"], dt2=["int8"]).fit(X, 0, col_names=names, col_dtypes=dtypes)
    assert t.colid_pairs_ == [(0, 2)]
    t2 = duo(np.subtract, "subtract", dt1=["float"], dt2=["int8"]).fit(X, 0, col_names=names, col_dtypes=dtypes)
    assert t2.colid_pairs_ == [(2, 0)]


def test_names_descriptions_and_division_by_zero():
    X = np.array([[1.0, 0.0], [4.0, 2.0]])
    jsons = [{"featureName": "a", "type": "feature"}, {"featureName": "b", "type": "feature"}]
    t = duo(np.divide).fit(X, 0, col_names=["a", "b"], col_dtypes=[X.dtype] * 2, col_as_json_objects=jsons)
    assert t.name == "divide"
    out = t.transform(X)
    assert t.new_column_names_ == ["divide(a__b)", "divide(b__a)"]
    np.testing.assert_array_equal(out[:, 2:], [[0.0, 0.0], [2.0, 0.5]])  # 1/0 and 0/1 -> 0, 0
    d = t.new_column_as_json_objects_[0]
    assert list(d) == ["functionName", "type", "parameter"]
    assert d["parameter"][0] is jsons[0] and d["parameter"][1] is jsons[1]
    assert t.new_column_as_json_objects_[1]["parameter"][0] is jsons[1]


def test_constructor_and_fit_state():
    t = duo(np.maximum, None, dt1=["float"], dt2=["int"])
    assert t.name == "maximum" and t._datatypes_converted is False
    assert re.fullmatch(r"DuoMap-None_[0-9a-f-]{36}", t.uid) and t.long_name == t.uid
    assert t.feat_constraints1 == [] and t.feat_constraints2 == []
    X, names, dtypes = data(2)
    t.fit(X, 0, col_names=names, col_dtypes=dtypes)
    assert t.datatypes1 == ["float16", "float32", "float64"] and len(t.datatypes2) == 14
    with pytest.raises(TypeError):
        fexcore.DuoMap(np.add, "sum", ["float"], None, ["float"])


@pytest.mark.parametrize("cap", [3, 0])
def test_small_cap_draws_ordered_pairs_in_space_order(cap, search_graph):
    X, names, dtypes = data(4)
    fit = lambda: duo(np.add, "sum", tgraph=search_graph(cap=cap)).fit(X, 0, col_names=names, col_dtypes=dtypes)
    a = fit().colid_pairs_
    assert len(a) == cap and a == fit().colid_pairs_
    assert all(i != j for i, j in a)
    space = fit().get_candidates_space_descriptor(X, names, dtypes)
    order = [space.get_candidate(k) for k in range(space.get_size())]
    assert [order.index(p) for p in a] == sorted(order.index(p) for p in a)


@pytest.mark.parametrize("cap", [12, 100, np.int64(2), 2.0, None])
def test_caps_that_do_not_apply_give_the_full_normalised_list(cap, search_graph):
    X, names, dtypes = data(4)
    t = duo(np.add, "sum", tgraph=search_graph(cap=cap)).fit(X, 0, col_names=names, col_dtypes=dtypes)
    assert t.colid_pairs_ == [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]


def test_constraints_use_the_cache_and_false_identity(search_graph):
    X, names, dtypes = data(3)
    calls = []

    def small(col):
        calls.append(1)
        return np.False_

    g = search_graph(cache={("small", "c1"): False})
    t = duo(np.add, "add", fc1=[small], tgraph=g).fit(X, 0, col_names=names, col_dtypes=dtypes)
    assert t.colid_pairs_ == [(0, 1), (0, 2), (2, 0), (2, 1)]
    assert len(calls) == 2  # c0 and c2 probed once; every later check came from the cache


def test_empty_candidates():
    X, names, dtypes = data(1)
    t = duo(np.add, "sum").fit(X, 0, col_names=names, col_dtypes=dtypes)
    assert t.colid_pairs_ == []
    assert t.transform(X) is X
    assert t.transform(X, return_new_cols_only=True).shape == (6, 0)
    assert t.new_column_names_ == []


def test_input_is_never_written():
    X = np.array([[np.nan, 1.0], [2.0, np.inf]])
    before = X.copy()

    t = duo(np.fmax, "first").fit(X, 0, col_names=["a", "b"], col_dtypes=[X.dtype] * 2)
    t.fun = lambda a, b: a  # answers a view of its first input
    t.transform(X)
    np.testing.assert_array_equal(X, before)


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_pool_and_loop_agree(method, monkeypatch, search_graph):
    X, names, dtypes = data(4, rows=40)
    X[0, 1] = 0.0
    t = duo(np.divide, "divide", tgraph=search_graph()).fit(X, 0, col_names=names, col_dtypes=dtypes)
    looped = t.transform(X)
    attrs = (t.new_column_names_, t.new_column_dtypes_, t.new_column_as_json_objects_)
    monkeypatch.setattr(fexcore, "multiprocessing", multiprocessing.get_context(method))
    t.tgraph = types.SimpleNamespace(multiprocessing=True)
    pooled = t.transform(X, n_jobs=3)
    np.testing.assert_array_equal(pooled, looped)
    assert (t.new_column_names_, t.new_column_dtypes_, t.new_column_as_json_objects_) == attrs


@pytest.mark.parametrize(
    "make, first_record",
    [
        (lambda: fexcore.UnoMap(np.sqrt, datatypes=["float"]), "2"),  # the column count
        (lambda: duo(np.add, "sum"), "['a', 'b']"),  # every column name
    ],
)
def test_short_dtype_list_is_recorded_then_raised(make, first_record, caplog):
    X = np.arange(6.0).reshape(3, 2)
    with caplog.at_level(logging.DEBUG, logger="tabrix"), pytest.raises(IndexError):
        make().fit(X, 0, col_names=["a", "b"], col_dtypes=[X.dtype])
    records = [(r.levelno, r.getMessage()) for r in caplog.records]
    assert records == [(logging.DEBUG, first_record), (logging.DEBUG, str(X[:, 1]))]
