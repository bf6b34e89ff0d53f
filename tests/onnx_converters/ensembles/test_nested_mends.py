"""scikit-learn's models inside a tree bundle whose graphs from skl2onnx are mended to compute what Python
computes, a section for each mend: fitted on values on a 0.01 grid and run on fresh rows of that grid, on
float32 and double input; the SVMs, whose graph is the bundle's own, and the networks on data of their own."""
import copy
import functools
import itertools
import warnings

import numpy as np
import onnx
import pytest
from lightgbm import LGBMClassifier
from skl2onnx import to_onnx
from sklearn.base import is_regressor
from sklearn.calibration import CalibratedClassifierCV
from sklearn.datasets import load_breast_cancer, load_wine
from sklearn.decomposition import PCA
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
from sklearn.ensemble import (AdaBoostClassifier, BaggingClassifier, BaggingRegressor, ExtraTreesClassifier,
                              RandomForestClassifier, RandomForestRegressor, StackingClassifier, StackingRegressor,
                              VotingClassifier, VotingRegressor)
from sklearn.feature_selection import SelectKBest, VarianceThreshold, f_classif, f_regression
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, PairwiseKernel, RationalQuadratic, WhiteKernel
from sklearn.impute import SimpleImputer
from sklearn.linear_model import (BayesianRidge, Lasso, LinearRegression, LogisticRegression, LogisticRegressionCV,
                                  PassiveAggressiveClassifier, PassiveAggressiveRegressor, Perceptron, PoissonRegressor,
                                  QuantileRegressor, RANSACRegressor, Ridge, RidgeClassifier, RidgeClassifierCV,
                                  RidgeCV, SGDClassifier, SGDRegressor, TheilSenRegressor)
from sklearn.multiclass import OneVsOneClassifier, OneVsRestClassifier
from sklearn.naive_bayes import BernoulliNB, CategoricalNB, ComplementNB, GaussianNB, MultinomialNB
from sklearn.neighbors import KNeighborsClassifier
from sklearn.neural_network import MLPClassifier, MLPRegressor
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import (Binarizer, FunctionTransformer, KBinsDiscretizer, MaxAbsScaler, MinMaxScaler,
                                   Normalizer, PolynomialFeatures, PowerTransformer, QuantileTransformer, RobustScaler,
                                   StandardScaler)
from sklearn.svm import SVC, SVR, LinearSVC, LinearSVR, NuSVC
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor, ExtraTreeClassifier
from xgboost import XGBRegressor

from tabrix.onnx_converters import foreignfit  # noqa: F401  (registers XGBoost's converter)
from tabrix.onnx_converters.ensembles import grovevote  # noqa: F401  (registers the converter)
from tabrix.onnx_converters.transformers.exportable import numfill  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import NumFill
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import OPSETS, run
from .test_model_walk import CLASSES, assert_refused
from .test_model_walk import assert_python_s_predictions as assert_predictions_as_python_s
from .test_model_walk import data as walk_data
from .test_model_walk import fitted as walk_fitted
from .test_sklearn_sweep import (INPUT_TYPES, absolute_terms, allowance, as_input, assert_bundle_gives_python_s,
                                 bound_of, ceiling, converted, grid_data)
from ..ortrun import assert_listed_refusal, graph_inputs, run_model

# The classes cut from the grid data's target, as labels that are no positions.
LABELS = {
    "classes 3, 7, 11": lambda targets: np.array([3, 7, 11])[targets[3]],
    "text classes": lambda targets: np.array(["low", "middle", "high"], dtype=object)[targets[3]],
    "classes 3, 7": lambda targets: np.array([3, 7])[targets[2]],
}


@functools.cache
def fitted(make, labels, *args):
    """A bundle of the model make(*args), fitted on the grid data's `labels` (a key of LABELS, or a number of
    classes), shared by both input types."""
    X, targets, _ = grid_data()
    y = LABELS[labels](targets) if labels in LABELS else targets[labels]
    return GroveBundleClassifier(base_ensemble=make(*args)).fit(X, y)


# The mends are of float32 and double graphs.
FLOATING = {name: INPUT_TYPES[name] for name in ("float", "double")}


def fresh_rows(input_type):
    return grid_data()[2].astype(FLOATING[input_type])


def assert_python_s_predictions(bundle, Z, outputs):
    """Python's labels, and its probabilities within the bound of the models' families."""
    assert_bundle_gives_python_s(bundle, Z, outputs)


# --------------------------------------------------------------------------------------------------------------
# One-vs-one: skl2onnx's graph gives the position of the class
# --------------------------------------------------------------------------------------------------------------

