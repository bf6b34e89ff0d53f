"""Relay exported as the transform it wraps."""
import numpy as np
import pytest
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import DoubleTensorType
from sklearn.base import BaseEstimator, TransformerMixin

from tabrix.corvane.transforms import fexcore
from tabrix.onnx_converters.corvane import relay, unomap  # noqa: F401  (registrations)

from .conftest import OPSET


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


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_graph_is_the_wrapped_transforms_graph(run_onnx, dtype):
    X = np.abs(np.random.default_rng(2).normal(size=(9, 3))).astype(dtype)
    r = wrapped_unomap(X)
    onx = to_onnx(r, X[:1], target_opset=OPSET)
    assert {"Gather", "Sqrt", "Concat"} <= {n.op_type for n in onx.graph.node}
    # The wrapped graph computes in double; the step's output keeps the declared (input) type.
    last = [n for n in onx.graph.node if onx.graph.output[0].name in n.output]
    assert [n.op_type for n in last] == ["Cast"]
    (got,) = run_onnx(onx, X)
    assert got.dtype == dtype
    np.testing.assert_allclose(got, r.transform(X), rtol=1e-6 if dtype == np.float32 else 1e-12)


def test_several_inputs_are_refused():
    X = np.ones((2, 2))
    with pytest.raises(ValueError, match="single input; the step has 2 inputs"):
        to_onnx(wrapped_unomap(X), [("a", DoubleTensorType([None, 1])), ("b", DoubleTensorType([None, 1]))],
                target_opset=OPSET)


def test_unregistered_wrapped_class_fails_in_skl2onnx():
    r = fexcore.Relay.__new__(fexcore.Relay)
    r.trobj = Unregistered()
    with pytest.raises(Exception, match="Unregistered|Unable to find a shape calculator|converter"):
        to_onnx(r, np.ones((1, 2)), target_opset=OPSET)
