"""Models nested in models inside a tree bundle: a member of each family at each place the bundle's table names
(a pipeline's step, a vote's member, a stacking's member by its stack method, a stacking's final model, the
model inside a bagging, a one-vs-rest, a one-vs-one or a calibration), a classifier on 2, 3 and 4 classes, on
float32 input and on double, int64, int32 and bool input in turn, with labels of each kind in turn. Each case
gives Python's labels and, within the bound of the families it holds, Python's values, or is refused by the
first refusal of the converter's walk over it, which the README lists. Then every row of the table, at each of
its places, must be met by a case of this sweep or of the sweep of the bundle's models that converts, every
refusal of the table must be reached by one, and no entry of the table may be shadowed by an earlier row."""
import functools
import itertools

import numpy as np
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn import calibration, discriminant_analysis, ensemble, gaussian_process, linear_model, naive_bayes
from sklearn import neighbors, neural_network, svm, tree
from sklearn.base import is_classifier
from sklearn.decomposition import PCA
from sklearn.feature_selection import SelectKBest, VarianceThreshold
from sklearn.impute import SimpleImputer
from sklearn.multiclass import OneVsOneClassifier, OneVsRestClassifier
from sklearn.pipeline import make_pipeline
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

from tabrix.onnx_converters import foreignfit  # LightGBM's and XGBoost's converters
from tabrix.onnx_converters.ensembles import groveblend, grovevote
from tabrix.onnx_converters.transformers.exportable import labelfill, numfill, unseenfill  # noqa: F401
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import run
# one_thread: the sweep's fixture, which applies here too
from .test_sklearn_sweep import (CLASS_COUNTS, INPUT_TYPES, INTEGER_TYPES, LABELS, NOT_THERE,  # noqa: F401
                                 assert_bundle_gives_python_s, assert_walk_foretells, checked_once, class_labels,
                                 converted, fitted, fitted_bundle, grid_data, labels_in_turn, one_thread,
                                 sweep_cases, sweep_outcome, walk, why_no_predictions)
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
    # n_jobs=1: on a busy machine the threads LightGBM and XGBoost start for each fit make these small fits crawl
    "LGBMClassifier": ("trees", lambda: LGBMClassifier(n_estimators=10, n_jobs=1, verbose=-1, random_state=0)),
    "SVC": ("kernel", svm.SVC),
    "SVC probability=True": ("kernel", lambda: svm.SVC(probability=True, random_state=0)),
    "SVC break_ties=True": ("kernel", lambda: svm.SVC(break_ties=True)),
    "NuSVC": ("kernel", svm.NuSVC),
    "KNeighborsClassifier": ("neighbours", neighbors.KNeighborsClassifier),
    "GaussianNB": ("terms", naive_bayes.GaussianNB),
    "LinearDiscriminantAnalysis": ("terms", discriminant_analysis.LinearDiscriminantAnalysis),
    "QuadraticDiscriminantAnalysis": ("terms", discriminant_analysis.QuadraticDiscriminantAnalysis),
    "MLPClassifier": ("network", lambda: neural_network.MLPClassifier(hidden_layer_sizes=(8,), max_iter=50,
                                                                                random_state=0)),
    "scaled LogisticRegression": ("terms", lambda: make_pipeline(StandardScaler(), linear_model.LogisticRegression())),
    # the usual way to fit it; a pipeline's place is its last step's too
    "scaled LinearSVC": ("terms", lambda: make_pipeline(StandardScaler(), svm.LinearSVC(random_state=0))),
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
    "one-vs-rest of DecisionTreeClassifier": ("trees", lambda: OneVsRestClassifier(
        small_tree(tree.DecisionTreeClassifier))),
    "one-vs-one of LogisticRegression": ("terms", lambda: OneVsOneClassifier(linear_model.LogisticRegression())),
    "calibrated LogisticRegression": ("terms", lambda: calibration.CalibratedClassifierCV(
        linear_model.LogisticRegression(), cv=3)),
    # the settings a holder's label or the stacked values meet
    "LogisticRegression liblinear": ("terms", lambda: linear_model.LogisticRegression(solver="liblinear")),
    **{f"SGDClassifier {loss}": ("terms", lambda loss=loss: linear_model.SGDClassifier(loss=loss, random_state=0))
       for loss in ("modified_huber", "log_loss")},
    "calibrated RandomForestClassifier": ("trees", lambda: calibration.CalibratedClassifierCV(
        ensemble.RandomForestClassifier(10, random_state=0), cv=3)),
    **{f"calibrated GradientBoostingClassifier {setting}": ("trees", lambda kw=kw: calibration.CalibratedClassifierCV(
        ensemble.GradientBoostingClassifier(n_estimators=10, random_state=0, **kw), cv=3))
       for setting, kw in {"loss=log_loss": {}, "loss=exponential": {"loss": "exponential"},
                           "learning_rate=1e38": {"learning_rate": 1e38}}.items()},
    "stacking by decision_function": ("terms", lambda: ensemble.StackingClassifier(
        [("regularised", linear_model.LogisticRegression(C=0.1)), ("lr", linear_model.LogisticRegression())],
        final_estimator=linear_model.LogisticRegression(), stack_method="decision_function", cv=3)),
    "stacking with LinearSVC as final model": ("terms", lambda: ensemble.StackingClassifier(
        [("lr", linear_model.LogisticRegression()), ("tree", small_tree(tree.DecisionTreeClassifier))],
        final_estimator=svm.LinearSVC(random_state=0), cv=3)),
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
    "LGBMRegressor": ("trees", lambda: LGBMRegressor(n_estimators=10, n_jobs=1, verbose=-1, random_state=0)),
    "XGBRegressor": ("trees", lambda: XGBRegressor(n_estimators=10, n_jobs=1, random_state=0)),
    "SVR": ("kernel", svm.SVR),
    "KNeighborsRegressor": ("neighbours", neighbors.KNeighborsRegressor),
    "GaussianProcessRegressor": ("gaussian process", gaussian_process.GaussianProcessRegressor),
    # one whose alphas do not cancel, which a stacking's final model reads: the default fits the stacked values with
    # alphas that magnify the rounding of the members' values
    "GaussianProcessRegressor alpha=0.1": ("gaussian process", lambda: gaussian_process.GaussianProcessRegressor(
        alpha=0.1)),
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
    "SelectKBest": lambda: SelectKBest(k=3), "QuantileTransformer": lambda: QuantileTransformer(n_quantiles=20),
    "PolynomialFeatures": PolynomialFeatures, "PowerTransformer": PowerTransformer,
    "KBinsDiscretizer": lambda: KBinsDiscretizer(4, encode="ordinal"), "Binarizer": Binarizer,
    "NumFill": lambda: NumFill(missing_values=-1.0), "LabelFill": lambda: LabelFill(missing_values=-1.0),
    "UnseenFill": lambda: UnseenFill(-1),
    "UnseenFill after PCA": lambda: make_pipeline(PCA(3), UnseenFill(-1)),
}


