"""Tree graphs split as the libraries do on values that fall on their thresholds: the histogram
boosting and LightGBM compare double(x) <= t with a double t, scikit-learn's trees float32(x) <= t.
Fitted on values of a 0.01 grid, whose midpoints are the thresholds, and run on fresh values of the
same grid, which fall on them; LightGBM's thresholds beyond every number, its zero band, its categories
and the integers each model reads too."""
import numpy as np
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.base import is_classifier
from sklearn.ensemble import (
    GradientBoostingClassifier,
    GradientBoostingRegressor,
    HistGradientBoostingClassifier,
    HistGradientBoostingRegressor,
    RandomForestRegressor,
)
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.tree import DecisionTreeRegressor
from skl2onnx import to_onnx

from tabrix.onnx_converters import foreignfit  # noqa: F401  (registers the converters)
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .ortrun import assert_listed_refusal, convert, graph_inputs, run_model

RNG = np.random.default_rng(0)


def grid(rows):
    return np.round(RNG.normal(size=(rows, 4)), 2)


X = grid(240)
FRESH = grid(2000)
Y = X[:, 0] - 0.7 * X[:, 2] + 0.3 * X[:, 1] * X[:, 3] + RNG.normal(scale=0.1, size=240)
TARGETS = {"values": Y, "two classes": (Y > np.median(Y)).astype(int), "three classes": np.digitize(Y, [-0.5, 0.5])}

LGBM = {"n_estimators": 50, "min_child_samples": 5, "n_jobs": 1, "verbose": -1}
# (the model, the targets it is fitted on); LightGBM's take parameters for each LightGBM model
MODELS = {
    "histogram boosting in a bundle": (
        lambda: GroveBundleRegressor(base_ensemble=HistGradientBoostingRegressor(random_state=0)), ["values"]),
    "histogram boosting classifier in a bundle": (
        lambda: GroveBundleClassifier(base_ensemble=HistGradientBoostingClassifier(random_state=0)),
        ["two classes", "three classes"]),
    "histogram boosting rounds of a bundle": (
        lambda: GroveBundleRegressor(n_estimators=3, estimator=HistGradientBoostingRegressor(max_iter=20)),
        ["values"]),
    "histogram boosting rounds of a classifier bundle": (
        lambda: GroveBundleClassifier(n_estimators=3, estimator=HistGradientBoostingRegressor(max_iter=20)),
        ["two classes", "three classes"]),
    "lightgbm": (lambda **params: LGBMRegressor(**LGBM, **params), ["values"]),
    "lightgbm classifier": (lambda **params: LGBMClassifier(**LGBM, **params), ["two classes", "three classes"]),
    "lightgbm in a bundle": (
        lambda **params: GroveBundleRegressor(base_ensemble=LGBMRegressor(**LGBM, **params)), ["values"]),
    "lightgbm pipeline in a bundle": (
        lambda **params: GroveBundleRegressor(base_ensemble=make_pipeline(LGBMRegressor(**LGBM, **params))),
        ["values"]),
    "lightgbm classifier in a bundle": (
        lambda **params: GroveBundleClassifier(base_ensemble=LGBMClassifier(**LGBM, **params)),
        ["two classes", "three classes"]),
    "lightgbm rounds of a classifier bundle": (
        lambda **params: GroveBundleClassifier(
            n_estimators=3, estimator=LGBMRegressor(**{**LGBM, "n_estimators": 20}, **params)),
        ["two classes", "three classes"]),
    # scikit-learn's trees read float32, on double input too
    "tree in a bundle": (lambda: GroveBundleRegressor(base_ensemble=DecisionTreeRegressor()), ["values"]),
    "forest in a bundle": (
        lambda: GroveBundleRegressor(base_ensemble=RandomForestRegressor(20, random_state=0)), ["values"]),
    "tree rounds of a bundle": (lambda: GroveBundleRegressor(n_estimators=3, estimator=DecisionTreeRegressor()),
                                ["values"]),
    "gradient boosting in a bundle": (
        lambda: GroveBundleRegressor(base_ensemble=GradientBoostingRegressor(random_state=0)), ["values"]),
    "gradient boosting classifier in a bundle": (
        lambda: GroveBundleClassifier(base_ensemble=GradientBoostingClassifier(random_state=0)),
        ["two classes", "three classes"]),
}
CASES = [pytest.param(model, target, id=f"{model}, {target}") for model, (_, targets) in MODELS.items()
         for target in targets]


