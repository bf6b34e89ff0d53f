"""Where a model sits inside a tree bundle, and what it reads there: a pipeline's last step holds the
pipeline's place too, each model is checked on what the steps before it hand on, a step that stands for none
passes its input on, and a label is taken as the model's own predict takes it. Fitted on 400 rows of 6
normal features, 4 classes cut from x0 + x1; run on 2,000 fresh rows, the first 500 ten times outside the
training range."""
import functools
import warnings

import numpy as np
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.calibration import CalibratedClassifierCV
from sklearn.ensemble import (AdaBoostClassifier, BaggingClassifier, RandomForestClassifier, StackingClassifier,
                              VotingClassifier, VotingRegressor)
from sklearn.feature_selection import VarianceThreshold
from sklearn.linear_model import LogisticRegression, Ridge, SGDClassifier
from sklearn.multiclass import OneVsRestClassifier
from sklearn.naive_bayes import GaussianNB
from sklearn.neighbors import KNeighborsClassifier, KNeighborsRegressor
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import FunctionTransformer, Normalizer, StandardScaler
from sklearn.svm import SVC
from sklearn import tree

from tabrix.onnx_converters import foreignfit  # noqa: F401  (LightGBM's converter)
from tabrix.onnx_converters.ensembles import groveblend, grovevote
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import run
from .test_sklearn_sweep import assert_bundle_gives_python_s, converted
from ..ortrun import assert_listed_refusal


@functools.cache
def data():
    rng = np.random.default_rng(2026)
    X = rng.normal(size=(400, 6))
    Z = rng.normal(size=(2000, 6))
    Z[:500] *= 10
    return X, np.digitize(X[:, 0] + X[:, 1], [-1, 0, 1]), X[:, 0] + X[:, 1], Z


@functools.cache
def unix_times():
    """Seconds of the years 2017 to 2023, whose float32 rounding moves LightGBM's splits."""
    rng = np.random.default_rng(2026)
    X = rng.integers(1_500_000_000, 1_700_000_000, size=(400, 3))
    return X, (X[:, 0] % 1000) / 100.0, rng.integers(1_500_000_000, 1_700_000_000, size=(5000, 3))


# A tree of the tests' own under scikit-learn's name, which no row of the table lists.
ForeignTree = type("DecisionTreeClassifier", (tree.DecisionTreeClassifier,), {"__module__": __name__})


def fitted(model, dtype, labels=None):
    X, classes, values, Z = data()
    regressor = labels is None
    bundle = (GroveBundleRegressor if regressor else GroveBundleClassifier)(base_ensemble=model)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bundle.fit(X.astype(dtype), values if regressor else np.asarray(labels)[classes])
    return bundle, Z.astype(dtype)


def assert_python_s_predictions(bundle, Z, magnitude=1.0):
    """Python's labels, and its values and probabilities within their bound; `magnitude`, the target's."""
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), magnitude)


def assert_refused(bundle, Z, message):
    with pytest.raises(ValueError) as refused:
        converted(bundle, Z)
    assert str(refused.value) == f"{type(bundle).__name__} cannot export {message}"
    assert_listed_refusal(refused.value, [bundle], Z.dtype)


CLASSES = [3, 7, 11, 13]
NOT_SHOWN = "the bundle converts only the models its table shows agreeing there"
LIGHTGBM_ON_INTEGERS = "LightGBM reads integers as float32, and the graph hands it doubles there"


def lr():
    return LogisticRegression()


def a_tree():
    return tree.DecisionTreeClassifier(max_depth=4, random_state=0)


