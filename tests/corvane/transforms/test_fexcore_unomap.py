import logging
import multiprocessing
import re
import types

import numpy as np
import pytest

pytestmark = pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning", "ignore:divide by zero:RuntimeWarning")

from tabrix.corvane.transforms import fexbits, fexcore
from tabrix.utils import colprobe


def frame(ncols=3, rows=5, seed=0):
    X = np.random.default_rng(seed).normal(size=(rows, ncols))
    names = [f"c{i}" for i in range(ncols)]
    return X, names, [X.dtype] * ncols


def test_sqrt_names_dtypes_descriptions_and_cleaning():
    X = np.array([[4.0, -1.0, 1], [9.0, 0.0, 2]])
    X[:, 2] = [1, 2]
    jsons = [fexcore.TableKit.get_json_for_name(n) for n in ["a", "b", "c"]]
    t = fexcore.UnoMap(np.sqrt, datatypes=["float"])
    out = t.fit(X, None, col_names=["a", "b", "c"], col_dtypes=[X.dtype] * 3, col_as_json_objects=jsons)
    assert out is t and t.colids_ == [0, 1, 2]
    res = t.transform(X)
    assert res.shape == (2, 6)
    np.testing.assert_array_equal(res[:, :3], X)
    np.testing.assert_array_equal(res[:, 3:], [[2.0, 0.0, 1.0], [3.0, 0.0, np.sqrt(2)]])  # sqrt(-1) -> 0
    assert t.new_column_names_ == ["sqrt(a)", "sqrt(b)", "sqrt(c)"]
    assert t.new_column_dtypes_ == [np.dtype("float64")] * 3
    desc = t.new_column_as_json_objects_[0]
    assert list(desc) == ["functionName", "type", "parameter"]
    assert desc["functionName"] == "sqrt" and desc["type"] == "function"
    assert len(desc["parameter"]) == 1 and desc["parameter"][0] is jsons[0]
    only_new = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(only_new, res[:, 3:])


def test_descriptions_are_built_from_names_or_taken_from_constructor():
    X, names, dtypes = frame(2)
    t = fexcore.UnoMap(np.abs, datatypes=["numeric"]).fit(X, 0, col_names=[3, "b"], col_dtypes=dtypes)
    t.transform(X)
    assert t.col_as_json_objects_ == [{"featureName": "3", "type": "feature"},
                                      {"featureName": "b", "type": "feature"}]
    assert t.new_column_names_ == ["absolute(3)", "absolute(b)"]
    own = [{"featureName": "p"}, {"featureName": "q"}]
    t2 = fexcore.UnoMap(np.abs, "abs", ["numeric"], col_names=names, col_dtypes=dtypes, col_as_json_objects=own)
    t2.fit(X, 0)
    assert t2.col_as_json_objects_ is own
    assert t2.get_params()["col_names"] is names


def test_input_is_never_written_by_a_function_that_returns_a_view():
    X = np.array([[np.nan, 1.0], [np.inf, 2.0]])
    before = X.copy()
    t = fexcore.UnoMap(np.asarray, "same", ["float"]).fit(X, 0, col_names=["a", "b"], col_dtypes=[X.dtype] * 2)
    res = t.transform(X)
    np.testing.assert_array_equal(X, before)
    np.testing.assert_array_equal(res[:, 2:], [[0.0, 1.0], [0.0, 2.0]])


def test_name_clash_gets_random_digit_suffix():
    X, _, dtypes = frame(2)
    t = fexcore.UnoMap(np.sqrt, datatypes=["float"]).fit(X, 0, col_names=["a", "sqrt(a)"], col_dtypes=dtypes)
    t.transform(X)
    first, second = t.new_column_names_
    assert re.fullmatch(r"sqrt\(a\)-\d", first)
    assert second == "sqrt(sqrt(a))"
    # A clash with a name made earlier in the same call.
    t.fit(X, 0, col_names=["x", "x"], col_dtypes=dtypes).transform(X)
    assert t.new_column_names_[0] == "sqrt(x)" and re.fullmatch(r"sqrt\(x\)-\d", t.new_column_names_[1])


def test_naming_goes_through_the_module_tablekit(monkeypatch):
    X, names, dtypes = frame(2)
    seen = []

    def unique(proposed, existing):
        seen.append(list(existing))
        return proposed + "!"

    monkeypatch.setattr(fexcore.TableKit, "get_unique_column_name", staticmethod(unique))
    t = fexcore.UnoMap(np.sqrt, datatypes=["float"]).fit(X, 0, col_names=names, col_dtypes=dtypes)
    t.transform(X)
    assert t.new_column_names_ == ["sqrt(c0)!", "sqrt(c1)!"]
    # The names made so far in the call come first, then the input names.
    assert seen == [names, ["sqrt(c0)!"] + names]