def staged_terms(stages, start):
    """The terms of a staged prediction: the start, then what each stage adds, [rows, terms, columns]."""
    columns = [np.reshape(stage, (len(stage), -1)) for stage in stages]
    columns.insert(0, np.broadcast_to(np.reshape(start, (1, -1)), columns[0].shape))
    return np.stack([columns[0]] + [b - a for a, b in zip(columns, columns[1:])], axis=1)


def margin_terms(model, X):
    """The leaves and base values that a graph sums for each row's margin, [rows, terms, columns]."""
    if isinstance(model, (GroveBundleClassifier, GroveBundleRegressor)):
        if model.base_ensemble_fitted_:
            return margin_terms(model.base_ensemble_fitted_, X)
        width = np.size(model.base_score_)
        terms = [np.broadcast_to(np.reshape(model.base_score_, (1, 1, width)), (len(X), 1, width))]
        for k, sub in enumerate(model.ensembles_):
            placed = np.zeros(margin_terms(sub, X).shape[:2] + (width,))
            placed[:, :, k % width] = model.learning_rate * margin_terms(sub, X)[:, :, 0]
            terms.append(placed)
        return np.concatenate(terms, axis=1)
    if isinstance(model, Pipeline):
        return margin_terms(model[-1], X)
    if isinstance(model, (LGBMClassifier, LGBMRegressor)):
        per_round = [model.predict(X, raw_score=True, start_iteration=i, num_iteration=1)
                     for i in range(model.booster_.current_iteration())]
        return np.stack([np.reshape(p, (len(X), -1)) for p in per_round], axis=1)
    if isinstance(model, RandomForestRegressor):
        return np.stack([tree.predict(X) / len(model.estimators_) for tree in model.estimators_], axis=1)[..., None]
    if isinstance(model, DecisionTreeRegressor):
        return model.predict(X)[:, None, None]
    start = model._baseline_prediction if hasattr(model, "_baseline_prediction") else model._raw_predict_init(X[:1])
    if isinstance(model, (HistGradientBoostingClassifier, GradientBoostingClassifier)):
        return staged_terms(list(model.staged_decision_function(X)), start)
    return staged_terms(list(model.staged_predict(X)), start)


def margin_bound(model, X):
    """How far the graph's margin may be from Python's: n terms, each leaf rounded to float32 and
    summed in float32 (the classic bound of a sum of n terms), the result rounded to float32."""
    terms = margin_terms(model, X)
    return (terms.shape[1] + 2) * 2.0**-24 * np.abs(terms).sum(axis=1)


def python_margin(model, X):
    model = getattr(model, "base_ensemble_fitted_", None) or model
    if isinstance(model, LGBMClassifier):
        return model.predict(X, raw_score=True)
    return model.decision_function(X)


def assert_probabilities_within(proba, expected, delta, classes):
    """Probabilities of margins each within `delta`: a ratio within exp(2 delta) of Python's, plus
    the float32 rounding of a softmax over `classes` columns (or of a double logistic cast to float)."""
    delta = np.reshape(delta, (len(delta), -1)).max(axis=1, keepdims=True)
    bound = expected * (np.expm1(2 * delta) + (classes + 4) * 2.0**-24) + 2.0**-52
    assert np.all(np.abs(proba.astype(np.float64) - expected) <= bound), np.abs(proba - expected).max()


def assert_labels_outside_ties(label, expected, margin, delta):
    """Labels equal wherever Python's decision is further than the margins' bound from a tie."""
    if margin.ndim == 1:
        clear = np.abs(margin) > delta[:, 0]
    else:
        top = np.sort(margin, axis=1)
        clear = top[:, -1] - top[:, -2] > 2 * delta.max(axis=1)
    assert clear.mean() > 0.99
    np.testing.assert_array_equal(label[clear], expected[clear])


def assert_like_python(fitted, rows, dtype):
    """The graph of `fitted` on `rows` gives Python's predictions in `dtype`: the regressors' within the
    margins' bound, the classifiers' labels outside ties and their probabilities within the bound."""
    types, feeds = graph_inputs([rows])
    classifier = is_classifier(fitted)
    outputs = run_model(convert(fitted, types, {id(fitted): {"zipmap": False}} if classifier else None), feeds)
    delta = margin_bound(fitted, rows)
    if not classifier:
        assert outputs[0].dtype == dtype
        assert np.all(np.abs(outputs[0].astype(np.float64) - fitted.predict(rows)[:, None]) <= delta)
        return
    label, proba = outputs
    assert proba.dtype == dtype
    assert_labels_outside_ties(label, fitted.predict(rows), python_margin(fitted, rows), delta)
    assert_probabilities_within(proba, fitted.predict_proba(rows), delta, proba.shape[1])


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("model, target", CASES)
def test_fresh_values_on_the_splits_take_pythons_branch(model, target, dtype):
    fitted = MODELS[model][0]().fit(X.astype(dtype), TARGETS[target])
    assert_like_python(fitted, FRESH.astype(dtype), np.float64 if dtype == np.float64 else np.float32)


