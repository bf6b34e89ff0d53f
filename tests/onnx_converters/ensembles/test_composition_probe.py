"""Random compositions inside a tree bundle, drawn with a seed from what the bundle's table lets in: pipelines,
votes, stackings, baggings, one-vs-rests, one-vs-ones and calibrations, up to three deep, around the families
the table lists, each model at a place the table lists it at, with settings away from the defaults. Each case
is fitted on its own drawn data and run on fresh rows of its drawn input type, a quarter of them far outside
the training range. It gives Python's labels and, within the bound of the models it holds, Python's values,
or is refused by a listed message naming a model it holds at its place; a case scikit-learn cannot fit or
predict is skipped. TABRIX_PROBE_SEED and TABRIX_PROBE_CASES choose the draws; `summary` counts a run."""
import collections
import os
import warnings

import numpy as np
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn import calibration, cross_decomposition, discriminant_analysis, ensemble, gaussian_process
from sklearn import linear_model, naive_bayes, neighbors, neural_network, svm, tree
from sklearn.decomposition import PCA
from sklearn.feature_selection import SelectKBest, VarianceThreshold, f_classif, f_regression
from sklearn.impute import SimpleImputer
from sklearn.multiclass import OneVsOneClassifier, OneVsRestClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import (FunctionTransformer, MaxAbsScaler, MinMaxScaler, Normalizer, RobustScaler,
                                   StandardScaler)
from threadpoolctl import threadpool_limits
from xgboost import XGBRegressor

from tabrix.onnx_converters import foreignfit  # noqa: F401  (LightGBM's and XGBoost's converters)
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registers the converters)
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import run
from .test_model_table import bound_of
from .test_sklearn_sweep import (INPUT_TYPES, INTEGER_TYPES, assert_gives_python_s, assert_walk_foretells, converted,
                                 fitted, why_python_gives_none)
from ..ortrun import assert_listed_refusal

SEED = int(os.environ.get("TABRIX_PROBE_SEED", 20240613))
CASES = int(os.environ.get("TABRIX_PROBE_CASES", 600))

# --------------------------------------------------------------------------------------------------------------
# The data of a case
# --------------------------------------------------------------------------------------------------------------

TEXTS = np.array(["ash", "birch", "cedar", "elm", "fir"])
LABEL_KINDS = {
    "int": lambda rng, n: rng.choice(40, n, replace=False),
    "negative int": lambda rng, n: rng.choice(np.arange(-40, 0), n, replace=False),
    # scikit-learn takes floats with fractions for values, not classes
    "float": lambda rng, n: rng.choice(np.arange(-20, 20), n, replace=False).astype(np.float64),
    "bool": lambda rng, n: np.array([False, True])[:n],
    "text": lambda rng, n: rng.permutation(TEXTS)[:n],
}


def drawn_classes(rng, target):
    """2 (bool labels only), 4 or 5 classes cut from the target at uneven quantiles, as drawn labels."""
    kind = list(LABEL_KINDS)[rng.integers(len(LABEL_KINDS))]
    n = 2 if kind == "bool" else int(rng.integers(4, 6))
    shares = np.maximum(rng.dirichlet(np.ones(n)), 0.04)
    cut = np.digitize(target, np.quantile(target, np.cumsum(shares / shares.sum())[:-1]))
    return LABEL_KINDS[kind](rng, n)[cut], kind


def typed(X, input_type, factor):
    """X in the input type: ints the rounded values of X * factor, bools its signs."""
    if input_type == "bool":
        return X > 0
    if input_type in INTEGER_TYPES:
        return np.round(X * factor).astype(INPUT_TYPES[input_type])
    return X.astype(INPUT_TYPES[input_type])


def drawn_data(rng):
    """400 training rows of 6 features, some scaled by 1e3, and the target from x0 + x1; 2,000 fresh rows, a
    quarter ten times outside the training range and a few all zero; both in a drawn input type."""
    scale = np.where(rng.random(6) < 0.3, 1e3, 1.0)
    train, fresh = rng.normal(size=(400, 6)), rng.normal(size=(2000, 6))
    target = train[:, 0] + train[:, 1] + rng.choice([0.0, 0.1, 0.5]) * rng.normal(size=400)
    fresh[:500] *= 10
    fresh[-4:] = 0
    input_type = list(INPUT_TYPES)[rng.integers(len(INPUT_TYPES))]
    factor = rng.choice([1, 100])
    return typed(train * scale, input_type, factor), typed(fresh * scale, input_type, factor), target, input_type


