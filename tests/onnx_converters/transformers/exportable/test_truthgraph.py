"""truthnum exported: the inputs joined without narrowing, then a Cast to double for all-boolean inputs or an
Identity."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import BooleanTensorType, DoubleTensorType, FloatTensorType, StringTensorType

from tabrix.onnx_converters.transformers.exportable import truthgraph  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import truthnum
from tests.onnx_converters.ortrun import convert, graph_inputs, nodes, output_types, run_model

@pytest.mark.parametrize("active, inputs, kinds, out, width", [
    (True, [("a", BooleanTensorType([None, 1])), ("b", BooleanTensorType([None, 2]))], ["Concat", "Cast"],
     TensorProto.DOUBLE, 3),
    (False, [("a", BooleanTensorType([None, 2]))], ["Identity"], TensorProto.BOOL, 2),
    (True, [("a", DoubleTensorType([None, 2]))], ["Identity"], TensorProto.DOUBLE, 2),
    # the float input is widened before the join, not the double one narrowed
    (True, [("a", DoubleTensorType([None, 1])), ("b", FloatTensorType([None, 2]))], ["Cast", "Concat", "Identity"],
     TensorProto.DOUBLE, 3),
])
def test_graph_piece(active, inputs, kinds, out, width):
    model = convert(truthnum(activate_flag=active), inputs)
    assert [n[0] for n in nodes(model)] == kinds and nodes(model)[-1][3] == ["variable"]
    assert output_types(model) == {"variable": (out, [None, width])}
    if kinds[-1] == "Cast":
        assert {a.name: a.i for a in model.graph.node[-1].attribute}["to"] == TensorProto.DOUBLE


def test_the_joined_name_avoids_a_taken_one():
    model = convert(truthnum(), [("joined", BooleanTensorType([None, 1])), ("b", BooleanTensorType([None, 1]))])
    (concat, cast) = nodes(model)
    assert concat[3] == cast[2] and concat[3][0] != "joined" and concat[3][0].startswith("joined")


SAMPLES = {
    "f64": np.array([[1e300, 1e-310], [1.00000001, -1.5e24]]),
    "f32": np.array([[3.4e38, 1e-40], [1.00000001, -2.5]], dtype=np.float32),
    "i64": np.array([[2**62 + 1], [-1466]]),
    "bool": np.array([[True, False], [False, True]]),
}

@pytest.mark.parametrize("active, kinds", [
    (True, ["bool", "bool"]), (True, ["f64", "f32"]), (True, ["f32", "f64"]), (True, ["i64", "f64"]),
    (True, ["i64", "f32"]), (True, ["bool", "f64"]), (True, ["f32"]), (True, ["f64"]), (True, ["i64"]),
    (False, ["bool"]), (False, ["i64", "f64"]),
], ids=lambda v: "+".join(v) if isinstance(v, list) else ("active" if v else "inactive"))
def test_graph_runs_as_the_python_transform_of_the_joined_inputs(active, kinds):
    arrays = [SAMPLES[k] for k in kinds]
    types, feeds = graph_inputs(arrays)
    got = run_model(convert(truthnum(activate_flag=active), types), feeds)[0]
    joined = np.hstack(arrays)
    expected = truthnum(activate_flag=active).fit(joined).transform(joined)
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


def test_text_beside_numbers_is_refused():
    with pytest.raises(ValueError, match="^truthnum cannot join text inputs with numeric inputs"):
        convert(truthnum(), [("a", StringTensorType([None, 1])), ("b", DoubleTensorType([None, 1]))])


def test_texts_are_refused_where_python_parses_them_and_pass_through_where_it_is_off():
    X = np.array([["True", "1.5"]], dtype=object)
    assert truthnum().transform(X).dtype == np.float64
    with pytest.raises(ValueError, match="^truthnum cannot export text inputs: Python parses them into float64$"):
        convert(truthnum(), [("a", StringTensorType([None, 2]))])
    got = run_model(convert(truthnum(activate_flag=False), [("a", StringTensorType([None, 2]))]), {"a": X})[0]
    assert got.tolist() == truthnum(activate_flag=False).transform(X).tolist()


def test_truthnum_turns_boolean_texts_into_floats():
    X = np.array([["True", " false", "?"], ["1.5", "maybe", None]], dtype=object)
    np.testing.assert_array_equal(truthnum().transform(X), [[1, 0, np.nan], [1.5, np.nan, np.nan]])
    assert truthnum(activate_flag=False).transform(X) is X
