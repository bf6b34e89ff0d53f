"""Support module: graph steps shared by the feature-engineering converters."""
from skl2onnx.proto import onnx_proto


def add_node_to_replace_nan_and_inf(scope, container, input, initializer_type):
    """Adds nodes that put 0 in place of NaN, +inf and -inf in the variable `input`.

    Returns the name of the cleaned variable: same element type (`initializer_type`,
    an ONNX element-type code) and shape as `input`, as the transforms clean their
    new columns in Python.
    """
    is_nan = scope.get_unique_variable_name("is_nan")
    container.add_node("IsNaN", [input], [is_nan], name=scope.get_unique_operator_name("IsNaN"))
    is_inf = scope.get_unique_variable_name("is_inf")
    container.add_node("IsInf", [input], [is_inf], name=scope.get_unique_operator_name("IsInf"))
    not_finite = scope.get_unique_variable_name("not_finite")
    container.add_node("Or", [is_nan, is_inf], [not_finite], name=scope.get_unique_operator_name("Or"))
    zero = scope.get_unique_variable_name("zero")
    container.add_initializer(zero, initializer_type, [], [0.0])
    cleaned = scope.get_unique_variable_name("cleaned")
    container.add_node(
        "Where", [not_finite, zero, input], [cleaned], name=scope.get_unique_operator_name("ReplaceNanInf")
    )
    return cleaned
