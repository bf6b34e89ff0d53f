"""foreignfit's graphs against Python where the library converters alone go wrong: two-class
probabilities from the margin, the settings those converters drop, and each objective, exported
exactly or refused."""
import re

import numpy as np
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.base import is_classifier
from sklearn.dummy import DummyClassifier
from sklearn.ensemble import GradientBoostingClassifier, HistGradientBoostingClassifier
from xgboost import XGBRegressor

from tabrix.corvane.transforms import fexbits
from tabrix.onnx_converters import foreignfit  # noqa: F401  (registers the converters)
from tabrix.onnx_converters.ensembles import grovevote  # noqa: F401  (registers the bundle)
from vorlex import GroveBundleClassifier

from .ortrun import ULPS, assert_listed_refusal, convert, graph_inputs, run_model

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
    """Python's margin, before any scale or link: one column per class of a softmax."""
    model = getattr(model, "base_ensemble_fitted_", None) or model
    if isinstance(model, (LGBMClassifier, LGBMRegressor)):
        return model.predict(X, raw_score=True)
    if isinstance(model, XGBRegressor):
        return model.predict(X, output_margin=True)
    return model.decision_function(X)


def reached_leaves(model, X):
    """The value of the leaf each row reaches in each tree, (rows, trees), the trees in the order
    the model adds them to its margins: round after round, class after class."""
    if isinstance(model, GradientBoostingClassifier):
        trees = model.estimators_[:, 0]
        reached = model.apply(X)[:, :, 0].astype(int)
        return np.column_stack([t.tree_.value[reached[:, k], 0, 0] for k, t in enumerate(trees)]) * model.learning_rate
    if isinstance(model, XGBRegressor):
        frame = model.get_booster().trees_to_dataframe()
        frame = frame[frame.Feature == "Leaf"]
        trees, leaves, values = frame.Tree, frame.Node, frame.Gain
        reached = model.apply(X).astype(int)
    else:
        frame = model.booster_.trees_to_dataframe()
        frame = frame[frame.left_child.isna()]
        trees, leaves, values = frame.tree_index, frame.node_index.str.split("-L").str[1].astype(int), frame.value
        reached = model.predict(X, pred_leaf=True)
    table = np.zeros((trees.max() + 1, leaves.max() + 1))
    table[trees, leaves] = values
    return table[np.arange(reached.shape[1]), reached]


def margin_error(model, X):
    """How far the graph's margins can be from Python's, per row and class: each side sums its
    terms (the leaves reached and the margin's start) in its own order, within (terms - 1)
    roundings of the sum of their magnitudes of the exact sum, and the graph holds each leaf
    within a rounding of it: XGBoost's in float32, as XGBoost adds them, the others' in double."""
    margin = margin_of(model, X).reshape(len(X), -1)
    leaves = reached_leaves(model, X).reshape(len(X), -1, margin.shape[1])
    start = margin - leaves.sum(axis=1)
    terms = leaves.shape[1] + 1
    rounding = 2.0**-24 if isinstance(model, XGBRegressor) else 2.0**-53
    return (2 * terms + 1) * rounding * (np.abs(leaves).sum(axis=1) + np.abs(start))


def written_rounding(values):
    """The relative rounding of the double values the graph computes, written in the type of `values` (its output's,
    which is that of its float input)."""
    return 2.0**-24 if values.dtype == np.float32 else 2.0**-53


def assert_probabilities_of_margin(proba, expected, margin, scale=1.0, error=0.0):
    """The graph's probabilities [1 - p, p] against Python's: each side within its bound of the
    logistic of its margin, the margins within `error` (by default equal: the graph adds the
    library's double leaves in its order); the graph computes in double and writes its output's type."""
    p = expected[:, [1]]
    margin_error = scale * np.broadcast_to(np.reshape(error, (-1, 1)), p.shape)
    # the logistic moves by p (1 - p) per unit of its argument, a little more within the error
    moved = p * (1 - p) * margin_error * np.exp(margin_error)
    rounding = ULPS[fexbits.sigmoid][0] * 2.0**-52 * p + written_rounding(proba) * expected
    assert np.all(np.abs(proba.astype(np.float64) - expected) <= moved + rounding), np.abs(proba - expected).max()


