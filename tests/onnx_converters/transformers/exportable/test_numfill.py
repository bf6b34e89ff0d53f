"""NumFill exported: the fitted imputer, an optional NaN-to-0 stage, and a cast to double."""
import copy

import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, Int64TensorType

from tabrix.onnx_converters.transformers.exportable import numfill  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import NumFill
from tests.onnx_converters.ortrun import convert, nodes, output_types, run_model

nan = np.nan
FIT = np.array([[1.0, nan, 4.0, nan], [3.0, 2.0, nan, nan], [nan, 6.0, 8.0, nan]])
NEW = np.array([[nan, nan, nan, nan], [5.0, 1.0, 2.0, 7.0]])
TWO = [("a", FloatTensorType([None, 3])), ("b", FloatTensorType([None, 1]))]


def run(model, X):
    return run_model(model, {"a": X[:, :3].astype(np.float32), "b": X[:, 3:].astype(np.float32)})[0]


@pytest.mark.parametrize("params, imputers", [
    ({"strategy": "mean"}, 1),
    ({"strategy": "median"}, 1),
    ({"strategy": "constant", "fill_value": 9.0}, 1),        # no bad columns: no second stage
    ({"strategy": "constant", "fill_value": nan}, 2),        # every statistic NaN: NaN becomes 0
])
def test_exported_imputation_matches_the_python_transform(params, imputers):
    t = NumFill(**params).fit(FIT)
    before = copy.deepcopy(t.__dict__)
    model = convert(t, TWO)
    assert [n[0] for n in nodes(model)].count("Imputer") == imputers
    assert nodes(model)[-1][0] == "Cast"
    assert output_types(model) == {"variable": (TensorProto.DOUBLE, [None, 4])}
    got = run(model, NEW)
    assert got.dtype == np.float64
    np.testing.assert_allclose(got, t.transform(NEW), rtol=1e-6)
    assert t.__dict__.keys() == before.keys() and t.bad_columns == before["bad_columns"]
    np.testing.assert_array_equal(t.imputer.statistics_, before["imputer"].statistics_)


@pytest.mark.parametrize("marker", [-1, np.int64(-1), True])
def test_an_integer_marker_exports_and_matches_the_python_transform(marker):
    X = np.array([[1.0, -1.0], [3.0, 5.0], [-1.0, 1.0]])
    t = NumFill(missing_values=marker).fit(X)
    got = run_model(convert(t, [("X", FloatTensorType([None, 2]))]), {"X": X.astype(np.float32)})[0]
    np.testing.assert_allclose(got, t.transform(X), rtol=1e-6)
    assert t.missing_values is marker  # the parameter itself is kept as given


def test_second_stage_is_shaped_like_the_first_imputer():
    t = NumFill(strategy="constant", fill_value=nan).fit(FIT)
    assert t.bad_columns == [0, 1, 2, 3]
    got = run(convert(t, TWO), NEW)
    np.testing.assert_array_equal(got, [[0, 0, 0, 0], [5, 1, 2, 7]])


@pytest.mark.parametrize("inputs, kind, width", [
    (TWO, TensorProto.FLOAT, 4),
    ([("a", DoubleTensorType([None, 3])), ("b", DoubleTensorType([None, 2]))], TensorProto.DOUBLE, 5),
    ([("a", Int64TensorType([None, 3]))], TensorProto.INT64, 3),
])
def test_inactive_joins_the_inputs(inputs, kind, width):
    t = NumFill(activate_flag=False).fit(FIT)
    model = convert(t, inputs)
    assert nodes(model)[-1][0] == "Identity" and "Imputer" not in [n[0] for n in nodes(model)]
    assert output_types(model) == {"variable": (kind, [None, width])}


def test_inactive_two_inputs_run_as_the_python_transform():
    t = NumFill(activate_flag=False).fit(FIT)
    np.testing.assert_array_equal(run(convert(t, TWO), NEW), t.transform(NEW).astype(np.float32))


@pytest.mark.parametrize("params", [{"strategy": "median"}, {"strategy": "constant", "fill_value": nan}])
def test_double_inputs_are_imputed_on_floats_and_load(params):
    # onnxruntime has no double Imputer: the inputs are cast to float first.
    t = NumFill(**params).fit(FIT)
    model = convert(t, [("a", DoubleTensorType([None, 3])), ("b", DoubleTensorType([None, 1]))])
    assert output_types(model) == {"variable": (TensorProto.DOUBLE, [None, 4])}
    got = run_model(model, {"a": NEW[:, :3], "b": NEW[:, 3:]})[0]
    np.testing.assert_allclose(got, t.transform(NEW), rtol=1e-6)
