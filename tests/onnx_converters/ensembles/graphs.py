"""Running and reading the converted ensemble graphs."""
import numpy as np
import onnx
from onnx import numpy_helper

from ..ortrun import session

# What skl2onnx writes and onnxruntime reads on these machines.
OPSETS = {"": 17, "ai.onnx.ml": 3}


def run(onx, X):
    """The graph's outputs under onnxruntime with the custom kernels."""
    runner = session(onx)
    return runner.run(None, {runner.get_inputs()[0].name: X})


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
