"""The feature selectors exported to ONNX: kept columns, declared types, errors, and the graph against Python."""
import numpy as np
import pytest
from onnx.helper import tensor_dtype_to_np_dtype
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, Int64TensorType
from skl2onnx.proto import onnx_proto

from sklearn.tree import DecisionTreeClassifier

from tabrix.corvane.transforms import fexcore
from tabrix.onnx_converters.corvane import sel

from ..ortrun import graph_inputs, output_types, texts
from .conftest import OPSET

DOUBLE, FLOAT, INT64 = (onnx_proto.TensorProto.DOUBLE, onnx_proto.TensorProto.FLOAT, onnx_proto.TensorProto.INT64)


def kept(cols):
    s = fexcore.SelA(cols_ids_must_keep=[], additional_col_count_to_keep=1, ptype="classification")
    s.cols_to_keep_final_ = cols
    return s


@pytest.mark.parametrize("cls", ["SelA", "SelB", "SelC"])
def test_registered_under_their_aliases(cls):
    assert get_model_alias(getattr(fexcore, cls)) == "Tabrix" + cls


def test_functions_take_the_skl2onnx_types_the_module_imports():
    from skl2onnx.common._container import ModelComponentContainer
    from skl2onnx.common._topology import Operator, Scope

    assert (sel.Operator, sel.Scope, sel.ModelComponentContainer) == (Operator, Scope, ModelComponentContainer)
    assert sel.sel_shape_calculator.__annotations__ == {"operator": Operator, "return": None}
    assert sel.sel_transformer_converter.__annotations__ == {
        "scope": Scope, "operator": Operator, "container": ModelComponentContainer, "return": None}


@pytest.mark.parametrize(
    "first, second, out_type, cast",
    [
        (FloatTensorType, FloatTensorType, FloatTensorType, []),
        (FloatTensorType, DoubleTensorType, DoubleTensorType, [0]),  # the float input widens
        (DoubleTensorType, Int64TensorType, DoubleTensorType, [1]),
        (FloatTensorType, Int64TensorType, DoubleTensorType, [0, 1]),  # as numpy joins float32 and int64
        (Int64TensorType, Int64TensorType, Int64TensorType, []),
    ],
)
def test_kept_list_graph_piece(convert_on_fakes, first, second, out_type, cast):
    r = convert_on_fakes(sel, "sel", kept([0, 2]), [first([None, 4]), second([None, 1])])
    assert type(r.out.type) is out_type and r.out.type.shape == [None, 2]
    assert [n.op_type for n in r.nodes] == ["Cast"] * len(cast) + ["Concat", "Gather"]
    casts, (concat, gather) = r.nodes[:-2], r.nodes[-2:]
    assert [n.inputs for n in casts] == [[f"in{i}"] for i in cast]
    assert all(n.attrs["to"] == DOUBLE for n in casts)
    joined = [casts[cast.index(i)].outputs[0] if i in cast else f"in{i}" for i in range(2)]
    assert concat.inputs == joined and concat.attrs == {"axis": 1}
    assert r.initializers == {"col_idx": (INT64, [2], [0, 2])}
    assert gather.inputs == [concat.outputs[0], "col_idx"] and gather.outputs == ["out"]
    assert gather.attrs == {"axis": 1} and gather.name == "GatherColumn"


def test_a_single_input_of_the_join_type_is_gathered_directly(convert_on_fakes):
    r = convert_on_fakes(sel, "sel", kept([1]), [DoubleTensorType([None, 3])])
    (gather,) = r.nodes
    assert gather.op_type == "Gather" and gather.inputs == ["in0", "col_idx"]


@pytest.mark.parametrize(
    "removed, widths, expected",
    [
        ([1], [3], [0, 2]),
        ([5], [3], [0, 1, 2]),
        ([1], [1, 1, 1], [0, 2]),
        ([], [2], [0, 1]),
    ],
)
def test_selc_keeps_what_it_does_not_remove(convert_on_fakes, removed, widths, expected):
    r = convert_on_fakes(sel, "sel", fexcore.SelC(removed), [DoubleTensorType([None, w]) for w in widths])
    assert r.initializers["col_idx"] == (INT64, [len(expected)], expected)
    assert r.out.type.shape == [None, len(expected)]


def test_selc_on_several_inputs_needs_single_columns(convert_on_fakes):
    with pytest.raises(ValueError, match="one column per input; input 'in1' has 2 columns"):
        convert_on_fakes(sel, "sel", fexcore.SelC([1]), [DoubleTensorType([None, 1]), DoubleTensorType([None, 2])])


def test_empty_kept_list(convert_on_fakes):
    r = convert_on_fakes(sel, "sel", kept([]), [DoubleTensorType([None, 3])])
    assert r.out.type.shape == [None, 0] and r.initializers["col_idx"] == (INT64, [0], [])


