"""FreeMap exported to ONNX: binning, group-by aggregates and NXOR, against the Python transform."""
import numpy as np
import pytest
from onnx.helper import np_dtype_to_tensor_dtype
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, Int32TensorType, Int64TensorType
from skl2onnx.proto import onnx_proto
from sklearn.preprocessing import KBinsDiscretizer

from tabrix.corvane.transforms import fexaddons, fexcore
from tabrix.onnx_converters.corvane import freemap

from ..ortrun import graph_inputs, output_types, run_model
from .conftest import CLEAN, OPSET

DOUBLE, FLOAT, INT64 = (onnx_proto.TensorProto.DOUBLE, onnx_proto.TensorProto.FLOAT, onnx_proto.TensorProto.INT64)
GROUP_BYS = [fexaddons.GroupByMean, fexaddons.GroupByStd, fexaddons.GroupByMedian, fexaddons.GroupByMin,
             fexaddons.GroupByMax]
nan = np.nan


def data(dtype, rows=60, seed=0):
    """Columns 0 and 2 are group keys, 1 and 3 values."""
    rng = np.random.default_rng(seed)
    return np.column_stack([rng.integers(0, 5, rows), rng.normal(size=rows) * 10, rng.integers(-2, 2, rows),
                            rng.normal(size=rows)]).astype(dtype)


def fitted(fun, candidates, X):
    """A FreeMap fitted on X, keeping the given candidates (with their fitted objects) in the given order."""
    arity = len(candidates[0]) if candidates else 2
    t = fexcore.FreeMap(fun, "f", arity, [[X.dtype.name]] * arity, [[]] * arity)
    t.fit(X, None, col_names=[f"c{j}" for j in range(X.shape[1])], col_dtypes=[X.dtype] * X.shape[1])
    by = {tuple(c): o for c, o in zip(t.candidates_, t.tobjects_)}
    t.candidates_ = [tuple(c) for c in candidates]
    t.tobjects_ = [by[c] for c in t.candidates_]
    return t


def assert_graph_gives_the_python_transform(t, arrays):
    """The graph of t, fed the arrays as its inputs, declares and gives exactly Python's
    transform of the arrays side by side."""
    types, feeds = graph_inputs(arrays)
    model = to_onnx(t, types, target_opset=OPSET)
    (got,) = run_model(model, feeds)
    with np.errstate(over="ignore"):  # NXOR near the limits overflows to infinity, which becomes 0
        expected = t.transform(np.hstack(arrays))
    (declared,) = output_types(model).values()
    assert declared == (np_dtype_to_tensor_dtype(expected.dtype), [None, expected.shape[1]])
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


def test_registered_under_its_alias():
    assert get_model_alias(fexcore.FreeMap) == "TabrixFreeMap" and freemap.transformer is fexcore.FreeMap


@pytest.mark.parametrize("fit_dtype, input_type, out_type, table_dtype, element, op_type", [
    (np.float32, FloatTensorType, FloatTensorType, np.float32, FLOAT, "CustomFreeMapGroupByMapping_float32"),
    (np.float64, DoubleTensorType, DoubleTensorType, np.float64, DOUBLE, "CustomFreeMapGroupByMapping_float64"),
    # float32 keys against a double table: compared in double, as Python compares them
    (np.float64, FloatTensorType, DoubleTensorType, np.float64, DOUBLE, "CustomFreeMapGroupByMapping_float64"),
])
def test_float_key_graph_piece(convert_on_fakes, fit_dtype, input_type, out_type, table_dtype, element, op_type):
    t = fitted(fexaddons.GroupByMean, [(0, 3)], data(fit_dtype))
    r = convert_on_fakes(freemap, "freemap", t, [input_type([None, 5])])
    assert type(r.out.type) is out_type and r.out.type.shape == [None, 6]
    cast = input_type is not out_type
    kinds = [n.op_type for n in r.nodes]
    assert kinds == ["Cast"] * cast + ["Gather", "Gather"] + ["Cast"] * cast + [op_type, *CLEAN, "Concat"]
    assert r.initializers["idx_(0, 3)"] == (INT64, [2], [0, 3])
    assert r.initializers["idx_1_"] == (INT64, [1], [0])
    table_type, dims, values = r.initializers["aggs_"]
    expected = t.tobjects_[0].aggs.reset_index().to_numpy(table_dtype)
    assert table_type == element and dims == list(expected.shape) and dims[1] == 2
    np.testing.assert_array_equal(np.array(values).reshape(dims), expected)
    mapping = r.nodes[2 + 2 * cast]
    assert mapping.domain == "ai.onnx.contrib" and mapping.version == 1 and mapping.name == "CustomMapping"
    assert mapping.inputs == [r.nodes[1 + 2 * cast].outputs[0], "aggs_"] and mapping.outputs == ["co_output_"]
    assert "co_output_" in r.nodes[3 + 2 * cast].inputs
    final = r.nodes[-1]
    assert final.inputs == [r.nodes[0].outputs[0] if cast else "in0", r.nodes[-2].outputs[0]]
    assert final.outputs == ["out"] and final.name == "ConcatOriginalPlusFun"
    assert ("declare", "col_(0, 3)") in r.log and ("declare", "col_1_") in r.log


