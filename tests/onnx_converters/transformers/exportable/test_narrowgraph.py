"""narrowcast exported: the inputs joined without narrowing, then cast to float32 when they join as float64."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, Int64TensorType

from tabrix.onnx_converters.transformers.exportable import narrowgraph
from tabrix.transformers.exportable import narrowcast
from tests.onnx_converters.ortrun import convert, graph_inputs, nodes, output_types, run_model


@pytest.mark.parametrize("active, inputs, last, kind, width", [
    (True, [("a", DoubleTensorType([None, 4]))], "Cast", TensorProto.FLOAT, 4),
    (True, [("a", FloatTensorType([None, 2])), ("b", DoubleTensorType([None, 3]))], "Cast", TensorProto.FLOAT, 5),
    (False, [("a", DoubleTensorType([None, 4]))], "Identity", TensorProto.DOUBLE, 4),
    (True, [("a", FloatTensorType([None, 2])), ("b", FloatTensorType([None, 1]))], "Identity", TensorProto.FLOAT, 3),
    # integers beside float32 join as float64, which the transform narrows
    (True, [("a", Int64TensorType([None, 1])), ("b", FloatTensorType([None, 1]))], "Cast", TensorProto.FLOAT, 2),
    (False, [("a", Int64TensorType([None, 1])), ("b", FloatTensorType([None, 1]))], "Identity", TensorProto.DOUBLE, 2),
    (True, [("a", Int64TensorType([None, 3]))], "Identity", TensorProto.INT64, 3),
])
def test_graph_piece(active, inputs, last, kind, width):
    model = convert(narrowcast(activate_flag=active), inputs)
    assert nodes(model)[-1][0] == last and nodes(model)[-1][3] == ["variable"]
    assert output_types(model) == {"variable": (kind, [None, width])}


SAMPLES = {
    "f64": np.array([[1e300, 1e-310], [1.00000001, -1.5e24]]),
    "f32": np.array([[3.4e38, 1e-40], [1.00000001, -2.5]], dtype=np.float32),
    "i64": np.array([[2**62 + 1, 1466], [-1466, 7]]),
    "bool": np.array([[True], [False]]),
}

@pytest.mark.parametrize("active", [True, False])
@pytest.mark.parametrize("kinds", [
    ["f64"], ["f32"], ["i64"], ["i64", "f64"], ["f64", "i64"], ["f32", "f64"], ["i64", "f32"], ["bool", "f32"],
], ids="+".join)
def test_graph_runs_as_the_python_transform_of_the_joined_inputs(active, kinds):
    arrays = [SAMPLES[k] for k in kinds]
    types, feeds = graph_inputs(arrays)
    got = run_model(convert(narrowcast(activate_flag=active), types), feeds)[0]
    joined = np.hstack(arrays)
    with np.errstate(over="ignore"):  # 1e300 becomes inf in float32, in Python as in the graph
        expected = narrowcast(activate_flag=active).fit(joined).transform(joined)
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


def test_shapes_of_an_inactive_step():
    class Var:
        def __init__(self, t):
            self.type = t

        def get_first_dimension(self):
            return self.type.shape[0] if self.type.shape else None

    class Op:
        raw_operator = narrowcast(activate_flag=False)
        inputs = [Var(Int64TensorType([7, 2])), Var(DoubleTensorType([7, 3]))]
        outputs = [Var(None)]

    narrowgraph.narrowgraph_shape_calculator(Op)
    assert type(Op.outputs[0].type) is DoubleTensorType and Op.outputs[0].type.shape == [7, 5]
    Op.inputs = [Var(FloatTensorType([])), Var(FloatTensorType([]))]
    narrowgraph.narrowgraph_shape_calculator(Op)
    assert Op.outputs[0].type.shape == [None, None]
