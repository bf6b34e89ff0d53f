"""The NaN and infinity clean-up step, run on its own."""
import numpy as np
import pytest
from onnx import TensorProto, helper

from tabrix.onnx_converters.corvane.utils import add_node_to_replace_nan_and_inf

from .conftest import OPSET, Container, Scope, run


@pytest.mark.parametrize("dtype, element", [(np.float32, TensorProto.FLOAT), (np.float64, TensorProto.DOUBLE)])
def test_nan_and_infinities_become_zero_and_the_rest_stays(dtype, element):
    log = []
    scope, container = Scope(log), Container(log)
    cleaned = add_node_to_replace_nan_and_inf(scope=scope, container=container, input="x", initializer_type=element)
    assert cleaned not in ("x",) and container.nodes[-1].outputs == [cleaned]
    nodes = [helper.make_node(n.op_type, n.inputs, n.outputs, name=n.name, **n.attrs) for n in container.nodes]
    inits = [helper.make_tensor(name, t, dims, values) for name, (t, dims, values) in container.initializers.items()]
    graph = helper.make_graph(nodes, "clean", [helper.make_tensor_value_info("x", element, [None, 2])],
                              [helper.make_tensor_value_info(cleaned, element, [None, 2])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], ir_version=10)
    big = np.finfo(dtype).max
    X = np.array([[np.nan, np.inf], [-np.inf, -0.0], [big, -big], [1.5, -2.0]], dtype)
    (got,) = run(model, X)
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, [[0, 0], [0, -0.0], [big, -big], [1.5, -2.0]])
    assert np.signbit(got[1, 1]) and not np.signbit(got[0]).any()  # -0.0 stays, what is replaced is +0.0