ONE_VS_ONE = {
    "LogisticRegression": lambda: OneVsOneClassifier(LogisticRegression()),
    "LogisticRegression C=100": lambda: OneVsOneClassifier(LogisticRegression(C=100)),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("labels", LABELS)
@pytest.mark.parametrize("name", ONE_VS_ONE)
def test_one_vs_one_labels_with_its_classes(name, labels, input_type):
    bundle = fitted(ONE_VS_ONE[name], labels)
    Z = fresh_rows(input_type)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# A one-vs-one as a pipeline's last step, and pipelines as its models, whose decision values it reads (skl2onnx's
# graph read their probabilities: scores 0.34 off on every row).
PIPELINED_ONE_VS_ONE = {
    "scaled": lambda: make_pipeline(StandardScaler(), OneVsOneClassifier(LogisticRegression())),
    "of scaled models": lambda: OneVsOneClassifier(make_pipeline(StandardScaler(), LogisticRegression())),
}


@pytest.mark.parametrize("input_type", INPUT_TYPES)
@pytest.mark.parametrize("name", PIPELINED_ONE_VS_ONE)
def test_a_one_vs_one_in_a_pipeline_and_of_pipelines(name, input_type):
    X, targets, Z = grid_data(input_type)
    bundle = GroveBundleClassifier(base_ensemble=PIPELINED_ONE_VS_ONE[name]())
    bundle.fit(X, LABELS["classes 3, 7, 11"](targets))
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# The linear models of decision values without probabilities: scikit-learn counts each pair's predict and adds
# the confidences of its decision_function, which skl2onnx's graph takes from their raw scores. SGDClassifier by
# each loss it decides by: the logistic and the modified Huber ones too, whose probabilities a pair leaves aside.
LINEAR_PAIRS = {
    "LinearSVC": lambda: LinearSVC(random_state=0),
    "RidgeClassifier": RidgeClassifier,
    "RidgeClassifierCV": RidgeClassifierCV,
    **{f"SGDClassifier {loss}": (lambda loss=loss: SGDClassifier(loss=loss, random_state=0))
       for loss in ("hinge", "log_loss", "modified_huber", "perceptron", "huber", "epsilon_insensitive")},
}
ALL_PAIRS = {"LogisticRegression": LogisticRegression, **LINEAR_PAIRS}
AROUND_PAIRS = {
    "bare": lambda pairs: pairs,
    "a one-step pipeline": lambda pairs: make_pipeline(pairs),
    "after StandardScaler": lambda pairs: make_pipeline(StandardScaler(), pairs),
}


@pytest.mark.parametrize("input_type", INPUT_TYPES)
@pytest.mark.parametrize("classes", [3, 4])
@pytest.mark.parametrize("around", AROUND_PAIRS)
@pytest.mark.parametrize("name", LINEAR_PAIRS)
def test_a_one_vs_one_of_linear_models_converts_and_gives_python_s(name, around, classes, input_type):
    X, targets, Z = grid_data(input_type)
    bundle = GroveBundleClassifier(base_ensemble=AROUND_PAIRS[around](OneVsOneClassifier(LINEAR_PAIRS[name]())))
    bundle.fit(X, targets[classes])
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def far_columns(scale, classes=3):
    """400 rows of 6 columns, every other one times `scale`, labelled by the first two unscaled."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(400, 6))
    y = np.digitize(X[:, 0] + X[:, 1], [-0.5, 0.5, 1.2][:classes - 1])
    return X * np.tile([scale, 1.0], 3), y


# Pairs whose decisions pass 6e15 on rows a hundred times their training range, where a class's confidence
# s / (3 (|s| + 1)) lies within an ulp of 1/3 and the rounding of the dot products labels tied votes. Converted,
# SGD pairs on columns of 1e8 left 2 to 69 of 2,000 labels off (decisions of 1e17), a balanced RidgeClassifierCV's
# on columns of 1e15 1 to 14 (intercepts of 7e15 to 7e16), the squared losses' on the grid data 14 (Python's own
# labels of 31 rows moved between a batch and each row alone).
PAIRS_PAST_THEIR_CONFIDENCES = {
    **{f"SGDClassifier loss={loss}": (lambda loss=loss: SGDClassifier(loss=loss, random_state=0), "int64", None,
                                      "a squared loss and coefficients of 1e13 and beyond")
       for loss in ("squared_hinge", "squared_error", "squared_epsilon_insensitive")},
    **{f"SGDClassifier penalty={penalty} on columns of 1e8, {dtype}": (
        lambda penalty=penalty: SGDClassifier(penalty=penalty, random_state=0), dtype, 1e8,
        "coefficients of 1e6 and beyond") for penalty, dtype in [("l2", "float64"), ("l1", "float32")]},
    "RidgeClassifierCV(class_weight='balanced') on columns of 1e15": (
        lambda: RidgeClassifierCV(class_weight="balanced"), "float64", 1e15, "intercepts of 1e12 and beyond"),
}


def pairs_past_their_confidences(make, input_type, scale):
    """A bundle of a one-vs-one of `make`'s pairs fitted on the grid data's four classes (`scale` None) or on far
    columns of `scale` as `input_type`, and its rows."""
    if scale is None:
        X, targets, _ = grid_data(input_type)
        y = targets[4]
    else:
        X, y = far_columns(scale)
        X = X.astype(input_type)
    return GroveBundleClassifier(base_ensemble=OneVsOneClassifier(make())).fit(X, y), X


@pytest.mark.parametrize("make, input_type, scale, fact", PAIRS_PAST_THEIR_CONFIDENCES.values(),
                         ids=PAIRS_PAST_THEIR_CONFIDENCES)
def test_a_one_vs_one_of_pairs_past_their_confidences_is_refused(make, input_type, scale, fact):
    bundle, X = pairs_past_their_confidences(make, input_type, scale)
    with pytest.raises(ValueError, match=f"^GroveBundleClassifier cannot export {type(make()).__name__} as the model "
                                         f"inside a one-vs-one with {fact}: ") as refused:
        converted(bundle, X)
    assert_listed_refusal(refused.value, [bundle], X.dtype)


@pytest.mark.parametrize("make", [lambda: SGDClassifier(random_state=0), RidgeClassifierCV])
@pytest.mark.parametrize("scale", [1e3, 1e5])
def test_a_one_vs_one_of_pairs_short_of_their_bounds_converts(make, scale):
    X, y = far_columns(scale, classes=4)
    Z = np.vstack([X, X[:100] * 10, X[:4] * 100])
    bundle = GroveBundleClassifier(base_ensemble=OneVsOneClassifier(make())).fit(X, y)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


@pytest.mark.parametrize("input_type", FLOATING)
def test_one_vs_one_votes_add_their_confidences_in_double(input_type):
    # columns of 1e-12 beside a constant one: on every row the first two classes take 4 votes each, and a pair's
    # confidence of 7e-15 breaks their tie in Python's double sum, which float32 loses beside the votes
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(size=(30, 2)) * 1e-12, np.zeros(30)])
    y = np.repeat([-97, -94, -43, -32, 1, 58], [1, 3, 4, 4, 10, 8]).astype(np.int8)
    bundle = GroveBundleClassifier(base_ensemble=OneVsOneClassifier(
        LogisticRegression(solver="liblinear", C=100, class_weight="balanced"))).fit(X, y)
    Z = np.vstack([X, rng.normal(size=(20, 3)) * 1e-11]).astype(FLOATING[input_type])
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# One-vs-ones of SGD pairs with probabilities, which scikit-learn decides by their float32 products added to their
# double intercepts in double: intercepts 0.1, -0.1 and 0.1 + 1e-12 leave each class one vote, and the last class
# confidences of 1e-12 above the others, which float32 intercepts lose, and so does a calibration that reads the
# pairs' pipelines in float32 (it took another class on every row, probe seed 700303, case 988)
SGD_PAIRS = {
    "a one-vs-one": lambda loss: OneVsOneClassifier(SGDClassifier(loss=loss, random_state=0)),
    "a one-vs-one of pipelines": lambda loss: OneVsOneClassifier(
        make_pipeline(StandardScaler(), SGDClassifier(loss=loss, random_state=0))),
    "a calibrated one-vs-one of pipelines": lambda loss: CalibratedClassifierCV(OneVsOneClassifier(
        make_pipeline(StandardScaler(), SGDClassifier(loss=loss, random_state=0))), cv=2),
}


@pytest.mark.parametrize("loss", ["log_loss", "modified_huber"])
@pytest.mark.parametrize("place", SGD_PAIRS)
def test_sgd_pairs_with_probabilities_add_their_double_intercepts_in_double(place, loss):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 2)).astype(np.float32)
    bundle = GroveBundleClassifier(base_ensemble=SGD_PAIRS[place](loss)).fit(X, np.arange(60) % 3)
    model = bundle.base_ensemble_fitted_
    folds = getattr(model, "calibrated_classifiers_", [])
    for one_vs_one in [fold.estimator for fold in folds] or [model]:
        for pair, intercept in zip(one_vs_one.estimators_, [0.1, -0.1, 0.1 + 1e-12]):
            last = pair[-1] if isinstance(pair, Pipeline) else pair
            last.coef_[:] = 0
            last.intercept_[:] = intercept
    for calibrator in (calibrator for fold in folds for calibrator in fold.calibrators):
        calibrator.a_, calibrator.b_ = -1.0, 0.0  # keeping the decisions' order
    assert_python_s_predictions(bundle, X, run(converted(bundle, X), X))


@pytest.mark.parametrize("input_type", INPUT_TYPES)
@pytest.mark.parametrize("name", ["LogisticRegression", "LinearSVC", "RidgeClassifier", "SGDClassifier hinge"])
def test_a_one_vs_one_near_its_input_type_s_largest_values_gives_python_s(name, input_type):
    # pairs of double coefficients decide in double on float32 too: rows at float32's largest give decisions of 1e39,
    # which the votes' confidences read as 1/3 in Python and read NaN where the graph took them in float32; pairs of
    # float32 coefficients (RidgeClassifier's, SGDClassifier's) overflow in Python too
    dtype = np.dtype(INPUT_TYPES[input_type])
    rng = np.random.default_rng(0)
    X, fresh = (rng.normal(size=(rows, 3)) * (1 if dtype.kind == "f" else 3) for rows in (300, 1000))
    y = np.digitize(X[:, 0] + X[:, 1], [-0.5, 0.5])
    limits = np.finfo(dtype) if dtype.kind == "f" else np.iinfo(dtype) if dtype.kind == "i" else None
    largest, lowest = (limits.max, limits.min) if limits else (1, 0)
    Z = np.vstack([fresh, [[largest] * 3, [lowest] * 3, [largest, lowest, 0], [largest, 0, 0], [0, lowest // 2, 1]]])
    bundle = GroveBundleClassifier(base_ensemble=OneVsOneClassifier(ALL_PAIRS[name]())).fit(X.astype(dtype), y)
    Z = Z.astype(dtype)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


@pytest.mark.parametrize("input_type", FLOATING)
def test_a_one_vs_one_s_pairs_tie_where_their_terms_cancel(input_type):
    # a copied column whose weight is its original's (lbfgs fits them an ulp apart; here made equal): rows of t
    # beside -t in the copy decide 0 in every pair in Python, whose BLAS adds the two products in lanes of their
    # own, and its votes go to each pair's first class; onnxruntime's MatMul fused one product into the other's
    # rounding and voted at random, and the stacked votes moved the final model's labels (101 to 120 of 200)
    X, targets, Z = grid_data(input_type)
    X, Z = (np.column_stack([rows[:, :1], rows]) for rows in (X, Z))
    pairs = OneVsOneClassifier(LogisticRegression(fit_intercept=False))
    bundle = GroveBundleClassifier(base_ensemble=StackingClassifier(
        [("pairs", pairs), ("bayes", GaussianNB())], final_estimator=LogisticRegression(C=100), cv=3)).fit(
        X, targets[4])
    pair_models = bundle.base_ensemble_fitted_.named_estimators_["pairs"].estimators_
    for pair in pair_models:
        pair.coef_[0, 0] = pair.coef_[0, 1]
    ties = np.zeros((200, X.shape[1]), Z.dtype)
    ties[:, 0] = np.linspace(0.01, 40, len(ties))
    ties[:, 1] = -ties[:, 0]
    assert all(np.all(pair.decision_function(ties) == 0) for pair in pair_models)
    Z = np.vstack([Z, ties])
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


TIED_LINEAR_CLASSIFIERS = {
    "logistic": lambda: LogisticRegression(fit_intercept=False),
    "ridge": lambda: RidgeClassifier(fit_intercept=False),
    # cross-validated by folds, it keeps the float32 coefficients of its Ridge fits on float32
    "ridge CV": lambda: RidgeClassifierCV(cv=3, fit_intercept=False),
    "SGD": lambda: SGDClassifier(fit_intercept=False, random_state=0),
    "perceptron": lambda: Perceptron(fit_intercept=False, random_state=0),
    "passive aggressive": lambda: PassiveAggressiveClassifier(fit_intercept=False, random_state=0),
    "linear SVC": lambda: LinearSVC(fit_intercept=False),
    "hard vote of negative weights": lambda: VotingClassifier(
        [("linear", LogisticRegression(fit_intercept=False)), ("tree", DecisionTreeClassifier()),
         ("bayes", GaussianNB())], voting="hard", weights=[-1, -3, -3]),
}


@pytest.mark.parametrize("classes", [2, 3, 4])
@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("name", TIED_LINEAR_CLASSIFIERS)
def test_a_linear_classifier_labels_terms_that_cancel_as_python(name, input_type, classes):
    # a copied column whose weight is its original's in every class: rows of t beside -t in the copy decide 0 for
    # two classes in Python, whose matrix-vector product adds the two products in lanes of their own, and are
    # labelled by the first class; onnxruntime's MatMul, and the float32 LinearClassifier of RidgeClassifier and the
    # SGD models, fused one product into the other's rounding and labelled them at random (102 of 200 of a float32
    # RidgeClassifier). More classes Python decides by a matrix product that fuses them too: the graph's products
    # rounded apart tied them where Python's did not (122 of 200 of a LinearSVC on float32)
    X, targets, Z = grid_data(input_type)
    X, Z = (np.column_stack([rows[:, :1], rows]) for rows in (X, Z))
    bundle = GroveBundleClassifier(base_ensemble=TIED_LINEAR_CLASSIFIERS[name]()).fit(X, targets[classes])
    model = bundle.base_ensemble_fitted_
    linear = model.estimators_[0] if isinstance(model, VotingClassifier) else model
    coefficients = linear.coef_.reshape(-1, X.shape[1])  # a view: RidgeClassifier's are one-dimensional
    coefficients[:, 0] = coefficients[:, 1]
    ties = np.zeros((200, X.shape[1]), Z.dtype)
    ties[:, 0] = np.linspace(0.01, 40, len(ties))
    ties[:, 1] = -ties[:, 0]
    decisions = linear.decision_function(ties).reshape(len(ties), -1)
    assert np.all(decisions == 0) if classes == 2 else \
        np.all(np.abs(decisions) <= np.spacing(ties[:, :1] * np.abs(coefficients[:, 0])))
    Z = np.vstack([Z, ties])
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def rows_deciding_zero(models, dtype):
    """For each two-class linear model, rows all zero but one column, within 3 ulps of where its decision is 0,
    on which Python's decision is exactly 0: its label the first class."""
    rows = []
    for model in models:
        weights, intercept = model.coef_.ravel(), model.intercept_[0]
        for k in np.flatnonzero(weights):
            at_zero = dtype(-intercept / weights[k])
            block = np.zeros((7, len(weights)), dtype)
            block[:, k] = at_zero + np.arange(-3, 4).astype(dtype) * np.spacing(at_zero)
            rows.append(block[model.decision_function(block) == 0])
    return np.vstack(rows)


def newton_cg():  # it keeps float32 coefficients on float32 input, where Python decides in float32
    return LogisticRegression(solver="newton-cg")


# (the model, its two-class logistic regressions, the number of classes)
AT_A_MEMBER_S_TIE = {
    "the models of a one-vs-one": (lambda: OneVsOneClassifier(newton_cg()), lambda ovo: ovo.estimators_, 3),
    "the model of a one-vs-one of two classes": (
        lambda: OneVsOneClassifier(newton_cg()), lambda ovo: ovo.estimators_, 2),
    "a bagging's model": (lambda: BaggingClassifier(newton_cg(), n_estimators=1, bootstrap=False),
                          lambda bagging: bagging.estimators_, 2),
    "the bundle's model": (newton_cg, lambda model: [model], 2),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("place", AT_A_MEMBER_S_TIE)
def test_a_two_class_logistic_regression_labels_its_exact_tie_as_python(place, input_type):
    # Python's predict takes the first class where its decision is 0, as it computes it: in float32 there, where
    # the graph's double decision was 4e-8 and took the other class, or voted for it
    make, models_of, classes = AT_A_MEMBER_S_TIE[place]
    X, targets, Z = grid_data(input_type)
    bundle = GroveBundleClassifier(base_ensemble=make()).fit(X, targets[classes])
    ties = rows_deciding_zero(models_of(bundle.base_ensemble_fitted_), Z.dtype.type)
    assert len(ties) >= 2
    Z = np.vstack([Z, ties])
    outputs = run(converted(bundle, Z), Z)
    assert_python_s_predictions(bundle, Z, outputs)
    np.testing.assert_array_equal(outputs[0][-len(ties):], bundle.predict(ties))


def test_a_logistic_regression_s_float32_probabilities_tie_where_they_saturate_as_python_s():
    # on float32 input Python takes the expit of its float32 decisions in float32, where two large ones both give 1:
    # a soft vote's average then ties their classes, which an expit in double (1 - 4e-11 beside 1) broke otherwise;
    # and it averages the float32 probabilities in float32, which ties classes one rounding apart in one model
    X, targets, Z = grid_data("float")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # multi_class
        vote = VotingClassifier([(f"lr{k}", LogisticRegression(solver="newton-cg", multi_class="ovr", C=C))
                                 for k, C in enumerate([1.0, 10.0])], voting="soft")
        bundle = GroveBundleClassifier(base_ensemble=vote).fit(X, targets[4])
    Z = np.vstack([Z * scale for scale in (1, 3, 10, 30, 100)])
    probabilities = np.sort(bundle.predict_proba(Z), axis=1)
    assert (probabilities[:, -1] == probabilities[:, -2]).mean() > 0.1
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# --------------------------------------------------------------------------------------------------------------
# One-vs-rest: scikit-learn gives a tie to the last class
# --------------------------------------------------------------------------------------------------------------

ONE_VS_REST = {
    # a fully grown tree scores 0 or 1, so that classes tie on many rows
    "DecisionTreeClassifier": lambda: OneVsRestClassifier(DecisionTreeClassifier(random_state=0)),
    # whole votes of 20 trees tie often; on two classes, 10 votes of 20 fall below the threshold 0.5
    "RandomForestClassifier": lambda: OneVsRestClassifier(RandomForestClassifier(20, random_state=0)),
    # each model a pipeline, which scales what the tree splits
    "Pipeline of StandardScaler and DecisionTreeClassifier": lambda: OneVsRestClassifier(
        make_pipeline(StandardScaler(), DecisionTreeClassifier(random_state=0))),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("classes", [3, 2])
@pytest.mark.parametrize("name", ONE_VS_REST)
def test_one_vs_rest_labels_a_tie_with_the_last_class(name, classes, input_type):
    bundle = fitted(ONE_VS_REST[name], classes)
    Z = fresh_rows(input_type)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


@pytest.mark.parametrize("nan_class", [0, 1, 2])
def test_one_vs_rest_labels_before_its_first_nan_as_python(nan_class):
    # a quadratic discriminant analysis whose positive class holds a column constant at fit gives NaN on every row,
    # and so does a soft vote of it (a one-vs-rest of a model with decision_function is refused); scikit-learn's
    # running maximum turns NaN there for good, and a row takes the last largest before it
    rng = np.random.default_rng(0)
    X, y = rng.normal(size=(60, 2)), np.repeat([0, 1, 2], 20)
    X[y == nan_class, 1] = 3.0
    vote = VotingClassifier([("qda", QuadraticDiscriminantAnalysis()), ("tree", tree())], voting="soft")
    bundle = GroveBundleClassifier(base_ensemble=OneVsRestClassifier(vote)).fit(X, y)
    Z = rng.normal(size=(200, 2))
    assert np.isnan(bundle.base_ensemble_fitted_.estimators_[nan_class].predict_proba(Z)).all()
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# --------------------------------------------------------------------------------------------------------------
# A vote's flatten_transform, which skl2onnx refuses and which predict and predict_proba never read
# --------------------------------------------------------------------------------------------------------------

def tree():
    return DecisionTreeClassifier(max_depth=4, random_state=0)


FLATTENED = {
    "voting=soft": lambda flatten: VotingClassifier(
        [("tree", tree()), ("logistic", LogisticRegression())], voting="soft", flatten_transform=flatten),
    "voting=hard": lambda flatten: VotingClassifier(
        [("tree", tree()), ("logistic", LogisticRegression()), ("bayes", GaussianNB())],
        flatten_transform=flatten),
    "voting=soft, in a pipeline": lambda flatten: make_pipeline(VotingClassifier(
        [("tree", tree()), ("bayes", GaussianNB())], voting="soft", flatten_transform=flatten)),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("classes", [2, 3])
@pytest.mark.parametrize("name", FLATTENED)
def test_a_flattened_vote_gives_the_graph_of_the_same_vote_unflattened(name, classes, input_type):
    flattened = fitted(FLATTENED[name], classes, True)
    unflattened = fitted(FLATTENED[name], classes, False)
    Z = fresh_rows(input_type)
    outputs = run(converted(flattened, Z), Z)
    assert_python_s_predictions(flattened, Z, outputs)
    for output, expected in zip(outputs, run(converted(unflattened, Z), Z)):
        np.testing.assert_array_equal(output, expected, strict=True)


# --------------------------------------------------------------------------------------------------------------
# Scalers on float32: numpy computes each in-place step in double and stores it in float32
# --------------------------------------------------------------------------------------------------------------

SCALERS = {
    "StandardScaler": StandardScaler,
    "StandardScaler with_mean=False": lambda: StandardScaler(with_mean=False),
    "StandardScaler with_std=False": lambda: StandardScaler(with_std=False),
    "MaxAbsScaler": MaxAbsScaler,
    "MinMaxScaler": MinMaxScaler,
    # a range that float32 does not hold, which the fresh rows pass on both sides
    "MinMaxScaler clip=True": lambda: MinMaxScaler(feature_range=(-0.3, 0.7), clip=True),
    "RobustScaler": RobustScaler,
    "RobustScaler with_centering=False": lambda: RobustScaler(with_centering=False),
    "RobustScaler with_scaling=False": lambda: RobustScaler(with_scaling=False),
}


def scaled_tree(name):
    return make_pipeline(SCALERS[name](), tree())


def bagged_scaled_trees(name):
    return BaggingClassifier(make_pipeline(SCALERS[name](), DecisionTreeClassifier(random_state=0)),
                             bootstrap_features=True, random_state=0)


def with_tree_input_as_output(onx):
    """The graph with the values its one tree ensemble reads as a further output."""
    (trees,) = [node for node in onx.graph.node if node.op_type.startswith("TreeEnsemble")]
    onx.graph.output.append(onnx.helper.make_tensor_value_info(trees.input[0], onnx.TensorProto.FLOAT, None))
    return onx


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("name", SCALERS)
def test_a_tree_reads_the_scaled_values_of_python_bit_for_bit(name, input_type):
    bundle = fitted(scaled_tree, 3, name)
    Z = fresh_rows(input_type)
    Z[::50, 1] = np.nan  # NaN passes every step, and the clip
    *outputs, read = run(with_tree_input_as_output(converted(bundle, Z)), Z)
    # scikit-learn's tree reads the float32 rounding of what the scaler gives
    np.testing.assert_array_equal(read, bundle.base_ensemble_fitted_[0].transform(Z).astype(np.float32),
                                  strict=True)
    assert_python_s_predictions(bundle, Z, outputs)


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("name", SCALERS)
def test_scaled_trees_in_a_bagging_give_python_s_predictions(name, input_type):
    bundle = fitted(bagged_scaled_trees, 3, name)
    Z = fresh_rows(input_type)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# --------------------------------------------------------------------------------------------------------------
# Averages of forests' votes: Python divides each forest's votes and averages them in double, in order
# --------------------------------------------------------------------------------------------------------------

def forest(seed, n_estimators=100, **settings):
    return RandomForestClassifier(n_estimators, random_state=seed, **settings)


def extra_trees(seed, **settings):
    return ExtraTreesClassifier(random_state=seed, **settings)


# (the model, whether every leaf of its forests holds one class)
FOREST_AVERAGES = {
    "BaggingClassifier of RandomForestClassifier": (
        lambda: BaggingClassifier(forest(0, 10), random_state=0), True),
    "BaggingClassifier of RandomForestClassifier on 3 features": (lambda: BaggingClassifier(
        forest(0, 10), max_features=3, bootstrap_features=True, random_state=0), True),
    "BaggingClassifier of scaled RandomForestClassifier": (lambda: BaggingClassifier(
        make_pipeline(StandardScaler(), forest(0, 10)), random_state=0), True),
    "VotingClassifier voting=soft": (lambda: VotingClassifier(
        [("forest", forest(4)), ("extra", extra_trees(4))], voting="soft", flatten_transform=False), True),
    "VotingClassifier voting=soft, weights, one model dropped": (lambda: VotingClassifier(
        [("forest", forest(4)), ("dropped", "drop"), ("extra", extra_trees(4)), ("small", forest(2, 7))],
        voting="soft", flatten_transform=False, weights=[0.3, 5, 0.5, 0.2]), True),
    # leaves holding several classes give fractions, which no rounding may take for votes
    "BaggingClassifier of RandomForestClassifier max_depth=3": (
        lambda: BaggingClassifier(forest(0, 10, max_depth=3), random_state=0), False),
    "VotingClassifier voting=soft, min_samples_leaf=3": (lambda: VotingClassifier(
        [("forest", forest(4, min_samples_leaf=3)), ("extra", extra_trees(4, min_samples_leaf=3))], voting="soft",
        flatten_transform=False), False),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("classes", [2, 3])
@pytest.mark.parametrize("name", FOREST_AVERAGES)
def test_averaged_forest_votes_tie_as_in_python(name, classes, input_type):
    make, whole_votes = FOREST_AVERAGES[name]
    bundle = fitted(make, classes)
    Z = fresh_rows(input_type)
    outputs = run(converted(bundle, Z), Z)
    assert_python_s_predictions(bundle, Z, outputs)
    if whole_votes:  # Python's average itself, in the input's type
        np.testing.assert_array_equal(outputs[1], bundle.predict_proba(Z).astype(Z.dtype), strict=True)


@functools.cache
def one_mixed_value(seed):
    """Ten rows of the values 0 to 9 of a class drawn each, and three rows of 20 of both classes, whose leaf holds
    fractions in a forest weighted by class; fresh rows on the ten values and between them."""
    rng = np.random.default_rng(seed)
    X = np.r_[np.arange(10.0), 20.0, 20.0, 20.0][:, None]
    y = np.r_[rng.integers(0, 2, 10), 0, 1, 1]
    return X, y, np.arange(0, 10, 0.5)[:, None]


def balanced_forest(seed, n_estimators):
    return forest(seed, n_estimators, class_weight="balanced")


# (the seed of the data, the model): forests with a leaf of fractions, whose whole votes elsewhere tie in Python
WEIGHTED_FORESTS = {
    "VotingClassifier voting=soft": (20, lambda: VotingClassifier(
        [(f"forest{k}", balanced_forest(200 + k, n)) for k, n in enumerate((3, 3, 6))], voting="soft")),
    "BaggingClassifier": (6, lambda: BaggingClassifier(balanced_forest(None, 3), n_estimators=6, random_state=6)),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("name", WEIGHTED_FORESTS)
def test_weighted_forests_tie_as_in_python(name, input_type):
    seed, make = WEIGHTED_FORESTS[name]
    X, y, Z = (values.astype(FLOATING[input_type]) if values.dtype.kind == "f" else values
               for values in one_mixed_value(seed))
    bundle = GroveBundleClassifier(base_ensemble=make()).fit(X, y)
    proba = bundle.predict_proba(Z)
    assert (proba[:, 0] == proba[:, 1]).any()  # exact ties, which Python labels with the first class
    outputs = run(converted(bundle, Z), Z)
    assert_python_s_predictions(bundle, Z, outputs)
    np.testing.assert_array_equal(outputs[1], proba.astype(Z.dtype), strict=True)


def linear_members():
    """Models whose graphs declare the shapes of their outputs, which onnxruntime's optimiser needs to drop a
    product or a quotient by a constant it takes for 1."""
    return [("lr", LogisticRegression()), ("nb", GaussianNB()), ("lr2", LogisticRegression(C=0.1))]


def linear_regressors():
    return [("lr", LinearRegression()), ("ridge", Ridge()), ("lasso", Lasso(alpha=0.01))]


# (the model of weights, whether it is a classifier): a vote whose weights, or their sum, float32 rounds to 1
WEIGHTS_NEAR_ONE = {
    "VotingRegressor": (lambda weights: VotingRegressor(linear_regressors(), weights=weights), False),
    "VotingRegressor in a StackingRegressor": (lambda weights: StackingRegressor(
        [("vote", VotingRegressor(linear_regressors(), weights=weights)), ("ridge", Ridge())]), False),
    "VotingClassifier voting=soft": (
        lambda weights: VotingClassifier(linear_members(), voting="soft", weights=weights), True),
    "VotingClassifier voting=soft in a StackingClassifier": (lambda weights: StackingClassifier(
        [("vote", VotingClassifier(linear_members(), voting="soft", weights=weights)), ("nb", GaussianNB())]), True),
}


@pytest.mark.parametrize("input_type", ["float", "double", "int64", "bool"])
@pytest.mark.parametrize("weights", [[1, 1e-9, 0], [1 + 1e-9, 1, 1]], ids=["sum 1+1e-9", "weight 1+1e-9"])
@pytest.mark.parametrize("name", WEIGHTS_NEAR_ONE)
def test_a_vote_averages_by_weights_that_float32_rounds_to_one(name, weights, input_type):
    # np.average divides by the weights' sum of 1 + 1e-9 or multiplies by a weight of 1 + 1e-9, in double, which
    # onnxruntime once dropped as a division or product by 1: values 1e-9 off, relative to them
    make, classifier = WEIGHTS_NEAR_ONE[name]
    X, targets, Z = grid_data(input_type)
    bundle = (GroveBundleClassifier if classifier else GroveBundleRegressor)(base_ensemble=make(weights))
    bundle.fit(X, targets[3] if classifier else targets["values"])
    magnitude = 1.0 if classifier else np.abs(targets["values"]).max()
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), magnitude)


# --------------------------------------------------------------------------------------------------------------
# Rows and labels that skl2onnx's graphs give otherwise: a Normalizer's and a cosine kernel's all-zero rows, QDA's
# labels as a row, a vote inside a calibration left flattening
# --------------------------------------------------------------------------------------------------------------

def with_zero_rows(Z):
    Z = Z.copy()
    Z[:50] = 0
    return Z


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64, np.bool_])
@pytest.mark.parametrize("model, labels", [
    (lambda: make_pipeline(Normalizer(), LogisticRegression()), CLASSES),
    (lambda: make_pipeline(Normalizer(norm="l1"), GaussianNB()), CLASSES),
    (lambda: make_pipeline(Normalizer(norm="max"), Ridge()), None),
], ids=["l2 before a logistic regression", "l1 before naive Bayes", "max before a ridge"])
def test_a_normalizer_leaves_an_all_zero_row_at_zero(model, labels, dtype):
    bundle, Z = walk_fitted(model(), dtype, labels)
    assert_predictions_as_python_s(bundle, with_zero_rows(Z), magnitude=4.0)


COSINE_PROCESSES = {
    "alone": lambda: GaussianProcessRegressor(PairwiseKernel(metric="cosine") + WhiteKernel(0.1)),
    "multiplied": lambda: GaussianProcessRegressor(
        ConstantKernel() * PairwiseKernel(metric="cosine") * RBF(3.0) + WhiteKernel(0.1)),
    "summed twice": lambda: GaussianProcessRegressor(
        PairwiseKernel(metric="cosine") + PairwiseKernel(metric="cosine") * RationalQuadratic() + WhiteKernel(0.1)),
    "in a pipeline": lambda: make_pipeline(MaxAbsScaler(), GaussianProcessRegressor(
        PairwiseKernel(metric="cosine") + WhiteKernel(0.1))),
    "voted": lambda: VotingRegressor([("gp", GaussianProcessRegressor(PairwiseKernel(metric="cosine") +
                                                                      WhiteKernel(0.1))), ("ridge", Ridge())]),
}


@pytest.mark.parametrize("dtype", [np.float64, np.int32, np.int64, bool])
@pytest.mark.parametrize("make", COSINE_PROCESSES.values(), ids=COSINE_PROCESSES)
def test_a_cosine_kernel_takes_a_row_of_zeros_as_python_does(make, dtype):
    # scikit-learn's cosine of a row of zeros, or of a norm below 10 epsilons, is 0: a training row of zeros left
    # every value NaN in the graph, and a row of zeros to predict NaN
    rng = np.random.default_rng(0)
    X = (rng.normal(size=(60, 2)) * 5).astype(dtype)
    X[[3, 17]] = 0
    y = rng.normal(size=60)
    Z = np.r_[X, np.zeros((2, 2), dtype), (rng.normal(size=(20, 2)) * 50).astype(dtype)]
    if dtype is np.float64:
        Z = np.r_[Z, [[1e-17, -1e-17], [1e-150, 0.0], [3e-15, 0.0]]]
    bundle = GroveBundleRegressor(base_ensemble=make()).fit(X, y)
    assert_predictions_as_python_s(bundle, Z, float(np.abs(y).max()))


def test_a_power_transformer_takes_one_branch_where_the_other_overflows():
    # a column piled up near 0 takes a lambda of -14: at x = -0.9999 the branch of x >= 0, which scikit-learn does
    # not compute there, overflows to -inf, and masking it by a product with 0 gave NaN
    rng = np.random.default_rng(0)
    X = np.column_stack([np.abs(rng.standard_cauchy(300)) * 1e-3, rng.normal(size=300)]).astype(np.float32)
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(PowerTransformer(), Ridge())).fit(
        X, X[:, 1] + 0.1 * rng.normal(size=300))
    assert bundle.base_ensemble_fitted_[0].lambdas_[0] < -10
    Z = np.column_stack([rng.uniform(-0.9999, -0.99, 500), rng.normal(size=500)]).astype(np.float32)
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), 4.0)


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=["float32", "double"])
@pytest.mark.parametrize("method", ["yeo-johnson", "box-cox"])
def test_a_power_transformer_keeps_missing_values_for_the_filler_after_it(method, dtype):
    # scikit-learn hands a missing value on as NaN, which NumFill fills with its constant; skl2onnx's float32
    # graph made it 0 before the powers' standardising (Imputers that also clear its ones' 0 / 0 at x = 0)
    rng = np.random.default_rng(0)
    X, Z = rng.normal(size=(200, 2)), rng.normal(size=(300, 2))
    if method == "box-cox":
        X, Z = np.exp(X), np.exp(Z)
    else:
        Z[2::5] = 0.0
    X, Z = X.astype(dtype), Z.astype(dtype)
    Z[::5, 0] = Z[1::5, 1] = np.nan
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(
        PowerTransformer(method=method), NumFill(strategy="constant"), Ridge())).fit(X, X[:, 0] - X[:, 1])
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(X[:, 0] - X[:, 1]).max())