@pytest.mark.parametrize("fit_dtype, input_type, fun, out_type, table_type", [
    (np.int64, Int64TensorType, fexaddons.GroupByMin, Int64TensorType, INT64),
    # int32 keys widen to int64; the mean is double, so is the output
    (np.int32, Int32TensorType, fexaddons.GroupByMean, DoubleTensorType, DOUBLE),
])
def test_integer_key_graph_piece(convert_on_fakes, fit_dtype, input_type, fun, out_type, table_type):
    t = fitted(fun, [(0, 3)], data(fit_dtype))
    aggs = t.tobjects_[0].aggs
    r = convert_on_fakes(freemap, "freemap", t, [input_type([None, 5])])
    assert type(r.out.type) is out_type and r.out.type.shape == [None, 6]
    widened = input_type is Int32TensorType
    kinds = [n.op_type for n in r.nodes]
    assert kinds == (["Cast"] * widened + ["Gather", "Gather"] + ["Cast"] * widened
                     + ["LabelEncoder", "Gather", *CLEAN, "Concat"])
    encoder, lookup = r.nodes[-3 - len(CLEAN):-1 - len(CLEAN)]
    assert encoder.domain == "ai.onnx.ml" and encoder.version == 2
    assert encoder.attrs == {"keys_int64s": aggs.index.tolist(), "values_int64s": list(range(len(aggs))),
                             "default_int64": len(aggs)}
    # one past the last aggregate, the 0 of a key fit never saw
    assert r.initializers["aggs_"] == (table_type, [len(aggs) + 1], aggs.tolist() + [0])
    assert lookup.inputs == ["aggs_", encoder.outputs[0]] and lookup.attrs == {"axis": 0}


def test_nxor_graph_piece(convert_on_fakes):
    X = data(np.float64)
    t = fitted(fexaddons.NXOR, [(2, 1)], X)
    r = convert_on_fakes(freemap, "freemap", t, [DoubleTensorType([None, 4])])
    kinds = [n.op_type for n in r.nodes]
    assert kinds[:6] == ["Gather", "Gather", "Gather", "Sub", "Sub", "Mul"]
    assert r.initializers["idx_(2, 1)"] == (INT64, [2], [2, 1])
    assert r.initializers["idx_2_"] == (INT64, [1], [1])
    assert r.initializers["sub_1"] == (DOUBLE, [], [t.tobjects_[0].m1])
    assert r.initializers["sub_2"] == (DOUBLE, [], [t.tobjects_[0].m2])
    assert r.nodes[0].inputs[0] == "in0" and r.nodes[5].outputs == ["fun_output_(2, 1)"]
    # names asked and pieces added, in order, up to the clean-up step
    gathers = [step for i in (1, 2) for step in [
        ("var", f"idx_{i}_"), ("init", f"idx_{i}_"), ("declare", f"col_{i}_"), ("var", f"col_{i}_"),
        ("op", f"GatherCol{i}"), ("node", "Gather")]]
    subs = [step for i in (1, 2) for step in [
        ("var", f"sub_{i}"), ("init", f"sub_{i}"), ("var", f"sub_{i}_output_"), ("op", f"Sub_{i}"), ("node", "Sub")]]
    assert r.log[:r.log.index(("op", "Mul")) + 2] == [
        ("var", "idx_(2, 1)"), ("init", "idx_(2, 1)"), ("declare", "col_(2, 1)"), ("var", "col_(2, 1)"),
        ("op", "GatherColumn"), ("node", "Gather"), ("var", "fun_output_(2, 1)"),
        *gathers, *subs, ("op", "Mul"), ("node", "Mul")]
    assert r.log[-2:] == [("op", "ConcatOriginalPlusFun"), ("node", "Concat")]