def lr():
    return linear_model.LogisticRegression()


# place -> (task, wrap(member factory) -> model)
PLACES = {
    "itself": ("both", lambda m, task: m()),
    "after StandardScaler": ("both", lambda m, task: make_pipeline(StandardScaler(), m())),
    "after MaxAbsScaler": ("both", lambda m, task: make_pipeline(MaxAbsScaler(), m())),
    # whose float32 rows the graph sums in another order than numpy
    "after Normalizer": ("both", lambda m, task: make_pipeline(Normalizer(), m())),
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


OTHER_TYPES = [name for name in INPUT_TYPES if name != "float"]
OTHER_TYPE_PAIRS = list(itertools.combinations(OTHER_TYPES, 2))


def cases_in_turn(turn, classifier):
    """(classes, labels, input type) of the cases of the `turn`th member at a place, input types and label kinds
    in turn. A regressor: on float32 input and two others. A classifier: on more than two classes on float32 and
    on another type (a model refused on two classes or on double input converts there), on two classes on any."""
    if not classifier:
        others = OTHER_TYPE_PAIRS[turn % len(OTHER_TYPE_PAIRS)]
        return [(None, None, input_type) for input_type in ("float", *others)]
    partner = OTHER_TYPES[turn // 2 % len(OTHER_TYPES)]
    many = ["float", partner] if turn % 2 else [partner, "float"]
    input_types = [list(INPUT_TYPES)[turn % len(INPUT_TYPES)], *many]
    return [(classes, labels_in_turn(LABELS, classes, turn + classes), input_type)
            for classes, input_type in zip(CLASS_COUNTS, input_types)]


def nested_cases():
    """Each member at each place of its task, and each transformer before a linear model, in their turns."""
    turn = itertools.count()
    members_at = [(place, member, kind == "classifier") for place, (task, _) in PLACES.items()
                  for kind, members in (("classifier", CLASSIFIERS), ("regressor", REGRESSORS))
                  if task in (kind, "both") for member in members]
    members_at += [("before a linear model", member, classifier) for member in TRANSFORMERS
                   for classifier in (False, True)]
    for place, member, classifier in members_at:
        for classes, labels, input_type in cases_in_turn(next(turn), classifier):
            target = f"{classes} classes, {labels}" if classes else "values"
            yield pytest.param(place, member, classes, labels, input_type,
                               id=f"{member} {place}-{target}-{input_type}")


@functools.cache
def nested_bundle(place, member, classes, labels, input_type):
    """The bundle of a nested case fitted on the grid data as `input_type`, or what scikit-learn raised."""
    X, targets, _ = grid_data(input_type)
    if place == "before a linear model":
        model = make_pipeline(TRANSFORMERS[member](), lr() if classes else linear_model.Ridge())
    else:
        task = "classifier" if classes else "regressor"
        model = PLACES[place][1]((CLASSIFIERS if classes else REGRESSORS)[member][1], task)
    bundle = (GroveBundleClassifier if classes else GroveBundleRegressor)(base_ensemble=model)
    return fitted(bundle, X, class_labels(labels, classes) if classes else targets["values"])


# --------------------------------------------------------------------------------------------------------------
# The sweep
# --------------------------------------------------------------------------------------------------------------

@checked_once
def nested_outcome(place, member, classes, labels, input_type):
    """"refused" or "agreed" for a nested case that Python predicts with; a fault raises."""
    bundle = nested_bundle(place, member, classes, labels, input_type)
    Z = grid_data(input_type)[2]
    try:
        onx = converted(bundle, Z)
    except ValueError as refused:
        owner = f"{type(bundle).__name__} cannot export "
        assert str(refused).startswith(owner), refused
        assert_listed_refusal(refused, [bundle], Z.dtype)
        assert_walk_foretells(bundle, input_type, str(refused)[len(owner):])
        return "refused"
    assert_walk_foretells(bundle, input_type, None)
    assert_bundle_gives_python_s(bundle, Z, run(onx, Z), np.abs(grid_data()[1]["values"]).max())
    return "agreed"


@pytest.mark.parametrize("place, member, classes, labels, input_type", list(nested_cases()))
def test_each_nested_model_gives_python_s_predictions_or_is_refused_by_name(place, member, classes, labels,
                                                                            input_type):
    why = why_no_predictions(nested_bundle(place, member, classes, labels, input_type), input_type)
    if why:
        pytest.skip(why)
    nested_outcome(place, member, classes, labels, input_type)


@pytest.mark.parametrize("input_type", [name for name in INTEGER_TYPES if name != "bool"])
def test_lightgbm_handed_integers_by_a_model_around_it_is_refused(input_type):
    # Python's vote hands LightGBM the integers, which it reads as float32; the graph reads them as double (bools
    # float32 holds exactly)
    X, targets, _ = grid_data(input_type)
    bundle = GroveBundleRegressor(base_ensemble=ensemble.VotingRegressor(
        [("lightgbm", REGRESSORS["LGBMRegressor"][1]()), ("ridge", linear_model.Ridge())])).fit(X, targets["values"])
    with pytest.raises(ValueError) as refused:
        converted(bundle, X)
    assert str(refused.value) == (f"GroveBundleRegressor cannot export LGBMRegressor as a vote's member on "
                                  f"{input_type} input: LightGBM reads integers as float32, and the graph hands it "
                                  "doubles there")
    assert_listed_refusal(refused.value, [bundle], X.dtype)


# --------------------------------------------------------------------------------------------------------------
# The table, against the cases of both sweeps
# --------------------------------------------------------------------------------------------------------------

TABLE = grovevote.MODEL_TABLE


def reads_the_sweeps(test):
    """A test of every case of both sweeps, walked, converted and compared: one worker computes them once for all
    such tests (`--dist loadgroup`), and may take longer than the hang guard allows a test."""
    return pytest.mark.xdist_group("the sweeps' walks")(pytest.mark.timeout(1800)(test))


@functools.cache
def swept_walks():
    """(input type, the converter's walk over the bundle's model, whether the case converted and agreed) of
    each case of both sweeps that Python predicts with."""
    cases = [(fitted_bundle(*case.values), case.values, sweep_outcome) for case in sweep_cases()]
    cases += [(nested_bundle(*case.values), case.values, nested_outcome) for case in nested_cases()]
    return [(case[-1], walk(bundle, case[-1]), agreed(outcome, case)) for bundle, case, outcome in cases
            if why_no_predictions(bundle, case[-1]) is None]


def refused_case_walks():
    """(input type, the converter's walk, False) of each case that the library models', the model inputs' and the
    one-vs-ones' tests refuse by name, on its first input type: the settings and data a sweep does not draw."""
    from .test_library_models import REFUSED, data  # they import this module's helpers
    from .test_model_inputs import CARRIED
    from .test_nested_mends import PAIRS_PAST_THEIR_CONFIDENCES, pairs_past_their_confidences
    fitted_cases = []
    for make, input_type, scale, _ in PAIRS_PAST_THEIR_CONFIDENCES.values():
        bundle, X = pairs_past_their_confidences(make, input_type, scale)
        fitted_cases.append((bundle, X.dtype))
    for make, _, dtypes, *classes in REFUSED.values():
        X, y, labels = data(dtypes[0], *classes)
        bundle = make()
        fitted_cases.append((fitted(bundle, X, labels if is_classifier(bundle) else y), X.dtype))
    for make, dtype, data_of, refusal in CARRIED.values():
        if refusal is not None:
            X, y = data_of(np.random.default_rng(0).normal(size=(200, 2)))
            bundle = (GroveBundleClassifier if is_classifier(make()) else GroveBundleRegressor)(base_ensemble=make())
            fitted_cases.append((fitted(bundle, X.astype(dtype), y), np.dtype(dtype)))
    names = {np.dtype(dtype): name for name, dtype in INPUT_TYPES.items()}
    return [(names[dtype], walk(bundle, names[dtype]), False) for bundle, dtype in fitted_cases
            if not isinstance(bundle, Exception)]


def agreed(outcome, case):
    """Whether a case converted and its graph gave Python's predictions; its own test reports a fault."""
    try:
        return outcome(*case) == "agreed"
    except (Exception, pytest.fail.Exception):  # noqa: BLE001
        return False


def worded(model, place, refusal, input_type):
    """A refusal (setting, element type, reason) as a conversion words it for `model` at `place`, after
    "<bundle> cannot export "."""
    setting, on, reason = refusal
    return (f"{type(model).__name__} as {place}" + (f" with {setting}" if setting else "") +
            (f" on {input_type} input" if on else "") + f": {reason}")


def worded_by_foreignfit(model, place):
    """The refusal of the first setting of `model` that foreignfit refuses, where it converts `model`, as the walk
    words it at `place`; None where it refuses none."""
    found = foreignfit._refused_setting(model)
    return None if found is None else worded(model, place, (found[0], None, found[1]), None)


def refuses_outright(row):
    """Whether a row refuses its classes whatever their settings and input: it vouches for no place."""
    return any(setting is None and on is None for setting, on, _ in row[3])


@reads_the_sweeps
def test_every_row_of_the_table_is_met_at_each_of_its_places():
    # met only where a case converted and its graph agreed: a refusal, or a fault, shows no row at work
    met = {(row, place) for _, visits, agreeing in swept_walks() if agreeing for _, place, row, _ in visits}
    never = [f"row {index} {row[1]} at {place}" for index, row in enumerate(TABLE) if not refuses_outright(row)
             for place in row[2] if (index, place) not in met]
    assert not never, "no case converts at:\n" + "\n".join(never)


@reads_the_sweeps
def test_every_refusal_of_the_table_is_reached_by_a_case():
    reached, unworded = set(), set()
    for input_type, visits, _ in swept_walks() + refused_case_walks():
        for model, place, row, refusal in visits:
            if refusal is None:
                continue
            listed = TABLE[row][3] if row is not None else [(None, None, NOT_THERE)]
            meeting = {(row, k) for k, one in enumerate(listed) if worded(model, place, one, input_type) == refusal}
            reached |= meeting
            if not meeting and refusal != worded_by_foreignfit(model, place):
                unworded.add(refusal)
    assert not unworded, f"refusals worded as none of their row's: {sorted(unworded)}"
    never = [f"row {index} {names}: {refusal}" for index, (_, names, _, refusals) in enumerate(TABLE)
             for k, refusal in enumerate(refusals) if (index, k) not in reached]
    assert not never, "no case reaches:\n" + "\n".join(never)


def test_no_entry_of_the_table_is_shadowed_by_an_earlier_row():
    # read top down, a model takes the first row that lists its library and class at its place
    first, shadowed = {}, []
    for index, (library, names, places, _) in enumerate(TABLE):
        for entry in itertools.product([library], names, places):
            earlier = first.setdefault(entry, index)
            if earlier != index:
                shadowed.append(f"row {index} {entry[1:]}, listed by row {earlier}")
    assert not shadowed, "\n".join(shadowed)


@pytest.mark.parametrize("message", [
    "GroveBundleClassifier cannot export anything as a favour: no reason",
    "GroveBundleClassifier cannot export SVC as the bundle's model: no reason",
    # a reason of the table, for a model its row does not list
    "GroveBundleClassifier cannot export GaussianNB as the bundle's model on double input: skl2onnx writes no "
    "double graph for its scores",
])
def test_a_refusal_the_table_does_not_word_is_no_listed_refusal(message):
    with pytest.raises(AssertionError, match="not a refusal"):
        assert_listed_refusal(ValueError(message), [GroveBundleClassifier()], np.float64)


NO_INTERCEPT_REASON = "skl2onnx's converter for it reads the intercept as an array"
# Refusals the table words, of a bundle of Ridge without intercept on double input: whether each fits that case
REFUSALS_OF_A_CASE = {
    "the walk's": (f"Ridge as the bundle's model with fit_intercept=False on double input: {NO_INTERCEPT_REASON}",
                   True),
    "any word as the input type": ("LinearRegression as the bundle's model with fit_intercept=False on banana input: "
                                   f"{NO_INTERCEPT_REASON}", False),
    "another input type": (
        f"Ridge as the bundle's model with fit_intercept=False on float input: {NO_INTERCEPT_REASON}", False),
    "a model the bundle does not hold": ("XGBRegressor as a vote's member with booster=dart: its converter reads "
                                         "gbtree boosters only", False),
    "the model at a place the bundle does not hold it": (
        f"Ridge as a vote's member with fit_intercept=False on double input: {NO_INTERCEPT_REASON}", False),
    # the table refuses it where the model reads float32, which the bundle hands on no input but float
    "a refusal of what the model reads on float input only": (
        "Ridge as the bundle's model with fit_intercept=False and double coefficients on double input: Python computes "
        f"it in double, where {NO_INTERCEPT_REASON}", False),
}


@pytest.mark.parametrize("refusal, fits", REFUSALS_OF_A_CASE.values(), ids=REFUSALS_OF_A_CASE)
def test_a_listed_refusal_names_the_case_s_input_type_and_a_model_the_bundle_holds_at_its_place(refusal, fits):
    X, targets, _ = grid_data("double")
    bundle = GroveBundleRegressor(base_ensemble=linear_model.Ridge(fit_intercept=False)).fit(X, targets["values"])
    error = ValueError(f"GroveBundleRegressor cannot export {refusal}")
    if fits:
        assert_listed_refusal(error, [bundle], X.dtype)
        return
    with pytest.raises(AssertionError, match="^(?!not a refusal)"):  # worded as the table words it
        assert_listed_refusal(error, [bundle], X.dtype)