# --------------------------------------------------------------------------------------------------------------
# The draw of a composition
# --------------------------------------------------------------------------------------------------------------

BUNDLE, STEP, FINAL = "the bundle's model", "a pipeline's step", "a stacking's final model"
VOTE, HARD_VOTE = "a vote's member", "a hard vote's member"
INSIDE = "the model inside {}".format
STACKED = "a stacking's member with stack_method={}".format
# how likely a model at each depth holds others; the bundle's model is at depth 1
HOLDER_CHANCE = {1: 0.8, 2: 0.4, 3: 0.2}
# What a stacking's final model may hold: it reads stacked values, each within a bound, which bound_of hands on
# through these holders only (not through a pipeline's steps or a bagging).
CARRYING = {"VotingClassifier", "VotingRegressor", "OneVsRestClassifier", "OneVsOneClassifier",
            "CalibratedClassifierCV"}


def at(*places):
    return lambda model: places


def listed(model, places):
    """Whether a row of the bundle's table lists `model` at each of `places` (None: at no place)."""
    library, name = type(model).__module__.split(".")[0], type(model).__name__
    return places is not None and all(
        any(library == row_library and name in names and place in row_places
            for row_library, names, row_places, _ in grovevote.MODEL_TABLE) for place in places)


def stacked_method(model, stack_method):
    """The method a stacking stacks of `model`, as scikit-learn resolves "auto"; None where it has not the one
    asked for."""
    methods = ("predict_proba", "decision_function", "predict") if stack_method == "auto" else (stack_method,)
    return next((method for method in methods if hasattr(model, method)), None)


class Draw:
    """The draws of one composition from the generator of its case: a classifier's of `n_classes` classes, or a
    regressor's (None)."""

    def __init__(self, rng, n_classes):
        self.rng = rng
        self.n_classes = n_classes
        self.carried = False

    def pick(self, *options):
        return options[self.rng.integers(len(options))]

    def flag(self, chance=0.5):
        return bool(self.rng.random() < chance)

    def count(self, low, high):
        return int(self.rng.integers(low, high + 1))

    def seed(self):
        return int(self.rng.integers(1000))

    def class_weight(self):
        return self.pick(None, None, "balanced")

    def model(self, depth, places_of, n_classes=None, carried=False):
        """A model the table lists at each of `places_of(model)`: a holder of others while `depth` allows, else a
        leaf; a classifier of `n_classes` (by default those of the model around it) or a regressor. `carried`:
        a stacking's final model and what it holds, whose bound carries that of the stacked values."""
        outer = self.n_classes, self.carried
        self.n_classes, self.carried = n_classes or self.n_classes, self.carried or carried
        try:
            while True:
                if self.flag(HOLDER_CHANCE.get(depth, 0.0)):
                    holders = CLASSIFIER_HOLDERS if self.n_classes else REGRESSOR_HOLDERS
                    name = self.pick(*[name for name in holders if not self.carried or name in CARRYING])
                    model = holders[name](self, depth + 1, places_of)
                else:
                    model = self.pick(*(CLASSIFIER_LEAVES if self.n_classes else REGRESSOR_LEAVES).values())(self)
                if listed(model, places_of(model)):
                    return model
        finally:
            self.n_classes, self.carried = outer

    def members(self, depth, places_of):
        return [(f"m{k}", self.model(depth, places_of)) for k in range(self.count(2, 3))]

    def transformers(self):
        steps = [self.pick(*TRANSFORMERS.values())(self) for _ in range(self.count(1, 3))]
        return [step if self.flag(0.9) else "passthrough" for step in steps]


def small_tree(d, cls):
    return cls(max_depth=d.count(2, 6), min_samples_leaf=d.pick(1, 5), random_state=d.seed())


def svm_settings(d):
    # a cap on the iterations: poly kernels on values of 1e4 converge slowly
    return dict(kernel=d.pick("rbf", "linear", "poly", "sigmoid"), gamma=d.pick("scale", "auto"), max_iter=3000)


def classifying_svm(d, cls, **settings):
    shape = d.pick("ovr", "ovo")
    return cls(**svm_settings(d), **settings, probability=d.flag(), decision_function_shape=shape,
               break_ties=shape == "ovr" and d.flag(0.2), class_weight=d.class_weight(), random_state=d.seed())


