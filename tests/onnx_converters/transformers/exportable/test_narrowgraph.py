"""narrowcast exported: the joined inputs cast to float32 when some input is float64."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, Int64TensorType

from tabrix.onnx_converters.transformers.exportable import narrowgraph
from tabrix.transformers.exportable import narrowcast
from tests.onnx_converters.ortrun import convert, nodes, output_types, run_model


@pytest.mark.parametrize("active, inputs, last, kind, width", [
    (True, [("a", DoubleTensorType([None, 4]))], "Cast", TensorProto.FLOAT, 4),
    (True, [("a", FloatTensorType([None, 2])), ("b", DoubleTensorType([None, 3]))], "Cast", TensorProto.FLOAT, 5),
    (False, [("a", DoubleTensorType([None, 4]))], "Identity", TensorProto.DOUBLE, 4),
    (True, [("a", FloatTensorType([None, 2])), ("b", FloatTensorType([None, 1]))], "Identity", TensorProto.FLOAT, 3),
])
def test_graph_piece(active, inputs, last, kind, width):
    model = convert(narrowcast(activate_flag=active), inputs)
    assert nodes(model)[-1][0] == last and nodes(model)[-1][3] == ["variable"]
    assert output_types(model) == {"variable": (kind, [None, width])}


def test_float64_runs_as_the_python_transform():
    X = np.array([[1.1, 2.2], [3.3, 1e-300]])
    t = narrowcast().fit(X)
    got = run_model(convert(t, [("a", DoubleTensorType([None, 2]))]), {"a": X})[0]
    assert got.dtype == np.float32
    np.testing.assert_array_equal(got, t.transform(X))


def test_an_inactive_step_takes_the_first_input_type():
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
    assert type(Op.outputs[0].type) is Int64TensorType and Op.outputs[0].type.shape == [7, 5]
    Op.inputs = [Var(FloatTensorType([])), Var(FloatTensorType([]))]
    narrowgraph.narrowgraph_shape_calculator(Op)
    assert Op.outputs[0].type.shape == [None, None]