# (model, labels or None for a regressor, input types, the refusal after "<bundle> cannot export ")
REFUSED = {
    "pipelines stacked by predict": (
        lambda: StackingClassifier([("lr", make_pipeline(StandardScaler(), lr())),
                                    ("t", make_pipeline(FunctionTransformer(), a_tree()))],
                                   stack_method="predict", cv=3), CLASSES, (np.float32, np.float64),
        "LogisticRegression as a stacking's member with stack_method=predict: skl2onnx's graph stacks other "
        "columns than scikit-learn"),
    "a pipeline ending in SVC in a bagging": (
        lambda: BaggingClassifier(make_pipeline(StandardScaler(), SVC()), n_estimators=5, random_state=0), CLASSES,
        (np.float32, np.float64),
        "SVC as the model inside a bagging with probability=False: Python's bagging averages probabilities it has "
        "not"),
    "a pipeline ending in a hard vote in a bagging": (
        lambda: BaggingClassifier(make_pipeline(StandardScaler(), VotingClassifier([("lr", lr()), ("t", a_tree())])),
                                  n_estimators=3, random_state=0), CLASSES, (np.float32,),
        "VotingClassifier as the model inside a bagging with voting=hard: Python's bagging counts the labels of a "
        "model without predict_proba, where skl2onnx's graph gives one row a model"),
    # its models' float32 probabilities saturate far out otherwise than Python's double (a one-vs-rest of naive
    # Bayes: 88 of 3,000 labels off, probabilities off by up to 1)
    **{f"a one-vs-rest of {name} on float32": (
        lambda make=make: OneVsRestClassifier(make()), CLASSES, (np.float32,),
        "OneVsRestClassifier as the bundle's model with a model other than tree models on float input: it "
        "normalises their probabilities, which skl2onnx's graph computes in float32, where they saturate far from "
        "the training rows otherwise than in Python's double")
       for name, make in [("naive Bayes", GaussianNB),
                          ("a soft vote", lambda: VotingClassifier([("lr", lr()), ("t", a_tree())], voting="soft")),
                          ("a bagging", lambda: BaggingClassifier(GaussianNB(), n_estimators=3, random_state=0))]},
    # naive Bayes saturates on a column constant at fit, whose one-vs-rest then ranks ties otherwise
    "a one-vs-rest of naive Bayes on double": (
        lambda: OneVsRestClassifier(GaussianNB()), CLASSES, (np.float64,),
        f"GaussianNB as the model inside a one-vs-rest: {NOT_SHOWN}"),
    "a one-vs-rest in a calibration": (
        lambda: CalibratedClassifierCV(OneVsRestClassifier(a_tree()), cv=3), CLASSES, (np.float32,),
        f"OneVsRestClassifier as the model inside a calibration: {NOT_SHOWN}"),
    # the graph computes the stacked predictions in float32 or sums them in another order
    "a tree as a stacking's final model": (
        lambda: StackingClassifier([("lr", lr()), ("t", a_tree())], final_estimator=a_tree(), cv=3), CLASSES,
        (np.float32, np.float64), f"DecisionTreeClassifier as a stacking's final model: {NOT_SHOWN}"),
    "a forest in a one-vs-rest as a stacking's final model": (
        lambda: StackingClassifier([("lr", lr())], final_estimator=StackingClassifier(
            [("ovr", OneVsRestClassifier(RandomForestClassifier(5, random_state=0)))], cv=3), cv=3),
        CLASSES, (np.float64,),
        "RandomForestClassifier as the model inside a one-vs-rest on double input: it splits values that the graph "
        "computes otherwise than scikit-learn, which then fall on the other side of a split"),
    "a tree after a Normalizer on float32": (
        lambda: make_pipeline(Normalizer(), a_tree()), CLASSES, (np.float32,),
        "DecisionTreeClassifier as a pipeline's step on float input: it splits values that the graph computes "
        "otherwise than scikit-learn, which then fall on the other side of a split"),
    "SGD's log-loss on 4 classes after a scaler": (
        lambda: make_pipeline(StandardScaler(), SGDClassifier(loss="log_loss", random_state=0)), CLASSES,
        (np.float32, np.float64),
        "SGDClassifier as a pipeline's step with loss=log_loss and more than two classes: skl2onnx's graph "
        "labels by its probabilities, which saturate and tie far from the training rows, where Python takes the "
        "arg-max of the decision function"),
    **{f"k-neighbours on {np.dtype(dtype).name}{after}": (
        make, labels, (dtype,),
        f"{name} as {place} on {np.dtype(dtype).name} input: neighbours at an equal distance are the rule there, and "
        "skl2onnx's graph picks other ones among them than scikit-learn")
       for dtype in (np.int64, np.int32, np.bool_)
       for after, make, labels, name, place in [
           ("", KNeighborsClassifier, CLASSES, "KNeighborsClassifier", "the bundle's model"),
           (" after a scaler", lambda: make_pipeline(StandardScaler(), KNeighborsRegressor()), None,
            "KNeighborsRegressor", "a pipeline's step")]},
    "a tree of another library in an AdaBoost": (
        lambda: AdaBoostClassifier(ForeignTree(max_depth=2), n_estimators=3, random_state=0), CLASSES, (np.float32,),
        f"AdaBoostClassifier as the bundle's model with an estimator other than a tree model: {NOT_SHOWN}"),
}


@pytest.mark.parametrize("name, dtype", [(name, dtype) for name, case in REFUSED.items() for dtype in case[2]])
def test_a_model_is_refused_where_it_sits_on_what_it_reads(name, dtype):
    make, labels, _, message = REFUSED[name]
    bundle, Z = fitted(make(), dtype, labels)
    assert_refused(bundle, Z, message)