def neighbours(d, cls):
    return cls(n_neighbors=d.count(3, 9), weights=d.pick("uniform", "uniform", "distance"), p=d.pick(2, 2, 1))


def forest(d, cls, **settings):
    return cls(n_estimators=d.count(3, 8), max_depth=d.count(2, 6), max_features=d.pick("sqrt", 0.5, None),
               bootstrap=d.flag(0.7), random_state=d.seed(), **settings)


def mlp(d, cls):
    return cls(hidden_layer_sizes=d.pick((4,), (8,), (6, 4)), activation=d.pick("relu", "tanh", "logistic"),
               alpha=d.pick(1e-4, 1e-2), max_iter=d.pick(20, 50), random_state=d.seed())


def two_classes_only(d, setting, default):
    return setting if d.n_classes == 2 and d.flag(0.3) else default


CLASSIFIER_LEAVES = {
    "LogisticRegression": lambda d: linear_model.LogisticRegression(
        C=d.pick(0.01, 1.0, 100.0), class_weight=d.class_weight(), fit_intercept=d.flag(0.8),
        solver=d.pick("lbfgs", "liblinear"), max_iter=d.pick(30, 100)),
    "SGDClassifier": lambda d: linear_model.SGDClassifier(
        loss=d.pick("hinge", "log_loss", "modified_huber", "squared_hinge", "perceptron"), alpha=d.pick(1e-4, 1e-2),
        class_weight=d.class_weight(), max_iter=20, random_state=d.seed()),
    "RidgeClassifier": lambda d: linear_model.RidgeClassifier(alpha=d.pick(0.1, 10.0), class_weight=d.class_weight()),
    "LinearSVC": lambda d: svm.LinearSVC(C=d.pick(0.01, 1.0), class_weight=d.class_weight(), max_iter=200,
                                         random_state=d.seed()),
    "Perceptron": lambda d: linear_model.Perceptron(penalty=d.pick(None, "l2"), max_iter=20, random_state=d.seed()),
    "DecisionTreeClassifier": lambda d: small_tree(d, tree.DecisionTreeClassifier).set_params(
        criterion=d.pick("gini", "entropy"), class_weight=d.class_weight()),
    "RandomForestClassifier": lambda d: forest(d, ensemble.RandomForestClassifier,
                                               class_weight=d.pick(None, "balanced_subsample")),
    "ExtraTreesClassifier": lambda d: forest(d, ensemble.ExtraTreesClassifier, class_weight=d.class_weight()),
    "GradientBoostingClassifier": lambda d: ensemble.GradientBoostingClassifier(
        n_estimators=d.count(3, 10), max_depth=d.count(1, 3), learning_rate=d.pick(0.05, 0.3, 1.0),
        subsample=d.pick(1.0, 0.7), loss=two_classes_only(d, "exponential", "log_loss"), random_state=d.seed()),
    "HistGradientBoostingClassifier": lambda d: ensemble.HistGradientBoostingClassifier(
        max_iter=d.count(3, 10), max_depth=d.pick(None, 2, 4), learning_rate=d.pick(0.05, 0.3),
        max_bins=d.pick(255, 32), class_weight=d.class_weight()),
    "AdaBoostClassifier": lambda d: ensemble.AdaBoostClassifier(
        d.pick(None, tree.DecisionTreeClassifier(max_depth=2)), n_estimators=d.count(3, 6),
        learning_rate=d.pick(0.5, 1.0, 2.0), random_state=d.seed()),
    "SVC": lambda d: classifying_svm(d, svm.SVC, C=d.pick(0.1, 1.0, 10.0)),
    "NuSVC": lambda d: classifying_svm(d, svm.NuSVC, nu=d.pick(0.05, 0.1, 0.2)),
    "KNeighborsClassifier": lambda d: neighbours(d, neighbors.KNeighborsClassifier),
    "GaussianNB": lambda d: naive_bayes.GaussianNB(var_smoothing=d.pick(1e-9, 1e-6, 1e-3)),
    "LinearDiscriminantAnalysis": lambda d: discriminant_analysis.LinearDiscriminantAnalysis(
        **d.pick({"solver": "svd"}, {"solver": "lsqr", "shrinkage": d.pick(None, "auto", 0.1)})),
    "QuadraticDiscriminantAnalysis": lambda d: discriminant_analysis.QuadraticDiscriminantAnalysis(
        reg_param=d.pick(0.0, 0.1, 0.5)),
    "MLPClassifier": lambda d: mlp(d, neural_network.MLPClassifier),
    # n_jobs=1 for LightGBM and XGBoost, which set their own thread count: OpenMP's waiting threads make the
    # small fits crawl on a busy machine
    "LGBMClassifier": lambda d: LGBMClassifier(
        n_estimators=d.count(3, 10), num_leaves=d.pick(4, 8, 15), learning_rate=d.pick(0.1, 0.5),
        min_child_samples=d.pick(5, 20), class_weight=d.class_weight(), random_state=d.seed(), n_jobs=1,
        verbose=-1),
}

