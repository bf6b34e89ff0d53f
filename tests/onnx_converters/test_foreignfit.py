"""LightGBM, XGBoost and gradient-boosting estimators converted through the registrations of foreignfit."""
import warnings

import numpy as np
import onnxruntime as ort
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common._registration import _converter_pool
from sklearn.datasets import load_iris, make_regression
from sklearn.ensemble import GradientBoostingClassifier
from xgboost import XGBRegressor

from tabrix.onnx_converters import foreignfit

OPSETS = {"": 17, "ai.onnx.ml": 3}
XR64, YR = make_regression(200, n_features=5, noise=5.0, random_state=0)
XC64, YC = load_iris(return_X_y=True)
XR, XC = XR64.astype(np.float32), XC64.astype(np.float32)


def run(onx, X):
    session = ort.InferenceSession(onx.SerializeToString(), providers=["CPUExecutionProvider"])
    return session.run(None, {session.get_inputs()[0].name: X})


@pytest.fixture(scope="module")
def lgbm_regressor():
    return LGBMRegressor(n_estimators=30, n_jobs=1, verbose=-1).fit(XR, YR)


@pytest.mark.parametrize(
    "make",
    [
        lambda: LGBMRegressor(n_estimators=30, n_jobs=1, verbose=-1),
        lambda: XGBRegressor(n_estimators=30, max_depth=4, n_jobs=1),
    ],
    ids=["lightgbm", "xgboost"],
)
@pytest.mark.parametrize("X", [XR, XR64], ids=["float32", "float64"])
def test_regressors_run_like_python(make, X):
    # On double data XGBoost splits the float32 rounding of each value, which the graph must do too.
    model = make().fit(X, YR)
    onx = to_onnx(model, X[:1], target_opset=OPSETS)
    for rows in (X[:1], X):
        (out,) = run(onx, rows)
        np.testing.assert_allclose(out[:, 0], model.predict(rows), rtol=1e-4, atol=1e-3)


@pytest.mark.parametrize(
    "make",
    [
        lambda: LGBMClassifier(n_estimators=20, n_jobs=1, verbose=-1),
        lambda: GradientBoostingClassifier(n_estimators=20, random_state=0),
    ],
    ids=["lightgbm", "scikit-learn"],
)
@pytest.mark.parametrize("X", [XC, XC64], ids=["float32", "float64"])
def test_classifiers_run_like_python(make, X):
    model = make().fit(X, YC)
    onx = to_onnx(model, X[:1], target_opset=OPSETS, options={id(model): {"zipmap": False}})
    for rows in (X[:1], X):
        label, proba = run(onx, rows)
        np.testing.assert_array_equal(label, model.predict(rows))
        np.testing.assert_allclose(proba, model.predict_proba(rows), rtol=1e-4, atol=1e-6)


@pytest.mark.parametrize(
    "installed, split, warned",
    [
        ("1.16.0", None, False),
        ("1.9.1", None, False),
        ("1.9.1", 10, True),
        ("1.10.0", 10, False),  # a later release, though "1.10.0" < "1.9.2" as text
        ("1.9.2", 3, False),
    ],
)
def test_split_option_of_the_lightgbm_regressor(monkeypatch, lgbm_regressor, installed, split, warned):
    seen = []
    real = foreignfit.convert_lightgbm

    def spy(scope, operator, container):
        seen.append(operator.split)
        return real(scope, operator, container)

    monkeypatch.setattr(foreignfit, "oml_version", installed)
    monkeypatch.setattr(foreignfit, "convert_lightgbm", spy)
    options = None if split is None else {id(lgbm_regressor): {"split": split}}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        onx = to_onnx(lgbm_regressor, XR[:1], target_opset=OPSETS, options=options)
    texts = [str(w.message) for w in caught if w.category is UserWarning and "split" in str(w.message)]
    expected = f"Option split was released in version 1.9.2 but {installed} is installed. It will be ignored."
    assert texts == ([expected] if warned else [])
    assert seen == [split]
    (out,) = run(onx, XR)
    np.testing.assert_allclose(out[:, 0], lgbm_regressor.predict(XR), rtol=1e-4, atol=1e-3)


@pytest.mark.parametrize(
    "cls, alias, options",
    [
        (LGBMRegressor, "LightGbmLGBMRegressor", {"split": None}),
        (LGBMClassifier, "LightGbmLGBMClassifier", {"nocl": [True, False], "zipmap": [True, False, "columns"]}),
        (XGBRegressor, "XGBoostXGBRegressor", None),
        (
            GradientBoostingClassifier,
            "SklearnGradientBoostingClassifier",
            {
                "zipmap": [True, False, "columns"],
                "raw_scores": [True, False],
                "output_class_labels": [False, True],
                "nocl": [True, False],
            },
        ),
    ],
)
def test_registrations(cls, alias, options):
    assert get_model_alias(cls) == alias
    allowed = _converter_pool[alias].get_allowed_options()
    assert allowed == options
    if options:
        assert list(allowed) == list(options)


def test_gradient_boosting_options_reach_its_converter():
    model = GradientBoostingClassifier(n_estimators=10, random_state=0).fit(XC, YC)
    options = {id(model): {"zipmap": False, "raw_scores": True, "output_class_labels": True}}
    onx = to_onnx(model, XC[:1], target_opset=OPSETS, options=options)
    label, scores, class_labels = run(onx, XC)
    np.testing.assert_array_equal(label, model.predict(XC))
    np.testing.assert_allclose(scores, model.decision_function(XC), rtol=1e-4, atol=1e-5)
    np.testing.assert_array_equal(class_labels, model.classes_)