def test_lightgbm_is_checked_on_the_integers_a_step_hands_on():
    # a selector hands LightGBM the integers, which it reads as float32; a scaler hands it doubles
    X, y, Z = unix_times()
    for model, message in [
        (make_pipeline(VarianceThreshold(), LGBMRegressor(n_estimators=100, num_leaves=63, n_jobs=1, verbose=-1)),
         f"LGBMRegressor as a pipeline's step on int64 input: {LIGHTGBM_ON_INTEGERS}"),
        (VotingRegressor([("lgbm", make_pipeline(VarianceThreshold(),
                                                 LGBMRegressor(n_estimators=20, n_jobs=1, verbose=-1))),
                          ("ridge", Ridge())]),
         f"LGBMRegressor as a pipeline's step on int64 input: {LIGHTGBM_ON_INTEGERS}"),
    ]:
        assert_refused(GroveBundleRegressor(base_ensemble=model).fit(X, y), Z, message)
    nested = Pipeline([("select", make_pipeline(VarianceThreshold())),
                       ("lgbm", LGBMRegressor(n_estimators=100, num_leaves=63, n_jobs=1, verbose=-1))])
    assert_refused(GroveBundleRegressor(base_ensemble=nested).fit(X, y), Z,
                   f"LGBMRegressor as a pipeline's step on int64 input: {LIGHTGBM_ON_INTEGERS}")
    for model in [make_pipeline(StandardScaler(), LGBMRegressor(n_estimators=100, num_leaves=63, n_jobs=1, verbose=-1)),
                  Pipeline([("skipped", "passthrough"),
                            ("lgbm", LGBMRegressor(n_estimators=100, n_jobs=1, verbose=-1))])]:
        assert_python_s_predictions(GroveBundleRegressor(base_ensemble=model).fit(X, y), Z, np.abs(y).max())


@pytest.mark.parametrize("model", [
    lambda: make_pipeline(VarianceThreshold(), LGBMRegressor(n_estimators=20, n_jobs=1, verbose=-1)),
    lambda: VotingRegressor([("lgbm", LGBMRegressor(n_estimators=20, n_jobs=1, verbose=-1)), ("ridge", Ridge())]),
], ids=["after a selector", "in a vote"])
def test_lightgbm_handed_bools_gives_python_s_predictions(model):
    # it reads them as float32, which holds 0 and 1 exactly
    X, _, values, Z = data()
    bundle = GroveBundleRegressor(base_ensemble=model()).fit(X > 0, values)
    assert_python_s_predictions(bundle, Z > 0, np.abs(values).max())


ONE_VS_REST_OF = {
    "LightGBM": lambda: LGBMClassifier(n_estimators=20, n_jobs=1, verbose=-1),
    "a soft vote": lambda: VotingClassifier([("lr", lr()), ("nb", GaussianNB())], voting="soft"),
    "a bagging": lambda: BaggingClassifier(GaussianNB(), n_estimators=3, random_state=0),
    "a bagging of trees": lambda: BaggingClassifier(a_tree(), n_estimators=3, random_state=0),
}
# float32 where the one-vs-rest's models are trees, whose probabilities the graph sums as Python does; LightGBM
# is handed integers there as doubles
ONE_VS_REST_INPUTS = {"double": lambda X: X, "int64": lambda X: np.round(3 * X).astype(np.int64),
                      "bool": lambda X: X > 0, "float": lambda X: X.astype(np.float32)}


@pytest.mark.parametrize("input_type, name", [
    (input_type, name) for input_type in ONE_VS_REST_INPUTS for name in ONE_VS_REST_OF
    if (input_type != "float" or name in ("LightGBM", "a bagging of trees"))
    and (input_type != "int64" or name != "LightGBM")])
def test_a_one_vs_rest_gives_python_s_predictions_where_it_normalises_as_python(name, input_type):
    X, classes, _, Z = data()
    read = ONE_VS_REST_INPUTS[input_type]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bundle = GroveBundleClassifier(base_ensemble=OneVsRestClassifier(ONE_VS_REST_OF[name]())).fit(
            read(X), np.asarray(CLASSES)[classes])
    Z = read(Z)
    label, proba = run(converted(bundle, Z), Z)
    np.testing.assert_array_equal(label, bundle.predict(Z))
    np.testing.assert_allclose(proba, bundle.predict_proba(Z), rtol=0, atol=1e-3 if input_type == "float" else 1e-4)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64, np.bool_])
@pytest.mark.parametrize("none", ["passthrough", None, "set after fit", "a pipeline of passthrough",
                                  "a pipeline of None"])