REGRESSOR_LEAVES = {
    "Ridge": lambda d: linear_model.Ridge(alpha=d.pick(0.1, 10.0), fit_intercept=d.flag(0.8)),
    "Lasso": lambda d: linear_model.Lasso(alpha=d.pick(0.01, 0.1, 1.0), fit_intercept=d.flag(0.8)),
    "ElasticNet": lambda d: linear_model.ElasticNet(alpha=d.pick(0.01, 0.1), l1_ratio=d.pick(0.2, 0.8)),
    "LinearRegression": lambda d: linear_model.LinearRegression(fit_intercept=d.flag(0.8)),
    "SGDRegressor": lambda d: linear_model.SGDRegressor(
        loss=d.pick("squared_error", "huber", "epsilon_insensitive"), alpha=d.pick(1e-4, 1e-2), max_iter=20,
        random_state=d.seed()),
    "HuberRegressor": lambda d: linear_model.HuberRegressor(epsilon=d.pick(1.35, 2.0), max_iter=50),
    "LinearSVR": lambda d: svm.LinearSVR(C=d.pick(0.1, 1.0), max_iter=200, random_state=d.seed()),
    "PLSRegression": lambda d: cross_decomposition.PLSRegression(n_components=d.count(1, 3), scale=d.flag(0.7)),
    "RANSACRegressor": lambda d: linear_model.RANSACRegressor(min_samples=d.pick(None, 0.5), random_state=d.seed()),
    "DecisionTreeRegressor": lambda d: small_tree(d, tree.DecisionTreeRegressor).set_params(
        criterion=d.pick("squared_error", "friedman_mse", "absolute_error")),
    "RandomForestRegressor": lambda d: forest(d, ensemble.RandomForestRegressor),
    "GradientBoostingRegressor": lambda d: ensemble.GradientBoostingRegressor(
        n_estimators=d.count(3, 10), max_depth=d.count(1, 3), learning_rate=d.pick(0.05, 0.3, 1.0),
        subsample=d.pick(1.0, 0.7), loss=d.pick("squared_error", "absolute_error", "huber", "quantile"),
        random_state=d.seed()),
    "HistGradientBoostingRegressor": lambda d: ensemble.HistGradientBoostingRegressor(
        max_iter=d.count(3, 10), max_depth=d.pick(None, 2, 4), learning_rate=d.pick(0.05, 0.3),
        loss=d.pick("squared_error", "absolute_error"), max_bins=d.pick(255, 32)),
    "AdaBoostRegressor": lambda d: ensemble.AdaBoostRegressor(
        d.pick(None, tree.DecisionTreeRegressor(max_depth=2)), n_estimators=d.count(3, 6),
        loss=d.pick("linear", "square", "exponential"), random_state=d.seed()),
    "SVR": lambda d: svm.SVR(**svm_settings(d), C=d.pick(0.1, 1.0, 10.0), epsilon=d.pick(0.01, 0.1, 0.5)),
    "KNeighborsRegressor": lambda d: neighbours(d, neighbors.KNeighborsRegressor),
    "GaussianProcessRegressor": lambda d: gaussian_process.GaussianProcessRegressor(
        alpha=d.pick(1e-10, 1e-2), normalize_y=d.flag()),
    "MLPRegressor": lambda d: mlp(d, neural_network.MLPRegressor),
    "LGBMRegressor": lambda d: LGBMRegressor(
        n_estimators=d.count(3, 10), num_leaves=d.pick(4, 8, 15), learning_rate=d.pick(0.1, 0.5),
        objective=d.pick("regression", "regression_l1", "huber"), random_state=d.seed(), n_jobs=1,
        verbose=-1),
    "XGBRegressor": lambda d: XGBRegressor(n_estimators=d.count(3, 10), max_depth=d.count(2, 4),
                                           learning_rate=d.pick(0.1, 0.5), random_state=d.seed(), n_jobs=1),
}

