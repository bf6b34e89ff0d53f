"""Support module: what the converters ask of the types of a step's input variables."""
from skl2onnx.common.data_types import StringTensorType, TensorType


def _is_string(variable):
    return isinstance(variable.type, StringTensorType)


def _is_number(variable):
    return isinstance(variable.type, TensorType) and not isinstance(variable.type, StringTensorType)


def is_all_numeric(inputs):
    """True when there are inputs and every one is a numeric (or boolean) tensor."""
    return bool(inputs) and all(_is_number(v) for v in inputs)


def is_all_non_numeric(inputs):
    """True when there are inputs and every one is a string tensor."""
    return bool(inputs) and all(_is_string(v) for v in inputs)