def test_a_step_that_stands_for_none_passes_its_input_on(none, dtype):
    step = {"set after fit": StandardScaler(), "a pipeline of passthrough": Pipeline([("skipped", "passthrough")]),
            "a pipeline of None": Pipeline([("skipped", None)])}.get(none, none)
    model = Pipeline([("scale", step), ("tree", a_tree())])
    bundle, Z = fitted(model, dtype, CLASSES)
    if none == "set after fit":
        bundle.base_ensemble_fitted_.set_params(scale=None)
    assert_python_s_predictions(bundle, Z)


def test_the_walk_lists_a_pipeline_s_last_step_at_the_pipeline_s_place():
    bundle, _ = fitted(BaggingClassifier(make_pipeline(StandardScaler(), lr()), n_estimators=2, random_state=0),
                       np.float32, CLASSES)
    visits = [(type(model).__name__, place, refusal) for model, place, _, refusal in
              grovevote.walk_model(bundle.base_ensemble_fitted_, np.dtype(np.float32))]
    pipeline_visits = [("Pipeline", "the model inside a bagging", None), ("StandardScaler", "a pipeline's step", None),
                       ("LogisticRegression", "a pipeline's step", None),
                       ("LogisticRegression", "the model inside a bagging", None)]
    assert visits == [("BaggingClassifier", "the bundle's model", None), *pipeline_visits * 2]


@pytest.mark.parametrize("inner", [a_tree, lambda: RandomForestClassifier(20, random_state=0)], ids=["tree", "forest"])
@pytest.mark.parametrize("holder, dtype", [
    (lambda ovr: VotingClassifier([("ovr", ovr), ("lr", lr()), ("nb", GaussianNB())]), np.float32),
    (lambda ovr: VotingClassifier([("ovr", ovr), ("lr", lr()), ("nb", GaussianNB())]), np.float64),
    (lambda ovr: VotingClassifier([("ovr", make_pipeline(StandardScaler(), ovr)), ("lr", lr()), ("nb", GaussianNB())]),
     np.float32),
], ids=["a hard vote-float32", "a hard vote-float64", "a pipeline in a hard vote-float32"])
def test_a_one_vs_rest_s_label_is_taken_as_its_predict_takes_it(holder, dtype, inner):
    # its predict labels a tie with the last class, where the holder's graph takes an arg-max of its probabilities
    bundle, Z = fitted(holder(OneVsRestClassifier(inner())), dtype, CLASSES)
    assert_python_s_predictions(bundle, Z)


def nested(steps):
    """The pipeline of `steps`, each but the last one in a pipeline of its own, the last two in one together."""
    *first, before_last, last = steps
    return Pipeline([*((f"p{k}", make_pipeline(step)) for k, step in enumerate(first)),
                     ("end", Pipeline([("skipped", "passthrough"), ("before_last", before_last), ("last", last)]))])


# (the steps of a pipeline, labels or None for a regressor, input types)
NESTED = {
    "a scaler before a tree": (lambda: [StandardScaler(), a_tree()], CLASSES, (np.float32, np.float64, np.int64)),
    "a selector before a tree": (lambda: [VarianceThreshold(), a_tree()], CLASSES, (np.float32, np.int64)),
    "a Normalizer and a selector before a tree": (
        lambda: [Normalizer(), VarianceThreshold(), a_tree()], CLASSES, (np.float32, np.float64)),
    "a Normalizer and a selector before a linear model": (
        lambda: [Normalizer(), VarianceThreshold(), lr()], CLASSES, (np.float32, np.float64)),
    "a selector before LightGBM": (
        lambda: [VarianceThreshold(), FunctionTransformer(), LGBMRegressor(n_estimators=10, verbose=-1)], None,
        (np.int64, np.float64)),
}


def visited(bundle, dtype):
    return [(type(model).__name__, place, refusal)
            for model, place, _, refusal in grovevote.walk_model(bundle.base_ensemble_fitted_, np.dtype(dtype))]


@pytest.mark.parametrize("name, dtype", [(name, dtype) for name, case in NESTED.items() for dtype in case[2]])
def test_a_nested_pipeline_is_walked_and_converted_as_its_flat_form(name, dtype):
    make, labels, _ = NESTED[name]
    flat, flat_Z = fitted(Pipeline([(f"s{k}", step) for k, step in enumerate(make())]), dtype, labels)
    bundle, Z = fitted(nested(make()), dtype, labels)
    assert visited(bundle, dtype) == visited(flat, dtype)
    refusals = [refusal for *_, refusal in visited(flat, dtype) if refusal is not None]
    if refusals:
        assert_refused(bundle, Z, refusals[0])
        assert_refused(flat, flat_Z, refusals[0])
        return
    outputs = run(converted(bundle, Z), Z)
    assert_python_s_predictions(bundle, Z)
    for output, expected in zip(outputs, run(converted(flat, flat_Z), flat_Z)):
        np.testing.assert_array_equal(output, expected, strict=True)
