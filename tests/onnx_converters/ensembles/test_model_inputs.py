"""What the bundles' models read of their inputs, run under onnxruntime against Python's predict and
predict_proba: scikit-learn's trees compare the float32 rounding of a value with their splits, wherever they
are nested, any other model reads it in the margin's type, an integer input loads, and several inputs are
joined."""
import itertools
import re
import warnings

import numpy as np
import pytest
from scipy.special import expit
from lightgbm import LGBMClassifier, LGBMRegressor
from skl2onnx import to_onnx
from onnxruntime.capi.onnxruntime_pybind11_state import Fail, InvalidArgument
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, StringTensorType
from sklearn.datasets import load_diabetes
from sklearn.calibration import CalibratedClassifierCV
from sklearn.ensemble import (
    AdaBoostClassifier,
    AdaBoostRegressor,
    BaggingClassifier,
    BaggingRegressor,
    ExtraTreesClassifier,
    HistGradientBoostingClassifier,
    HistGradientBoostingRegressor,
    RandomForestClassifier,
    RandomForestRegressor,
    StackingClassifier,
    StackingRegressor,
    VotingClassifier,
    VotingRegressor,
)
from sklearn.decomposition import PCA
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
from sklearn.base import clone, is_classifier
from sklearn.exceptions import NotFittedError
from sklearn.feature_selection import VarianceThreshold
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import (RBF, ConstantKernel, DotProduct, ExpSineSquared, Matern,
                                              PairwiseKernel, RationalQuadratic, WhiteKernel)
from sklearn.linear_model import (BayesianRidge, HuberRegressor, LarsCV, LinearRegression, LogisticRegression,
                                  LogisticRegressionCV, Perceptron, Ridge, RidgeClassifier, SGDClassifier, TweedieRegressor)
from sklearn.multiclass import OneVsOneClassifier, OneVsRestClassifier
from sklearn.naive_bayes import GaussianNB
from sklearn.neighbors import KNeighborsClassifier, KNeighborsRegressor
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import (Binarizer, FunctionTransformer, KBinsDiscretizer, MaxAbsScaler, MinMaxScaler,
                                   Normalizer, PowerTransformer, QuantileTransformer, RobustScaler, StandardScaler)
from sklearn.svm import SVC, LinearSVC, NuSVC, NuSVR
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from xgboost import XGBRegressor

from tabrix.onnx_converters import foreignfit  # noqa: F401  (registers LightGBM's and XGBoost's converters)
from tabrix.onnx_converters.transformers.exportable import labelfill, numfill, unseenfill  # noqa: F401
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registers the converters)
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import OPSETS, assert_fitted_width_is_declared, run
from .test_composition_probe import nudged, split_points
from .test_model_walk import assert_python_s_predictions, assert_refused, fitted
from .test_sklearn_sweep import assert_bundle_gives_python_s
from ..ortrun import assert_listed_refusal, graph_inputs, run_model

NEAR_3E38 = np.float32(3e38)


# (training values below and above one split, values to predict); each first value to predict lies
# within float32 rounding of the split, so float32 sends it to the other side than double does.
SPLITS = {
    # the split 1.5 is a float32 value, and 1.50000001 rounds onto it
    "1.50000001": ([1.0, 2.0], [1.50000001, 1.0, 2.0]),
    # the split 0 between the float32 limits; 1e-310 rounds to 0
    "1e-310": ([-3.4e38, 3.4e38], [1e-310, -1e-310, 3.4e38, -3.4e38]),
    # the split 1 rounds 1 + 2**-30 onto it; centred and scaled, that value is 2**-29, past the split 0
    "1 + 2**-30": ([0.5, 1.5], [1 + 2**-30, 1 - 2**-30, 0.5, 1.5]),
    # a split next to the largest float32 values
    "3e38": (
        [np.nextafter(NEAR_3E38, 0), np.nextafter(NEAR_3E38, np.inf)],
        [float(NEAR_3E38) * (1 + 2.0**-30), 3.4e38],
    ),
    # 16777219 lies halfway between two float32 values and rounds up, past the split 16777219
    "16777219": ([16777218, 16777220], [16777219, 16777218, 16777220, 2**63 - 1, -(2**63)]),
}
INTEGER_SPLITS = ["16777219"]


def convert(model, X, **kw):
    return to_onnx(model, X[:1], target_opset=OPSETS, **kw)


def regressor(**kw):
    return GroveBundleRegressor(n_estimators=3, learning_rate=1.0, **kw), [0.0, 10.0]


def classifier(**kw):
    return GroveBundleClassifier(n_estimators=3, learning_rate=1.0, **kw), ["lo", "hi"]


def classifier3(**kw):
    # the third class shares the low value, so the split still decides between the first two
    return GroveBundleClassifier(n_estimators=3, learning_rate=1.0, **kw), ["lo", "hi", "also lo"]


def forest(model):
    cls = RandomForestRegressor if model is regressor else RandomForestClassifier
    return cls(n_estimators=3, random_state=0)


def tree(model):
    return DecisionTreeRegressor() if model is regressor else DecisionTreeClassifier()


def bagged_trees(model):
    bagging = BaggingRegressor if model is regressor else BaggingClassifier
    return bagging(tree(model), n_estimators=2, bootstrap=False, random_state=0)


def voted_trees(model):
    if model is regressor:
        return VotingRegressor([("tree", tree(model))])
    # skl2onnx converts a soft vote only with flatten_transform=False
    return VotingClassifier([("tree", tree(model))], voting="soft", flatten_transform=False)


PATHS = {
    "boosted trees": lambda model: model(),
    "boosted forests": lambda model: model(estimator=RandomForestRegressor(n_estimators=3, random_state=0)),
    "base forest": lambda model: model(base_ensemble=forest(model)),
    # a tree nested in another model reads the float32 rounding of what that model hands it
    "bagged trees": lambda model: model(estimator=bagged_trees(regressor)),
    "trees in a pipeline": lambda model: model(estimator=make_pipeline(DecisionTreeRegressor())),
    "trees behind a scaler": lambda model: model(estimator=make_pipeline(StandardScaler(), DecisionTreeRegressor())),
    "voted trees": lambda model: model(estimator=voted_trees(regressor)),
    "stacked trees": lambda model: model(estimator=StackingRegressor(
        [("tree", DecisionTreeRegressor())], final_estimator=Ridge(), cv=2)),
    "boosted trees, bagged in a pipeline": lambda model: model(estimator=BaggingRegressor(
        make_pipeline(AdaBoostRegressor(DecisionTreeRegressor(), n_estimators=2, random_state=0)),
        n_estimators=2, bootstrap=False, random_state=0)),
    "base forest behind a scaler": lambda model: model(base_ensemble=make_pipeline(StandardScaler(), forest(model))),
    "base bagged trees": lambda model: model(base_ensemble=bagged_trees(model)),
    "base voted trees": lambda model: model(base_ensemble=voted_trees(model)),
}


# On float32 Python's scaler centres in place, where values near the float32 limits can overflow (the
# three-class training values do), and its trees refuse the infinity.
SCALED = {"trees behind a scaler", "base forest behind a scaler"}


def assert_read_as_python_reads(model, path, dtype, train, new):
    """The model of `path` fitted on `train` (of `dtype`) predicts `new` in the graph as in Python."""
    estimator, y = PATHS[path](model)
    X = np.array(train + train[:1], dtype=dtype)[:len(y)].reshape(-1, 1).repeat(4, axis=0)
    estimator.fit(X, np.repeat(y, 4))
    assert_python_s_predictions(estimator, np.array(new, dtype=dtype).reshape(-1, 1), 10.0)


def path_cases():
    for dtype in (np.float32, np.float64, np.int64):
        for split in SPLITS:
            for path in PATHS:
                if (split in INTEGER_SPLITS) == (dtype == np.int64) and not (
                        path in SCALED and dtype == np.float32 and split == "1e-310"):
                    yield pytest.param(dtype, split, path, id=f"{np.dtype(dtype).name}-{split}-{path}")


@pytest.mark.parametrize("model", [regressor, classifier, classifier3], ids=["regressor", "2 classes", "3 classes"])
@pytest.mark.parametrize("dtype, split, path", list(path_cases()))
def test_trees_split_the_float32_rounding_as_python_does(dtype, split, path, model):
    train, new = SPLITS[split]
    assert_read_as_python_reads(model, path, dtype, train, new)


@pytest.mark.parametrize(
    "dtype, train, new",
    [(np.int32, [16777218, 16777220], [16777219, 16777218, 16777220, 2**31 - 1, -(2**31)]),
     (bool, [False, True], [True, False])],
    ids=["int32", "bool"],
)
@pytest.mark.parametrize("path", ["boosted trees", "bagged trees", "base forest"])
@pytest.mark.parametrize("model", [regressor, classifier3], ids=["regressor", "3 classes"])
def test_int32_and_boolean_inputs_are_read_as_python_reads_them(model, path, dtype, train, new):
    assert_read_as_python_reads(model, path, dtype, train, new)


@pytest.mark.parametrize("dtype", [np.float64, np.int64])
@pytest.mark.parametrize(
    "make", [lambda: GroveBundleRegressor(n_estimators=3, estimator=Ridge()),
             lambda: GroveBundleClassifier(n_estimators=3, estimator=Ridge()),
             lambda: GroveBundleClassifier(base_ensemble=LogisticRegression())],
    ids=["regressor", "classifier", "base linear"],
)
def test_other_models_read_the_values_in_double(make, dtype):
    # float32 would make 1e300 inf, 1e-310 zero, and 16777217 and 1.00000001 their neighbours
    rng = np.random.default_rng(0)
    X = rng.integers(0, 5, size=(40, 2)).astype(dtype)
    model = make().fit(X, (X[:, 0] + X[:, 1] > 4).astype(int) * 2 + (X[:, 0] > 2))
    new = np.array([[1e300, 1e-310], [1.00000001, -3.4e38]]) if dtype == np.float64 else np.array(
        [[16777217, 3], [-(2**40) - 1, 2**40 + 1]])
    assert_python_s_predictions(model, new.astype(dtype), 3.0)


def small_histogram_boosting():
    return HistGradientBoostingRegressor(max_iter=3, min_samples_leaf=2)


SCORING_IN_FLOAT = {
    "voted histogram": lambda: GroveBundleRegressor(n_estimators=2, estimator=VotingRegressor(
        [("histogram", small_histogram_boosting()), ("linear", Ridge())])),
    "boosted histogram": lambda: GroveBundleClassifier(n_estimators=2, estimator=AdaBoostRegressor(
        small_histogram_boosting(), n_estimators=2, random_state=0)),
    "voted lightgbm": lambda: GroveBundleRegressor(n_estimators=2, estimator=VotingRegressor(
        [("lightgbm", LGBMRegressor(n_estimators=3, n_jobs=1, verbose=-1)), ("linear", Ridge())])),
    "boosted xgboost": lambda: GroveBundleClassifier(n_estimators=2, estimator=AdaBoostRegressor(
        XGBRegressor(n_estimators=3, n_jobs=1), n_estimators=2, random_state=0)),
}


# a vote hands LightGBM integers as they are, which it reads as float32: refused there on integer input
@pytest.mark.parametrize("make, dtype", [
    pytest.param(make, dtype, id=f"{np.dtype(dtype).name}-{name}") for name, make in SCORING_IN_FLOAT.items()
    for dtype in (np.float64, np.int64) if not (name == "voted lightgbm" and dtype == np.int64)])
def test_models_scoring_in_float_load_inside_models_weighing_in_double(make, dtype):
    # onnxruntime's tree operators score in float whatever they read, while the vote or the boosting
    # around them weighs their scores in the double it is given
    rng = np.random.default_rng(1)
    X = rng.integers(0, 8, size=(60, 2)).astype(dtype)
    model = make().fit(X, (X[:, 0] > 3).astype(int) + (X[:, 1] > 4))
    assert_python_s_predictions(model, X, 2.0)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: GroveBundleClassifier(base_ensemble=AdaBoostClassifier(n_estimators=2, random_state=0)),
         "GroveBundleClassifier cannot export AdaBoostClassifier as the bundle's model on {} input: skl2onnx's "
         "converter for it mixes float and double"),
    ],
    ids=["base adaboost"],
)
def test_models_whose_double_graph_onnxruntime_refuses_are_refused(make, message):
    rng = np.random.default_rng(2)
    X = rng.integers(0, 8, size=(40, 2)).astype(np.float64)
    y = (X[:, 0] > 3).astype(int)
    # the message names the input's type, which makes the model read double
    for dtype, name in [(np.float64, "double"), (np.int64, "int64"), (np.int32, "int32"), (bool, "bool")]:
        with pytest.raises(ValueError, match=f"^{message.format(name)}$"):
            convert(make().fit(X.astype(dtype), y), X.astype(dtype))
    # on float32 they load
    X = X.astype(np.float32)
    assert_python_s_predictions(make().fit(X, y), X)


