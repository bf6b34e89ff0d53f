"""FreeMap exported to ONNX: binning, group-by aggregates and NXOR, against the Python transform."""
import numpy as np
import pytest
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, Int64TensorType
from skl2onnx.proto import onnx_proto
from sklearn.preprocessing import KBinsDiscretizer

from tabrix.corvane.transforms import fexaddons, fexcore
from tabrix.onnx_converters.corvane import freemap

from ..ortrun import graph_inputs
from .conftest import CLEAN, OPSET

DOUBLE, FLOAT, INT64 = (onnx_proto.TensorProto.DOUBLE, onnx_proto.TensorProto.FLOAT, onnx_proto.TensorProto.INT64)
GROUP_BYS = [fexaddons.GroupByMean, fexaddons.GroupByStd, fexaddons.GroupByMedian, fexaddons.GroupByMin,
             fexaddons.GroupByMax]


def data(dtype, rows=60, seed=0):
    """Columns 0 and 2 are group keys, 1 and 3 values."""
    rng = np.random.default_rng(seed)
    return np.column_stack([rng.integers(0, 5, rows), rng.normal(size=rows) * 10, rng.integers(-2, 2, rows),
                            rng.normal(size=rows)]).astype(dtype)


def fitted(fun, candidates, X):
    """A FreeMap fitted on X, keeping the given candidates (with their fitted objects) in the given order."""
    arity = len(candidates[0]) if candidates else 2
    t = fexcore.FreeMap(fun, "f", arity, [["numeric"]] * arity, [[]] * arity)
    t.fit(X, None, col_names=[f"c{j}" for j in range(X.shape[1])], col_dtypes=[X.dtype] * X.shape[1])
    by = {tuple(c): o for c, o in zip(t.candidates_, t.tobjects_)}
    t.candidates_ = [tuple(c) for c in candidates]
    t.tobjects_ = [by[c] for c in t.candidates_]
    return t


def test_registered_under_its_alias():
    assert get_model_alias(fexcore.FreeMap) == "TabrixFreeMap" and freemap.transformer is fexcore.FreeMap


@pytest.mark.parametrize("input_type, out_type, element, op_type, dtype", [
    (FloatTensorType, FloatTensorType, FLOAT, "CustomFreeMapGroupByMapping_float32", np.float32),
    (DoubleTensorType, DoubleTensorType, DOUBLE, "CustomFreeMapGroupByMapping_float64", np.float64),
    (Int64TensorType, DoubleTensorType, DOUBLE, "CustomFreeMapGroupByMapping_float64", np.float64),
])
def test_group_by_graph_piece(convert_on_fakes, input_type, out_type, element, op_type, dtype):
    X = data(np.float64)
    t = fitted(fexaddons.GroupByMean, [(0, 3)], X)
    r = convert_on_fakes(freemap, "freemap", t, [input_type([None, 5])])
    assert type(r.out.type) is out_type and r.out.type.shape == [None, 6]
    cast = input_type is not out_type  # an input already of the computing type is its own join
    kinds = [n.op_type for n in r.nodes]
    assert kinds == ["Cast"] * cast + ["Gather", "Gather", op_type, *CLEAN, "Concat"]
    joined = r.nodes[0].outputs[0] if cast else "in0"
    if cast:
        assert r.nodes[0].attrs["to"] == element
    assert r.nodes[cast].inputs[0] == joined
    assert r.initializers["idx_(0, 3)"] == (INT64, [2], [0, 3])
    assert r.initializers["idx_1_"] == (INT64, [1], [0])
    table_type, dims, values = r.initializers["aggs_"]
    expected = t.tobjects_[0].aggs.reset_index().to_numpy(dtype)
    assert table_type == element and dims == list(expected.shape) and dims[1] == 2
    np.testing.assert_array_equal(np.array(values, dtype).reshape(dims), expected)
    mapping = r.nodes[cast + 2]
    assert mapping.domain == "ai.onnx.contrib" and mapping.version == 1 and mapping.name == "CustomMapping"
    assert mapping.inputs[1] == "aggs_" and mapping.outputs == ["co_output_"]
    assert "co_output_" in r.nodes[cast + 3].inputs  # the clean-up reads the mapping, not "fun_output_"
    final = r.nodes[-1]
    assert final.inputs == [joined, r.nodes[-2].outputs[0]] and final.outputs == ["out"]
    assert final.name == "ConcatOriginalPlusFun"
    assert ("declare", "col_(0, 3)") in r.log and ("declare", "col_1_") in r.log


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
def test_graph_equals_python_transform(run_onnx, fun, candidates, dtype):
    X = data(dtype)
    t = fitted(fun, candidates, X)
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), X)
    expected = t.transform(X)
    assert got.dtype == dtype and got.shape == expected.shape
    np.testing.assert_allclose(got, expected, rtol=1e-6 if dtype == np.float32 else 1e-12)


