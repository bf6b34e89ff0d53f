import os
import subprocess
import sys
import textwrap
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.cluster import FeatureAgglomeration
from sklearn.decomposition import PCA, FastICA
from sklearn.kernel_approximation import Nystroem
from sklearn.preprocessing import KBinsDiscretizer, MinMaxScaler, OneHotEncoder, StandardScaler

from tabrix.corvane.transforms import fexaddons, fexbits, fexcore
from tabrix.corvane.transforms.estbridge import CorvaneTransformer
from tabrix.corvane.transforms.fexcore import TransformBase
from tabrix.utils import colprobe

NN, NC, POS = colprobe.is_non_negative, colprobe.is_not_categorical, colprobe.is_positive
CAT, U80 = colprobe.is_categorical, colprobe.is_lt80pc_unique_int

UNOMAP_ROWS = [
    ("sqrt", np.sqrt, "numeric", [NN, NC]),
    ("log", np.log, "numeric", [POS, NC]),
    ("exp", np.exp, "numeric", [NC]),
    ("round", np.rint, "numeric", [NC]),
    ("square", np.square, "numeric", [NC]),
    ("cube", fexbits.cube, "numeric", [NC]),
    ("cbrt", np.cbrt, "numeric", [NC]),
    ("tanh", np.tanh, "float", [NC]),
    ("sin", np.sin, "float", [NC]),
    ("cos", np.cos, "float", [NC]),
    ("tan", np.tan, "float", [NC]),
    ("abs", np.absolute, "numeric", [NC]),
    ("sigmoid", fexbits.sigmoid, "numeric", [NC]),
]

UNOFIT_ROWS = [
    ("freq", fexaddons.Frequency, "int", [U80]),
    ("onehot", OneHotEncoder, "int", [CAT, POS]),
    ("stdscaler", StandardScaler, "numeric", [NC]),
    ("minmaxscaler", MinMaxScaler, "numeric", [NC]),
]

DUOMAP_ROWS = [
    ("product", np.multiply),
    ("sum", np.add),
    ("diff", np.subtract),
    ("min", np.fmin),
    ("max", np.fmax),
    ("divide", np.true_divide),
]

GROUP_ROWS = [
    ("groupbymean", fexaddons.GroupByMean),
    ("groupbystd", fexaddons.GroupByStd),
    ("groupbymin", fexaddons.GroupByMin),
    ("groupbymax", fexaddons.GroupByMax),
    ("groupbymedian", fexaddons.GroupByMedian),
]

WHOLEMAP_INSTANCES = [
    ("pca", PCA, {}),
    ("ica", FastICA, {}),
    ("nystroem", Nystroem, {"n_components": 10}),
    ("featureagglomeration", FeatureAgglomeration, {}),
]

ALL_NAMES = (
    [r[0] for r in UNOMAP_ROWS]
    + [r[0] for r in UNOFIT_ROWS]
    + [r[0] for r in DUOMAP_ROWS]
    + [r[0] for r in GROUP_ROWS]
    + [r[0] for r in WHOLEMAP_INSTANCES]
    + ["nxor", "binning", "clusterdbscan", "isoforestanomaly"]
)

GRAPH = object()


def changed_params(estimator, cls):
    """Parameters that differ from a default instance of the class."""
    defaults = cls().get_params()
    return {k: v for k, v in estimator.get_params().items() if defaults[k] != v}


@pytest.mark.parametrize("name, fun, types, constraints", UNOMAP_ROWS)
def test_unomap_rows(name, fun, types, constraints):
    t = TransformBase.GetTransformObj(name, GRAPH, False)
    assert type(t) is fexcore.UnoMap
    assert t.fun is fun and t.name == name
    assert t.datatypes == [types]
    assert t.feat_constraints == constraints
    assert t.tgraph is GRAPH and t.apply_all is False


@pytest.mark.parametrize("name, cls, types, constraints", UNOFIT_ROWS)
def test_unofit_rows(name, cls, types, constraints):
    t = TransformBase.GetTransformObj(name, GRAPH, False)
    assert type(t) is fexcore.UnoFit
    assert t.tans_class is cls and t.name == name
    assert t.datatypes == [types] and t.feat_constraints == constraints
    assert t.tgraph is GRAPH and t.apply_all is False


