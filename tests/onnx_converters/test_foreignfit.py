"""LightGBM, XGBoost and gradient-boosting estimators converted through the registrations of foreignfit."""
import itertools
import warnings

import numpy as np
import onnxruntime as ort
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common._registration import _converter_pool
from skl2onnx.common.data_types import FloatTensorType, StringTensorType
from sklearn.datasets import load_diabetes, load_iris, make_regression
from sklearn.ensemble import BaggingClassifier, GradientBoostingClassifier
from xgboost import XGBRegressor

from tabrix.onnx_converters import foreignfit

from .ensembles.graphs import assert_fitted_width_is_declared
from .ortrun import convert, graph_inputs, run_model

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


@pytest.mark.parametrize("make", [
    lambda: LGBMRegressor(n_estimators=10, n_jobs=1, verbose=-1),
    lambda: LGBMClassifier(n_estimators=10, n_jobs=1, verbose=-1),
    lambda: XGBRegressor(n_estimators=10, max_depth=3, n_jobs=1),
    lambda: GradientBoostingClassifier(n_estimators=10, random_state=0),
], ids=["lightgbm regressor", "lightgbm classifier", "xgboost regressor", "scikit-learn classifier"])
def test_an_open_width_is_declared_as_the_fitted_one(make):
    X, y = load_diabetes(return_X_y=True)
    X = X.astype(np.float32)
    model = make()
    model.fit(X, y > np.median(y) if is_classifier(model) else y)
    assert_fitted_width_is_declared(model, X, lambda outputs: assert_outputs_like_python(model, X, outputs))


def assert_outputs_like_python(model, X, outputs):
    """Python's labels, and its probabilities and values within the rounding of float32 sums."""
    if is_classifier(model):
        np.testing.assert_array_equal(outputs[0], model.predict(X))
        np.testing.assert_allclose(outputs[1], model.predict_proba(X), rtol=1e-5, atol=1e-6)
    else:
        np.testing.assert_allclose(outputs[0][:, 0], model.predict(X), rtol=1e-5, atol=1e-4)


def test_a_model_on_the_columns_a_bagging_picks_converts():
    # skl2onnx declares those columns with no shape at all: there is no width to declare on them
    X, y = load_diabetes(return_X_y=True)
    model = BaggingClassifier(GradientBoostingClassifier(n_estimators=3, random_state=0), n_estimators=2,
                              max_features=0.5, random_state=0).fit(X.astype(np.float32), y > np.median(y))
    onx = to_onnx(model, X[:1].astype(np.float32), target_opset=OPSETS, options={id(model): {"zipmap": False}})
    label, proba = run(onx, X.astype(np.float32))
    np.testing.assert_array_equal(label, model.predict(X.astype(np.float32)))
    np.testing.assert_allclose(proba, model.predict_proba(X.astype(np.float32)), rtol=1e-4, atol=1e-6)


# float32 holds every other integer from 2**24 on: 2**24 + 5 rounds to 2**24 + 4 and 2**24 + 7 to 2**24 + 8
BIG = 2**24
NEAR_SPLITS = [BIG + 5, BIG + 7, BIG, BIG + 8]
READERS = {
    # splits at 2**24 + 4 (and a little more, which float32 cannot hold); reads double as double and
    # anything else as float32
    "lightgbm regressor": lambda: LGBMRegressor(
        n_estimators=1, learning_rate=1.0, min_child_samples=1, min_data_in_bin=1, n_jobs=1, verbose=-1),
    "lightgbm classifier": lambda: LGBMClassifier(
        n_estimators=2, min_child_samples=1, min_data_in_bin=1, n_jobs=1, verbose=-1),
    # splits below 2**24 + 8 and reads float32
    "xgboost regressor": lambda: XGBRegressor(n_estimators=1, learning_rate=1.0, max_depth=2, reg_lambda=0, n_jobs=1),
    # splits at 2**24 + 4 and reads float32
    "scikit-learn classifier": lambda: GradientBoostingClassifier(n_estimators=2, random_state=0),
}


