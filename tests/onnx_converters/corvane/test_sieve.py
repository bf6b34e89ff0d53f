"""Sieve exported to ONNX: the best-components rule, the graph piece, errors, and the graph against Python."""
import logging
import types

import numpy as np
import pytest
from onnx.helper import tensor_dtype_to_np_dtype
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import DoubleTensorType
from sklearn.decomposition import PCA
from sklearn.preprocessing import FunctionTransformer, StandardScaler
from sklearn.random_projection import GaussianRandomProjection

from tabrix.corvane.transforms import fexcore
from tabrix.onnx_converters.corvane import sieve

from ..ortrun import assert_projection_agrees, graph_inputs, initializers, output_types, texts
from .conftest import OPSET

MESSAGE = "Missing column indices - transformer needs to be fitted before transformation."


def test_registered_under_its_alias():
    assert get_model_alias(fexcore.Sieve) == "TabrixSieve" and sieve.transformer is fexcore.Sieve


def fitted(X, significance, analyzer=None, protected=None):
    return fexcore.Sieve(significance, protected_cols=protected, analyzer=analyzer).fit(X)


def data(dtype, rows=60):
    rng = np.random.default_rng(3)
    base = rng.normal(size=(rows, 3))
    mixed = base @ rng.normal(size=(3, 5)) + 0.01 * rng.normal(size=(rows, 5))
    return np.hstack([rng.normal(size=(rows, 3)), mixed]).astype(dtype)


def declared_dtype(onx):
    ((element, dims),) = output_types(onx).values()
    return tensor_dtype_to_np_dtype(element), dims


@pytest.mark.parametrize(
    "ratios, best",
    [([0.5, 0.3, 0.15, 0.05], 3), ([0.95, 0.05], 1), ([0.5, 0.25, 0.125, 0.125], 4)],
)
def test_best_components_by_ratio(ratios, best):
    X = data(np.float64)
    s = fitted(X, [1, 1, 1, 0, 0, 0, 0, 0], PCA(n_components=len(ratios)))
    s.analyzer.explained_variance_ratio_ = np.array(ratios)
    onx = to_onnx(s, X[:1], target_opset=OPSET)
    assert declared_dtype(onx) == (np.float64, [None, 3 + best])
    assert initializers(onx)["best_components"][2] == list(range(best))


def test_unfitted_sieve_leaves_the_type_and_the_converter_logs_and_raises(caplog):
    op = types.SimpleNamespace(raw_operator=fexcore.Sieve([0.0]), outputs=[types.SimpleNamespace(type="untouched")])
    sieve.sieve_shape_calculator(op)
    assert op.outputs[0].type == "untouched"
    s = fexcore.Sieve([1.0, 0.0])
    with caplog.at_level(logging.ERROR, logger="tabrix"), pytest.raises(Exception, match=MESSAGE) as caught:
        to_onnx(s, np.ones((1, 2)), target_opset=OPSET)
    assert type(caught.value) is Exception
    assert MESSAGE in [r.getMessage() for r in caplog.records]


def test_graph_piece():
    X = data(np.float64)
    s = fitted(X, [1, 0, 1, 0, 0, 1, 0, 0])
    onx = to_onnx(s, X[:1], target_opset=OPSET)
    inits = initializers(onx)
    assert inits["non_significant_columns"][2] == [1, 3, 4, 6, 7]
    assert inits["significant_columns"][2] == [0, 2, 5]
    best = inits["best_components"][2]
    assert best == [i for i in range(s.analyzer.n_components_) if np.sum(s.analyzer.explained_variance_ratio_[:i]) < 0.9]
    assert "Cast" not in [n.op_type for n in onx.graph.node]  # double throughout
    concat = [n for n in onx.graph.node if n.op_type == "Concat"][-1]
    assert list(concat.output) == [onx.graph.output[0].name]
    assert declared_dtype(onx) == (np.float64, [None, 3 + len(best)])


def assert_equals_python(got, expected, analyzed):
    """Same dtype and shape; every column equal, but for the `analyzed` last columns of a PCA, whose matrix
    product onnxruntime sums in another order than numpy: those within a few roundings."""
    assert got.dtype == expected.dtype and got.shape == expected.shape
    kept = expected.shape[1] - analyzed
    np.testing.assert_array_equal(got[:, :kept], expected[:, :kept])
    if analyzed:
        rtol = 1e-5 if expected.dtype == np.float32 else 1e-12
        block = expected[:, kept:]
        np.testing.assert_allclose(got[:, kept:], block, rtol=rtol, atol=rtol * np.abs(block).max())


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize(
    "significance, protected, analyzer",
    [
        ([1, 0, 1, 0, 0, 1, 0, 0], None, None),
        ([0] * 8, [2], None),  # no significant column but a protected one
        ([0] * 8, None, None),  # every column analyzed
        ([1, 0, 1, 0, 0, 1, 0, 0], None, GaussianRandomProjection(n_components=2, random_state=0)),  # no ratios
        ([1] * 8, None, None),  # nothing left to analyze
    ],
    ids=["pca", "protected", "all-analyzed", "no-ratios", "all-significant"],
)
def test_graph_equals_python_transform(run_onnx, dtype, significance, protected, analyzer):
    X = data(dtype)
    s = fitted(X, significance, analyzer, protected)
    onx = to_onnx(s, X[:1], target_opset=OPSET)
    (got,) = run_onnx(onx, X)
    expected = s.transform(X)
    assert declared_dtype(onx)[0] == expected.dtype
    assert_equals_python(got, expected, s.num_of_additional_columns)


