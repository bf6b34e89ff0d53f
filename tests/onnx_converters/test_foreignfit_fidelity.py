"""foreignfit's graphs against Python where the library converters alone go wrong: two-class
probabilities from the margin, and the settings those converters drop."""
import re

import numpy as np
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.dummy import DummyClassifier
from sklearn.ensemble import GradientBoostingClassifier, HistGradientBoostingClassifier
from xgboost import XGBRegressor

from tabrix.corvane.transforms import fexbits
from tabrix.onnx_converters import foreignfit  # noqa: F401  (registers the converters)
from tabrix.onnx_converters.ensembles import grovevote  # noqa: F401  (registers the bundle)
from vorlex import GroveBundleClassifier

from .ortrun import ULPS, assert_listed_refusal, convert, graph_inputs, run_model

# the margins of the leaves summed in float32, as the existing tests bound them
MARGIN_RTOL, MARGIN_ATOL = 1e-6, 1e-6
RNG = np.random.default_rng(0)
X30 = RNG.normal(size=(30, 3))
X200 = RNG.normal(size=(200, 4))

# (X, y, what makes the leaves of a two-class model all non-negative)
TWO_CLASS_DATA = {
    # too few rows to split: the margin is the prior's log-odds on every row
    "cannot split": (X30, np.r_[np.zeros(10), np.ones(20)]),
    # the same with a margin of 0, where each library breaks the tie its own way
    "cannot split, balanced": (X30, np.r_[np.zeros(15), np.ones(15)]),
    # one round on 94% ones
    "one round, imbalanced": (X200, (X200[:, 0] > -1.55).astype(int)),
    "ordinary": (X200, (X200[:, 0] + X200[:, 1] > 0).astype(int)),
}
ROUNDS = {"one round, imbalanced": 1}

BOOSTERS = {
    "lightgbm": lambda rounds: LGBMClassifier(n_estimators=rounds, n_jobs=1, verbose=-1),
    "scikit-learn": lambda rounds: GradientBoostingClassifier(n_estimators=rounds, min_samples_leaf=20,
                                                              random_state=0),
    "lightgbm in a bundle": lambda rounds: GroveBundleClassifier(
        base_ensemble=LGBMClassifier(n_estimators=rounds, n_jobs=1, verbose=-1)),
    "scikit-learn in a bundle": lambda rounds: GroveBundleClassifier(
        base_ensemble=GradientBoostingClassifier(n_estimators=rounds, min_samples_leaf=20, random_state=0)),
    # skl2onnx's own converter, mended by the bundle's
    "histogram boosting in a bundle": lambda rounds: GroveBundleClassifier(
        base_ensemble=HistGradientBoostingClassifier(max_iter=rounds, min_samples_leaf=20, random_state=0)),
}


def margin_of(model, X):
    """Python's two-class margin, before any scale."""
    model = getattr(model, "base_ensemble_fitted_", None) or model
    if isinstance(model, LGBMClassifier):
        return model.predict(X, raw_score=True)
    return model.decision_function(X)


def assert_probabilities_of_margin(proba, expected, margin, scale=1.0):
    """The graph's probabilities [1 - p, p] against Python's: each side within its bound of the
    logistic of its margin, the margins within the float32 summation of the leaves; the graph
    computes in double and writes float32."""
    p = expected[:, [1]]
    margin_error = scale * (MARGIN_RTOL * np.abs(margin) + MARGIN_ATOL)[:, None]
    # the logistic moves by p (1 - p) per unit of its argument, a little more within the error
    moved = p * (1 - p) * margin_error * np.exp(margin_error)
    rounding = ULPS[fexbits.sigmoid][0] * 2.0**-52 * p + 2.0**-24 * expected
    assert np.all(np.abs(proba.astype(np.float64) - expected) <= moved + rounding), np.abs(proba - expected).max()


def assert_two_class_like_python(model, X, scale=1.0):
    types, feeds = graph_inputs([X])
    label, proba = run_model(convert(model, types, {id(model): {"zipmap": False}}), feeds)
    assert proba.dtype == (np.float64 if X.dtype == np.float64 else np.float32)
    np.testing.assert_array_equal(label, model.predict(X))
    assert_probabilities_of_margin(proba, model.predict_proba(X), margin_of(model, X), scale)


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("data", list(TWO_CLASS_DATA))
@pytest.mark.parametrize("booster", list(BOOSTERS))
def test_two_class_probabilities_come_from_the_margin(booster, data, dtype):
    X, y = TWO_CLASS_DATA[data]
    X = X.astype(dtype)
    model = BOOSTERS[booster](ROUNDS.get(data, 10)).fit(X, y)
    assert_two_class_like_python(model, X)