def power_rows(dtype, n, positive):
    """Rows of three columns of spread sizes, of one sign for Box-Cox (which takes positive values only), as `dtype`
    (a tuple of two: a double column and two integer ones, side by side)."""
    rng = np.random.default_rng(n)
    X = rng.normal(size=(n, 3)) * [1.0, 0.5, 2.0]
    X = np.exp(X) * [1.0, 100.0, 0.01] if positive else X * [1.0, 100.0, 0.01]
    if isinstance(dtype, tuple):
        return [X[:, :1].astype(dtype[0]), np.round(X[:, 1:] * 100 + positive).astype(dtype[1])]
    if np.dtype(dtype) == np.bool_:
        return [X > 0]
    return [np.round(X * 100 + positive).astype(dtype) if np.dtype(dtype).kind == "i" else X.astype(dtype)]


POWER_INPUTS = {"float64": np.float64, "int64": np.int64, "int32": np.int32, "bool": np.bool_,
                "float64 and int64 joined": (np.float64, np.int64)}


@pytest.mark.parametrize("standardize", [True, False], ids=["standardized", "as they are"])
@pytest.mark.parametrize("method, input_type", [
    (method, input_type) for method in ("yeo-johnson", "box-cox") for input_type in POWER_INPUTS
    # Box-Cox takes positive values only
    if method == "yeo-johnson" or input_type != "bool"])
def test_powers_read_in_double_are_python_s(input_type, method, standardize):
    # skl2onnx's converter mixes float32 and double there, which onnxruntime refuses; the bundle computes them in
    # double with each column's branches, as scikit-learn does
    dtype = POWER_INPUTS[input_type]
    X, Z = (power_rows(dtype, n, method == "box-cox") for n in (200, 1000))
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(
        PowerTransformer(method=method, standardize=standardize), Ridge()))
    y = np.column_stack(X).astype(np.float64) @ [1.0, -0.02, 30.0]
    bundle.fit(np.column_stack(X), y)
    initial_types, feeds = graph_inputs(Z)
    onx = to_onnx(bundle, initial_types=initial_types, target_opset=OPSETS)
    assert_bundle_gives_python_s(bundle, np.column_stack(Z), run_model(onx, feeds), np.abs(y).max())


@pytest.mark.parametrize("dtype", [np.float64, np.float32], ids=["double", "float32"])
@pytest.mark.parametrize("frame", [False, True], ids=["array", "frame"])
def test_powers_at_their_defaults_on_breast_cancer_are_python_s(frame, dtype):
    # 8 of its 30 columns' powers lie more than 16 deviations from 0 (up to 110), which standardising magnifies:
    # 4 ulps of them are 1.4e-13 of a deviation in double and 1.1e-4 in float32, short of 1e-4 and 1e-3
    data = load_breast_cancer(as_frame=frame)
    X = data.data.astype(dtype)
    bundle = GroveBundleClassifier(base_ensemble=make_pipeline(PowerTransformer(), LogisticRegression(max_iter=5000)))
    bundle.fit(X, data.target)
    # its rows, and 1,500 drawn from them, each value moved by up to a quarter
    rows, rng = np.asarray(X, dtype=np.float64), np.random.default_rng(0)
    drawn = rows[rng.integers(0, len(rows), 1500)] * rng.uniform(0.8, 1.25, (1500, rows.shape[1]))
    Z = np.vstack([rows, drawn]).astype(dtype)
    outputs = run(converted(bundle, Z), Z)
    assert_bundle_gives_python_s(bundle, Z, outputs)
    # the allowance for the powers' rounding, magnified as standardising magnifies it, holds no more: probabilities
    # moved by twice it fail
    model, held = bundle.base_ensemble_fitted_, bundle.predict_proba(Z)
    _, within = allowance(model, Z, held, outputs[1], bound_of(model, Z, Z.dtype, 1.0), np.full(len(Z), ceiling(dtype)),
                          1.0)
    inside = (held[:, 1] > 2 * within) & (held[:, 1] < 1 - 2 * within)
    assert inside.sum() > 500
    moved = held[:, 1] + 2 * within
    wrong = outputs[1].copy()
    wrong[inside] = np.column_stack([1 - moved, moved])[inside]
    with pytest.raises(AssertionError, match="probabilities"):
        assert_bundle_gives_python_s(bundle, Z, [outputs[0], wrong])


def assert_python_s_or_refused(bundle, Z, refusal):
    """The graph gives Python's predictions on `Z` where `refusal` is None, else the conversion raises it."""
    if refusal is None:
        assert_predictions_as_python_s(bundle, Z)
    else:
        assert_refused(bundle, Z, refusal)


FAR_OUT = ("KNeighborsClassifier as a pipeline's step with steps before it that send values near 0, or 100 times the "
           "training range from the mean, far out: every training row lies at one rounded distance from them, and "
           "skl2onnx's graph picks other neighbours among them than scikit-learn")
ROUNDED_POWERS = (
    "PowerTransformer as a pipeline's step with powers whose rounding passes 1e-3 of their deviation on float32 and "
    "1e-4 on double: scikit-learn takes its powers as numpy's CPU kernel rounds them, up to 5 ulps from the C "
    "library's pow where the CPU has AVX512, the graph as the C library or onnxruntime rounds them, and those ulps, "
    "with the units the -1 and the division by lambda then round by, are more than that share of the deviation of "
    "the values it hands on, at which the steps after it read them")


@pytest.mark.parametrize("load", [load_breast_cancer, load_wine], ids=["breast cancer", "wine"])
def test_k_neighbours_after_steps_that_send_far_rows_to_one_distance_are_refused(load):
    # rows 100 times as far from the mean: Yeo-Johnson reflects values below 0 by a power of 2 - lambda, up to 282 on
    # breast cancer, and sends them to 1e12 to 1e16 and beyond, where every training row lies at one rounded
    # distance and the graph picked other neighbours (106 of 2,000 rows' probabilities up to 0.8 off, 39 labels;
    # wine: 875, and 16 at 10 times as far); a StandardScaler keeps them near, and the graph is Python's
    X, y = load(return_X_y=True)
    rows = X.mean(axis=0) + 100 * (X[np.random.default_rng(0).integers(0, len(X), 2000)] - X.mean(axis=0))
    # each column alone 100 times its training range from the mean, on either side
    far = X.mean(axis=0) + np.vstack([np.diag(side * 100 * np.ptp(X, axis=0)) for side in (-1, 1)])
    for first, refusal in [(PowerTransformer, FAR_OUT), (StandardScaler, None)]:
        bundle = GroveBundleClassifier(base_ensemble=make_pipeline(first(), KNeighborsClassifier())).fit(X, y)
        pipeline = bundle.base_ensemble_fitted_
        distances = pipeline[-1].kneighbors(pipeline[:-1].transform(far), n_neighbors=len(X))[0]
        assert (distances == distances[:, :1]).all(axis=1).any() == (refusal is not None)
        # the rows' 5th and 6th neighbours tie, where the graph may pick either
        nearest = pipeline[-1].kneighbors(pipeline[:-1].transform(rows), n_neighbors=6)[0]
        assert (nearest[:, 4] == nearest[:, 5]).any() == (refusal is not None)
        assert_python_s_or_refused(bundle, rows, refusal)


@pytest.mark.parametrize("make", [LogisticRegression, GaussianNB, lambda: SVC(probability=True, random_state=0),
                                  lambda: MLPClassifier(max_iter=300, random_state=0)],
                         ids=["a logistic regression", "naive Bayes", "an SVC", "a network"])
def test_powers_far_from_0_against_their_spread_are_refused_on_double(make):
    # columns at 1e5: a spread of 10 takes a lambda of -1.84, whose powers of 6e-10 leave values at 0.54 of a
    # deviation of 6e-14, a unit of which (1.1e-16) is 1/540 of it; where numpy's power lies units off the graph's,
    # the -1 after it may round to the other neighbour, and Python's own probabilities a unit away lie up to 8e-3
    # off (685 to 1,668 of 2,000 rows past 1e-4). A spread of 30 takes a lambda of -1.36, whose values deviate by
    # 5e-11: a unit of them moves the probabilities by 6.4e-6 at most, and the graph converts
    rng = np.random.default_rng(0)
    Z0, fresh = rng.normal(size=(200, 2)), rng.normal(size=(2000, 2))
    for spread, refusal in [(10.0, ROUNDED_POWERS), (30.0, None)]:
        X, Z = 1e5 + spread * Z0, 1e5 + spread * fresh
        bundle = GroveBundleClassifier(base_ensemble=make_pipeline(PowerTransformer(), make())).fit(
            X, Z0[:, 0] + Z0[:, 1] > 0)
        powers, model = bundle.base_ensemble_fitted_
        values = copy.copy(powers).set_params(standardize=False).transform(Z)
        # the scaler standardises in place
        held = model.predict_proba(powers._scaler.transform(values.copy()))
        moved = max(np.abs(model.predict_proba(powers._scaler.transform(np.nextafter(values, toward))) - held).max()
                    for toward in (-np.inf, np.inf))
        assert (moved > 1e-4) == (refusal is not None)
        assert_python_s_or_refused(bundle, Z, refusal)


def stacked_powers(method, lambda_, sign):
    """A stacking of a tree and a ridge under a final pipeline of powers and a ridge, fitted on float32 rows whose
    target takes two values of `sign`, the powers' first lambda made `lambda_` (the scaler and the final ridge fitted
    again on what it gives), and 700 fresh rows."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 2)).astype(np.float32)
    y = sign * np.where(X[:, 0] > 0, 16.0, 11.0)
    final = make_pipeline(PowerTransformer(method=method), Ridge())
    bundle = GroveBundleRegressor(base_ensemble=StackingRegressor(
        [("tree", DecisionTreeRegressor(max_depth=1, random_state=0)), ("ridge", Ridge())], final_estimator=final,
        cv=3)).fit(X, y)
    stacking = bundle.base_ensemble_fitted_
    powers, ridge = stacking.final_estimator_.steps[0][1], stacking.final_estimator_.steps[-1][1]
    stacked = stacking.transform(X)
    powers.lambdas_[0] = lambda_
    powers.standardize = False
    unscaled = powers.transform(stacked)
    powers.standardize = True
    powers._scaler.fit(unscaled)
    ridge.fit(powers.transform(stacked), y)
    return bundle, y, rng.normal(size=(700, 2)).astype(np.float32)


@pytest.mark.parametrize("method, lambda_, sign", [("yeo-johnson", -1.2e-8, 1.0), ("box-cox", -1.2e-8, 1.0),
                                                   ("yeo-johnson", 2.00000004, -1.0)],
                         ids=["yeo-johnson near 0", "box-cox near 0", "yeo-johnson near 2"])
def test_a_final_pipeline_of_powers_reads_the_stacked_doubles(method, lambda_, sign):
    # Python stacks the tree's double predictions beside the ridge's float32 ones, in double: a lambda near 0 (or
    # 2, for negative values) divides pow(x, lambda) - 1 by itself, whose float32 powers keep no digit of it (700 of
    # 700 values off, by up to 35 on a target of 16); the graph hands the final pipeline doubles as Python does
    bundle, y, Z = stacked_powers(method, lambda_, sign)
    assert bundle.base_ensemble_fitted_.transform(Z).dtype == np.float64
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(y).max())


def rows_at_power_splits(pipeline, X):
    """For each split of the trees after the pipeline's powers, rows whose powers lie within 10 ulps of the midpoint
    of the two float32 numbers beside it: the float32 rounding of such a power, which the tree reads, and so the
    side of the split it takes, follows the power's last bits."""
    powers, model = pipeline[0], pipeline[-1]
    rows = []
    for tree in getattr(model, "estimators_", [model]):
        for feature, threshold in zip(tree.tree_.feature, tree.tree_.threshold):
            if feature < 0:
                continue
            below = np.float32(threshold)
            if below > threshold:
                below = np.nextafter(below, np.float32(-np.inf))
            read = powers.transform(X[:1])
            read[0, feature] = (np.float64(below) + np.float64(np.nextafter(below, np.float32(np.inf)))) / 2
            at = powers.inverse_transform(read)[0]
            for ulps in range(-10, 11):
                row = at.copy()
                row[feature] *= 1 + ulps * np.finfo(np.float64).eps
                rows.append(row)
    return np.array(rows)


POWER_SPLITTERS = {
    "a tree": lambda: DecisionTreeRegressor(max_depth=5, random_state=0),
    "a forest": lambda: RandomForestRegressor(5, max_depth=4, random_state=0),
    "a tree classifier": lambda: DecisionTreeClassifier(max_depth=5, random_state=0),
    "a forest classifier": lambda: RandomForestClassifier(5, max_depth=4, random_state=0),
}


@pytest.mark.parametrize("standardize", [True, False], ids=["standardized", "as they are"])
@pytest.mark.parametrize("method", ["yeo-johnson", "box-cox"])
@pytest.mark.parametrize("splitter", POWER_SPLITTERS)
def test_trees_split_no_powers_on_double(splitter, method, standardize):
    # Python's powers move with the CPU: numpy's double power takes its SIMD kernel where the CPU has AVX512, 1 to 5
    # units from the C library's pow, which onnxruntime's Pow is, on 5.2% of values (1,252 of 208,500 rows at the
    # splits of trees, forests and boostings fell on the other side, values up to 94.6 off); scipy's Box-Cox is the
    # C library's expm1(lambda * log(x)) / lambda, whose log and expm1 the graph takes from onnxruntime's Log and
    # Exp, which round otherwise on any CPU (76 of 6,762 such rows, values up to 24.7 off): a model that splits
    # them is refused
    rng = np.random.default_rng(0)
    X = np.exp(rng.normal(size=(300, 2)))
    model = POWER_SPLITTERS[splitter]()
    bundle_type = GroveBundleClassifier if "classifier" in splitter else GroveBundleRegressor
    y = np.digitize(X[:, 0] * X[:, 1], [0.5, 2.0]) if "classifier" in splitter else 3 * np.round(X[:, 0]) + X[:, 1]
    bundle = bundle_type(base_ensemble=make_pipeline(PowerTransformer(method=method, standardize=standardize),
                                                     model)).fit(X, y)
    Z = rows_at_power_splits(bundle.base_ensemble_fitted_, X)
    with pytest.raises(ValueError) as error:
        converted(bundle, Z)
    assert str(error.value) == (
        f"{bundle_type.__name__} cannot export {type(model).__name__} as a pipeline's step on double input: it splits "
        "values that the graph computes otherwise than scikit-learn, which then fall on the other side of a split")
    assert_listed_refusal(error.value, [bundle], Z.dtype)
    # where a linear model reads them, the graph's powers on these rows are Python's but for their last bits (5
    # units of a Yeo-Johnson power are 5.8e-14 of the value they give here at most), which Box-Cox's Log and Exp
    # leave otherwise on any CPU
    linear = GroveBundleRegressor(base_ensemble=make_pipeline(
        PowerTransformer(method=method, standardize=standardize), Ridge())).fit(X, X[:, 0])
    got = values_read(converted(linear, Z), Z, ("MatMul", "LinearRegressor"))
    expected = linear.base_ensemble_fitted_[0].transform(Z)
    assert got.dtype == expected.dtype == np.float64
    assert np.allclose(got, expected, rtol=1e-13, atol=0)
    assert (got != expected).any() or method == "yeo-johnson"


