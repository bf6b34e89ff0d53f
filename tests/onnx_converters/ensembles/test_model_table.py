"""Models nested in models inside a tree bundle: a member of each family at each place the bundle's table names
(a pipeline's step, a vote's member, a stacking's member by its stack method, a stacking's final model, the
model inside a bagging, a one-vs-rest, a one-vs-one or a calibration), on float32 and double input, 2 classes
with text labels and 3 with non-contiguous ones. Each case gives Python's labels and, within the bound of the
families it holds, Python's values, or is refused by a message the README lists, naming a model it holds and
its place. Then every row of the table, at each of its places, must have been met by a case, and no case may
convert a model at a place the table does not list."""
import functools
import re
import warnings

import numpy as np
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from skl2onnx import to_onnx
from sklearn import calibration, discriminant_analysis, ensemble, gaussian_process, linear_model, naive_bayes
from sklearn import neighbors, neural_network, svm, tree
from sklearn.decomposition import PCA
from sklearn.feature_selection import SelectKBest, VarianceThreshold
from sklearn.impute import SimpleImputer
from sklearn.multiclass import OneVsOneClassifier, OneVsRestClassifier
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import (
    Binarizer,
    FunctionTransformer,
    KBinsDiscretizer,
    MaxAbsScaler,
    MinMaxScaler,
    Normalizer,
    PolynomialFeatures,
    PowerTransformer,
    QuantileTransformer,
    RobustScaler,
    StandardScaler,
)
from xgboost import XGBRegressor

from tabrix.onnx_converters import foreignfit  # noqa: F401  (LightGBM's and XGBoost's converters)
from tabrix.onnx_converters.ensembles import groveblend, grovevote
from tabrix.onnx_converters.transformers.exportable import labelfill, numfill, unseenfill  # noqa: F401
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import OPSETS, run
from .test_sklearn_sweep import (FAMILIES, INPUT_TYPES, SWEEP, family_bound, fitted_bundle, grid_data, placed,
                                 sweep_cases)
from ..ortrun import assert_listed_refusal

# --------------------------------------------------------------------------------------------------------------
# Members, by family, and the places they are put at
# --------------------------------------------------------------------------------------------------------------


def small_tree(cls):
    return cls(max_depth=3, random_state=0)


CLASSIFIERS = {
    "LogisticRegression": ("terms", linear_model.LogisticRegression),
    "RidgeClassifier": ("terms", linear_model.RidgeClassifier),
    "LinearSVC": ("terms", lambda: svm.LinearSVC(random_state=0)),
    "SGDClassifier": ("terms", lambda: linear_model.SGDClassifier(random_state=0)),
    "Perceptron": ("terms", lambda: linear_model.Perceptron(random_state=0)),
    "DecisionTreeClassifier": ("trees", lambda: small_tree(tree.DecisionTreeClassifier)),
    "RandomForestClassifier": ("trees", lambda: ensemble.RandomForestClassifier(10, random_state=0)),
    "ExtraTreesClassifier": ("trees", lambda: ensemble.ExtraTreesClassifier(10, random_state=0)),
    "GradientBoostingClassifier": ("trees", lambda: ensemble.GradientBoostingClassifier(n_estimators=10,
                                                                                         random_state=0)),
    "HistGradientBoostingClassifier": ("trees", lambda: ensemble.HistGradientBoostingClassifier(max_iter=10)),
    "AdaBoostClassifier": ("trees", lambda: ensemble.AdaBoostClassifier(n_estimators=5, random_state=0)),
    "LGBMClassifier": ("trees", lambda: LGBMClassifier(n_estimators=10, verbose=-1, random_state=0)),
    "SVC": ("kernel", svm.SVC),
    "SVC probability=True": ("kernel", lambda: svm.SVC(probability=True, random_state=0)),
    "NuSVC": ("kernel", svm.NuSVC),
    "KNeighborsClassifier": ("neighbours", neighbors.KNeighborsClassifier),
    "GaussianNB": ("terms", naive_bayes.GaussianNB),
    "LinearDiscriminantAnalysis": ("terms", discriminant_analysis.LinearDiscriminantAnalysis),
    "QuadraticDiscriminantAnalysis": ("terms", discriminant_analysis.QuadraticDiscriminantAnalysis),
    "MLPClassifier": ("network", lambda: neural_network.MLPClassifier(hidden_layer_sizes=(8,), max_iter=50,
                                                                                random_state=0)),
    "scaled LogisticRegression": ("terms", lambda: make_pipeline(StandardScaler(), linear_model.LogisticRegression())),
    "soft vote": ("trees", lambda: ensemble.VotingClassifier(
        [("lr", linear_model.LogisticRegression()), ("tree", small_tree(tree.DecisionTreeClassifier))], voting="soft",
        flatten_transform=False)),
    "hard vote": ("trees", lambda: ensemble.VotingClassifier(
        [("lr", linear_model.LogisticRegression()), ("tree", small_tree(tree.DecisionTreeClassifier))])),
    "stacking": ("trees", lambda: ensemble.StackingClassifier(
        [("lr", linear_model.LogisticRegression()), ("tree", small_tree(tree.DecisionTreeClassifier))],
        final_estimator=linear_model.LogisticRegression(), cv=3)),
    "bagged trees": ("trees", lambda: ensemble.BaggingClassifier(small_tree(tree.DecisionTreeClassifier),
                                                                 n_estimators=3, random_state=0)),
    "one-vs-rest of LogisticRegression": ("terms", lambda: OneVsRestClassifier(linear_model.LogisticRegression())),
    "one-vs-one of LogisticRegression": ("terms", lambda: OneVsOneClassifier(linear_model.LogisticRegression())),
    "calibrated LogisticRegression": ("terms", lambda: calibration.CalibratedClassifierCV(
        linear_model.LogisticRegression(), cv=3)),
}