# Imputer settings: each drops, or keeps, the column that held no value at fit, and some add indicators.
IMPUTERS = {
    "mean": {},
    "median, indicator": {"strategy": "median", "add_indicator": True},
    "most frequent, empty column kept, indicator": {
        "strategy": "most_frequent", "keep_empty_features": True, "add_indicator": True},
    "constant": {"strategy": "constant", "fill_value": 7},
}
MARKERS = {"NaN": np.nan, "-1": -1}
IMPUTING_MODELS = {
    "regressor": lambda imputer: GroveBundleRegressor(
        base_ensemble=make_pipeline(imputer, DecisionTreeRegressor(random_state=0))),
    "classifier": lambda imputer: GroveBundleClassifier(
        base_ensemble=make_pipeline(imputer, DecisionTreeClassifier(random_state=0))),
    "boosted regressor": lambda imputer: GroveBundleRegressor(
        n_estimators=2, estimator=make_pipeline(imputer, DecisionTreeRegressor(random_state=0))),
    "linear regressor": lambda imputer: GroveBundleRegressor(base_ensemble=make_pipeline(imputer, Ridge())),
    # each bagged imputer reads the columns its estimator picks, which skl2onnx declares with no shape
    "bagged regressor": lambda imputer: GroveBundleRegressor(base_ensemble=BaggingRegressor(
        make_pipeline(imputer, DecisionTreeRegressor(random_state=0)), n_estimators=3, max_features=2,
        random_state=0)),
}


def holds(dtype, marker):
    return np.dtype(dtype).kind == "f" or (np.dtype(dtype).kind == "i" and not np.isnan(marker))


def imputer_cases():
    for dtype in (np.float32, np.float64, np.int64, np.int32, bool):
        for marker in MARKERS:
            for settings in IMPUTERS:
                # scikit-learn's imputer refuses booleans for these strategies
                if dtype is bool and IMPUTERS[settings].get("strategy") in ("most_frequent", "constant"):
                    continue
                for model in IMPUTING_MODELS:
                    # the stand-in's boosted predict refuses NaN
                    if model == "boosted regressor" and marker == "NaN" and holds(dtype, np.nan):
                        continue
                    yield pytest.param(dtype, marker, settings, model,
                                       id=f"{np.dtype(dtype).name}-{marker}-{settings}-{model}")


def with_missing_cells(X, marker, rng):
    """X with the marker in a fifth of its cells and in all of column 1, where its type holds the marker."""
    if not holds(X.dtype, MARKERS[marker]):
        return X
    X = X.copy()
    X[rng.random(X.shape) < 0.2] = MARKERS[marker]
    X[:, 1] = MARKERS[marker]
    return X


@pytest.mark.parametrize("dtype, marker, settings, model", list(imputer_cases()))
def test_imputers_give_the_columns_python_gives(dtype, marker, settings, model):
    # scikit-learn drops the column that held no value, and appends the indicators after the kept columns
    rng = np.random.default_rng(3)
    clean = rng.integers(0, 6, size=(120, 3)) if np.dtype(dtype).kind != "f" else rng.normal(size=(120, 3)) * 4
    clean = clean.astype(dtype)
    y = (clean[:, 0] > clean[:, 2]).astype(int) + 2 * (clean[:, 0] == clean[:, 2])
    bundle = IMPUTING_MODELS[model](SimpleImputer(missing_values=MARKERS[marker], **IMPUTERS[settings]))
    bundle.fit(clean, y)
    # the stand-in's fit refuses NaN; the pipelines inside it take them: refitted in place on the marked cells
    X = with_missing_cells(clean, marker, rng)
    for pipeline in bundle.ensembles_ or [bundle.base_ensemble_fitted_]:
        pipeline.fit(X, y)
    new = np.vstack([X, with_missing_cells(clean[::-1], marker, rng)[:40]])
    assert_python_s_predictions(bundle, new, 2.0)


# The columns that held no value at fit: LabelFill's imputer drops them, NumFill's keeps them.
EMPTY_COLUMNS = {"none": [], "first": [0], "middle": [1], "two": [1, 2], "last": [3]}
FILL_STEPS = {"LabelFill": lambda: LabelFill(missing_values=-1.0), "NumFill": lambda: NumFill(missing_values=-1.0)}
FILLING_BUNDLES = {
    "regressor": lambda step: GroveBundleRegressor(
        base_ensemble=make_pipeline(step, DecisionTreeRegressor(random_state=0))),
    "boosted regressor": lambda step: GroveBundleRegressor(
        n_estimators=2, estimator=make_pipeline(step, DecisionTreeRegressor(random_state=0))),
    "classifier": lambda step: GroveBundleClassifier(
        base_ensemble=make_pipeline(step, DecisionTreeClassifier(random_state=0))),
    "boosted classifier": lambda step: GroveBundleClassifier(
        n_estimators=2, estimator=make_pipeline(step, DecisionTreeRegressor(random_state=0))),
    # a bagging of feature subsets hands each pipeline the columns it drew, whose width it declares, and the
    # step fills them from the values it fitted on them, in a pipeline's normal form as in a nested one
    **{f"feature-subset bagging{form}": lambda step, bagged=bagged: GroveBundleClassifier(
        base_ensemble=BaggingClassifier(bagged(step), max_features=2, n_estimators=4, random_state=0))
       for form, bagged in {
           "": lambda step: make_pipeline(step, DecisionTreeClassifier(random_state=0)),
           " of a nested pipeline": lambda step: Pipeline(
               [("filled", make_pipeline(step)), ("tree", DecisionTreeClassifier(random_state=0))]),
           " of a vote": lambda step: VotingClassifier(
               [("tree", make_pipeline(step, DecisionTreeClassifier(random_state=0))),
                ("linear", make_pipeline(clone(step), LogisticRegression()))], voting="soft")}.items()},
    "feature-subset bagging regressor": lambda step: GroveBundleRegressor(base_ensemble=BaggingRegressor(
        make_pipeline(step, DecisionTreeRegressor(random_state=0)), max_features=2, n_estimators=4, random_state=0)),
}


@pytest.mark.parametrize("bundle", list(FILLING_BUNDLES))
@pytest.mark.parametrize("empty", list(EMPTY_COLUMNS))
@pytest.mark.parametrize("step", list(FILL_STEPS))
@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=["float32", "float64"])
def test_fill_steps_inside_a_bundle_fill_as_python_does(dtype, step, empty, bundle):
    # the bundle's imputer export is handed the imputer LabelFill narrowed to the columns it keeps
    rng = np.random.default_rng(4)
    X = rng.integers(0, 5, size=(80, 4)).astype(dtype)
    X[rng.random(X.shape) < 0.2] = -1
    X[:, EMPTY_COLUMNS[empty]] = -1
    model = FILLING_BUNDLES[bundle](FILL_STEPS[step]())
    with warnings.catch_warnings():  # scikit-learn warns of the empty columns
        warnings.simplefilter("ignore", UserWarning)
        model.fit(X, rng.integers(0, 2, size=len(X)))
        assert_python_s_predictions(model, X)


# UnseenFill looks the values it reads up exactly: where the graph computes them otherwise than numpy, by as
# little as an ulp, values seen at fit look unseen there and are filled (up to 41 of 200 training rows labelled
# otherwise). Each case: the model around UnseenFill, the input type, and whether it is refused there.
UNSEEN_FILL_AFTER = {
    "PCA": (lambda: make_pipeline(PCA(2), UnseenFill(0.0), LogisticRegression()), np.float64, True),
    "PCA on integers": (lambda: make_pipeline(PCA(2), UnseenFill(0.0), LogisticRegression()), np.int64, True),
    "PowerTransformer": (lambda: make_pipeline(PowerTransformer(), UnseenFill(0.0), LogisticRegression()),
                         np.float32, True),
    "Normalizer": (lambda: make_pipeline(Normalizer(), UnseenFill(0.0), LogisticRegression()), np.float64, True),
    # NumFill hands on doubles, which stay computed otherwise
    "PCA, NumFill": (lambda: make_pipeline(PCA(2), NumFill(), UnseenFill(0.0), LogisticRegression()),
                     np.float32, True),
    "stacked": (lambda: StackingClassifier([("lr", LogisticRegression()), ("tree", DecisionTreeClassifier())],
                                           final_estimator=make_pipeline(UnseenFill(0.0), LogisticRegression()),
                                           cv=3), np.float64, True),
    # the scalers, the QuantileTransformer and the fill steps compute as numpy does
    **{f"QuantileTransformer on {np.dtype(dtype).name}": (
        lambda: make_pipeline(QuantileTransformer(), UnseenFill(0.0), LogisticRegression()), dtype, False)
       for dtype in (np.float32, np.float64)},
    "StandardScaler": (lambda: make_pipeline(StandardScaler(), UnseenFill(0.0), LogisticRegression()),
                       np.float32, False),
    "LabelFill": (lambda: make_pipeline(LabelFill(missing_values=-1.0, strategy="mean"), UnseenFill(0.0),
                                        LogisticRegression()), np.float32, False),
    "MaxAbsScaler": (lambda: make_pipeline(MaxAbsScaler(), UnseenFill(0.0), LogisticRegression()), np.float64,
                     False),
    "NumFill": (lambda: make_pipeline(NumFill(), UnseenFill(0.0), LogisticRegression()), np.float32, False),
}


@pytest.mark.parametrize("case", list(UNSEEN_FILL_AFTER))
def test_unseen_fill_reads_only_values_the_graph_computes_as_python(case):
    make, dtype, refused = UNSEEN_FILL_AFTER[case]
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 4)) * 10
    X[::7, 2] = -1.0  # filled by LabelFill
    model = GroveBundleClassifier(base_ensemble=make()).fit(X.astype(dtype), X[:, 0] + X[:, 1] > 0)
    X = X.astype(dtype)
    if not refused:
        assert_python_s_predictions(model, X)
        return
    with pytest.raises(ValueError, match=rf"^GroveBundleClassifier cannot export UnseenFill as a pipeline's step on "
                                         rf"\w+ input: it looks up the values it reads exactly") as error:
        convert(model, X)
    assert_listed_refusal(error.value, [model], X.dtype)


def rows_at_splits(model, X):
    """A row of X for every split of the fitted pipeline `model`'s last model (a histogram boosting or LightGBM),
    its feature set, as float32, at the split and within 3 ulps of it, where the scaler before it puts them."""
    trees = model[-1]
    if isinstance(trees, HistGradientBoostingRegressor):
        splits = [(node["feature_idx"], node["num_threshold"]) for iteration in trees._predictors
                  for predictor in iteration for node in predictor.nodes if not node["is_leaf"]]
    else:
        frame = trees.booster_.trees_to_dataframe().dropna(subset=["threshold"])
        splits = [(int(name.removeprefix("Column_")), t) for name, t in zip(frame.split_feature, frame.threshold)]
    rows = []
    for feature, threshold in splits:
        read = model[-2].transform(X[:1].astype(np.float64))
        read[0, feature] = threshold
        at = np.float32(model[-2].inverse_transform(read)[0, feature])
        for ulps in range(-3, 4):
            row = X[0].copy()
            row[feature] = at
            for _ in range(abs(ulps)):
                row[feature] = np.nextafter(row[feature], np.float32(np.sign(ulps) * np.inf))
            rows.append(row)
    return np.array(rows)


# NumFill hands float32 inputs on as doubles, which the scalers after it compute in double and the trees after
# them compare with their double splits (150 to 996 of some 7,500 rows at the splits went the other way where
# they compared with float32 ones).
@pytest.mark.parametrize("scaler", [StandardScaler, MaxAbsScaler])
@pytest.mark.parametrize("trees", [
    lambda: HistGradientBoostingRegressor(max_iter=20),
    lambda: LGBMRegressor(n_estimators=20, n_jobs=1, verbose=-1, random_state=0),
], ids=["HistGradientBoostingRegressor", "LGBMRegressor"])
def test_trees_after_a_fill_step_on_float32_split_its_doubles(trees, scaler):
    rng = np.random.default_rng(0)
    X = (rng.normal(size=(300, 3)) * 3).astype(np.float32)
    y = X[:, 0] * 2 + np.sin(X[:, 1]) * 3
    model = GroveBundleRegressor(base_ensemble=make_pipeline(NumFill(), scaler(), trees())).fit(X, y)
    assert_python_s_predictions(model, rows_at_splits(model.base_ensemble_fitted_, X), np.abs(y).max())


class ClippingImputer(SimpleImputer):
    """An imputer whose transform is not SimpleImputer's."""

    def transform(self, X):
        return np.clip(super().transform(X), -1, 1)


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=["float32", "float64"])
def test_a_subclass_of_the_imputer_is_not_exported_as_the_imputer(dtype):
    rng = np.random.default_rng(5)
    X = (rng.normal(size=(60, 3)) * 5).astype(dtype)
    X[rng.random(X.shape) < 0.2] = -1
    imputer = ClippingImputer(missing_values=-1)
    model = GroveBundleRegressor(base_ensemble=make_pipeline(imputer, Ridge())).fit(X, X[:, 0] ** 2)
    # the bundle's table lists SimpleImputer itself, not what derives from it
    with pytest.raises(ValueError, match="^GroveBundleRegressor cannot export ClippingImputer as a pipeline's step: "):
        convert(model, X)