def test_an_unfitted_freemap_is_refused_as_python_refuses_it():
    t = fexcore.FreeMap(fexaddons.NXOR, None, 2, [["numeric"]] * 2, [[]] * 2)
    with pytest.raises(AttributeError, match="'FreeMap' object has no attribute"):
        t.transform(np.zeros((1, 2)))
    # scikit-learn's NotFittedError is an AttributeError that names the class
    with pytest.raises(AttributeError, match="^This FreeMap instance is not fitted yet"):
        to_onnx(t, [("x", DoubleTensorType([None, 2]))], target_opset=OPSET)


def test_no_candidates_passes_the_joined_inputs(convert_on_fakes):
    t = fitted(fexaddons.NXOR, [], data(np.float64))
    r = convert_on_fakes(freemap, "freemap", t, [DoubleTensorType([None, 3]), Int64TensorType([None, 2])])
    assert [n.op_type for n in r.nodes] == ["Cast", "Concat", "Concat"]
    assert r.nodes[0].inputs == ["in1"] and r.nodes[1].inputs == ["in0", r.nodes[0].outputs[0]]
    assert r.out.type.shape == [None, 5] and r.nodes[-1].inputs == r.nodes[1].outputs


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize(
    "fun, candidates",
    [*[(g, [(0, 1), (2, 3), (0, 3)]) for g in GROUP_BYS],
     (fexaddons.NXOR, [(1, 3), (3, 0)]),
     (KBinsDiscretizer(n_bins=5, encode="ordinal", strategy="uniform"), [(1,), (3,)])],
    ids=lambda v: getattr(v, "__name__", None) if callable(v) and not isinstance(v, list) else None,
)
def test_graph_equals_python_transform(fun, candidates, dtype):
    X = data(dtype)
    assert_graph_gives_the_python_transform(fitted(fun, candidates, X), [X])


def test_one_row_groups_have_a_nan_deviation_that_becomes_zero(run_onnx):
    X = np.array([[1, 5.0], [1, 7.0], [2, 3.0]])
    t = fitted(fexaddons.GroupByStd, [(0, 1)], X)
    assert np.isnan(t.tobjects_[0].aggs[2])
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), X)
    np.testing.assert_array_equal(got[:, 2], [np.std([5, 7], ddof=1)] * 2 + [0.0])
    np.testing.assert_array_equal(got, t.transform(X))


@pytest.mark.parametrize("X, new", [
    (np.array([[1, 10.0], [3, 30.0], [5, 50.0]]), np.array([[1, 0.0], [2, 0], [0, 0], [6, 0], [nan, 0], [5, 0]])),
    (np.array([[1, 10], [3, 30], [5, 50]]), np.array([[1, 0], [2, 0], [0, 0], [6, 0], [-2**62, 0], [5, 0]])),
], ids=["float", "integer"])
def test_keys_unseen_at_fit_give_zero_where_python_raises(run_onnx, X, new):
    t = fitted(fexaddons.GroupByMean, [(0, 1)], X)
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), new)
    np.testing.assert_array_equal(got[:, 2], [10, 0, 0, 0, 0, 50])
    with pytest.raises(KeyError):
        t.transform(new)


def test_two_inputs_are_cast_and_joined():
    X = data(np.float64)
    t = fitted(fexaddons.GroupByMax, [(2, 3)], X)
    right = np.round(X[:, 3:] * 10).astype(np.int64)
    assert_graph_gives_the_python_transform(t, [X[:, :3], right])