REGRESSORS = {
    "Ridge": ("terms", linear_model.Ridge),
    "Lasso": ("terms", lambda: linear_model.Lasso(alpha=0.1)),
    "DecisionTreeRegressor": ("trees", lambda: small_tree(tree.DecisionTreeRegressor)),
    "RandomForestRegressor": ("trees", lambda: ensemble.RandomForestRegressor(10, random_state=0)),
    "GradientBoostingRegressor": ("trees", lambda: ensemble.GradientBoostingRegressor(n_estimators=10,
                                                                                       random_state=0)),
    "HistGradientBoostingRegressor": ("trees", lambda: ensemble.HistGradientBoostingRegressor(max_iter=10)),
    "AdaBoostRegressor": ("trees", lambda: ensemble.AdaBoostRegressor(n_estimators=5, random_state=0)),
    "LGBMRegressor": ("trees", lambda: LGBMRegressor(n_estimators=10, verbose=-1, random_state=0)),
    "XGBRegressor": ("trees", lambda: XGBRegressor(n_estimators=10, random_state=0)),
    "SVR": ("kernel", svm.SVR),
    "KNeighborsRegressor": ("neighbours", neighbors.KNeighborsRegressor),
    "GaussianProcessRegressor": ("gaussian process", gaussian_process.GaussianProcessRegressor),
    "MLPRegressor": ("network", lambda: neural_network.MLPRegressor(hidden_layer_sizes=(8,), max_iter=50,
                                                                              random_state=0)),
    "scaled Ridge": ("terms", lambda: make_pipeline(StandardScaler(), linear_model.Ridge())),
    "vote": ("trees", lambda: ensemble.VotingRegressor(
        [("ridge", linear_model.Ridge()), ("tree", small_tree(tree.DecisionTreeRegressor))])),
    "stacking": ("trees", lambda: ensemble.StackingRegressor(
        [("ridge", linear_model.Ridge()), ("tree", small_tree(tree.DecisionTreeRegressor))],
        final_estimator=linear_model.RidgeCV(), cv=3)),
    "bagged trees": ("trees", lambda: ensemble.BaggingRegressor(small_tree(tree.DecisionTreeRegressor),
                                                                n_estimators=3, random_state=0)),
    "RANSACRegressor": ("terms", lambda: linear_model.RANSACRegressor(random_state=0)),
}

