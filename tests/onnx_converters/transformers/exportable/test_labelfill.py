"""LabelFill exported: the fitted imputer, or the inputs joined when switched off."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, StringTensorType

from tabrix.onnx_converters.transformers.exportable import labelfill  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import LabelFill
from tests.onnx_converters.ortrun import convert, nodes, output_types, run_model

TEXTS = np.array([["a", "?", "x"], ["a", "b", "?"], ["?", "b", "x"], ["c", "b", "y"]], dtype=object)
NUMBERS = np.array([[1.0, -1.0], [2.0, 5.0], [2.0, 5.0], [-1.0, 3.0]])


def test_strings_imputed_as_in_python():
    t = LabelFill(missing_values="?").fit(TEXTS)
    model = convert(t, [("X", StringTensorType([None, 3]))])
    assert output_types(model) == {"variable": (TensorProto.STRING, [None, 3])}
    got = run_model(model, {"X": TEXTS})[0]
    assert got.tolist() == t.transform(TEXTS).tolist()
    assert t.imputer.missing_values == "?"


@pytest.mark.parametrize("marker, after", [
    (-1, -1.0), (True, 1.0), (np.int64(-1), -1.0), (np.float32(-1), -1.0), (np.int8(-1), -1.0),
])
@pytest.mark.parametrize("active", [True, False])
def test_number_markers_are_made_floats_on_the_imputer(marker, after, active):
    t = LabelFill(missing_values=marker).fit(NUMBERS)
    t.activate_flag = active
    model = convert(t, [("X", FloatTensorType([None, 2]))])
    assert type(t.imputer.missing_values) is float and t.imputer.missing_values == after
    if active and after == -1.0:
        got = run_model(model, {"X": NUMBERS.astype(np.float32)})[0]
        np.testing.assert_array_equal(got, t.transform(NUMBERS))


def test_a_nan_marker_stays():
    t = LabelFill().fit(np.array([[1.0, np.nan], [1.0, 2.0]]))
    convert(t, [("X", FloatTensorType([None, 2]))])
    assert np.isnan(t.imputer.missing_values)


def test_inactive_strings_are_concatenated():
    t = LabelFill(missing_values="?", activate_flag=False).fit(TEXTS)
    model = convert(t, [("a", StringTensorType([None, 2])), ("b", StringTensorType([None, 1]))])
    assert nodes(model) == [("Concat", "", ["a", "b"], ["variable"])]
    assert output_types(model) == {"variable": (TensorProto.STRING, [None, 3])}
    assert run_model(model, {"a": TEXTS[:, :2], "b": TEXTS[:, 2:]})[0].tolist() == TEXTS.tolist()
    model = convert(t, [("a", StringTensorType([None, 3]))])
    assert nodes(model) == [("Concat", "", ["a"], ["variable"])]


def test_inactive_numbers_are_joined():
    t = LabelFill(activate_flag=False).fit(NUMBERS)
    model = convert(t, [("a", FloatTensorType([None, 1])), ("b", FloatTensorType([None, 1]))])
    assert nodes(model)[-1][0] == "Identity"
    got = run_model(model, {"a": NUMBERS[:, :1].astype(np.float32), "b": NUMBERS[:, 1:].astype(np.float32)})[0]
    np.testing.assert_array_equal(got, NUMBERS)


@pytest.mark.parametrize("inputs", [
    [("a", StringTensorType([None, 1])), ("b", FloatTensorType([None, 1]))],
    [("a", FloatTensorType([None, 1])), ("b", StringTensorType([None, 1]))],
])
def test_inactive_mixed_inputs_cannot_be_joined(inputs):
    t = LabelFill(missing_values=-1, activate_flag=False).fit(NUMBERS)
    with pytest.raises(RuntimeError, match=r"^Numerical tensor\(s\) and string tensor\(s\) cannot be concatenated\.$"):
        convert(t, inputs)
    assert t.imputer.missing_values == -1.0 and type(t.imputer.missing_values) is float


@pytest.mark.parametrize("inputs, element", [
    ([("X", DoubleTensorType([None, 2]))], TensorProto.DOUBLE),
    ([("a", FloatTensorType([None, 1])), ("b", DoubleTensorType([None, 1]))], TensorProto.FLOAT),
])
def test_double_inputs_are_imputed_on_floats_and_give_the_declared_type(inputs, element):
    # onnxruntime has no double Imputer: the inputs are cast to float first.
    t = LabelFill(missing_values=-1).fit(NUMBERS)
    model = convert(t, inputs)
    assert output_types(model) == {"variable": (element, [None, 2])}
    dtypes = {"X": np.float64, "a": np.float32, "b": np.float64}
    feeds = {"X": NUMBERS} if len(inputs) == 1 else {"a": NUMBERS[:, :1], "b": NUMBERS[:, 1:]}
    got = run_model(model, {name: value.astype(dtypes[name]) for name, value in feeds.items()})[0]
    np.testing.assert_allclose(got, t.transform(NUMBERS), rtol=1e-6)