@pytest.mark.parametrize("name, fun", DUOMAP_ROWS)
def test_duomap_rows(name, fun):
    t = TransformBase.GetTransformObj(name, GRAPH, False)
    assert type(t) is fexcore.DuoMap
    params = t.get_params()
    assert params["fun"] is fun and params["name"] == name
    assert params["datatypes1"] == ["numeric"] and params["datatypes2"] == ["numeric"]
    assert params["feat_constraints1"] == [NC] and params["feat_constraints2"] == [NC]
    assert params["tgraph"] is GRAPH and params["apply_all"] is False


@pytest.mark.parametrize("name, cls", GROUP_ROWS + [("nxor", fexaddons.NXOR)])
def test_freemap_pair_rows(name, cls):
    t = TransformBase.GetTransformObj(name, GRAPH, False)
    assert type(t) is fexcore.FreeMap
    assert t.fun is cls and t.name == name and t.arg_count == 2
    assert t.transform_type == "B"
    first = "numeric" if name == "nxor" else "int"
    assert t.datatypes_list == [[first], ["numeric"]]
    assert t.feat_constraints_list == [[NC if name == "nxor" else U80], [NC]]
    assert t.tgraph is GRAPH and t.apply_all is False


def test_binning_row_gets_a_new_discretizer_per_call():
    a = TransformBase.GetTransformObj("binning", GRAPH, False)
    b = TransformBase.GetTransformObj("binning", GRAPH, False)
    for t in (a, b):
        assert type(t) is fexcore.FreeMap and t.arg_count == 1 and t.name == "binning"
        assert type(t.fun) is KBinsDiscretizer
        assert changed_params(t.fun, KBinsDiscretizer) == {"n_bins": 10, "encode": "ordinal", "strategy": "uniform"}
        assert t.datatypes_list == [["numeric"]] and t.feat_constraints_list == [[NC]]
        assert t.tgraph is GRAPH and t.apply_all is False
        assert not hasattr(t.fun, "bin_edges_")
    assert a.fun is not b.fun


@pytest.mark.parametrize("name, cls, params", WHOLEMAP_INSTANCES)
def test_wholemap_instance_rows(name, cls, params):
    a = TransformBase.GetTransformObj(name)
    b = TransformBase.GetTransformObj(name)
    assert type(a) is fexcore.WholeMap and a.name == name
    assert type(a.tans_class) is cls
    assert changed_params(a.tans_class, cls) == params
    assert a.tans_class is not b.tans_class
    assert a.tgraph is None and a.apply_all is True


@pytest.mark.parametrize(
    "name, cls", [("clusterdbscan", fexaddons.ClusterDBSCAN), ("isoforestanomaly", fexaddons.IsolationForestAnomaly)]
)
def test_wholemap_class_rows(name, cls):
    t = TransformBase.GetTransformObj(name)
    assert type(t) is fexcore.WholeMap and t.tans_class is cls and t.name == name


def test_every_name_builds_a_fresh_object():
    assert len(set(ALL_NAMES)) == 36
    for name in ALL_NAMES:
        a, b = TransformBase.GetTransformObj(name), TransformBase.GetTransformObj(name)
        assert a is not b and isinstance(a, CorvaneTransformer)


@pytest.mark.parametrize("name", ["Sqrt", "SQRT", "", " sqrt", "sqrt ", None, 3, 1.5, ("sqrt",), "\udcff"])
def test_unknown_names_give_none(name):
    assert TransformBase.GetTransformObj(name) is None


def test_string_subclass_names_a_transform():
    t = TransformBase.GetTransformObj(np.str_("sqrt"))
    assert type(t) is fexcore.UnoMap and t.fun is np.sqrt


def run_isolated(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env)