# The steps before a linear model.
TRANSFORMERS = {
    "StandardScaler": StandardScaler, "MinMaxScaler": MinMaxScaler, "MaxAbsScaler": MaxAbsScaler,
    "RobustScaler": RobustScaler, "Normalizer": Normalizer, "PCA": lambda: PCA(3),
    "SimpleImputer": lambda: SimpleImputer(missing_values=-1.0, add_indicator=True),
    "SimpleImputer copy=False": lambda: SimpleImputer(missing_values=-1.0, copy=False),
    "FunctionTransformer": FunctionTransformer, "VarianceThreshold": VarianceThreshold,
    "SelectKBest": lambda: SelectKBest(k=3), "QuantileTransformer": lambda: QuantileTransformer(n_quantiles=50),
    "PolynomialFeatures": PolynomialFeatures, "PowerTransformer": PowerTransformer,
    "KBinsDiscretizer": lambda: KBinsDiscretizer(4, encode="ordinal"), "Binarizer": Binarizer,
    "NumFill": lambda: NumFill(missing_values=-1.0), "LabelFill": lambda: LabelFill(missing_values=-1.0),
    "UnseenFill": lambda: UnseenFill(-1),
}


def lr():
    return linear_model.LogisticRegression()


# place -> (task, wrap(member factory) -> model)
PLACES = {
    "itself": ("both", lambda m, task: m()),
    "after StandardScaler": ("both", lambda m, task: make_pipeline(StandardScaler(), m())),
    "after MaxAbsScaler": ("both", lambda m, task: make_pipeline(MaxAbsScaler(), m())),
    "soft vote": ("classifier", lambda m, task: ensemble.VotingClassifier(
        [("m", m()), ("lr", lr())], voting="soft", flatten_transform=False)),
    "hard vote": ("classifier", lambda m, task: ensemble.VotingClassifier(
        [("m", m()), ("lr", lr())], flatten_transform=False)),
    "vote": ("regressor", lambda m, task: ensemble.VotingRegressor([("m", m()), ("r", linear_model.Ridge())])),
    **{f"stacked by {method}": ("classifier", lambda m, task, method=method: ensemble.StackingClassifier(
        [("m", m()), ("lr", lr())], cv=3, stack_method=method))
       for method in ("auto", "predict_proba", "decision_function", "predict")},
    "stacked": ("regressor", lambda m, task: ensemble.StackingRegressor(
        [("m", m()), ("r", linear_model.Ridge())], cv=3)),
    "final": ("classifier", lambda m, task: ensemble.StackingClassifier(
        [("lr", lr()), ("tree", small_tree(tree.DecisionTreeClassifier))], final_estimator=m(), cv=3,
        passthrough=True)),
    "final of a regressor": ("regressor", lambda m, task: ensemble.StackingRegressor(
        [("r", linear_model.Ridge()), ("tree", small_tree(tree.DecisionTreeRegressor))], final_estimator=m(), cv=3)),
    "bagging": ("both", lambda m, task: (ensemble.BaggingClassifier if task == "classifier" else
                                         ensemble.BaggingRegressor)(m(), n_estimators=3, random_state=0)),
    "bagging of feature subsets": ("both", lambda m, task: (
        ensemble.BaggingClassifier if task == "classifier" else ensemble.BaggingRegressor)(
        m(), n_estimators=3, max_features=3, bootstrap_features=True, random_state=0)),
    "one-vs-rest": ("classifier", lambda m, task: OneVsRestClassifier(m())),
    "one-vs-one": ("classifier", lambda m, task: OneVsOneClassifier(m())),
    "calibration": ("classifier", lambda m, task: calibration.CalibratedClassifierCV(m(), cv=3)),
}


