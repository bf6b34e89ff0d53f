"""scikit-learn's models inside a tree bundle whose graphs from skl2onnx are mended to compute what Python
computes, a section for each mend: fitted on values on a 0.01 grid and run on fresh rows of that grid, on
float32 and double input."""
import functools
import warnings

import numpy as np
import onnx
import pytest
from sklearn.calibration import CalibratedClassifierCV
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
from sklearn.ensemble import BaggingClassifier, ExtraTreesClassifier, RandomForestClassifier, VotingClassifier
from sklearn.feature_selection import SelectKBest, VarianceThreshold, f_classif, f_regression
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.multiclass import OneVsOneClassifier, OneVsRestClassifier
from sklearn.naive_bayes import GaussianNB
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import MaxAbsScaler, MinMaxScaler, Normalizer, RobustScaler, StandardScaler
from sklearn.tree import DecisionTreeClassifier

from tabrix.onnx_converters.ensembles import grovevote  # noqa: F401  (registers the converter)
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import run
from .test_model_walk import CLASSES
from .test_model_walk import assert_python_s_predictions as assert_predictions_as_python_s
from .test_model_walk import data as walk_data
from .test_model_walk import fitted as walk_fitted
from .test_model_table import bound_of
from .test_sklearn_sweep import INPUT_TYPES, assert_gives_python_s, converted, grid_data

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
    model = bundle.base_ensemble_fitted_
    assert_gives_python_s(bundle, Z, outputs, lambda scale: bound_of(model, Z, Z.dtype, scale), 1.0)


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


# --------------------------------------------------------------------------------------------------------------
# One-vs-rest: scikit-learn gives a tie to the last class
# --------------------------------------------------------------------------------------------------------------

ONE_VS_REST = {
    # a fully grown tree scores 0 or 1, so that classes tie on many rows
    "DecisionTreeClassifier": lambda: OneVsRestClassifier(DecisionTreeClassifier(random_state=0)),
    # whole votes of 20 trees tie often; on two classes, 10 votes of 20 fall below the threshold 0.5
    "RandomForestClassifier": lambda: OneVsRestClassifier(RandomForestClassifier(20, random_state=0)),
}


@pytest.mark.parametrize("input_type", FLOATING)
@pytest.mark.parametrize("classes", [3, 2])
@pytest.mark.parametrize("name", ONE_VS_REST)
def test_one_vs_rest_labels_a_tie_with_the_last_class(name, classes, input_type):
    bundle = fitted(ONE_VS_REST[name], classes)
    Z = fresh_rows(input_type)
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


# --------------------------------------------------------------------------------------------------------------
# Rows and labels that skl2onnx's graphs give otherwise: a Normalizer's all-zero rows, QDA's labels as a row, a
# vote inside a calibration left flattening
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


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("labels", [[True, False, True, False], [1.0, 2.0, 3.0, 4.0], [-3, -2, -1, 0]],
                         ids=["bool", "float", "negative"])
@pytest.mark.parametrize("scaled", [False, True], ids=["bare", "after a scaler"])
def test_quadratic_discriminant_labels_have_one_dimension(scaled, labels, dtype):
    model = QuadraticDiscriminantAnalysis()
    bundle, Z = walk_fitted(make_pipeline(StandardScaler(), model) if scaled else model, dtype, labels)
    assert_predictions_as_python_s(bundle, Z)


def test_a_vote_left_flattening_is_handed_over_inside_a_calibration():
    vote = VotingClassifier([("lr", LogisticRegression()), ("tree", DecisionTreeClassifier(max_depth=3))],
                            voting="soft")
    bundle, Z = walk_fitted(CalibratedClassifierCV(vote, cv=3), np.float32, CLASSES)
    assert_predictions_as_python_s(bundle, Z)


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
