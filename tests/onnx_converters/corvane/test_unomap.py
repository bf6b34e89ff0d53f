"""UnoMap exported to ONNX: the graph piece the converter adds, and the graph run against the Python transform."""
import numpy as np
import pytest
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import (BooleanTensorType, DoubleTensorType, Float16TensorType, Int16TensorType,
                                        StringTensorType, UInt8TensorType)
from skl2onnx.proto import onnx_proto

from tabrix.corvane.transforms import fexbits, fexcore
from tabrix.onnx_converters.corvane import unomap
from tests.onnx_converters.ortrun import (ELEMENT_TYPES, ULPS, assert_agrees, assert_near_exact, convert, graph_inputs,
                                         output_types, run_model)

from .conftest import CLEAN, OPSET

pytestmark = pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning", "ignore:divide by zero:RuntimeWarning",
                                        "ignore:overflow:RuntimeWarning")

INT64 = onnx_proto.TensorProto.INT64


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


@pytest.mark.parametrize("fun, op_type", [(np.rint, "Round"), (np.absolute, "Abs"), (np.log, "Log"), (np.exp, "Exp")],
                         ids=lambda v: getattr(v, "__name__", v))
def test_one_node_functions(convert_on_fakes, fun, op_type):
    r = convert_on_fakes(unomap, "unomap", fitted(fun, [1]), [DoubleTensorType([None, 4])])
    assert [n.op_type for n in r.nodes] == ["Gather", op_type, *CLEAN, "Concat"]


@pytest.mark.parametrize("colids", [[1], []])
def test_unsupported_function_raises_before_any_node(convert_on_fakes, colids):
    with pytest.raises(ValueError, match=r"^Unsupported function: <ufunc 'exp2'>$"):
        convert_on_fakes(unomap, "unomap", fitted(np.exp2, colids), [DoubleTensorType([None, 4])])


# sqrt of a bool column would be float16, which no tensor type holds; with no column mapped
# Python returns its input as it is.
@pytest.mark.parametrize("input_type", [DoubleTensorType, BooleanTensorType])
def test_no_column_is_one_identity_in_the_input_type(convert_on_fakes, input_type):
    r = convert_on_fakes(unomap, "unomap", fitted(np.sqrt, []), [input_type([None, 4])])
    assert [n.op_type for n in r.nodes] == ["Identity"]
    assert r.nodes[0].inputs == ["in0"]
    assert isinstance(r.out.type, input_type) and r.out.type.shape == [None, 4]


def test_positions_count_over_joined_inputs_and_may_repeat(convert_on_fakes):
    r = convert_on_fakes(unomap, "unomap", fitted(np.sqrt, [4, 4]),
                         [DoubleTensorType([None, 3]), DoubleTensorType([None, 2])])
    assert r.out.type.shape == [None, 7]
    assert [k for k in r.initializers if k.startswith("col_idx")] == ["col_idx_4", "col_idx_41"]
    gathers = [n for n in r.nodes if n.op_type == "Gather"]
    assert len(gathers) == 2 and gathers[0].name != gathers[1].name


def test_unfitted_unomap_fails_in_the_shape_calculator(convert_on_fakes):
    # scikit-learn's NotFittedError is an AttributeError that names the class
    with pytest.raises(AttributeError, match="^This UnoMap instance is not fitted yet"):
        convert_on_fakes(unomap, "unomap", fexcore.UnoMap(np.sqrt), [DoubleTensorType([None, 4])])


FUNCTIONS = [np.sqrt, np.log, np.sin, np.cos, np.tan, np.tanh, np.cbrt, np.square, np.rint, np.exp, np.absolute,
             fexbits.cube, fexbits.sigmoid]

# Two columns per element type, near its limits: integer squares and cubes that wrap, int64 beyond
# double's integers, float32 subnormals and overflows of exp, double's extremes, NaN and infinities.
COLUMNS = {
    "bool": [[True, False, True, False, True, False], [False, True, True, False, False, True]],
    "int32": [[2**31 - 1, -(2**31), 46341, -46341, 0, 7], [1291, -1291, 1290, -1, 1, 2**21 + 1]],
    "int64": [[2**53 + 1, -(2**53) - 1, 2**62, -(2**62), -(2**63), 2**63 - 1],
              [10**16, 3037000500, 2097152, -2097153, 0, -3]],
    "float32": [[3.4e38, -3.4e38, 1e-40, -1e-45, 16777217, 0.1], [100.0, -88.5, 89.0, np.nan, np.inf, -np.inf]],
    "float64": [[1e300, -1e300, 1e-310, -5e-324, 16777217, 2.0**48 + 1], [800.0, -745.5, 710.0, np.nan, np.inf, -0.0]],
}


def columns(kinds):
    parts = [np.array(COLUMNS[kind], dtype=kind).T for kind in kinds]
    return parts, np.hstack(parts)  # what Python transforms: the inputs side by side


# numpy maps a bool column to a type no tensor type holds.
NOT_HELD_FOR_BOOL = {np.sqrt: "float16", np.log: "float16", np.sin: "float16", np.cos: "float16",
                     np.tan: "float16", np.tanh: "float16", np.cbrt: "float16", np.rint: "float16",
                     np.exp: "float16", np.square: "int8"}