def nested_cases():
    """Each member at each place of its task, on 2 and 3 classes, and each transformer before a linear model;
    on both input types."""
    for place, (task, _) in PLACES.items():
        for kind, members in (("classifier", CLASSIFIERS), ("regressor", REGRESSORS)):
            if task not in (kind, "both"):
                continue
            for member in members:
                for classes in (2, 3) if kind == "classifier" else (None,):
                    for input_type in INPUT_TYPES:
                        yield pytest.param(place, member, classes, input_type,
                                           id=f"{member} {place}-{classes or 'values'}-{input_type}")
    for member in TRANSFORMERS:
        for classes in (None, 3):
            for input_type in INPUT_TYPES:
                yield pytest.param("before a linear model", member, classes, input_type,
                                   id=f"{member} before a linear model-{classes or 'values'}-{input_type}")


def labels(classes):
    """2 classes as texts, 3 as non-contiguous integers."""
    cut = grid_data()[1][classes]
    return np.array(["no", "yes"])[cut] if classes == 2 else np.array([3, 7, 11])[cut]


@functools.cache
def nested_bundle(place, member, classes):
    X, targets, _ = grid_data()
    if place == "before a linear model":
        model = make_pipeline(TRANSFORMERS[member](), lr() if classes else linear_model.Ridge())
    else:
        task = "classifier" if classes else "regressor"
        model = PLACES[place][1]((CLASSIFIERS if classes else REGRESSORS)[member][1], task)
    bundle = (GroveBundleClassifier if classes else GroveBundleRegressor)(base_ensemble=model)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return bundle.fit(X, labels(classes) if classes else targets["values"])
        except (ValueError, AttributeError, TypeError, ZeroDivisionError) as error:  # what scikit-learn cannot fit
            return error


# --------------------------------------------------------------------------------------------------------------
# Bounds: each model's family bound on what it reads; a model that reads another's outputs carries their bound.
# --------------------------------------------------------------------------------------------------------------

FAMILY = {type(make()): family for family, make in [*CLASSIFIERS.values(), *REGRESSORS.values()]}


def family_of(model):
    return FAMILY.get(type(model), "terms")


def bound_of(model, Z, dtype, magnitude, carried=None):
    """Per row, how far the graph's values of `model` on Z may lie from Python's."""
    if isinstance(model, Pipeline):
        for step in model[:-1]:
            Z = step.transform(Z)
        return bound_of(model[-1], Z, dtype, magnitude, carried)
    if isinstance(model, (ensemble.BaggingClassifier, ensemble.BaggingRegressor)):
        return np.max([bound_of(m, Z[:, f], dtype, magnitude) for m, f in
                       zip(model.estimators_, model.estimators_features_)], axis=0)
    if isinstance(model, (OneVsRestClassifier, OneVsOneClassifier, ensemble.VotingClassifier,
                          ensemble.VotingRegressor)):
        return np.max([bound_of(m, Z, dtype, magnitude, carried) for m in model.estimators_], axis=0)
    if isinstance(model, calibration.CalibratedClassifierCV):
        terms = FAMILIES["terms"]
        eps = np.finfo(dtype).eps
        out = []
        for fold in model.calibrated_classifiers_:
            scores = fold.estimator.decision_function(Z) if hasattr(fold.estimator, "decision_function") else \
                fold.estimator.predict_proba(Z)
            inner = bound_of(fold.estimator, Z, dtype, max(1.0, np.abs(scores).max()), carried)
            out += [inner * abs(sigmoid.a_) + terms.units * eps * (abs(sigmoid.b_) + 1)
                    for sigmoid in fold.calibrators]
        return np.max(out, axis=0)
    if isinstance(model, (ensemble.StackingClassifier, ensemble.StackingRegressor)):
        stacked = model.transform(Z)
        blocks = []
        for member, method in zip(model.estimators_, model.stack_method_):
            values = getattr(member, method)(Z)
            width = 1 if values.ndim == 1 or (method == "predict_proba" and values.shape[1] == 2) else values.shape[1]
            scale = 1.0 if method == "predict_proba" else max(magnitude, np.abs(values).max())
            blocks.append(np.repeat(bound_of(member, Z, dtype, scale)[:, None], width, axis=1))
        if model.passthrough:
            blocks.append(np.zeros_like(Z, dtype=np.float64))
        carried = np.hstack(blocks)
        return np.maximum(bound_of(model.final_estimator_, stacked, dtype, magnitude, carried), carried.max(axis=1))
    return family_bound(family_of(model), model, Z, dtype, magnitude, carried)