@pytest.mark.parametrize("unfitted", [fexcore.SelA([], 1, "classification"), fexcore.SelB([], 1, "classification", None)])
def test_unfitted_selector_raises_from_the_shape_calculator(unfitted):
    import types

    op = types.SimpleNamespace(raw_operator=unfitted, inputs=[], outputs=[])
    with pytest.raises(ValueError, match="^Missing required attribute in transformer " + repr(str(type(unfitted)))[1:-1]):
        sel.sel_shape_calculator(op)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
@pytest.mark.parametrize(
    "make",
    [
        lambda: fexcore.SelA(cols_ids_must_keep=[4], additional_col_count_to_keep=2, ptype="classification"),
        lambda: fexcore.SelB(cols_ids_must_keep=[], additional_col_count_to_keep=3, ptype="classification",
                             eval_algo=DecisionTreeClassifier(random_state=0)),
        lambda: fexcore.SelC([0, 3]),
    ],
    ids=["SelA", "SelB", "SelC"],
)
def test_graph_equals_python_transform(run_onnx, make, dtype):
    rng = np.random.default_rng(0)
    X = (rng.normal(size=(40, 6)) * 3).astype(dtype)
    y = (X[:, 1] + X[:, 5] > 0).astype(int)
    s = make().fit(X, y)
    (got,) = run_onnx(to_onnx(s, X[:1], target_opset=OPSET), X)
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, s.transform(X))


def test_selc_on_single_column_inputs_runs(run_onnx):
    cols = [np.arange(3.0)[:, None] + 10 * j for j in range(3)]
    s = fexcore.SelC([1])
    onx = to_onnx(s, [(f"x{j}", DoubleTensorType([None, 1])) for j in range(3)], target_opset=OPSET)
    (got,) = run_onnx(onx, *cols)
    np.testing.assert_array_equal(got, s.transform(np.hstack(cols)))


# Two columns of each element type, with values near its limits.
SAMPLES = {
    "bool": np.array([[True, False], [False, True], [True, True]]),
    "i32": np.array([[2**31 - 1, 7], [-(2**31), -1466], [0, 2**31 - 2]], dtype=np.int32),
    "i64": np.array([[2**62 + 1, 2**53 + 1], [-(2**62), 7], [0, -(2**53) - 1]]),
    "f32": np.array([[3.4e38, 1e-40], [1.00000001, -2.5], [-3.4e38, 7.0]], dtype=np.float32),
    "f64": np.array([[1e300, 1e-310], [1.00000001, -1.5e24], [-1e300, 3.4e38]]),
}
SELECTORS = {
    "SelA": lambda X, y: fexcore.SelA(cols_ids_must_keep=[3], additional_col_count_to_keep=1,
                                      ptype="classification").fit(X, y),
    "SelB": lambda X, y: fexcore.SelB(cols_ids_must_keep=[], additional_col_count_to_keep=2, ptype="classification",
                                      eval_algo=DecisionTreeClassifier(random_state=0)).fit(X, y),
    "SelC": lambda X, y: fexcore.SelC([1]).fit(X, y),
}


def selector(name):
    rng = np.random.default_rng(1)
    fit_X = rng.normal(size=(40, 4))
    return SELECTORS[name](fit_X, (fit_X[:, 0] + fit_X[:, 2] > 0).astype(int))


@pytest.mark.parametrize("kinds", [["bool", "bool"], ["i32", "i32"], ["i64", "i64"], ["f32", "f32"], ["f64", "f64"],
                                   ["f32", "f64"], ["f64", "f32"], ["i64", "f64"], ["f64", "i64"], ["i64", "f32"],
                                   ["bool", "i32"], ["i32", "i64"], ["bool", "f32"], ["i32", "f32"],
                                   ["bool", "f64"]], ids="+".join)
@pytest.mark.parametrize("name", list(SELECTORS))
def test_joined_inputs_run_as_the_python_transform_of_the_joined_array(run_onnx, name, kinds):
    s = selector(name)
    # SelC counts its positions over inputs of one column each
    arrays = [a[:, [j]] for k in kinds for a in [SAMPLES[k]] for j in range(2)] if name == "SelC" else \
        [SAMPLES[k] for k in kinds]
    onx = to_onnx(s, graph_inputs(arrays)[0], target_opset=OPSET)
    (got,) = run_onnx(onx, *arrays)
    expected = s.transform(np.hstack(arrays))
    ((element, _),) = output_types(onx).values()
    assert tensor_dtype_to_np_dtype(element) == got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("arrays, message", [
    ([np.ones((2, 4), dtype=np.uint8)], "{} cannot export an input of element type uint8"),
    ([np.ones((2, 2), dtype=np.int8), np.ones((2, 2))], "{} cannot export an input of element type int8"),
    ([texts([["a", "b"], ["c", "d"]]), np.ones((2, 2))], "{} cannot join text inputs with numeric inputs into one tensor"),
], ids=["uint8", "int8-beside-double", "text-beside-numbers"])
@pytest.mark.parametrize("name", ["SelA", "SelB"])
def test_types_the_graph_does_not_compute_in_are_refused_naming_the_selector(name, arrays, message):
    with pytest.raises(ValueError, match="^" + message.format(name) + "$"):
        to_onnx(selector(name), graph_inputs(arrays)[0], target_opset=OPSET)