def _false(col):
    return False


def _np_false(col):
    return np.False_


def _none(col):
    return None


@pytest.mark.parametrize("constraint, kept", [(_false, []), (_np_false, [0, 1]), (_none, [0, 1])])
def test_only_the_false_object_rejects(constraint, kept):
    X, names, dtypes = frame(2)
    t = fexcore.UnoMap(np.sqrt, datatypes=["numeric"], feat_constraints=[constraint])
    assert t.fit(X, 0, col_names=names, col_dtypes=dtypes).colids_ == kept


def test_dtype_test_comes_before_constraints_and_cache_skips_the_probe(search_graph):
    X, names, _ = frame(3)
    dtypes = ["float64", "object", "float64"]
    calls = []

    def is_big(col):
        calls.append(col.copy())
        return False

    g = search_graph(cache={("is_big", "c0"): True})
    t = fexcore.UnoMap(np.sqrt, datatypes=["float"], feat_constraints=[is_big], tgraph=g)
    t.fit(X, 0, col_names=names, col_dtypes=dtypes)
    assert t.colids_ == [0]
    # c0 came from the cache; c1 never reached the constraint (dtype); c2 was probed once and cached,
    # the later checks of c2 were answered by the cache.
    assert len(calls) == 1 and np.array_equal(calls[0], X[:, 2])
    assert g.added == [("is_big", "c2")]


@pytest.mark.parametrize("constraint, kept", [
    (lambda col: np.False_, [0, 1]),     # only the False object itself rejects
    (colprobe.is_positive, []),
])
def test_constraint_rejects_only_the_false_object(constraint, kept):
    X = -np.ones((4, 2))
    t = fexcore.UnoMap(np.log, datatypes=["float"], feat_constraints=[constraint])
    t.fit(X, 0, col_names=["a", "b"], col_dtypes=[X.dtype] * 2)
    assert t.colids_ == kept


def test_longer_name_list_aligns_the_space_to_the_end(search_graph):
    X, _, dtypes = frame(2)
    seen = []

    def record(col):
        return True

    class Spy(search_graph):
        def fcache_contains_key(self, fc, col):
            seen.append(col)
            return False

    t = fexcore.UnoMap(np.sqrt, datatypes=["float"], feat_constraints=[record], tgraph=Spy())
    space = t.get_candidates_space_descriptor(X, ["x", "a", "b"], dtypes)
    assert seen == ["a", "b"] and space.get_size() == 2
    seen.clear()
    t.get_candidates(X, ["x", "a", "b"], dtypes)
    assert seen[:2] == ["x", "a"]


@pytest.mark.parametrize("cap, expected", [(3, 3), (10, 10), (12, 10), (3.0, 10), (np.int64(3), 10), (None, 10)])
def test_seeded_cap(cap, expected, search_graph):
    X, names, dtypes = frame(10)
    fit = lambda: fexcore.UnoMap(np.sqrt, datatypes=["float"], tgraph=search_graph(cap=cap)).fit(
        X, 0, col_names=names, col_dtypes=dtypes).colids_
    a, b = fit(), fit()
    assert len(a) == expected and a == sorted(a) and a == b
    assert len(set(a)) == expected


def test_apply_all_false(caplog):
    X, names, dtypes = frame(2)
    t = fexcore.UnoMap(fexbits.cube, datatypes=["int"], apply_all=False)
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        assert t.fit(X, 0, col_names=names, col_dtypes=dtypes) is None
        assert t.transform(X) is None
    assert [r.getMessage() for r in caplog.records] == [
        "More columns than 1 provided for apply_all in transform cube",
        " More than admissible number of columns provided for transform with apply_all=False for transform cube",
    ]
    one = X[:, :1]
    t.fit(one, 0, col_names=["z"], col_dtypes=["object"])  # no dtype nor constraint test on this path
    assert t.colids_ == [0]
    t.transform(one)
    assert t.new_column_names_ == ["cube(z)"]


def test_no_eligible_column():
    X, names, _ = frame(2)
    t = fexcore.UnoMap(np.sqrt, datatypes=["int"]).fit(X, 0, col_names=names, col_dtypes=[X.dtype] * 2)
    assert t.colids_ == []
    assert t.transform(X) is X
    empty = t.transform(X, return_new_cols_only=True)
    assert empty.shape == (5, 0) and empty.dtype == np.float32
    assert t.new_column_names_ == [] and t.new_column_as_json_objects_ == []