# Per element type, values near its limits, cycled down a column.
LIMITS = {
    "bool": [True, False, False],
    "i32": [2**31 - 1, -(2**31), 7, 0],
    "i64": [2**53 + 1, 2**62, -(2**62), -1466],
    "f32": [3.4e38, -3.4e38, 1e-40, 1.00000001],
    "f64": [1e300, -1e300, 1e-310, 1.00000001],
}
DTYPES = {"bool": np.bool_, "i32": np.int32, "i64": np.int64, "f32": np.float32, "f64": np.float64}


def block(kind, seed, rows=30):
    """Two columns of the limits (the second reversed), then an ordinary column."""
    dtype = DTYPES[kind]
    limits = np.resize(np.array(LIMITS[kind], dtype=dtype), rows)
    ordinary = np.random.default_rng(seed).normal(size=rows) * 10
    ordinary = (ordinary > 0) if dtype is np.bool_ else ordinary.astype(dtype)
    return np.column_stack([limits, limits[::-1], ordinary])


# How each analyzer meets the blocks: the identity passes the first column it is given (the reversed
# limits) exactly, in its own type; PCA, given the ordinary columns, writes float32 or double.
ANALYZERS = {
    "identity": (FunctionTransformer, [1, 0, 0]),
    "pca": (PCA, [1, 1, 0]),
    "none": (PCA, [1, 1, 1]),  # every column significant: nothing analyzed
}


@pytest.mark.parametrize("kinds", [
    ["bool"], ["i32"], ["i64"], ["f32"], ["f64"], ["bool", "i64"], ["i32", "i64"], ["bool", "f32"], ["i32", "f32"],
    ["i64", "f32"], ["f32", "f64"], ["f64", "i64"], ["i64", "i64"],
], ids="+".join)
@pytest.mark.parametrize("analyzer", list(ANALYZERS))
def test_graph_gives_pythons_type_and_values_near_the_limits(run_onnx, analyzer, kinds):
    make, significance = ANALYZERS[analyzer]
    arrays = [block(k, seed) for seed, k in enumerate(kinds)]
    joined = np.hstack(arrays)
    s = fitted(joined, significance * len(kinds), make())
    onx = to_onnx(s, graph_inputs(arrays)[0], target_opset=OPSET)
    (got,) = run_onnx(onx, *arrays)
    expected = s.transform(joined)
    assert declared_dtype(onx)[0] == expected.dtype
    assert_equals_python(got, expected, s.num_of_additional_columns if analyzer == "pca" else 0)


@pytest.mark.parametrize("arrays, analyzer, message", [
    ([np.ones((2, 2), dtype=np.uint8)], FunctionTransformer(), "Sieve cannot export an input of element type uint8"),
    ([np.ones((2, 1), dtype=np.int8), np.ones((2, 1))], PCA(), "Sieve cannot export an input of element type int8"),
    ([texts([["a"], ["b"]]), np.ones((2, 1))], FunctionTransformer(),
     "Sieve cannot join text inputs with numeric inputs into one tensor"),
    ([texts([["a", "b"], ["c", "d"]])], FunctionTransformer(), "Sieve cannot export an input of element type string"),
], ids=["uint8", "int8-beside-double", "text-beside-numbers", "text-analyzed"])
def test_types_the_graph_cannot_give_as_python_are_refused(arrays, analyzer, message):
    s = fexcore.Sieve([1, 0], analyzer=analyzer)
    s.significant_columns, s.nonsignificant_columns = [0], [1]
    with pytest.raises(ValueError, match=f"^{message}$"):
        to_onnx(s, graph_inputs(arrays)[0], target_opset=OPSET)


# Fitted on doubles and run on float32: PCA's double mean and components make Python compute and
# return double; a scaler keeps float32.
@pytest.mark.parametrize("analyzer, dtype", [(PCA(n_components=2), np.float64), (StandardScaler(), np.float32)],
                         ids=["pca", "scaler"])
def test_analyzer_fitted_on_doubles_reads_float32_as_python_computes(run_onnx, analyzer, dtype):
    X = data(np.float64)
    s = fitted(X, [1, 0, 1, 0, 0, 1, 0, 0], analyzer)
    new = X.astype(np.float32)
    onx = to_onnx(s, new[:1], target_opset=OPSET)
    (got,) = run_onnx(onx, new)
    expected = s.transform(new)
    assert expected.dtype == dtype and declared_dtype(onx)[0] == dtype and got.dtype == dtype
    kept = len(s.significant_columns)
    np.testing.assert_array_equal(got[:, :kept], expected[:, :kept])
    if isinstance(analyzer, PCA):
        assert_projection_agrees(s.analyzer, new[:, s.nonsignificant_columns], got[:, kept:], expected[:, kept:])
    else:  # skl2onnx's scaler multiplies by a float32 reciprocal where scikit-learn divides
        np.testing.assert_array_max_ulp(got[:, kept:], expected[:, kept:], maxulp=2)
