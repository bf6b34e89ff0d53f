"""Relay exported as the transform it wraps, and followed by every converter."""
import numpy as np
import pytest
from skl2onnx import get_model_alias, to_onnx
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.decomposition import PCA
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

from tabrix.corvane.transforms import fexcore
from tabrix.onnx_converters.corvane import relay, sel, sieve, unomap  # noqa: F401  (registrations)
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registrations)

from ..ortrun import graph_inputs, output_types, texts
from .conftest import OPSET
from vorlex import GroveBundleClassifier, GroveBundleRegressor


class Unregistered(BaseEstimator, TransformerMixin):
    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X


def wrapped_unomap(X, fun=np.sqrt):
    names = [f"c{j}" for j in range(X.shape[1])]
    inner = fexcore.UnoMap(fun, datatypes=["numeric"]).fit(X, None, col_names=names,
                                                           col_dtypes=[X.dtype] * X.shape[1])
    inner.name = inner.long_name = fun.__name__
    return fexcore.Relay(inner)


def test_registered_under_its_alias():
    assert get_model_alias(fexcore.Relay) == "TabrixRelay" and relay.transformer is fexcore.Relay


# Two columns of each element type, with values near its limits.
SAMPLES = {
    "bool": np.array([[True, False], [False, True], [True, True]]),
    "i32": np.array([[2**31 - 1, 7], [-(2**31), -1466], [0, 46341]], dtype=np.int32),
    "i64": np.array([[2**62, 2**53 + 1], [-(2**62), 7], [0, -(2**53) - 1]]),
    "f32": np.array([[3.4e38, 1e-40], [1.00000001, -2.5], [-3.4e38, 7.0]], dtype=np.float32),
    "f64": np.array([[1e300, 1e-310], [1.00000001, -1.5e24], [-1e300, 3.4e38]]),
}


@pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning", "ignore:overflow:RuntimeWarning")
@pytest.mark.parametrize("kinds", [["bool"], ["i32"], ["i64"], ["f32"], ["f64"], ["f32", "f64"], ["i64", "f64"],
                                   ["f32", "i64"], ["bool", "i32"], ["i32", "f32"], ["bool", "f32"], ["i32", "i64"]],
                         ids="+".join)
@pytest.mark.parametrize("fun", [np.sqrt, np.square, np.absolute], ids=lambda f: f.__name__)
def test_graph_is_the_wrapped_graph_of_the_joined_inputs_and_gives_what_python_gives(run_onnx, fun, kinds):
    arrays = [SAMPLES[k] for k in kinds]
    joined = np.hstack(arrays)
    r = wrapped_unomap(joined, fun)
    onx = to_onnx(r, graph_inputs(arrays)[0], target_opset=OPSET)
    alone = to_onnx(r.trobj, graph_inputs([joined])[0], target_opset=OPSET)
    # the step's output is the wrapped graph's, typed as that graph types it
    assert list(output_types(onx).values()) == list(output_types(alone).values())
    (got,), (wrapped,) = run_onnx(onx, *arrays), run_onnx(alone, joined)
    np.testing.assert_array_equal(got, wrapped)
    expected = r.transform(joined)
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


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
    if name.startswith("Grove"):
        # their trees hold float32 thresholds; their output types are their converters' matter
        for g, e in zip(got, expected):
            np.testing.assert_allclose(g.reshape(e.shape), e, rtol=1e-5, atol=1e-9)
    elif name == "Sieve":
        # its PCA sums the matrix product in another order than numpy
        rtol = 1e-5 if dtype == np.float32 else 1e-12
        assert got[0].dtype == expected[0].dtype
        np.testing.assert_allclose(got[0], expected[0], rtol=rtol, atol=rtol * np.abs(expected[0]).max())
    else:
        assert got[0].dtype == expected[0].dtype
        np.testing.assert_array_equal(got[0], expected[0])


def test_wrapped_shape_calculator_sees_the_output_declared_as_skl2onnx_declares_it(run_onnx):
    # skl2onnx's own shape calculators check the type their output was declared with
    X = np.random.default_rng(2).normal(size=(20, 3))
    r = fexcore.Relay.__new__(fexcore.Relay)
    r.trobj = PCA(n_components=2).fit(X)
    (got,) = run_onnx(to_onnx(r, X[:1], target_opset=OPSET), X)
    expected = r.trobj.transform(X)
    assert got.dtype == expected.dtype
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)  # a matrix product summed in another order


@pytest.mark.parametrize("arrays, message", [
    ([np.ones((2, 1), dtype=np.uint8), np.ones((2, 1))], "Relay cannot export an input of element type uint8"),
    ([texts([["a"], ["b"]]), np.ones((2, 1))], "Relay cannot join text inputs with numeric inputs into one tensor"),
], ids=["uint8-beside-double", "text-beside-numbers"])
def test_inputs_that_cannot_be_joined_as_python_joins_them_are_refused(arrays, message):
    r = wrapped_unomap(np.ones((2, 2)))
    with pytest.raises(ValueError, match=f"^{message}$"):
        to_onnx(r, graph_inputs(arrays)[0], target_opset=OPSET)


def test_unregistered_wrapped_class_fails_in_skl2onnx():
    r = fexcore.Relay.__new__(fexcore.Relay)
    r.trobj = Unregistered()
    with pytest.raises(RuntimeError, match="Unable to find alias for model .*Unregistered"):
        to_onnx(r, np.ones((1, 2)), target_opset=OPSET)