LIGHTGBM_CASES = [case for case in CASES if case.values[0].startswith("lightgbm")]


def is_bundle(model):
    return isinstance(model, (GroveBundleClassifier, GroveBundleRegressor))


def lightgbm_fitted_on(model, X, y):
    """`model` fitted on X, which holds NaN: a bundle's fit refuses NaN, its LightGBM models take them,
    so a bundle is fitted on X's numbers and its models refitted in place on X."""
    if not is_bundle(model):
        return model.fit(X, y)
    model.fit(np.nan_to_num(X), y)
    for inner in [model.base_ensemble_fitted_] if model.base_ensemble_fitted_ else model.ensembles_:
        inner.fit(X, y)
    return model


def refused_rows_dropped(fitted, rows):
    """`rows` but those Python refuses: a bundle's rounds refuse NaN and inf, which a graph cannot."""
    if is_bundle(fitted) and not fitted.base_ensemble_fitted_:
        return rows[np.isfinite(rows).all(axis=1)]
    return rows


# Column 2 missing above 1, as a reading beyond a sensor's range: LightGBM splits the missing values
# from every number there, x <= inf, which its JSON dump writes as x <= 1e300.
X_MISSING_ABOVE_ONE = np.where((np.arange(4) == 2) & (X > 1), np.nan, X)


def beyond_every_number(dtype):
    """FRESH with every other value of column 2 missing, infinite, float32's largest or, for double,
    beyond 1e300."""
    special = [np.nan, np.inf, -np.inf, np.finfo(np.float32).max] + ([1e301, -1e301] if dtype == np.float64 else [])
    rows = FRESH.astype(dtype)
    rows[::2, 2] = np.resize(np.array(special, dtype=dtype), len(rows[::2]))
    return rows


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("model, target", LIGHTGBM_CASES)
def test_values_beyond_every_number_take_lightgbms_branch(model, target, dtype):
    fitted = lightgbm_fitted_on(MODELS[model][0](), X_MISSING_ABOVE_ONE.astype(dtype), TARGETS[target])
    rows = refused_rows_dropped(fitted, beyond_every_number(dtype))
    assert_like_python(fitted, rows, np.float64 if dtype == np.float64 else np.float32)


# Column 0 as categories 0 to 5, LightGBM's categorical feature.
CATEGORY_EDGES = [-1, -0.5, 0, 0.5, 1]
X_CATEGORIES = np.column_stack([np.digitize(X[:, 0], CATEGORY_EDGES), X[:, 1:]])


def categories_off_the_integers(dtype):
    """FRESH with fresh categories in column 0, seen and unseen, negative, NaN, infinite and beyond
    int32, most of them off the integers: LightGBM reads a category as it truncates toward zero."""
    rng = np.random.default_rng(3)
    categories = rng.integers(-2, 8, len(FRESH)) + rng.choice([0, 0.5, -0.5, 0.99, -0.99, 0.25], len(FRESH))
    rows = np.column_stack([categories, FRESH[:, 1:]]).astype(dtype)
    rows[::11, 0] = np.resize(np.array([np.nan, np.inf, -np.inf, 1e10, 2.0**32 + 2], dtype=dtype), len(rows[::11]))
    return rows


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("model, target", LIGHTGBM_CASES)
def test_categories_are_read_as_lightgbm_reads_them(model, target, dtype):
    fitted = MODELS[model][0](categorical_feature=[0]).fit(X_CATEGORIES.astype(dtype), TARGETS[target])
    rows = refused_rows_dropped(fitted, categories_off_the_integers(dtype))
    assert_like_python(fitted, rows, np.float64 if dtype == np.float64 else np.float32)


# Column 0 as -1, 0 and 1: LightGBM puts the splits next to 0 at +-float32(1e-35), its zero band, whose
# values it reads as 0.
X_SIGNS = np.column_stack([np.sign(np.round(X[:, 0])), X[:, 1:]])