# Stackings of a member that gives doubles beside the float32 columns handed on, under final models of scaled steps:
# Python scales numpy's double stack in double, where the graph scaled it in float32, whose terms of 1e6 cancel (15 of
# 1,000 labels of a scaled logistic regression off far from a tie, 11 of a one-vs-one of them; 998 of 1,000 values of
# a scaled ridge up to 0.05 off, their bound 5e-5)
SCALED_FINALS = {
    "a scaled logistic regression": lambda: StackingClassifier(
        [("nb", GaussianNB())], final_estimator=make_pipeline(MinMaxScaler(), LogisticRegression()), passthrough=True),
    "a one-vs-one of scaled logistic regressions": lambda: StackingClassifier(
        [("nb", GaussianNB())], final_estimator=OneVsOneClassifier(make_pipeline(MinMaxScaler(), LogisticRegression())),
        passthrough=True),
    "a scaled ridge over a forest of bins": lambda: StackingRegressor(
        [("bins", make_pipeline(KBinsDiscretizer(n_bins=4, encode="onehot-dense", strategy="kmeans"),
                                RandomForestRegressor(5, random_state=0)))],
        final_estimator=make_pipeline(MinMaxScaler(), RidgeCV()), passthrough=True),
}


@pytest.mark.parametrize("name", SCALED_FINALS)
def test_a_final_model_scales_the_stacked_doubles_in_double(name):
    rng = np.random.default_rng(0)
    X, Z = ((rng.normal(size=(n, 2)) + 1e6).astype(np.float32) for n in (1000, 1000))
    stacking = SCALED_FINALS[name]()
    if is_regressor(stacking):
        y = X[:, 0].astype(np.float64) - 1e6 + np.sin(X[:, 1] - 1e6)
        bundle = GroveBundleRegressor(base_ensemble=stacking).fit(X, y)
    else:
        y = np.digitize(X[:, 0] - X[:, 1], [-0.5, 0.5])
        bundle = GroveBundleClassifier(base_ensemble=stacking).fit(X, y)
    assert bundle.base_ensemble_fitted_.transform(Z).dtype == np.float64
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(y).max())


@pytest.mark.parametrize("first", [lambda: QuantileTransformer(n_quantiles=50), PowerTransformer],
                         ids=["quantiles", "powers"])
def test_a_final_pipeline_reads_float32_members_values_in_float32(first):
    # linear regressors fitted on float32 rows keep float32 coefficients and predict in float32, which Python stacks
    # in float32: the final pipeline reads them so in the graph too
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 2)).astype(np.float32)
    y = np.exp(X[:, 0]) + X[:, 1]
    bundle = GroveBundleRegressor(base_ensemble=StackingRegressor(
        [("ridge", Ridge()), ("lasso", Lasso(alpha=0.01))], final_estimator=make_pipeline(first(), Ridge()),
        cv=3)).fit(X, y)
    Z = rng.normal(size=(1000, 2)).astype(np.float32) * 10
    assert bundle.base_ensemble_fitted_.transform(Z).dtype == np.float32
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(y).max())


def test_a_normalizer_s_l1_norm_is_numpy_s_sum_under_large_coefficients():
    # coefficients of 1e6 on twelve l1-normalised columns, which sum to 1, and an intercept of -1e6: the value is 1e6
    # times that sum's rounding, where a float32 norm an ulp off (added in another order than numpy's) moves it 0.03
    rng = np.random.default_rng(0)
    X = np.abs(rng.normal(size=(200, 12))).astype(np.float32)
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(Normalizer(norm="l1"), LinearRegression())).fit(
        X, rng.normal(size=200))
    model = bundle.base_ensemble_fitted_[-1]
    model.coef_, model.intercept_ = np.full(12, 1e6), np.float64(-1e6)
    Z = np.abs(rng.normal(size=(1000, 12))).astype(np.float32)
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), 1.0)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("labels", [[True, False, True, False], [1.0, 2.0, 3.0, 4.0], [-3, -2, -1, 0]],
                         ids=["bool", "float", "negative"])
@pytest.mark.parametrize("scaled", [False, True], ids=["bare", "after a scaler"])
def test_quadratic_discriminant_labels_have_one_dimension(scaled, labels, dtype):
    model = QuadraticDiscriminantAnalysis()
    bundle, Z = walk_fitted(make_pipeline(StandardScaler(), model) if scaled else model, dtype, labels)
    assert_predictions_as_python_s(bundle, Z)


def a_class_constant_in_a_column(dtype):
    """Rows of two boolean columns and three classes, class 1 with column 0 always set: its scaling there is 0,
    and its decision NaN on every row."""
    rng = np.random.default_rng(0)
    X, y = rng.random((300, 2)) < 0.5, rng.integers(0, 3, 300)
    X[y == 1, 0] = True
    return X.astype(dtype), y, rng.random((400, 2)) < 0.5


@pytest.mark.parametrize("dtype", [np.bool_, np.int64, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("labels", [np.array([4, 9, 2], dtype=np.uint32), np.array(["ash", "birch", "fir"])],
                         ids=["uint32", "text"])
@pytest.mark.parametrize("place", [
    lambda model: model,
    lambda model: VotingClassifier([("qda", model), ("tree", DecisionTreeClassifier(max_depth=2))], voting="hard"),
], ids=["bare", "in a hard vote"])
def test_quadratic_discriminant_labels_a_nan_decision_as_numpy_s_arg_max(place, labels, dtype):
    # numpy's arg-max takes the first NaN, where onnxruntime's ArgMax passes it over
    X, y, Z = a_class_constant_in_a_column(dtype)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bundle = GroveBundleClassifier(base_ensemble=place(QuadraticDiscriminantAnalysis())).fit(X, labels[y])
    Z = Z.astype(dtype)
    assert_predictions_as_python_s(bundle, Z)


def test_a_vote_left_flattening_is_handed_over_inside_a_calibration():
    vote = VotingClassifier([("lr", LogisticRegression()), ("tree", DecisionTreeClassifier(max_depth=3))],
                            voting="soft")
    bundle, Z = walk_fitted(CalibratedClassifierCV(vote, cv=3), np.float32, CLASSES)
    assert_predictions_as_python_s(bundle, Z)


# --------------------------------------------------------------------------------------------------------------
# What a bagging hands its models (the columns it draws) and a stacking its final model (the stacked predictions),
# whose width skl2onnx leaves open where some steps read it; and a bagging's model that saw some of the bagging's
# classes only, whose probabilities scikit-learn adds to their columns
# --------------------------------------------------------------------------------------------------------------

def subset_bagging(make, **settings):
    bagging = BaggingRegressor if is_regressor(make()) else BaggingClassifier
    return bagging(make(), n_estimators=4, random_state=0, **settings)


HANDED_WIDTHS = {
    "a bagging of a soft vote of a pipeline of FunctionTransformer": lambda: subset_bagging(
        lambda: VotingClassifier([("p", make_pipeline(FunctionTransformer(), DecisionTreeClassifier(max_depth=4))),
                                  ("nb", GaussianNB())], voting="soft"), max_features=0.7, bootstrap_features=True),
    "a bagging of a pipeline of Binarizer": lambda: subset_bagging(
        lambda: make_pipeline(Binarizer(threshold=0.5), DecisionTreeRegressor(max_depth=4)), max_features=2),
    "a bagging of a pipeline of PCA": lambda: subset_bagging(
        lambda: make_pipeline(PCA(2), LogisticRegression()), max_features=3, bootstrap_features=True),
    "a bagging of a pipeline of VarianceThreshold": lambda: subset_bagging(
        lambda: make_pipeline(VarianceThreshold(), DecisionTreeClassifier(max_depth=4)), max_features=4),
    # scikit-learn records no width of a pipeline whose first step is skipped, nor of a calibration of one
    "a bagging of a calibration of a pipeline that skips its first step": lambda: subset_bagging(
        lambda: CalibratedClassifierCV(Pipeline([("skipped", "passthrough"), ("fill", NumFill()),
                                                 ("lr", LogisticRegression())]), cv=2), max_features=1),
    # probe seed 720101, case 460: nor of a one-vs-rest of one
    "a bagging of a one-vs-rest of a pipeline that skips its first step": lambda: subset_bagging(
        lambda: OneVsRestClassifier(Pipeline([("skipped", "passthrough"), ("binarizer", Binarizer()),
                                              ("tree", DecisionTreeClassifier(max_depth=4))])), max_features=2),
    "a stacking whose final model is a pipeline that skips its first step": lambda: StackingClassifier(
        [("lr", LogisticRegression()), ("tree", tree())],
        final_estimator=Pipeline([("skipped", "passthrough"), ("fill", NumFill()), ("lr", LogisticRegression())]),
        cv=3),
    "a stacking whose final model is a pipeline of PCA": lambda: StackingClassifier(
        [("lr", LogisticRegression()), ("tree", tree())], final_estimator=make_pipeline(PCA(2), LogisticRegression()),
        cv=3),
    "a stacking regressor whose final model is a pipeline of PCA": lambda: StackingRegressor(
        [("ridge", Ridge()), ("tree", DecisionTreeRegressor(max_depth=4, random_state=0))],
        final_estimator=make_pipeline(PCA(2), Ridge()), cv=3),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
@pytest.mark.parametrize("name", HANDED_WIDTHS)
def test_a_model_reads_the_width_a_bagging_or_a_stacking_hands_it(name, dtype):
    model = HANDED_WIDTHS[name]()
    bundle, Z = walk_fitted(model, dtype, None if is_regressor(model) else CLASSES)
    assert_predictions_as_python_s(bundle, Z, magnitude=4.0)


@functools.cache
def a_class_of_three_rows():
    """400 rows of 3 features, classes cut from x0, and a fourth class of the 3 rows largest in x1; fresh rows."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(400, 3))
    y = np.digitize(X[:, 0], [-0.5, 0.5])
    y[np.argsort(X[:, 1])[-3:]] = 3
    Z = rng.normal(size=(2000, 3))
    Z[:500, 1] += 3  # rows where the fourth class is likely
    return X, np.array([3, 7, 11, 13])[y], Z


def scaled(model):
    return make_pipeline(StandardScaler(), model)


# models that take no sample_weight, which a bagging fits on the rows it draws, some classes left out
UNSEEN_CLASSES = {
    "a pipeline": lambda: scaled(DecisionTreeClassifier(max_depth=3)),
    "a soft vote": lambda: VotingClassifier([("tree", scaled(DecisionTreeClassifier(max_depth=3))),
                                             ("bayes", scaled(GaussianNB()))], voting="soft"),
    "a one-vs-rest": lambda: OneVsRestClassifier(scaled(DecisionTreeClassifier(max_depth=3))),
    "a pipeline of a forest": lambda: scaled(RandomForestClassifier(10, random_state=0)),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
@pytest.mark.parametrize("name", UNSEEN_CLASSES)
def test_a_bagging_s_model_adds_to_the_columns_of_the_classes_it_saw(name, dtype):
    X, y, Z = a_class_of_three_rows()
    bagging = BaggingClassifier(UNSEEN_CLASSES[name](), n_estimators=6, max_samples=0.15, random_state=3)
    bundle = GroveBundleClassifier(base_ensemble=bagging).fit(X.astype(dtype), y)
    seen = [len(model.classes_) for model in bundle.base_ensemble_fitted_.estimators_]
    assert min(seen) < 4 and max(seen) == 4, seen
    Z = Z.astype(dtype)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


@pytest.mark.parametrize("dtype", [np.bool_, np.float64])
def test_a_bagging_reads_the_double_probabilities_of_the_last_model_converted(dtype):
    """skl2onnx copies a nested model's outputs after the model's graph keeps its double probabilities; the last
    model converted is read in double too, a one-vs-rest normalising them."""
    X, y, Z = a_class_of_three_rows()
    ovr = OneVsRestClassifier(LGBMClassifier(n_estimators=3, num_leaves=4, verbose=-1, random_state=0))
    bundle = GroveBundleClassifier(base_ensemble=BaggingClassifier(ovr, n_estimators=3, random_state=0))
    bundle.fit(X.astype(dtype), y)
    Z = Z.astype(dtype)
    outputs = run(converted(bundle, Z), Z)
    assert_python_s_predictions(bundle, Z, outputs)
    # both compute in double, a few roundings apart; float32 probabilities are 1e-8 off
    np.testing.assert_allclose(outputs[1], bundle.predict_proba(Z), rtol=0, atol=1e-14)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.bool_])
def test_a_bagging_of_lightgbm_models_that_cannot_split_averages_lightgbm_s_probabilities(dtype):
    # trees of one leaf, whose softmax is the same on every row: onnxruntime's rounded it an ulp otherwise than
    # LightGBM, and the average tied the first and last classes where Python's lay an ulp apart (30 of 30 labels
    # off); on integer input a bagging's LightGBM is refused (it reads them as float32, the graph hands it doubles)
    X = np.random.default_rng(0).normal(size=(30, 2)).astype(dtype)
    lightgbm = LGBMClassifier(n_estimators=2, min_child_samples=1000, n_jobs=1, verbose=-1)
    bundle = GroveBundleClassifier(base_ensemble=BaggingClassifier(lightgbm, n_estimators=5, random_state=49))
    bundle.fit(X, np.arange(30) % 3)
    assert_python_s_predictions(bundle, X, run(converted(bundle, X), X))


# --------------------------------------------------------------------------------------------------------------
# QuantileTransformer: the bundle writes its graph, in a size that grows with the quantiles (skl2onnx's converter
# takes time that grows with their square: scikit-learn's default 1,000 were refused), interpolating in double as
# numpy does and rounding to float32 after; scikit-learn maps a value at both the first and the last quantile of its
# column (a column constant at fit) to 0, skl2onnx's graph to 1
# --------------------------------------------------------------------------------------------------------------

def quantile_columns(rng, rows):
    """12 columns: spread ones, ones of few values (repeated quantiles), and a constant one."""
    spread = rng.normal(size=(rows, 5)) * [1, 10, 1e3, 1e-3, 3]
    few = np.column_stack([rng.integers(0, 4, rows), rng.integers(-1, 2, rows) * 5.0, rng.poisson(1.0, rows),
                           np.round(rng.normal(size=rows) * 2) / 4, rng.exponential(size=rows) ** 2])
    return np.column_stack([spread[:, :2], few[:, :2], np.full(rows, 70.0), spread[:, 2:], few[:, 2:],
                            rng.integers(0, 2, rows)])


def beside(values, dtype):
    """The values of `dtype` next to `values` on either side: one ulp, one integer, or the other bool."""
    if np.dtype(dtype) == np.bool_:
        return [~values]
    if np.dtype(dtype).kind == "i":
        return [values - 1, values + 1]
    return [np.nextafter(values, -np.inf), np.nextafter(values, np.inf)]


def rows_at_the_quantiles(step, dtype, with_nan):
    """Each row of the step's quantiles, the values beside them, rows below the lowest and above the highest, and
    with NaN in a column where the model after the step takes NaN."""
    at = step.quantiles_.astype(dtype)
    lowest, highest = step.quantiles_.min(axis=0), step.quantiles_.max(axis=0)
    rows = [at, *beside(at, dtype)]
    if np.dtype(dtype) != np.bool_:
        rows += [np.array([lowest - 1, highest + 1, lowest * 2 - highest - 5, highest * 2 - lowest + 5])
                 .astype(dtype)]
    if with_nan and np.dtype(dtype).kind == "f":
        missing = at.copy()
        missing[np.arange(len(at)), np.arange(len(at)) % at.shape[1]] = np.nan
        rows.append(missing)
    return np.vstack(rows)


# the model after the step, the bundle, and whether it takes NaN
QUANTILE_MODELS = {
    "Ridge": (Ridge, GroveBundleRegressor, False),
    "LogisticRegression": (LogisticRegression, GroveBundleClassifier, False),
    "DecisionTreeClassifier": (lambda: DecisionTreeClassifier(max_depth=6, random_state=0), GroveBundleClassifier,
                               True),
    "DecisionTreeRegressor": (lambda: DecisionTreeRegressor(max_depth=6, random_state=0), GroveBundleRegressor, True),
    "MLPRegressor": (lambda: MLPRegressor(hidden_layer_sizes=(8,), max_iter=300, random_state=0),
                     GroveBundleRegressor, False),
}


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32, np.bool_],
                         ids=["double", "float", "int64", "int32", "bool"])
@pytest.mark.parametrize("model", list(QUANTILE_MODELS))
@pytest.mark.parametrize("quantiles", [{}, {"n_quantiles": 20}], ids=["default", "20 quantiles"])
def test_quantile_transformers_map_as_python_maps(quantiles, model, dtype):
    rng = np.random.default_rng(0)
    X = quantile_columns(rng, 2000)
    X = (X > 0.5) if np.dtype(dtype) == np.bool_ else X.astype(dtype)
    target = X[:, 0] * 3 + X[:, 5] - X[:, 2] + X[:, 7]
    make, bundle_class, takes_nan = QUANTILE_MODELS[model]
    y = (target > np.median(target)).astype(int) if bundle_class is GroveBundleClassifier else target
    bundle = bundle_class(base_ensemble=make_pipeline(QuantileTransformer(**quantiles), make()))
    with warnings.catch_warnings():  # the network may stop short of converging
        warnings.simplefilter("ignore")
        bundle.fit(X, y)
    Z = rows_at_the_quantiles(bundle.base_ensemble_fitted_.steps[0][1], dtype, takes_nan)
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(target).max())


@pytest.mark.parametrize("dtype", [np.float64, np.int64])
@pytest.mark.parametrize("model", [
    lambda: MLPRegressor(hidden_layer_sizes=(8,), max_iter=300, random_state=0),
    GaussianProcessRegressor,
], ids=["MLPRegressor", "GaussianProcessRegressor"])
def test_quantiles_of_a_column_constant_at_fit_map_as_python_maps_them(model, dtype):
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(size=200) * 10, np.full(200, 70.0), rng.normal(size=200) * 10])
    y = X[:, 0] * 3 + X[:, 2]
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(QuantileTransformer(n_quantiles=20), model()))
    with warnings.catch_warnings():  # the network may stop short of converging
        warnings.simplefilter("ignore")
        bundle.fit(X.astype(dtype), y)
    # the training rows, and fresh ones at the constant, below and above it
    Z = np.vstack([X, [[1.0, 70.0, 2.0], [1.0, 69.0, 2.0], [1.0, 71.0, 2.0]]]).astype(dtype)
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(y).max())


# --------------------------------------------------------------------------------------------------------------
# The usual pipelines: a LinearSVC behind a scaler (skl2onnx's pipeline converter asks every classifier step for
# no zipmap, which LinearSVC's converter does not know), a PolynomialFeatures on what the graph reads in double (the
# bundle writes its products in double, where skl2onnx's converter mixes in float32 ones), and behind an inactive
# NumFill, which passes float32 through as Python does
# --------------------------------------------------------------------------------------------------------------

def scaled_linear_svc():
    return make_pipeline(StandardScaler(), LinearSVC(random_state=0))


# a pipeline, and the number of classes it labels (None: a regressor)
USUAL_PIPELINES = {
    "scaled LinearSVC on 2 classes": (scaled_linear_svc, 2),
    "scaled LinearSVC on 3 classes": (scaled_linear_svc, 3),
    "calibrated scaled LinearSVC": (lambda: CalibratedClassifierCV(scaled_linear_svc(), cv=3), 3),
    "PolynomialFeatures, Ridge": (lambda: make_pipeline(PolynomialFeatures(2), Ridge()), None),
    "PolynomialFeatures, StandardScaler, LogisticRegression": (
        lambda: make_pipeline(PolynomialFeatures(2), StandardScaler(), LogisticRegression()), 3),
    "PolynomialFeatures of degree 3 interactions without bias, Ridge": (
        lambda: make_pipeline(PolynomialFeatures(3, interaction_only=True, include_bias=False), Ridge()), None),
    "inactive NumFill, PolynomialFeatures, Ridge": (
        lambda: make_pipeline(NumFill(missing_values=-1.0, activate_flag=False), PolynomialFeatures(2), Ridge()),
        None),
}


@pytest.mark.parametrize("input_type", INPUT_TYPES)
@pytest.mark.parametrize("name", USUAL_PIPELINES)
def test_usual_pipelines_convert_and_give_python_s_predictions(name, input_type):
    make, classes = USUAL_PIPELINES[name]
    X, targets, Z = grid_data(input_type)
    if classes:
        bundle = GroveBundleClassifier(base_ensemble=make()).fit(X, np.array([3, 7, 11])[targets[classes]])
    else:
        bundle = GroveBundleRegressor(base_ensemble=make()).fit(X, targets["values"])
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(grid_data()[1]["values"]).max())


def values_read(onx, Z, op_types):
    """What the graph's one node of `op_types` (the linear model after the step) reads on Z: float32 on float32
    input, double on any other."""
    (node,) = [n for n in onx.graph.node if n.op_type in op_types]
    read = copy.deepcopy(onx)
    element = onnx.TensorProto.FLOAT if Z.dtype == np.float32 else onnx.TensorProto.DOUBLE
    read.graph.output.append(onnx.helper.make_tensor_value_info(node.input[0], element, None))
    return run(read, Z)[-1]


def product_rows(dtype, n):
    """Rows of four columns of many digits, far apart in size, whose products round otherwise in another order."""
    X = np.random.default_rng(n).normal(size=(n, 4)) * [1.0, 10.0, 1e-3, 1e3]
    if np.dtype(dtype) == np.bool_:
        return X > 0
    return np.round(X * 100).astype(dtype) if np.dtype(dtype).kind == "i" else X.astype(dtype)


POLYNOMIALS = {
    "degree 2": {},
    "degree 3": {"degree": 3},
    "degree 3 interactions": {"degree": 3, "interaction_only": True},
    "degree 3 without bias": {"degree": 3, "include_bias": False},
    "degree 4 interactions without bias": {"degree": 4, "interaction_only": True, "include_bias": False},
    "degrees 2 to 3": {"degree": (2, 3)},
    "degree 0": {"degree": 0},
}


@pytest.mark.parametrize("dtype", [np.float64, np.int64, np.int32, np.bool_], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("settings", POLYNOMIALS)
def test_polynomial_terms_read_in_double_are_python_s_bit_for_bit(settings, dtype):
    X, Z = product_rows(dtype, 200), product_rows(dtype, 1000)
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(PolynomialFeatures(**POLYNOMIALS[settings]), Ridge()))
    bundle.fit(X, np.asarray(X, dtype=np.float64) @ [1.0, -2.0, 3.0, 0.5])
    step = bundle.base_ensemble_fitted_.steps[0][1]
    expected = step.transform(Z)
    got = values_read(converted(bundle, Z), Z, ("MatMul",))
    assert got.dtype == expected.dtype == np.float64
    np.testing.assert_array_equal(got, expected)
    if dtype == np.float64 and step._max_degree >= 3:
        # the rows tell the orders of a term apart: (x_i * x_j) * x_k is not what Python gives
        assert (left_to_right(Z, step.powers_) != expected).any()


def left_to_right(Z, powers):
    """The terms of `powers` multiplied from the first feature on, as skl2onnx's float32 graph multiplies them."""
    columns = []
    for term in powers:
        value = np.ones(len(Z), dtype=Z.dtype)
        for feature in np.repeat(np.arange(len(term)), term):
            value = value * Z[:, feature]
        columns.append(value)
    return np.column_stack(columns)


# a pipeline of a tree behind the products on float32 input, and what converting it raises (None: it agrees)
TREES_BEHIND_PRODUCTS = {
    # a product of two float32 numbers is one rounding, alike in the graph
    "degree 2": (lambda: make_pipeline(PolynomialFeatures(2), DecisionTreeRegressor(max_depth=6, random_state=0)),
                 None),
    "degree 3": (lambda: make_pipeline(PolynomialFeatures(3), DecisionTreeRegressor(max_depth=6, random_state=0)),
                 "rounded"),
    "degree 3 behind an inactive NumFill": (
        lambda: make_pipeline(NumFill(activate_flag=False), PolynomialFeatures(3),
                              DecisionTreeRegressor(max_depth=6, random_state=0)), "rounded"),
}
ROUNDED = ("GroveBundleRegressor cannot export DecisionTreeRegressor as a pipeline's step on float input: it splits "
           "values that the graph computes otherwise than scikit-learn, which then fall on the other side of a split")


@pytest.mark.parametrize("name", TREES_BEHIND_PRODUCTS)
def test_a_tree_behind_float32_products_is_refused_where_the_graph_multiplies_otherwise(name):
    make, refused = TREES_BEHIND_PRODUCTS[name]
    X, Z = product_rows(np.float32, 200), product_rows(np.float32, 1000)
    y = X.astype(np.float64) @ [1.0, -2.0, 3.0, 0.5]
    bundle = GroveBundleRegressor(base_ensemble=make()).fit(X, y)
    if refused is None:
        assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(y).max())
        return
    with pytest.raises(ValueError) as error:
        converted(bundle, Z)
    assert str(error.value) == ROUNDED
    # where a linear model reads them, skl2onnx's float32 terms differ from Python's
    linear = GroveBundleRegressor(base_ensemble=make_pipeline(*bundle.base_ensemble[:-1], Ridge())).fit(X, y)
    got = values_read(converted(linear, Z), Z, ("MatMul", "LinearRegressor"))
    expected = linear.base_ensemble_fitted_[:-1].transform(Z)
    assert got.dtype == expected.dtype == np.float32
    assert (got != expected).any()


# --------------------------------------------------------------------------------------------------------------
# Expits a one-vs-rest divides by their sum: Python takes the expit of each decision in double, where
# onnxruntime's double Sigmoid gives 0 below about -37 and its float32 graph 0 far out
# --------------------------------------------------------------------------------------------------------------

def liblinear():
    return LogisticRegression(solver="liblinear")


# the model around it, and whether Python predicts where every expit is 0 (a stacking refuses the NaN it stacks)
ONE_VS_REST_SCHEME = {
    "itself": (liblinear, True),
    "a pipeline's step": (lambda: make_pipeline(FunctionTransformer(), liblinear()), True),
    "a soft vote's member": (lambda: VotingClassifier([("lr", liblinear()), ("bayes", GaussianNB())],
                                                      voting="soft"), True),
    "a stacking's member": (lambda: StackingClassifier([("lr", liblinear()), ("bayes", GaussianNB())],
                                                       stack_method="predict_proba", cv=3), False),
    "in a bagging": (lambda: BaggingClassifier(liblinear(), n_estimators=3, random_state=0), True),
}


def far_out(make, dtype, predicts_nan=True):
    """A bundle of make() fitted on three classes of a column beside a constant one, and 50 of its training rows
    with rows whose decisions all lie below -37 (a logistic regression's: Python gives 0, 1, 0), far out on both
    sides, and, where Python predicts it, all of them below -745 (NaN)."""
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(size=300), np.full(300, 725.0)])
    bundle = GroveBundleClassifier(base_ensemble=make()).fit(X, np.digitize(X[:, 0], [-0.5, 0.5]))
    far = [[1.0, 72500.0], [-1.0, 72500.0], [1.0, -72500.0], [3.0, -1e6]] + [[0.0, 1e6]] * predicts_nan
    return bundle, np.vstack([X[:50], far]).astype(dtype)


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("place", ONE_VS_REST_SCHEME)
def test_one_vs_rest_logistic_probabilities_are_python_s_far_out(place, input_type):
    make, predicts_nan = ONE_VS_REST_SCHEME[place]
    bundle, Z = far_out(make, FLOATING[input_type], predicts_nan)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def newton_cg_ovr(fit_intercept):
    return LogisticRegression(solver="newton-cg", multi_class="ovr", fit_intercept=fit_intercept)