@pytest.mark.parametrize("make", [BOOSTERS["lightgbm"], BOOSTERS["scikit-learn"]], ids=["lightgbm", "scikit-learn"])
def test_two_class_text_labels(make):
    X, y = TWO_CLASS_DATA["cannot split"]
    model = make(10).fit(X.astype(np.float32), np.array(["no", "yes"])[y.astype(int)])
    assert_two_class_like_python(model, X.astype(np.float32))


YR = X200[:, 0] * 3 + X200[:, 1] ** 2
Y2 = (X200[:, 0] + X200[:, 1] > 0).astype(int)
Y3 = np.digitize(X200[:, 0], [-0.5, 0.5])
LGBM = {"n_estimators": 10, "n_jobs": 1, "verbose": -1}
BAGGED = {"bagging_freq": 1, "bagging_fraction": 0.5}
X200_MISSING_AS_MINUS_ONE = np.where(np.arange(200)[:, None] % 7 == 0, -1.0, X200)


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
def test_lightgbm_sigmoid_scales_the_margin(dtype):
    model = LGBMClassifier(sigmoid=2.0, **LGBM).fit(X200.astype(dtype), Y2)
    assert_two_class_like_python(model, X200.astype(dtype), scale=2.0)


def run_regressor(model, X):
    types, feeds = graph_inputs([X])
    (out,) = run_model(convert(model, types), feeds)
    assert out.dtype == (np.float64 if X.dtype == np.float64 else np.float32)
    return out[:, 0].astype(np.float64)


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
def test_lightgbm_reg_sqrt_squares_the_margin_with_its_sign(dtype):
    X = X200.astype(dtype)
    model = LGBMRegressor(reg_sqrt=True, **LGBM).fit(X, YR - 1)
    margin = model.predict(X, raw_score=True)
    assert (margin < 0).any() and (margin > 0).any()
    # x |x| moves by 2 |x| per unit of x
    bound = 2 * np.abs(margin) * (MARGIN_RTOL * np.abs(margin) + MARGIN_ATOL) + 2.0**-24 * margin**2
    assert np.all(np.abs(run_regressor(model, X) - model.predict(X)) <= bound * 1.01)


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
def test_xgboost_reg_logistic_is_the_logistic_of_the_margin(dtype):
    X = X200.astype(dtype)
    model = XGBRegressor(n_estimators=10, objective="reg:logistic").fit(X, Y2)
    p = model.predict(X).astype(np.float64)
    margin_error = MARGIN_RTOL * np.abs(model.predict(X, output_margin=True)) + MARGIN_ATOL
    # XGBoost computes the logistic in float32, the graph in double
    bound = p * (1 - p) * margin_error * np.exp(margin_error) + ULPS[fexbits.sigmoid][1] * 2.0**-24 * p
    assert np.all(np.abs(run_regressor(model, X) - p) <= bound)