def test_a_function_without_an_export_is_refused_before_any_node(convert_on_fakes):
    X = data(np.float64)
    t = fexcore.FreeMap(np.add, "add", 2, [["numeric"]] * 2, [[]] * 2)
    t.fit(X, None, col_names=list("abcd"), col_dtypes=[X.dtype] * 4)
    with pytest.raises(ValueError, match="^Unsupported function: <ufunc 'add'>$"):
        convert_on_fakes(freemap, "freemap", t, [DoubleTensorType([None, 4])])


def test_fewer_fitted_objects_than_candidates_is_refused(convert_on_fakes):
    t = fitted(fexaddons.NXOR, [(1, 3), (3, 0)], data(np.float64))
    t.tobjects_ = t.tobjects_[:1]
    with pytest.raises(ValueError, match="1 fitted objects for 2 candidates"):
        convert_on_fakes(freemap, "freemap", t, [DoubleTensorType([None, 4])])


BOOLS = np.array([[True, False], [False, True], [True, True]])


@pytest.mark.parametrize("fun, candidates, X, input_types, message", [
    # a bool key column is a mask to pandas: Python's transform fails on it
    (fexaddons.GroupByMean, [(0, 1)], BOOLS, [BOOLS], "FreeMap cannot export a group-by on keys of element type "
     "bool: Python's transform takes bool keys for a mask and cannot look them up"),
    (fexaddons.NXOR, [(0, 1)], data(np.float64), [np.zeros((1, 4), np.uint8)],
     "FreeMap cannot export an input of element type uint8"),
    (fexaddons.NXOR, [(0, 1)], data(np.float64), [np.array([["a"] * 4], object)],
     "FreeMap cannot export text inputs: its functions compute on numbers"),
    (fexaddons.NXOR, [(0, 1)], data(np.float64), [np.zeros((1, 2)), np.array([["a"] * 2], object)],
     "FreeMap cannot join text inputs with numeric inputs into one tensor"),
], ids=["bool keys", "uint8", "texts", "texts and numbers"])
def test_what_the_graph_cannot_give_is_refused_naming_freemap(fun, candidates, X, input_types, message):
    t = fitted(fun, candidates, X)
    with pytest.raises(ValueError, match=f"^{message}$"):
        to_onnx(t, graph_inputs(input_types)[0], target_opset=OPSET)


@pytest.mark.parametrize("fun, expected", [(fexaddons.GroupByMean, [15, 40, 15, 40, 6]),
                                           (fexaddons.GroupByMax, [20, 50, 20, 50, 6])])
def test_int64_keys_beyond_2_to_the_53_stay_apart(fun, expected):
    # 2**53 + 1 is the same double as 2**53: keys looked up as doubles merge the two groups
    X = np.array([[2**53, 10], [2**53 + 1, 30], [2**53, 20], [2**53 + 1, 50], [-2**62, 6]])
    t = fitted(fun, [(0, 1)], X)
    np.testing.assert_array_equal(t.transform(X)[:, 2], expected)
    assert_graph_gives_the_python_transform(t, [X])


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("fun", GROUP_BYS)
def test_missing_keys_find_their_own_group(fun, dtype):
    X = np.array([[nan, 2], [7, 1], [2, 6], [nan, 5], [7, 3], [nan, 11]], dtype)
    t = fitted(fun, [(0, 1)], X)
    assert_graph_gives_the_python_transform(t, [X])


# Keys (column 0, NaN among the float ones) and values (column 1) near the limits of each type.
LIMITS = {
    "bool": np.array([[True, False], [False, True], [True, True], [False, False], [True, True], [False, True]]),
    "int32": np.array([[2**31 - 1, -2**31], [-2**31, 2**31 - 1], [2**31 - 1, 7], [-2**31, -5], [0, 2**31 - 1],
                       [0, 3]], np.int32),
    "int64": np.array([[2**53, 2**62], [2**53 + 1, -2**62], [2**53, 2**53 + 1], [2**53 + 1, 3], [-2**62, 2**62],
                       [-2**62, 1]]),
    "float32": np.array([[nan, 3.4e38], [1.5, -3.4e38], [nan, 3.4e38], [1.5, 1.00000001], [-3.4e38, -1e-40],
                         [-3.4e38, 2.5]], np.float32),
    "float64": np.array([[nan, 1e300], [2.5, -1e300], [nan, 1e300], [2.5, 1e-310], [1e300, -1.5],
                         [1e300, 2**53 + 1]]),
}
JOINS = [[k] for k in LIMITS] + [["bool", "int32"], ["int32", "int64"], ["int64", "float32"], ["float32", "float64"],
                                 ["bool", "float32"], ["int32", "float32"], ["float64", "int64"]]