def run_classifier(model, X):
    """The graph's labels and probabilities of the rows X, the probabilities in X's float type."""
    types, feeds = graph_inputs([X])
    label, proba = run_model(convert(model, types, {id(model): {"zipmap": False}}), feeds)
    assert proba.dtype == (np.float64 if X.dtype == np.float64 else np.float32)
    np.testing.assert_array_equal(label, model.predict(X))
    return proba


def assert_two_class_like_python(model, X, scale=1.0, error=0.0):
    proba = run_classifier(model, X)
    assert_probabilities_of_margin(proba, model.predict_proba(X), margin_of(model, X), scale, error)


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
    assert_regressor_like_python(model, X, "regression")


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
def test_xgboost_reg_logistic_is_the_logistic_of_the_margin(dtype):
    X = X200.astype(dtype)
    model = XGBRegressor(n_estimators=10, objective="reg:logistic").fit(X, Y2)
    p = model.predict(X).astype(np.float64)
    error = margin_error(model, X)[:, 0]
    # XGBoost computes the logistic in float32, the graph in double
    bound = p * (1 - p) * error * np.exp(error) + ULPS[fexbits.sigmoid][1] * 2.0**-24 * p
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
    "xgboost two targets": (
        lambda: XGBRegressor(n_estimators=10), np.c_[YR, -YR], "num_target=2: its converter writes one target"),
    "xgboost dart": (
        lambda: XGBRegressor(n_estimators=10, booster="dart"), YR,
        "booster=dart: its converter reads gbtree boosters only"),
    "xgboost linear": (
        lambda: XGBRegressor(n_estimators=10, booster="gblinear"), YR,
        "booster=gblinear: its converter reads gbtree boosters only"),
    "xgboost NaN leaves": (
        lambda: XGBRegressor(n_estimators=10, objective="reg:tweedie", base_score=0), np.abs(YR),
        "leaves=nonfinite: its converter reads them from XGBoost's JSON dump, which writes them as no number, where "
        "XGBoost predicts NaN"),
    "xgboost missing -1": (
        lambda: XGBRegressor(n_estimators=10, missing=-1.0), YR,
        "missing=-1.0: its converter takes only NaN for a missing value"),
    "scikit-learn initial estimator": (
        lambda: GradientBoostingClassifier(n_estimators=10, init=DummyClassifier(strategy="prior")), Y2,
        "init=DummyClassifier(): its converter starts from a constant prediction only"),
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
    assert_listed_refusal(refused.value, [step], X.dtype)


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


def test_a_refusal_inside_a_bundle_names_the_model_and_its_place():
    model = GroveBundleClassifier(base_ensemble=LGBMClassifier(linear_tree=True, **LGBM)).fit(X200, Y2)
    assert_refused(model, X200, "LGBMClassifier as the bundle's model with " + REFUSED["lightgbm linear trees"][2])


# Values on a 0.01 grid, as prices, measurements and counts are: fresh values on the grid fall
# on the midpoints that the training values leave as split thresholds.
GRID_RNG = np.random.default_rng(1)
X_FIT, X_NEW = (np.round(GRID_RNG.normal(size=(n, 4)), 2) for n in (240, 2000))
Y_FIT = X_FIT[:, 0] - 0.7 * X_FIT[:, 2] + 0.3 * X_FIT[:, 1] * X_FIT[:, 3] + 0.1 * GRID_RNG.normal(size=240)
TARGETS = {
    "real": Y_FIT,
    "positive": np.exp(Y_FIT / 2),
    "two classes": (Y_FIT > 0).astype(int),
    "three classes": np.digitize(Y_FIT, np.quantile(Y_FIT, [1 / 3, 2 / 3])),
    # the relevance grades of one query
    "grades": np.digitize(Y_FIT, np.quantile(Y_FIT, [0.2, 0.4, 0.6, 0.8])),
    "one class": np.zeros(240, dtype=int),
}
TWENTY_ROUNDS = {"n_estimators": 20, "n_jobs": 1}