def test_constructor_defaults_and_errors():
    t = fexcore.UnoMap(np.sqrt)
    assert t.name == "sqrt" and t.feat_constraints == []
    assert re.fullmatch(r"UnoMap-sqrt_[0-9a-f-]{36}", t.uid) and t.long_name == t.uid
    assert isinstance(t, fexcore.CorvaneTransformer)
    with pytest.raises(TypeError):  # no datatypes: nothing is substituted
        t.fit(np.zeros((2, 1)), 0, col_names=["a"], col_dtypes=["float64"])
    t.datatypes = ["float"]
    with pytest.raises(AssertionError):
        t.fit(np.zeros((2, 1)), 0, col_names=["a"], col_dtypes=["float64"]).transform([[1.0], [2.0]])
    with pytest.raises(TypeError):  # no dtypes anywhere
        fexcore.UnoMap(np.sqrt, datatypes=["float"]).fit(np.zeros((2, 2)), 0, col_names=["a", "b"])


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_pool_and_loop_agree(method, monkeypatch, search_graph):
    X, names, dtypes = frame(4, rows=50)
    X[3, 1] = -1.0
    t = fexcore.UnoMap(np.log, datatypes=["float"], feat_constraints=[_np_false], tgraph=search_graph())
    t.fit(X, 0, col_names=names, col_dtypes=dtypes)
    looped = t.transform(X)
    loop_attrs = (t.new_column_names_, t.new_column_dtypes_, t.new_column_as_json_objects_)
    monkeypatch.setattr(fexcore, "multiprocessing", multiprocessing.get_context(method))
    t.tgraph = types.SimpleNamespace(multiprocessing=True, max_feature_generate_one_node=None)
    pooled = t.transform(X, n_jobs=2)
    np.testing.assert_array_equal(pooled, looped)
    assert pooled.dtype == looped.dtype
    assert (t.new_column_names_, t.new_column_dtypes_, t.new_column_as_json_objects_) == loop_attrs


def test_pool_error_reaches_the_caller():
    X, names, dtypes = frame(2)
    t = fexcore.UnoMap(np.sqrt, datatypes=["float"]).fit(X, 0, col_names=names, col_dtypes=dtypes)
    t.fun = np.char.upper  # fails on float input
    t.tgraph = types.SimpleNamespace(multiprocessing=True)
    with pytest.raises(Exception):
        t.transform(X)
    assert not hasattr(t, "new_column_names_")


def _column_by_column(X, colids, fun):
    cols = []
    for j in colids:
        c = np.asarray(fun(X[:, j]))[:, None]
        if c.dtype.kind == "f":
            c[~np.isfinite(c)] = 0
        cols.append(c)
    return np.concatenate([X] + cols, axis=1)


@pytest.mark.parametrize("fun", [np.sqrt, np.log, np.exp, np.tanh, np.reciprocal, np.isnan, np.cbrt])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("cap", [None, 4])
def test_a_ufunc_gives_the_columns_of_a_call_per_column(fun, dtype, cap, search_graph):
    X = (np.random.default_rng(3).normal(size=(40, 7)) * 50).astype(dtype)
    X[0, 0], X[1, 1] = 0, np.inf
    names = [f"c{i}" for i in range(7)]
    t = fexcore.UnoMap(fun, datatypes=["numeric"], tgraph=search_graph(cap=cap) if cap else None)
    t.fit(X, None, col_names=names, col_dtypes=[X.dtype] * 7)
    out = t.transform(X)
    expected = _column_by_column(X, t.colids_, fun)
    assert out.dtype == expected.dtype
    np.testing.assert_array_equal(out, expected)
    assert t.new_column_dtypes_ == [fun(X[:, j]).dtype for j in t.colids_]


def test_an_overridden_exec_tr_is_still_called_per_column():
    calls = []

    class Traced(fexcore.UnoMap):
        def exec_tr(self, colid, df_):
            calls.append(colid)
            return super().exec_tr(colid, df_)

    X, names, dtypes = frame(ncols=3)
    t = Traced(np.abs, datatypes=["float"]).fit(X, None, col_names=names, col_dtypes=dtypes)
    np.testing.assert_array_equal(t.transform(X), _column_by_column(X, [0, 1, 2], np.abs))
    assert calls == [0, 1, 2]