@pytest.mark.parametrize("fun, kinds", [
    pytest.param(fun, kinds, id=f"{fun.__name__}-{'+'.join(kinds)}")
    for fun in [*GROUP_BYS, fexaddons.NXOR] for kinds in JOINS
    if fun is fexaddons.NXOR or kinds != ["bool"]  # bool keys are refused
])
def test_every_element_type_and_join_gives_the_python_transform(fun, kinds):
    arrays = [LIMITS[k] for k in kinds]
    candidates = [(0, 1), (1, 0)] if len(arrays) == 1 else [(0, 3), (2, 1)]
    assert_graph_gives_the_python_transform(fitted(fun, candidates, np.hstack(arrays)), arrays)


# Values near the limits of each type: the bins are found in double, as Python finds them.
BINNABLE = {
    "bool": LIMITS["bool"][:4],
    "int32": np.array([[-2**31, 5], [2**31 - 1, -3], [0, 2**31 - 1], [7, 1]], np.int32),
    "int64": np.array([[2**62, 2**53 + 1], [-2**62, 3], [2**53, -5], [1, 2**53]]),
    "float32": np.array([[1.7e38, 1.5], [-1.6e38, -2.5], [1.00000001, 7.25], [-1e-40, 0.5]], np.float32),
    "float64": np.array([[1e300, 1.5], [-1e300, -2.5], [1e-310, 7.25], [2.5, 0.5]]),
}
FLOAT32_MAX = float(np.finfo(np.float32).max)


@pytest.mark.parametrize("kinds", JOINS, ids="+".join)
@pytest.mark.parametrize("binning", [
    KBinsDiscretizer(n_bins=3, encode="ordinal", strategy="uniform"),
    KBinsDiscretizer(n_bins=3, encode="onehot-dense", strategy="uniform"),
    # FreeMap hands the sparse one-hot on as a dense array
    KBinsDiscretizer(n_bins=3, encode="onehot", strategy="uniform"),
    KBinsDiscretizer(n_bins=3, encode="ordinal", strategy="uniform", dtype=np.float32),
    KBinsDiscretizer(n_bins=3, encode="ordinal", strategy="uniform", dtype=np.float64),
], ids=["ordinal", "onehot-dense", "onehot", "float32 bins", "float64 bins"])
def test_binning_of_every_element_type_and_join_gives_the_python_transform(binning, kinds):
    arrays = [BINNABLE[k] for k in kinds]
    if binning.dtype is np.float32:  # Python refuses doubles that become infinite in float32
        arrays = [a.clip(-FLOAT32_MAX, FLOAT32_MAX) if a.dtype == np.float64 else a for a in arrays]
    candidates = [(0,), (1,)] if len(arrays) == 1 else [(0,), (3,)]
    assert_graph_gives_the_python_transform(fitted(binning, candidates, np.hstack(arrays)), arrays)


def around_edges(t, dtype, extreme):
    """Rows to bin: in each column, every inner edge its binning holds, the values next to it in `dtype`, its
    float32 rounding and that rounding's neighbours, and +-extreme; other cells 0."""
    columns = []
    for candidate, kbins in zip(t.candidates_, t.tobjects_):
        for j, edges in zip(candidate, kbins.bin_edges_):
            inner = np.asarray(edges[1:-1], np.float64)
            rounded = inner.astype(np.float32)
            values = [inner, rounded.astype(np.float64), [extreme, -extreme]]
            for near in (inner.astype(dtype), rounded):
                values += [np.nextafter(near, np.inf), np.nextafter(near, -np.inf)]
            columns.append((j, np.concatenate(values).astype(dtype)))
    X = np.zeros((max(len(v) for _, v in columns), 3), dtype)
    for j, v in columns:
        X[:, j] = np.resize(v, len(X))
    return X


