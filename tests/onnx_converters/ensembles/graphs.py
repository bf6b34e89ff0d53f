"""Running and reading the converted ensemble graphs."""
import numpy as np
import onnx
import pytest
from onnx import numpy_helper
from onnxruntime.capi.onnxruntime_pybind11_state import Fail, InvalidArgument
from skl2onnx import to_onnx
from sklearn.base import is_classifier

from ..ortrun import run_model, session, tensor_type

# What skl2onnx writes and onnxruntime reads on these machines.
OPSETS = {"": 17, "ai.onnx.ml": 3}


def run(onx, X):
    """The graph's outputs under onnxruntime with the custom kernels, each of the shape the graph declares for
    it, where it declares one (RidgeClassifier's scores on two classes, declared [N, 2], once came as [N, 1])."""
    runner = session(onx)
    outputs = runner.run(None, {runner.get_inputs()[0].name: X})
    for output, declared in zip(outputs, onx.graph.output):
        if not declared.type.tensor_type.HasField("shape"):
            continue
        dims = [d.dim_value if d.HasField("dim_value") else None for d in declared.type.tensor_type.shape.dim]
        assert len(dims) == output.ndim and all(d in (None, n) for d, n in zip(dims, output.shape)), \
            f"{declared.name} declared {dims}, given {list(output.shape)}"
    return outputs


def proto_float(dtype):
    return onnx.TensorProto.DOUBLE if np.dtype(dtype) == np.float64 else onnx.TensorProto.FLOAT


class GraphView:
    """Producers, initializer values and the margin's Add chain of a converted graph."""

    def __init__(self, onx):
        self.nodes = list(onx.graph.node)
        self.outputs = list(onx.graph.output)
        self.producer = {out: node for node in self.nodes for out in node.output}
        self.tensors = {t.name: t for t in onx.graph.initializer}

    def of_type(self, op_type):
        return [n for n in self.nodes if n.op_type == op_type]

    def tensor(self, name):
        """The initializer behind `name`, through the Identity nodes that stand for repeated values."""
        while name not in self.tensors:
            node = self.producer[name]
            assert node.op_type == "Identity", node
            name = node.input[0]
        return self.tensors[name]

    def value(self, name):
        return numpy_helper.to_array(self.tensor(name))

    def margin_node(self):
        (node,) = [n for n in self.nodes if n.op_type.startswith("CustomMarginCreation")]
        return node

    def add_chain(self):
        """The Add nodes after the margin node, each fed the previous margin first."""
        chain, current = [], self.margin_node().output[0]
        while True:
            following = [n for n in self.of_type("Add") if n.input[0] == current]
            if not following:
                return chain
            (node,) = following
            chain.append(node)
            current = node.output[0]

    @staticmethod
    def attribute(node, name):
        return next(onnx.helper.get_attribute_value(a) for a in node.attribute if a.name == name)


def assert_fitted_width_is_declared(model, X, assert_gives_python_s):
    """`model`, fitted on X, converted on an input of open width: the graph's outputs on X pass
    assert_gives_python_s(outputs), and onnxruntime refuses a narrower or a wider array, as Python's predict
    does."""
    onx = to_onnx(model, initial_types=[("X", tensor_type(X.dtype)([None, None]))], target_opset=OPSETS,
                  options={id(model): {"zipmap": False}} if is_classifier(model) else None)
    assert_gives_python_s(run_model(onx, {"X": X}))
    for other in (X[:, 1:], np.hstack([X, X[:, :2]])):
        with pytest.raises(ValueError, match="(?i)feature"):
            model.predict(other)
        with pytest.raises((InvalidArgument, Fail), match="invalid dimensions"):
            run_model(onx, {"X": other})