# --------------------------------------------------------------------------------------------------------------
# The walk, as the bundle's table reads it
# --------------------------------------------------------------------------------------------------------------

TABLE = grovevote.MODEL_TABLE


def models_by_place(model, place="the bundle's model"):
    """(model, place) for `model` and every model it holds, fitted ones only."""
    yield model, place
    name = type(model).__name__
    if isinstance(model, Pipeline):
        for _, step in model.steps:
            if not isinstance(step, str) and step is not None:
                yield from models_by_place(step, "a pipeline's step")
    elif isinstance(model, (ensemble.VotingClassifier, ensemble.VotingRegressor)):
        voted = "a hard vote's member" if getattr(model, "voting", None) == "hard" else "a vote's member"
        for member in model.estimators_:
            yield from models_by_place(member, voted)
    elif isinstance(model, (ensemble.StackingClassifier, ensemble.StackingRegressor)):
        for member, method in zip(model.estimators_, model.stack_method_):
            if member != "drop":
                yield from models_by_place(member, f"a stacking's member with stack_method={method}")
        yield from models_by_place(model.final_estimator_, "a stacking's final model")
    elif name in ("BaggingClassifier", "BaggingRegressor", "OneVsRestClassifier", "OneVsOneClassifier"):
        inside = {"Bagging": "a bagging", "OneVsRe": "a one-vs-rest", "OneVsOn": "a one-vs-one"}
        holder = next(text for prefix, text in inside.items() if name.startswith(prefix))
        for member in model.estimators_:
            yield from models_by_place(member, f"the model inside {holder}")
    elif isinstance(model, calibration.CalibratedClassifierCV):
        for fold in model.calibrated_classifiers_:
            yield from models_by_place(fold.estimator, "the model inside a calibration")


def row_of(model, place):
    """The index of the table's row that `model` takes at `place`; None where no row lists it there."""
    library = type(model).__module__.split(".")[0]
    for index, (row_library, names, places, _) in enumerate(TABLE):
        if library == row_library and type(model).__name__ in names and place in places:
            return index
    return None


PLACES_NAMED = sorted({place for row in TABLE for place in row[2]}, key=len, reverse=True)
REFUSED_AT = re.compile(rf"cannot export (\w+) as ({'|'.join(map(re.escape, PLACES_NAMED))})(?: with | on |: )")

# case id -> (pairs (row, place) shown agreeing, the (row, place) refused, or None)
MET = {}


def record(case_id, bundle, refusal):
    pairs = [(row_of(model, place), place) for model, place in models_by_place(bundle.base_ensemble_fitted_)]
    if refusal is None:
        unlisted = [(type(model).__name__, place) for model, place in models_by_place(bundle.base_ensemble_fitted_)
                    if row_of(model, place) is None]
        assert not unlisted, f"converted at places the table does not list: {unlisted}"
        MET[case_id] = pairs
        return
    name, place = REFUSED_AT.search(refusal).groups()
    refused = [(row, at) for (row, at), (model, _) in zip(pairs, models_by_place(bundle.base_ensemble_fitted_))
               if at == place and type(model).__name__ == name]
    assert refused, f"the refusal names no model the case holds at that place: {refusal}"
    MET[case_id] = [refused[0]] if refused[0][0] is not None else []


# --------------------------------------------------------------------------------------------------------------
# The sweep
# --------------------------------------------------------------------------------------------------------------

def assert_within(apart, limit, what):
    beyond = ~(apart <= limit)
    assert not beyond.any(), f"{beyond.sum()} rows' {what} beyond the bound, e.g. {apart[beyond][:3]} > " \
                             f"{limit[beyond][:3]}"