def squared_error(y, margin):
    return margin - y, np.ones_like(margin)


def logistic_loss(y, margin):
    p = 1 / (1 + np.exp(-margin))
    return p - y, p * (1 - p)


# (estimator, objective, other parameters, target, the refusal after the step's name or None
# where the graph gives Python's result)
NOT_KNOWN = "its converter does not know the objective"
OBJECTIVES = {
    **{f"lightgbm regressor {objective}": (LGBMRegressor, objective, {}, target, None) for objective, target in [
        ("regression", "real"), ("l1", "real"), ("huber", "real"), ("quantile", "real"), ("poisson", "positive"),
        ("gamma", "positive"), ("tweedie", "positive")]},
    "lightgbm regressor reg_sqrt": (LGBMRegressor, "regression", {"reg_sqrt": True}, "real", None),
    "lightgbm regressor extra_trees": (LGBMRegressor, "regression", {"extra_trees": True}, "real", None),
    "lightgbm regressor monotone": (
        LGBMRegressor, "regression", {"monotone_constraints": [1, 0, -1, 0]}, "real", None),
    "lightgbm classifier binary": (LGBMClassifier, "binary", {}, "two classes", None),
    "lightgbm classifier sigmoid": (LGBMClassifier, "binary", {"sigmoid": 0.5}, "two classes", None),
    "lightgbm classifier class weights": (
        LGBMClassifier, "binary", {"class_weight": "balanced"}, "two classes", None),
    "lightgbm classifier scale_pos_weight": (LGBMClassifier, "binary", {"scale_pos_weight": 3}, "two classes", None),
    "lightgbm classifier multiclass": (LGBMClassifier, "multiclass", {}, "three classes", None),
    "lightgbm classifier multiclass, class weights": (
        LGBMClassifier, "multiclass", {"class_weight": "balanced"}, "three classes", None),
    # a softmax of two classes, labelled by arg-max as LightGBM labels it
    "lightgbm classifier multiclass, two classes": (
        LGBMClassifier, "multiclass", {"num_class": 2}, "two classes", None),
    "lightgbm classifier one-vs-all": (
        LGBMClassifier, "multiclassova", {}, "three classes",
        "objective=multiclassova: its converter writes a softmax where LightGBM gives one logistic per class"),
    "lightgbm classifier, one class": (
        LGBMClassifier, "binary", {}, "one class",
        "a classifier fitted on one class: LightGBM gives it the probabilities of two classes"),
    "lightgbm classifier early stop": (
        LGBMClassifier, "binary", {"pred_early_stop": True}, "two classes",
        "pred_early_stop=True: LightGBM stops a row's prediction once its margin is wide enough, and the graph sums "
        "every tree"),
    # Python's predict gives raw margins, not labels
    "lightgbm classifier callable": (
        LGBMClassifier, logistic_loss, {}, "two classes",
        "objective=custom: Python's predict gives the raw margins of a callable objective"),
    "lightgbm classifier regression": (
        LGBMClassifier, "regression", {}, "two classes", "objective=regression: foreignfit does not export it"),
    "lightgbm regressor binary": (
        LGBMRegressor, "binary", {}, "two classes",
        "objective=binary: its converter takes the model for a classifier and reads classes a regressor has not"),
    "lightgbm regressor multiclass": (
        LGBMRegressor, "multiclass", {"num_class": 3}, "three classes",
        "objective=multiclass: its converter takes the model for a classifier and reads classes a regressor has not"),
    "lightgbm regressor callable": (
        LGBMRegressor, squared_error, {}, "real",
        "objective=custom: its converter takes a callable objective for a classifier's"),
    # an alias, resolved as LightGBM resolves it
    "lightgbm regressor cross entropy": (
        LGBMRegressor, "xentropy", {}, "two classes", f"objective=cross_entropy: {NOT_KNOWN}"),
    "lightgbm regressor fair": (LGBMRegressor, "fair", {}, "real", f"objective=fair: {NOT_KNOWN}"),
    "lightgbm regressor mape": (LGBMRegressor, "mape", {}, "positive", f"objective=mape: {NOT_KNOWN}"),
    **{f"xgboost {objective}": (XGBRegressor, objective, {}, target, None) for objective, target in [
        ("reg:squarederror", "real"), ("reg:squaredlogerror", "positive"), ("reg:pseudohubererror", "real"),
        ("reg:absoluteerror", "real"), ("count:poisson", "positive"), ("reg:gamma", "positive"),
        ("reg:tweedie", "positive"), ("reg:logistic", "two classes"), ("binary:logistic", "two classes"),
        ("binary:logitraw", "two classes"), ("rank:ndcg", "grades"), ("rank:map", "two classes"),
        ("rank:pairwise", "grades")]},
    "xgboost reg:quantileerror": (XGBRegressor, "reg:quantileerror", {"quantile_alpha": 0.3}, "real", None),
    "xgboost reg:quantileerror, two quantiles": (
        XGBRegressor, "reg:quantileerror", {"quantile_alpha": [0.3, 0.7]}, "real",
        "num_target=2: its converter writes one target"),
    "xgboost binary:hinge": (
        XGBRegressor, "binary:hinge", {}, "two classes",
        "objective=binary:hinge: its converter gives the margin where XGBoost gives 0 or 1"),
    "xgboost survival:cox": (
        XGBRegressor, "survival:cox", {}, "positive",
        "objective=survival:cox: its converter gives the margin where XGBoost gives its exponential"),
    **{f"xgboost {objective}": (
        XGBRegressor, objective, {"num_class": 3}, "three classes",
        f"objective={objective}: its converter sums the trees of every class into one column")
       for objective in ("multi:softprob", "multi:softmax")},
    "scikit-learn log-loss": (GradientBoostingClassifier, "log_loss", {}, "two classes", None),
    "scikit-learn exponential loss": (
        GradientBoostingClassifier, "exponential", {}, "two classes",
        "loss=exponential: its converter writes the log-loss's probabilities only"),
}
LOG_LINK = {"poisson", "gamma", "tweedie", "count:poisson", "reg:gamma", "reg:tweedie"}
LOGISTIC = {"reg:logistic", "binary:logistic"}


