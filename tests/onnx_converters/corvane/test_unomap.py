"""UnoMap exported to ONNX: the graph piece the converter adds, and the graph run against the Python transform."""
import numpy as np
import pytest
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType
from skl2onnx.proto import onnx_proto

from tabrix.corvane.transforms import fexbits, fexcore
from tabrix.onnx_converters.corvane import unomap
from tests.onnx_converters.ortrun import convert, graph_inputs, output_types, run_model

from .conftest import CLEAN, OPSET

pytestmark = pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning", "ignore:divide by zero:RuntimeWarning",
                                        "ignore:overflow:RuntimeWarning")

DOUBLE, FLOAT, INT64 = (onnx_proto.TensorProto.DOUBLE, onnx_proto.TensorProto.FLOAT, onnx_proto.TensorProto.INT64)


def fitted(fun, colids, X=None):
    X = np.zeros((2, 4)) if X is None else X
    t = fexcore.UnoMap(fun, datatypes=["numeric"]).fit(X, None, col_names=[f"c{j}" for j in range(X.shape[1])],
                                                      col_dtypes=[X.dtype] * X.shape[1])
    t.colids_ = colids
    return t


def data(dtype, rows=7):
    X = np.random.default_rng(1).normal(scale=3, size=(rows, 4))
    X[0, :] = [0.0, -8.0, 1e-300, 800.0]  # zeros, negative cube roots, log(0), overflow of exp and cube
    return X.astype(dtype)


def test_registered_under_its_alias():
    assert get_model_alias(fexcore.UnoMap) == "TabrixUnoMap"
    assert unomap.transformer is fexcore.UnoMap


def test_sqrt_graph_piece_in_order(convert_on_fakes):
    r = convert_on_fakes(unomap, "unomap", fitted(np.sqrt, [2, 0]), [DoubleTensorType([None, 4])])
    assert isinstance(r.out.type, DoubleTensorType) and r.out.type.shape == [None, 6]
    assert r.initializers["col_idx_2"] == (INT64, [1], [2])
    assert r.initializers["col_idx_0"] == (INT64, [1], [0])
    kinds = [n.op_type for n in r.nodes]
    assert kinds == ["Gather", "Sqrt", *CLEAN, "Gather", "Sqrt", *CLEAN, "Concat"]
    hints = [h for kind, h in r.log if kind in ("var", "op")]
    assert hints[:5] == ["col_idx_2", "col_2", "GatherColumn", "fun_output", "Fun"]
    gather, concat = r.nodes[0], r.nodes[-1]
    assert gather.attrs == {"axis": 1} and gather.inputs == ["in0", "col_idx_2"]
    cleaned = [n.outputs[0] for n in r.nodes if n.op_type == "Where"]
    assert concat.inputs == ["in0", *cleaned]
    assert concat.outputs == ["out"] and concat.name == "ConcatTA" and concat.attrs == {"axis": 1}


@pytest.mark.parametrize(
    "fun, op_types, exponent",
    [
        (np.square, ["Pow"], 2.0),
        (fexbits.cube, ["Pow"], 3.0),
        (np.cbrt, ["Abs", "Pow", "Sign", "Mul"], 1 / 3),
        (np.rint, ["Round"], None),
        (fexbits.sigmoid, ["Sigmoid"], None),
        (np.absolute, ["Abs"], None),
    ],
)
def test_function_nodes(convert_on_fakes, fun, op_types, exponent):
    r = convert_on_fakes(unomap, "unomap", fitted(fun, [1]), [DoubleTensorType([None, 4])])
    kinds = [n.op_type for n in r.nodes]
    assert kinds[1:1 + len(op_types)] == op_types
    powers = {k: v for k, v in r.initializers.items() if k.startswith("exponent")}
    assert powers == ({} if exponent is None else {"exponent": (DOUBLE, [], [exponent])})


@pytest.mark.parametrize("input_type, joins_by_cast", [(DoubleTensorType, False), (FloatTensorType, True)])
@pytest.mark.parametrize("fun", [np.cos, np.tan], ids=lambda f: f.__name__)
def test_cos_and_tan_narrow_only_the_mapped_column(convert_on_fakes, fun, input_type, joins_by_cast):
    r = convert_on_fakes(unomap, "unomap", fitted(fun, [0]), [input_type([None, 4])])
    assert isinstance(r.out.type, DoubleTensorType) and r.out.type.shape == [None, 5]
    kinds = [n.op_type for n in r.nodes]
    join = ["Cast"] if joins_by_cast else []
    assert kinds == [*join, "Gather", "Cast", fun.__name__.capitalize(), "Cast", *CLEAN, "Concat"]
    casts = [n.attrs["to"] for n in r.nodes if n.op_type == "Cast"]
    assert casts == [DOUBLE] * len(join) + [FLOAT, DOUBLE]  # the input joins as double
    assert r.initializers["zero"][0] == DOUBLE  # the clean-up works in double
    assert r.nodes[-1].inputs[0] == r.nodes[len(join)].inputs[0]  # the joined input passes through untouched


@pytest.mark.parametrize("colids", [[1], []])
def test_unsupported_function_raises_before_any_node(convert_on_fakes, colids):
    with pytest.raises(ValueError, match=r"^Unsupported function: <ufunc 'exp2'>$"):
        convert_on_fakes(unomap, "unomap", fitted(np.exp2, colids), [DoubleTensorType([None, 4])])