def test_addons_are_imported_by_the_registry_only():
    result = run_isolated(
        """
        import sys
        sys.modules["tabrix.corvane.transforms.fexaddons"] = None   # importing it now fails
        from tabrix.corvane.transforms import fexcore
        names = ["NXOR", "ClusterDBSCAN", "Frequency", "GroupByMean", "IsolationForestAnomaly"]
        assert not any(hasattr(fexcore, n) for n in names)
        for name in ["sqrt", "nonsense", None]:
            try:
                fexcore.TransformBase.GetTransformObj(name)
            except ImportError:
                pass
            else:
                raise SystemExit("no ImportError for %r" % (name,))
        del sys.modules["tabrix.corvane.transforms.fexaddons"]
        assert type(fexcore.TransformBase.GetTransformObj("freq")).__name__ == "UnoFit"
        assert not hasattr(fexcore, "Frequency")
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


@pytest.mark.parametrize("missing", [["NXOR"], ["IsolationForestAnomaly"], ["Frequency", "GroupByStd"]])
@pytest.mark.parametrize("name", ["sqrt", "pca", "nonsense"])
def test_a_missing_addon_class_fails_like_a_from_import(missing, name, monkeypatch):
    stub = types.ModuleType(fexaddons.__name__)
    for attr in ["NXOR", "ClusterDBSCAN", "Frequency", "GroupByMax", "GroupByMean", "GroupByMedian", "GroupByMin",
                 "GroupByStd", "IsolationForestAnomaly"]:  # fmt: skip
        if attr not in missing:
            setattr(stub, attr, getattr(fexaddons, attr))
    monkeypatch.setitem(sys.modules, fexaddons.__name__, stub)
    with pytest.raises(ImportError, match=f"cannot import name '{missing[0]}' from '{fexaddons.__name__}'"):
        TransformBase.GetTransformObj(name)


# --- name lists ----------------------------------------------------------

FULL = [
    "sqrt", "log", "round", "square", "cbrt", "sin", "cos", "tan", "abs", "sigmoid", "freq", "product", "max",
    "diff", "sum", "divide", "stdscaler", "minmaxscaler", "pca", "groupbymean", "groupbystd", "groupbymin",
    "groupbymax", "groupbymedian", "nxor", "cube", "nystroem", "featureagglomeration", "binning", "clusterdbscan",
    "isoforestanomaly",
]  # fmt: skip


@pytest.mark.parametrize(
    "method, expected",
    [
        ("GetAllTransformNames", FULL),
        ("GetAllUnaryTransformNames",
         ["sqrt", "log", "round", "square", "cbrt", "tanh", "sin", "cos", "tan", "abs", "sigmoid", "freq"]),
        ("GetAllBinaryTransformNames",
         ["product", "min", "max", "diff", "sum", "divide", "groupbystd", "groupbymean", "groupbymin",
          "groupbymax", "groupbymedian"]),
        ("GetCommutativeTransformNames", ["product", "min", "max", "sum"]),
    ],
)  # fmt: skip
def test_name_lists_are_fresh_and_ordered(method, expected):
    first = getattr(TransformBase, method)()
    assert first == expected
    first.append("x")
    first.sort()
    assert getattr(TransformBase, method)() == expected


def test_every_listed_name_is_built_by_the_registry():
    listed = set(FULL) | set(TransformBase.GetAllUnaryTransformNames()) | set(TransformBase.GetAllBinaryTransformNames())
    assert listed <= set(ALL_NAMES)
    assert set(ALL_NAMES) - listed == {"exp", "onehot", "ica"}


@pytest.mark.parametrize(
    "given, expected",
    [
        (["sqrt", "sqrt", "tanh", "foo", "bar", "log"], {"sqrt", "log"}),
        ("sqrt", set()),
        ([], set()),
        (["min", "tanh", "exp", "onehot", "ica"], set()),
        (("pca", 3, None, "pca", "binning"), {"pca", "binning"}),
        ({"nxor": 1, "Nxor": 2}, {"nxor"}),
    ],
)
def test_validated_transform_names(given, expected):
    before = list(given) if not isinstance(given, str) else given
    kept = TransformBase.ValidatedTransformNames(given)
    assert isinstance(kept, list) and len(kept) == len(set(kept)) and set(kept) == expected
    assert (list(given) if not isinstance(given, str) else given) == before


def test_validated_transform_names_rejects_unhashable_values():
    with pytest.raises(TypeError):
        TransformBase.ValidatedTransformNames(["sqrt", ["log"]])


# --- module set-up -------------------------------------------------------

GENERATORS = ["SelA", "SelB", "SelC", "Relay", "IdlePass", "UnoMap", "DuoMap", "Sieve", "FreeMap", "UnoFit", "TB2",
              "WholeMap"]  # fmt: skip


def test_module_classes_and_bases():
    for name in GENERATORS:
        assert getattr(fexcore, name).__bases__ == (CorvaneTransformer,)
    for name in ["TransformBase", "TableKit", "DatasetS", "MakeDFReady"]:
        assert getattr(fexcore, name).__bases__ == (object,)
    assert not isinstance(TransformBase.__dict__["GetTransformObj"], classmethod)
    for name in ["Sieve", "FreeMap", "UnoFit", "TB2", "WholeMap", "TransformBase"]:
        cls = getattr(fexcore, name)
        assert cls.__module__ == "tabrix.corvane.transforms.fexcore" and cls.__qualname__ == name
    assert isinstance(fexcore.FreeMap.__dict__["get_df_from_tuple_of_series"], staticmethod)


def test_module_defines_its_names_in_order():
    own = ["JSON_FUNCTION_NAME_TOKEN", "JSON_PARAMETER_TOKEN", "JSON_TYPE_TOKEN", "JSON_TYPE_FEATURE_VALUE",
           "JSON_TYPE_FUNCTION_VALUE", "logger", "resolve_basic_datatypes", "AbstractCandidatesSpaceDescriptor",
           "SingletonCandidateSpaceDescriptor", "CandidatesSpaceDescriptor", "DatasetS", "MakeDFReady", "SelA",
           "SelB", "SelC", "Relay", "TableKit", "IdlePass", "UnoMap", "DuoMap", "Sieve", "FreeMap", "UnoFit", "TB2",
           "WholeMap", "TransformBase"]  # fmt: skip
    bound = list(vars(fexcore))
    assert [n for n in bound if n in own] == own
    assert bound[-1] == "TransformBase"


# --- the road: name -> object -> fit -> transform -> named, described columns

import pickle  # noqa: E402

from sklearn.base import clone  # noqa: E402


@pytest.fixture(scope="module")
def mixed():
    rs = np.random.RandomState(7)
    X = np.column_stack([
        np.exp(rs.normal(size=80)),        # positive float
        rs.normal(size=80) * 3,            # signed float
        (np.arange(80) % 4 + 1) * 1.0,     # integer key, four codes
        (np.arange(80) % 3 + 1) * 1.0,     # integer key, three codes: categorical
    ])  # fmt: skip
    names = ["pos", "signed", "key4", "key3"]
    dtypes = [np.dtype("float64")] * 2 + [np.dtype("int64")] * 2
    return X, names, dtypes


NONDETERMINISTIC = {"ica", "nystroem"}  # their estimators draw without a fixed seed


@pytest.mark.parametrize("name", ALL_NAMES)
def test_every_name_fits_transforms_pickles_and_clones(name, mixed):
    X, names, dtypes = mixed
    t = TransformBase.GetTransformObj(name)
    with np.errstate(all="ignore"):
        out = t.fit(X, None, names, dtypes).transform(X)
    assert out.shape[0] == 80 and np.isfinite(out.astype(float)).all()
    width = out.shape[1] - X.shape[1]
    assert len(t.new_column_names_) == len(t.new_column_dtypes_) == len(t.new_column_as_json_objects_) == width
    assert len(set(t.new_column_names_) | set(names)) == width + 4
    assert all(n.startswith(name) for n in t.new_column_names_)
    copy = pickle.loads(pickle.dumps(t))
    with np.errstate(all="ignore"):
        np.testing.assert_array_equal(copy.transform(X), out)
        again = clone(t).fit(X, None).transform(X)
    assert again.shape == out.shape
    if name not in NONDETERMINISTIC:
        np.testing.assert_allclose(again, out)


def test_generated_columns_feed_later_transforms(mixed):
    X, names, dtypes = mixed
    first = TransformBase.GetTransformObj("log").fit(X, None, names, dtypes)
    with np.errstate(invalid="ignore"):
        X1 = first.transform(X)
    names1 = names + first.new_column_names_
    jsons1 = first.col_as_json_objects_ + first.new_column_as_json_objects_
    # is_positive rejects the signed column
    assert first.new_column_names_ == ["log(pos)"]

    second = TransformBase.GetTransformObj("groupbymax")
    X2 = second.fit(X1, None, names1, dtypes + first.new_column_dtypes_, jsons1).transform(X1, return_new_cols_only=True)
    made = dict(zip(second.new_column_names_, second.new_column_as_json_objects_))
    desc = made["groupbymax(key4___log(pos)___)"]
    assert desc["parameter"][1] is jsons1[4]
    assert desc["parameter"][1]["parameter"][0] is jsons1[0]
    column = second.new_column_names_.index("groupbymax(key4___log(pos)___)")
    expected = pd.Series(np.log(X[:, 0])).groupby(X[:, 2]).transform("max").to_numpy()
    np.testing.assert_allclose(X2[:, column], expected)