# the model around a one-vs-rest logistic regression, and that regression in it
AROUND_A_NEWTON_CG = {
    "itself": (newton_cg_ovr, lambda model: model),
    "a pipeline's step": (lambda fit: make_pipeline(MaxAbsScaler(), newton_cg_ovr(fit)), lambda model: model[-1]),
    "a soft vote's member": (lambda fit: VotingClassifier([("lr", newton_cg_ovr(fit)), ("bayes", GaussianNB())],
                                                          voting="soft"), lambda model: model.estimators_[0]),
    "a bagging's model": (lambda fit: BaggingClassifier(newton_cg_ovr(fit), n_estimators=1, bootstrap=False),
                          lambda model: model.estimators_[0]),
}


@pytest.mark.filterwarnings("ignore:'multi_class' was deprecated:FutureWarning")
@pytest.mark.filterwarnings("ignore:invalid value encountered in divide:RuntimeWarning")  # Python's NaN
@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("fit_intercept", [False, True], ids=["no intercept", "intercept"])
@pytest.mark.parametrize("place", AROUND_A_NEWTON_CG)
def test_one_vs_rest_expits_of_float32_products_are_taken_in_the_intercepts_type(place, fit_intercept, input_type):
    # newton-cg keeps float32 coefficients on float32 input; without an intercept its intercepts are double zeros,
    # which make Python's decisions double: rows deciding -90 to -340 for every class give expits of 1e-40 to
    # 1e-148 that normalise to finite probabilities, where float32 expits of 0 gave NaN; with float32 intercepts
    # Python's float32 expits are 0 there, and its probabilities NaN
    make, regression_of = AROUND_A_NEWTON_CG[place]
    X, targets, Z = grid_data(input_type)
    bundle = GroveBundleClassifier(base_ensemble=make(fit_intercept)).fit(X, targets[3])
    model = bundle.base_ensemble_fitted_
    regression = regression_of(model)
    rng = np.random.default_rng(0)
    decisions = -rng.uniform(90, 340, size=(20, 1)) - regression.intercept_
    far = decisions @ np.linalg.pinv(regression.coef_.astype(float)).T
    if isinstance(model, Pipeline):
        far = model[0].inverse_transform(far)
    Z = np.vstack([Z, far.astype(Z.dtype)])
    assert (regression.decision_function(model[0].transform(Z) if isinstance(model, Pipeline) else Z)[-20:]
            < -89).all()
    assert np.isfinite(bundle.predict_proba(Z)).all() == (not fit_intercept or input_type == "double")
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# a network's positive-class expit beside others' exact 0: Python's sum is that expit, the graph's was 0 (a
# one-vs-rest of other models than trees is refused on float32 input)
@pytest.mark.parametrize("dtype", [np.float64, np.int64])
def test_a_one_vs_rest_of_networks_divides_their_far_out_expits_as_python(dtype):
    bundle, Z = far_out(lambda: OneVsRestClassifier(BaggingClassifier(
        MLPClassifier(solver="lbfgs", hidden_layer_sizes=(4,), max_iter=300, random_state=0),
        n_estimators=2, random_state=0)), dtype)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# --------------------------------------------------------------------------------------------------------------
# A logistic regression's scheme as scikit-learn takes it: newton-cholesky fits a softmax on more than two classes,
# which skl2onnx took for one logistic a class
# --------------------------------------------------------------------------------------------------------------

def cholesky(cross_validated):
    if cross_validated:
        return LogisticRegressionCV(solver="newton-cholesky", Cs=3, cv=3)
    return LogisticRegression(solver="newton-cholesky")


SCHEME_PLACES = {
    "itself": lambda model: model,
    "a pipeline's step": lambda model: make_pipeline(StandardScaler(), model),
    "a soft vote's member": lambda model: VotingClassifier(
        [("lr", model), ("forest", RandomForestClassifier(10, random_state=0))], voting="soft"),
    # where its logistics saturate, they tie the classes its decisions order
    "a hard vote's member": lambda model: VotingClassifier(
        [("lr", model), ("tree", tree()), ("stump", DecisionTreeClassifier(max_depth=1))], voting="hard"),
    "a stacking's member": lambda model: StackingClassifier([("lr", model), ("tree", tree())], cv=3),
    "a stacking's final model": lambda model: StackingClassifier(
        [("tree", tree()), ("forest", RandomForestClassifier(5, random_state=0))], final_estimator=model, cv=3),
    "in a bagging": lambda model: BaggingClassifier(model, n_estimators=3, random_state=0),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("cross_validated", [False, True], ids=["LogisticRegression", "LogisticRegressionCV"])
@pytest.mark.parametrize("place", SCHEME_PLACES)
def test_a_newton_cholesky_logistic_regression_gives_the_softmax_of_its_decisions(place, cross_validated,
                                                                                    input_type):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(300, 4))
    y = np.digitize(X[:, 0] + X[:, 1] + 0.5 * rng.normal(size=300), [-0.7, 0.7])
    bundle = GroveBundleClassifier(base_ensemble=SCHEME_PLACES[place](cholesky(cross_validated))).fit(X, y)
    # far enough out that the logistics of two classes round to 1
    Z = (rng.normal(size=(1000, 4)) * 50).astype(FLOATING[input_type])
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# --------------------------------------------------------------------------------------------------------------
# SVMs: libsvm computes in double whatever the input, where onnxruntime's SVM kernels compute in float32
# --------------------------------------------------------------------------------------------------------------

# Roundings of the sums of absolute terms (the kernel's dot product, then the decision's sum over the support
# vectors), in which both sides lie from the exact value; measured, the graph lies within 0.8 of them.
SVM_UNITS = 4


def svm_data(input_type, classes):
    """400 training rows of 6 features, two of them a thousand times larger, and 2,000 fresh ones, a quarter ten
    times outside the training range, in `input_type` (integers are the values times 100); the target from
    x0 + x1 / 1000, or `classes` classes cut from it."""
    rng = np.random.default_rng(5)
    scale = np.array([1.0, 1e3, 1.0, 1.0, 1e3, 1.0])
    X, Z = rng.normal(size=(400, 6)) * scale, rng.normal(size=(2000, 6)) * scale
    Z[:500] *= 10
    target = X[:, 0] + X[:, 1] / 1e3 + 0.3 * rng.normal(size=400)
    y = np.digitize(target, np.quantile(target, np.linspace(0, 1, classes + 1)[1:-1])) * 3 + 1 if classes else target
    dtype = INPUT_TYPES[input_type]
    if np.issubdtype(dtype, np.integer):
        X, Z = np.round(X * 100), np.round(Z * 100)
    return X.astype(dtype), y, Z.astype(dtype)


def svm_read(model, Z):
    """The SVM of the model, what it reads of Z and the sums of the absolute terms of those values (the same
    but where another model computed them): the last step of a pipeline, the final model of a stacking."""
    if isinstance(model, StackingRegressor):
        terms = np.column_stack([absolute_terms(member, Z.astype(np.float64)) for member in model.estimators_])
        return model.final_estimator_, model.transform(Z), terms
    if hasattr(model, "steps"):
        read = model[:-1].transform(Z).astype(np.float64)
        return model[-1], read, np.abs(read)
    return model, Z.astype(np.float64), np.abs(Z.astype(np.float64))


def raw_decisions(svm, X):
    """libsvm's decision values, one a pair of classes in its order, or a regressor's value, [N, pairs]."""
    if not hasattr(svm, "classes_"):
        return svm.predict(X)[:, None]
    pairs = copy.copy(svm)
    pairs.decision_function_shape = "ovo"
    decisions = pairs.decision_function(X)
    return -decisions[:, None] if decisions.ndim == 1 else decisions  # scikit-learn turns two classes' sign


def decision_terms(svm, X, terms):
    """Per row and pair (a regressor's one value), the sum of the absolute terms of its decision, each kernel
    value's weighed by how far the roundings of its own terms move it: a polynomial's degree times its base's
    terms to the degree, an rbf kernel value times its exponent's terms, a sigmoid's argument's terms."""
    vectors = np.abs(svm.support_vectors_)
    if svm.kernel == "rbf":
        apart = np.abs(X[:, None, :] - svm.support_vectors_) + (terms - np.abs(X))[:, None, :]
        kernel = np.exp(-svm._gamma * ((X[:, None, :] - svm.support_vectors_) ** 2).sum(axis=2))
        reach = kernel * (1 + svm._gamma * (apart ** 2).sum(axis=2))
    else:
        reach = terms @ vectors.T
        if svm.kernel == "poly":
            reach = (svm.degree + 1) * (svm._gamma * reach + abs(svm.coef0)) ** svm.degree
        elif svm.kernel == "sigmoid":
            reach = svm._gamma * reach + abs(svm.coef0) + 1
    weights = np.abs(svm._dual_coef_)
    if not hasattr(svm, "classes_"):
        return reach @ weights.T + np.abs(svm._intercept_)
    starts = np.concatenate([[0], np.cumsum(svm._n_support)])
    pairs = [(i, j) for i in range(len(svm.classes_)) for j in range(i + 1, len(svm.classes_))]
    sums = [(reach[:, starts[i]:starts[i + 1]] @ weights[j - 1, starts[i]:starts[i + 1]]
             + reach[:, starts[j]:starts[j + 1]] @ weights[i, starts[j]:starts[j + 1]]) for i, j in pairs]
    return np.column_stack(sums) + np.abs(svm._intercept_)


