"""UnseenFill exported: its result is double, as Python's; float inputs are compared in float32 through
ReplaceFloatValues where float32 holds the known and filling values exactly, anything else compared and filled
in double through ReplaceDoubleValues, or an Identity."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, StringTensorType
from sklearn.pipeline import Pipeline

from tabrix.onnx_converters.transformers.exportable import labelfill, unseenfill  # noqa: F401  (registrations)
from tabrix.transformers.exportable import LabelFill, UnseenFill
from tests.onnx_converters.ortrun import (convert, graph_inputs, initializers, nodes, output_types, recorded_calls,
                                          run_model)

nan, inf = np.nan, np.inf
FIT = np.array([[1.0, 7.0, 0.5], [2.0, 7.0, nan], [3.0, 8.0, 0.5]])
NEW = np.array([[1.0, 7.0, 0.5], [7.0, 1.0, nan], [2.0, 8.0, 9.0], [nan, 3.0, 0.5]])


def columns_of(X, dtypes):
    """One graph input per column of X, of the given dtypes: (the initial types, the feeds)."""
    return graph_inputs([X[:, k:k + 1].astype(d) for k, d in enumerate(dtypes)])


@pytest.mark.parametrize("dtypes, element", [
    ([np.float32] * 3, TensorProto.FLOAT),
    ([np.float32, np.float32, np.float64], TensorProto.DOUBLE),
])
def test_per_column_known_values_match_the_python_transform(dtypes, element):
    # `element`: of the table, which the comparison reads
    t = UnseenFill(filling_values=-1).fit(FIT)
    types, feeds = columns_of(NEW, dtypes)
    model = convert(t, types)
    # Column 0 knows 1, 2, 3 but not 7: 7 is known only in column 1.
    expected = t.transform(NEW)
    np.testing.assert_array_equal(expected, [[1, 7, 0.5], [-1, -1, nan], [2, 8, -1], [-1, -1, 0.5]])
    np.testing.assert_array_equal(run_model(model, feeds)[0], expected)
    assert output_types(model) == {"variable": (TensorProto.DOUBLE, [None, 3])}
    # Rows padded with their own last value, in the element type of the join.
    element_of_table, dims, values = initializers(model)["known_values_list"]
    assert (element_of_table, dims) == (element, [3, 3])
    np.testing.assert_array_equal(values, [[1, 2, 3], [7, 8, 8], [0.5, nan, nan]])
    custom, = [n for n in model.graph.node if n.domain == "ai.onnx.contrib"]
    attrs = {a.name: a for a in custom.attribute}
    assert attrs["invert_flag"].s == b"True"
    if element == TensorProto.FLOAT:
        assert custom.op_type == "ReplaceFloatValues" and attrs["filling_values"].f == -1.0
    else:  # the filling value is a double input
        assert custom.op_type == "ReplaceDoubleValues" and attrs.keys() == {"invert_flag"}
        assert initializers(model)[custom.input[2]] == (TensorProto.DOUBLE, [], -1.0)


# Per element type, the values fitted and the new values of one column; near the float32 limits where the
# type holds them. A float32 comparison would take 1.00000001 for 1.0, 1e-311 for 0.0, 3.4000001e38 for
# 3.4e38 and 1e300 for inf.
FITTED = {
    np.float64: [1e300, 1e-310, 3.4e38, 1.0, 0.0, nan],
    np.float32: [3.4e38, 1e-45, 1.0, 0.0, -inf, 0.1],
    np.int64: [2**62, -(2**53), 0, 1, 7, 7],
    np.int32: [2**31 - 1, -(2**31), 0, 1, 7, 7],
    np.bool_: [True, True, True, True, True, True],
}
NEW_VALUES = {
    np.float64: [1e300, 1.00000001, 1e-311, 3.4000001e38, -0.0, nan, inf, 1e-310],
    np.float32: [3.4e38, 1.0000001, 1e-45, 0.0, -inf, 0.1, nan, 3.3999998e38],
    np.int64: [2**62, 2**62 + 1, 1, -(2**53), -(2**53) - 1, 0, 5, 7],
    np.int32: [2**31 - 1, 2**31 - 2, 1, -(2**31), -(2**31) + 1, 0, 5, 7],
    np.bool_: [True, False, True, False, True, False, True, False],
}
KNOWN = {
    "fitted": None,
    "flat": [0.0, 1.0, 7.0],
    "flat-nan": [nan, 0.0, 1.0, 7.0],
    "empty": [],
}


@pytest.mark.parametrize("dtypes", [
    [np.float32], [np.float32, np.float32], [np.float64], [np.int64], [np.int32], [np.bool_], [np.float32, np.float64],
    [np.int64, np.float32], [np.int32, np.float32], [np.bool_, np.float32], [np.bool_, np.int32],
    [np.int64, np.float64, np.float32],
], ids=lambda ds: "+".join(np.dtype(d).name for d in ds))
@pytest.mark.parametrize("known", list(KNOWN))
def test_graph_equals_python_on_every_input_type(dtypes, known):
    fit = np.column_stack([np.asarray(FITTED[d], dtype=d) for d in dtypes])
    new_parts = [np.asarray(NEW_VALUES[d], dtype=d).reshape(-1, 1) for d in dtypes]
    t = UnseenFill(filling_values=-1.5).fit(fit)
    if KNOWN[known] is not None:
        t.known_values_list = KNOWN[known]
    types, feeds = graph_inputs(new_parts)
    model = convert(t, types)
    got = run_model(model, feeds)[0]
    expected = t.transform(np.hstack(new_parts))  # Python reads the inputs side by side as float64
    in_float = np.result_type(*dtypes) == np.float32  # the inputs join as float32
    assert output_types(model) == {"variable": (TensorProto.DOUBLE, [None, len(dtypes)])}
    assert got.dtype == expected.dtype == np.float64
    # Float inputs are compared in float; anything else in double.
    custom = [n[0] for n in nodes(model) if n[1] == "ai.onnx.contrib"]
    assert custom == ([] if known == "empty" else ["ReplaceFloatValues" if in_float else "ReplaceDoubleValues"])
    np.testing.assert_array_equal(got, expected)


def test_double_input_near_the_float32_limits():
    t = UnseenFill(filling_values=-1.5).fit(np.array([FITTED[np.float64]]).T)
    X = np.array([NEW_VALUES[np.float64]]).T
    got = run_model(convert(t, [("x0", DoubleTensorType([None, 1]))]), {"x0": X})[0]
    np.testing.assert_array_equal(got.ravel(), [1e300, -1.5, -1.5, -1.5, -0.0, nan, -1.5, 1e-310])
    np.testing.assert_array_equal(got, t.transform(X))


# Float32 inputs, of which float32 would take 1.0 for 1.00000001, inf for 1e300, 0.0 for 1e-310 and 0.1 (its
# float32) for 0.1, and would write a filling value of 0.1, 1e300 or 1e-310 as another number.
F32 = np.array([[1.0, 0.5], [inf, 0.0], [0.0, 0.1], [0.1, nan], [3.4e38, 2.0], [nan, -inf]], np.float32)
BIG32 = float(np.float32(3.4e38))


@pytest.mark.parametrize("known, filling, in_float", [
    ([[1.00000001, 1e300], [0.5]], -1.0, False),
    ([1e-310, 0.5, 2.0], -1.0, False),
    ([0.1, 1.0], -1.0, False),
    ([[1.0, BIG32, -inf, nan], [float(np.float32(0.1)), nan]], -1.0, True),  # NaN and inf are exact
    ([1.0, 0.5], 0.1, False),
    ([1.0, 0.5], 1e300, False),
    ([1.0, 0.5], 1e-310, False),
    ([1.0, 0.5], nan, True),
    ([1.0, 0.5], None, True),  # Python fills NaN
    ([1.0, 0.5], -1.5, True),
])
def test_float_inputs_are_compared_in_float_only_where_float32_holds_the_known_and_filling_values(known, filling,
                                                                                                  in_float):
    t = UnseenFill(filling_values=filling)
    t.known_values_list = known
    expected = t.transform(F32)
    types, feeds = columns_of(F32, [np.float32, np.float32])
    model = convert(t, types)
    got = run_model(model, feeds)[0]
    assert got.dtype == expected.dtype == np.float64
    custom = [n[0] for n in nodes(model) if n[1] == "ai.onnx.contrib"]
    assert custom == ["ReplaceFloatValues" if in_float else "ReplaceDoubleValues"]
    np.testing.assert_array_equal(got, expected)


def test_a_mean_fill_after_it_on_float32_input_fills_in_double_as_python():
    X = np.array([[0.2, 1.0], [nan, 2.0], [0.3, 2.0], [0.2, nan]], np.float32)
    pipeline = Pipeline([("unseen", UnseenFill()), ("fill", LabelFill(strategy="mean"))]).fit(X)
    new = np.array([[0.25, 5.0], [0.3, 2.0]], np.float32)  # unseen: NaN, then the column's mean
    expected = pipeline.transform(new)
    assert expected[0].tolist() == [np.mean(np.float32([0.2, 0.3, 0.2]).astype(np.float64)), 5 / 3]
    model = convert(pipeline, [("X", FloatTensorType([None, 2]))])
    assert output_types(model) == {"variable": (TensorProto.DOUBLE, [None, 2])}
    got = run_model(model, {"X": new})[0]
    assert got.dtype == expected.dtype == np.float64
    np.testing.assert_array_equal(got, expected)


def test_float32_input_against_values_fitted_in_double():
    t = UnseenFill(filling_values=-1).fit(np.array([[1.00000001], [1e300]]))
    X = np.array([[1.0], [inf]], np.float32)
    got = run_model(convert(t, [("x", FloatTensorType([None, 1]))]), {"x": X})[0]
    np.testing.assert_array_equal(got, [[-1.0], [-1.0]])
    np.testing.assert_array_equal(got, t.transform(X))


@pytest.mark.parametrize("tensor", [FloatTensorType, DoubleTensorType])
def test_a_width_other_than_the_fitted_one_is_refused(tensor):
    t = UnseenFill().fit(np.ones((2, 1)))
    with pytest.raises(ValueError, match=r"^UnseenFill was fitted on 1 columns, its inputs hold 3$"):
        convert(t, [("a", tensor([None, 3]))])
    with pytest.raises(ValueError, match="fitted on 1 columns"):
        t.transform(np.ones((2, 3)))


@pytest.mark.parametrize("inputs, message", [
    ([StringTensorType([None, 1]), DoubleTensorType([None, 1])],
     "UnseenFill cannot join text inputs with numeric inputs into one tensor"),
    # numpy parses "1_0" as 10; onnxruntime's Cast does not
    ([StringTensorType([None, 2])], "UnseenFill cannot export text inputs: Python parses them into float64"),
])
def test_texts_are_refused(inputs, message):
    t = UnseenFill().fit(np.ones((2, 2)))
    with pytest.raises(ValueError, match=f"^{message}$"):
        convert(t, [(f"x{k}", tensor) for k, tensor in enumerate(inputs)])


@pytest.mark.parametrize("tensor", [FloatTensorType, DoubleTensorType])
def test_a_filling_value_that_is_no_number_is_refused(tensor):
    t = UnseenFill(filling_values="x").fit(np.ones((2, 1)))
    with pytest.raises(ValueError, match=r"^UnseenFill cannot export the filling value 'x': it is no real number$"):
        convert(t, [("a", tensor([None, 1]))])


def test_the_table_is_named_and_added_after_the_join_then_read_by_the_node_whose_result_is_cast_to_double():
    t = UnseenFill(filling_values=0)
    t.known_values_list = [[1, 2, 3], [7]]
    with recorded_calls() as calls:
        convert(t, [("a", FloatTensorType([None, 2]))])
    replace, cast = calls[-2:]
    assert calls[-5:-2] == [
        ("name", "known_values_list"),
        ("init", "known_values_list", TensorProto.FLOAT, [2, 3], [[1, 2, 3], [7, 7, 7]]),
        ("name", "replaced"),
    ]
    assert replace == ("node", "ReplaceFloatValues", ["a", "known_values_list"], ["replaced"],
                       {"op_domain": "ai.onnx.contrib", "op_version": 1, "invert_flag": "True",
                        "filling_values": 0.0})
    assert type(replace[4]["filling_values"]) is float
    assert cast[1:4] == ("Cast", ["replaced"], ["variable"]) and cast[4]["to"] == TensorProto.DOUBLE


def test_in_double_the_filling_value_is_a_scalar_input_after_the_table():
    t = UnseenFill(filling_values=1e300)
    t.known_values_list = [[1, 2, 3], [1.00000001]]
    with recorded_calls() as calls:
        convert(t, [("a", FloatTensorType([None, 1])), ("b", DoubleTensorType([None, 1]))])
    assert calls[-5:] == [
        ("name", "known_values_list"),
        ("init", "known_values_list", TensorProto.DOUBLE, [2, 3], [[1, 2, 3], [1.00000001] * 3]),
        ("name", "filling_values"),
        ("init", "filling_values", TensorProto.DOUBLE, [], [1e300]),
        ("node", "ReplaceDoubleValues", [calls[-1][2][0], "known_values_list", "filling_values"], ["variable"],
         {"op_domain": "ai.onnx.contrib", "op_version": 1, "invert_flag": "True"}),
    ]


@pytest.mark.parametrize("tensor, element", [(FloatTensorType, TensorProto.FLOAT),
                                             (DoubleTensorType, TensorProto.DOUBLE)])
@pytest.mark.parametrize("known, dims", [
    ([[1, 2, 3], [7]], [2, 3]),
    ([[1.5], [2.5], [3.5]], [3, 1]),
    ([1, 2, 3], [3]),
])
def test_table_shapes(known, dims, tensor, element):
    t = UnseenFill(filling_values=0)
    t.known_values_list = known
    width = len(known) if isinstance(known[0], list) else 2
    model = convert(t, [("a", tensor([None, width]))])
    assert initializers(model)["known_values_list"][:2] == (element, dims)
    assert t.known_values_list is known  # the object's list is not padded


def test_a_flat_list_is_known_in_every_column():
    t = UnseenFill(filling_values=-1.0)
    t.known_values_list = [1.0, 5.0]
    X = np.array([[1, 5], [3, nan], [5, 1]], np.float32)
    got = run_model(convert(t, [("a", FloatTensorType([None, 2]))]), {"a": X})[0]
    np.testing.assert_array_equal(got, [[1, 5], [-1, -1], [5, 1]])
    np.testing.assert_array_equal(got, t.transform(X))


@pytest.mark.parametrize("dtypes", [[np.float32] * 3, [np.float32, np.int64, np.float64]])
@pytest.mark.parametrize("known", [[], None])
def test_no_known_values_is_an_identity(known, dtypes):
    t = UnseenFill()
    t.known_values_list = known
    X = np.nan_to_num(NEW)
    types, feeds = columns_of(X, dtypes)
    model = convert(t, types)
    assert initializers(model) == {}
    assert [n[0] for n in nodes(model)][-1] == "Identity"
    assert not any(n[1] == "ai.onnx.contrib" for n in nodes(model))
    got = run_model(model, feeds)[0]
    np.testing.assert_array_equal(got, t.transform(X))


@pytest.mark.parametrize("dtypes", [[np.float32] * 3, [np.float32, np.float32, np.float64]])
@pytest.mark.parametrize("filling", [
    True, -1.5, 3, np.int64(-1), np.bool_(True), np.float32(-2.5), np.uint8(4)], ids=repr)
def test_any_real_filling_value_is_written_as_a_float(filling, dtypes):
    t = UnseenFill(filling_values=filling).fit(FIT)
    expected = t.transform(NEW)
    types, feeds = columns_of(NEW, dtypes)
    model = convert(t, types)
    assert t.filling_values is filling  # the step keeps its own value
    got = run_model(model, feeds)[0]
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


def test_an_empty_per_column_list_fails_the_conversion():
    t = UnseenFill()
    t.known_values_list = [[1, 2], []]
    with pytest.raises(IndexError):
        convert(t, [("a", FloatTensorType([None, 2]))])