def make_model(estimator, objective, params):
    if estimator is GradientBoostingClassifier:
        return GradientBoostingClassifier(loss=objective, n_estimators=20, random_state=0)
    extra = {"verbose": -1} if estimator in (LGBMClassifier, LGBMRegressor) else {}
    return estimator(objective=objective, **TWENTY_ROUNDS, **extra, **params)


def assert_regressor_like_python(model, X, objective):
    """The graph's predictions within the bound of the margins' summation (margin_error), carried
    through the link Python applies: exp or the logistic, or LightGBM's reg_sqrt. XGBoost computes
    in float32 (float32 transcendentals on one side at least, then a product by the base score
    and a rounding to float32); LightGBM in double, as its graph does, which then writes a float32
    input's values in float32."""
    got, p = run_regressor(model, X), model.predict(X).astype(np.float64)
    margin, error = margin_of(model, X), margin_error(model, X)[:, 0]
    if isinstance(model, XGBRegressor):
        written = 2.0**-24
        exp_rounding = (ULPS[np.exp][1] + 2) * 2.0**-24
    else:
        written = written_rounding(X)
        exp_rounding = ULPS[np.exp][0] * 2.0**-52 + written
    if objective in LOG_LINK:
        bound = p * np.expm1(error) + exp_rounding * p
    elif objective in LOGISTIC:
        bound = p * (1 - p) * error * np.exp(error) + ULPS[fexbits.sigmoid][1] * 2.0**-24 * p
    elif model.get_params().get("reg_sqrt"):
        # x |x| moves by 2 |x| per unit of x, and each side rounds the product
        bound = (2 * np.abs(margin) + error) * error + 2 * written * margin**2
    else:
        bound = error + written * np.abs(p)
    assert np.all(np.abs(got - p) <= bound), np.abs(got - p).max()