def assert_libsvm_s(bundle, Z, outputs):
    """Python's labels, but where a pair's decision lies within its bound of 0 (on at most 1% of the rows);
    values, decision functions and probabilities within SVM_UNITS double roundings of the sums of the absolute
    terms, carried through scikit-learn's one-vs-rest sums, Platt's sigmoid and its coupling (at most the
    number of classes times what moves a pair's probability), and the rounding of a float32 output."""
    eps = np.finfo(np.float64).eps
    svm, X, terms = svm_read(bundle.base_ensemble_fitted_, Z)
    bounds = SVM_UNITS * eps * decision_terms(svm, X, terms)
    decisions = raw_decisions(svm, X)
    assert outputs[0].shape == (len(Z),) if hasattr(svm, "classes_") else (len(Z), 1)
    rounded = np.finfo(outputs[-1].dtype).eps  # the output's own rounding, float32 on float32 input
    if not hasattr(svm, "classes_"):
        expected = bundle.predict(Z)
        assert outputs[0].dtype == rounded.dtype
        apart = np.abs(outputs[0][:, 0] - expected)
        beyond = apart > bounds[:, 0] + rounded * np.abs(expected)
        assert not beyond.any(), f"{beyond.sum()} values beyond the bound, e.g. {apart[beyond][:3]}"
        return
    expected = bundle.predict(Z)
    near = (np.abs(decisions) <= bounds).any(axis=1)
    assert near.mean() <= 0.01, f"{near.sum()} rows near a tie"
    off = outputs[0] != expected
    assert outputs[0].dtype == expected.dtype and not (off & ~near).any(), \
        f"{(off & ~near).sum()} labels off away from a tie, e.g. {outputs[0][off & ~near][:3]} for " \
        f"{expected[off & ~near][:3]}"
    if svm.probability:
        got, python_s = outputs[1], bundle.predict_proba(Z)
        pair_bounds = np.abs(svm.probA_) / 4 * bounds + SVM_UNITS * eps
        limit = len(svm.classes_) * pair_bounds.max(axis=1)
    else:
        got, python_s = outputs[1], svm.decision_function(X)
        if python_s.ndim == 1:  # skl2onnx's [d, -d]
            got, python_s = outputs[1], np.column_stack([python_s, -python_s])
        limit = bounds.sum(axis=1)
    assert got.shape == python_s.shape
    apart = np.abs(got - python_s).max(axis=1)
    beyond = (apart > limit + rounded * np.abs(python_s).max(axis=1)) & ~near
    assert not beyond.any(), f"{beyond.sum()} rows beyond the bound, e.g. {apart[beyond][:3]} > {limit[beyond][:3]}"


# (the model, its number of classes or None for values, the input type)
SVM_CASES = {
    "poly SVR on large float32 values": (lambda: SVR(kernel="poly", gamma="auto", max_iter=3000), None, "float"),
    "poly SVR on large double values": (lambda: SVR(kernel="poly", gamma="auto", max_iter=3000), None, "double"),
    "poly NuSVC ovo on large float32 values": (lambda: NuSVC(
        kernel="poly", nu=0.05, decision_function_shape="ovo", class_weight="balanced", max_iter=3000), 5, "float"),
    "rbf SVC on double input": (lambda: SVC(C=10), 4, "double"),
    "rbf SVC on two classes of double input": (lambda: SVC(C=10), 2, "double"),
    "sigmoid NuSVC in a pipeline on int32": (lambda: make_pipeline("passthrough", NuSVC(
        kernel="sigmoid", gamma=1e-5, nu=0.05, class_weight="balanced", max_iter=3000)), 5, "int32"),
    "rbf SVC probability=True on int64": (lambda: SVC(probability=True, random_state=0), 3, "int64"),
    "linear SVC probability=True on two classes of float32": (lambda: SVC(
        kernel="linear", probability=True, max_iter=3000, random_state=0), 2, "float"),
    **{f"poly SVR as a stacking's final model on {input_type}": (lambda: StackingRegressor(
        [("ridge", Ridge()), ("lasso", Lasso(alpha=0.1))], cv=2,
        final_estimator=SVR(kernel="poly", gamma="auto", C=0.1, epsilon=0.5, max_iter=3000)), None, input_type)
       for input_type in ("double", "int32")},
    # its value is its intercept alone, where the rbf graph reshaped its [N, 0] kernel values
    **{f"rbf SVR without support vectors on {input_type}": (lambda: SVR(epsilon=100), None, input_type)
       for input_type in ("float", "double")}}


@pytest.mark.parametrize("name", SVM_CASES)
def test_svms_compute_in_double_as_libsvm(name):
    make, classes, input_type = SVM_CASES[name]
    X, y, Z = svm_data(input_type, classes)
    bundle = (GroveBundleClassifier if classes else GroveBundleRegressor)(base_ensemble=make()).fit(X, y)
    assert_libsvm_s(bundle, Z, run(converted(bundle, Z), Z))


# Models whose predict gives double values on float32 input: an SVR's, which the graph computes in double, and
# those of an SGDRegressor's and a PassiveAggressiveRegressor's float32 coefficients, whose products numpy adds to
# their double intercepts in double
DOUBLE_VALUES = {
    "SVR": lambda: SVR(kernel="linear"),
    "SGDRegressor": lambda: SGDRegressor(random_state=0),
    "PassiveAggressiveRegressor": lambda: PassiveAggressiveRegressor(random_state=0),
}
# Where two such models' intercepts are moved: Python averages their double values to 3e38 or 2.5e38, which float32
# holds, where a float32 value of 5e38 or their float32 sum is inf; and values of 3e7 cancel to a few units, which
# float32 rounds by up to 2 there; a stacking's final model reads them in double, LinearSVR's too (liblinear fits its
# coefficients in double)
MOVES = {"to 5e38 and 1e38": (5e38, 1e38), "to 3e38 and 2e38": (3e38, 2e38), "by 3e7 and -3e7": (3e7, -3e7)}
AVERAGES_AND_STACKINGS = {
    "a bagging": lambda make: BaggingRegressor(make(), n_estimators=2, random_state=0),
    "a vote": lambda make: VotingRegressor([("first", make()), ("second", make())]),
    "a bagging of pipelines": lambda make: BaggingRegressor(make_pipeline(StandardScaler(), make()), n_estimators=2,
                                                            random_state=0),
    "a stacking": lambda make: StackingRegressor([("first", make()), ("second", make())],
                                                 final_estimator=LinearRegression()),
    "a stacking under a LinearSVR": lambda make: StackingRegressor([("first", make()), ("second", make())],
                                                                   final_estimator=LinearSVR(random_state=0)),
}


@pytest.mark.parametrize("move", MOVES)
@pytest.mark.parametrize("member", DOUBLE_VALUES)
@pytest.mark.parametrize("place", AVERAGES_AND_STACKINGS)
def test_double_values_on_float32_input_average_and_stack_as_python_s(place, member, move):
    rng = np.random.default_rng(0)
    X, Z = rng.normal(size=(100, 2)).astype(np.float32), rng.normal(size=(50, 2)).astype(np.float32)
    model = AVERAGES_AND_STACKINGS[place](DOUBLE_VALUES[member])
    bundle = GroveBundleRegressor(base_ensemble=model).fit(X, X[:, 0] - X[:, 1])
    for fitted_member, shift in zip(bundle.base_ensemble_fitted_.estimators_, MOVES[move]):
        last = fitted_member[-1] if isinstance(fitted_member, Pipeline) else fitted_member
        if hasattr(last, "_intercept_"):
            last._intercept_ += shift
        last.intercept_ += shift
    python_s = bundle.predict(Z)
    assert python_s.dtype == np.float64 and np.isfinite(python_s.astype(np.float32)).all()
    magnitude = np.abs(python_s).max()
    assert magnitude > 2e38 or magnitude < 10
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), max(1.0, magnitude))


def one_tree_xgboost(depth=2):
    # one tree: XGBoost's base + leaf is the graph's leaf + base, to the last bit
    return XGBRegressor(n_estimators=1, max_depth=depth, n_jobs=1, random_state=0)


# Python's average of float32 values: numpy adds and divides them in float32 where every model gives float32, by
# weights or beside a model of double values in double
FLOAT32_AVERAGES = {
    "a bagging of XGBoost": lambda: BaggingRegressor(one_tree_xgboost(), n_estimators=5, random_state=0),
    "a bagging of baggings": lambda: BaggingRegressor(BaggingRegressor(one_tree_xgboost(), n_estimators=3,
                                                                       random_state=0), n_estimators=2, random_state=1),
    "a vote of XGBoost": lambda: VotingRegressor([("a", one_tree_xgboost()), ("b", one_tree_xgboost(3)),
                                                  ("c", one_tree_xgboost().set_params(learning_rate=0.5))]),
    "a bagging of ridges": lambda: BaggingRegressor(Ridge(), n_estimators=5, random_state=0),
    "a weighted vote": lambda: VotingRegressor([("a", one_tree_xgboost()), ("b", one_tree_xgboost(3))],
                                               weights=[1, 2]),
    "a vote beside a ridge": lambda: VotingRegressor([("a", one_tree_xgboost()), ("b", Ridge())]),
}


@pytest.mark.parametrize("input_type", ["float", "double", "int32"])
@pytest.mark.parametrize("name", FLOAT32_AVERAGES)
def test_an_average_of_float32_values_is_numpy_s(name, input_type):
    # values near 1e6, where a float32 ulp is 0.0625: the double average of five members lay an ulp from Python's
    # on 47 to 300 of 300 rows
    rng = np.random.default_rng(0)
    X, Z = (rng.normal(size=(200, 3)) * 3, rng.normal(size=(300, 3)) * 3)
    dtype = INPUT_TYPES[input_type]
    bundle = GroveBundleRegressor(base_ensemble=FLOAT32_AVERAGES[name]()).fit(X.astype(dtype),
                                                                              1e6 + 1e3 * X[:, 0] + X[:, 1])
    Z = Z.astype(dtype)
    values = run(converted(bundle, Z), Z)[0][:, 0]
    np.testing.assert_array_equal(values, bundle.predict(Z).astype(values.dtype))


def twin_classes():
    """Two classes on the same two bool points and a third apart, and the four bool rows: the twins' pair sums
    terms that cancel, to exactly 0 in libsvm's order, which Python's vote gives the first of the two."""
    X = np.array([[1, 1], [1, 0]] * 2 + [[0, 1], [0, 0]], dtype=bool)
    return X, np.array([0, 0, 1, 1, 2, 2]), np.array([[1, 1], [1, 0], [0, 1], [0, 0]], dtype=bool)


@pytest.mark.parametrize("kernel, shape", [("rbf", "ovo"), ("poly", "ovo"), ("poly", "ovr"), ("sigmoid", "ovo"),
                                           ("sigmoid", "ovr")])
def test_a_pair_whose_terms_cancel_votes_as_in_python(kernel, shape):
    X, y, Z = twin_classes()
    bundle = GroveBundleClassifier(base_ensemble=SVC(kernel=kernel, C=0.1, decision_function_shape=shape)).fit(X, y)
    label, decisions = run(converted(bundle, Z), Z)
    python_s = bundle.base_ensemble_fitted_.decision_function(Z)
    np.testing.assert_array_equal(label, bundle.predict(Z))
    np.testing.assert_array_equal(np.sign(decisions), np.sign(python_s))
    np.testing.assert_allclose(decisions, python_s, rtol=0, atol=1e-12)


# One bool feature, five classes: with gamma="auto" the rbf kernel of a row 1 from a support vector is exp(-1),
# which onnxruntime's Exp rounds one ulp below the C library's, moving pair (1, 2)'s decision of -4e-16 to the
# other side on every row of True
BOOL_CLASSES = (np.array([1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1],
                         dtype=bool)[:, None],
                np.array([-6, 10, 7, 10, 10, 16, 7, 16, 10, 10, 7, 10, 7, 7, 7, 7, 10, -6, 0, 10, 16, 7, 7, 7, 7, 7,
                          0, 16, 16, 10], dtype=np.float64))


@pytest.mark.parametrize("kernel", ["rbf", "sigmoid"])
@pytest.mark.parametrize("place", ["bare", "in a pipeline"])
def test_an_svm_on_bool_input_takes_the_c_library_s_kernel_values(place, kernel):
    X, y = BOOL_CLASSES
    svm = SVC(kernel=kernel, C=10.0, class_weight="balanced", gamma="auto", max_iter=3000)
    bundle = GroveBundleClassifier(base_ensemble=svm if place == "bare" else make_pipeline("passthrough", svm))
    bundle.fit(X, y)
    Z = np.array([[False], [True]])
    label, decisions = run(converted(bundle, Z), Z)
    np.testing.assert_array_equal(label, bundle.predict(Z))
    np.testing.assert_array_equal(decisions, bundle.base_ensemble_fitted_.decision_function(Z))


# --------------------------------------------------------------------------------------------------------------
# Naive Bayes computed in double on float32 input, as scikit-learn computes it
# --------------------------------------------------------------------------------------------------------------

def constant_column_data(classes):
    """Column 1 constant at fit, whose variance is then GaussianNB's epsilon alone; fresh rows with other values
    there, whose log-likelihoods are then of the order of 1e10."""
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(size=300), np.full(300, 7.25)]).astype(np.float32)
    Z = np.column_stack([rng.normal(size=600), np.resize([7.25, 0.0, 1.0, 7.2500005, -1e3, 7.0], 600)])
    return X, np.digitize(X[:, 0], [-0.5, 0.5][:classes - 1]), Z.astype(np.float32)


GAUSSIAN_NB = {
    "bare": GaussianNB,
    "after a scaler": lambda: make_pipeline(MaxAbsScaler(), GaussianNB()),
    "in a soft vote": lambda: VotingClassifier([("nb", GaussianNB()), ("lr", LogisticRegression())], voting="soft"),
    "in a bagging": lambda: BaggingClassifier(GaussianNB(), n_estimators=3, random_state=0),
}


@pytest.mark.parametrize("classes", [2, 3])
@pytest.mark.parametrize("name", list(GAUSSIAN_NB))
def test_gaussian_nb_on_float32_computes_its_log_likelihoods_in_double(name, classes):
    X, y, Z = constant_column_data(classes)
    bundle = GroveBundleClassifier(base_ensemble=GAUSSIAN_NB[name]()).fit(X, y)
    label, proba = run(converted(bundle, Z), Z)
    np.testing.assert_array_equal(label, bundle.predict(Z))
    assert proba.dtype == np.float32
    np.testing.assert_allclose(proba, bundle.predict_proba(Z), rtol=0, atol=1e-6)


# fitted on zeros alone, every class's log-likelihood is the same, of the order of 1e8 on fresh rows of 1e8: Python
# normalises them to 0.5 each in double, skl2onnx's float32 graph to 1 each
@pytest.mark.parametrize("model", [BernoulliNB, ComplementNB, MultinomialNB], ids=lambda model: model.__name__)
def test_naive_bayes_of_counts_on_float32_computes_in_double(model):
    bundle = GroveBundleClassifier(base_ensemble=model()).fit(np.zeros((30, 3)), np.repeat(["ash", "birch"], [27, 3]))
    Z = (np.random.default_rng(0).normal(size=(200, 3)) * [1e8, 100, 1e-11]).astype(np.float32)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