# (the model, its targets, the refusal after the step's name)
REFUSED = {
    "lightgbm random forest": (
        lambda: LGBMRegressor(boosting_type="rf", **BAGGED, **LGBM), YR,
        "boosting=rf: its converter does not average the trees as LightGBM does"),
    "lightgbm random forest, 3 classes": (
        lambda: LGBMClassifier(boosting_type="rf", **BAGGED, **LGBM), Y3,
        "boosting=rf: its converter does not average the trees as LightGBM does"),
    "lightgbm linear trees": (
        lambda: LGBMClassifier(linear_tree=True, **LGBM), Y2,
        "linear_tree=1: its converter drops the linear models of the leaves"),
    "lightgbm zero as missing": (
        lambda: LGBMRegressor(zero_as_missing=True, **LGBM), YR,
        "zero_as_missing=1: its converter does not send zeros the way of missing values"),
    "lightgbm one-vs-all": (
        lambda: LGBMClassifier(objective="multiclassova", **LGBM), Y3,
        "objective=multiclassova: its converter writes a softmax where LightGBM gives one logistic per class"),
    # an alias, resolved as LightGBM resolves it
    "lightgbm cross entropy": (
        lambda: LGBMRegressor(objective="xentropy", **LGBM), Y2,
        "objective=cross_entropy: its converter does not know the objective"),
    "lightgbm fair": (
        lambda: LGBMRegressor(objective="fair", **LGBM), YR,
        "objective=fair: its converter does not know the objective"),
    "lightgbm mape": (
        lambda: LGBMRegressor(objective="mape", **LGBM), YR,
        "objective=mape: its converter does not know the objective"),
    "xgboost two targets": (
        lambda: XGBRegressor(n_estimators=10), np.c_[YR, -YR], "num_target=2: its converter writes one target"),
    "xgboost dart": (
        lambda: XGBRegressor(n_estimators=10, booster="dart"), YR,
        "booster=dart: its converter reads gbtree boosters only"),
    "xgboost linear": (
        lambda: XGBRegressor(n_estimators=10, booster="gblinear"), YR,
        "booster=gblinear: its converter reads gbtree boosters only"),
    "xgboost missing -1": (
        lambda: XGBRegressor(n_estimators=10, missing=-1.0), YR,
        "missing=-1.0: its converter takes only NaN for a missing value"),
    "scikit-learn initial estimator": (
        lambda: GradientBoostingClassifier(n_estimators=10, init=DummyClassifier(strategy="prior")), Y2,
        "init=DummyClassifier(): its converter starts from a constant prediction only"),
    "scikit-learn exponential loss": (
        lambda: GradientBoostingClassifier(n_estimators=10, loss="exponential"), Y2,
        "loss=exponential: its converter writes the log-loss's probabilities only"),
}
# options the converters write an unloadable graph with
NOCL = "nocl=True: its converter writes class indices where the text classes are declared"
REFUSED.update({
    "lightgbm nocl, text classes": (lambda: LGBMClassifier(**LGBM), np.array(["no", "yes"])[Y2], NOCL),
    "scikit-learn nocl, text classes": (
        lambda: GradientBoostingClassifier(n_estimators=10), np.array(["a", "b", "c"])[Y3], NOCL),
})
OPTIONS = {"lightgbm nocl, text classes": {"nocl": True},
           "scikit-learn nocl, text classes": {"nocl": True, "zipmap": False}}


def assert_refused(model, X, message, options=None, step=None):
    """Converting `model` for rows like X raises ValueError: the refusal `message` after the name
    of the step that refuses (the model by default), one the README lists."""
    step = model if step is None else step
    types, _ = graph_inputs([X])
    expected = f"{type(step).__name__} cannot export {message}"
    with pytest.raises(ValueError, match=f"^{re.escape(expected)}$") as refused:
        convert(model, types, options)
    assert_listed_refusal(refused.value, [step])


@pytest.mark.parametrize("row", list(REFUSED))
def test_settings_the_converters_drop_are_refused_by_name(row):
    make, y, message = REFUSED[row]
    X = X200_MISSING_AS_MINUS_ONE.astype(np.float32)
    model = make().fit(X, y)
    assert_refused(model, X, message, {id(model): OPTIONS[row]} if row in OPTIONS else None)


@pytest.mark.parametrize("make", [BOOSTERS["lightgbm"], BOOSTERS["scikit-learn"]], ids=["lightgbm", "scikit-learn"])
def test_probabilities_of_a_double_input_are_not_zipped(make):
    # skl2onnx zips by default, and onnxruntime's ZipMap refuses double probabilities when it loads the graph
    model = make(10).fit(X200, Y2)
    assert_refused(model, X200, "zipmap=True: onnxruntime's ZipMap takes float32 probabilities, and a double "
                                "input's are double")
    types, feeds = graph_inputs([X200])
    for zipmap in (False, "columns"):
        label, *probabilities = run_model(convert(model, types, {id(model): {"zipmap": zipmap}}), feeds)
        np.testing.assert_array_equal(label, model.predict(X200))
        np.testing.assert_allclose(np.column_stack(probabilities), model.predict_proba(X200), rtol=1e-6)
    # inside a bundle the model's probabilities are not zipped
    assert_two_class_like_python(GroveBundleClassifier(base_ensemble=make(10)).fit(X200, Y2), X200)


def test_a_refusal_inside_a_bundle_names_the_base_ensemble():
    model = GroveBundleClassifier(base_ensemble=LGBMClassifier(linear_tree=True, **LGBM)).fit(X200, Y2)
    assert_refused(model, X200, REFUSED["lightgbm linear trees"][2], step=model.base_ensemble_fitted_)