def assert_softmax_like_python(model, X):
    """Labels equal, and probabilities within the roundings of a softmax of the same double margins, LightGBM's
    leaves added in its order: both sides subtract the same largest margin, then take an exp of each difference,
    their sum and a quotient; the graph writes them in its output's type."""
    proba, expected = run_classifier(model, X), model.predict_proba(X)
    rounding = ((2 * ULPS[np.exp][0] + expected.shape[1] + 1) * 2.0**-52 + written_rounding(proba)) * expected
    assert np.all(np.abs(proba.astype(np.float64) - expected) <= rounding), np.abs(proba - expected).max()


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("row", list(OBJECTIVES))
def test_each_objective_is_exported_exactly_or_refused_by_name(row, dtype):
    estimator, objective, params, target, refusal = OBJECTIVES[row]
    model = make_model(estimator, objective, params).fit(X_FIT.astype(dtype), TARGETS[target])
    X = X_NEW.astype(dtype)
    if refusal is not None:
        assert_refused(model, X, refusal, {id(model): {"zipmap": False}} if is_classifier(model) else None)
    elif estimator in (LGBMRegressor, XGBRegressor):
        assert_regressor_like_python(model, X, objective)
    elif objective == "multiclass":
        assert_softmax_like_python(model, X)
    else:
        assert_two_class_like_python(model, X, params.get("sigmoid", 1.0), margin_error(model, X))


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("sizes", [(3, 4), (3, 3, 5), (3, 3, 3, 4, 4)], ids=lambda sizes: f"{len(sizes)} classes")
def test_softmax_margins_a_float32_rounding_apart_keep_their_order(sizes, dtype):
    # balanced class weights on rows too few to split: every class starts from the same prior, to
    # within double roundings that float32 leaves round away
    y = np.repeat(np.arange(len(sizes)), sizes)
    X = X30[:len(y)].astype(dtype)
    model = LGBMClassifier(objective="multiclass", num_class=len(sizes), class_weight="balanced", **LGBM).fit(X, y)
    margins = margin_of(model, X)
    assert (np.argmax(margins.astype(np.float32), axis=1) != np.argmax(margins, axis=1)).all()
    assert_softmax_like_python(model, X)


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
def test_a_two_class_softmax_is_labelled_by_arg_max(dtype):
    # onnxruntime labels two classes by the second one's score alone; off the grid, the rows keep
    # clear of the split thresholds
    X = X200.astype(dtype)
    model = LGBMClassifier(objective="multiclass", num_class=2, **LGBM).fit(X, Y2)
    assert_softmax_like_python(model, X)


# (a spelling of pred_early_stop, whether LightGBM reads it as true): "+" and "-" spell true and false
# too, in any case, and LightGBM's parameter string ends a value at a blank
@pytest.mark.parametrize("spelling, stops", [
    (True, True), (np.True_, True), ("true", True), ("TRUE", True), ("tRuE", True), ("+", True), ("true ", True),
    (False, False), ("false", False), ("FALSE", False), ("-", False), (" true", False)])
def test_pred_early_stop_is_read_as_lightgbm_reads_it(spelling, stops):
    X = X200.astype(np.float32)
    # with a margin of 0, every row stops after its first tree
    model = LGBMClassifier(pred_early_stop=spelling, pred_early_stop_freq=1, pred_early_stop_margin=0.0,
                           **LGBM).fit(X, Y2)
    assert (not np.array_equal(model.predict_proba(X), model.predict_proba(X, pred_early_stop=False))) == stops
    if stops:
        assert_refused(model, X, OBJECTIVES["lightgbm classifier early stop"][4])
    else:
        assert_two_class_like_python(model, X)