ZERO_VARIANCE = {
    "bare": lambda: GaussianNB(var_smoothing=0.0),
    "in a hard vote": lambda: VotingClassifier([("nb", GaussianNB(var_smoothing=0.0)), ("tree", tree()),
                                                ("stump", DecisionTreeClassifier(max_depth=1))], voting="hard"),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("place", ZERO_VARIANCE)
def test_gaussian_nb_labels_a_class_of_zero_variance_by_numpy_s_first_nan(place, dtype):
    # the second class holds one value, and no variance smooths it: its log-likelihood is NaN on every row, which
    # numpy's arg-max takes, where onnxruntime's ArgMax passes over it
    rng = np.random.default_rng(0)
    X = np.concatenate([rng.normal(size=20) * 5, np.full(20, 2.0)])[:, None].astype(dtype)
    bundle = GroveBundleClassifier(base_ensemble=ZERO_VARIANCE[place]()).fit(X, np.repeat(["ash", "birch"], 20))
    Z = (rng.normal(size=(200, 1)) * 5).astype(dtype)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def test_bernoulli_nb_without_binarize_labels_a_nan_class_by_numpy_s_first_nan():
    # read as they are, the second class's negative values count below 0: its log-probability is NaN, which numpy's
    # arg-max takes on every row, where onnxruntime's ArgMax passes over it
    rng = np.random.default_rng(0)
    X = np.concatenate([np.abs(rng.normal(size=20)), -np.abs(rng.normal(size=20))])[:, None].astype(np.float32)
    bundle = GroveBundleClassifier(base_ensemble=BernoulliNB(binarize=None)).fit(X, np.repeat(["ash", "birch"], 20))
    Z = rng.normal(size=(200, 1)).astype(np.float32)
    assert (bundle.predict(Z) == "birch").all()
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


@pytest.mark.parametrize("dtype", [np.bool_, np.int32, np.float32, np.float64])
def test_a_bagging_labels_a_nan_average_by_numpy_s_first_nan(dtype):
    # a pipeline takes no sample weights, so the bagging fits each on the rows it draws; fitted on a constant column,
    # each GaussianNB decides NaN for the classes it saw, and none saw the rare first class: every row averages to
    # [0, NaN, NaN], which numpy's arg-max labels by the second class
    X, y = np.zeros((40, 1), dtype), np.repeat(["ash", "birch", "cedar"], [1, 20, 19])
    bagging = BaggingClassifier(make_pipeline(GaussianNB()), n_estimators=3, max_samples=0.1, random_state=1)
    bundle = GroveBundleClassifier(base_ensemble=bagging).fit(X, y)
    Z = np.resize([0, 1], (50, 1)).astype(dtype)
    assert (bundle.predict(Z) == "birch").all()
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


@functools.cache
def rare_first_class_data():
    """Column 0 constant at fit, the first class of 3 rows only, which a bagging's small draws leave out; fresh
    rows off the constant, whose terms there sum to 1e14 beside the few units that tell the classes apart, and a
    quarter of them a hundred times outside the training range, where every class's log-likelihood lies below
    -745."""
    rng = np.random.default_rng(0)
    X = np.column_stack([np.full(400, 7.0), rng.normal(size=(400, 2))])
    y = np.digitize(X[:, 1], [-0.5, 0.5]) + 1
    y[np.argsort(X[:, 2])[-3:]] = 0
    Z = np.column_stack([np.resize([7.0, 8.0, -300.0, 6.0], 2000), rng.normal(size=(2000, 2)) * 3])
    Z[:500, 1:] *= 100
    return X, np.array([-5, 3, 7, 11])[y], Z


def test_gaussian_nb_s_likeliest_class_keeps_what_the_others_take_as_python():
    # the others' share s of 1e-26 to 1e-10 beside log-likelihoods of -14 to -27: scipy adds log1p(s) to the
    # largest, where log(1 + s) rounded the likeliest class's probability otherwise on 21 of 2,000 rows (1 on 4 of
    # them where Python's lies below it), which a soft vote's tie of two classes turns
    X = np.r_[np.linspace(-1, 1, 50), np.linspace(9, 11, 50)][:, None]
    bundle = GroveBundleClassifier(base_ensemble=GaussianNB()).fit(X, np.arange(100) >= 50)
    Z = np.linspace(3.0, 4.2, 2000)[:, None]
    probabilities, python_s = run(converted(bundle, Z), Z)[1], bundle.predict_proba(Z)
    rows, likeliest = np.arange(len(Z)), python_s.argmax(axis=1)
    np.testing.assert_array_equal(probabilities[rows, likeliest], python_s[rows, likeliest])


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
def test_gaussian_nb_in_a_bagging_sums_and_normalises_as_python(dtype):
    X, y, Z = rare_first_class_data()
    if dtype == np.int64:
        X, Z = np.round(X * 100), np.round(Z * 100)
    bagging = BaggingClassifier(GaussianNB(), n_estimators=6, max_samples=0.1, random_state=0)
    bundle = GroveBundleClassifier(base_ensemble=bagging).fit(X.astype(dtype), y)
    assert all(model.class_count_[0] == 0 for model in bundle.base_ensemble_fitted_.estimators_)
    Z = Z.astype(dtype)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
def test_a_network_of_one_class_in_a_bagging_gives_its_column_as_python(dtype):
    # fitted on one class, scikit-learn's MLPClassifier gives 1 - p in that class's column for its output's p; in a
    # pipeline, which takes no sample weights, a bagging fits it on its draw's rows alone
    rng = np.random.default_rng(0)
    X, Z = rng.normal(size=(30, 2)) * 10, rng.normal(size=(200, 2)) * 10
    network = make_pipeline(MLPClassifier(solver="lbfgs", hidden_layer_sizes=(4,), max_iter=50, random_state=0))
    bagging = BaggingClassifier(network, n_estimators=4, max_samples=3, bootstrap=False, random_state=0)
    bundle = GroveBundleClassifier(base_ensemble=bagging).fit(X.astype(dtype), np.repeat([1.0, 12.0], [24, 6]))
    assert any(len(model.classes_) == 1 for model in bundle.base_ensemble_fitted_.estimators_)
    Z = Z.astype(dtype)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def test_a_soft_vote_averages_the_double_probabilities_of_gaussian_nb_on_float32():
    """The priors alone decide (every class holds the same rows): [1e-12, 1 - 1e-12, 0] and [0, 0, 1] average to
    a last class ahead by 5e-13, which float32 probabilities would tie with the second."""
    x = np.random.default_rng(0).normal(size=(100, 2))
    X, Z = np.vstack([x, x, x]).astype(np.float32), x[::-1].astype(np.float32)
    vote = VotingClassifier([("a", GaussianNB(priors=[1e-12, 1 - 1e-12, 0.0])),
                             ("b", GaussianNB(priors=[0.0, 0.0, 1.0]))], voting="soft")
    bundle = GroveBundleClassifier(base_ensemble=vote).fit(X, np.repeat([3, 7, 11], 100))
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# --------------------------------------------------------------------------------------------------------------
# CategoricalNB on a double graph: its log-probabilities looked up and added in double, as scikit-learn adds them
# --------------------------------------------------------------------------------------------------------------

def categories(X, dtype):
    """Signs as bools, or magnitudes as the categories 0 to 3."""
    return X > 0 if dtype == np.bool_ else np.minimum(np.abs(X) * 2, 3).astype(dtype)


CATEGORICAL_NB = {
    "bare": CategoricalNB,
    "after MinMaxScaler": lambda: make_pipeline(MinMaxScaler(clip=True), CategoricalNB(alpha=0.1)),
    "after VarianceThreshold": lambda: make_pipeline(VarianceThreshold(0.1), CategoricalNB(alpha=0.1)),
}


@pytest.mark.parametrize("dtype", [np.bool_, np.int64])
@pytest.mark.parametrize("name", CATEGORICAL_NB)
def test_categorical_nb_adds_its_log_probabilities_in_double(name, dtype):
    X, classes, _, Z = walk_data()
    bundle = GroveBundleClassifier(base_ensemble=CATEGORICAL_NB[name]()).fit(categories(X, dtype),
                                                                              np.asarray(CLASSES)[classes])
    assert_predictions_as_python_s(bundle, categories(Z, dtype))


# --------------------------------------------------------------------------------------------------------------
# A linear classifier of two classes labels by its decision's sign where its probabilities tie at [0.5, 0.5]
# --------------------------------------------------------------------------------------------------------------

def sgd(loss):
    return SGDClassifier(loss=loss, fit_intercept=False, random_state=0)


def final_reading_rows_alone(stacking):
    """The final model's weights of its members' probabilities set to 0: it decides on the rows passed through."""
    stacking.final_estimator_.coef_[:, :-stacking.n_features_in_] = 0.0


# the model around the linear classifier, a mend of the fitted model, and that classifier in it
AROUND_A_TIE = {
    "itself": (lambda make: make(), None, lambda model: model),
    "a pipeline's step": (lambda make: make_pipeline(MaxAbsScaler(), make()), None, lambda model: model[-1]),
    "a stacking's final model": (
        lambda make: StackingClassifier([("tree", tree())], final_estimator=make(), passthrough=True, cv=3),
        final_reading_rows_alone, lambda model: model.final_estimator_),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("place", AROUND_A_TIE)
@pytest.mark.parametrize("loss", ["log_loss", "modified_huber"])
def test_a_two_class_sgd_classifier_labels_its_probabilities_tie_by_its_decision_s_sign(loss, place, dtype):
    # rows of 0 and +-1e-20 where it weighs a column most: decisions of 0 and +-1e-20 times that weight give
    # probabilities of exactly [0.5, 0.5], where its predict takes the decision's sign; the graph took the first
    make, mend, classifier_of = AROUND_A_TIE[place]
    X, y, rng = vote_data(2)
    bundle = GroveBundleClassifier(base_ensemble=make(functools.partial(sgd, loss))).fit(X.astype(dtype), y)
    if mend:
        mend(bundle.base_ensemble_fitted_)
    weights = classifier_of(bundle.base_ensemble_fitted_).coef_.ravel()
    Z = np.zeros((999, 4), dtype)
    Z[:, np.argmax(np.abs(weights[-4:]))] = np.repeat([-1e-20, 0.0, 1e-20], 333)
    assert (bundle.predict_proba(Z) == 0.5).all() and len(np.unique(bundle.predict(Z))) == 2
    outputs = run(converted(bundle, Z), Z)
    np.testing.assert_array_equal(outputs[0], bundle.predict(Z))
    assert_python_s_predictions(bundle, Z, outputs)


# --------------------------------------------------------------------------------------------------------------
# A hard vote labels a logistic regression by its decision values, whose softmax ties where they are 1e-23 (of two
# classes, whose probabilities are [0.5, 0.5] at a decision of 1e-20, by its own label), and adds its weights in double
# --------------------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
@pytest.mark.parametrize("make", [lambda: LogisticRegression(C=1e-30),
                                  lambda: LogisticRegressionCV(Cs=3, cv=2, class_weight="balanced", max_iter=50)],
                         ids=["LogisticRegression", "LogisticRegressionCV"])
def test_a_hard_vote_labels_a_logistic_regression_by_its_decisions(make, dtype):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(300, 2)) * 1e12
    Z = np.vstack([np.zeros((20, 2)), rng.normal(size=(100, 2)) * 1e12]).astype(dtype)
    vote = VotingClassifier([("lr", make()), ("nb", GaussianNB()), ("tree", DecisionTreeClassifier(max_depth=2))],
                            voting="hard")
    with warnings.catch_warnings():  # the cross-validated fit may stop short of converging
        warnings.simplefilter("ignore")
        bundle = GroveBundleClassifier(base_ensemble=vote).fit(X.astype(dtype),
                                                               np.array(CLASSES[:3])[np.digitize(X[:, 0], [-5e11, 5e11])])
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def vote_data(classes):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(300, 4))
    y = np.digitize(X[:, 0] + X[:, 1] + 0.5 * rng.normal(size=300), [-0.7, 0.7][:classes - 1])
    return X, y, rng


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_a_hard_vote_s_two_class_logistic_regression_votes_by_its_decision_s_sign(dtype):
    # decisions of +-1e-20 give probabilities of exactly [0.5, 0.5], where its predict takes the decision's sign
    X, y, rng = vote_data(2)
    Z = np.zeros((1000, 4))
    Z[:, 0] = rng.choice([-1e-20, 1e-20], size=1000)
    vote = VotingClassifier([("lr", LogisticRegression(fit_intercept=False)), ("tree", tree()),
                             ("bayes", GaussianNB())], voting="hard")
    bundle = GroveBundleClassifier(base_ensemble=vote).fit(X.astype(dtype), y)
    Z = Z.astype(dtype)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# A hard vote alone, and as a hard vote's member (a pipeline's last step there too), which the outer vote reads by
# the label np.bincount gives it: its shares, the counts over the sum of its weights, rank the classes in reverse
# where that sum is below 0 and are NaN where it is 0 (317 to 320 of 1,000 labels of the outer vote off)
HARD_VOTE_PLACES = {
    "alone": lambda vote: vote,
    "in a hard vote": lambda vote: VotingClassifier([("vote", vote), ("tree", tree()), ("bayes", GaussianNB())],
                                                    voting="hard"),
    "scaled, in a hard vote of weights": lambda vote: VotingClassifier(
        [("vote", make_pipeline(StandardScaler(), vote)), ("tree", tree()), ("bayes", GaussianNB())],
        voting="hard", weights=[-1, 0.5, 0.2]),
}


@pytest.mark.parametrize("input_type", INPUT_TYPES)
@pytest.mark.parametrize("weights", [[0.5, 0.5, 1e-9], [1, 1, 1e-9], [0.1, 0.2, 0.3], [1, 0, 1e-9],
                                     [-1, -1, -1], [-1, -2, 0.5], [1, -1, 0], [-0.5, -0.5, 1e-9]], ids=str)
@pytest.mark.parametrize("place", HARD_VOTE_PLACES)
def test_a_hard_vote_adds_its_weights_in_double_as_numpy_s_bincount(place, weights, input_type):
    # float32 ties weights apart by less than its rounding, and 0.1 + 0.2 passes 0.3 in double only; bincount counts
    # up to the largest label voted, so that negative counts win over the classes past it (weights of -1: 347 of
    # 1,000 labels off where those classes counted 0)
    X, y, rng = vote_data(3)
    X, Z = as_input(X, input_type), as_input(rng.normal(size=(1000, 4)) * 2, input_type)
    vote = VotingClassifier([(f"tree{seed}", DecisionTreeClassifier(max_depth=3, max_features=2, random_state=seed))
                             for seed in range(3)], voting="hard", weights=weights)
    bundle = GroveBundleClassifier(base_ensemble=HARD_VOTE_PLACES[place](vote)).fit(X, y)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def near_one_members(seeds):
    return [(f"tree{seed}", DecisionTreeClassifier(max_depth=3, max_features=2, random_state=seed)) for seed in seeds]


# Hard votes of equal weights that float32 rounds to 1: four models, and two votes of two (a nested vote's label
# is its outer vote's member's)
NEAR_ONE_VOTES = {
    "of four models": lambda weight: VotingClassifier(
        [*near_one_members([0, 1]), ("bayes", GaussianNB()), ("lr", LogisticRegression())], voting="hard",
        weights=[weight] * 4),
    "of two votes": lambda weight: VotingClassifier(
        [("trees", VotingClassifier([*near_one_members([0]), ("bayes", GaussianNB())], voting="hard",
                                    weights=[weight] * 2)),
         ("more", VotingClassifier([*near_one_members([1]), ("lr", LogisticRegression())], voting="hard",
                                   weights=[weight] * 2))], voting="hard", weights=[weight] * 2),
}


@pytest.mark.parametrize("dtype", [np.bool_, np.int32, np.int64, np.float32, np.float64])
@pytest.mark.parametrize("weight", [1 + 1e-9, 1 - 1e-9, 1 + 2**-30], ids=str)
@pytest.mark.parametrize("vote", NEAR_ONE_VOTES)
def test_a_hard_vote_adds_equal_weights_that_float32_rounds_to_one(vote, weight, dtype):
    # equal weights tie two classes exactly in Python's bincount, on the first of them; onnxruntime's optimiser took
    # a product by a weight that float32 rounds to 1 for one, and dropped some of them, breaking the ties: labels
    # off, and a member's share off by 2**-31 or, where a nested vote's label moved, by half
    X, y, rng = vote_data(3)
    Z = rng.normal(size=(1000, 4)) * 2
    if dtype is np.bool_:
        # four bool columns leave 16 rows, on which models that follow the labels agree: labels at random split them
        X, Z, y = X > 0, Z > 0, rng.integers(3, size=len(y))
    else:
        X, Z = X.astype(dtype), Z.astype(dtype)
    bundle = GroveBundleClassifier(base_ensemble=NEAR_ONE_VOTES[vote](weight)).fit(X, y)
    labels = bundle.base_ensemble_fitted_.transform(Z).reshape(len(Z), -1)
    counts = np.sort([np.bincount(row, minlength=3) for row in labels], axis=1)
    assert (counts[:, -2] == counts[:, -1]).sum() >= 20
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_a_hard_vote_s_shares_are_its_weights_over_their_sum(dtype):
    # a share of 0.5 / (0.5 + 1e-9), which float32 rounds to 1, and of 1e-9 / (0.5 + 1e-9)
    X, y, rng = vote_data(3)
    Z = (rng.normal(size=(1000, 4)) * 2).astype(dtype)
    vote = VotingClassifier([("bayes", GaussianNB()), ("lr", LogisticRegression()), ("tree", tree())],
                            voting="hard", weights=[0.5, 1e-9, 0])
    bundle = GroveBundleClassifier(base_ensemble=vote).fit(X.astype(dtype), y)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# --------------------------------------------------------------------------------------------------------------
# Labels read in double, where Python's predict takes them: a boosting's models' votes, a hard vote's members',
# a stacking's final model's, and the probabilities a stacking hands a final model in double; float32 ties them
# or rounds them to 0
# --------------------------------------------------------------------------------------------------------------

def trees_within(model):
    if hasattr(model, "tree_"):
        return [model]
    return [tree for inner in model.estimators_ for tree in trees_within(inner)]


def leaves_a_rounding_apart(model):
    """Leaves of weighted rows whose first two classes lie a rounding apart, the second larger."""
    for tree in trees_within(model):
        tree.tree_.value[:] = 0.0
        tree.tree_.value[:, 0, :2] = [0.4999999999999999, 0.5]


def calibrated_to_a_half(vote):
    """Calibrators that give each class 0.5 within 2e-9, by the score: a = 1e-8 on scores of 0 to 1."""
    for fold in vote.estimators_[0].calibrated_classifiers_:
        for calibrator in fold.calibrators:
            calibrator.a_, calibrator.b_ = 1e-8, -0.5e-8


def decisions_near_zero(stacking):
    stacking.final_estimator_.coef_ *= 1e-9
    stacking.final_estimator_.intercept_ *= 1e-9


def classes_a_rounding_apart(linear):
    """A second class whose decisions lie 1e-9 from the first's, relative to them, where there are three."""
    if len(linear.classes_) > 2:
        linear.coef_[1], linear.intercept_[1] = linear.coef_[0] * (1 + 1e-9), linear.intercept_[0] * (1 + 1e-9)


def variances_narrowed(stacking):
    """Members' probabilities far below float32's smallest, which rounds them to 0, and a final decision of
    such terms alone with them."""
    for member in stacking.estimators_:
        member.var_ /= 20


# each model's one-vs-rest positive-class probabilities, by the number of classes: their normalised average ties
# the last two classes in double, and not in float32
POSITIVES_OF_MODELS = {2: [[1 / 6], [2 / 3], [2 / 3]], 3: [[0, 3 / 8, 1 / 2], [0, 5 / 8, 1 / 4], [0, 1 / 3, 3 / 5]]}


def positives_tied_on_average(bagging):
    for ovr, positives in zip(bagging.estimators_, POSITIVES_OF_MODELS[len(bagging.classes_)]):
        for model, positive in zip(ovr.estimators_, positives):
            model.tree_.value[:] = [1 - positive, positive]


def votes_in_a_cycle(ovo):
    """Each pair's models unanimous, with weights whose float32 sums round otherwise a pair (1.9999999, 2.0000002,
    1.9999998): Python's pair decisions are exactly 2 or -2. Of three classes, each wins one pair (0 beats 1, 1
    beats 2, 2 beats 0), and the confidences cancel to Python's exact tie."""
    pairs = itertools.combinations(range(len(ovo.classes_)), 2)
    for pair, boosting, weights in zip(pairs, ovo.estimators_, [[0.1, 0.2, 1.3], [0.3, 0.9, 0.45], [0.2, 0.7, 1.3]]):
        assert len(boosting.estimators_) == 3
        boosting.estimator_weights_[:] = weights
        for model in boosting.estimators_:
            model.tree_.value[:] = np.eye(2)[int(pair == (0, 2))]


# (the model, what brings its labels within float32's rounding of a tie once fitted)
TIED_IN_FLOAT32 = {
    "AdaBoostClassifier": (lambda: AdaBoostClassifier(n_estimators=3, random_state=0), leaves_a_rounding_apart),
    "BaggingClassifier of AdaBoostClassifier": (lambda: BaggingClassifier(
        AdaBoostClassifier(n_estimators=3, random_state=0), n_estimators=2, random_state=0), leaves_a_rounding_apart),
    "hard VotingClassifier of a calibration": (lambda: VotingClassifier(
        [("calibrated", CalibratedClassifierCV(tree(), cv=3))], voting="hard"), calibrated_to_a_half),
    "hard VotingClassifier of a bagging": (lambda: VotingClassifier(
        [("bagging", BaggingClassifier(tree(), n_estimators=3, random_state=0))], voting="hard"),
        leaves_a_rounding_apart),
    "StackingClassifier": (lambda: StackingClassifier([("tree", tree()), ("bayes", GaussianNB())],
                                                      final_estimator=LogisticRegression()), decisions_near_zero),
    "LinearSVC": (lambda: LinearSVC(random_state=0), classes_a_rounding_apart),
    "StackingClassifier of GaussianNB": (lambda: StackingClassifier(
        [("bayes", GaussianNB()), ("smoothed", GaussianNB(var_smoothing=1e-3))],
        final_estimator=LogisticRegression(fit_intercept=False)), variances_narrowed),
    "BaggingClassifier of OneVsRestClassifier": (lambda: BaggingClassifier(
        OneVsRestClassifier(tree()), n_estimators=3, random_state=0), positives_tied_on_average),
    "OneVsOneClassifier of AdaBoostClassifier": (lambda: OneVsOneClassifier(
        AdaBoostClassifier(n_estimators=3, random_state=0)), votes_in_a_cycle),
}


@pytest.mark.parametrize("classes", [2, 3])
@pytest.mark.parametrize("name", TIED_IN_FLOAT32)
def test_labels_tied_in_float32_are_read_in_double_as_python_reads_them(name, classes):
    make, tie = TIED_IN_FLOAT32[name]
    X, targets, _ = grid_data()
    Z = fresh_rows("float")
    bundle = GroveBundleClassifier(base_ensemble=make()).fit(X.astype(np.float32), targets[classes])
    tie(bundle.base_ensemble_fitted_)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