KINDS = [["bool"], ["int32"], ["int64"], ["float32"], ["float64"], ["int64", "float64"], ["float32", "float64"],
         ["bool", "int32"], ["float32", "int32"]]


@pytest.mark.parametrize("kinds, fun", [
    (kinds, fun) for kinds in KINDS for fun in FUNCTIONS if not (kinds == ["bool"] and fun in NOT_HELD_FOR_BOOL)
], ids=lambda v: "+".join(v) if isinstance(v, list) else v.__name__)
def test_graph_gives_python_element_type_and_values(kinds, fun):
    parts, X = columns(kinds)
    width = X.shape[1]
    t = fitted(fun, list(range(width)), X)
    types, feeds = graph_inputs(parts)
    model = convert(t, types)
    expected = t.transform(X)
    assert list(output_types(model).values()) == [(ELEMENT_TYPES[expected.dtype], [None, 2 * width])]
    (got,) = run_model(model, feeds)
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got[:, :width], expected[:, :width])  # 2**53 + 1 stays, 1e300 stays
    assert_agrees(fun, X, got[:, width:], expected[:, width:])


@pytest.mark.parametrize("fun", NOT_HELD_FOR_BOOL, ids=lambda f: f.__name__)
def test_bool_columns_numpy_maps_to_a_type_no_tensor_holds_are_refused(fun):
    parts, X = columns(["bool"])
    t = fitted(fun, [0], X)
    assert t.transform(X).dtype == NOT_HELD_FOR_BOOL[fun]
    with pytest.raises(ValueError, match=f"^UnoMap cannot export its result: Python gives {NOT_HELD_FOR_BOOL[fun]}, "
                                         "which no tensor type of the export holds$"):
        convert(t, graph_inputs(parts)[0])


@pytest.mark.parametrize("input_type, name", [(Int16TensorType, "int16"), (UInt8TensorType, "uint8"),
                                              (Float16TensorType, "float16"), (StringTensorType, "string")])
def test_inputs_of_other_element_types_are_refused(input_type, name):
    t = fitted(np.absolute, [0])
    with pytest.raises(ValueError, match=f"^UnoMap cannot export an input of element type {name}$"):
        convert(t, [("x0", DoubleTensorType([None, 2])), ("x1", input_type([None, 2]))])


def spread(dtype, n=100_000):
    """Values across the whole range of `dtype` (subnormals to the largest, both signs), moderate
    ones, values next to multiples of pi/2 up to 2**48, and named hard cases."""
    rng = np.random.default_rng(7)
    info = np.finfo(dtype)
    exponents = rng.uniform(np.log10(float(info.smallest_subnormal)), np.log10(float(info.max)), n)
    whole_range = 10.0**exponents * rng.choice([-1, 1], n)
    turns = np.round(10.0 ** rng.uniform(0, 14.2, n)) * (np.pi / 2) * (1 + rng.uniform(-1e-9, 1e-9, n))
    named = [16777217, 1e14, 2.0**48 - 1, 2.0**48, 2.0**48 + 1, 1e300, -1e300, np.pi, np.pi / 2, 710.0, -745.5, 88.72,
             88.73, -103.9, 0.0, np.inf, -np.inf, np.nan]
    with np.errstate(over="ignore"):
        return np.concatenate([whole_range, rng.normal(scale=20, size=n), turns, named]).astype(dtype)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("fun", ULPS, ids=lambda f: f.__name__)
def test_transcendental_functions_within_their_bounds(fun, dtype):
    x = spread(dtype)[:, None]
    t = fitted(fun, [0], x)
    (got,) = run_model(convert(t, graph_inputs([x])[0]), {"x0": x})
    expected = t.transform(x)
    assert got.dtype == expected.dtype
    assert_agrees(fun, x[:, 0], got[:, 1], expected[:, 1])
    # against mpmath, on every 20th value (the named hard cases at the end included) to stay quick
    assert_near_exact(fun, x[::-20, 0], got[::-20, 1])


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("fun", FUNCTIONS, ids=lambda f: f.__name__)
def test_zero_results_keep_pythons_sign(fun, dtype):
    # -0.0 itself, and negatives whose result underflows to -0.0 (a cube, a rounding)
    x = np.array([[-0.0], [0.0], [-float(np.finfo(dtype).smallest_subnormal)], [-1e-30], [-1e-120]], dtype)
    t = fitted(fun, [0], x)
    (got,) = run_model(convert(t, graph_inputs([x])[0]), {"x0": x})
    expected = t.transform(x)
    zeros = expected == 0
    np.testing.assert_array_equal(got[zeros], expected[zeros])
    np.testing.assert_array_equal(np.signbit(got[zeros]), np.signbit(expected[zeros]))


def test_negative_cube_roots_agree_with_python(run_onnx):
    X = np.array([[-8.0, -0.001], [27.0, -1e6], [np.nan, -np.inf]])
    t = fitted(np.cbrt, [0, 1], X)
    (got,) = run_onnx(to_onnx(t, X[:1], target_opset=OPSET), X)
    np.testing.assert_array_max_ulp(got[:, 2:], [[-2.0, -0.1], [3.0, -100.0], [0.0, 0.0]], maxulp=1)
    np.testing.assert_array_max_ulp(got, t.transform(X), maxulp=ULPS[np.cbrt][0])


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
    np.testing.assert_array_equal(got, expected)
