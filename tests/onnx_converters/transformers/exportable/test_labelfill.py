"""LabelFill exported: the inputs joined without narrowing, the columns the imputer drops left out, and
the fill in the type Python's imputer gives; or the inputs joined when switched off."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, StringTensorType
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from tabrix.onnx_converters.transformers.exportable import labelfill  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import LabelFill
from tests.onnx_converters.ortrun import convert, graph_inputs, nodes, output_types, run_model
from tests.onnx_converters.transformers.exportable.imputing import LAYOUTS, imputer_inputs

nan = np.nan
I64_MIN = np.iinfo(np.int64).min
TEXTS = np.array([["a", "?", "x"], ["a", "b", "?"], ["?", "b", "x"], ["c", "b", "y"]], dtype=object)
NUMBERS = np.array([[1.0, -1.0], [2.0, 5.0], [2.0, 5.0], [-1.0, 3.0]])
ELEMENTS = {np.dtype(np.float32): TensorProto.FLOAT, np.dtype(np.float64): TensorProto.DOUBLE,
            np.dtype(np.int64): TensorProto.INT64}
STRATEGIES = {
    "mean": {"strategy": "mean"},
    "median": {"strategy": "median"},
    "most_frequent": {"strategy": "most_frequent"},
    "constant": {"strategy": "constant", "fill_value": 2**53 - 1},  # not a float32
}


@pytest.mark.parametrize("strategy", list(STRATEGIES))
@pytest.mark.parametrize("marker", [nan, 0])
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_graph_equals_python_on_the_joined_inputs(layout, marker, strategy):
    # Python keeps float32 and, for most_frequent and constant, int64; the rest is double,
    # where a present cell passes through exactly and a filled one takes the statistic in double.
    types, feeds, X = imputer_inputs(layout, marker)
    t = LabelFill(missing_values=marker, **STRATEGIES[strategy]).fit(X)
    model = convert(t, types)
    expected = t.transform(X)
    assert output_types(model) == {"variable": (ELEMENTS[expected.dtype], [None, X.shape[1]])}
    got = run_model(model, feeds)[0]
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("split", [[3], [2, 1]])
def test_strings_imputed_as_in_python(split):
    t = LabelFill(missing_values="?").fit(TEXTS)
    bounds = np.cumsum([0] + split)
    parts = {f"x{k}": TEXTS[:, bounds[k]:bounds[k + 1]] for k in range(len(split))}
    model = convert(t, [(name, StringTensorType([None, part.shape[1]])) for name, part in parts.items()])
    assert output_types(model) == {"variable": (TensorProto.STRING, [None, 3])}
    got = run_model(model, parts)[0]
    assert got.tolist() == t.transform(TEXTS).tolist()
    assert t.imputer.missing_values == "?"


@pytest.mark.parametrize("marker", [nan, -1, None])
def test_texts_hold_no_marker_that_is_no_text_and_pass_through(marker):
    t = LabelFill(missing_values=marker).fit(TEXTS)
    model = convert(t, [("X", StringTensorType([None, 3]))])
    assert output_types(model) == {"variable": (TensorProto.STRING, [None, 3])}
    got = run_model(model, {"X": TEXTS})[0]
    assert got.tolist() == t.transform(TEXTS).tolist() == TEXTS.tolist()


EMPTY = np.array([[1.0, nan, 3.0], [nan, nan, 4.0], [2.0, nan, nan]])  # column 1 holds no value
DROPPING = [
    (dtype, marker, strategy, width)
    for dtype, marker in [(np.float32, nan), (np.float64, nan), (np.int64, 0), (object, "?")]
    for strategy, width in [("mean", 2), ("median", 2), ("most_frequent", 2), ("constant", 3)]
    if dtype is not object or strategy in ("most_frequent", "constant")  # texts have no mean or median
]


@pytest.mark.parametrize("dtype, marker, strategy, width", DROPPING)
def test_a_column_empty_at_fit_is_dropped_as_python_drops_it(dtype, marker, strategy, width):
    if dtype is object:
        X = np.where(np.isnan(EMPTY), "?", EMPTY.astype(str)).astype(object)
    else:
        X = np.where(np.isnan(EMPTY), marker, EMPTY).astype(dtype)
    t = LabelFill(missing_values=marker, strategy=strategy).fit(X)
    types, feeds = graph_inputs([X])
    model = convert(t, types)
    assert output_types(model)["variable"][1] == [None, width]
    got, expected = run_model(model, feeds)[0], t.transform(X)
    assert got.shape == expected.shape == (3, width)
    assert got.tolist() == expected.tolist()


def test_an_imputer_that_keeps_no_column_is_refused():
    # Python gives an array of no columns; a graph variable cannot be one
    X = EMPTY[:, [1]].astype(np.float32)
    t = LabelFill(strategy="mean").fit(X)
    assert t.transform(X).shape == (3, 0)
    with pytest.raises(ValueError, match="^LabelFill cannot export an imputer that keeps no column"):
        convert(t, graph_inputs([X])[0])


def test_a_model_after_a_dropped_column_runs():
    pipeline = Pipeline([("fill", LabelFill(strategy="mean")), ("model", LinearRegression())])
    pipeline.fit(EMPTY, np.array([1.0, 2.0, 4.0]))
    got = run_model(convert(pipeline, [("X", DoubleTensorType([None, 3]))]), {"X": EMPTY})[0]
    np.testing.assert_allclose(got.ravel(), pipeline.predict(EMPTY), rtol=1e-12)


@pytest.mark.parametrize("marker", [-1, True, np.int64(-1), np.float32(-1), np.int8(-1), np.float64(-1)], ids=repr)
@pytest.mark.parametrize("active", [True, False])
def test_number_markers_of_any_type_are_found_as_python_finds_them(marker, active):
    t = LabelFill(missing_values=marker).fit(NUMBERS)
    t.activate_flag = active
    model = convert(t, [("X", FloatTensorType([None, 2]))])
    assert t.imputer.missing_values is marker  # the step keeps its own marker
    got = run_model(model, {"X": NUMBERS.astype(np.float32)})[0]
    np.testing.assert_array_equal(got, t.transform(NUMBERS.astype(np.float32)))


# Integer cells, of which Python finds those equal to its marker in numpy's promotion of both: none for NaN
# (INT64_MIN is no NaN) or 0.5; for 2**53 the int64 cell 2**53 alone and no int32 cell. The most frequent
# value is 2**53 + 1 or, of int32, -1.
BIG = [[2**53 + 1, -1], [I64_MIN, 3], [2**53 + 1, 0], [2**53, -1], [-1, 2**31 - 1]]


@pytest.mark.parametrize("strategy", ["most_frequent", "constant"])
@pytest.mark.parametrize("marker", [nan, 0.5, -1, 2**53])
def test_integers_keep_their_type_and_are_found_as_python_finds_them(marker, strategy):
    arrays = [np.array(BIG)[:, :1].astype(np.int64), np.array(BIG)[:, 1:].astype(np.int32)]
    X = np.hstack(arrays)
    t = LabelFill(missing_values=marker, strategy=strategy, fill_value=-7).fit(X)
    types, feeds = graph_inputs(arrays)
    model = convert(t, types)
    expected = t.transform(X)
    assert expected.dtype == np.int64
    assert output_types(model) == {"variable": (TensorProto.INT64, [None, 2])}
    got = run_model(model, feeds)[0]
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)
    got32 = run_model(convert(t, graph_inputs([arrays[1], arrays[1]])[0]), {"x0": arrays[1], "x1": arrays[1]})[0]
    assert got32.dtype == np.int32
    np.testing.assert_array_equal(got32, t.transform(np.hstack([arrays[1], arrays[1]])))


@pytest.mark.parametrize("marker, expected", [
    (0.1, [[2.0], [2.0], [2.0]]),  # a Python float numpy compares with float32 cells in float32
    (np.float64(0.1), [[0.1], [2.0], [2.0]]),  # numpy's float64 in double, where no float32 cell equals it
], ids=repr)
def test_float32_cells_are_compared_with_the_marker_as_numpy_compares_them(marker, expected):
    X = np.array([[0.1], [2.0], [2.0]], np.float32)
    t = LabelFill(missing_values=marker).fit(X)
    got = run_model(convert(t, [("X", FloatTensorType([None, 1]))]), {"X": X})[0]
    np.testing.assert_array_equal(got, np.array(expected, np.float32))
    np.testing.assert_array_equal(got, t.transform(X))


@pytest.mark.parametrize("marker", ["?", nan])
def test_fitted_on_texts_numbers_are_refused_as_python_gives_objects(marker):
    t = LabelFill(missing_values=marker).fit(TEXTS[:, :2])
    assert t.transform(NUMBERS).dtype == object
    with pytest.raises(ValueError, match="^LabelFill cannot export its result: Python gives object, which no tensor "
                                         "type of the export holds$"):
        convert(t, [("X", DoubleTensorType([None, 2]))])


def test_a_nan_marker_stays():
    t = LabelFill().fit(np.array([[1.0, np.nan], [1.0, 2.0]]))
    convert(t, [("X", FloatTensorType([None, 2]))])
    assert np.isnan(t.imputer.missing_values)


def test_texts_and_numbers_are_refused_by_name():
    t = LabelFill(missing_values=-1).fit(NUMBERS)
    with pytest.raises(ValueError, match="^LabelFill cannot join text inputs with numeric inputs into one tensor$"):
        convert(t, [("a", FloatTensorType([None, 1])), ("b", StringTensorType([None, 1]))])


def test_inactive_strings_are_concatenated():
    t = LabelFill(missing_values="?", activate_flag=False).fit(TEXTS)
    model = convert(t, [("a", StringTensorType([None, 2])), ("b", StringTensorType([None, 1]))])
    assert nodes(model) == [("Concat", "", ["a", "b"], ["joined"]), ("Identity", "", ["joined"], ["variable"])]
    assert output_types(model) == {"variable": (TensorProto.STRING, [None, 3])}
    assert run_model(model, {"a": TEXTS[:, :2], "b": TEXTS[:, 2:]})[0].tolist() == TEXTS.tolist()
    model = convert(t, [("a", StringTensorType([None, 3]))])
    assert nodes(model) == [("Identity", "", ["a"], ["variable"])]


def test_inactive_numbers_are_joined():
    t = LabelFill(activate_flag=False).fit(NUMBERS)
    model = convert(t, [("a", FloatTensorType([None, 1])), ("b", FloatTensorType([None, 1]))])
    assert nodes(model)[-1][0] == "Identity"
    got = run_model(model, {"a": NUMBERS[:, :1].astype(np.float32), "b": NUMBERS[:, 1:].astype(np.float32)})[0]
    np.testing.assert_array_equal(got, NUMBERS)


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_inactive_passes_the_joined_inputs_through_exactly(layout):
    types, feeds, X = imputer_inputs(layout, nan)
    model = convert(LabelFill(activate_flag=False).fit(X), types)
    assert output_types(model) == {"variable": (ELEMENTS[X.dtype], [None, X.shape[1]])}
    got = run_model(model, feeds)[0]
    assert got.dtype == X.dtype
    np.testing.assert_array_equal(got, X)


@pytest.mark.parametrize("inputs", [
    [("a", StringTensorType([None, 1])), ("b", FloatTensorType([None, 1]))],
    [("a", FloatTensorType([None, 1])), ("b", StringTensorType([None, 1]))],
])
def test_inactive_mixed_inputs_cannot_be_joined(inputs):
    t = LabelFill(missing_values=-1, activate_flag=False).fit(NUMBERS)
    with pytest.raises(ValueError, match="^LabelFill cannot join text inputs with numeric inputs"):
        convert(t, inputs)