def is_classifier(model):
    return isinstance(model, (LGBMClassifier, GradientBoostingClassifier))


def assert_runs_like_python(model, arrays):
    """The graph of `model` on one input per array against Python's predictions of the arrays side by
    side; the scores in double where that input is double, else in float32."""
    types, feeds = graph_inputs(arrays)
    options = {id(model): {"zipmap": False}} if is_classifier(model) else None
    outputs = run_model(convert(model, types, options), feeds)
    X = np.column_stack(arrays)
    scores = outputs[-1]
    assert scores.dtype == (np.float64 if X.dtype == np.float64 else np.float32)
    # onnxruntime sums the leaves in float32
    if is_classifier(model):
        np.testing.assert_array_equal(outputs[0], model.predict(X))
        np.testing.assert_allclose(scores, model.predict_proba(X), rtol=1e-6)
    else:
        np.testing.assert_allclose(scores[:, 0], model.predict(X), rtol=1e-6, atol=1e-6)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("make", list(READERS.values()), ids=list(READERS))
def test_each_model_reads_its_input_as_python_does(make, dtype):
    X = np.array([[BIG], [BIG + 8]] * 10, dtype=dtype)
    model = make().fit(X, np.array([0, 1] * 10))
    assert_runs_like_python(model, [np.array(NEAR_SPLITS, dtype=dtype).reshape(-1, 1)])


@pytest.mark.parametrize("make", list(READERS.values()), ids=list(READERS))
def test_a_boolean_input_is_read_as_zeros_and_ones(make):
    X = np.array([[False, True], [True, True], [True, False], [False, False]] * 5)
    model = make().fit(X, np.array([0, 1, 1, 0] * 5))
    assert_runs_like_python(model, [X[:4]])


@pytest.mark.parametrize(
    "dtypes",
    [(np.float32, np.float32), (np.float32, np.float64), (np.int64, np.float32), (np.int64, np.int64)],
    ids=lambda d: "-".join(np.dtype(t).name for t in d),
)
@pytest.mark.parametrize("make", list(READERS.values()), ids=list(READERS))
def test_several_inputs_are_joined_without_narrowing(make, dtypes):
    # the model reads them side by side as numpy joins them: int64 with float32 is float64
    corners = np.array(list(itertools.product([BIG, BIG + 8], repeat=2)) * 5)
    model = make().fit(np.column_stack([corners[:, j].astype(d) for j, d in enumerate(dtypes)]),
                       ((corners[:, 0] > BIG) | (corners[:, 1] > BIG)).astype(int))
    near = np.array(list(itertools.product(NEAR_SPLITS, repeat=2)))
    assert_runs_like_python(model, [near[:, [j]].astype(d) for j, d in enumerate(dtypes)])


@pytest.mark.parametrize("make", list(READERS.values()), ids=list(READERS))
@pytest.mark.parametrize(
    "initial_types, message",
    [
        ([("x", StringTensorType([None, 2]))], "cannot export text inputs: it reads numbers"),
        ([("x", StringTensorType([None, 1])), ("y", FloatTensorType([None, 1]))],
         "cannot join text inputs with numeric inputs into one tensor"),
    ],
    ids=["text", "text and numbers"],
)
def test_text_inputs_are_refused(make, initial_types, message):
    model = make().fit(np.array([[0.0, 1.0], [1.0, 0.0]] * 10), [0, 1] * 10)
    with pytest.raises(ValueError, match=f"^{type(model).__name__} {message}$"):
        to_onnx(model, initial_types=initial_types, target_opset=OPSETS)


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
    # LightGBM's double sums, in its order whatever the split, written in the input's float32
    np.testing.assert_array_equal(out[:, 0], lgbm_regressor.predict(XR).astype(out.dtype))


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
