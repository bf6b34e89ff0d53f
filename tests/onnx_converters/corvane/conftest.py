"""Running exported graphs, and recording what a converter adds, for the converter tests."""
import types

import pytest

from ..ortrun import session

OPSET = 17
CLEAN = ["Sub", "Equal", "Not", "Where"]  # the nodes of the NaN and infinity clean-up step


def run(onx, *columns):
    """The graph's outputs for the given inputs, fed in declaration order."""
    s = session(onx)
    return s.run(None, {i.name: c for i, c in zip(s.get_inputs(), columns)})


@pytest.fixture
def run_onnx():
    return run


class Scope:
    """Hands out names from hints as skl2onnx does, recording each request."""

    def __init__(self, log):
        self.log, self.taken = log, set()

    def _unique(self, kind, hint):
        self.log.append((kind, hint))
        name, i = hint, 0
        while name in self.taken:
            i += 1
            name = f"{hint}{i}"
        self.taken.add(name)
        return name

    def get_unique_variable_name(self, hint, rename=True):
        return self._unique("var", hint)

    def get_unique_operator_name(self, hint):
        return self._unique("op", hint)

    def declare_local_variable(self, raw_name, type=None, **kwargs):
        self.log.append(("declare", raw_name))
        return Variable(self._unique("var", raw_name), type)


class Container:
    """Records the nodes and initializers a converter adds, in order."""

    target_opset = OPSET

    def __init__(self, log):
        self.log, self.nodes, self.initializers = log, [], {}

    def add_node(self, op_type, inputs, outputs, op_domain="", op_version=None, name=None, **attrs):
        inputs = [inputs] if isinstance(inputs, str) else list(inputs)
        outputs = [outputs] if isinstance(outputs, str) else list(outputs)
        node = types.SimpleNamespace(op_type=op_type, inputs=inputs, outputs=outputs, domain=op_domain,
                                     version=op_version, name=name, attrs=attrs)
        self.nodes.append(node)
        self.log.append(("node", op_type))

    def add_initializer(self, name, onnx_type, shape, content):
        self.initializers[name] = (onnx_type, list(shape), list(content))
        self.log.append(("init", name))


class Variable:
    def __init__(self, name, type):
        self.raw_name = self.full_name = name
        self.type = type

    def get_first_dimension(self):
        return self.type.shape[0]


def call_converter(module, prefix, model, input_types, converter_suffix="_transformer_converter"):
    """Runs a converter module's shape calculator, then its converter, on fakes; returns what was recorded."""
    log = []
    op = types.SimpleNamespace(
        raw_operator=model,
        inputs=[Variable(f"in{i}", t) for i, t in enumerate(input_types)],
        outputs=[Variable("out", None)],
    )
    getattr(module, f"{prefix}_shape_calculator")(op)
    scope, container = Scope(log), Container(log)
    getattr(module, prefix + converter_suffix)(scope, op, container)
    return types.SimpleNamespace(op=op, out=op.outputs[0], log=log, nodes=container.nodes,
                                 initializers=container.initializers)


@pytest.fixture
def convert_on_fakes():
    return call_converter

