"""UnseenFill exported: the joined inputs through ReplaceFloatValues, or an Identity."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType

from tabrix.onnx_converters.transformers.exportable import unseenfill  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import UnseenFill
from tests.onnx_converters.ortrun import convert, initializers, nodes, output_types, recorded_calls, run_model

nan = np.nan
FIT = np.array([[1.0, 7.0, 0.5], [2.0, 7.0, nan], [3.0, 8.0, 0.5]])
NEW = np.array([[1.0, 7.0, 0.5], [7.0, 1.0, nan], [2.0, 8.0, 9.0], [nan, 3.0, 0.5]])


def two_inputs():
    return [("a", FloatTensorType([None, 2])), ("b", DoubleTensorType([None, 1]))]


def run(model, X):
    return run_model(model, {"a": X[:, :2].astype(np.float32), "b": X[:, 2:]})[0]


def test_per_column_known_values_match_the_python_transform():
    t = UnseenFill(filling_values=-1).fit(FIT)
    model = convert(t, two_inputs())
    # Column 0 knows 1, 2, 3 but not 7: 7 is known only in column 1.
    expected = t.transform(NEW)
    np.testing.assert_array_equal(expected, [[1, 7, 0.5], [-1, -1, nan], [2, 8, -1], [-1, -1, 0.5]])
    np.testing.assert_array_equal(run(model, NEW), expected.astype(np.float32))
    # Rows padded with their own last value; the integer filling value became a float.
    element, dims, values = initializers(model)["known_values_list"]
    assert (element, dims) == (TensorProto.FLOAT, [3, 3])
    np.testing.assert_array_equal(values, [[1, 2, 3], [7, 8, 8], [0.5, nan, nan]])
    assert type(t.filling_values) is float and t.filling_values == -1.0
    custom = [n for n in model.graph.node if n.op_type == "ReplaceFloatValues"][0]
    attrs = {a.name: a for a in custom.attribute}
    assert attrs["invert_flag"].s == b"True" and attrs["filling_values"].f == -1.0
    assert output_types(model) == {"variable": (TensorProto.FLOAT, [None, 3])}


def test_the_table_is_named_and_added_after_the_join_then_read_by_the_node():
    t = UnseenFill(filling_values=0)
    t.known_values_list = [[1, 2, 3], [7]]
    with recorded_calls() as calls:
        convert(t, [("a", FloatTensorType([None, 2]))])
    assert calls[-3:] == [
        ("name", "known_values_list"),
        ("init", "known_values_list", TensorProto.FLOAT, [2, 3], [[1, 2, 3], [7, 7, 7]]),
        ("node", "ReplaceFloatValues", [calls[-1][2][0], "known_values_list"], ["variable"],
         {"op_domain": "ai.onnx.contrib", "op_version": 1, "invert_flag": "True", "filling_values": 0.0}),
    ]
    assert type(calls[-1][4]["filling_values"]) is float


@pytest.mark.parametrize("known, dims", [
    ([[1, 2, 3], [7]], [2, 3]),
    ([[1.5], [2.5], [3.5]], [3, 1]),
    ([1, 2, 3], [3]),
])
def test_table_shapes(known, dims):
    t = UnseenFill(filling_values=0)
    t.known_values_list = known
    width = len(known) if isinstance(known[0], list) else 2
    model = convert(t, [("a", FloatTensorType([None, width]))])
    (name, (element, got_dims, _)), = initializers(model).items()
    assert name == "known_values_list" and element == TensorProto.FLOAT and got_dims == dims
    assert t.known_values_list is known  # the object's list is not padded


def test_a_flat_list_is_known_in_every_column():
    t = UnseenFill(filling_values=-1.0)
    t.known_values_list = [1.0, 5.0]
    X = np.array([[1, 5], [3, nan], [5, 1]], np.float32)
    got = run_model(convert(t, [("a", FloatTensorType([None, 2]))]), {"a": X})[0]
    np.testing.assert_array_equal(got, [[1, 5], [-1, -1], [5, 1]])
    np.testing.assert_array_equal(got, t.transform(X))


@pytest.mark.parametrize("known", [[], None])
def test_no_known_values_is_an_identity(known):
    t = UnseenFill()
    t.known_values_list = known
    model = convert(t, two_inputs())
    assert initializers(model) == {}
    assert [n[0] for n in nodes(model)][-1] == "Identity"
    assert not any(n[1] == "ai.onnx.contrib" for n in nodes(model))
    np.testing.assert_array_equal(run(model, NEW), NEW.astype(np.float32))


@pytest.mark.parametrize("filling, after", [
    (True, 1.0), (-1.5, -1.5), (3, 3.0),
    (np.int64(-1), -1.0), (np.bool_(True), 1.0), (np.float32(-2.5), -2.5), (np.uint8(4), 4.0),
])
def test_any_real_filling_value_is_written_as_a_float(filling, after):
    t = UnseenFill(filling_values=filling).fit(FIT)
    expected = t.transform(NEW)
    model = convert(t, two_inputs())
    assert type(t.filling_values) is float and t.filling_values == after
    np.testing.assert_array_equal(run(model, NEW), expected.astype(np.float32))
    again = convert(t, two_inputs())  # converting again gives the same piece
    assert list(initializers(again)) == ["known_values_list"]


def test_an_empty_per_column_list_fails_the_conversion():
    t = UnseenFill()
    t.known_values_list = [[1, 2], []]
    with pytest.raises(IndexError):
        convert(t, [("a", FloatTensorType([None, 2]))])