TRANSFORMERS = {
    "StandardScaler": lambda d: StandardScaler(with_mean=d.flag(0.8), with_std=d.flag(0.8)),
    "MinMaxScaler": lambda d: MinMaxScaler(feature_range=d.pick((0, 1), (-1, 1))),
    "MaxAbsScaler": lambda d: MaxAbsScaler(),
    "RobustScaler": lambda d: RobustScaler(with_centering=d.flag(0.8), quantile_range=d.pick((25.0, 75.0),
                                                                                             (10.0, 90.0))),
    "Normalizer": lambda d: Normalizer(norm=d.pick("l1", "l2", "max")),
    "PCA": lambda d: PCA(d.pick(2, 3, 5), whiten=d.flag(0.3), random_state=d.seed()),
    "FunctionTransformer": lambda d: FunctionTransformer(),
    "VarianceThreshold": lambda d: VarianceThreshold(d.pick(0.0, 0.1)),
    "SelectKBest": lambda d: SelectKBest(f_classif if d.n_classes else f_regression, k=d.pick(2, 3, 5)),
    "SimpleImputer": lambda d: SimpleImputer(missing_values=d.pick(np.nan, 0), strategy=d.pick("mean", "median"),
                                             add_indicator=d.flag(0.3), copy=d.flag(0.9)),
}


def pipeline(d, depth, places_of):
    # its last step holds the pipeline's places too
    last = d.model(depth, lambda model: None if places_of(model) is None else (STEP, *places_of(model)))
    return make_pipeline(*d.transformers(), last)


def bagging(cls):
    return lambda d, depth, places_of: cls(
        d.model(depth, at(INSIDE("a bagging"))), n_estimators=d.count(2, 4), max_samples=d.pick(1.0, 0.7),
        max_features=d.pick(1.0, 0.5, 3), bootstrap=d.flag(0.8), bootstrap_features=d.flag(0.3),
        n_jobs=d.pick(None, None, None, 2), random_state=d.seed())


def voting_classifier(d, depth, places_of):
    voting = d.pick("soft", "hard")
    # a soft vote averages probabilities: a member without them is drawn again
    members = d.members(depth, lambda model: (HARD_VOTE,) if voting == "hard" else (VOTE,)
                        if hasattr(model, "predict_proba") else None)
    return ensemble.VotingClassifier(members, voting=voting, flatten_transform=d.flag(),
                                     weights=d.pick(None, [d.count(1, 3) for _ in members]))


def stacking_classifier(d, depth, places_of):
    stack_method = d.pick("auto", "predict_proba", "decision_function", "predict")
    # a member without the method asked for is drawn again
    members = d.members(depth, lambda model: stacked_method(model, stack_method) and (
        STACKED(stacked_method(model, stack_method)),))
    return ensemble.StackingClassifier(members, final_estimator=d.model(depth, at(FINAL), carried=True),
                                       stack_method=stack_method, passthrough=d.flag(0.3), cv=d.pick(2, 3))


def voting_regressor(d, depth, places_of):
    members = d.members(depth, at(VOTE))
    return ensemble.VotingRegressor(members, weights=d.pick(None, [d.count(1, 3) for _ in members]))


def stacking_regressor(d, depth, places_of):
    return ensemble.StackingRegressor(d.members(depth, at(STACKED("predict"))),
                                      final_estimator=d.model(depth, at(FINAL), carried=True),
                                      passthrough=d.flag(0.3), cv=d.pick(2, 3))


CLASSIFIER_HOLDERS = {
    "Pipeline": pipeline,
    "VotingClassifier": voting_classifier,
    "StackingClassifier": stacking_classifier,
    "BaggingClassifier": bagging(ensemble.BaggingClassifier),
    "OneVsRestClassifier": lambda d, depth, places_of: OneVsRestClassifier(
        d.model(depth, at(INSIDE("a one-vs-rest")), n_classes=2)),
    "OneVsOneClassifier": lambda d, depth, places_of: OneVsOneClassifier(
        d.model(depth, at(INSIDE("a one-vs-one")), n_classes=2)),
    "CalibratedClassifierCV": lambda d, depth, places_of: calibration.CalibratedClassifierCV(
        d.model(depth, at(INSIDE("a calibration"))), method=d.pick("sigmoid", "isotonic"), cv=d.pick(2, 3),
        ensemble=d.flag(0.8)),
}