@pytest.mark.parametrize("strategy", ["most_frequent", "constant"])
@pytest.mark.parametrize("model", ["regressor", "classifier", "boosted regressor"])
def test_a_bool_input_is_refused_where_python_s_imputer_refuses_it(strategy, model):
    # the strategies that keep the input's type take no bool, in Python or in the graph
    rng = np.random.default_rng(4)
    X = rng.integers(0, 2, size=(60, 3))
    bundle = IMPUTING_MODELS[model](SimpleImputer(missing_values=-1, strategy=strategy, fill_value=1))
    bundle.fit(X, X[:, 0] ^ X[:, 1])
    flags = X.astype(bool)
    with pytest.raises(ValueError, match="SimpleImputer does not support data with dtype bool"):
        bundle.predict(flags)
    with pytest.raises(ValueError) as refused:
        convert(bundle, flags)
    assert str(refused.value) == (f"{type(bundle).__name__} cannot export an input of element type bool: its "
                                  f"SimpleImputer with strategy={strategy} refuses bool data, as Python's does")
    assert_listed_refusal(refused.value, [bundle], flags.dtype)


@pytest.mark.parametrize("strategy", ["most_frequent", "constant"])
@pytest.mark.parametrize(
    "model", [Ridge, lambda: DecisionTreeRegressor(random_state=0)], ids=["linear", "tree"])
def test_an_imputer_keeping_integers_compares_them_with_the_marker_exactly(strategy, model):
    # in double, 2**53 equals the marker 2**53 + 1; scikit-learn compares the int64 cells exactly
    marker = 2**53 + 1
    rng = np.random.default_rng(6)
    X = rng.integers(0, 5, size=(60, 3))
    X[rng.random(X.shape) < 0.2] = marker
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(
        SimpleImputer(missing_values=marker, strategy=strategy, fill_value=1), model()))
    y = X[:, 0] * 2.0 + X[:, 1]
    bundle.fit(X, y)
    assert_python_s_predictions(bundle, np.vstack([X, [[2**53, 1, 2], [marker, 2**53 - 1, 2**53]]]), np.abs(y).max())


@pytest.mark.parametrize("dtype", [np.int32, np.int64])
@pytest.mark.parametrize("model", [
    lambda: GroveBundleRegressor(base_ensemble=make_pipeline(
        SimpleImputer(missing_values=0, strategy="most_frequent", add_indicator=True), MaxAbsScaler(), Ridge())),
    lambda: GroveBundleClassifier(base_ensemble=make_pipeline(
        SimpleImputer(missing_values=0, strategy="most_frequent"), MaxAbsScaler(), LogisticRegression())),
], ids=["regressor", "classifier"])
def test_an_imputer_keeping_integers_hands_on_doubles(model, dtype):
    # the imputer fills the integers in double, and the steps after it compute in double to the end: a scaler
    # declared float32 there led a linear model to a float32-only operator, a classifier to float32
    # probabilities
    rng = np.random.default_rng(7)
    X = rng.integers(-10_000, 10_000, size=(200, 2)).astype(dtype)
    X[rng.random(X.shape) < 0.1] = 0
    y = X[:, 0] / 3000.0 + np.sin(X[:, 1].astype(float))
    bundle = model().fit(X, (y > 0).astype(int) if is_classifier(model()) else y)
    new = np.vstack([X, rng.integers(-100_000, 100_000, size=(50, 2)).astype(dtype)])
    assert_python_s_predictions(bundle, new, 1.0 if is_classifier(bundle) else np.abs(y).max())


@pytest.mark.parametrize(
    "dtypes",
    [(np.float32, np.float32), (np.float32, np.float64), (np.int64, np.float32), (np.int64, np.int64)],
    ids=lambda d: "-".join(np.dtype(t).name for t in d),
)
@pytest.mark.parametrize("model", [regressor, classifier3], ids=["regressor", "3 classes"])
def test_several_inputs_are_joined_without_narrowing(model, dtypes):
    # Python reads the inputs side by side as numpy joins them (int64 with float32 is float64)
    splits = [SPLITS["16777219" if dtype == np.int64 else "1.50000001"] for dtype in dtypes]

    def columns(values):
        """Every combination of one value per input, as one column array per input."""
        return [np.array(column, dtype=d) for column, d in zip(zip(*itertools.product(*values)), dtypes)]

    train = columns([lo_hi for lo_hi, _ in splits])
    new = columns([values[:3] for _, values in splits])
    estimator, labels = model()
    # every combination of the two sides of both splits, numbered 0 to 3
    y = np.arange(4.0) if model is regressor else np.array(labels + labels[:1])
    estimator.fit(np.column_stack(train).repeat(3, axis=0), np.repeat(y, 3))
    initial_types, feeds = graph_inputs([column.reshape(-1, 1) for column in new])
    options = None if model is regressor else {id(estimator): {"zipmap": False}}
    onx = to_onnx(estimator, initial_types=initial_types, target_opset=OPSETS, options=options)
    assert_bundle_gives_python_s(estimator, np.column_stack(new), run_model(onx, feeds), 3.0)


@pytest.mark.parametrize("model", [GroveBundleRegressor, GroveBundleClassifier])
@pytest.mark.parametrize(
    "initial_types, message",
    [
        ([("x", StringTensorType([None, 2]))], "cannot export text inputs"),
        ([("x", StringTensorType([None, 1])), ("y", FloatTensorType([None, 1]))],
         "cannot join text inputs with numeric inputs"),
    ],
    ids=["text", "text and numbers"],
)
def test_text_inputs_are_refused(model, initial_types, message):
    fitted = model(n_estimators=1).fit(np.array([[0.0, 1.0], [1.0, 0.0]] * 2), [0, 1] * 2)
    with pytest.raises(ValueError, match=f"{model.__name__} {message}"):
        to_onnx(fitted, initial_types=initial_types, target_opset=OPSETS)


@pytest.mark.parametrize("model", [GroveBundleRegressor, GroveBundleClassifier])
def test_an_unfitted_bundle_is_refused_as_predict_refuses_it(model):
    unfitted = model(n_estimators=1)
    X = np.zeros((2, 2), dtype=np.float32)
    with pytest.raises(NotFittedError) as predicted:
        unfitted.predict(X)
    with pytest.raises(NotFittedError) as converted:
        convert(unfitted, X)
    assert str(converted.value) == str(predicted.value)


DIABETES_X, DIABETES_Y = load_diabetes(return_X_y=True)


@pytest.mark.parametrize(
    "model",
    [GroveBundleRegressor(n_estimators=3), GroveBundleClassifier(n_estimators=3),
     GroveBundleClassifier(base_ensemble=RandomForestClassifier(n_estimators=3, random_state=0))],
    ids=["regressor", "classifier", "base forest"],
)
def test_an_open_width_is_declared_as_the_fitted_one(model):
    regressor = isinstance(model, GroveBundleRegressor)
    y = DIABETES_Y if regressor else DIABETES_Y > np.median(DIABETES_Y)
    model.fit(DIABETES_X, y)
    assert_fitted_width_is_declared(model, DIABETES_X, lambda outputs: assert_bundle_gives_python_s(
        model, DIABETES_X, outputs, np.abs(y).max() if regressor else 1.0))


def test_the_one_open_input_takes_the_columns_the_others_leave():
    model = GroveBundleRegressor(n_estimators=3).fit(DIABETES_X, DIABETES_Y)
    initial_types = [("a", DoubleTensorType([None, 4])), ("b", DoubleTensorType([None, None]))]
    onx = to_onnx(model, initial_types=initial_types, target_opset=OPSETS)
    outputs = run_model(onx, {"a": DIABETES_X[:, :4], "b": DIABETES_X[:, 4:]})
    assert_bundle_gives_python_s(model, DIABETES_X, outputs, np.abs(DIABETES_Y).max())
    with pytest.raises((InvalidArgument, Fail), match="invalid dimensions"):
        run_model(onx, {"a": DIABETES_X[:, :4], "b": DIABETES_X[:, 4:9]})


@pytest.mark.parametrize("model", [GroveBundleRegressor, GroveBundleClassifier])
@pytest.mark.parametrize(
    "widths, message",
    [
        ([4, None, None], "cannot export several inputs whose number of columns is open: it reads the 10 columns "
                          "it was fitted on"),
        ([10, None], "was fitted on 10 columns, its inputs hold at least 11"),
        ([12], "was fitted on 10 columns, its inputs hold 12"),
    ],
    ids=["two open", "none left", "another width"],
)
def test_inputs_that_cannot_hold_the_fitted_width_are_refused(model, widths, message):
    fitted = model(n_estimators=1).fit(DIABETES_X, DIABETES_Y > np.median(DIABETES_Y))
    initial_types = [(f"x{k}", FloatTensorType([None, width])) for k, width in enumerate(widths)]
    with pytest.raises(ValueError, match=f"^{model.__name__} {message}$") as refused:
        to_onnx(fitted, initial_types=initial_types, target_opset=OPSETS)
    assert_listed_refusal(refused.value, [fitted], np.float32, initial_types)  # the count is the fit's