# A stacking's final model fits double coefficients on its members' double values, and Python computes it in double
# on float32 input: its coefficients scaled beyond what float32 holds
FINALS_IN_DOUBLE = {
    "Perceptron": lambda: Perceptron(random_state=0),
    "SGDClassifier": lambda: SGDClassifier(random_state=0),
}


@pytest.mark.parametrize("classes", [2, 3])
@pytest.mark.parametrize("final", FINALS_IN_DOUBLE)
def test_a_stacking_s_final_model_computes_in_double_beyond_float32(final, classes):
    X, targets, _ = grid_data()
    Z = fresh_rows("float")
    stacking = StackingClassifier([("tree", tree()), ("bayes", GaussianNB())], final_estimator=FINALS_IN_DOUBLE[final]())
    bundle = GroveBundleClassifier(base_ensemble=stacking).fit(X.astype(np.float32), targets[classes])
    fitted = bundle.base_ensemble_fitted_.final_estimator_
    fitted.coef_ *= 1e40
    fitted.intercept_ *= 1e40
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def test_a_stacking_s_final_ransac_reads_its_members_double_values_beyond_float32():
    # an SVR's values moved to 1e40, which float32 holds as inf, and the final model's coefficient on them scaled
    # down to match: Python's final values stay those of the fit
    rng = np.random.default_rng(0)
    X, Z = rng.normal(size=(100, 2)).astype(np.float32), rng.normal(size=(50, 2)).astype(np.float32)
    stacking = StackingRegressor([("svr", SVR(kernel="linear")), ("ridge", Ridge())],
                                 final_estimator=RANSACRegressor(random_state=0), cv=3)
    bundle = GroveBundleRegressor(base_ensemble=stacking).fit(X, X[:, 0] - X[:, 1])
    fitted = bundle.base_ensemble_fitted_
    svr = fitted.estimators_[0]
    svr._intercept_ += 1e40
    svr.intercept_ += 1e40
    fitted.final_estimator_.estimator_.coef_[0] *= 1e-40
    python_s = bundle.predict(Z)
    assert np.isfinite(python_s).all() and np.abs(python_s).max() < 10
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), 4.0)


# A stacking regressor's members agree to 1e-9 on a target linear in a column of 1e6, and its final BayesianRidge
# takes coefficients of 1e13 to 1e15 of opposite signs on them: Python adds their terms in double
STACKED_MEMBERS = {
    "quantile regressors": lambda: [("quantile", QuantileRegressor(alpha=0.0)),
                                    ("penalised", QuantileRegressor(alpha=0.1))],
    "a bagging's average": lambda: [("quantile", QuantileRegressor(alpha=0.0)), ("bagging", BaggingRegressor(
        QuantileRegressor(alpha=0.1), max_samples=0.2, n_estimators=4, random_state=0))],
}


@pytest.mark.parametrize("passthrough", [False, True])
@pytest.mark.parametrize("members", STACKED_MEMBERS)
def test_a_stacking_regressor_s_final_model_reads_its_members_double_values(members, passthrough):
    rng = np.random.default_rng(0)
    X = np.column_stack([np.full(400, 7.25), rng.normal(size=400) * 1e6]).astype(np.float32)
    Z = np.column_stack([np.full(200, 7.25), rng.normal(size=200) * 1e6]).astype(np.float32)
    stacking = StackingRegressor(STACKED_MEMBERS[members](), final_estimator=BayesianRidge(), cv=2,
                                 passthrough=passthrough)
    bundle = GroveBundleRegressor(base_ensemble=stacking).fit(X, 7250 + X[:, 1].astype(np.float64) / 1e3)
    fitted = bundle.base_ensemble_fitted_
    final = fitted.final_estimator_
    terms = np.abs(fitted.transform(Z)) @ np.abs(final.coef_) + abs(final.intercept_)
    python_s = bundle.predict(Z)
    got = run(converted(bundle, Z), Z)[0][:, 0]
    bound = 8 * np.finfo(np.float64).eps * terms + np.finfo(np.float32).eps * np.abs(python_s)
    assert (np.abs(got - python_s) <= bound).all(), np.abs(got - python_s).max()


# --------------------------------------------------------------------------------------------------------------
# A network whose weights are double (lbfgs fits them so) computed in double on float32 input, as scikit-learn
# multiplies the float32 rows up to double
# --------------------------------------------------------------------------------------------------------------

def network():
    return MLPRegressor(hidden_layer_sizes=(8,), solver="lbfgs", max_iter=50, random_state=0)


NETWORKS = {
    "bare": network,
    "in a vote": lambda: VotingRegressor([("mlp", network()), ("ridge", Ridge())]),
}


@pytest.mark.parametrize("name", list(NETWORKS))
def test_a_double_network_on_float32_computes_in_double(name):
    """A column of the order of 1e8, whose float32 products with the weights lose the digits of the hidden
    units' sums (measured: 475 of 1,000 rows beyond the ceiling)."""
    rng = np.random.default_rng(0)
    scale = np.array([3e8, 1.0, 1.0])
    X, Z = (rng.normal(size=(300, 3)) * scale).astype(np.float32), (rng.normal(size=(1000, 3)) * scale).astype(
        np.float32)
    y = X[:, 1] + X[:, 2]
    bundle = GroveBundleRegressor(base_ensemble=NETWORKS[name]()).fit(X, y)
    assert_predictions_as_python_s(bundle, Z, magnitude=float(np.abs(y).max()))


# --------------------------------------------------------------------------------------------------------------
# TheilSenRegressor computed in double on float32 input, as scikit-learn computes it
# --------------------------------------------------------------------------------------------------------------

def theil_sen():
    return TheilSenRegressor(max_subpopulation=100, random_state=98)


THEIL_SEN = {
    "bare": theil_sen,
    "in a stacking": lambda: StackingRegressor([("theil-sen", theil_sen()), ("ridge", Ridge())],
                                               final_estimator=LinearRegression(), cv=2),
    "in a bagging": lambda: BaggingRegressor(theil_sen(), n_estimators=2, random_state=0),
}


@pytest.mark.parametrize("name", list(THEIL_SEN))
def test_theil_sen_on_float32_sums_its_terms_in_double(name):
    # a constant column twice beside one of 1e-12: the fit centres no column and takes coefficients of -2.9e6 on
    # the copies and an intercept of 5.8e6, whose sum float32 leaves without a digit of the value
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 2))
    y = X[:, 0] + X[:, 1]
    X = np.column_stack([np.ones(200), X[:, 1] * 1e-12, np.ones(200)]).astype(np.float32)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bundle = GroveBundleRegressor(base_ensemble=THEIL_SEN[name]()).fit(X, y)
    assert_predictions_as_python_s(bundle, X, magnitude=np.abs(y).max())


# --------------------------------------------------------------------------------------------------------------
# Selectors: the kept columns gathered, column 0 alone included
# --------------------------------------------------------------------------------------------------------------

# x0 + x1 decides the classes and the values: with the other column reversed, which unties it from them,
# SelectKBest keeps the one column; with the other column constant, so does a variance threshold
SELECTORS = {
    "SelectKBest": lambda regressor: SelectKBest(f_regression if regressor else f_classif, k=1),
    "VarianceThreshold": lambda regressor: VarianceThreshold(),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
@pytest.mark.parametrize("labels", [CLASSES, None], ids=["classifier", "regressor"])
@pytest.mark.parametrize("kept", [0, 1])
@pytest.mark.parametrize("selector", list(SELECTORS))
def test_a_selector_keeping_one_column_gives_it(selector, kept, labels, dtype):
    X, classes, values, Z = walk_data()
    X, Z = X[:, :2].copy(), Z[:, :2].copy()
    X[:, 1 - kept] = 0.5 if selector == "VarianceThreshold" else X[::-1, 1 - kept]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = make_pipeline(SELECTORS[selector](labels is None), LogisticRegression() if labels else Ridge())
        bundle = (GroveBundleClassifier if labels else GroveBundleRegressor)(base_ensemble=model)
        bundle.fit(X.astype(dtype), np.asarray(labels)[classes] if labels else values)
    assert list(bundle.base_ensemble_fitted_[0].get_support(indices=True)) == [kept]
    Z = Z.astype(dtype)
    assert_predictions_as_python_s(bundle, Z, magnitude=4.0)


# --------------------------------------------------------------------------------------------------------------
# A sigmoid calibration: Python calibrates each fold's decision function, or its probabilities where it has none,
# in double, and normalises and averages them in order
# --------------------------------------------------------------------------------------------------------------

def calibration_data(classes, dtype, scales, seed, reach):
    """400 training rows of normal columns times `scales`, `classes` classes cut from the first with noise, and
    1,000 fresh rows up to 100 * `reach` times as far out, where the calibrated probabilities saturate; as
    `dtype` (integers truncated)."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(400, len(scales)))
    y = np.digitize(X[:, 0] + 0.5 * rng.normal(size=400), np.quantile(X[:, 0], np.linspace(0, 1, classes + 1)[1:-1]))
    Z = rng.normal(size=(1000, len(scales))) * np.resize([1, 10, 100], 1000)[:, None] * reach
    return (X * scales).astype(dtype), y, (Z * scales).astype(dtype)


def bagged(model):
    return BaggingClassifier(model, n_estimators=3, random_state=0)


# the calibration, its classes, input dtype, column scales, seed and reach of the data; float32 scores whose
# calibrated probabilities saturate and tie in float32, and models of trees without a decision function
CALIBRATIONS = {
    "RidgeClassifier, ensemble=False, on float32": (
        lambda: CalibratedClassifierCV(RidgeClassifier(alpha=10.0), cv=2, ensemble=False),
        5, np.float32, [1e-12, 1.0, 1e6], 0, 1000),
    "Perceptron on float32": (
        lambda: CalibratedClassifierCV(Perceptron(max_iter=20, random_state=0), cv=2), 5, np.float32, [1.0] * 3, 0, 1),
    # a third class within a rounding of two tied ones, which Python's order of additions decides
    "LogisticRegressionCV on int32": (
        lambda: CalibratedClassifierCV(LogisticRegressionCV(Cs=3, cv=2, max_iter=50), cv=2),
        7, np.int32, [1e4, 1e-10, 1e-10], 2, 1),
    "BaggingClassifier of OneVsRestClassifier of trees": (
        lambda: CalibratedClassifierCV(bagged(OneVsRestClassifier(ExtraTreeClassifier(max_depth=3, random_state=0))),
                                       cv=2), 3, np.int64, [100.0] * 3, 0, 1),
    "BaggingClassifier of ExtraTreesClassifier": (
        lambda: CalibratedClassifierCV(bagged(ExtraTreesClassifier(5, max_depth=3, random_state=0)), cv=2),
        3, np.float64, [1.0] * 3, 0, 1),
    # models with probabilities and a decision function, whose decision function Python calibrates
    "SVC probability=True on int64": (
        lambda: CalibratedClassifierCV(SVC(probability=True, random_state=0), cv=2), 3, np.int64, [100.0] * 3, 0, 1),
    "BaggingClassifier of sigmoid SVC probability=True on two classes of bool": (
        lambda: CalibratedClassifierCV(bagged(SVC(kernel="sigmoid", probability=True, random_state=0)), cv=2),
        2, bool, [1.0] * 3, 0, 1),
    "NuSVC probability=True on float32": (
        lambda: CalibratedClassifierCV(NuSVC(probability=True, random_state=0), cv=2), 3, np.float32, [1.0] * 3, 0, 1),
    # a pipeline: Python calibrates its last step's decision function, or its probabilities, after the steps
    # before it (skl2onnx's pipeline hands its last step probabilities: 951 of 1,000 labels off on two classes)
    "StandardScaler and SVC on two classes of float64": (
        lambda: CalibratedClassifierCV(make_pipeline(StandardScaler(), SVC()), cv=3), 2, np.float64, [1.0] * 3, 0, 1),
    "StandardScaler and SVC, ensemble=False, on four classes of float32": (
        lambda: CalibratedClassifierCV(make_pipeline(StandardScaler(), SVC()), cv=3, ensemble=False),
        4, np.float32, [1.0, 10.0, 0.1], 1, 1),
    "MinMaxScaler and a tree on two classes of float64": (
        lambda: CalibratedClassifierCV(make_pipeline(MinMaxScaler(), DecisionTreeClassifier(max_depth=4,
                                                                                            random_state=0)), cv=2),
        2, np.float64, [1.0] * 3, 0, 1),
    "SelectKBest and LogisticRegression on three classes of int64": (
        lambda: CalibratedClassifierCV(make_pipeline(SelectKBest(f_classif, k=2), LogisticRegression()), cv=3),
        3, np.int64, [100.0] * 3, 0, 1),
    "an imputer, RobustScaler and LogisticRegression, ensemble=False, on two classes of int32": (
        lambda: CalibratedClassifierCV(make_pipeline(SimpleImputer(missing_values=-1), RobustScaler(),
                                                     LogisticRegression()), cv=2, ensemble=False),
        2, np.int32, [100.0] * 3, 2, 1),
    "a nested pipeline and RidgeClassifier on three classes of float64": (
        lambda: CalibratedClassifierCV(make_pipeline(make_pipeline(MaxAbsScaler(), VarianceThreshold()),
                                                     RidgeClassifier()), cv=2), 3, np.float64, [1.0] * 3, 3, 1),
    "VarianceThreshold and GaussianNB on three classes of float32": (
        lambda: CalibratedClassifierCV(make_pipeline(VarianceThreshold(), GaussianNB()), cv=2),
        3, np.float32, [1.0] * 3, 0, 1),
    "StandardScaler and a forest, ensemble=False, on two classes of int64": (
        lambda: CalibratedClassifierCV(make_pipeline(StandardScaler(), RandomForestClassifier(
            5, max_depth=4, random_state=0)), cv=2, ensemble=False), 2, np.int64, [100.0] * 3, 1, 1),
}


# skl2onnx keeps the options that the calibration sets on its models apart from those of to_onnx where it is
# given none (calibrated probabilities of a logistic regression's on double: 410 of 1,000 labels off)
@pytest.mark.parametrize("given_options", [True, False], ids=["zipmap=False", "no options"])
@pytest.mark.parametrize("name", CALIBRATIONS)
def test_a_sigmoid_calibration_gives_python_s_probabilities(name, given_options):
    make, classes, dtype, scales, seed, reach = CALIBRATIONS[name]
    X, y, Z = calibration_data(classes, dtype, scales, seed, reach)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the cross-validated fits stop short of converging
        bundle = GroveBundleClassifier(base_ensemble=make()).fit(X, y)
    onx = converted(bundle, Z) if given_options else to_onnx(bundle, Z[:1], target_opset=OPSETS)
    assert_python_s_predictions(bundle, Z, run(onx, Z))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_a_bagging_averages_logistic_regressions_probabilities_as_python(dtype):
    """Each model reads one column; where the columns say opposite classes far out, their saturated
    probabilities average to 0.5 within 1e-10, which Python's double tells apart and float32 would tie, and
    where 1 - p is 1 - 2**-53 in Python, 1 in skl2onnx's double graph."""
    x = np.random.default_rng(0).normal(size=(300, 2))
    X = x.astype(dtype)
    t = np.linspace(20.0, 30.0, 400)
    Z = np.column_stack([np.concatenate([t, -t]), np.concatenate([-t, t]) * 1.01]).astype(dtype)
    bagging = BaggingClassifier(LogisticRegression(C=100.0), n_estimators=2, max_features=1, bootstrap=False,
                                random_state=1)
    bundle = GroveBundleClassifier(base_ensemble=bagging).fit(X, (x[:, 0] + x[:, 1] > 0).astype(int))
    assert sorted(f[0] for f in bundle.base_ensemble_fitted_.estimators_features_) == [0, 1]
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def filled(model):
    return make_pipeline(NumFill(), model)


# NumFill hands doubles on: Python's pipeline gives double probabilities on float32 input, which its soft vote or
# bagging averages; float32 ties the saturated ones of a one-vs-rest logistic regression far out
AFTER_NUMFILL = {
    "a soft vote": lambda: VotingClassifier(
        [("a", filled(liblinear())), ("b", filled(LogisticRegression(C=100.0, solver="liblinear")))], voting="soft"),
    "a bagging": lambda: BaggingClassifier(filled(liblinear()), n_estimators=3, random_state=0),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("place", AFTER_NUMFILL)
def test_an_average_of_pipelines_after_numfill_reads_their_double_probabilities(place, input_type):
    X, targets, Z = grid_data(input_type)
    Z = Z * FLOATING[input_type](100)
    bundle = GroveBundleClassifier(base_ensemble=AFTER_NUMFILL[place]()).fit(X, targets[3])
    assert all(model.predict_proba(Z).dtype == np.float64 for model in bundle.base_ensemble_fitted_.estimators_)
    assert_python_s_predictions(bundle, Z, run(converted(bundle, Z), Z))


def poisson():
    return PoissonRegressor(alpha=1e-6, max_iter=300)


# A regressor's pipeline after NumFill gives double values, which Python's vote, bagging or stacking reads: a log
# link's exp past float32's largest value, of which a share averages or stacks to a value float32 holds, where the
# pipeline's float32 output is inf (36 to 86 of 400 values inf)
REGRESSORS_AFTER_NUMFILL = {
    "a vote": lambda: VotingRegressor([("poisson", filled(poisson())), ("ridge", filled(Ridge()))], weights=[1, 3]),
    # one model of the first column, two of the second
    "a bagging": lambda: BaggingRegressor(filled(poisson()), n_estimators=3, max_features=1, bootstrap=False,
                                          random_state=1),
    "a stacking": lambda: StackingRegressor([("poisson", filled(poisson())), ("ridge", filled(Ridge()))],
                                            final_estimator=Ridge(alpha=1e6), cv=2),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("place", REGRESSORS_AFTER_NUMFILL)
def test_an_average_of_pipelines_after_numfill_reads_their_double_values(place, input_type):
    x = np.random.default_rng(0).normal(size=(300, 2))
    dtype = FLOATING[input_type]
    t = np.linspace(40.0, 46.0, 400)
    Z = np.column_stack([t, -t / 10]).astype(dtype)
    y = np.exp(2 * x[:, 0])
    bundle = GroveBundleRegressor(base_ensemble=REGRESSORS_AFTER_NUMFILL[place]()).fit(x.astype(dtype), y)
    held = bundle.predict(Z)
    holder = bundle.base_ensemble_fitted_
    columns = getattr(holder, "estimators_features_", [slice(None)] * len(holder.estimators_))
    members = np.column_stack([model.predict(Z[:, read]) for model, read in zip(holder.estimators_, columns)])
    largest = np.finfo(np.float32).max
    assert ((members > largest).any(axis=1) & (np.abs(held) < largest)).sum() >= 20
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(y).max())