REGRESSOR_HOLDERS = {
    "Pipeline": pipeline,
    "VotingRegressor": voting_regressor,
    "StackingRegressor": stacking_regressor,
    "BaggingRegressor": bagging(ensemble.BaggingRegressor),
}


class Case(collections.namedtuple("Case", "bundle X y Z input_type labels")):
    """A drawn, unfitted bundle, its training rows and target, its fresh rows, their input type and the kind
    of its labels (None for values)."""

    def __str__(self):
        composition = self.bundle.base_ensemble.__repr__(N_CHAR_MAX=100_000)
        target = f"{len(np.unique(self.y))} classes of {self.labels} labels" if self.labels else "values"
        return f"{type(self.bundle).__name__}(base_ensemble={composition}) on {self.input_type} input, {target}"


def drawn_case(seed, index):
    rng = np.random.default_rng([seed, index])
    X, Z, target, input_type = drawn_data(rng)
    if rng.random() < 0.6:
        y, labels = drawn_classes(rng, target)
        model = Draw(rng, len(np.unique(y))).model(1, at(BUNDLE))
        return Case(GroveBundleClassifier(base_ensemble=model), X, y, Z, input_type, labels)
    y = target * rng.choice([1.0, 1e3])
    model = Draw(rng, None).model(1, at(BUNDLE))
    return Case(GroveBundleRegressor(base_ensemble=model), X, y, Z, input_type, None)


# --------------------------------------------------------------------------------------------------------------
# A case's outcome
# --------------------------------------------------------------------------------------------------------------

def assert_refused_by_name(case, refused):
    """A listed refusal that the converter's walk foretells: it names a model the fitted composition holds, at
    the place it holds it."""
    owner = f"{type(case.bundle).__name__} cannot export "
    message = str(refused)
    assert message.startswith(owner), message
    assert_listed_refusal(refused, [case.bundle])
    assert_walk_foretells(case.bundle, case.input_type, message[len(owner):])


def outcome(seed, index):
    """"agree" or "refused", or ("skipped", why) where scikit-learn cannot fit or predict the case; a fault
    raises."""
    case = drawn_case(seed, index)
    with threadpool_limits(1), warnings.catch_warnings():
        warnings.simplefilter("ignore")  # small iteration budgets that do not converge, which is fine here
        why = why_python_gives_none(fitted(case.bundle, case.X, case.y), case.Z)
        if why:
            return "skipped", why
        return checked(case)


def checked(case):
    """The outcome of a fitted case: its refusal, or its graph against Python's predictions."""
    bundle, Z = case.bundle, case.Z
    model = bundle.base_ensemble_fitted_
    try:
        onx = converted(bundle, Z)
    except ValueError as refused:
        assert_refused_by_name(case, refused)
        return "refused"
    assert_walk_foretells(bundle, case.input_type, None)
    magnitude = 1.0 if case.labels is not None else np.abs(case.y).max()
    assert_gives_python_s(bundle, Z, run(onx, Z), lambda scale: bound_of(model, Z, Z.dtype, scale), magnitude)
    return "agree"


def probe_cases():
    return [pytest.param(SEED, index, id=f"seed{SEED}-case{index:04d}") for index in range(CASES)]


@pytest.mark.parametrize("seed, index", probe_cases())
def test_a_drawn_composition_gives_python_s_predictions_or_is_refused_by_name(seed, index):
    result = outcome(seed, index)
    if isinstance(result, tuple):
        pytest.skip(result[1])


def summary(seed, cases):
    """Counts of a run of `cases` cases of `seed` (agree, refused, skipped, faults), and each fault as
    (index, the case, the exception)."""
    counts, faults = collections.Counter(), []
    for index in range(cases):
        try:
            result = outcome(seed, index)
        except Exception as fault:  # noqa: BLE001  (any exception past a refusal is a fault to report)
            counts["faults"] += 1
            faults.append((index, drawn_case(seed, index), fault))
            continue
        counts["skipped" if isinstance(result, tuple) else result] += 1
    return counts, faults
