"""Sieve exported to ONNX: the best-components rule, the graph piece, errors, and the graph against Python."""
import logging
import types

import numpy as np
import pytest
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import DoubleTensorType
from sklearn.decomposition import PCA
from sklearn.random_projection import GaussianRandomProjection

from tabrix.corvane.transforms import fexcore
from tabrix.onnx_converters.corvane import sieve

from ..ortrun import graph_inputs
from .conftest import OPSET

MESSAGE = "Missing column indices - transformer needs to be fitted before transformation."


def declared(significant, other, analyzer):
    s = fexcore.Sieve([0.0], analyzer=analyzer)
    s.significant_columns, s.nonsignificant_columns = significant, other
    first = types.SimpleNamespace(get_first_dimension=lambda: None, type=DoubleTensorType([None, 8]))
    op = types.SimpleNamespace(raw_operator=s, inputs=[first], outputs=[types.SimpleNamespace(type="untouched")])
    sieve.sieve_shape_calculator(op)
    return op.outputs[0].type


def test_registered_under_its_alias():
    assert get_model_alias(fexcore.Sieve) == "TabrixSieve" and sieve.transformer is fexcore.Sieve


@pytest.mark.parametrize(
    "ratios, best",
    [([0.5, 0.3, 0.15, 0.05], 3), ([0.95, 0.05], 1), ([0.5, 0.25, 0.125, 0.125], 4)],
)
def test_best_components_by_ratio(ratios, best):
    analyzer = types.SimpleNamespace(explained_variance_ratio_=np.array(ratios), n_components_=len(ratios))
    t = declared([0, 1, 2], [3, 4, 5, 6, 7], analyzer)
    assert isinstance(t, DoubleTensorType) and t.shape == [None, 3 + best]


def test_analyzer_without_ratios_gives_its_first_output():
    assert declared([0, 1], [2, 3], object()).shape == [None, 3]


def test_unfitted_sieve_leaves_the_type_and_the_converter_logs_and_raises(caplog):
    assert declared(None, None, PCA()) == "untouched"
    s = fexcore.Sieve([1.0, 0.0])
    with caplog.at_level(logging.ERROR, logger="tabrix"), pytest.raises(Exception, match=MESSAGE) as caught:
        to_onnx(s, np.ones((1, 2)), target_opset=OPSET)
    assert type(caught.value) is Exception
    assert MESSAGE in [r.getMessage() for r in caplog.records]


def fitted(X, significance, analyzer=None, protected=None):
    return fexcore.Sieve(significance, protected_cols=protected, analyzer=analyzer).fit(X)


def data(dtype, rows=60):
    rng = np.random.default_rng(3)
    base = rng.normal(size=(rows, 3))
    mixed = base @ rng.normal(size=(3, 5)) + 0.01 * rng.normal(size=(rows, 5))
    return np.hstack([rng.normal(size=(rows, 3)), mixed]).astype(dtype)


def test_graph_piece():
    X = data(np.float64)
    s = fitted(X, [1, 0, 1, 0, 0, 1, 0, 0])
    onx = to_onnx(s, X[:1], target_opset=OPSET)
    inits = {i.name: i for i in onx.graph.initializer}
    assert list(inits["non_significant_columns"].int64_data) == [1, 3, 4, 6, 7]
    assert list(inits["significant_columns"].int64_data) == [0, 2, 5]
    best = list(inits["best_components"].int64_data)
    assert best == [i for i in range(s.analyzer.n_components_) if np.sum(s.analyzer.explained_variance_ratio_[:i]) < 0.9]
    concat = [n for n in onx.graph.node if n.op_type == "Concat"][-1]
    assert list(concat.output) == [onx.graph.output[0].name]
    assert onx.graph.output[0].type.tensor_type.elem_type == 11  # double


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
    (got,) = run_onnx(to_onnx(s, X[:1], target_opset=OPSET), X)
    expected = s.transform(X)
    assert got.dtype == (np.float64 if 0 in significance else dtype) and got.shape == expected.shape
    np.testing.assert_allclose(got, expected, rtol=1e-4 if dtype == np.float32 else 1e-9, atol=1e-4 if dtype == np.float32 else 1e-9)


LIMITS = {"f64": [1e300, 1e-310, 1.00000001, -1.5e24], "f32": [3.4e38, 1e-40, 1.00000001, -2.5],
          "i64": [2**62 + 1, -1466, 7, 0]}
DTYPES = {"f64": np.float64, "f32": np.float32, "i64": np.int64}


def block(kind, seed):
    """A first column that cycles through values near the float32 limits, then two ordinary columns."""
    rng = np.random.default_rng(seed)
    dtype = DTYPES[kind]
    first = np.resize(np.array(LIMITS[kind], dtype=dtype), 30)
    return np.column_stack([first, (rng.normal(size=(30, 2)) * 10).astype(dtype)])


@pytest.mark.parametrize("kinds", [["f32", "f32"], ["f64", "f64"], ["i64", "i64"], ["f32", "f64"], ["f64", "f32"],
                                   ["i64", "f64"], ["i64", "f32"]], ids="+".join)
@pytest.mark.parametrize("significance", [[1, 0, 0, 1, 0, 0], [1, 1, 1, 1, 1, 1]], ids=["pca", "all-significant"])
def test_joined_inputs_run_as_the_python_transform_of_the_joined_array(run_onnx, significance, kinds):
    arrays = [block(k, seed) for seed, k in enumerate(kinds)]
    joined = np.hstack(arrays)
    s = fitted(joined, significance)  # the limits sit in significant columns, which pass through
    onx = to_onnx(s, graph_inputs(arrays)[0], target_opset=OPSET)
    (got,) = run_onnx(onx, *arrays)
    expected = s.transform(joined)
    # kept columns alone keep the type they join in, as in Python; beside components they are doubles
    assert got.dtype == (np.float64 if 0 in significance else expected.dtype) and got.shape == expected.shape
    kept = significance.count(1)
    np.testing.assert_array_equal(got[:, :kept], expected[:, :kept])
    np.testing.assert_allclose(got[:, kept:], expected[:, kept:], rtol=1e-5 if "f32" in kinds else 1e-9, atol=1e-9)