def test_one_row_groups_have_a_nan_deviation_that_becomes_zero(run_onnx):
    X = np.array([[1, 5.0], [1, 7.0], [2, 3.0]])
    t = fitted(fexaddons.GroupByStd, [(0, 1)], X)
    assert np.isnan(t.tobjects_[0].aggs[2])
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), X)
    np.testing.assert_allclose(got[:, 2], [np.std([5, 7], ddof=1)] * 2 + [0.0])
    np.testing.assert_allclose(got, t.transform(X))


def test_keys_unseen_at_fit_give_zero_where_python_raises(run_onnx):
    X = np.array([[1, 10.0], [3, 30.0], [5, 50.0]])
    t = fitted(fexaddons.GroupByMean, [(0, 1)], X)
    new = np.array([[1, 0.0], [2, 0.0], [0, 0.0], [6, 0.0], [np.nan, 0.0], [5, 0.0]])
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), new)
    np.testing.assert_array_equal(got[:, 2], [10, 0, 0, 0, 0, 50])
    with pytest.raises(KeyError):
        t.transform(new)


def test_two_inputs_are_cast_and_joined(run_onnx):
    X = data(np.float64)
    t = fitted(fexaddons.GroupByMax, [(2, 3)], X)
    onx = to_onnx(t, [("a", DoubleTensorType([None, 3])), ("b", Int64TensorType([None, 1]))], target_opset=OPSET)
    assert onx.graph.output[0].type.tensor_type.shape.dim[1].dim_value == 5
    right = np.round(X[:, 3:] * 10).astype(np.int64)
    (got,) = run_onnx(onx, X[:, :3], right)
    joined = np.hstack([X[:, :3], right.astype(np.float64)])
    np.testing.assert_allclose(got, t.transform(joined))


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


# A key column and a value column of each element type, the values near the float32 limits.
BLOCKS = {
    "f64": np.array([[1, 1e300], [2, 1.00000001], [1, -1e-310], [2, -1.5e24]]),
    "f32": np.array([[1, 3.4e38], [2, 1.00000001], [1, -1e-40], [2, -2.5]], dtype=np.float32),
    "i64": np.array([[1, 2**62 + 1], [2, -1466], [1, 7], [2, 0]]),
}


@pytest.mark.parametrize("kinds", [["f32", "f32"], ["f64", "f64"], ["i64", "i64"], ["f32", "f64"], ["f64", "f32"],
                                   ["i64", "f64"], ["i64", "f32"]], ids="+".join)
@pytest.mark.parametrize("fun, candidates", [
    (fexaddons.NXOR, [(0, 3), (2, 1)]),
    (fexaddons.GroupByMean, [(0, 3), (2, 1)]),
    # skl2onnx's binning compares in float32, so the keys are binned, not the values
    (KBinsDiscretizer(n_bins=2, encode="ordinal", strategy="uniform"), [(0,), (2,)]),
], ids=["NXOR", "GroupByMean", "KBins"])
def test_joined_inputs_run_as_the_python_transform_of_the_joined_array(run_onnx, fun, candidates, kinds):
    arrays = [BLOCKS[k] for k in kinds]
    joined = np.hstack(arrays)
    t = fitted(fun, candidates, joined)
    onx = to_onnx(t, graph_inputs(arrays)[0], target_opset=OPSET)
    (got,) = run_onnx(onx, *arrays)
    expected = t.transform(joined)
    # the joined columns pass exactly; float32 inputs alone compute in float32
    np.testing.assert_array_equal(got[:, :4], expected[:, :4])
    np.testing.assert_allclose(got[:, 4:], expected[:, 4:], rtol=1e-6 if got.dtype == np.float32 else 1e-12)
    assert got.dtype == (np.float32 if joined.dtype == np.float32 else np.float64)
