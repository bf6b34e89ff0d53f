"""NumFill exported: the inputs joined without narrowing, filled in double as NumFill fills them, and
what a NaN fill leaves turned to 0."""
import copy

import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, Int64TensorType, StringTensorType

from tabrix.onnx_converters.transformers.exportable import numfill  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import NumFill
from tests.onnx_converters.ortrun import convert, graph_inputs, nodes, output_types, run_model
from tests.onnx_converters.transformers.exportable.imputing import LAYOUTS, imputer_inputs

nan = np.nan
FIT = np.array([[1.0, nan, 4.0, nan], [3.0, 2.0, nan, nan], [nan, 6.0, 8.0, nan]])
NEW = np.array([[nan, nan, nan, nan], [5.0, 1.0, 2.0, 7.0]])
TWO = [("a", FloatTensorType([None, 3])), ("b", FloatTensorType([None, 1]))]
STRATEGIES = {
    "mean": {"strategy": "mean"},
    "median": {"strategy": "median"},
    "most_frequent": {"strategy": "most_frequent"},
    "constant": {"strategy": "constant", "fill_value": 2**53 - 1},  # not a float32
    "constant-nan": {"strategy": "constant", "fill_value": nan},  # every statistic NaN: NaN becomes 0
}


def run(model, X):
    return run_model(model, {"a": X[:, :3].astype(np.float32), "b": X[:, 3:].astype(np.float32)})[0]


@pytest.mark.parametrize("strategy", list(STRATEGIES))
@pytest.mark.parametrize("marker", [nan, 0])
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_graph_equals_python_on_the_joined_inputs(layout, marker, strategy):
    # A present cell passes through exactly (1e300 stays, 1e-310 is not the marker 0);
    # a filled cell takes the fitted statistic in double.
    types, feeds, X = imputer_inputs(layout, marker)
    t = NumFill(missing_values=marker, **STRATEGIES[strategy]).fit(X)
    model = convert(t, types)
    assert output_types(model) == {"variable": (TensorProto.DOUBLE, [None, X.shape[1]])}
    got = run_model(model, feeds)[0]
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, t.transform(X))


@pytest.mark.parametrize("strategy", ["mean", "median", "most_frequent", "constant", "constant-nan"])
def test_new_rows_match_the_python_transform_and_the_object_stays(strategy):
    t = NumFill(**STRATEGIES[strategy]).fit(FIT)
    before = copy.deepcopy(t.__dict__)
    got = run(convert(t, TWO), NEW)
    np.testing.assert_array_equal(got, t.transform(NEW))
    assert t.__dict__.keys() == before.keys() and t.bad_columns == before["bad_columns"]
    np.testing.assert_array_equal(t.imputer.statistics_, before["imputer"].statistics_)


@pytest.mark.parametrize("marker", [-1, np.int64(-1), True])
def test_an_integer_marker_exports_and_matches_the_python_transform(marker):
    X = np.array([[1.0, -1.0], [3.0, 5.0], [-1.0, 1.0]])
    t = NumFill(missing_values=marker).fit(X)
    got = run_model(convert(t, [("X", FloatTensorType([None, 2]))]), {"X": X.astype(np.float32)})[0]
    np.testing.assert_array_equal(got, t.transform(X))
    assert t.missing_values is marker  # the parameter itself is kept as given


def test_what_a_nan_fill_leaves_becomes_zero():
    t = NumFill(strategy="constant", fill_value=nan).fit(FIT)
    assert t.bad_columns == [0, 1, 2, 3]
    got = run(convert(t, TWO), NEW)
    np.testing.assert_array_equal(got, [[0, 0, 0, 0], [5, 1, 2, 7]])


@pytest.mark.parametrize("strategy", ["mean", "median", "most_frequent"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_a_column_empty_at_fit_is_kept_and_filled(strategy, dtype):
    X = np.array([[1.0, nan, 3.0], [nan, nan, 4.0], [2.0, nan, nan]], dtype=dtype)
    t = NumFill(strategy=strategy).fit(X)
    types, feeds = graph_inputs([X])
    model = convert(t, types)
    assert output_types(model) == {"variable": (TensorProto.DOUBLE, [None, 3])}
    got = run_model(model, feeds)[0]
    assert got.shape == (3, 3)
    np.testing.assert_array_equal(got, t.transform(X))


@pytest.mark.parametrize("inputs, kind, width", [
    (TWO, TensorProto.FLOAT, 4),
    ([("a", DoubleTensorType([None, 3])), ("b", DoubleTensorType([None, 2]))], TensorProto.DOUBLE, 5),
    ([("a", Int64TensorType([None, 3]))], TensorProto.INT64, 3),
    ([("a", Int64TensorType([None, 3])), ("b", DoubleTensorType([None, 1]))], TensorProto.DOUBLE, 4),
])
def test_inactive_joins_the_inputs(inputs, kind, width):
    t = NumFill(activate_flag=False).fit(FIT)
    model = convert(t, inputs)
    assert nodes(model)[-1][0] == "Identity" and "Imputer" not in [n[0] for n in nodes(model)]
    assert output_types(model) == {"variable": (kind, [None, width])}


def test_inactive_two_inputs_run_as_the_python_transform():
    t = NumFill(activate_flag=False).fit(FIT)
    np.testing.assert_array_equal(run(convert(t, TWO), NEW), t.transform(NEW).astype(np.float32))


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_inactive_passes_the_joined_inputs_through_exactly(layout):
    types, feeds, X = imputer_inputs(layout, nan)
    got = run_model(convert(NumFill(activate_flag=False).fit(X), types), feeds)[0]
    assert got.dtype == X.dtype
    np.testing.assert_array_equal(got, X)


@pytest.mark.parametrize("active", [True, False])
def test_texts_and_numbers_are_refused(active):
    t = NumFill(activate_flag=active).fit(FIT[:, :2])
    with pytest.raises(ValueError, match="^NumFill cannot join text inputs with numeric inputs into one tensor$"):
        convert(t, [("a", FloatTensorType([None, 1])), ("b", StringTensorType([None, 1]))])


def test_texts_are_refused_where_python_parses_them_and_pass_through_where_it_is_off():
    X = np.array([["1_0", "2.5"]], dtype=object)  # numpy parses "1_0" as 10; onnxruntime's Cast does not
    with pytest.raises(ValueError, match="^NumFill cannot export text inputs: Python parses them into float64$"):
        convert(NumFill().fit(FIT[:, :2]), [("a", StringTensorType([None, 2]))])
    t = NumFill(activate_flag=False).fit(FIT[:, :2])
    got = run_model(convert(t, [("a", StringTensorType([None, 2]))]), {"a": X})[0]
    assert got.tolist() == t.transform(X).tolist()
