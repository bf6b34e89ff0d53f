"""Support module: graph steps shared by the feature-engineering converters."""


def add_node_to_replace_nan_and_inf(scope, container, input, initializer_type):
    """Adds nodes that put 0 in place of NaN, +inf and -inf in the variable `input`.

    Returns the name of the cleaned variable: same element type (`initializer_type`,
    an ONNX element-type code) and shape as `input`, as the transforms clean their
    new columns in Python.
    """
    # x - x is 0 exactly where x is finite (NaN for NaN and both infinities),
    # and equals itself exactly there: light nodes where IsNaN, IsInf and Or
    # would take more, and no broadcast scalar in the comparison (twice as
    # fast). The kept cells stand in Where's last place, where onnxruntime
    # keeps the sign of -0.0 (in the second place it gives +0.0).
    zero = scope.get_unique_variable_name("zero")
    container.add_initializer(zero, initializer_type, [], [0.0])
    difference = scope.get_unique_variable_name("self_difference")
    container.add_node("Sub", [input, input], [difference], name=scope.get_unique_operator_name("SelfDifference"))
    finite = scope.get_unique_variable_name("is_finite")
    container.add_node("Equal", [difference, difference], [finite], name=scope.get_unique_operator_name("IsFinite"))
    not_finite = scope.get_unique_variable_name("is_not_finite")
    container.add_node("Not", [finite], [not_finite], name=scope.get_unique_operator_name("IsNotFinite"))
    cleaned = scope.get_unique_variable_name("cleaned")
    container.add_node("Where", [not_finite, zero, input], [cleaned],
                       name=scope.get_unique_operator_name("ReplaceNanInf"))
    return cleaned