def around_the_zero_band(dtype):
    """FRESH with column 0 within three ulps of the zero band's edges and of 0, or -1 and 1."""
    edge = np.asarray(np.float32(1e-35), dtype)
    values = [-1, 1]
    for centre in (-edge, edge, dtype(0)):
        below = above = centre
        values += [centre]
        for _ in range(3):
            below, above = np.nextafter(below, dtype(-1)), np.nextafter(above, dtype(1))
            values += [below, above]
    rows = FRESH.astype(dtype)
    rows[:, 0] = np.resize(np.array(values, dtype=dtype), len(rows))
    return rows


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("model, target", LIGHTGBM_CASES)
def test_values_in_the_zero_band_are_read_as_lightgbm_reads_them(model, target, dtype):
    fitted = MODELS[model][0]().fit(X_SIGNS.astype(dtype), TARGETS[target])
    rows = around_the_zero_band(dtype)
    assert_like_python(fitted, rows, np.float64 if dtype == np.float64 else np.float32)


def timestamps(values):
    """Unix times in seconds around late 2023, 10,000 s per 0.01: float32 holds them to 128 s, and
    LightGBM's thresholds lie next to the float32 values it was fitted on."""
    return 1_700_000_000 + np.round(values * 1e6).astype(np.int64)


INTEGERS = {"int64": timestamps, "int32": lambda values: timestamps(values).astype(np.int32),
            "bool": lambda values: values > 0}
# LightGBM reads integers as float32 as scikit-learn's trees do, the histogram boosting as double
ON_INTEGERS = ["lightgbm in a bundle", "lightgbm pipeline in a bundle", "lightgbm classifier in a bundle",
               "lightgbm rounds of a classifier bundle", "histogram boosting in a bundle", "tree rounds of a bundle",
               "gradient boosting classifier in a bundle"]


@pytest.mark.parametrize("integers", list(INTEGERS))
@pytest.mark.parametrize("model, target", [case for case in CASES if case.values[0] in ON_INTEGERS])
def test_integers_are_read_as_python_reads_them(model, target, integers):
    fitted = MODELS[model][0]().fit(INTEGERS[integers](X), TARGETS[target])
    # the bundles' margin is double on integers
    assert_like_python(fitted, INTEGERS[integers](FRESH), np.float64)


@pytest.mark.parametrize("model", ["lightgbm", "histogram boosting in a bundle"])
def test_double_splits_need_the_opset_that_holds_them(model):
    fitted = MODELS[model][0]().fit(X, Y)
    opsets = {"": 17, "ai.onnx.ml": 2}
    with pytest.raises(ValueError) as refused:
        to_onnx(fitted, X[:1], target_opset=opsets)
    inner = getattr(fitted, "base_ensemble_fitted_", None) or fitted
    assert str(refused.value) == f"{type(inner).__name__} cannot export its double splits: they need ai.onnx.ml opset 3"
    assert_listed_refusal(refused.value, [inner], X.dtype, opsets=opsets)


def drop_last_threshold(node):
    (values,) = [a for a in node.attribute if a.name == "nodes_values"]
    del values.floats[-1]


def compare_first_split_otherwise(node):
    (modes,) = [a for a in node.attribute if a.name == "nodes_modes"]
    modes.strings[0] = b"BRANCH_LT"


# what a converter may write that does not match the thresholds it passed
NOT_MATCHING = {
    # as ai.onnx.ml 5 writes them
    "one TreeEnsemble node": lambda node: setattr(node, "op_type", "TreeEnsemble"),
    "a threshold left out": drop_last_threshold,
    "another comparison": compare_first_split_otherwise,
}


@pytest.mark.parametrize("edit", list(NOT_MATCHING.values()), ids=list(NOT_MATCHING))
def test_thresholds_that_do_not_match_the_nodes_written_are_refused_by_name(monkeypatch, edit):
    real = foreignfit.convert_lightgbm

    def edited(scope, operator, container):
        first = len(container.nodes)
        real(scope, operator, container)
        for node in container.nodes[first:]:
            if node.op_type.startswith("TreeEnsemble"):
                edit(node)

    monkeypatch.setattr(foreignfit, "convert_lightgbm", edited)
    fitted = MODELS["lightgbm"][0]().fit(X, Y)
    with pytest.raises(RuntimeError, match="^LGBMRegressor cannot export its split thresholds: they do not match "
                                           "the tree nodes written$"):
        convert(fitted, graph_inputs([X])[0])