@pytest.mark.parametrize("place, member, classes, input_type", list(nested_cases()))
def test_each_nested_model_gives_python_s_predictions_or_is_refused_by_name(request, place, member, classes,
                                                                            input_type):
    bundle = nested_bundle(place, member, classes)
    if isinstance(bundle, Exception):
        MET[request.node.callspec.id] = []
        pytest.skip(f"scikit-learn cannot fit it: {bundle}")
    dtype = INPUT_TYPES[input_type]
    Z = grid_data()[2].astype(dtype)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected = bundle.predict(Z)
        except (ValueError, AttributeError) as error:
            MET[request.node.callspec.id] = []
            pytest.skip(f"scikit-learn cannot predict with it: {error}")
    options = {id(bundle): {"zipmap": False}} if classes else None
    try:
        onx = to_onnx(bundle, Z[:1], target_opset=OPSETS, options=options)
    except ValueError as refused:
        message = str(refused)
        assert message.startswith(f"{type(bundle).__name__} cannot export "), message
        assert_listed_refusal(refused, [bundle])
        record(request.node.callspec.id, bundle, message)
        return
    outputs = run(onx, Z)
    fitted = bundle.base_ensemble_fitted_
    if classes:
        # onnxruntime gives texts as objects
        np.testing.assert_array_equal(outputs[0].astype(expected.dtype), expected, strict=True)
        if hasattr(fitted, "predict_proba"):
            proba = bundle.predict_proba(Z)
            assert outputs[1].dtype == dtype and outputs[1].shape == proba.shape
            assert_within(np.abs(outputs[1] - proba).max(axis=1), bound_of(fitted, Z, dtype, 1.0), "probabilities")
    else:
        assert outputs[0].dtype == dtype and outputs[0].shape == (len(Z), 1)
        magnitude = np.abs(grid_data()[1]["values"]).max()
        assert_within(np.abs(outputs[0][:, 0] - expected), bound_of(fitted, Z, dtype, magnitude), "values")
    record(request.node.callspec.id, bundle, None)


def bundle_place_met():
    """What the sweep of models as the bundle's model meets: its refusals are known beforehand."""
    met = []
    for case in sweep_cases():
        name, classes, input_type = case.values
        row = SWEEP[name]
        bundle = fitted_bundle(name, classes)
        refusal = row.refused.get(input_type)
        pairs = [(row_of(model, place), place) for model, place in models_by_place(bundle.base_ensemble_fitted_)]
        if refusal is None:
            met += pairs
        else:
            refused_name, place = REFUSED_AT.search(f"cannot export {placed(refusal)}").groups()
            met += [(index, at) for (index, at), (model, _) in
                    zip(pairs, models_by_place(bundle.base_ensemble_fitted_))
                    if at == place and type(model).__name__ == refused_name and index is not None][:1]
    return met


def test_every_row_of_the_table_is_met_at_each_of_its_places():
    if len(MET) < len(list(nested_cases())):
        pytest.skip("needs the whole sweep of nested models in the same run")
    met = set(bundle_place_met()) | {pair for pairs in MET.values() for pair in pairs}
    never = [(TABLE[index][1], place) for index, (_, _, places, _) in enumerate(TABLE) for place in places
             if (index, place) not in met]
    assert not never, f"rows never met: {never}"


@pytest.mark.parametrize("dtype", [np.int64, np.int32, bool], ids=["int64", "int32", "bool"])
def test_lightgbm_handed_integers_by_a_model_around_it_is_refused(dtype):
    # Python's vote hands LightGBM the integers, which it reads as float32; the graph reads them as double
    X, targets, _ = grid_data()
    X = (X * 100).astype(dtype)
    bundle = GroveBundleRegressor(base_ensemble=ensemble.VotingRegressor(
        [("lightgbm", REGRESSORS["LGBMRegressor"][1]()), ("ridge", linear_model.Ridge())])).fit(X, targets["values"])
    with pytest.raises(ValueError) as refused:
        to_onnx(bundle, X[:1], target_opset=OPSETS)
    assert str(refused.value) == (f"GroveBundleRegressor cannot export LGBMRegressor as a vote's member on "
                                  f"{np.dtype(dtype).name} input: LightGBM reads integers as float32, and the graph "
                                  "hands it doubles there")
    assert_listed_refusal(refused.value, [bundle])