@pytest.mark.parametrize("strategy", ["uniform", "quantile", "kmeans"])
@pytest.mark.parametrize("encode", ["ordinal", "onehot-dense", "onehot"])
@pytest.mark.parametrize("dtype, bins_dtype, extreme", [
    (np.float64, None, 1e300),
    (np.float32, None, FLOAT32_MAX),
    # doubles read as float32 first, as Python reads them for a float32 binning
    (np.float64, np.float32, FLOAT32_MAX),
])
def test_bins_at_and_next_to_every_edge_are_pythons(strategy, encode, dtype, bins_dtype, extreme):
    rng = np.random.default_rng(1)
    X = np.column_stack([rng.normal(size=200) * 1e3, rng.exponential(size=200) / 3, rng.integers(0, 9, 200)])
    quantiles = {"quantile_method": "linear"} if strategy == "quantile" else {}  # edges between float32 values
    binning = KBinsDiscretizer(n_bins=5, encode=encode, strategy=strategy, dtype=bins_dtype, **quantiles)
    t = fitted(binning, [(0, 1), (2, 0)], X.astype(dtype))
    assert_graph_gives_the_python_transform(t, [around_edges(t, dtype, extreme)])


# An edge at 2**24 + 1, which float32 does not hold: the integers either side of it stay apart.
WIDE_INTEGERS = np.array([[0, 0], [2**25 + 2, 1], [2**24, 0], [2**24 + 1, 1], [2**24 + 2, 0], [2**24 + 3, 1],
                          [2**31 - 1, 0], [-2**31, 1]])


@pytest.mark.parametrize("X", [WIDE_INTEGERS.astype(np.int32), WIDE_INTEGERS, WIDE_INTEGERS[:, 1:] == 1],
                         ids=["int32", "int64", "bool"])
@pytest.mark.parametrize("binning", [
    KBinsDiscretizer(n_bins=2, encode="ordinal", strategy="uniform"),
    KBinsDiscretizer(n_bins=2, encode="onehot-dense", strategy="uniform"),
    KBinsDiscretizer(n_bins=2, encode="ordinal", strategy="uniform", dtype=np.float32),
], ids=["ordinal", "onehot-dense", "float32 bins"])
def test_integers_and_bools_are_binned_as_python_reads_them(binning, X):
    t = fitted(binning, [(0,)], X[:2])
    assert_graph_gives_the_python_transform(t, [X])


@pytest.mark.filterwarnings("ignore:Feature . is constant")
def test_constant_columns_have_one_bin():
    X = np.column_stack([np.full(4, 7.0), np.full(4, -2.0), [1.0, 2, 3, 4]])
    t = fitted(KBinsDiscretizer(n_bins=3, encode="onehot-dense", strategy="uniform"), [(0, 1), (0, 2)], X)
    assert [len(e) for k in t.tobjects_ for e in k.bin_edges_] == [2, 2, 2, 4]  # no inner edge but in column 2
    assert_graph_gives_the_python_transform(t, [np.array([[7.0, 0, 0.5], [-1e300, 1e300, 2.5], [1e300, 3, 4]])])


@pytest.mark.parametrize("dtype, bins_dtype, low, high", [
    (np.float64, None, -np.inf, np.inf),
    (np.float32, None, -np.inf, np.inf),
    (np.float64, np.float32, -1e300, 1e300),  # infinite in float32
])
def test_what_python_refuses_gets_the_first_or_the_last_bin(run_onnx, dtype, bins_dtype, low, high):
    X = np.array([[0.0], [3.0], [6.0]], dtype)
    t = fitted(KBinsDiscretizer(n_bins=3, encode="ordinal", strategy="uniform", dtype=bins_dtype), [(0,)], X)
    new = np.array([[nan], [low], [high]], dtype)
    for row in new:
        with pytest.raises(ValueError, match="Input X contains"), np.errstate(over="ignore"):
            t.transform(row[None])
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), new)
    np.testing.assert_array_equal(got[:, 1], [0, 0, 2])