@pytest.mark.parametrize("width", [10, None], ids=["known width", "open width"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize(
    "make",
    [lambda: BaggingRegressor(GroveBundleRegressor(n_estimators=3), n_estimators=2, max_features=0.5,
                              random_state=0),
     lambda: BaggingClassifier(GroveBundleClassifier(n_estimators=3), n_estimators=2, max_features=0.5,
                               random_state=0)],
    ids=["regressor", "classifier"],
)
def test_bundles_on_the_columns_a_bagging_picks_convert(make, dtype, width):
    # skl2onnx declares those columns with no shape at all
    X = DIABETES_X.astype(dtype)
    model = make()
    classifier = isinstance(model, BaggingClassifier)
    # integer classes: skl2onnx's bagging writes its labels as int64, bool ones too
    model.fit(X, (DIABETES_Y > np.median(DIABETES_Y)).astype(int) if classifier else DIABETES_Y)
    tensor = FloatTensorType if dtype == np.float32 else DoubleTensorType
    onx = to_onnx(model, initial_types=[("X", tensor([None, width]))], target_opset=OPSETS,
                  options={id(model): {"zipmap": False}} if classifier else None)
    assert_bundle_gives_python_s(model, X, run(onx, X), 1.0 if classifier else np.abs(DIABETES_Y).max())


# NumFill and UnseenFill give double on float32 input, which every step after them reads and computes in
FILLS = {"NumFill": NumFill, "UnseenFill": lambda: UnseenFill(0.0)}
SCALED_FILLS = {"StandardScaler": StandardScaler, "RobustScaler": RobustScaler}
AFTER_SCALED_FILLS = {
    "SimpleImputer": (lambda: [SimpleImputer(), Ridge()], None),
    "Normalizer": (lambda: [Normalizer(), Ridge()], None),
    "GaussianNB": (lambda: [GaussianNB()], [3, 7, 11, 13]),
}


@pytest.mark.parametrize("after", list(AFTER_SCALED_FILLS))
@pytest.mark.parametrize("scaler", list(SCALED_FILLS))
@pytest.mark.parametrize("fill", list(FILLS))
def test_steps_after_a_fill_step_on_float32_compute_in_double(fill, scaler, after):
    steps, labels = AFTER_SCALED_FILLS[after]
    bundle, Z = fitted(make_pipeline(FILLS[fill](), SCALED_FILLS[scaler](), *steps()), np.float32, labels)
    assert_python_s_predictions(bundle, Z, magnitude=4.0)


def test_a_vote_of_a_fill_step_s_doubles_and_float32_predictions_loads():
    bundle, Z = fitted(VotingRegressor([("filled", make_pipeline(NumFill(), Ridge())), ("ridge", Ridge())]),
                       np.float32)
    assert_python_s_predictions(bundle, Z, magnitude=4.0)


# Labels of every dtype numpy has, as the holders around a model write them: skl2onnx's converters take unsigned
# integers for texts and have no tensor type for some of them
LABEL_DTYPES = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "bool", "float32",
                "float64", "text"]
LABEL_HOLDERS = {
    "forest": lambda: RandomForestClassifier(n_estimators=5, max_depth=4, random_state=0),
    "stacking": lambda: StackingClassifier([("lr", LogisticRegression())], cv=3),
    "bagging": lambda: BaggingClassifier(DecisionTreeClassifier(max_depth=4), n_estimators=3, random_state=0),
    "calibration": lambda: CalibratedClassifierCV(LogisticRegression(), cv=3),
    "one-vs-rest": lambda: OneVsRestClassifier(DecisionTreeClassifier(max_depth=4, random_state=0)),
    # their graphs write a table of the classes in their dtype
    "nearest neighbours": lambda: KNeighborsClassifier(n_neighbors=3),
    "nearest neighbours behind a scaler": lambda: make_pipeline(MaxAbsScaler(), KNeighborsClassifier(n_neighbors=3)),
}
# nearest neighbours are refused on float input, where their float32 distances tie
HOLDER_INPUT = {"nearest neighbours": np.float64, "nearest neighbours behind a scaler": np.float64}


def labels_of(dtype):
    if dtype == "bool":
        return np.array([False, True, True, False])
    if dtype == "text":
        return np.array(["low", "mid", "high", "top"])
    return np.array([3, 7, 11, 13], dtype=dtype)


@pytest.mark.parametrize("holder", list(LABEL_HOLDERS))
@pytest.mark.parametrize("dtype", LABEL_DTYPES)
def test_labels_keep_python_s_dtype(dtype, holder):
    # a calibration converts on float32 input only
    bundle, Z = fitted(LABEL_HOLDERS[holder](), HOLDER_INPUT.get(holder, np.float32), labels_of(dtype))
    assert_python_s_predictions(bundle, Z)


def test_unsigned_classes_beyond_int64_are_refused():
    bundle, Z = fitted(DecisionTreeClassifier(max_depth=2), np.float64, np.array([1, 2, 3, 2**63 + 5], np.uint64))
    with pytest.raises(ValueError) as refused:
        convert(bundle, Z)
    assert str(refused.value) == ("GroveBundleClassifier cannot export its classes: they pass int64's range, in "
                                  "which skl2onnx's converters write them")
    assert_listed_refusal(refused.value, [bundle], Z.dtype)


# Classes that int32 or float32 do not hold, where the bundle's label never passes through those types: LightGBM's
# graph and a sigmoid calibration's pick them from int64 tables, and on float32 input a scaled logistic regression's,
# GaussianNB's and a stacking's final logistic regression's graphs compute in double, into which they cast their
# int32 table. Each case: the bundle's model, its classes, the input types.
BEYOND_INT32, BEYOND_FLOAT32 = np.array([-3.0, 1e10]), np.array([-3.0, 16777217.0])
ALL_INPUTS = (np.float32, np.float64, np.int64, np.int32, np.bool_)
CARRIED_CLASSES = {
    "LightGBM": (lambda: LGBMClassifier(n_estimators=5, num_leaves=4, min_child_samples=5, verbose=-1), BEYOND_INT32, ALL_INPUTS),
    "LightGBM on three classes": (lambda: LGBMClassifier(n_estimators=5, num_leaves=4, min_child_samples=5, verbose=-1),
                                  np.array([-3.0, 5.0, 1e10]), ALL_INPUTS),
    "a sigmoid calibration of a forest": (
        lambda: CalibratedClassifierCV(RandomForestClassifier(n_estimators=5, max_depth=3, random_state=0),
                                       method="sigmoid", cv=3), BEYOND_INT32, ALL_INPUTS),
    "a scaled logistic regression": (lambda: make_pipeline(StandardScaler(), LogisticRegression()), BEYOND_FLOAT32,
                                     (np.float32,)),
    "GaussianNB": (GaussianNB, BEYOND_FLOAT32, (np.float32,)),
    "a stacking": (lambda: StackingClassifier(
        [("forest", RandomForestClassifier(n_estimators=5, max_depth=3, random_state=0)),
         ("scaled", make_pipeline(StandardScaler(), LogisticRegression()))],
        final_estimator=LogisticRegression(), cv=3), BEYOND_FLOAT32, (np.float32,)),
}


def classes_case(make, classes, dtype):
    """A bundle of make() fitted on 400 rows of `dtype` labelled with `classes` by bands of their first columns (by
    how many of them are true, for bools), and 1,000 fresh rows, with each of its trees' splits within 3 ulps (or
    integers) either side in a fresh row."""
    rng = np.random.default_rng(1)
    X, Z = rng.normal(size=(400, 3)) * 3, rng.normal(size=(1000, 3)) * 4
    if dtype == np.bool_:
        X, Z = X > 0, Z > 0
        y = classes[np.minimum(X[:, 0].astype(int) + X[:, 1], len(classes) - 1)]
    else:
        y = classes[np.digitize(X[:, 0] + X[:, 1] / 2, np.linspace(-1, 1, len(classes) - 1))]
        X, Z = X.astype(dtype), Z.astype(dtype)
    bundle = GroveBundleClassifier(base_ensemble=make()).fit(X, y)
    if dtype != np.bool_:
        rows = []
        for column, threshold in split_points(bundle.base_ensemble_fitted_):
            values = nudged(threshold, np.dtype(dtype))
            block = np.repeat(Z[rng.integers(len(Z))][None], len(values), axis=0)
            block[:, column] = values
            rows.append(block)
        Z = np.vstack([Z, *rows])
    return bundle, Z


@pytest.mark.parametrize("case, dtype", [(case, dtype) for case, (_, _, dtypes) in CARRIED_CLASSES.items()
                                         for dtype in dtypes], ids=str)
def test_classes_a_label_carries_convert(case, dtype):
    make, classes, _ = CARRIED_CLASSES[case]
    bundle, Z = classes_case(make, classes, dtype)
    outputs = run(convert(bundle, Z, options={id(bundle): {"zipmap": False}}), Z)
    assert set(np.unique(bundle.predict(Z))) == set(classes)  # rows of every class, the one beyond the type too
    assert_bundle_gives_python_s(bundle, Z, outputs)


# Where skl2onnx's graph picks the label from the classes cast to int32, or rounds it to float32 (a soft vote's on
# float32 input), the conversion is refused, naming the model whose graph does and the type, which does not hold
# the bundle's classes (without the refusal: 1e10 labelled 1410065408 by a logistic regression, -2147483648 by a
# stacking, 16777217 labelled 16777216 by the vote, on half of 2,000 rows).
UNCARRIED_CLASSES = {
    "a logistic regression": (LogisticRegression, BEYOND_INT32, np.float64, "LogisticRegression", "int32"),
    "a scaled logistic regression on float32": (lambda: make_pipeline(StandardScaler(), LogisticRegression()),
                                                BEYOND_INT32, np.float32, "LogisticRegression", "int32"),
    "a stacking": (lambda: StackingClassifier([("lr", LogisticRegression())], cv=3), BEYOND_INT32, np.int32,
                   "StackingClassifier", "int32"),
    "a soft vote": (lambda: soft_vote(), BEYOND_FLOAT32, np.float32, "VotingClassifier", "float32"),
}


@pytest.mark.parametrize("case", list(UNCARRIED_CLASSES))
def test_classes_a_label_cannot_carry_are_refused(case):
    make, classes, dtype, writer, held_as = UNCARRIED_CLASSES[case]
    bundle, Z = classes_case(make, classes, dtype)
    with pytest.raises(ValueError) as refused:
        convert(bundle, Z)
    assert str(refused.value) == (f"GroveBundleClassifier cannot export its classes: skl2onnx's graph of {writer} "
                                  f"labels through them as {held_as}, which does not hold them")
    assert_listed_refusal(refused.value, [bundle], Z.dtype)
    assert not all(type_holds(np.dtype(held_as), value) for value in bundle.classes_.tolist())


# Classes of a dtype that no tensor type holds, which onnx's mapping from numpy's dtypes refused unnamed ("Unable to
# convert type dtype('float128') into TensorProto element type.")
@pytest.mark.parametrize("dtype", ["float128", "datetime64[s]"])
def test_classes_of_a_dtype_no_tensor_type_holds_are_refused_by_name(dtype):
    bundle, Z = classes_case(LogisticRegression, np.array([0, 1, 2]).astype(dtype), np.float64)
    assert bundle.predict(Z).dtype == dtype
    with pytest.raises(ValueError) as refused:
        convert(bundle, Z)
    assert str(refused.value) == (f"GroveBundleClassifier cannot export its classes: Python gives them as {dtype}, "
                                  "which no tensor type of the export holds")
    assert_listed_refusal(refused.value, [bundle], Z.dtype)


def type_holds(dtype, value):
    if dtype.kind in "iu":
        return float(value).is_integer() and np.iinfo(dtype).min <= value <= np.iinfo(dtype).max
    return float(dtype.type(value)) == value


@pytest.mark.parametrize("element_type", ["int8", "uint8", "int16", "uint16", "uint32", "float16"])
@pytest.mark.parametrize("model", [regressor, classifier])
def test_inputs_of_other_element_types_are_refused_by_name(model, element_type):
    bundle, labels = model()
    bundle.fit(np.array([[0.0, 1.0], [1.0, 0.0]] * 2), labels * 2)
    with pytest.raises(ValueError) as refused:
        convert(bundle, np.zeros((2, 2), dtype=element_type))
    assert str(refused.value) == f"{type(bundle).__name__} cannot export an input of element type {element_type}"
    assert_listed_refusal(refused.value, [bundle], np.dtype(element_type))


def soft_vote():
    return VotingClassifier([("t", DecisionTreeClassifier(max_depth=2)), ("nb", GaussianNB())], voting="soft")


def soft_vote_of(weights):
    return VotingClassifier([("t", DecisionTreeClassifier(max_depth=2)), ("nb", GaussianNB())], voting="soft",
                            weights=weights)


def constant_second_column(X):
    return np.column_stack([X[:, 0], np.full(len(X), 7.25)])


def second_column_twice(X, scale):
    return np.column_stack([X[:, 0], X[:, 1] * scale, X[:, 1] * scale])


def sharing_a_column_and_its_copy(X):
    """Six rows in seven share one value in a column and in its copy times 1,000, as rows of one kind do."""
    shared = np.arange(len(X)) % 7 != 0
    first = np.where(shared, X[0, 0], X[:, 0])
    return np.column_stack([first, np.where(shared, first * 1e3, X[::-1, 0]), X[:, 1]])


# a bagging of few rows, which weighs the others 0
FEW_ROWS = dict(max_samples=0.3, bootstrap=False, n_estimators=8, random_state=0)


def sigmoid_svc(**settings):
    return SVC(kernel="sigmoid", gamma="auto", random_state=0, **settings)


def sigmoid_nu_svc():
    return NuSVC(kernel="sigmoid", gamma="auto", nu=0.3)


def three_classes(X):
    return np.digitize(X[:, 0] + X[:, 1], [-0.5, 0.5])


def lone_fourth_class(X):
    """three_classes, and a fourth of the first row alone, which one of two folds misses."""
    y = three_classes(X)
    y[0] = 3
    return y


def calibrated_one_vs_ones():
    """A sigmoid calibration of one-vs-ones of scaled logistic regressions choosing their C among 1e-4, 1 and 1e4."""
    return CalibratedClassifierCV(OneVsOneClassifier(make_pipeline(MinMaxScaler(), LogisticRegressionCV(Cs=3, cv=2))),
                                  cv=2)


def barely_told(X):
    """30 rows of their own, labelled by their first column under ten times as much noise: a fold of
    calibrated_one_vs_ones picks C=1e-4 there, and its sigmoid a slope of -5.9e5."""
    rng = np.random.default_rng(10)
    rows = rng.normal(size=(30, 2))
    return rows, rows[:, 0] + rng.normal(size=30) * 10 > 0


def forests_under(final):
    """Forests of 7 trees stacked by their probabilities, k/7, under the model `final`."""
    return StackingClassifier([("extra", ExtraTreesClassifier(7, random_state=0)),
                               ("forest", RandomForestClassifier(7, random_state=0))], final_estimator=final, cv=3)


def classes_apart(X):
    """The first column spread 0.3 about the class's 0, 5 or 10: a GaussianNB's probabilities of 1e-241 far out."""
    y = three_classes(X)
    return np.column_stack([X[:, 0] * 0.3 + 5 * y, X[:, 1]]), y


def sigmoid_bagging(max_features):
    """Two sigmoid SVCs on every row, on `max_features` of the columns."""
    return BaggingClassifier(sigmoid_svc(probability=True), n_estimators=2, bootstrap=False,
                             max_features=max_features, random_state=0)


# What a graph cannot carry, refused where a case shows it, and the same compositions converted where it can.
# Each case: the bundle's model, the input type, the training rows and target from X ~ N(0, 1) [200, 2], and the
# refusal's start ("<model> as <place> with <setting>", or "its classes: ..."), None where it converts and agrees.
# skl2onnx labels with its classes cast to int32 (2**40 + 5 labelled 5), or rounded to float32 (-1551031789 labelled
# -1551031808 on 92 of 200 rows); a log link's float32 exp overflows (inf where Python gives 2.8e65) or loses
# digits; a QDA on float32 with a column constant at fit lost the classes' differences (the rows below with that
# column at 1,000 times N(0, 1): 102 of 200 off by up to 0.08); a BayesianRidge on a column of 1e15 times N(0, 1)
# twice took coefficients of +-23.6 on them, whose terms cancel, and Python's values are its own order's rounding of
# their sum.
CARRIED = {
    # a squared loss's fit on columns of 100 takes coefficients of 1e14, whose pairs' confidences keep no digit of
    # the order of tied votes; scaled, it converts
    "a one-vs-one of a squared loss": (lambda: OneVsOneClassifier(SGDClassifier(loss="squared_error", random_state=0)),
                                       np.float64, lambda X: (X * 100, three_classes(X)),
                                       "SGDClassifier as the model inside a one-vs-one with a squared loss and "
                                       "coefficients of 1e13 and beyond"),
    "a scaled one-vs-one of a squared loss": (
        lambda: make_pipeline(StandardScaler(), OneVsOneClassifier(SGDClassifier(loss="squared_error",
                                                                                 random_state=0))),
        np.float64, lambda X: (X * 100, three_classes(X)), None),
    # a RidgeClassifier fitted on float32 decides its pairs in float32, where one within its rounding of 0 turns a
    # stacked vote (probe seed 250606, case 229: probabilities 0.18 off); on double it decides in double
    **{f"a stacked one-vs-one of {dtype.__name__} pairs": (
        lambda: StackingClassifier([("pairs", OneVsOneClassifier(RidgeClassifier())), ("svc", LinearSVC())],
                                   final_estimator=LogisticRegression(), cv=3),
        dtype, lambda X: (X * 1e4 + 1e8, three_classes(X)), refusal)
       for dtype, refusal in [
           (np.float32, "OneVsOneClassifier as a stacking's member with stack_method=decision_function with pairs "
                        "deciding in float32 on float input"),
           (np.float64, None)]},
    # a tree's pairs vote by their probabilities in skl2onnx's graph, stacked as anywhere else
    "a stacked one-vs-one of trees": (
        lambda: StackingClassifier([("pairs", OneVsOneClassifier(DecisionTreeClassifier(max_depth=3))),
                                    ("lr", LogisticRegression())], cv=3),
        np.float64, lambda X: (X, three_classes(X)),
        "OneVsOneClassifier as a stacking's member with stack_method=decision_function with a model without "
        "decision_function"),
    "int64 classes": (lambda: LogisticRegression(), np.float64, lambda X: (X, np.where(X[:, 0] > 0, 2**40 + 5, -3)),
                      "its classes: skl2onnx's graph of LogisticRegression labels through them as int32"),
    "int64 classes of a tree": (lambda: DecisionTreeClassifier(max_depth=3), np.float64,
                                lambda X: (X, np.where(X[:, 0] > 0, 2**40 + 5, -2**63)), None),
    "int32 classes": (lambda: LogisticRegression(), np.float64,
                      lambda X: (X, np.where(X[:, 0] > 0, 2**31 - 1, -2**31)), None),
    "classes beyond float32": (soft_vote, np.float32, lambda X: (X, np.where(X[:, 0] > 0, -1551031789, 5)),
                               "its classes: skl2onnx's graph of VotingClassifier labels through them as float32"),
    "classes beyond float32 on double": (soft_vote, np.float64,
                                         lambda X: (X, np.where(X[:, 0] > 0, -1551031789, 5)), None),
    # whole float classes, which skl2onnx's converters take for integers alike (GaussianNB labelled 1e15
    # -2147483648); a tree labels them in their dtype
    **{f"float classes {name}": (make, dtype, lambda X, classes=classes: (X, classes[np.digitize(X[:, 0], [-0.5, 0.5])]),
                                 refused and f"its classes: skl2onnx's graph of {refused}")
       for name, make, dtype, classes, refused in [
           ("beyond int32", GaussianNB, np.float64, np.array([-7.0, 1.0, 1e15]),
            "GaussianNB labels through them as int32"),
           ("beyond int32 in float32", lambda: BaggingClassifier(DecisionTreeClassifier(max_depth=3), random_state=0),
            np.float32, np.array([0.0, 2.0**40, 2.0**40], np.float32), "BaggingClassifier labels through them as int32"),
           ("beyond int32 of a tree", lambda: DecisionTreeClassifier(max_depth=3), np.float32,
            np.array([-7.0, 1.0, 1e15]), None),
           ("beyond float32", soft_vote, np.float32, np.array([-1.0, 2.0**24 + 1, 2.0**24 + 1]),
            "VotingClassifier labels through them as float32"),
           ("beyond float32 on double", soft_vote, np.float64, np.array([-1.0, 2.0**24 + 1, 2.0**24 + 1]), None)]},
    "log link": (lambda: TweedieRegressor(power=1.5), np.float32, lambda X: (X, np.exp(X[:, 0])),
                 "TweedieRegressor as the bundle's model with a log link"),
    "log link on double": (lambda: TweedieRegressor(power=1.5), np.float64, lambda X: (X, np.exp(X[:, 0])), None),
    "identity link": (lambda: TweedieRegressor(power=0), np.float32, lambda X: (X, X[:, 0] * 3), None),
    # the bundle writes a QuantileTransformer's graph, whose size grows with the quantiles, where skl2onnx's converter
    # took 103 s for 100 of them; on float32 it interpolates in double, as Python does
    **{f"a default QuantileTransformer on {np.dtype(dtype).name}": (
        lambda: make_pipeline(QuantileTransformer(), Ridge()), dtype, lambda X: (X, X[:, 0] - X[:, 1]), None)
       for dtype in (np.float64, np.float32)},
    "few quantiles": (lambda: make_pipeline(QuantileTransformer(n_quantiles=20), Ridge()), np.float64,
                      lambda X: (X, X[:, 0] - X[:, 1]), None),
    "variance 0": (lambda: QuadraticDiscriminantAnalysis(reg_param=0.5), np.float32,
                   lambda X: (constant_second_column(X), X[:, 0] > 0),
                   "QuadraticDiscriminantAnalysis as the bundle's model with a column constant in a class at fit"),
    # an SVM fitted without support vectors predicts its intercept, where skl2onnx failed to write the node
    "no support vectors": (lambda: NuSVR(kernel="poly", nu=0.1, C=10), np.float32,
                           lambda X: (np.full((len(X), 1), 1e6), X[:, 0]), None),
    # scikit-learn whitens a component of no variance by eps, skl2onnx's graph by 0: 583 of 1,050 labels off
    "whitened no variance": (lambda: make_pipeline(PCA(whiten=True), LogisticRegression()), np.float64,
                             lambda X: (constant_second_column(X), X[:, 0] > 0),
                             "PCA as a pipeline's step with whiten=True and a component of no variance"),
    "whitened": (lambda: make_pipeline(PCA(whiten=True), LogisticRegression()), np.float64,
                 lambda X: (X, X[:, 0] > 0), None),
    # a column given twice: numpy's full solver leaves its last component coefficients that cancel to 1e-14, whose
    # terms' rounding is a share of its spread that whitening keeps (15 of 35 rows' probabilities up to 9e-4 off where
    # the ceiling is 1e-4); without the copy, it converts
    **{f"a whitened component {name}": (lambda: make_pipeline(PCA(whiten=True), LogisticRegression()), np.float64,
                                        lambda X, columns=columns: (
                                            np.column_stack([X[:35, c] for c in columns] + [X[:35, 1] ** 3 * 1e3]),
                                            np.arange(35) % 7),
                                        refusal)
       for name, columns, refusal in [
           ("of a column given twice", (0, 0, 1), "PCA as a pipeline's step with a component whose terms' rounding "
                                                  "passes 1e-3 of its spread on float32 and 1e-4 on double"),
           ("of columns given once", (0, 1), None)]},
    # a column twice: the second component is the rounding of terms that cancel, whose sign the graph's and numpy's
    # roundings give otherwise, and a MaxAbsScaler scales it up (115 of 1,050 values of a tree off by 0.09)
    "a component of no variance": (lambda: make_pipeline(PCA(), MaxAbsScaler(), Ridge()),
                                   np.float64, lambda X: (second_column_twice(X, 1.0)[:, 1:], X[:, 0]),
                                   "PCA as a pipeline's step with a component whose variance lies within the "
                                   "rounding of its terms"),
    # the covariance solver leaves such a component the rounding of X.T @ X less the means' products, not 0 (of a
    # column and its multiple 3.6e-15 beside 10; 2.8e-17 beside 0.17 after a QuantileTransformer's columns of 0.5
    # about their mean left 27 of 1,000 labels of a tree off); a column 1e-12 times another is a component of its
    # own, which converts
    **{f"a component {name}": (lambda steps=steps: make_pipeline(*steps(), LogisticRegression()),
                               np.float64, lambda X, data=data: (data(X), three_classes(X)), refusal)
       for name, steps, data, refusal in [
           ("of a column and its multiple", lambda: [PCA()], lambda X: np.column_stack([X, X[:, 1] * 3]),
            "PCA as a pipeline's step with a component whose variance lies within the rounding of its terms"),
           ("of a column 1e-12 times another", lambda: [PCA()], lambda X: X * [1.0, 1e-12], None),
           ("of a column 1e-12 times another beside 1e3", lambda: [PCA()], lambda X: X * [1.0, 1e-12] + [1e3, 0.0],
            None)]},
    # components on rows that share a column and its copy lie a few roundings of their terms apart, and 10 quantiles
    # magnify the graph's rounding of them (on float32, 611 of 1,000 probabilities off by up to 0.015); whitened
    # components of 1e4 are roundings of the whitened size
    **{f"quantiles of components {name}": (lambda whiten=whiten: make_pipeline(
        PCA(2, whiten=whiten), QuantileTransformer(n_quantiles=10), LogisticRegression()),
                                           dtype, lambda X, data=data: (data(X), three_classes(X)), refusal)
       for name, whiten, dtype, data, refusal in [
           ("of rows sharing a column on float32", False, np.float32, sharing_a_column_and_its_copy,
            "QuantileTransformer as a pipeline's step with quantiles that repeat or lie a rounding apart on float "
            "input"),
           ("of rows sharing a column on double", False, np.float64, sharing_a_column_and_its_copy, None),
           ("whitened of 1e4 on float32", True, np.float32,
            lambda X: np.column_stack([X, X[:, 0] - X[:, 1]]) * 1e4, None)]},
    # PCA's components of a column of 1e15 round by 0.06 in either order, and a kernel of length 1 takes a training
    # row's distance from itself at that rounding (probe 280202/664: values 0.76 off where the ceiling was 0.38)
    **{f"a Gaussian process after PCA {name}": (
        lambda: make_pipeline(PCA(), GaussianProcessRegressor(alpha=0.01, normalize_y=True)), np.float64,
        lambda X, scale=scale: (X * [scale, 1.0], X[:, 0] * 100 + X[:, 1]), refusal)
       for name, scale, refusal in [
           ("of a column of 1e15", 1e15, "GaussianProcessRegressor as a pipeline's step with a kernel that magnifies "
                                         "the rounding of what it reads on double input"),
           ("of columns near 1", 1.0, None)]},
    # skl2onnx's converter raises on a power of a kernel, a pairwise kernel of any metric but the cosine and a Matern
    # kernel of any nu but 0.5, 1.5 and inf (of nu=2.5 it writes a constant of no number type), alone or in a sum
    **{f"a Gaussian process of {kernel}": (
        lambda kernel=kernel: GaussianProcessRegressor(kernel, alpha=0.01), np.float64,
        lambda X: (X, X[:, 0] + X[:, 1]),
        None if written else "GaussianProcessRegressor as the bundle's model with a kernel skl2onnx's converter "
                             "does not write")
       for kernel, written in [
           (Matern(nu=2.5), False), (Matern(nu=0.8), False), (RBF() ** 2, False), (PairwiseKernel(), False),
           (ConstantKernel() * Matern(nu=2.5) + WhiteKernel(), False),
           (Matern(nu=0.5), True), (Matern(nu=1.5), True), (Matern(nu=np.inf), True),
           (RBF([1.0, 2.0]) * RationalQuadratic(), True), (DotProduct() + WhiteKernel(), True),
           (PairwiseKernel(metric="cosine"), True), (ConstantKernel() * ExpSineSquared(3.0, 10.0), True)]},
    # a fit of rows its kernel barely tells apart takes alphas of 1e11 that cancel, which magnify each kernel value's
    # rounding where the graph computes the rows it reads otherwise (probe 320808/639: values 2e-4 off where the
    # ceiling was 1e-4); regularised, they do not
    **{f"a stacking's final Gaussian process of alpha={alpha}": (
        lambda alpha=alpha: StackingRegressor([("ridge", Ridge()), ("tree", DecisionTreeRegressor(max_depth=3))],
                                              final_estimator=GaussianProcessRegressor(alpha=alpha), cv=3),
        np.float64, lambda X: (X, X[:, 0] + np.sin(5 * X[:, 1])), refusal)
       for alpha, refusal in [
           (1e-10, "GaussianProcessRegressor as a stacking's final model with a kernel that magnifies the rounding of "
                   "what it reads on double input"),
           (0.1, None)]},
    # a constant kernel's matrix is of rank 1, and a fit of alpha=1e-10 takes alphas of 1e13 that cancel, whose sum
    # rounds by more than 1 (probe: a stacking's final one gave 909.06 to 910.44 for an exact 909.01 on rows alike,
    # the graph 909.90, where the ceiling was 0.38); regularised, it converts
    **{f"a Gaussian process of a constant kernel of alpha={alpha}": (
        lambda alpha=alpha: GaussianProcessRegressor(ConstantKernel(10.0, "fixed"), alpha=alpha, optimizer=None),
        np.float64, lambda X: (np.vstack([X, X * 2]), np.concatenate([X[:, 0], X[:, 0] * 2]) * 1e3), refusal)
       for alpha, refusal in [
           (1e-10, "GaussianProcessRegressor as the bundle's model with a kernel that magnifies its own rounding"),
           (1.0, None)]},
    # both sides round a kernel's own arithmetic otherwise, whatever it reads: sines of distances of 1e3, products of
    # 1e12, magnified by alphas that cancel (a periodic kernel's of 5e11 on 80 such rows: values up to 54% off; a dot
    # product's: 0.4%); regularised, or on columns near 1, they convert
    **{f"a Gaussian process of {name}": (
        lambda kernel=kernel, alpha=alpha: GaussianProcessRegressor(kernel, alpha=alpha, normalize_y=True,
                                                                    optimizer=None),
        np.float64, lambda X, scale=scale: (X[:, :len(scale)] * scale, X[:, 0] + X[:, 1]),
        "GaussianProcessRegressor as the bundle's model with a kernel that magnifies its own rounding" if refused
        else None)
       for name, kernel, alpha, scale, refused in [
           ("a periodic kernel on a column of 1e3", ExpSineSquared(periodicity=3), 1e-10, [1e3], True),
           ("a periodic kernel on a column of 1e3 of alpha=0.1", ExpSineSquared(periodicity=3), 0.1, [1e3], False),
           ("a dot product on columns of 1e6", DotProduct() + WhiteKernel(0.1), 1e-10, [1e6, 1e6], True),
           ("a dot product on columns near 1", DotProduct() + WhiteKernel(0.1), 1e-10, [1.0, 1.0], False)]},
    # binarized rows, four of them given 200 times, take alphas of 1e14 that cancel, and the sum over the training
    # rows rounds by epsilons of each term however exactly the kernel repeats its values (1.5e-3 off where the
    # ceiling was 5e-4)
    **{f"a Gaussian process of binarized rows of alpha={alpha}": (
        lambda alpha=alpha: make_pipeline(Binarizer(), GaussianProcessRegressor(Matern(nu=1.5), alpha=alpha)),
        np.float64, lambda X: (X, X[:, 0] + X[:, 1]),
        "GaussianProcessRegressor as a pipeline's step with a kernel that magnifies its own rounding" if refused
        else None)
       for alpha, refused in [(1e-12, True), (0.1, False)]},
    # numpy takes a dot product of integer rows in their type, which wraps, and of bool rows their logical or, where
    # the graph sums them in double (a logical or fits only so regularised); bool rows with one of them true each,
    # whose products sum to 0 or 1, convert
    **{f"a dot product of {name}": (
        lambda: GaussianProcessRegressor(DotProduct(), alpha=100.0, optimizer=None), dtype,
        lambda X, rows=rows: (rows(X), X[:, 0] + X[:, 1]),
        "GaussianProcessRegressor as the bundle's model with a dot product of integer or bool rows that can pass their "
        "type's range" if refused else None)
       for name, dtype, rows, refused in [
           ("int32 rows", np.int32, lambda X: X * 100, True),
           ("int64 rows", np.int64, lambda X: X * 100, True),
           ("bool rows of two true", bool, lambda X: X > -0.5, True),
           ("bool rows of one true", bool, lambda X: np.column_stack([X[:, 0] > 0, X[:, 0] <= 0]), False)]},
    # a stacking whose folds miss a class stacks the lowest double as its decisions there, and a Perceptron's updates
    # on them reach the largest double, whose terms overflow (probe 330202/921: NaN decisions where Python's are -inf)
    **{f"a stacking's final Perceptron on folds {name}": (
        lambda: StackingClassifier([("ridge", RidgeClassifier())], final_estimator=Perceptron(random_state=0),
                                   stack_method="decision_function", cv=2),
        np.float64, lambda X, labels=labels: (X, labels(X)), refusal)
       for name, labels, refusal in [
           ("that miss a class", lone_fourth_class,
            "Perceptron as a stacking's final model with coefficients of 1e300 and beyond"),
           ("of every class", three_classes, None)]},
    # a calibration's fold whose one-vs-one's C is 1e-4 takes a sigmoid slope of -5.9e5 turning at a confidence of
    # 0.136, which Python computes in double and the graph rounds to float32; on double it computes in double
    **{f"a calibration of scaled one-vs-ones on {np.dtype(dtype).name}": (
        calibrated_one_vs_ones, dtype, barely_told, refusal)
       for dtype, refusal in [
           (np.float32, "CalibratedClassifierCV as the bundle's model with sigmoid slopes that carry the float32 "
                        "rounding of a one-vs-one's decisions to 1e-3 on float input"),
           (np.float64, None)]},
    # a histogram boosting's edges are percentiles or midpoints of its training values, which the graph's rounding of
    # a PCA's components moves to the next bin (probe 220303/561: 0.015 off on a row a bagging drew twice)
    **{f"a {make.__name__} of {bins} bins after PCA": (
        lambda make=make, bins=bins: make_pipeline(PCA(), make(max_bins=bins, max_iter=5, random_state=0)),
        np.float64, lambda X, make=make: (X, three_classes(X) if make is HistGradientBoostingClassifier else X[:, 0]),
        f"{make.__name__} as a pipeline's step on double input: it splits values that the graph computes otherwise")
       for make, bins in [(HistGradientBoostingClassifier, 32), (HistGradientBoostingRegressor, 32),
                          (HistGradientBoostingClassifier, 255)]},
    "components of some variance": (lambda: make_pipeline(PCA(), MaxAbsScaler(), Ridge()),
                                    np.float64, lambda X: (X, X[:, 0] - X[:, 1]), None),
    "variance 0 on double": (lambda: QuadraticDiscriminantAnalysis(reg_param=0.5), np.float64,
                             lambda X: (constant_second_column(X), X[:, 0] > 0), None),
    "terms that cancel": (BayesianRidge, np.float64, lambda X: (second_column_twice(X, 1e15), 3 * X[:, 0] + X[:, 1]),
                          "BayesianRidge as the bundle's model with terms that cancel at the mean of its training rows "
                          "on double input"),
    "a column twice": (BayesianRidge, np.float64, lambda X: (second_column_twice(X, 1e3), 3 * X[:, 0] + X[:, 1]),
                       None),
    # np.average divides a vote's weighed sum by the sum of its weights, and raises where that is 0; negative
    # weights of another sum average as they weigh, to probabilities outside [0, 1] where the members differ
    **{f"a {kind} of weights {weights}": (
        lambda make=make, weights=weights: make(weights), np.float64, lambda X: (X, three_classes(X)), refused and
        f"{refused} with weights that sum to 0: Python's average divides by their sum")
       for kind, make, refused in [
           ("soft vote", soft_vote_of, "VotingClassifier as the bundle's model"),
           ("soft vote in a bagging", lambda weights: BaggingClassifier(soft_vote_of(weights), n_estimators=2,
                                                                        random_state=0),
            "VotingClassifier as the model inside a bagging"),
           ("vote regressor", lambda weights: VotingRegressor(
               [("ridge", Ridge()), ("t", DecisionTreeRegressor(max_depth=2))], weights=weights),
            "VotingRegressor as the bundle's model")]
       for weights, refused in [([1, -1], refused), ([-1, -2], None), ([-1, 2], None)]},
    # a final linear regression on a member's double values and a column beside its thousandth computes in double,
    # where the two columns' float32 roundings leave coefficients of +-1,095 (values 13 off in float32)
    **{f"a final linear regression {name}": (
        lambda fit_intercept=fit_intercept: StackingRegressor(
            [("huber", HuberRegressor())], final_estimator=LinearRegression(fit_intercept=fit_intercept),
            passthrough=True, cv=3),
        np.float32, lambda X: (np.column_stack([X[:, 0] * 1e6, X[:, 0] * 1e3]), X[:, 0] + X[:, 1]), refusal)
       for name, fit_intercept, refusal in [
           ("without intercept", False,
            "LinearRegression as a stacking's final model with fit_intercept=False and double coefficients on float "
            "input: Python computes it in double"),
           ("with an intercept", True, None)]},
    # every row's neighbours tie: a constant column's 400 rows gave probabilities off by 0.125 on 1,050 of 1,050
    "repeated neighbours": (lambda: KNeighborsClassifier(), np.float64,
                            lambda X: (np.vstack([X[:100], X[:100]]), np.tile(X[:100, 0] > 0, 2)),
                            "KNeighborsClassifier as the bundle's model with training rows that repeat"),
    "neighbours": (lambda: KNeighborsClassifier(), np.float64, lambda X: (X, X[:, 0] > 0), None),
    # a column of 1e-12 beside a constant one of 1e15: rows far off tie with all of them (752 of 1,050 values off)
    "neighbours a rounding apart": (lambda: KNeighborsRegressor(), np.float64,
                                    lambda X: (np.column_stack([X[:, 0] * 1e-12, np.full(len(X), 1e15)]), X[:, 0]),
                                    "KNeighborsRegressor as the bundle's model with training rows a rounding of "
                                    "their size apart"),
    # every row alike: each pair's decision is its intercept of 0 and the rounding of terms that cancel
    "support vectors at one point": (lambda: SVC(), np.float64, lambda X: (np.ones_like(X), np.arange(len(X)) % 3),
                                     "SVC as the bundle's model with support vectors all at one point"),
    # a column of 1e-12 beside a constant one of 7250: every dot product rounds alike (121 of 1,030 labels off)
    "support vectors a rounding apart": (
        lambda: SVC(kernel="sigmoid", C=0.1, class_weight="balanced"), np.float64,
        lambda X: (np.column_stack([np.full(len(X), 7250.0), X[:, 0] * 1e-12]), np.arange(len(X)) % 7),
        "SVC as the bundle's model with support vectors all at one point"),
    # a sigmoid kernel fitted on columns of 100 (a NuSVC's of 10) saturates, and pairs take an intercept of 0: their
    # decisions far out are roundings of tanh just short of 1 (a calibration's probability 0.03 off); on columns of 3
    # it converts, and so does it on bool input as the bundle hands it on, whose kernel values the graph takes from
    # the C library
    **{f"a sigmoid kernel {name}": (make, dtype, lambda X, rows=rows: (rows(X[:30]), np.arange(30) % 7),
                                    refused and f"{refused} with a sigmoid kernel and a pair with an intercept of 0 "
                                                f"on {np.dtype(dtype).name} input")
       for name, make, dtype, rows, refused in [
           ("with pairs at 0", sigmoid_svc, np.int64, lambda X: np.round(X * 100), "SVC as the bundle's model"),
           ("with pairs apart from 0", sigmoid_svc, np.int64, lambda X: np.round(X * 3), None),
           ("of a NuSVC with pairs at 0", sigmoid_nu_svc, np.int64, lambda X: np.round(X * 10),
            "NuSVC as the bundle's model"),
           ("of a NuSVC with pairs apart from 0", sigmoid_nu_svc, np.int64, lambda X: np.round(X * 3), None),
           ("in a bagging", lambda: sigmoid_bagging(1.0), np.int64, lambda X: np.round(X * 100),
            "SVC as the model inside a bagging"),
           ("in a calibration", lambda: CalibratedClassifierCV(sigmoid_svc(), cv=2), np.int64,
            lambda X: np.round(X * 100), "SVC as the model inside a calibration"),
           ("on bool input", sigmoid_svc, np.bool_, lambda X: X > 0, None),
           ("on bool input in a bagging", lambda: sigmoid_bagging(1.0), np.bool_, lambda X: X > 0, None),
           ("on bool input in a bagging of drawn columns", lambda: sigmoid_bagging(1), np.bool_, lambda X: X > 0,
            "SVC as the model inside a bagging"),
           ("on bool input after an identity", lambda: make_pipeline(FunctionTransformer(), sigmoid_svc()),
            np.bool_, lambda X: X > 0, None),
           ("on bool input after a selector", lambda: make_pipeline(VarianceThreshold(), sigmoid_svc()), np.bool_,
            lambda X: X > 0, "SVC as a pipeline's step"),
           ("on bool input after a scaler", lambda: make_pipeline(StandardScaler(), sigmoid_svc()), np.bool_,
            lambda X: X > 0, "SVC as a pipeline's step")]},
    "support vectors at one point in a bagging": (
        lambda: BaggingClassifier(SVC(probability=True), n_estimators=2, random_state=0), np.float64,
        lambda X: (np.ones_like(X), np.arange(len(X)) % 2),
        "SVC as the model inside a bagging with support vectors all at one point"),
    # a calibrated pipeline's SVC reads the scaled bools, whose decision function Python calibrates
    "a pipeline in a calibration on bool input": (
        lambda: CalibratedClassifierCV(make_pipeline(StandardScaler(), SVC()), cv=2), np.bool_,
        lambda X: (X > 0, X[:, 0] + 0.5 * X[:, 1] > 0), None),
    "support vectors at one point in a calibration": (
        lambda: CalibratedClassifierCV(SVC(), cv=2), np.float64, lambda X: (np.ones_like(X), np.arange(len(X)) % 3),
        "SVC as the model inside a calibration with support vectors all at one point"),
    # models alternating on rows they cannot split: equal weights tie exactly, weights a few roundings apart leave
    # decisions of 1e-15, which the graph adds in double as Python does (a float32 graph's exact 0 labelled the
    # negative class, Python the positive one)
    "alternating weights equal": (lambda: AdaBoostClassifier(n_estimators=6, learning_rate=2.0, random_state=0),
                                  np.float32, lambda X: (np.ones_like(X), (np.arange(len(X)) < 0.3 * len(X)).astype(int)), None),
    "alternating weights a rounding apart": (
        lambda: AdaBoostClassifier(n_estimators=6, learning_rate=2.0, random_state=0), np.float32,
        lambda X: (np.ones_like(X), (np.arange(len(X)) < 0.4 * len(X)).astype(int)), None),
    # a bagging hands its unsampled rows a weight of 0, which libsvm drops: a failing graph in a calibration
    "a class weighing nothing": (lambda: BaggingClassifier(SVC(probability=True), **FEW_ROWS), np.float64,
                                 lambda X: (X, np.where(np.arange(len(X)) < 3, 2, X[:, 0] > 0)),
                                 "SVC as the model inside a bagging with a class that weighs nothing in its fit"),
    "a class weighing nothing in a calibration": (
        lambda: BaggingClassifier(CalibratedClassifierCV(SVC(decision_function_shape="ovo"), cv=3), **FEW_ROWS),
        np.float64, lambda X: (X, np.where(np.arange(len(X)) < 3, 4, np.digitize(X[:, 0], [-0.7, 0, 0.7]))),
        "SVC as the model inside a calibration with a class that weighs nothing in its fit"),
    # a pipeline takes no sample weights: a bagging fits it on its draw's rows alone, which may hold one class, where
    # a histogram boosting gives [1 - p, p] for the margin's p and skl2onnx's graph the margin (1,050 labels off),
    # and skl2onnx's converter of AdaBoost divides by the number of classes less one
    **{f"{model.__name__} fitted on {classes}": (
        lambda model=model, settings=settings, draw=draw: BaggingClassifier(
            make_pipeline(model(**settings)), n_estimators=4, bootstrap=False, random_state=0, max_samples=draw),
        np.float32, lambda X: (X, np.arange(len(X)) < 40),
        f"{model.__name__} as a pipeline's step with a fit on one class" if refused else None)
       for model, settings in [(HistGradientBoostingClassifier, dict(max_iter=3)),
                               (AdaBoostClassifier, dict(n_estimators=2, random_state=0))]
       for classes, draw, refused in [("one class", 3, True), ("both", 0.5, False)]},
    # a stacking's final one-vs-one: its models compute in double on the members' double probabilities, which the
    # graph casts to float32, where they keep their order (decision values are refused below)
    **{f"a one-vs-one of {name} as a stacking's final model": (
        lambda make=make: StackingClassifier([("lr", LogisticRegression()), ("bayes", GaussianNB())],
                                             final_estimator=OneVsOneClassifier(make()), cv=3,
                                             stack_method="predict_proba"),
        dtype, lambda X: (X, np.digitize(X[:, 0], [-0.5, 0.5])), refusal)
       for name, make, dtype, refusal in [
           ("logistic regressions", LogisticRegression, np.float32, None),
           ("naive Bayes", GaussianNB, np.float64,
            "OneVsOneClassifier as a stacking's final model with a model without decision_function: scikit-learn "
            "counts the votes of its predict, where skl2onnx's graph thresholds its probabilities at 0.5, which take a "
            "tie there otherwise")]},
    # a fresh value off the constant: log-likelihoods of 2.4e14, whose differences the graph sums as numpy does
    "naive Bayes on a constant column": (lambda: GaussianNB(), np.float64,
                                         lambda X: (constant_second_column(X), X[:, 0] > 0), None),
    # two classes fitted on the same rows, whose coefficients the fit leaves 1.5e-16 apart: their probabilities
    # tie on every row but for roundings, which a bagging averaged to an exact tie in Python and not in the graph
    # (257 of 1,050 labels off); on rows 0.01 apart they convert
    **{f"twin classes {name}": (lambda: LogisticRegression(C=0.01), np.float64, lambda X, shift=shift: (
        np.vstack([X[:50], X[:50] + shift, X[50:100] + 1]), np.repeat([0, 2, 1], 50)), refusal)
       for name, shift, refusal in [
           ("a rounding apart", 0.0, "LogisticRegression as the bundle's model with two classes a rounding apart"),
           ("on rows apart", 0.01, None)]},
    "twin classes in a hard vote": (lambda: VotingClassifier(
        [("linear", LogisticRegression(C=0.01)), ("bayes", GaussianNB())], voting="hard"), np.float64,
        lambda X: (np.vstack([X[:50], X[:50], X[50:100] + 1]), np.repeat([0, 2, 1], 50)),
        "LogisticRegression as a hard vote's member with two classes a rounding apart"),
    # a final one-vs-one on a RidgeClassifier's decisions of 1e15 beside a column of 1e15: its confidences
    # s / (3 (|s| + 1)) lie within an ulp of 1/3, and tied votes fall by the last bits of the pairs' dot products,
    # which numpy's BLAS and onnxruntime's MatMul round otherwise (55 of 1,071 labels off in a drawn case); on
    # probabilities, or with another final model, it converts
    **{f"a final one-vs-one on {name}": (
        lambda second=second, final=final: StackingClassifier(
            [("second", second()), ("bayes", GaussianNB())], final_estimator=final(), cv=3),
        dtype, lambda X: (X * [1.0, 1e15], np.digitize(X[:, 0] + X[:, 1], [-1.0, 0.0, 1.0])), refusal)
       for name, second, final, dtype, refusal in [
           ("decision values", RidgeClassifier, lambda: OneVsOneClassifier(LogisticRegression()), np.float64,
            "StackingClassifier as the bundle's model with a one-vs-one final model on decision values on double "
            "input: its pairs' decisions grow with them"),
           ("decision values on int64", RidgeClassifier, lambda: OneVsOneClassifier(LogisticRegression()), np.int64,
            "StackingClassifier as the bundle's model with a one-vs-one final model on decision values on int64 "
            "input"),
           # which the graph casts to float32 on float32 input, where an SVC's decisions of 4e39 overflow
           ("decision values on float32", RidgeClassifier, lambda: OneVsOneClassifier(LogisticRegression()),
            np.float32, "StackingClassifier as the bundle's model with a one-vs-one final model on decision values on "
            "float input: the one-vs-one's models read the members' double decision values"),
           ("decision values, a scaled one-vs-one", RidgeClassifier,
            lambda: make_pipeline(StandardScaler(), OneVsOneClassifier(LogisticRegression())), np.float64,
            "StackingClassifier as the bundle's model with a one-vs-one final model on decision values on double "
            "input"),
           ("probabilities", LogisticRegression, lambda: OneVsOneClassifier(LogisticRegression()), np.float64, None),
           ("decision values, a logistic regression", RidgeClassifier, LogisticRegression, np.float64, None)]},
    # the rounding of a column three times another: 23 of 1,050 labels off in a hard vote behind an imputer
    "a multiple of a column": (lambda: QuadraticDiscriminantAnalysis(), np.float64,
                               lambda X: (np.column_stack([X, X[:, 0] * 3]), X[:, 0] + X[:, 1] > 0),
                               "QuadraticDiscriminantAnalysis as the bundle's model with a class's covariance "
                               "singular to double's precision"),
    # a step whose rounding a later step magnifies: quantiles fitted on values that repeat (a forest's k/7 stacked,
    # PCA's of 0/1 columns) map a rounding of them across a flat step, where a stacking's final pipeline read the
    # float32 rounding of the forests' double k/7 (60 of 200 probability rows 0.01 off) and PCA's graph rounds
    # otherwise than numpy's BLAS (54 of 200 labels off); a column near 1e8 gives powers near 1.6e7, an ulp of which
    # standardising scales by 1e3 (float32 powers an ulp apart, 2 labels off; 4 ulps of them are 0.68 of their
    # deviation, past 1e-3); a stacking's probabilities of 1e-241
    # are 0 in float32, where a final Binarizer at 0 gives 1 in Python (57 of 200 labels off)
    **{f"quantiles {name}": (make, dtype, data, refusal) for name, make, dtype, data, refusal in [
        ("of stacked forests", lambda: forests_under(make_pipeline(QuantileTransformer(n_quantiles=50),
                                                                   LogisticRegression())),
         np.float32, lambda X: (X, three_classes(X)), None),
        ("of stacked forests on double", lambda: forests_under(make_pipeline(QuantileTransformer(n_quantiles=50),
                                                                             LogisticRegression())),
         np.float64, lambda X: (X, three_classes(X)), None),
        ("after PCA of 0/1 columns", lambda: make_pipeline(PCA(0.9), QuantileTransformer(n_quantiles=50),
                                                           LogisticRegression()),
         np.int64, lambda X: (X > 0, three_classes(X)),
         "QuantileTransformer as a pipeline's step with quantiles that repeat or lie a rounding apart on int64 input"),
        ("after PCA of spread columns", lambda: make_pipeline(PCA(0.9), QuantileTransformer(n_quantiles=50),
                                                              LogisticRegression()),
         np.int64, lambda X: (np.round(X * 100), three_classes(X)), None),
        ("of 0/1 columns", lambda: make_pipeline(QuantileTransformer(n_quantiles=50), LogisticRegression()),
         np.int64, lambda X: (X > 0, three_classes(X)), None)]},
    "PCA of 0/1 columns": (lambda: make_pipeline(PCA(0.9), LogisticRegression()), np.int64,
                           lambda X: (X > 0, three_classes(X)), None),
    # edges that are values it was fitted on, which PCA's graph computes otherwise than numpy (4 of the 200
    # training rows in another bin)
    "bins of PCA": (lambda: make_pipeline(PCA(0.9), KBinsDiscretizer(5, encode="ordinal", strategy="quantile",
                                                                     quantile_method="inverted_cdf"),
                                          LogisticRegression()),
                    np.float64, lambda X: (X, three_classes(X)),
                    "KBinsDiscretizer as a pipeline's step on double input: it compares with its edges values that the "
                    "graph computes otherwise"),
    **{f"powers {name}": (lambda: make_pipeline(PowerTransformer(), GaussianNB()), dtype, data, refusal)
       for name, dtype, data, refusal in [
           ("of a column near 1e8", np.float32,
            lambda X: (np.column_stack([X[:, 0], 1e8 + X[:, 1] * 100]), three_classes(X)),
            "PowerTransformer as a pipeline's step with powers whose rounding passes 1e-3 of their deviation on "
            "float32 and 1e-4 on double"),
           # a column near 1e8 of a spread of 1e-6 in double, which the scaler takes for constant and subtracts
           # 1e8 from: an ulp of its powers (1.5e-8), which numpy's CPU kernel rounds otherwise on another CPU,
           # is a hundredth of the standardised values' deviation (4 ulps: 0.09, past 1e-4)
           ("of a column near 1e8 on double", np.float64,
            lambda X: (np.column_stack([X[:, 0], 1e8 + X[:, 1] * 1e-6]), three_classes(X)),
            "PowerTransformer as a pipeline's step with powers whose rounding passes 1e-3 of their deviation on "
            "float32 and 1e-4 on double"),
           # a lambda of -1.28 sends a column at 30 of a spread of 0.01 to powers near 0.77 of a deviation of 4e-6,
           # which skl2onnx's float32 graph takes by 4 units of 0.77 + 1 / 1.28 from Python's rounding of its double
           # ones, 0.18 of it (at a lambda of -2.47, 0.05: a label off away from a tie before a LogisticRegression);
           # in double the graph takes them as Python
           *[(f"of a column at 30 of a spread of 0.01{on}", dtype,
              lambda X: (np.column_stack([X[:, 0], 30 + X[:, 1] * 0.01]), three_classes(X)), refusal)
             for on, dtype, refusal in [
                 ("", np.float32, "PowerTransformer as a pipeline's step with powers whose rounding passes 1e-3 of "
                                  "their deviation on float32 and 1e-4 on double"),
                 (" on double", np.float64, None)]],
           # a column at 1e5 of a spread of 10 takes a lambda of -1.84, which leaves values at 0.54 of a
           # deviation of 6e-14, where the -1 after powers units apart on another CPU may round to the other
           # neighbour, 1/540 of it; of a spread of 100, a lambda of -0.074 leaves values deviating by 4.3e-4
           *[(f"of a column at 1e5 of a spread of {spread:g} on double", np.float64,
              lambda X, spread=spread: (np.column_stack([X[:, 0], 1e5 + X[:, 1] * spread]), three_classes(X)),
              refusal)
             for spread, refusal in [
                 (10, "PowerTransformer as a pipeline's step with powers whose rounding passes 1e-3 of their "
                      "deviation on float32 and 1e-4 on double"),
                 (100, None)]],
           ("of spread columns", np.float32, lambda X: (X, three_classes(X)), None),
           ("of spread columns on double", np.float64, lambda X: (X, three_classes(X)), None)]},
    # a stacking's double predictions near 1e5, whose powers deviate by 1.7e-15 about 0.44: StandardScaler takes
    # them for a constant column and subtracts their mean alone, and the final model weighs them by 7.9e16, where
    # float32 powers of them were all one value (15 of 200 values up to 677 off, against a ceiling of 104); the
    # graph hands the final pipeline the stacked doubles, as Python does, but a unit of them, which the -1 after
    # powers units apart on another CPU may round to, is 1/31 of their deviation (a value 4.4 off here)
    "powers of stacked predictions near 1e5": (
        lambda: StackingRegressor([("tree", DecisionTreeRegressor(max_depth=4, random_state=0))],
                                  final_estimator=make_pipeline(PowerTransformer(), LinearRegression()), cv=3),
        np.float32, lambda X: (X, 1e5 + np.exp(3 * X[:, 0])),
        "PowerTransformer as a pipeline's step with powers whose rounding passes 1e-3 of their deviation on float32 "
        "and 1e-4 on double"),
    # unstandardised powers of columns near 1e8, whose stacked linear models and RBF kernel magnify an ulp of them
    # (9 of 200 values up to 0.014 off, against a ceiling of 0.0074)
    "unstandardised powers read by a stacking": (
        lambda: make_pipeline(PowerTransformer(standardize=False), StackingRegressor(
            [("lars", LarsCV(cv=2)), ("ridge", Ridge(alpha=0.1))], final_estimator=NuSVR(gamma="auto", nu=0.1),
            cv=3)),
        np.float32, lambda X: (1e8 + X * 1e3, X[:, 0] * 2 + X[:, 1]),
        "PowerTransformer as a pipeline's step with standardize=False on float input"),
    # box-cox's negative powers send values near 0 so far out (1e-300 to -1e19 and beyond) that every training row
    # lies at one rounded distance from them, where the graph picked other neighbours on 288 of 1,000 such rows;
    # positive powers keep them near. Yeo-Johnson's lambda of -0.78 on the same columns reflects negative values by
    # a power of 2.78, which sends rows 100 times their training range below the mean to 1e30 (values up to 1.18 off
    # on 1,000 of 1,000 rows 10 times as far from the mean); on spread columns its lambdas near 1 keep them near
    **{f"neighbours after {method} {name}": (
        lambda method=method: make_pipeline(PowerTransformer(method=method), KNeighborsRegressor()), np.float64,
        data, "KNeighborsRegressor as a pipeline's step with steps before it that send values near 0, or 100 times "
              "the training range from the mean, far out: every training row lies at one rounded distance from them"
        if refused else None)
       for method, name, data, refused in [
           ("box-cox", "of negative powers", lambda X: (np.exp(np.exp(X)), X[:, 0]), True),
           ("box-cox", "of positive powers", lambda X: (X - X.min() + 1, X[:, 0]), False),
           ("yeo-johnson", "of a reflecting power above 1", lambda X: (np.exp(np.exp(X)), X[:, 0]), True),
           ("yeo-johnson", "of powers near 1", lambda X: (X, X[:, 0]), False)]},
    **{f"a stacking's far-out probabilities {name}": (
        lambda final=final: StackingClassifier([("bayes", GaussianNB()), ("linear", LogisticRegression())],
                                               final_estimator=final(), cv=3),
        np.float32, classes_apart, refusal)
       for name, final, refusal in [
           ("binarized", lambda: make_pipeline(Binarizer(), LogisticRegression()),
            "Binarizer as a pipeline's step on float input: it compares with its threshold values that the graph "
            "computes otherwise"),
           ("as they are", LogisticRegression, None)]},
}


def test_a_component_of_the_rounding_of_quantiles_given_twice_is_refused():
    # a QuantileTransformer's columns of 0.5 about their mean, one given twice: PCA's covariance solver leaves their
    # component 1.4e-17 of the first one's variance, the rounding of X.T @ X less the means' products, not 0; its
    # values are roundings, which a tree split otherwise in the graph (11 of its 400 training rows' labels off)
    X = np.random.default_rng(1).normal(size=(400, 3))
    X[:, 2] = X[:, 1]
    model = GroveBundleClassifier(base_ensemble=make_pipeline(
        QuantileTransformer(n_quantiles=50), PCA(), DecisionTreeClassifier(random_state=0))).fit(X, three_classes(X))
    with pytest.raises(ValueError, match="^" + re.escape(
            "GroveBundleClassifier cannot export PCA as a pipeline's step with a component whose variance lies within "
            "the rounding of its terms")) as error:
        convert(model, X)
    assert_listed_refusal(error.value, [model], X.dtype)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_a_covariance_solver_s_variance_within_its_rounding_is_refused_as_such(dtype):
    # columns about 1e5 on float32: the solver's X.T @ X less the means' products rounds by about 2.6e3, and the
    # second component's fitted variance (5.0e3) is mostly that rounding: along it the rows vary by 591
    Z = np.random.default_rng(0).normal(size=(200, 3))
    X = (Z * [1.0, 4000.0, 60.0] + [1e5, 1e3, 1e5]).astype(dtype)
    model = GroveBundleClassifier(base_ensemble=make_pipeline(
        PCA(2, svd_solver="covariance_eigh"), LogisticRegression())).fit(X, three_classes(Z))
    pca = model.base_ensemble_fitted_.steps[0][1]
    rows = X.astype(np.float64) - X.astype(np.float64).mean(axis=0)
    along = (rows @ pca.components_.astype(np.float64).T).var(axis=0, ddof=1)
    if dtype is np.float64:
        np.testing.assert_allclose(pca.explained_variance_, along, rtol=1e-9)
        assert_bundle_gives_python_s(model, X, run(convert(model, X), X))
        return
    assert pca.explained_variance_[1] > 2 * along[1]
    with pytest.raises(ValueError, match="^" + re.escape(
            "GroveBundleClassifier cannot export PCA as a pipeline's step with a component whose variance lies within "
            "the rounding of its terms")) as error:
        convert(model, X)
    assert_listed_refusal(error.value, [model], X.dtype)


@pytest.mark.parametrize("bins", [32, 255])  # edges at percentiles of 200 values, or midpoints of each two
def test_splits_after_pca_are_refused_for_the_rows_midway_between_training_values(bins):
    # no training value lies at an edge: each is the midpoint of two neighbouring components in double, and the
    # components of the row midway between their rows lie on it in Python, where the graph's PCA moves some past it
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 3))
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(
        PCA(), HistGradientBoostingRegressor(max_bins=bins, max_iter=5, random_state=0))).fit(X, X[:, 0])
    with pytest.raises(ValueError) as refused:
        convert(bundle, X)
    assert str(refused.value) == (
        "GroveBundleRegressor cannot export HistGradientBoostingRegressor as a pipeline's step on double input: it "
        "splits values that the graph computes otherwise than scikit-learn, which then fall on the other side of a "
        "split")
    assert_listed_refusal(refused.value, [bundle], X.dtype)
    pca, boosting = bundle.base_ensemble_fitted_
    components = pca.transform(X)
    pca_graph = to_onnx(pca, X[:1], target_opset=OPSETS)
    on_an_edge = moved = 0
    for column, edges in enumerate(boosting._bin_mapper.bin_thresholds_):
        order = np.argsort(components[:, column], kind="stable")
        values = components[order, column]
        assert not np.isin(edges, values).any()
        below = np.searchsorted(values, edges) - 1
        np.testing.assert_array_equal((values[below] + values[below + 1]) * 0.5, edges)
        midway = (X[order[below]] + X[order[below + 1]]) / 2
        python_s, graph_s = pca.transform(midway)[:, column], run(pca_graph, midway)[0][:, column]
        on = python_s == edges
        on_an_edge += on.sum()
        moved += (on & (graph_s > edges)).sum()  # a value at an edge falls in the bin below it
    assert on_an_edge > 0 and moved > 0


