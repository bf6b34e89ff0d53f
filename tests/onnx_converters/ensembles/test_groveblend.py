"""GroveBundleRegressor to ONNX: the one-column boosting margin against the model's own predictions."""
import numpy as np
import onnx
import pytest
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common._registration import _converter_pool
from sklearn.datasets import make_regression
from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import Ridge

from tabrix.onnx_converters.ensembles import groveblend  # noqa: F401  (registers the converter)
from vorlex import GroveBundleRegressor

from .graphs import OPSETS, GraphView, proto_float, run
from .test_sklearn_sweep import assert_bundle_gives_python_s

TP = onnx.TensorProto
X, Y = make_regression(150, n_features=5, noise=5.0, random_state=0)


def convert(model, dtype):
    return to_onnx(model, X[:1].astype(dtype), target_opset=OPSETS)


def assert_same_predictions(model, onx, dtype):
    for rows in (X[:1], X):  # the declared [N, 1] for one row too
        rows = rows.astype(dtype)
        assert_bundle_gives_python_s(model, rows, run(onx, rows), np.abs(Y).max())


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize(
    "estimator",
    [None, Ridge(), RandomForestRegressor(n_estimators=3, max_depth=3, random_state=0)],
    ids=["tree", "linear", "forest"],
)
def test_predictions_match_python(estimator, dtype):
    model = GroveBundleRegressor(n_estimators=5, learning_rate=0.3, estimator=estimator).fit(X.astype(dtype), Y)
    onx = convert(model, dtype)
    (output,) = onx.graph.output
    assert [d.dim_value for d in output.type.tensor_type.shape.dim] == [0, 1]
    assert_same_predictions(model, onx, dtype)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_margin_graph(dtype):
    model = GroveBundleRegressor(n_estimators=3, learning_rate=0.25).fit(X, Y)
    model.n_classes_ = 4  # not read: the margin has one column whatever the object holds
    g = GraphView(convert(model, dtype))
    T = proto_float(dtype)

    margin = g.margin_node()
    assert margin.op_type == ("CustomMarginCreation_64" if T == TP.DOUBLE else "CustomMarginCreation_32")
    assert margin.domain == "ai.onnx.contrib"
    base_score, n_classes = g.tensor(margin.input[1]), g.tensor(margin.input[2])
    assert (base_score.data_type, list(base_score.dims)) == (T, [])
    assert g.value(margin.input[1]) == pytest.approx(model.base_score_)
    assert (n_classes.data_type, g.value(margin.input[2])) == (TP.INT64, 1)

    chain = g.add_chain()
    assert len(chain) == 3
    for add, sub in zip(chain, model.ensembles_):
        mul = g.producer[add.input[1]]
        assert mul.op_type == "Mul" and g.value(mul.input[0]) == pytest.approx(0.25)
        assert g.tensor(mul.input[0]).data_type == T
        contribution = g.producer[mul.input[1]]
        # a double margin reads each tree's double leaf (over the count of trees, 1), as Python adds them
        expected = ("Cast", "Div") if T == TP.DOUBLE else ("TreeEnsembleRegressor",)
        assert contribution.op_type == expected[0]
        if T == TP.DOUBLE:
            assert g.attribute(contribution, "to") == TP.DOUBLE
            assert g.producer[contribution.input[0]].op_type == expected[1]
    (final,) = [n for n in g.nodes if n.output[0] == g.outputs[0].name]
    assert final.op_type == "Identity" and final.input[0] == chain[-1].output[0]


def test_empty_ensembles_predict_the_base_score():
    model = GroveBundleRegressor(n_estimators=0).fit(X, Y)
    onx = convert(model, np.float32)
    g = GraphView(onx)
    assert [n.op_type for n in g.nodes] == ["CustomMarginCreation_32", "Identity"]
    assert "learning_rate" in g.tensors
    rows = X[:4].astype(np.float32)
    np.testing.assert_array_equal(model.predict(rows), Y.mean())
    assert_bundle_gives_python_s(model, rows, run(onx, rows), np.abs(Y).max())


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_a_fitted_base_ensemble_converts_alone(dtype):
    # the base ensemble's converter writes float whatever the input: cast to the declared type
    model = GroveBundleRegressor(base_ensemble=GradientBoostingRegressor(n_estimators=5, random_state=0))
    model.fit(X.astype(dtype), Y)
    onx = convert(model, dtype)
    g = GraphView(onx)
    assert not [n for n in g.nodes if n.domain == "ai.onnx.contrib"]
    assert not [name for name in g.tensors if name.startswith(("base_score", "n_classes", "learning_rate"))]
    assert_same_predictions(model, onx, dtype)


@pytest.mark.parametrize(
    "attribute, message",
    [
        ("base_score_", "base_score_ of GroveBundleRegressor is None"),
        ("learning_rate", "learning_rate of GroveBundleRegressor is None"),
        ("ensembles_", "not iterable"),
    ],
)
def test_a_fitted_value_of_none_fails_the_conversion(attribute, message):
    # onnx would keep a None number as NaN: a graph that converts, then predicts NaN everywhere
    model = GroveBundleRegressor(n_estimators=1).fit(X, Y)
    setattr(model, attribute, None)
    with pytest.raises(TypeError, match=message):
        convert(model, np.float32)


def test_registration():
    assert get_model_alias(GroveBundleRegressor) == "TabrixGroveBundleRegressor"
    assert _converter_pool["TabrixGroveBundleRegressor"].get_allowed_options() is None