def test_no_column_is_one_identity(convert_on_fakes):
    r = convert_on_fakes(unomap, "unomap", fitted(np.sqrt, []), [DoubleTensorType([None, 4])])
    assert [n.op_type for n in r.nodes] == ["Identity"]
    assert r.nodes[0].inputs == ["in0"] and r.out.type.shape == [None, 4]


def test_positions_count_over_joined_inputs_and_may_repeat(convert_on_fakes):
    r = convert_on_fakes(unomap, "unomap", fitted(np.sqrt, [4, 4]),
                         [DoubleTensorType([None, 3]), DoubleTensorType([None, 2])])
    assert r.out.type.shape == [None, 7]
    assert [k for k in r.initializers if k.startswith("col_idx")] == ["col_idx_4", "col_idx_41"]
    gathers = [n for n in r.nodes if n.op_type == "Gather"]
    assert len(gathers) == 2 and gathers[0].name != gathers[1].name


def test_unfitted_unomap_fails_in_the_shape_calculator(convert_on_fakes):
    with pytest.raises(AttributeError, match="colids_"):
        convert_on_fakes(unomap, "unomap", fexcore.UnoMap(np.sqrt), [DoubleTensorType([None, 4])])


FUNCTIONS = [np.sqrt, np.log, np.sin, np.cos, np.tan, np.tanh, np.cbrt, np.square, np.rint, np.exp, np.absolute,
             fexbits.cube, fexbits.sigmoid]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("fun", FUNCTIONS, ids=lambda f: f.__name__)
def test_graph_equals_python_transform(run_onnx, fun, dtype):
    X = data(dtype)
    t = fitted(fun, [3, 1, 0], X)
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), X)
    expected = t.transform(X)
    assert got.shape == expected.shape
    single = dtype == np.float32 or fun in (np.cos, np.tan)
    np.testing.assert_allclose(got, expected, rtol=1e-5 if single else 1e-12, atol=1e-6 if single else 1e-12)


def test_negative_cube_roots_agree_with_python(run_onnx):
    X = np.array([[-8.0, -0.001], [27.0, -1e6], [np.nan, -np.inf]])
    t = fitted(np.cbrt, [0, 1], X)
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), X)
    np.testing.assert_allclose(got[:, 2:], [[-2.0, -0.1], [3.0, -100.0], [0.0, 0.0]], rtol=1e-12)
    np.testing.assert_allclose(got[:, 2:], t.transform(X)[:, 2:], rtol=1e-12)


@pytest.mark.parametrize("one_position_tuples", [False, True])
def test_capped_unomap_columns(run_onnx, search_graph, one_position_tuples):
    X = data(np.float64)
    t = fexcore.UnoMap(np.sqrt, datatypes=["numeric"], tgraph=search_graph(cap=2))
    t.fit(X, None, col_names=[f"c{j}" for j in range(4)], col_dtypes=[X.dtype] * 4)
    positions = list(t.colids_)
    assert len(positions) == 2
    expected = t.transform(X)
    if one_position_tuples:
        t.colids_ = [(c,) for c in positions]
    onx = to_onnx(t, X[:1], target_opset=OPSET)
    names = {i.name for i in onx.graph.initializer if i.name.startswith("col_idx_")}
    assert names == {f"col_idx_{c}" for c in positions}
    (got,) = run_onnx(onx, X)
    np.testing.assert_allclose(got, expected, rtol=1e-12)


# Per element type: a column of values that only pass through (near the float32 limits where the type
# allows), then a column of moderate values that the function maps.
PASSED = {
    np.float64: [1e300, 1e-310, 3.4e38, 1.00000001, np.inf, np.nan],
    np.float32: [3.4e38, 1e-45, 1.0000001, -np.inf, np.nan, 0.1],
    np.int64: [2**62, -(2**53) - 1, 0, 7, -3, 2**53 + 1],
}
MAPPED = [0.5, -1.25, 2.0, 3.0, -0.75, 1.0]


@pytest.mark.parametrize("dtypes", [
    [np.float64], [np.float32], [np.int64], [np.float32, np.float64], [np.int64, np.float32],
    [np.int64, np.float64, np.float32],
], ids=lambda ds: "+".join(np.dtype(d).name for d in ds))
@pytest.mark.parametrize("fun", [np.cos, np.tan, np.sqrt], ids=lambda f: f.__name__)
def test_inputs_join_in_double_and_pass_through_exactly(fun, dtypes):
    parts = [np.column_stack([PASSED[d], MAPPED]).astype(d) for d in dtypes]
    X = np.hstack(parts)  # what Python transforms: the inputs side by side
    width = X.shape[1]
    t = fitted(fun, list(range(1, width, 2)), X)
    types, feeds = graph_inputs(parts)
    model = convert(t, types)
    assert list(output_types(model).values()) == [(DOUBLE, [None, width + len(dtypes)])]
    (got,) = run_model(model, feeds)
    expected = t.transform(X)
    assert got.dtype == np.float64 and got.shape == expected.shape
    np.testing.assert_array_equal(got[:, :width], X.astype(np.float64))  # 1e300 stays 1e300
    np.testing.assert_array_equal(got[:, :width], expected[:, :width].astype(np.float64))
    single = fun in (np.cos, np.tan) or X.dtype == np.float32
    np.testing.assert_allclose(got[:, width:], expected[:, width:], rtol=1e-6 if single else 1e-15,
                               atol=1e-7 if single else 0)