@pytest.mark.parametrize("slope", [-3.3e6, -3e5])
def test_a_calibration_s_slope_carries_the_float32_rounding_of_one_vs_one_decisions(slope):
    # the steepest fold's slope set to `slope`, its turn kept: Python's one-vs-ones decide in double, and their
    # confidences rounded to float32, as the graph reads them (within 0.67 of an ulp), move its probabilities on rows
    # at the turn by 1e-3 and more at -3.3e6, where the graph's were 1.43e-3 off; the slope of -3e5 keeps them below
    X, y = barely_told(None)
    X = X.astype(np.float32)
    bundle = GroveBundleClassifier(base_ensemble=calibrated_one_vs_ones()).fit(X, y)
    folds = bundle.base_ensemble_fitted_.calibrated_classifiers_
    steepest = max((fold.calibrators[0] for fold in folds), key=lambda calibrator: abs(calibrator.a_))
    steepest.b_ *= slope / steepest.a_
    steepest.a_ = slope
    fold = next(fold for fold in folds if fold.calibrators[0] is steepest)
    lowest, highest = X.min(axis=0), X.max(axis=0)
    Z = (lowest + np.linspace(0, 1, 20001)[:, None] * (highest - lowest)).astype(np.float32)
    decisions = fold.estimator.decision_function(Z)
    assert decisions.dtype == np.float64
    votes = np.round(decisions)
    rounded = votes + np.abs(decisions - votes).astype(np.float32) * np.sign(decisions - votes)
    moved = np.abs(expit(-(slope * decisions + steepest.b_)) - expit(-(slope * rounded + steepest.b_))) / len(folds)
    if slope < -1e6:
        assert moved.max() >= 1e-3
        assert_refused(bundle, Z, "CalibratedClassifierCV as the bundle's model with sigmoid slopes that carry the "
                                  "float32 rounding of a one-vs-one's decisions to 1e-3 on float input: Python "
                                  "calibrates its decisions in double, which the graph rounds to float32 where the "
                                  "sigmoid turns")
    else:
        assert 0 < moved.max() < 1e-3
        assert_python_s_predictions(bundle, Z, 1.0)


