"""Relay exported as the transform it wraps, and followed by every converter."""
import numpy as np
import pytest
from skl2onnx import get_model_alias, to_onnx
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

from tabrix.corvane.transforms import fexcore
from tabrix.onnx_converters.corvane import relay, sel, sieve, unomap  # noqa: F401  (registrations)
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registrations)

from ..ortrun import graph_inputs, output_types
from .conftest import OPSET
from vorlex import GroveBundleClassifier, GroveBundleRegressor


class Unregistered(BaseEstimator, TransformerMixin):
    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X


def wrapped_unomap(X):
    names = [f"c{j}" for j in range(X.shape[1])]
    inner = fexcore.UnoMap(np.sqrt, datatypes=["numeric"]).fit(X, None, col_names=names,
                                                              col_dtypes=[X.dtype] * X.shape[1])
    inner.name, inner.long_name = "sqrt", "sqrt"
    return fexcore.Relay(inner)


def test_registered_under_its_alias():
    assert get_model_alias(fexcore.Relay) == "TabrixRelay" and relay.transformer is fexcore.Relay


@pytest.mark.parametrize("X", [
    np.array([[3.4e38, 1e-40, 4.0], [1.00000001, 2.0, 9.0]], dtype=np.float32),
    np.array([[1e300, 1e-310, 4.0], [1.00000001, 3.4e38, 9.0]]),
    np.array([[2**62 + 1, 4, 9], [1466, 0, 1]]),
], ids=["float32", "float64", "int64"])
def test_graph_is_the_wrapped_transforms_graph(run_onnx, X):
    r = wrapped_unomap(X)
    onx, alone = (to_onnx(m, X[:1], target_opset=OPSET) for m in (r, r.trobj))
    # the step's output is the wrapped graph's, typed as that graph types it: nothing narrowed
    assert list(output_types(onx).values()) == list(output_types(alone).values())
    (got,), (wrapped,) = run_onnx(onx, X), run_onnx(alone, X)
    assert got.dtype == wrapped.dtype
    np.testing.assert_array_equal(got, wrapped)
    np.testing.assert_allclose(got, r.transform(X), rtol=1e-6 if X.dtype == np.float32 else 1e-15)


FOLLOWERS = {
    "SelA": lambda: fexcore.SelA(cols_ids_must_keep=[4], additional_col_count_to_keep=2, ptype="classification"),
    "SelB": lambda: fexcore.SelB(cols_ids_must_keep=[], additional_col_count_to_keep=3, ptype="classification",
                                 eval_algo=DecisionTreeClassifier(random_state=0)),
    "SelC": lambda: fexcore.SelC([0, 3]),
    "Sieve": lambda: fexcore.Sieve([1, 0, 1, 0, 0, 1]),
    "GroveBundleClassifier": lambda: GroveBundleClassifier(n_estimators=3),
    "GroveBundleRegressor": lambda: GroveBundleRegressor(n_estimators=3),
}


@pytest.mark.parametrize("name, dtype", [
    (name, dtype) for name in FOLLOWERS for dtype in (np.float32, np.float64, np.int64)
    if not (name.startswith("Grove") and dtype == np.int64)  # the ensembles' int64 path is their converters' matter
])
def test_every_converter_follows_a_relay(run_onnx, name, dtype):
    rng = np.random.default_rng(4)
    X = (np.abs(rng.normal(size=(40, 3))) * 10).astype(dtype)
    y = (X[:, 0] > X[:, 1]).astype(int) if "Regressor" not in name else X[:, 0] * 2.0 - X[:, 2]
    r = wrapped_unomap(X)
    follower = FOLLOWERS[name]().fit(r.transform(X), y)
    pipeline = Pipeline([("relay", r), ("next", follower)])
    got = run_onnx(to_onnx(pipeline, X[:1], target_opset=OPSET), X)
    if hasattr(follower, "transform"):
        expected = [pipeline.transform(X)]
    else:
        expected = [pipeline.predict(X)] + ([pipeline.predict_proba(X)] if hasattr(follower, "predict_proba") else [])
    assert len(got) == len(expected)
    # float32 input: UnoMap's graph takes the root in double; the ensembles' trees hold float32 values
    rtol = 1e-5 if dtype == np.float32 or name.startswith("Grove") else 1e-9
    for g, e in zip(got, expected):
        np.testing.assert_allclose(g.reshape(e.shape), e, rtol=rtol, atol=1e-9)


@pytest.mark.parametrize("arrays", [
    [np.array([[1e300], [1.00000001]]), np.array([[3.4e38], [1e-40]], dtype=np.float32)],
    [np.array([[2**62 + 1], [1466]]), np.array([[1e-310], [1e300]])],
    [np.array([[3.4e38], [2.0]], dtype=np.float32), np.array([[7], [2**53 + 1]])],
], ids=["f64+f32", "i64+f64", "f32+i64"])
def test_several_inputs_reach_the_wrapped_graph_joined_as_python_joins_them(run_onnx, arrays):
    joined = np.hstack(arrays)
    r = wrapped_unomap(joined)
    onx = to_onnx(r, graph_inputs(arrays)[0], target_opset=OPSET)
    (got,) = run_onnx(onx, *arrays)
    expected = r.transform(joined)
    assert got.dtype == expected.dtype == np.float64
    np.testing.assert_allclose(got, expected, rtol=1e-15)


def test_unregistered_wrapped_class_fails_in_skl2onnx():
    r = fexcore.Relay.__new__(fexcore.Relay)
    r.trobj = Unregistered()
    with pytest.raises(RuntimeError, match="Unable to find alias for model .*Unregistered"):
        to_onnx(r, np.ones((1, 2)), target_opset=OPSET)
