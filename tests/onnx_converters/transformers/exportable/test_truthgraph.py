"""truthnum exported: one Concat, then a Cast to double for all-boolean inputs or an Identity."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import BooleanTensorType, DoubleTensorType

from tabrix.onnx_converters.transformers.exportable import truthgraph  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import truthnum
from tests.onnx_converters.ortrun import convert, nodes, output_types, run_model

B = np.array([[True, False, True], [False, False, True]])


@pytest.mark.parametrize("active, inputs, last, kind, width", [
    (True, [("a", BooleanTensorType([None, 1])), ("b", BooleanTensorType([None, 2]))], "Cast", TensorProto.DOUBLE, 3),
    (False, [("a", BooleanTensorType([None, 2]))], "Identity", TensorProto.BOOL, 2),
    (True, [("a", DoubleTensorType([None, 2]))], "Identity", TensorProto.DOUBLE, 2),
])
def test_graph_piece(active, inputs, last, kind, width):
    model = convert(truthnum(activate_flag=active), inputs)
    (concat, cast) = nodes(model)
    assert concat[0] == "Concat" and concat[2] == [name for name, _ in inputs] and concat[3] == [cast[2][0]]
    assert cast[0] == last and cast[3] == ["variable"]
    assert output_types(model) == {"variable": (kind, [None, width])}
    if last == "Cast":
        attrs = {a.name: a.i for a in model.graph.node[1].attribute}
        assert attrs["to"] == TensorProto.DOUBLE


def test_booleans_run_as_the_python_transform():
    t = truthnum().fit(B)
    model = convert(t, [("a", BooleanTensorType([None, 1])), ("b", BooleanTensorType([None, 2]))])
    got = run_model(model, {"a": B[:, :1], "b": B[:, 1:]})[0]
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, t.transform(B))


def test_the_joined_name_avoids_a_taken_one():
    model = convert(truthnum(), [("concat", BooleanTensorType([None, 1]))])
    (concat, cast) = nodes(model)
    assert concat[3] == cast[2] and concat[3][0] != "concat" and concat[3][0].startswith("concat")


def test_truthnum_turns_boolean_texts_into_floats():
    X = np.array([["True", " false", "?"], ["1.5", "maybe", None]], dtype=object)
    np.testing.assert_array_equal(truthnum().transform(X), [[1, 0, np.nan], [1.5, np.nan, np.nan]])
    assert truthnum(activate_flag=False).transform(X) is X