@pytest.mark.parametrize("case", list(CARRIED))
def test_what_a_graph_cannot_carry_is_refused_by_name(case):
    make, dtype, data, refusal = CARRIED[case]
    X, y = data(np.random.default_rng(0).normal(size=(200, 2)))
    X = X.astype(dtype)
    classifier = is_classifier(make())
    model = (GroveBundleClassifier if classifier else GroveBundleRegressor)(base_ensemble=make()).fit(X, y)
    if refusal is None:
        assert_python_s_predictions(model, X, 1.0 if classifier else float(np.abs(y).max()))
        return
    with pytest.raises(ValueError, match="^" + re.escape(f"{type(model).__name__} cannot export {refusal}")) as error:
        convert(model, X)
    assert_listed_refusal(error.value, [model], X.dtype)


def test_a_binarizer_after_pca_is_refused_for_the_rows_at_its_threshold():
    # each row's first column bisected to the neighbouring doubles across which Python's first component passes the
    # threshold: the graph's PCA puts some of them on the other side
    X = np.random.default_rng(0).normal(size=(200, 3))
    bundle = GroveBundleClassifier(base_ensemble=make_pipeline(PCA(2), Binarizer(), LogisticRegression())).fit(
        X, X[:, 0] + X[:, 1] > 0)
    with pytest.raises(ValueError) as refused:
        convert(bundle, X)
    assert str(refused.value) == (
        "GroveBundleClassifier cannot export Binarizer as a pipeline's step on double input: it compares with its "
        "threshold values that the graph computes otherwise than scikit-learn, which then fall on its other side")
    assert_listed_refusal(refused.value, [bundle], X.dtype)
    pca = bundle.base_ensemble_fitted_.steps[0][1]
    low, high = np.repeat(X[:50], 2, axis=0).reshape(50, 2, 3).transpose(1, 0, 2).copy()
    low[:, 0], high[:, 0] = -1e3, 1e3  # the first component grows with the first column
    assert (pca.transform(low)[:, 0] <= 0).all() and (pca.transform(high)[:, 0] > 0).all()
    while (np.nextafter(low[:, 0], np.inf) < high[:, 0]).any():
        middle = low.copy()
        middle[:, 0] = low[:, 0] / 2 + high[:, 0] / 2
        above = pca.transform(middle)[:, 0] > 0
        high[above], low[~above] = middle[above], middle[~above]
    graph = to_onnx(pca, X[:1], target_opset=OPSETS)
    python_s, graph_s = pca.transform(low)[:, 0] > 0, run(graph, low)[0][:, 0] > 0
    assert not python_s.any() and graph_s.any()


@pytest.mark.parametrize("dtype, trained, row, taken", [
    (np.int32, [2000, 0], [1_890_000, 0], -514_967_296),  # 3,780,000,000 wraps past int32
    (np.int64, [2**31, 0], [2**33, 0], 0),  # 2**64 wraps past int64
    (bool, [True, True], [True, True], 1.0),  # the logical or of two products of 1
])
def test_python_takes_a_dot_product_of_integer_rows_in_their_type(dtype, trained, row, taken):
    X = np.array([trained, [1, 0], [0, 1]], dtype)
    model = GaussianProcessRegressor(DotProduct(sigma_0=0.0), alpha=100.0, optimizer=None).fit(X, [0.0, 1.0, 2.0])
    exact = float(np.dot(np.asarray(row, np.float64), np.asarray(trained, np.float64)))
    assert model.kernel_(np.array([row], dtype), model.X_train_[:1])[0, 0] == taken != exact
    bundle = GroveBundleRegressor(base_ensemble=model).fit(X, [0.0, 1.0, 2.0])
    with pytest.raises(ValueError, match="with a dot product of integer or bool rows that can pass their type's range"):
        convert(bundle, X)
