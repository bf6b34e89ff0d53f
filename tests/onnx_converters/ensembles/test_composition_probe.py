"""Random compositions inside a tree bundle, drawn with a seed from everything the bundle's table lists: pipelines of
scikit-learn's and tabrix's steps, votes, stackings, baggings, one-vs-rests, one-vs-ones and calibrations (of
pipelines too), up to three deep, around every model the table lists, each at a place the table lists it at, with the
settings users give it, each setting that changes the formula of a model's predictions among them (solvers,
penalties, losses, objectives, links, schemes), and vote weights down to 1e-9 and 0. Each case is fitted on its own
drawn data (1, 2, 3 or 12 features, 30, 400 or 1,200 rows, constant, duplicate, tiny and huge columns, NaN where its
model takes them, labels of any dtype, float ones beyond int32 among them, at times a class of 3 rows) and run on
fresh rows of its drawn input type: rows 10 and 100 times outside the training range, all-zero rows, training rows,
rows within a few ulps of its trees' thresholds and rows at its two-class linear models' ties. It gives Python's
labels and, within the bound of the models it holds, Python's values, or is refused by a listed message naming a
model it holds at its place. Kinds of case that faults found since showed the draw lacked (ADDED: two-class ties,
averages of fill steps, magnifying steps, vote weights near 1, users' pipelines) and float classes beyond int32 or
float32 come from a generator of their own, which FOUND's cases, drawn before, do without; those that faults a probe
drawn otherwise found showed it lacked later (ADDED_LATER: columns given twice or nearly before PCA, a stacking's final
pipeline or one-vs-one on float32 input, members that cannot split, negative vote weights, a huge column given twice
before linear models, the usual first steps on double, int64 and bool input), from another, which FOUND_SINCE's cases do
without; those that faults in those kinds showed it lacked newer still (ADDED_NEWER: hard votes nested in hard votes,
of weights of any sign, summing to 0 or less among them, baggings and votes of SGD's models, which give doubles, on
float32 input, a box-cox PowerTransformer before trees on columns moved above 0, KBinsDiscretizer of each encoding
before any model, PowerTransformer at its defaults on columns 1e2 to 1e4 from 0, one-vs-ones of LinearSVC, SGD's
models of any loss, RidgeClassifier and logistic regressions, KNeighbors after KBinsDiscretizer's ordinal bins or a
Binarizer), from a third, which FOUND_LATER's cases do without; those where faults a user met lay, which the draw
reached too seldom (ADDED_NEWEST: Gaussian processes of every kernel the converter writes and of small alphas, on
integer input too, stackings on float32 input handing it on to a final pipeline from a scaler or beside members that
give doubles, calibrated one-vs-ones on float32 input, PowerTransformer at its defaults on columns far from 0 before
k-neighbours, trees and linear models), from a fourth, which FOUND_NEWER's cases do without. Every case, those found
before too, is also run on rows from a generator of their own (drawn_rows): rows on either side of each split of its
trees behind steps that map each column on its own (scalers, PowerTransformer, QuantileTransformer) and of each edge
of its KBinsDiscretizers and threshold of its Binarizers, found through those steps, read in double and in float32;
rows 10, 100 and 1,000 times out, rows of zeros and -0.0; and rows on either side of Python's decision boundary. A
draw that scikit-learn cannot fit is drawn again; a case it cannot predict is skipped; an error of the draw itself is
a fault. TABRIX_PROBE_SEED and TABRIX_PROBE_CASES choose the draws; `summary` counts a run; run as a module, the probe
counts several seeds at once, a process each."""
import argparse
import collections
import contextlib
import faulthandler
import importlib.util
import json
import multiprocessing
import operator
import os
import pathlib
import pickle
import re
import select
import signal
import sys
import tempfile
import time
import traceback
import warnings

import numpy as np
import pytest
from joblib import parallel_config
from lightgbm import LGBMClassifier, LGBMModel, LGBMRegressor
from sklearn import calibration, cross_decomposition, discriminant_analysis, ensemble, gaussian_process
from sklearn import linear_model, naive_bayes, neighbors, neural_network, svm, tree
from sklearn.base import clone
from sklearn.decomposition import PCA
from sklearn.feature_selection import SelectKBest, VarianceThreshold, f_classif, f_regression
from sklearn.gaussian_process import kernels
from sklearn.impute import SimpleImputer
from sklearn.model_selection import TunedThresholdClassifierCV
from sklearn.multiclass import OneVsOneClassifier, OneVsRestClassifier
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import (Binarizer, FunctionTransformer, KBinsDiscretizer, MaxAbsScaler, MinMaxScaler,
                                   Normalizer, PolynomialFeatures, PowerTransformer, QuantileTransformer,
                                   RobustScaler, StandardScaler)
from sklearn.utils._param_validation import InvalidParameterError
from threadpoolctl import threadpool_limits
from xgboost import XGBModel, XGBRegressor

import tabrix
from tabrix.onnx_converters import foreignfit  # noqa: F401  (LightGBM's and XGBoost's converters)
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registers the converters)
from tabrix.onnx_converters.transformers.exportable import labelfill, numfill, unseenfill  # noqa: F401
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import run
from .test_sklearn_sweep import (INPUT_TYPES, INTEGER_TYPES, PythonWithoutDigits,
                                 assert_bundle_gives_python_s,
                                 assert_walk_foretells, converted, why_python_gives_none)
from ..ortrun import assert_listed_refusal

SEED = int(os.environ.get("TABRIX_PROBE_SEED", 20240613))
CASES = int(os.environ.get("TABRIX_PROBE_CASES", 300))

# --------------------------------------------------------------------------------------------------------------
# The data of a case
# --------------------------------------------------------------------------------------------------------------

FEATURE_COUNTS = (1, 2, 3, 12)
# The largest scale of a column on each input type: its fresh rows 100 times out of range stay within the type,
# and float32 sums values up to 1e6 with digits to spare.
LARGEST_SCALE = {"float": 1e6, "double": 1e15, "int64": 1e12, "int32": 1e4, "bool": 1.0}
FLOATING_TYPES = ("float", "double")
MISSING_SHARE = 0.1


class Data(collections.namedtuple("Data", "X fresh target input_type recipe")):
    """Training rows, fresh rows, the target the classes are cut from, the input type and how they were drawn."""


def typed(X, input_type):
    """X in the input type: integers its rounded values, bools its signs."""
    if input_type == "bool":
        return X > 0
    if input_type in INTEGER_TYPES:
        return np.round(X).astype(INPUT_TYPES[input_type])
    return X.astype(INPUT_TYPES[input_type])


MORE_ROWS = 800


def drawn_data(rng, wide, input_type=None, near=None, copy=None, shift=None):
    """30 or 400 training rows of 1, 2, 3 or 12 features (at times 800 more, past a QuantileTransformer's 1,000
    quantiles) and 1,000 fresh ones, the target from the first two columns; columns at times constant at fit
    (fresh rows hold the constant every other row) or a copy of another, each scaled by 1, 1e3, 1e-12 or the
    input type's largest scale; a quarter of the fresh rows 10 and a quarter 100 times outside the training
    range, the last 4 all zero. `input_type`: the input type drawn otherwise; `near`: a generator that moves some
    columns to about 1e8, where float32 keeps a digit in 8; `copy`: (factor, share, largest) of a column added
    among the others, `factor` times a drawn one on `share` of the rows (on the others, times its values on other
    rows), that one at the input type's largest scale where `largest`; `shift`: the offsets of the columns, from
    their scaled training and fresh rows."""
    drawn_type = list(INPUT_TYPES)[rng.integers(len(INPUT_TYPES))]
    input_type = input_type or drawn_type
    width, rows = int(rng.choice(FEATURE_COUNTS)), int(rng.choice([30, 400, 400, 400]))
    train, fresh = rng.normal(size=(rows, width)), rng.normal(size=(1000, width))
    constant, copies = [], {}
    for column in range(width):
        if rng.random() < 0.15:
            train[:, column] = fresh[::2, column] = rng.choice([0.0, 1.0, 7.25])
            constant.append(column)
        elif width > 1 and rng.random() < 0.1:
            copies[column] = int(rng.integers(width))
            train[:, column], fresh[:, column] = train[:, copies[column]], fresh[:, copies[column]]
    noise = rng.choice([0.0, 0.1, 0.5])
    target = train[:, :2].sum(axis=1) + noise * rng.normal(size=rows)
    if wide.random() < 0.06:
        more = wide.normal(size=(MORE_ROWS, width))
        for column in range(width):
            if column in constant:
                more[:, column] = train[0, column]
            elif column in copies:
                more[:, column] = more[:, copies[column]]
        train = np.vstack([train, more])
        target = np.r_[target, more[:, :2].sum(axis=1) + noise * wide.normal(size=MORE_ROWS)]
    fresh[:250] *= 10
    fresh[250:500] *= 100
    fresh[-4:] = 0
    largest = LARGEST_SCALE[input_type]
    factor = rng.choice([1.0, 100.0]) if input_type in INTEGER_TYPES else 1.0
    scales = np.minimum(rng.choice([1.0, 1.0, 1.0, 1e3, 1e-12, largest], width) * factor, largest)
    copied = ""
    if copy is not None:
        train, fresh, scales, copied = with_copy(rng, train, fresh, scales, largest, *copy)
        width += 1
    recipe = (f"{len(train)} rows of {width} features scaled by {scales.tolist()}, constant {constant}, copies "
              f"{copies}{copied}")
    offsets = np.zeros(width)
    if near is not None:
        offsets = np.where(near.random(width) < 0.5, 1e8, 0.0)
        recipe += f", moved by {offsets.tolist()}"
    if shift is not None:
        shifted = shift(train * scales, fresh * scales)
        offsets = offsets + shifted
        recipe += f", offset by {shifted.tolist()}"
    return Data(typed(train * scales + offsets, input_type), typed(fresh * scales + offsets, input_type), target,
                input_type, recipe)


def with_copy(rng, train, fresh, scales, largest, factor, share, at_largest):
    """The rows and scales with a column added at a drawn place: `factor` times a drawn column on `share` of the
    rows, times its values on other rows on the others; that column scaled by `largest` where `at_largest`; and
    what was added, as text."""
    source, place = int(rng.integers(train.shape[1])), int(rng.integers(train.shape[1] + 1))
    if at_largest:
        scales[source] = largest
    columns = []
    for rows in (train, fresh):
        column = factor * rows[:, source]
        anew = (rng.random(len(rows)) >= share) & rows.any(axis=1)  # all-zero rows stay so
        column[anew] = factor * rng.permutation(rows[:, source])[anew]
        columns.append(np.insert(rows, place, column, axis=1))
    return (*columns, np.insert(scales, place, scales[source]),
            f", column {place} {factor:g} times column {source + (source >= place)} on {share:.0%} of the rows")


TEXTS = np.array(["ash", "birch", "cèdre", "ελιά", "桜", "fir", "élan"])


def integer_labels(dtype):
    """Labels of an integer dtype, its limits, 0 and 1 among them at times."""
    info = np.iinfo(dtype)

    def drawn(rng, n):
        values = rng.integers(info.min, info.max, 20, dtype=dtype, endpoint=True)
        return rng.choice(np.unique(np.r_[np.array([info.min, info.max, 0, 1], dtype=dtype), values]), n,
                          replace=False)
    return drawn


LABEL_KINDS = {
    **{np.dtype(dtype).name: integer_labels(dtype) for dtype in (np.int8, np.int16, np.int32, np.int64, np.uint8,
                                                                 np.uint16, np.uint32, np.uint64)},
    "negative": lambda rng, n: rng.choice(np.arange(-40, 0), n, replace=False),
    # scikit-learn takes floats with fractions for values, not classes
    "float": lambda rng, n: rng.choice(np.arange(-20, 20), n, replace=False).astype(np.float64),
    "bool": lambda rng, n: np.array([False, True])[:n],
    "text": lambda rng, n: rng.permutation(TEXTS)[:n],
}


# Float classes holding integers beyond int32, which a graph labelling through int32 cannot carry
BEYOND_INT32 = np.array([1e10, 2.0**40, 1e15, -1e10, -2.0**40, -1e15])
SMALL_INTEGERS = np.array([-7.0, -3.0, 0.0, 1.0, 2.0, 5.0])


def beyond_int32(dtype):
    """Labels of `dtype`, one or more of them beyond int32."""
    def drawn(rng, n):
        beyond = rng.choice(BEYOND_INT32, int(rng.integers(1, min(n, len(BEYOND_INT32)) + 1)), replace=False)
        return rng.permutation(np.r_[beyond, rng.choice(SMALL_INTEGERS, n - len(beyond), replace=False)]).astype(
            dtype)
    return drawn


WIDE_LABEL_KINDS = {f"{np.dtype(dtype).name} beyond int32": beyond_int32(dtype)
                    for dtype in (np.float64, np.float32)}


# Whole float classes beyond int32, or beyond float32's integers (2**24 + 1). Floats with fractions are no classes
# to scikit-learn ("Unknown label type: continuous").
FLOAT_CLASSES = ((-3.0, 1e10), (-3.0, 16777217.0), (-3.0, 16777217.0, 1e10))


def drawn_classes(rng, wide, target, latest=None, two=False):
    """2 to 7 classes (2 for bools) cut from the target at uneven quantiles, one of them at times 3 rows drawn
    at random, as labels of a drawn kind. `latest`: the generator of the kinds added since FOUND's cases were
    found, which draws FLOAT_CLASSES at times; `two`: two classes only."""
    kind = list(LABEL_KINDS)[rng.integers(len(LABEL_KINDS))]
    n = 2 if kind == "bool" else int(rng.integers(2, 8))
    floats = None
    if latest is not None and latest.random() < 0.15:
        floats = np.array(FLOAT_CLASSES[latest.integers(2 if two else len(FLOAT_CLASSES))])
        n = len(floats)
    n = 2 if two else n
    few = bool(rng.random() < 0.4)
    shares = np.maximum(rng.dirichlet(np.ones(n - few)), 0.04)
    cut = np.digitize(target, np.quantile(target, np.cumsum(shares / shares.sum())[:-1]))
    if few:
        cut[rng.choice(len(target), 3, replace=False)] = n - 1
    labels = LABEL_KINDS[kind](rng, n)
    if wide.random() < 0.12:
        kind = list(WIDE_LABEL_KINDS)[wide.integers(len(WIDE_LABEL_KINDS))]
        labels = WIDE_LABEL_KINDS[kind](wide, n)
    if floats is not None:
        kind, labels = f"float {floats.tolist()}", floats
    return labels[cut], kind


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


# The rounds of kinds added to the draw since FOUND's cases were found: ADDED's, ADDED_LATER's, ADDED_NEWER's,
# ADDED_NEWEST's
ROUNDS = 4
# The places the table has listed since each round's cases were found, by the first round that draws them: a
# case of an earlier round draws as the table stood then, so that it keeps its composition.
LISTED_SINCE = {
    3: {("sklearn", name, "the model inside a one-vs-one")
        for name in ("RidgeClassifier", "RidgeClassifierCV", "LinearSVC", "SGDClassifier")},
}


def listed(model, places, rounds):
    """Whether a row of the bundle's table lists `model` at each of `places` (None: at no place), as it stood for
    the cases of `rounds` rounds (LISTED_SINCE)."""
    library, name = type(model).__module__.split(".")[0], type(model).__name__
    later = set().union(*(added for first, added in LISTED_SINCE.items() if first > rounds))
    return places is not None and all(
        (library, name, place) not in later and
        any(library == row_library and name in names and place in row_places
            for row_library, names, row_places, _ in grovevote.MODEL_TABLE) for place in places)


def stacked_method(model, stack_method):
    """The method a stacking stacks of `model`, as scikit-learn resolves "auto"; None where it has not the one
    asked for."""
    methods = ("predict_proba", "decision_function", "predict") if stack_method == "auto" else (stack_method,)
    return next((method for method in methods if hasattr(model, method)), None)


def calibrated(model):
    """Whether a calibration takes `model`: it calibrates probabilities or decision values."""
    return hasattr(model, "predict_proba") or hasattr(model, "decision_function")


class Draw:
    """The draws of one composition from the generator of its case, for data of `width` columns: a classifier's
    on `labels` (the sorted classes of the model being drawn, as it is fitted on them), or a regressor's (None).
    Settings added to the draw since FOUND's cases were found come from a generator of their own (`wide`), so
    that those cases keep their data and compositions, a setting aside at times; those added since, from another
    (`latest`, None for FOUND's cases, which draw none of them)."""

    def __init__(self, rng, wide, width, labels, latest=None, rounds=ROUNDS):
        self.rng = rng
        self.wide = wide
        self.latest = latest
        self.rounds = rounds
        self.width = width
        self.labels = labels
        self.carried = False

    @property
    def n_classes(self):
        return None if self.labels is None else len(self.labels)

    def pick(self, *options):
        return options[self.rng.integers(len(options))]

    def flag(self, chance=0.5):
        return bool(self.rng.random() < chance)

    def count(self, low, high):
        return int(self.rng.integers(low, high + 1))

    def seed(self):
        return int(self.rng.integers(1000))

    def added(self, *options):
        return options[self.wide.integers(len(options))]

    def widened(self, drawn, *added, chance=0.5):
        """`drawn`, or at times one of the settings `added` to the draw."""
        return self.added(*added) if self.wide.random() < chance else drawn

    def later(self, drawn, *added, chance=0.3):
        """`drawn`, or at times one of the settings `added` to the draw since FOUND's cases were found."""
        if self.latest is None or self.latest.random() >= chance:
            return drawn
        return added[self.latest.integers(len(added))]

    @contextlib.contextmanager
    def widening(self):
        """Draws from the generator of the added settings."""
        rng, self.rng = self.rng, self.wide
        try:
            yield
        finally:
            self.rng = rng

    def class_weight(self, *others):
        """None, "balanced", `others` or weights of some of the classes."""
        weights = {label: self.pick(0.5, 2.0, 5.0) for label in self.labels if self.flag()}
        return self.pick(None, None, "balanced", weights or None, *others)

    def monotonic(self):
        """Constraints on every column of the data, for a regressor or two classes, at times."""
        if self.n_classes in (None, 2) and self.flag(0.15):
            return [self.pick(-1, 0, 1) for _ in range(self.width)]
        return None

    def model(self, depth, places_of, labels=None, carried=False):
        """A model the table lists at each of `places_of(model)`: a holder of others while `depth` allows, else a
        leaf; a classifier fitted on `labels` (by default those of the model around it) or a regressor.
        `carried`: a stacking's final model and what it holds, whose bound carries that of the stacked values."""
        outer = self.labels, self.carried
        self.labels = self.labels if labels is None else np.asarray(labels)
        self.carried = self.carried or carried
        try:
            while True:
                if self.flag(HOLDER_CHANCE.get(depth, 0.0)):
                    holders = CLASSIFIER_HOLDERS if self.n_classes else REGRESSOR_HOLDERS
                    name = self.pick(*[name for name in holders if not self.carried or name in CARRYING])
                    model = holders[name](self, depth + 1, places_of)
                else:
                    model = self.pick(*(CLASSIFIER_LEAVES if self.n_classes else REGRESSOR_LEAVES).values())(self)
                if model is not None and listed(model, places_of(model), self.rounds):
                    return model
        finally:
            self.labels, self.carried = outer

    def members(self, depth, places_of, labels=None):
        return [(f"m{k}", self.model(depth, places_of, labels)) for k in range(self.count(2, 3))]

    def transformers(self):
        steps = [self.pick(*TRANSFORMERS.values())(self) for _ in range(self.count(1, 3))]
        return [step if self.flag(0.9) else self.pick("passthrough", None) for step in steps]


def tree_settings(d, *criteria):
    return dict(max_depth=d.count(2, 6), min_samples_leaf=d.pick(1, 5), ccp_alpha=d.pick(0.0, 0.0, 0.01),
                criterion=d.pick(*criteria), monotonic_cst=d.monotonic(), random_state=d.seed())


CLASSIFYING_CRITERIA = ("gini", "entropy", "log_loss")
REGRESSING_CRITERIA = ("squared_error", "friedman_mse", "absolute_error", "poisson")


def forest(d, cls, *criteria, **settings):
    return cls(n_estimators=d.count(3, 8), max_features=d.pick("sqrt", 0.5, None), bootstrap=d.flag(0.7),
               **tree_settings(d, *criteria), **settings)


def gradient_boosting(d, cls, loss):
    return cls(n_estimators=d.count(3, 10), max_depth=d.count(1, 3), learning_rate=d.pick(0.05, 0.3, 1.0),
               subsample=d.pick(1.0, 0.7), loss=loss, criterion=d.pick("friedman_mse", "squared_error"),
               ccp_alpha=d.pick(0.0, 0.0, 0.01), n_iter_no_change=d.pick(None, None, 2),
               init=d.pick(None, None, None, "zero", linear_model.LogisticRegression() if d.n_classes else
                           linear_model.LinearRegression()),
               random_state=d.seed())


def histogram_boosting(d, cls, **settings):
    return cls(max_iter=d.count(3, 10), max_depth=d.pick(None, 2, 4), learning_rate=d.pick(0.05, 0.3),
               max_bins=d.pick(255, 32), l2_regularization=d.pick(0.0, 1.0), min_samples_leaf=d.pick(20, 5),
               early_stopping=d.pick("auto", True, False), n_iter_no_change=2, monotonic_cst=d.monotonic(),
               categorical_features=d.pick(*["from_dtype"] * 9, [0]), random_state=d.seed(), **settings)


def ada_boost(d, cls, **settings):
    trees = (tree.DecisionTreeClassifier, tree.ExtraTreeClassifier) if d.n_classes else (
        tree.DecisionTreeRegressor, tree.ExtraTreeRegressor)
    other = linear_model.LogisticRegression() if d.n_classes else linear_model.Ridge()
    return cls(d.pick(None, d.pick(*trees)(max_depth=2), other), n_estimators=d.count(3, 6),
               learning_rate=d.pick(0.5, 1.0, 2.0), random_state=d.seed(), **settings)


def lightgbm(d, cls, **settings):
    boosting = d.pick("gbdt", "gbdt", "dart", "rf", "goss")
    # a random forest bags the rows of each tree
    bagged = dict(subsample=0.8, subsample_freq=1) if boosting == "rf" else {}
    # n_jobs=1 for LightGBM and XGBoost, which set their own thread count: OpenMP's waiting threads make the
    # small fits crawl on a busy machine
    return cls(n_estimators=d.count(3, 10), num_leaves=d.pick(4, 8, 15), learning_rate=d.pick(0.1, 0.5),
               min_child_samples=d.pick(3, 5, 20), boosting_type=boosting, linear_tree=d.flag(0.05),
               random_state=d.seed(), n_jobs=1, verbose=-1, **bagged, **settings)


def lightgbm_objective(d):
    """A classifier's objective: its default, or on more than two classes multiclassova; at times binary or
    multiclass, which takes two classes where told their number."""
    many = d.n_classes > 2
    objective = d.widened(d.pick(None, None, "multiclassova") if many else None,
                          *(("multiclass", "multiclassova") if many else ("binary", "multiclass")))
    return dict(objective=objective, **({} if many or objective != "multiclass" else {"num_class": 2}))


def svm_settings(d):
    # a cap on the iterations: poly kernels on values of 1e4 converge slowly
    return dict(kernel=d.pick("rbf", "linear", "poly", "sigmoid"), gamma=d.pick("scale", "auto"), max_iter=3000)


def classifying_svm(d, cls, **settings):
    shape = d.pick("ovr", "ovo")
    return cls(**svm_settings(d), **settings, probability=d.flag(), decision_function_shape=shape,
               break_ties=shape == "ovr" and d.flag(0.2), class_weight=d.class_weight(), random_state=d.seed())


def neighbours(d, cls):
    return cls(n_neighbors=d.count(3, 9), weights=d.pick("uniform", "uniform", "distance"), p=d.pick(2, 2, 1))


def mlp(d, cls):
    return cls(hidden_layer_sizes=d.pick((4,), (8,), (6, 4)),
               activation=d.widened(d.pick("relu", "tanh", "logistic"), "identity", chance=0.2),
               solver=d.pick("adam", "adam", "lbfgs"), alpha=d.pick(1e-4, 1e-2), max_iter=d.pick(20, 50),
               early_stopping=d.flag(0.2), random_state=d.seed())


# the penalties scikit-learn takes with each solver
LOGISTIC_PENALTIES = {"lbfgs": ("l2", None), "newton-cg": ("l2", None), "newton-cholesky": ("l2", None),
                      "sag": ("l2", None), "liblinear": ("l1", "l2"), "saga": ("l1", "l2", "elasticnet", None)}


def logistic(d, solver, searched=False):
    """A logistic regression's solver (`solver`, drawn before, at times another), its penalty and scheme, each of
    which changes the formula of its probabilities or the coefficients they round; `searched`: its CV form's,
    which searches the penalty's C, so takes no None."""
    solver = d.widened(solver, *LOGISTIC_PENALTIES)
    # defaults left out, as the cases drawn before hold them
    settings = {"solver": solver}
    penalty = d.widened("l2", *[penalty for penalty in LOGISTIC_PENALTIES[solver] if penalty or not searched])
    if penalty != "l2":
        settings["penalty"] = penalty
    if penalty == "elasticnet":
        ratio = d.added(0.2, 0.8)
        settings["l1_ratios" if searched else "l1_ratio"] = [ratio] if searched else ratio
    scheme = d.widened(None, "ovr", "multinomial", chance=0.3)
    if scheme and solver != "liblinear":  # which takes the one-vs-rest scheme only
        settings["multi_class"] = scheme
    return settings


def two_classes_only(d, setting, default):
    return setting if d.n_classes == 2 and d.flag(0.3) else default


def for_two_classes(d, make):
    return make() if d.n_classes == 2 else None


CLASSIFIER_LEAVES = {
    "LogisticRegression": lambda d: linear_model.LogisticRegression(
        C=d.pick(0.01, 1.0, 100.0), class_weight=d.class_weight(), fit_intercept=d.flag(0.8),
        **logistic(d, d.pick("lbfgs", "liblinear", "newton-cg", "saga")), max_iter=d.pick(30, 100)),
    "LogisticRegressionCV": lambda d: linear_model.LogisticRegressionCV(
        # liblinear runs for minutes on some folds of separable stacked values: a fit beyond FIT_SECONDS is
        # drawn again
        Cs=3, cv=d.pick(2, 3), class_weight=d.class_weight(),
        **logistic(d, d.pick("lbfgs", "newton-cg"), searched=True),
        max_iter=50, fit_intercept=d.later(True, False)),
    "SGDClassifier": lambda d: linear_model.SGDClassifier(
        loss=d.widened(d.pick("hinge", "log_loss", "modified_huber", "squared_hinge", "perceptron"), "squared_error",
                       "huber", "epsilon_insensitive", "squared_epsilon_insensitive", chance=0.4),
        alpha=d.pick(1e-4, 1e-2),
        penalty=d.pick("l2", "l1", "elasticnet"), class_weight=d.class_weight(), max_iter=20, random_state=d.seed(),
        fit_intercept=d.later(True, False)),
    "RidgeClassifier": lambda d: linear_model.RidgeClassifier(alpha=d.pick(0.1, 10.0), class_weight=d.class_weight(),
                                                              fit_intercept=d.flag(0.8)),
    "RidgeClassifierCV": lambda d: linear_model.RidgeClassifierCV(alphas=(0.1, 1.0, 10.0),
                                                                  class_weight=d.class_weight()),
    "LinearSVC": lambda d: svm.LinearSVC(C=d.pick(0.01, 1.0), class_weight=d.class_weight(), max_iter=200,
                                         fit_intercept=d.flag(0.8), random_state=d.seed()),
    "Perceptron": lambda d: linear_model.Perceptron(penalty=d.pick(None, "l2"), class_weight=d.class_weight(),
                                                    max_iter=20, random_state=d.seed()),
    "PassiveAggressiveClassifier": lambda d: linear_model.PassiveAggressiveClassifier(
        C=d.pick(0.1, 1.0), class_weight=d.class_weight(), max_iter=20, random_state=d.seed()),
    "DecisionTreeClassifier": lambda d: tree.DecisionTreeClassifier(**tree_settings(d, *CLASSIFYING_CRITERIA),
                                                                    class_weight=d.class_weight()),
    "ExtraTreeClassifier": lambda d: tree.ExtraTreeClassifier(**tree_settings(d, *CLASSIFYING_CRITERIA),
                                                              class_weight=d.class_weight()),
    "RandomForestClassifier": lambda d: forest(d, ensemble.RandomForestClassifier, *CLASSIFYING_CRITERIA,
                                               class_weight=d.class_weight("balanced_subsample")),
    "ExtraTreesClassifier": lambda d: forest(d, ensemble.ExtraTreesClassifier, *CLASSIFYING_CRITERIA,
                                             class_weight=d.class_weight("balanced_subsample")),
    "GradientBoostingClassifier": lambda d: gradient_boosting(d, ensemble.GradientBoostingClassifier,
                                                              two_classes_only(d, "exponential", "log_loss")),
    "HistGradientBoostingClassifier": lambda d: histogram_boosting(d, ensemble.HistGradientBoostingClassifier,
                                                                   class_weight=d.class_weight()),
    "AdaBoostClassifier": lambda d: ada_boost(d, ensemble.AdaBoostClassifier),
    "LGBMClassifier": lambda d: lightgbm(d, LGBMClassifier, class_weight=d.class_weight(),
                                         **lightgbm_objective(d)),
    "SVC": lambda d: classifying_svm(d, svm.SVC, C=d.pick(0.1, 1.0, 10.0)),
    "NuSVC": lambda d: classifying_svm(d, svm.NuSVC, nu=d.pick(0.05, 0.1, 0.2)),
    "KNeighborsClassifier": lambda d: neighbours(d, neighbors.KNeighborsClassifier),
    "RadiusNeighborsClassifier": lambda d: neighbors.RadiusNeighborsClassifier(
        radius=d.pick(1.0, 10.0), outlier_label="most_frequent"),
    "GaussianNB": lambda d: naive_bayes.GaussianNB(var_smoothing=d.pick(1e-9, 1e-6, 1e-3)),
    "BernoulliNB": lambda d: naive_bayes.BernoulliNB(alpha=d.pick(0.1, 1.0),
                                                     binarize=d.widened(d.pick(0.0, 0.5), None, chance=0.2)),
    "MultinomialNB": lambda d: naive_bayes.MultinomialNB(alpha=d.pick(0.1, 1.0)),
    "ComplementNB": lambda d: naive_bayes.ComplementNB(alpha=d.pick(0.1, 1.0), norm=d.flag(0.3)),
    "CategoricalNB": lambda d: naive_bayes.CategoricalNB(alpha=d.pick(0.1, 1.0)),
    "LinearDiscriminantAnalysis": lambda d: discriminant_analysis.LinearDiscriminantAnalysis(
        **d.widened(d.pick({"solver": "svd"}, {"solver": "lsqr", "shrinkage": d.pick(None, "auto", 0.1)}),
                    {"solver": "eigen"}, {"solver": "eigen", "shrinkage": "auto"}, chance=0.25)),
    "QuadraticDiscriminantAnalysis": lambda d: discriminant_analysis.QuadraticDiscriminantAnalysis(
        reg_param=d.pick(0.0, 0.1, 0.5)),
    "MLPClassifier": lambda d: mlp(d, neural_network.MLPClassifier),
    "GaussianProcessClassifier": lambda d: gaussian_process.GaussianProcessClassifier(optimizer=None),
    "TunedThresholdClassifierCV": lambda d: for_two_classes(d, lambda: TunedThresholdClassifierCV(
        linear_model.LogisticRegression(), cv=3)),
}

LINEAR_REGRESSORS = {
    "LinearRegression": lambda d: linear_model.LinearRegression(fit_intercept=d.flag(0.8)),
    "Ridge": lambda d: linear_model.Ridge(alpha=d.pick(0.1, 10.0), fit_intercept=d.flag(0.8)),
    "RidgeCV": lambda d: linear_model.RidgeCV(alphas=(0.1, 1.0, 10.0), fit_intercept=d.flag(0.8)),
    "Lasso": lambda d: linear_model.Lasso(alpha=d.pick(0.01, 0.1, 1.0), fit_intercept=d.flag(0.8)),
    "LassoCV": lambda d: linear_model.LassoCV(n_alphas=5, cv=d.pick(2, 3)),
    "ElasticNet": lambda d: linear_model.ElasticNet(alpha=d.pick(0.01, 0.1), l1_ratio=d.pick(0.2, 0.8)),
    "ElasticNetCV": lambda d: linear_model.ElasticNetCV(n_alphas=5, l1_ratio=d.pick(0.2, 0.8), cv=d.pick(2, 3)),
    "Lars": lambda d: linear_model.Lars(n_nonzero_coefs=d.pick(1, 500), fit_intercept=d.flag(0.8)),
    "LarsCV": lambda d: linear_model.LarsCV(cv=d.pick(2, 3)),
    "LassoLars": lambda d: linear_model.LassoLars(alpha=d.pick(0.01, 1.0), fit_intercept=d.flag(0.8)),
    "LassoLarsCV": lambda d: linear_model.LassoLarsCV(cv=d.pick(2, 3)),
    "LassoLarsIC": lambda d: linear_model.LassoLarsIC(criterion=d.pick("aic", "bic")),
    "OrthogonalMatchingPursuit": lambda d: linear_model.OrthogonalMatchingPursuit(n_nonzero_coefs=d.pick(None, 1)),
    "OrthogonalMatchingPursuitCV": lambda d: linear_model.OrthogonalMatchingPursuitCV(cv=d.pick(2, 3)),
    "BayesianRidge": lambda d: linear_model.BayesianRidge(fit_intercept=d.flag(0.8)),
    "ARDRegression": lambda d: linear_model.ARDRegression(max_iter=50),
    "HuberRegressor": lambda d: linear_model.HuberRegressor(epsilon=d.pick(1.35, 2.0), max_iter=50),
    "QuantileRegressor": lambda d: linear_model.QuantileRegressor(quantile=d.pick(0.5, 0.9), alpha=d.pick(0.0, 0.1)),
    "SGDRegressor": lambda d: linear_model.SGDRegressor(
        loss=d.pick("squared_error", "huber", "epsilon_insensitive"), alpha=d.pick(1e-4, 1e-2), max_iter=20,
        random_state=d.seed()),
    "PassiveAggressiveRegressor": lambda d: linear_model.PassiveAggressiveRegressor(max_iter=20,
                                                                                    random_state=d.seed()),
    "TheilSenRegressor": lambda d: linear_model.TheilSenRegressor(max_subpopulation=100, random_state=d.seed()),
    "LinearSVR": lambda d: svm.LinearSVR(C=d.pick(0.1, 1.0), max_iter=200, random_state=d.seed()),
    "TweedieRegressor": lambda d: linear_model.TweedieRegressor(
        power=d.widened(d.pick(0.0, 1.0, 1.5), 2.0, 3.0, chance=0.3),
        link=d.widened("auto", "identity", "log"), max_iter=50),
    "PoissonRegressor": lambda d: linear_model.PoissonRegressor(alpha=d.pick(0.0, 1.0), max_iter=50),
    "GammaRegressor": lambda d: linear_model.GammaRegressor(max_iter=50),
}

REGRESSOR_LEAVES = {
    **LINEAR_REGRESSORS,
    "PLSRegression": lambda d: cross_decomposition.PLSRegression(n_components=1, scale=d.flag(0.7)),
    "RANSACRegressor": lambda d: linear_model.RANSACRegressor(
        d.pick(None, linear_model.LinearRegression(), linear_model.Ridge()), min_samples=d.pick(None, 0.5),
        random_state=d.seed()),
    "DecisionTreeRegressor": lambda d: tree.DecisionTreeRegressor(**tree_settings(d, *REGRESSING_CRITERIA)),
    "ExtraTreeRegressor": lambda d: tree.ExtraTreeRegressor(**tree_settings(d, *REGRESSING_CRITERIA)),
    "RandomForestRegressor": lambda d: forest(d, ensemble.RandomForestRegressor, *REGRESSING_CRITERIA),
    "ExtraTreesRegressor": lambda d: forest(d, ensemble.ExtraTreesRegressor, *REGRESSING_CRITERIA),
    "GradientBoostingRegressor": lambda d: gradient_boosting(
        d, ensemble.GradientBoostingRegressor, d.pick("squared_error", "absolute_error", "huber", "quantile")),
    "HistGradientBoostingRegressor": lambda d: histogram_boosting(
        d, ensemble.HistGradientBoostingRegressor, loss=d.pick("squared_error", "absolute_error", "gamma",
                                                               "poisson", "quantile"), quantile=0.8),
    "AdaBoostRegressor": lambda d: ada_boost(d, ensemble.AdaBoostRegressor,
                                             loss=d.pick("linear", "square", "exponential")),
    "SVR": lambda d: svm.SVR(**svm_settings(d), C=d.pick(0.1, 1.0, 10.0), epsilon=d.pick(0.01, 0.1, 0.5)),
    "NuSVR": lambda d: svm.NuSVR(**svm_settings(d), C=d.pick(0.1, 1.0, 10.0), nu=d.pick(0.1, 0.5)),
    "KNeighborsRegressor": lambda d: neighbours(d, neighbors.KNeighborsRegressor),
    "RadiusNeighborsRegressor": lambda d: neighbors.RadiusNeighborsRegressor(radius=d.pick(1.0, 10.0)),
    "GaussianProcessRegressor": lambda d: gaussian_process.GaussianProcessRegressor(
        alpha=d.pick(1e-10, 1e-2), normalize_y=d.flag()),
    "MLPRegressor": lambda d: mlp(d, neural_network.MLPRegressor),
    "LGBMRegressor": lambda d: lightgbm(d, LGBMRegressor, objective=d.widened(d.pick(
        "regression", "regression_l1", "huber", "quantile", "poisson", "tweedie"), "gamma", "fair", "mape",
        "cross_entropy", chance=0.3), **d.widened({}, {"reg_sqrt": True}, chance=0.15)),
    "XGBRegressor": lambda d: XGBRegressor(
        n_estimators=d.count(3, 10), max_depth=d.count(2, 4), learning_rate=d.pick(0.1, 0.5),
        booster=d.pick("gbtree", "gbtree", "gbtree", "dart", "gblinear"), tree_method=d.pick("exact", "hist", "approx"),
        objective=d.widened(d.pick("reg:squarederror", "reg:squarederror", "reg:absoluteerror",
                                   "reg:pseudohubererror", "reg:tweedie", "count:poisson"),
                            "reg:squaredlogerror", "reg:quantileerror", "reg:gamma", "reg:logistic",
                            "binary:logistic", "binary:logitraw", "rank:pairwise", "rank:ndcg", "rank:map", chance=0.4),
        base_score=d.pick(None, None, 0.0), random_state=d.seed(), n_jobs=1),
}

TRANSFORMERS = {
    "StandardScaler": lambda d: StandardScaler(with_mean=d.flag(0.8), with_std=d.flag(0.8)),
    "MinMaxScaler": lambda d: MinMaxScaler(feature_range=d.pick((0, 1), (-1, 1)), clip=d.flag(0.2)),
    "MaxAbsScaler": lambda d: MaxAbsScaler(),
    "RobustScaler": lambda d: RobustScaler(with_centering=d.flag(0.8), with_scaling=d.flag(0.9),
                                           quantile_range=d.pick((25.0, 75.0), (10.0, 90.0)),
                                           unit_variance=d.flag(0.2)),
    "Normalizer": lambda d: Normalizer(norm=d.pick("l1", "l2", "max")),
    "PCA": lambda d: PCA(d.pick(1, 2, 0.9), whiten=d.flag(0.3), random_state=d.seed()),
    "FunctionTransformer": lambda d: FunctionTransformer(d.pick(None, None, np.abs, np.log1p)),
    "VarianceThreshold": lambda d: VarianceThreshold(d.pick(0.0, 0.0, 0.1)),
    # a single column, 0 among them, at times
    "SelectKBest": lambda d: SelectKBest(f_classif if d.n_classes else f_regression, k=d.pick(1, 1, 2, 3, "all")),
    "SimpleImputer": lambda d: SimpleImputer(missing_values=d.pick(np.nan, 0), strategy=d.pick(
        "mean", "median", "most_frequent", "constant"), add_indicator=d.flag(0.3), copy=d.flag(0.9)),
    "QuantileTransformer": lambda d: d.widened(QuantileTransformer(
        n_quantiles=d.pick(10, 100, 1000), output_distribution=d.pick("uniform", "normal"), random_state=d.seed()),
        QuantileTransformer(), chance=0.3),
    "PowerTransformer": lambda d: PowerTransformer(method=d.pick("yeo-johnson", "yeo-johnson", "box-cox"),
                                                   standardize=d.flag(0.8)),
    "PolynomialFeatures": lambda d: PolynomialFeatures(2, interaction_only=d.flag(0.3), include_bias=d.flag()),
    "KBinsDiscretizer": lambda d: KBinsDiscretizer(d.pick(3, 5), encode=d.pick("ordinal", "onehot-dense"),
                                                   strategy=d.pick("uniform", "quantile", "kmeans"),
                                                   quantile_method="averaged_inverted_cdf"),
    "Binarizer": lambda d: Binarizer(threshold=d.pick(0.0, 0.5)),
    "NumFill": lambda d: NumFill(strategy=d.pick("mean", "median", "most_frequent", "constant"),
                                 fill_value=d.pick(None, -1.0)),
    "UnseenFill": lambda d: UnseenFill(d.pick(0.0, -1.0)),
    "LabelFill": lambda d: LabelFill(strategy=d.pick("most_frequent", "constant"), fill_value=d.pick(None, 0.0)),
}


def pipeline(d, depth, places_of):
    # its last step holds the pipeline's places too
    last = d.model(depth, lambda model: None if places_of(model) is None else (STEP, *places_of(model)))
    return make_pipeline(*d.transformers(), last)


def bagging(cls):
    # small max_samples leave a member without a class at times
    return lambda d, depth, places_of: cls(
        d.model(depth, at(INSIDE("a bagging")), d.n_classes and range(d.n_classes)), n_estimators=d.count(2, 4),
        max_samples=d.pick(1.0, 0.7, 0.2, 0.1), max_features=d.pick(1.0, 0.5, 1, 3), bootstrap=d.flag(0.8),
        bootstrap_features=d.flag(0.3), n_jobs=d.pick(None, None, None, 2), random_state=d.seed())


# Equal weights that float32 rounds to 1, which Python's average divides by their sum in double
NEAR_ONE = (1 + 1e-9, 1 - 1e-9, 1 + 2**-30)


def vote_weights(d, members):
    """None or small whole weights; at times weights down to 1e-9 and 0, one of them not 0, or equal weights near
    1."""
    weights = d.pick(None, [d.count(1, 3) for _ in members])
    small = [d.widened(1.0, 0.0, 1e-9, 1e-3, 0.5, 2.0, chance=0.7) for _ in members]
    weights = d.widened(weights, small if any(small) else [1e-9, *small[1:]], chance=0.25)
    return d.later(weights, *([weight] * len(members) for weight in NEAR_ONE), chance=0.15)


def voting_classifier(d, depth, places_of):
    voting = d.pick("soft", "hard")
    # a soft vote averages probabilities: a member without them is drawn again
    members = d.members(depth, lambda model: (HARD_VOTE,) if voting == "hard" else (VOTE,)
                        if hasattr(model, "predict_proba") else None, range(d.n_classes))
    return ensemble.VotingClassifier(members, voting=voting, flatten_transform=d.flag(),
                                     weights=vote_weights(d, members))


def stacking_classifier(d, depth, places_of):
    stack_method = d.pick("auto", "predict_proba", "decision_function", "predict")
    # a member without the method asked for is drawn again
    members = d.members(depth, lambda model: stacked_method(model, stack_method) and (
        STACKED(stacked_method(model, stack_method)),), range(d.n_classes))
    return ensemble.StackingClassifier(
        members, final_estimator=d.model(depth, at(FINAL), range(d.n_classes), carried=True),
        stack_method=stack_method, passthrough=d.flag(0.3), cv=d.pick(2, 3))


def voting_regressor(d, depth, places_of):
    members = d.members(depth, at(VOTE))
    return ensemble.VotingRegressor(members, weights=vote_weights(d, members))


def stacking_regressor(d, depth, places_of):
    return ensemble.StackingRegressor(d.members(depth, at(STACKED("predict"))),
                                      final_estimator=d.model(depth, at(FINAL), carried=True),
                                      passthrough=d.flag(0.3), cv=d.pick(2, 3))


def calibration_of(d, depth, places_of):
    def inside(model):  # a calibration takes a model with probabilities or decision values: another is drawn again
        return (INSIDE("a calibration"),) if calibrated(model) else None

    model, method, cv, ensembled = d.model(depth, inside), d.pick("sigmoid", "isotonic"), d.pick(2, 3), d.flag(0.8)
    # at times a pipeline, the usual way to calibrate an SVM, which the table need not list there
    if d.wide.random() < 0.3:
        with d.widening():
            model, method = pipeline(d, depth, inside), "sigmoid"
    return calibration.CalibratedClassifierCV(model, method=method, cv=cv, ensemble=ensembled)


CLASSIFIER_HOLDERS = {
    "Pipeline": pipeline,
    "VotingClassifier": voting_classifier,
    "StackingClassifier": stacking_classifier,
    "BaggingClassifier": bagging(ensemble.BaggingClassifier),
    # their models are fitted on 0 and 1
    "OneVsRestClassifier": lambda d, depth, places_of: OneVsRestClassifier(
        d.model(depth, at(INSIDE("a one-vs-rest")), [0, 1])),
    "OneVsOneClassifier": lambda d, depth, places_of: OneVsOneClassifier(
        d.model(depth, at(INSIDE("a one-vs-one")), [0, 1])),
    "CalibratedClassifierCV": calibration_of,
}

REGRESSOR_HOLDERS = {
    "Pipeline": pipeline,
    "VotingRegressor": voting_regressor,
    "StackingRegressor": stacking_regressor,
    "BaggingRegressor": bagging(ensemble.BaggingRegressor),
}


# --------------------------------------------------------------------------------------------------------------
# Kinds of case added since FOUND's cases were found: what faults found since showed the draw lacked
# --------------------------------------------------------------------------------------------------------------

SGD_LOSSES = ("hinge", "log_loss", "modified_huber", "squared_hinge", "perceptron", "squared_error", "huber",
              "epsilon_insensitive", "squared_epsilon_insensitive")


def any_logistic(d, **settings):
    """A logistic regression of any solver, penalty and fit_intercept scikit-learn takes together."""
    solver = d.pick(*LOGISTIC_PENALTIES)
    penalty = d.pick(*LOGISTIC_PENALTIES[solver])
    ratio = {"l1_ratio": d.pick(0.2, 0.8)} if penalty == "elasticnet" else {}
    return linear_model.LogisticRegression(**{
        "solver": solver, "penalty": penalty, **ratio, "C": d.pick(0.01, 1.0, 100.0), "fit_intercept": d.flag(),
        "max_iter": d.pick(30, 100), **settings})


def at_a_tie(d):
    """A two-class model without an intercept, whose label and probabilities Python takes from one decision: 0 on
    all-zero rows, ±1e-20 times a weight on tie_rows' rows; alone, after a step handing rows on, or calibrated."""
    model = d.pick(lambda: linear_model.SGDClassifier(
        loss=d.pick(*SGD_LOSSES), alpha=d.pick(1e-4, 1e-2), penalty=d.pick("l2", "l1", "elasticnet"),
        fit_intercept=False, max_iter=20, random_state=d.seed()),
        lambda: any_logistic(d, fit_intercept=False))()
    return d.pick(model, make_pipeline(d.pick(NumFill(), UnseenFill(), SimpleImputer()), model),
                  calibration.CalibratedClassifierCV(model, cv=d.pick(2, 3), ensemble=d.flag()))


def fill_step(d):
    return TRANSFORMERS[d.pick("NumFill", "UnseenFill")](d)


def averaged_fills(d):
    """A soft vote or a bagging of pipelines that start with a step handing on doubles (a fill's)."""
    labels = d.n_classes and range(d.n_classes)

    def filled(places_of):
        last = d.model(2, lambda model: None if places_of(model) is None else (STEP, *places_of(model)), labels)
        return make_pipeline(fill_step(d), *d.pick([], d.transformers()), last)
    if d.flag():
        vote = (VOTE,) if d.n_classes is None else None
        members = [(f"m{k}", filled(lambda model: vote or ((VOTE,) if hasattr(model, "predict_proba") else None)))
                   for k in range(d.count(2, 3))]
        if d.n_classes:
            return ensemble.VotingClassifier(members, voting="soft", weights=vote_weights(d, members))
        return ensemble.VotingRegressor(members, weights=vote_weights(d, members))
    cls = ensemble.BaggingClassifier if d.n_classes else ensemble.BaggingRegressor
    return cls(filled(at(INSIDE("a bagging"))), n_estimators=d.count(2, 4), max_samples=d.pick(1.0, 0.7),
               max_features=d.pick(1.0, 0.5), random_state=d.seed())


# Steps whose output jumps or stretches where their input moves by a rounding
MAGNIFYING = {
    "QuantileTransformer": lambda d: [QuantileTransformer()],
    "PowerTransformer": lambda d: [PowerTransformer(method=d.pick("yeo-johnson", "box-cox"),
                                                    standardize=d.flag(0.8))],
    "Binarizer": lambda d: [Binarizer(threshold=d.pick(0.0, 0.5))],
    "PCA, KBinsDiscretizer": lambda d: [PCA(d.pick(1, 2, 0.9), random_state=d.seed()), KBinsDiscretizer(
        d.pick(3, 5), encode=d.pick("ordinal", "onehot-dense"), strategy=d.pick("uniform", "quantile", "kmeans"),
        quantile_method="averaged_inverted_cdf")],
}


def magnified(d):
    """A pipeline starting with a magnifying step, or a stacking whose final model is one."""
    steps = d.pick(*MAGNIFYING.values())(d)
    if d.flag():
        return make_pipeline(*steps, d.model(2, at(STEP, BUNDLE)))
    labels = d.n_classes and range(d.n_classes)
    final = make_pipeline(*steps, d.model(2, at(STEP, FINAL), labels, carried=True))
    if d.n_classes is None:
        return ensemble.StackingRegressor(d.members(2, at(STACKED("predict"))), final_estimator=final,
                                          passthrough=d.flag(0.3), cv=d.pick(2, 3))
    stack_method = d.pick("auto", "predict_proba", "decision_function", "predict")
    members = d.members(2, lambda model: stacked_method(model, stack_method) and (
        STACKED(stacked_method(model, stack_method)),), labels)
    return ensemble.StackingClassifier(members, final_estimator=final, stack_method=stack_method,
                                       passthrough=d.flag(0.3), cv=d.pick(2, 3))


def near_one_vote(d):
    vote = (voting_classifier if d.n_classes else voting_regressor)(d, 2, at(BUNDLE))
    return vote.set_params(weights=[d.pick(*NEAR_ONE)] * len(vote.estimators))


def scaler(d):
    return d.pick(StandardScaler, MinMaxScaler, RobustScaler, MaxAbsScaler)()


def users_pipeline(d):
    """The pipelines users write most, with their defaults mostly, whether or not the table lists their models
    there: a scaler before a LinearSVC or a logistic regression, PolynomialFeatures before a linear model, and
    calibrations of such pipelines."""
    polynomial = PolynomialFeatures(2, interaction_only=d.flag(0.3), include_bias=d.flag())
    if d.n_classes is None:
        return make_pipeline(d.pick(polynomial, scaler(d)), d.pick(*LINEAR_REGRESSORS.values())(d))
    linear = d.pick(lambda: svm.LinearSVC(C=d.pick(0.01, 1.0), fit_intercept=d.flag(0.8), random_state=d.seed()),
                    lambda: any_logistic(d), linear_model.RidgeClassifier, linear_model.SGDClassifier)()
    steps = make_pipeline(d.pick(scaler(d), polynomial), linear)
    return d.pick(steps, steps, calibration.CalibratedClassifierCV(steps, method=d.pick("sigmoid", "isotonic"),
                                                                   cv=d.pick(2, 3), ensemble=d.flag(0.8)))


class Added(collections.namedtuple("Added", "input_types task make moved copied shifted", defaults=(None, None))):
    """A kind of case added: the input types it is drawn on (None: any), what it predicts ("two classes",
    "classes", "values"; None: either), its composition's draw, whether some float32 columns are moved to
    about 1e8, the draw of a copied column its data hold (drawn_data's `copy`, from a generator; None:
    none), and the offsets of its columns (drawn_data's `shift`, from a generator and the rows; None: none)."""


ADDED = {
    "a tie": Added(("float", "double", "double", "int32"), "two classes", at_a_tie, False),
    "an average of fills": Added(("float",), None, averaged_fills, False),
    "a magnifying step": Added(("float", "float", "double"), None, magnified, True),
    "weights near 1": Added(None, None, near_one_vote, False),
    "a user's pipeline": Added(("double",), None, users_pipeline, False),
}
ADDED_SHARE = 0.3


# --------------------------------------------------------------------------------------------------------------
# Kinds of case added later: what faults found by a probe drawn otherwise showed this one lacked
# --------------------------------------------------------------------------------------------------------------

def twice_or_scaled(g):
    """A column given twice, as real tables hold one at times, or a scaled copy of it on most rows."""
    if g.random() < 0.5:
        return 1.0, 1.0, False
    return float(g.choice([2.0, 1e3, 1e-3, -1.0])), float(g.choice([0.9, 0.99])), False


def largest_twice(g):
    """A column at the input type's largest scale given twice."""
    return 1.0, 1.0, True


def before_pca(d):
    """PCA, at times a QuantileTransformer before or after it, before a tree or a logistic regression: on columns
    given twice or nearly, PCA's last components are sums of terms that cancel."""
    steps = [PCA(d.pick(None, 1, 2, 0.9), whiten=d.flag(0.3), random_state=d.seed())]
    if d.flag():
        steps.insert(d.pick(0, 1), TRANSFORMERS["QuantileTransformer"](d))
    if d.n_classes is None:
        return make_pipeline(*steps, tree.DecisionTreeRegressor(max_depth=d.count(2, 6), random_state=d.seed()))
    return make_pipeline(*steps, d.pick(
        lambda: tree.DecisionTreeClassifier(max_depth=d.count(2, 6), random_state=d.seed()),
        linear_model.LogisticRegression, lambda: any_logistic(d))())


def stacked_on_float32(d):
    """A stacking whose final model reads the stacked doubles: a pipeline from a magnifying step, before a ridge
    at times, or, for classes, a one-vs-one reading probabilities."""
    labels = d.n_classes and range(d.n_classes)
    if d.n_classes is None:
        members = d.pick(lambda: [("tree", tree.DecisionTreeRegressor(max_depth=d.count(2, 6),
                                                                      random_state=d.seed())),
                                  ("ridge", linear_model.Ridge())],
                         lambda: d.members(2, at(STACKED("predict"))))()
        final = d.pick(linear_model.Ridge, lambda: d.model(2, at(STEP, FINAL), carried=True))()
        return ensemble.StackingRegressor(members, final_estimator=make_pipeline(
            *d.pick(*MAGNIFYING.values())(d), final), passthrough=d.flag(0.3), cv=d.pick(2, 3))
    stack_method = d.pick("auto", "predict_proba")
    members = d.members(2, lambda model: stacked_method(model, stack_method) and (
        STACKED(stacked_method(model, stack_method)),), labels)
    final = d.pick(lambda: OneVsOneClassifier(d.pick(linear_model.LogisticRegression, lambda: d.model(
        2, at(INSIDE("a one-vs-one")), [0, 1], carried=True))()),
        lambda: make_pipeline(*d.pick(*MAGNIFYING.values())(d), d.model(2, at(STEP, FINAL), labels, carried=True)))()
    return ensemble.StackingClassifier(members, final_estimator=final, stack_method=stack_method,
                                       passthrough=d.flag(0.3), cv=d.pick(2, 3))


# a least leaf of more rows than any draw holds
UNSPLIT = 10_000


def unsplit(d):
    """A bagging of LightGBM's models or trees that cannot split, each a leaf, or one of them alone."""
    if d.n_classes:
        member = d.pick(lambda: lightgbm(d, LGBMClassifier, **lightgbm_objective(d)).set_params(
            min_child_samples=UNSPLIT), lambda: tree.DecisionTreeClassifier(min_samples_leaf=UNSPLIT))()
        bagging = ensemble.BaggingClassifier
    else:
        member = d.pick(lambda: lightgbm(d, LGBMRegressor).set_params(min_child_samples=UNSPLIT),
                        lambda: tree.DecisionTreeRegressor(min_samples_leaf=UNSPLIT))()
        bagging = ensemble.BaggingRegressor
    return d.pick(member, bagging(member, n_estimators=d.pick(5, d.count(2, 4)), max_samples=d.pick(1.0, 0.7),
                                  random_state=d.seed()))


def negative_vote(d):
    """A vote whose weights are all negative, or some of them (their sum not 0)."""
    vote = (voting_classifier if d.n_classes else voting_regressor)(d, 2, at(BUNDLE))
    n = len(vote.estimators)
    some = d.rng.permutation([-1.0] + [float(d.count(2, 3)) for _ in range(n - 1)]).tolist()
    return vote.set_params(weights=d.pick([-1.0] * n, [-float(d.count(1, 3)) for _ in range(n)], some))


def huge_linear(d):
    """A ridge, alone or after PolynomialFeatures, or RANSAC's linear regression, for data holding a column of the
    input type's largest scale twice."""
    return d.pick(linear_model.Ridge, lambda: make_pipeline(
        PolynomialFeatures(2, interaction_only=d.flag(0.3), include_bias=d.flag()), linear_model.Ridge()),
        lambda: linear_model.RANSACRegressor(linear_model.LinearRegression(), random_state=d.seed()))()


def usual_steps(d):
    """A step users put first most before a drawn model, or a one-vs-one of logistic regressions after a scaler,
    outside it or inside."""
    if d.n_classes and d.flag(0.3):
        return d.pick(make_pipeline(StandardScaler(), OneVsOneClassifier(linear_model.LogisticRegression())),
                      OneVsOneClassifier(make_pipeline(StandardScaler(), linear_model.LogisticRegression())))
    step = TRANSFORMERS[d.pick("PowerTransformer", "Binarizer", "KBinsDiscretizer")](d)
    return make_pipeline(step, d.model(2, at(STEP, BUNDLE)))


ADDED_LATER = {
    "copied columns before PCA": Added(("double", "float"), None, before_pca, False, twice_or_scaled),
    "a stacking's final model on float32": Added(("float",), None, stacked_on_float32, False),
    "members that cannot split": Added(None, None, unsplit, False),
    "negative weights": Added(None, None, negative_vote, False),
    "a huge column twice": Added(("double", "int32"), "values", huge_linear, False, largest_twice),
    "the usual steps": Added(("double", "int64", "bool"), None, usual_steps, False),
}
LATER_SHARE = 0.2


# --------------------------------------------------------------------------------------------------------------
# Kinds of case added newer still: what faults found in the kinds drawn later showed the draw lacked
# --------------------------------------------------------------------------------------------------------------

def any_vote_weights(d, n):
    """None, or weights of `n` members of any sign: drawn ones, ones that sum to 0, or to less than 0."""
    drawn = [d.pick(-2.0, -1.0, 0.0, 1e-9, 0.5, 1.0, 3.0) for _ in range(n)]
    to_zero = d.rng.permutation([1.0, -1.0] + [0.0] * (n - 2)).tolist()
    return d.pick(None, drawn, to_zero, [weight - 3.0 for weight in drawn])


def nested_hard_vote(d):
    """A hard vote holding a hard vote among its members, each of weights of any sign."""
    labels = range(d.n_classes)
    inner = d.members(3, at(HARD_VOTE), labels)
    members = d.members(3, at(HARD_VOTE), labels)
    members.insert(d.count(0, len(members)), ("inner", ensemble.VotingClassifier(
        inner, voting="hard", weights=any_vote_weights(d, len(inner)))))
    return ensemble.VotingClassifier(members, voting="hard", weights=any_vote_weights(d, len(members)))


def sgd_regressor(d):
    return linear_model.SGDRegressor(loss=d.pick("squared_error", "huber", "epsilon_insensitive"),
                                     alpha=d.pick(1e-4, 1e-2), max_iter=20, random_state=d.seed())


def sgd_classifier(d, losses=SGD_LOSSES):
    return linear_model.SGDClassifier(loss=d.pick(*losses), alpha=d.pick(1e-4, 1e-2),
                                      penalty=d.pick("l2", "l1", "elasticnet"), fit_intercept=d.flag(0.8),
                                      max_iter=20, random_state=d.seed())


def double_members(d):
    """A bagging or a vote of SGD's models, which give doubles on float32 input, beside others in a vote at
    times."""
    if d.n_classes is None:
        if d.flag():
            return ensemble.BaggingRegressor(sgd_regressor(d), n_estimators=d.count(2, 4),
                                             max_samples=d.pick(1.0, 0.7), max_features=d.pick(1.0, 0.5),
                                             random_state=d.seed())
        members = [("sgd", sgd_regressor(d)), *d.pick([("sgd1", sgd_regressor(d))], d.members(2, at(VOTE)))]
        return ensemble.VotingRegressor(members, weights=d.pick(None, [d.count(1, 3) for _ in members]))
    if d.flag():
        return ensemble.BaggingClassifier(sgd_classifier(d), n_estimators=d.count(2, 4),
                                          max_samples=d.pick(1.0, 0.7), random_state=d.seed())
    members = [("sgd", sgd_classifier(d)),
               *d.pick([("sgd1", sgd_classifier(d))], d.members(2, at(HARD_VOTE), range(d.n_classes)))]
    return ensemble.VotingClassifier(members, voting="hard")


CLASSIFYING_TREES = ("DecisionTreeClassifier", "ExtraTreeClassifier", "RandomForestClassifier",
                     "ExtraTreesClassifier", "GradientBoostingClassifier", "HistGradientBoostingClassifier",
                     "LGBMClassifier")
REGRESSING_TREES = ("DecisionTreeRegressor", "ExtraTreeRegressor", "RandomForestRegressor", "ExtraTreesRegressor",
                    "GradientBoostingRegressor", "HistGradientBoostingRegressor", "LGBMRegressor", "XGBRegressor")


def above_zero(g, train, fresh):
    """Offsets that move each column's training and fresh values above 0, its least past 0 by a drawn share of its
    range: box-cox takes positive values only."""
    least = np.minimum(train.min(axis=0), fresh.min(axis=0))
    span = np.maximum(train.max(axis=0), fresh.max(axis=0)) - least
    margin = g.choice([1e-3, 0.1, 1.0], len(least)) * np.where(span > 0, span, 1.0)
    return np.where(least > 0, 0.0, margin - least)


def box_cox_trees(d):
    """A box-cox PowerTransformer before a tree model, whose splits the rows at its thresholds reach through it."""
    if d.n_classes:
        model = CLASSIFIER_LEAVES[d.pick(*CLASSIFYING_TREES)](d)
    else:
        model = REGRESSOR_LEAVES[d.pick(*REGRESSING_TREES)](d)
    return make_pipeline(PowerTransformer(method="box-cox", standardize=d.flag(0.8)), model)


def binned(d):
    """A KBinsDiscretizer of each encoding, onehot's sparse matrix among them, before any model."""
    return make_pipeline(KBinsDiscretizer(d.pick(3, 5), encode=d.pick("onehot", "onehot-dense", "ordinal"),
                                          strategy=d.pick("uniform", "quantile", "kmeans"),
                                          quantile_method="averaged_inverted_cdf"), d.model(2, at(STEP, BUNDLE)))


def far_from_zero(g, train, fresh):
    """Offsets of 1e2 to 1e4, of either sign, one for each column: tables whose columns lie far from 0."""
    width = train.shape[1]
    return g.choice([-1.0, 1.0, 1.0], width) * 10 ** g.uniform(2, 4, width)


def default_power(d):
    """A PowerTransformer at its defaults before any model."""
    return make_pipeline(PowerTransformer(), d.model(2, at(STEP, BUNDLE)))


def one_vs_one_linear(d):
    """A one-vs-one of a linear model, LinearSVC, SGD's of any loss, a ridge's or a logistic regression, after a
    scaler at times, outside the one-vs-one or inside."""
    linear = d.pick(lambda: svm.LinearSVC(C=d.pick(0.01, 1.0), fit_intercept=d.flag(0.8), random_state=d.seed()),
                    lambda: sgd_classifier(d), lambda: sgd_classifier(d, ("hinge",)),
                    lambda: linear_model.RidgeClassifier(alpha=d.pick(0.1, 10.0), fit_intercept=d.flag(0.8)),
                    lambda: any_logistic(d), linear_model.LogisticRegression)()
    inside = d.pick(linear, make_pipeline(scaler(d), linear))
    return d.pick(OneVsOneClassifier(inside), make_pipeline(scaler(d), OneVsOneClassifier(inside)))


def neighbours_on_a_grid(d):
    """KNeighbors after a step that puts the rows on a grid (KBinsDiscretizer's ordinal bins, a Binarizer), where
    many neighbours lie at one distance."""
    step = d.pick(lambda: KBinsDiscretizer(d.pick(3, 5), encode="ordinal",
                                           strategy=d.pick("uniform", "quantile", "kmeans"),
                                           quantile_method="averaged_inverted_cdf"),
                  lambda: Binarizer(threshold=d.pick(0.0, 0.5)))()
    cls = neighbors.KNeighborsClassifier if d.n_classes else neighbors.KNeighborsRegressor
    return make_pipeline(step, neighbours(d, cls))


ADDED_NEWER = {
    "nested hard votes": Added(None, "classes", nested_hard_vote, False),
    "members of doubles on float32": Added(("float",), None, double_members, False),
    "box-cox before trees": Added(("float", "double", "int64"), None, box_cox_trees, False, None, above_zero),
    "KBinsDiscretizer's encodings": Added(None, None, binned, False),
    "PowerTransformer far from 0": Added(("float", "double", "int32", "int64"), None, default_power, False, None,
                                         far_from_zero),
    "one-vs-ones of linear models": Added(None, "classes", one_vs_one_linear, False),
    "neighbours on a grid": Added(None, None, neighbours_on_a_grid, False),
}
NEWER_SHARE = 0.2


# --------------------------------------------------------------------------------------------------------------
# Kinds of case added newest: compositions where faults a user met lay, which the draw reached too seldom
# --------------------------------------------------------------------------------------------------------------

def kernel(d, depth=1):
    """A kernel skl2onnx's converter writes: constant, white, RBF, rational quadratic, periodic, dot-product,
    cosine or Matern of nu=0.5, 1.5 or inf, or a sum or product of two, up to three deep."""
    if depth < 3 and d.flag(0.4):
        return d.pick(operator.add, operator.mul)(kernel(d, depth + 1), kernel(d, depth + 1))
    scale = d.pick(0.1, 1.0, 10.0)
    return d.pick(lambda: kernels.ConstantKernel(scale), lambda: kernels.WhiteKernel(d.pick(1e-5, 0.1)),
                  lambda: kernels.RBF(scale), lambda: kernels.RationalQuadratic(scale, alpha=d.pick(0.5, 2.0)),
                  lambda: kernels.ExpSineSquared(scale, periodicity=d.pick(1.0, 5.0)),
                  lambda: kernels.DotProduct(d.pick(0.0, 1.0)), lambda: kernels.PairwiseKernel(metric="cosine"),
                  lambda: kernels.Matern(scale, nu=d.pick(0.5, 1.5, np.inf)))()


def gaussian_processes(d):
    """A Gaussian process of a drawn kernel and alpha, small ones among them, at the kernel's settings or at
    those its optimizer finds: alone, after a scaler, in a vote or a bagging, or a stacking's final model."""
    process = gaussian_process.GaussianProcessRegressor(
        kernel(d), alpha=d.pick(1e-12, 1e-10, 1e-6, 1e-2), normalize_y=d.flag(),
        optimizer=d.pick(None, None, "fmin_l_bfgs_b"), random_state=d.seed())
    return d.pick(lambda: process, lambda: make_pipeline(scaler(d), process),
                  lambda: ensemble.VotingRegressor([("process", process), *d.members(2, at(VOTE))]),
                  lambda: ensemble.BaggingRegressor(process, n_estimators=d.count(2, 3), random_state=d.seed()),
                  lambda: ensemble.StackingRegressor(d.members(2, at(STACKED("predict"))), final_estimator=process,
                                                     passthrough=d.flag(), cv=d.pick(2, 3)))()


def passthrough_stacking(d):
    """A stacking that hands its input on beside the stacked values (passthrough=True), whose final model is a
    pipeline from a scaler, or whose members give doubles (an SGD model's) beside others, or both."""
    scaled = d.flag()
    doubles = not scaled or d.flag()
    final_places = at(STEP, FINAL) if scaled else at(FINAL)
    if d.n_classes is None:
        members = d.members(2, at(STACKED("predict")))
        members += [("sgd", sgd_regressor(d))] if doubles else []
        final = d.model(2, final_places, carried=True)
        cls, settings = ensemble.StackingRegressor, {}
    else:
        labels = range(d.n_classes)
        stack_method = d.pick("auto", "predict_proba", "decision_function", "predict")

        def places(model):
            return stacked_method(model, stack_method) and (STACKED(stacked_method(model, stack_method)),)
        members = d.members(2, places, labels)
        sgd = sgd_classifier(d)
        members += [("sgd", sgd)] if doubles and listed(sgd, places(sgd), d.rounds) else []
        final = d.model(2, final_places, labels, carried=True)
        cls, settings = ensemble.StackingClassifier, {"stack_method": stack_method}
    final = make_pipeline(scaler(d), final) if scaled else final
    return cls(members, final_estimator=final, passthrough=True, cv=d.pick(2, 3), **settings)


def calibrated_one_vs_one(d):
    """A calibration, of either method, of a one-vs-one of a linear model (one_vs_one_linear's) or of any model
    the table lists inside one."""
    inner = d.pick(lambda: one_vs_one_linear(d),
                   lambda: OneVsOneClassifier(d.model(2, at(INSIDE("a one-vs-one")), [0, 1])))()
    return calibration.CalibratedClassifierCV(inner, method=d.pick("sigmoid", "isotonic"), cv=d.pick(2, 3),
                                              ensemble=d.flag(0.8))


NEIGHBOURS = {"classes": ("KNeighborsClassifier",), "values": ("KNeighborsRegressor",)}
TREES = {"classes": CLASSIFYING_TREES, "values": REGRESSING_TREES}
LINEAR = {"classes": ("LogisticRegression", "SGDClassifier", "RidgeClassifier", "LinearSVC", "Perceptron"),
          "values": tuple(LINEAR_REGRESSORS)}


def power_before(d):
    """A PowerTransformer at its defaults before k-neighbours, a tree model or a linear model."""
    task, leaves = ("classes", CLASSIFIER_LEAVES) if d.n_classes else ("values", REGRESSOR_LEAVES)
    names = d.pick(NEIGHBOURS, TREES, LINEAR)[task]
    while not listed(model := leaves[d.pick(*names)](d), (STEP, BUNDLE), d.rounds):
        pass
    return make_pipeline(PowerTransformer(), model)


ADDED_NEWEST = {
    "Gaussian processes' kernels": Added(("double", "double", "int32", "int64", "float"), "values",
                                         gaussian_processes, False),
    "stackings handing on float32 input": Added(("float",), None, passthrough_stacking, False),
    "calibrated one-vs-ones on float32": Added(("float",), "classes", calibrated_one_vs_one, False),
    "PowerTransformer far from 0 before neighbours, trees and linear models": Added(
        ("float", "double", "int32", "int64"), None, power_before, False, None, far_from_zero),
}
NEWEST_SHARE = 0.25


# --------------------------------------------------------------------------------------------------------------
# A fitted case and its fresh rows
# --------------------------------------------------------------------------------------------------------------

class Case(collections.namedtuple("Case", "bundle X y Z input_type labels recipe")):
    """A drawn bundle, its training rows and target, its fresh rows, their input type, the kind of its labels
    (None for values) and how its data were drawn."""

    def __str__(self):
        composition = self.bundle.base_ensemble.__repr__(N_CHAR_MAX=100_000)
        target = f"{len(np.unique(self.y))} classes of {self.labels} labels" if self.labels else "values"
        return (f"{type(self.bundle).__name__}(base_ensemble={composition}) on {self.input_type} input, {target}; "
                f"{self.recipe}")


def drawn_case(rng, wide, latest=None, kind=None, rounds=ROUNDS):
    """A bundle around a drawn composition, with its drawn data; its fresh rows still without the rows at its
    trees' thresholds and its linear models' ties. `wide`: the generator of the settings added to the draw;
    `latest`: that of the kinds added since FOUND's cases were found (None: none of them), which draws a kind of
    ADDED in ADDED_SHARE of the cases; `kind`: a kind of ADDED_LATER or ADDED_NEWER drawn instead, from `latest`
    too; `rounds`: the round whose table the models are drawn from (listed)."""
    if kind is None and latest is not None and latest.random() < ADDED_SHARE:
        kind = ADDED[list(ADDED)[latest.integers(len(ADDED))]]
    input_type = kind and kind.input_types and kind.input_types[latest.integers(len(kind.input_types))]
    data = drawn_data(rng, wide, input_type, latest if kind and kind.moved and input_type == "float" else None,
                      kind and kind.copied and kind.copied(latest),
                      kind and kind.shifted and (lambda train, fresh: kind.shifted(latest, train, fresh)))
    width = data.X.shape[1]
    classify = rng.random() < 0.6
    if kind and kind.task:
        classify = kind.task != "values"
    if classify:
        y, labels = drawn_classes(rng, wide, data.target, latest, two=bool(kind and kind.task == "two classes"))
        d = Draw(rng, wide, width, np.unique(y), latest, rounds)
        bundle = GroveBundleClassifier(base_ensemble=kind.make(d) if kind else d.model(1, at(BUNDLE)))
    else:
        y, labels = rng.choice([data.target, data.target * 1e3, np.exp(data.target / 2)]), None
        # values in (0, 1), which logistic and cross-entropy objectives take
        y = y if wide.random() < 0.9 else 1 / (1 + np.exp(-data.target))
        d = Draw(rng, wide, width, None, latest, rounds)
        bundle = GroveBundleRegressor(base_ensemble=kind.make(d) if kind else d.model(1, at(BUNDLE)))
    return Case(bundle, data.X, y, data.fresh, data.input_type, labels, data.recipe)


# The kinds drawn from the second round on, with their shares, by their round: a kind of a later round, where
# one is drawn, takes the place of an earlier one's
ROUND_KINDS = {2: (ADDED_LATER, LATER_SHARE), 3: (ADDED_NEWER, NEWER_SHARE), 4: (ADDED_NEWEST, NEWEST_SHARE)}


def drawn_kind(g, kinds, share):
    """A kind of `kinds` drawn from the generator `g` in `share` of the cases, else None. It is drawn once for
    every draw of a case, so that a case without one draws as it did before they were added."""
    if g.random() < share:
        return kinds[list(kinds)[g.integers(len(kinds))]]
    return None


DRAWS = 20


def fitted_case(seed, index, added=ROUNDS):
    """The case `index` of `seed`, fitted, with its fresh rows: its draw is drawn again (from the same generator)
    while scikit-learn cannot fit it or its composition cannot predict. `added`: how many rounds of the kinds and
    settings added since FOUND's cases were found the draw takes: 0 as FOUND's cases were found, 1 (or True) as
    FOUND_SINCE's were, 2 as FOUND_LATER's were, 3 as FOUND_NEWER's were, ROUNDS as FOUND_NEWEST's will be
    (ROUND_KINDS). Every case takes drawn_rows, from a generator of their own."""
    rng, wide = np.random.default_rng([seed, index]), np.random.default_rng([seed, index, 1])
    # a model drawn without a random_state (a logistic regression's saga) shuffles by numpy's global generator,
    # which would fit it otherwise in every process
    np.random.seed([seed, index])
    latest = np.random.default_rng([seed, index, 2]) if added else None
    kind = None
    for first, (kinds, share) in ROUND_KINDS.items():
        if added >= first:
            kind = drawn_kind(np.random.default_rng([seed, index, first + 1]), kinds, share) or kind
    for _ in range(DRAWS):
        case = drawn_case(rng, wide, latest, kind, int(added))
        if fits(case.bundle, case.X, case.y) and composes(case.bundle, case.X):
            case = with_missing_values(case, rng)
            case = case._replace(Z=np.vstack([case.Z, case.X[:50], threshold_rows(case, rng), tie_rows(case)]))
            return case._replace(Z=np.vstack([case.Z, drawn_rows(case, np.random.default_rng([seed, index, 6]))]))
    raise AssertionError(f"no draw of {DRAWS} that scikit-learn fits")


# where the code whose TypeError or AttributeError is a fault lies: the tests' and tabrix's
OWN_CODE = (pathlib.Path(__file__).resolve().parents[2], pathlib.Path(tabrix.__file__).resolve().parent)
# native libraries whose fits crash on some settings of the draw
CRASHING_LIBRARIES = tuple(pathlib.Path(importlib.util.find_spec(name).origin).resolve().parent
                           for name in ("lightgbm", "xgboost"))


def lies_in(path, roots):
    return any(pathlib.Path(path).resolve().is_relative_to(root) for root in roots)


# A fit that takes longer is one scikit-learn cannot make: its solvers run for minutes on some folds of
# separable stacked values, and liblinear's never return on some (no alarm reaches them).
FIT_SECONDS = 20


def in_child(work):
    """What `work()` gives in a child process within FIT_SECONDS, killed beyond: ("returned", its value),
    ("raised", the exception, the file it was raised in, its traceback as text), ("crashed", the file of the
    innermost Python frame, the stack as text) or ("too slow",)."""
    read, write = os.pipe()
    with tempfile.TemporaryFile("w+") as stack:
        pid = os.fork()
        if pid == 0:  # the child: work, send the outcome, and leave without the parent's exit handlers
            os.close(read)
            faulthandler.enable(file=stack)
            try:
                outcome = ("returned", work())
            except Exception as error:  # noqa: BLE001
                outcome = ("raised", error, traceback.extract_tb(error.__traceback__)[-1].filename,
                           "".join(traceback.format_exception(error)))
            try:
                data = pickle.dumps(outcome)
                pickle.loads(data)
            except Exception as error:  # noqa: BLE001
                data = pickle.dumps(("raised", RuntimeError(f"the outcome cannot be sent back: {error!r}"), "", ""))
            with os.fdopen(write, "wb") as pipe:
                pipe.write(data)
            os._exit(0)
        os.close(write)
        data, deadline = b"", time.monotonic() + FIT_SECONDS
        with os.fdopen(read, "rb") as pipe:
            while (left := deadline - time.monotonic()) > 0 and select.select([pipe], [], [], left)[0]:
                chunk = os.read(pipe.fileno(), 1 << 20)
                if not chunk:
                    break
                data += chunk
            else:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return ("too slow",)
        _, status = os.waitpid(pid, 0)
        if os.WIFSIGNALED(status):
            stack.seek(0)
            text = stack.read()
            return ("crashed", crashed_in(text), text)
    return pickle.loads(data)


def crashed_in(dump):
    """The file of the crashing thread's innermost Python frame in faulthandler's `dump`: the thread marked
    current, wherever it stands among the others (a model's n_jobs on threads), or, where the crash let go of the
    interpreter's lock first (a library's native fit marks no thread current), a thread inside LightGBM or XGBoost
    if one is, else the last."""
    threads = re.split(r"^(?=(?:Current thread|Thread) 0x)", dump, flags=re.M)
    current = [thread for thread in threads if thread.startswith("Current thread")]
    innermost = [frame.group(1) for thread in current or threads if (frame := re.search(r'File "([^"]+)"', thread))]
    innermost.sort(key=lambda path: lies_in(path, CRASHING_LIBRARIES))
    return innermost[-1] if innermost else ""


def fits(model, X, y):
    """Whether `model` fits on X and y within FIT_SECONDS, fitted in place where it does. An invalid setting of
    the draw, and a TypeError or AttributeError of the tests' or tabrix's own code, raise, as does a crash
    outside LightGBM and XGBoost."""
    outcome = in_child(lambda: model.fit(X, y))
    if outcome[0] == "returned":
        model.__dict__.update(outcome[1].__dict__)
        return True
    if outcome[0] == "raised":
        error, where, text = outcome[1:]
        own = lies_in(where, OWN_CODE) and isinstance(error, (TypeError, AttributeError))
        if isinstance(error, InvalidParameterError) or own:
            error.add_note(text)
            raise error
    if outcome[0] == "crashed":
        where, text = outcome[1:]
        if not lies_in(where, CRASHING_LIBRARIES):
            raise RuntimeError(f"the fit crashed outside LightGBM and XGBoost:\n{text}")
    # scikit-learn, LightGBM or XGBoost cannot fit the draw on its data (LightGBM's random forest of linear
    # trees crashes on some), or not in time
    return False


def predict_crashes(bundle, Z):
    """Whether scikit-learn's own predict on Z crashes its process, tried in a child (what it raises,
    why_python_gives_none tells): a one-vs-rest builds its indicator from its model's decision values, and one
    that gives a column a class makes scipy write past the indicator's rows."""
    return in_child(lambda: bundle.predict(Z))[0] == "crashed"


def quiet_predict(bundle, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return bundle.predict(X)


def composes(bundle, X):
    """Whether scikit-learn predicts with the fitted composition: a soft vote or a calibration of a model without
    probabilities (a hard vote) fits, and its predict raises AttributeError. An AttributeError of the tests' or
    tabrix's own code raises; data scikit-learn cannot predict on is left to the case. Tried in a child: the
    one-vs-rest of predict_crashes writes past its indicator on two rows too, without crashing, and a garbage
    collection of this process met what it wrote tests later."""
    outcome = in_child(lambda: quiet_predict(bundle, X[:2]))
    if outcome[0] != "raised" or isinstance(outcome[1], (ValueError, IndexError)):
        return True
    error, where, text = outcome[1:]
    if isinstance(error, AttributeError) and not lies_in(where, OWN_CODE):
        return False
    error.add_note(text)
    raise error


def with_missing_values(case, rng):
    """On floating input, at times, the case with its model fitted again in place on its training rows with
    some values missing, and as many missing in its fresh rows, where its model takes them (the bundle's own
    fit refuses them)."""
    if case.input_type not in FLOATING_TYPES or rng.random() < 0.8:
        return case
    X, Z = case.X.copy(), case.Z.copy()
    X[rng.random(X.shape) < MISSING_SHARE] = np.nan
    Z[rng.random(Z.shape) < MISSING_SHARE] = np.nan
    model = clone(case.bundle.base_ensemble)
    if not fits(model, X, case.y):
        return case
    case.bundle.base_ensemble_fitted_ = model
    return case._replace(X=X, Z=Z, recipe=f"{case.recipe}, {MISSING_SHARE:.0%} missing")


def members_of(model):
    """The models `model` holds that read what it reads."""
    members = [fold.estimator for fold in getattr(model, "calibrated_classifiers_", [])]
    held = getattr(model, "estimators_", [])
    members += list(held.ravel() if isinstance(held, np.ndarray) else held)
    return members + [held_one for held_one in [getattr(model, "estimator_", None)] if held_one is not None]


# LightGBM reads any |x| <= float32(1e-35) as 0
LIGHTGBM_ZERO = float(np.float32(1e-35))


def split_points(model, back=None, start=list):
    """(column, threshold) of each split of the trees `model` holds, in the columns `model` reads, as far as a
    column can be traced back through the steps before them; for LightGBM also the edges of its zero band.
    `back(step, points)`: the points in the columns a step (or a bagging's member, as its features) reads
    (traced_back by default); `start`: the points of the trees, as `back` takes them."""
    back = back or traced_back
    if isinstance(model, Pipeline):
        points = split_points(model.steps[-1][1], back, start)
        for _, step in reversed(model.steps[:-1]):
            points = back(step, points)
        return points
    if isinstance(model, (ensemble.BaggingClassifier, ensemble.BaggingRegressor)):
        return [point for member, features in zip(model.estimators_, model.estimators_features_)
                for point in back(features, split_points(member, back, start))]
    if hasattr(model, "tree_"):
        split = model.tree_.feature >= 0
        return start(zip(model.tree_.feature[split], model.tree_.threshold[split]))
    if hasattr(model, "_predictors"):  # a histogram boosting's
        return start((node["feature_idx"], node["num_threshold"]) for predictors in model._predictors
                     for predictor in predictors for node in predictor.nodes
                     if not node["is_leaf"] and not node["is_categorical"])
    if isinstance(model, LGBMModel):
        points = lightgbm_splits(model.booster_.model_to_string())
        return start(points + [(column, edge) for column in {column for column, _ in points}
                               for edge in (-LIGHTGBM_ZERO, 0.0, LIGHTGBM_ZERO)])
    if isinstance(model, XGBModel):
        return start(xgboost_splits(model))
    return [point for member in members_of(model) for point in split_points(member, back, start)]


def lightgbm_splits(text):
    """The numeric splits of LightGBM's model text, which (unlike its JSON dump) writes a leaf that is no
    number in a form it reads back."""
    points, tree = [], {}
    for line in text[:text.find("end of trees")].splitlines() + ["Tree="]:
        key, _, value = line.partition("=")
        if key == "Tree" and tree.get("split_feature"):
            numeric = [not int(kind) & 1 for kind in tree["decision_type"]]  # bit 0: a categorical split
            points += [(int(column), float(threshold)) for column, threshold, keep
                       in zip(tree["split_feature"], tree["threshold"], numeric) if keep]
        if key == "Tree":
            tree = {}
        elif key in ("split_feature", "threshold", "decision_type"):
            tree[key] = value.split()
    return points


def xgboost_splits(model):
    if model.get_params()["booster"] == "gblinear":
        return []
    frame = model.get_booster().trees_to_dataframe()
    splits = frame[frame["Feature"] != "Leaf"]
    return [(int(feature[1:]), float(threshold)) for feature, threshold in zip(splits["Feature"], splits["Split"])]


# Steps that hand on each value as it is (but missing ones), per column, that keep some columns, and that map
# each column on its own, monotonically, with an inverse.
UNCHANGED = (NumFill, UnseenFill, LabelFill, SimpleImputer)
COLUMNWISE = (StandardScaler, MinMaxScaler, MaxAbsScaler, RobustScaler, QuantileTransformer, PowerTransformer)


def traced_back(step, points):
    """`points` in the columns `step` reads, those `step` hands on where it can tell; [] where it cannot. A
    bagging's member reads its `features`."""
    if isinstance(step, np.ndarray):
        return [(step[column], threshold) for column, threshold in points]
    if step in (None, "passthrough") or (isinstance(step, FunctionTransformer) and step.func is None):
        return points
    if isinstance(step, UNCHANGED):  # a SimpleImputer's indicator columns follow the filled ones
        return [(column, threshold) for column, threshold in points if column < step.n_features_in_]
    if hasattr(step, "get_support"):
        kept = step.get_support(indices=True)
        return [(kept[column], threshold) for column, threshold in points]
    points = [(column, threshold) for column, threshold in points if np.isfinite(threshold)]  # LightGBM's inf splits
    if isinstance(step, COLUMNWISE) and points:
        columns = np.array([column for column, _ in points])
        rows = np.zeros((len(points), step.n_features_in_))
        rows[np.arange(len(points)), columns] = [threshold for _, threshold in points]
        with np.errstate(all="ignore"):
            back = step.inverse_transform(rows)[np.arange(len(points)), columns]
        return [(column, threshold) for column, threshold in zip(columns, back) if np.isfinite(threshold)]
    return []


def nudged(threshold, dtype):
    """The values of `dtype` within 3 ulps of `threshold`; for integers the two on each side."""
    if np.issubdtype(dtype, np.integer):
        info = np.iinfo(dtype)
        return np.clip(np.floor(threshold) + np.arange(-1, 3), info.min / 2, info.max / 2).astype(dtype)
    value = dtype.type(threshold)
    values = [value]
    for towards in (-np.inf, np.inf):
        step = value
        for _ in range(3):
            step = np.nextafter(step, dtype.type(towards))
            values.append(step)
    values = np.array(values, dtype=dtype)
    return values[np.isfinite(values)]


THRESHOLD_SPLITS = 120


def threshold_rows(case, rng):
    """Training rows with one column at one of up to 120 thresholds of the fitted trees, or within 3 ulps of it
    in the input type."""
    points = [(column, threshold) for column, threshold in split_points(case.bundle.base_ensemble_fitted_)
              if np.isfinite(threshold)]
    if case.input_type == "bool" or not points:
        return case.X[:0]
    rows = []
    for k in rng.choice(len(points), min(len(points), THRESHOLD_SPLITS), replace=False):
        column, threshold = points[k]
        values = nudged(threshold, case.X.dtype)
        block = np.repeat(case.X[rng.integers(len(case.X))][None], len(values), axis=0)
        block[:, column] = values
        rows.append(block)
    return np.vstack(rows)


def passes_on(step):
    """Whether `step` hands on a row without missing values as it is."""
    return (step in (None, "passthrough") or (isinstance(step, FunctionTransformer) and step.func is None)
            or (isinstance(step, UNCHANGED) and not getattr(step, "add_indicator", False)))


def two_class_linear(model):
    if not (hasattr(model, "decision_function") and len(getattr(model, "classes_", ())) == 2):
        return False  # before coef_: XGBoost's gblinear parses it from a dump whose weights of NaN fail to parse
    coef = getattr(model, "coef_", None)  # an SVM's raises AttributeError but for a linear kernel
    return coef is not None and np.size(coef) == model.n_features_in_


def linear_models(model):
    """(model, the columns of what `model` reads that it reads) of each two-class linear model `model` holds
    that reads those columns as they are."""
    if isinstance(model, Pipeline):
        return linear_models(model.steps[-1][1]) if all(passes_on(step) for _, step in model.steps[:-1]) else []
    if isinstance(model, ensemble.BaggingClassifier):
        return [(linear, features[columns])
                for member, features in zip(model.estimators_, model.estimators_features_)
                for linear, columns in linear_models(member)]
    if two_class_linear(model):
        return [(model, np.arange(model.n_features_in_))]
    return [found for member in members_of(model) for found in linear_models(member)]


TIE_MODELS, TIE_COLUMNS = 4, 3


def tie_rows(case):
    """On floating input, rows at the exact tie of each of up to 4 two-class linear models the bundle holds, as
    Python computes its decision: all zero but one column within 3 ulps of where the decision is 0, or but two
    columns whose terms cancel, where it is 0; and where the model has no intercept, rows all zero but one column
    of ±1e-20 (a decision of ±1e-20 times its weight, whose probabilities are [0.5, 0.5] and its label the
    sign's)."""
    if case.input_type not in FLOATING_TYPES:
        return case.X[:0]
    dtype, width = case.X.dtype, case.X.shape[1]
    # as far out as the fresh rows go
    reach = 100 * np.nanmax(np.abs(case.X), axis=0, initial=1.0)
    rows = [case.X[:0]]
    for model, columns in linear_models(case.bundle.base_ensemble_fitted_)[:TIE_MODELS]:
        weights, intercept = np.ravel(model.coef_).astype(float), float(np.ravel(model.intercept_)[0])
        heaviest = [k for k in np.argsort(-np.abs(weights)) if weights[k] != 0][:TIE_COLUMNS]
        candidates = []
        for k in heaviest:
            at_zero = -intercept / weights[k]
            values = nudged(at_zero, dtype) if abs(at_zero) <= reach[columns[k]] else []
            candidates += [{columns[k]: value} for value in values]
            if intercept == 0:
                rows += [lone_values({columns[k]: shift}, width, dtype) for shift in (1e-20, -1e-20)]
        if len(heaviest) >= 2:
            i, j = heaviest[:2]
            if abs(weights[j]) <= reach[columns[i]] and abs(weights[i]) <= reach[columns[j]]:
                candidates.append({columns[i]: weights[j], columns[j]: -weights[i]})
        if candidates:
            block = np.vstack([lone_values(values, width, dtype) for values in candidates])
            with np.errstate(all="ignore"):
                rows.append(block[np.ravel(model.decision_function(block[:, columns])) == 0])
    return np.vstack(rows)


def lone_values(values, width, dtype):
    """A row all zero but `values` ({column: value})."""
    row = np.zeros((1, width), dtype)
    for column, value in values.items():
        row[0, column] = value
    return row


# --------------------------------------------------------------------------------------------------------------
# Rows drawn for every composition where steps that magnify what they read turn or move its predictions
# --------------------------------------------------------------------------------------------------------------

class Crossing(collections.namedtuple("Crossing", "threshold read steps behind")):
    """A split of the model reading column `read` at `threshold`, the steps (or a bagging's features) that hand
    that model its columns, first to last, and whether one of them (not features) lies before the split."""


def crossings(points):
    return [(column, Crossing(threshold, column, (), False)) for column, threshold in points]


def crossed_back(step, points):
    """(column, Crossing) `points` in the columns `step` reads, through the steps that hand on each column on
    its own; [] past any other. A KBinsDiscretizer's bins and a Binarizer's 0s and 1s turn at its own edges or
    threshold only: those, which any model after it reads, instead of the splits after it."""
    if isinstance(step, KBinsDiscretizer):
        return [(column, Crossing(edge, column, (), True)) for column, edges in enumerate(step.bin_edges_)
                for edge in edges[1:-1]]
    if isinstance(step, Binarizer):
        return [(column, Crossing(step.threshold, column, (), True)) for column in range(step.n_features_in_)]
    if isinstance(step, np.ndarray):
        kept, behind = step, False
    elif step in (None, "passthrough"):
        return points
    elif hasattr(step, "get_support"):
        kept, behind = step.get_support(indices=True), True
    elif isinstance(step, (*UNCHANGED, *COLUMNWISE, FunctionTransformer)):
        # a SimpleImputer's indicator columns follow the filled ones
        kept, behind = np.arange(getattr(step, "n_features_in_", 1 << 30)), True
    else:
        return []
    return [(kept[column], Crossing(crossing.threshold, crossing.read, (step, *crossing.steps),
                                    crossing.behind or behind))
            for column, crossing in points if column < len(kept) and np.isfinite(crossing.threshold)]


def handed_on(steps, rows):
    """`rows` as `steps` hand them on."""
    for step in steps:
        rows = rows[:, step] if isinstance(step, np.ndarray) else step.transform(rows)
    return np.asarray(rows, dtype=np.float64)


def ordered(values):
    """Integers in the order of `values` (floats: each next float the next integer)."""
    if np.issubdtype(values.dtype, np.integer):
        return values.astype(np.int64)
    bits = values.view(f"i{values.dtype.itemsize}").astype(np.int64)
    magnitude = bits & np.int64(np.iinfo(f"i{values.dtype.itemsize}").max)
    return np.where(bits < 0, -magnitude, magnitude)


def from_ordered(keys, dtype):
    """The values of `dtype` that `ordered` gives `keys` for."""
    if np.issubdtype(dtype, np.integer):
        return keys.astype(dtype)
    sign = np.int64(np.iinfo(f"i{dtype.itemsize}").min)
    return np.where(keys < 0, np.abs(keys) | sign, keys).astype(f"i{dtype.itemsize}").view(dtype)


def in_type(values, dtype):
    """Double `values` in `dtype`: integers rounded, within half its range."""
    if np.issubdtype(dtype, np.integer):
        info = np.iinfo(dtype)
        return np.clip(np.round(values), info.min // 2, info.max // 2).astype(dtype)
    return values.astype(dtype)


def finite_keys(dtype):
    """The least and largest keys of `ordered` for finite values of `dtype` (half an integer type's range)."""
    if np.issubdtype(dtype, np.integer):
        return np.iinfo(dtype).min // 2, np.iinfo(dtype).max // 2
    largest = int(ordered(np.array([np.finfo(dtype).max], dtype))[0])
    return -largest, largest


CROSSINGS, BRACKETS = 120, 33


def crossing_keys(steps, points, X, beyond=True):
    """For each of `points` ((column, Crossing), all behind `steps`): keys (ordered, in X's dtype) of the two
    neighbouring values of its column between which Python's `steps` move the value its model reads across its
    threshold, read in double and read as float32 (scikit-learn's trees read it so); (column, lower key) of
    each. Its column's training values bracket the crossing, and where `beyond`, 0 and 100 times their largest,
    of either sign; a point none of them brackets has none."""
    dtype, (least, largest) = X.dtype, finite_keys(X.dtype)
    base = in_type(np.nan_to_num(np.nanmedian(X.astype(np.float64), axis=0)), dtype)
    columns = np.array([column for column, _ in points] * 2)
    reads = np.array([crossing.read for _, crossing in points] * 2)
    thresholds = np.array([crossing.threshold for _, crossing in points] * 2)
    as_float32 = np.repeat([False, True], len(points))

    def left(keys):  # whether each point's model goes left at its column's values of these keys
        rows = np.repeat(base[None], keys.size, axis=0)
        flat = np.repeat(np.arange(len(columns)), keys.shape[1] if keys.ndim > 1 else 1)
        rows[np.arange(keys.size), columns[flat]] = from_ordered(keys.ravel(), dtype)
        with np.errstate(all="ignore"):
            read = handed_on(steps, rows)[np.arange(keys.size), reads[flat]]
            read = np.where(as_float32[flat], read.astype(np.float32), read)
        return (read <= thresholds[flat]).reshape(keys.shape)

    brackets = []
    for column in columns:
        values = X[:, column][~np.isnan(X[:, column].astype(np.float64))]
        reach = 100 * np.abs(values.astype(np.float64)).max(initial=1.0)
        keys = np.sort(ordered(values))
        keys = keys[np.linspace(0, len(keys) - 1, min(len(keys), BRACKETS)).round().astype(int)]
        keys = np.unique(np.r_[keys, ordered(in_type(np.array([-reach, reach]), dtype)), 0] if beyond else keys)
        brackets.append(np.clip(np.pad(keys, (0, BRACKETS + 3 - keys.size), mode="edge"), least, largest))
    brackets = np.array(brackets)
    went = left(brackets)
    turns = went[:, :-1] != went[:, 1:]
    found = turns.any(axis=1)
    first = turns.argmax(axis=1)[found]
    lower, upper = brackets[found, first], brackets[found, first + 1]
    columns, reads, thresholds, as_float32 = columns[found], reads[found], thresholds[found], as_float32[found]
    side = went[found, first]
    lower, _ = sectioned(lower, upper, lambda keys: left(keys) == side[:, None])
    return list(zip(columns, lower))


SECTIONS = 16  # the parts a search cuts a span into at each call of Python's transform or predict


def sectioned(lower, upper, same):
    """Keys `lower` and `upper` (ordered's, an array each) moved toward each other until neighbours, `same(keys)`
    (whether each key of a row is on its lower's side) holding of each lower and not of each upper: each step
    tries 15 keys between them at once, a call of Python's own arithmetic trying them all."""
    lower, upper = lower.astype(object), upper.astype(object)  # Python's integers: spans pass int64's range
    while (abs(upper - lower) > 1).any():
        span = upper - lower
        tried = np.array([[low + part * k // SECTIONS for k in range(1, SECTIONS)] for low, part in zip(lower, span)],
                         dtype=np.int64)
        keys = np.column_stack([lower, tried, upper])
        on = np.column_stack([np.ones(len(keys), bool), same(tried), np.zeros(len(keys), bool)])
        turn = on.argmin(axis=1)
        lower, upper = keys[np.arange(len(keys)), turn - 1], keys[np.arange(len(keys)), turn]
    return lower.astype(np.int64), upper.astype(np.int64)


def split_rows(case, g):
    """Training rows with one column at the two neighbouring values of the input type between which each split
    of the fitted trees behind steps that hand on each column on its own (up to 120), and each edge of a
    KBinsDiscretizer and threshold of a Binarizer, turns, as found through those steps by bisection on Python's
    own transform, and at the value after each."""
    if case.input_type == "bool":
        return case.X[:0]
    points = {}
    for column, crossing in split_points(case.bundle.base_ensemble_fitted_, crossed_back, crossings):
        if crossing.behind:
            points.setdefault((tuple(map(id, crossing.steps)), column, crossing.read, crossing.threshold),
                              (column, crossing))
    points = list(points.values())
    if len(points) > CROSSINGS:
        points = [points[k] for k in np.sort(g.choice(len(points), CROSSINGS, replace=False))]
    groups = collections.defaultdict(list)
    for column, crossing in points:
        groups[tuple(map(id, crossing.steps))].append((column, crossing))
    found = []
    for group in groups.values():
        steps = group[0][1].steps
        try:
            found += crossing_keys(steps, group, case.X)
        except ValueError:  # a box-cox PowerTransformer takes positive values only, and finite powers
            found += crossing_keys(steps, group, case.X, beyond=False)
    if not found:
        return case.X[:0]
    least, largest = finite_keys(case.X.dtype)
    rows = []
    for column, lower in sorted(set(found)):
        block = np.repeat(case.X[g.integers(len(case.X))][None], 4, axis=0)
        block[:, column] = from_ordered(np.clip(lower + np.arange(-1, 3), least, largest), case.X.dtype)
        rows.append(block)
    return np.vstack(rows)


OUT = (10.0, 100.0, 1000.0)
OUT_ROWS = 8


def out_rows(case, g):
    """Rows 10, 100 and 1,000 times out: 8 training rows times each and their distances from the columns'
    medians times each; a row of zeros, one of -0.0, one of both, and two training rows with some of their
    columns 0 or -0.0."""
    if case.input_type == "bool":
        return case.X[:0]
    X = case.X.astype(np.float64)
    picked = X[g.choice(len(X), min(OUT_ROWS, len(X)), replace=False)]
    center = np.nan_to_num(np.nanmedian(X, axis=0))
    zeros = np.zeros((3, X.shape[1]))
    zeros[1] = -0.0
    zeros[2, g.random(X.shape[1]) < 0.5] = -0.0
    some = picked[:2].copy()
    some[g.random(some.shape) < 0.5] = g.choice([0.0, -0.0])
    return in_type(np.vstack([picked * factor for factor in OUT] +
                             [center + (picked - center) * factor for factor in OUT] + [zeros, some]), case.X.dtype)


BOUNDARY_PAIRS, BISECTIONS = 6, 20


def boundary_rows(case, g):
    """For classes, on up to 6 segments between a training or fresh row and one Python labels otherwise, the two
    rows of the input type either side of where Python's label turns: bisected along the segment, then, between
    the rows either side, column by column, to two rows apart in one column only, by a unit of its last place."""
    if case.labels is None or case.input_type == "bool":
        return case.X[:0]
    rows = np.vstack([case.X, case.Z[:1000]])
    rows = rows[~np.isnan(rows.astype(np.float64)).any(axis=1)]
    labels = quiet_predict(case.bundle, rows)
    if len(np.unique(labels)) < 2:
        return case.X[:0]
    starts = g.choice(len(rows), min(BOUNDARY_PAIRS, len(rows)), replace=False)
    ends = [g.choice(np.flatnonzero(labels != labels[start])) for start in starts]
    a, b, label = rows[starts].astype(np.float64), rows[ends].astype(np.float64), labels[starts]

    def at(t):  # the rows at fractions t (a row of them for each segment) along the segments
        return in_type(a[:, None] + t[:, :, None] * (b - a)[:, None], case.X.dtype)

    def labelled_as_start(rows):
        return quiet_predict(case.bundle, rows.reshape(-1, rows.shape[-1])).reshape(rows.shape[:2]) == label[:, None]
    lower, upper = np.zeros(len(a)), np.ones(len(a))
    for _ in range(BISECTIONS):
        if (np.abs(ordered(at(lower[:, None])) - ordered(at(upper[:, None]))) <= 1).all():
            break
        t = np.column_stack([lower, lower[:, None] + (upper - lower)[:, None] * np.arange(1, SECTIONS) / SECTIONS,
                             upper])
        on = labelled_as_start(at(t[:, 1:-1]))
        turn = np.column_stack([np.ones(len(a), bool), on, np.zeros(len(a), bool)]).argmin(axis=1)
        lower, upper = t[np.arange(len(a)), turn - 1], t[np.arange(len(a)), turn]
    lower, upper = at(lower[:, None])[:, 0], at(upper[:, None])[:, 0]
    # the rows from lower to upper taking upper's columns one by one: the first Python labels otherwise differs
    # from the one before in one column
    width = case.X.shape[1]
    taken = np.arange(width)[None, :] < np.arange(width + 1)[:, None]
    walk = np.where(taken[None], upper[:, None, :], lower[:, None, :])
    turned = quiet_predict(case.bundle, walk.reshape(-1, width)).reshape(len(a), width + 1) != label[:, None]
    column = turned.argmax(axis=1) - 1
    pairs = np.arange(len(a))
    base = walk[pairs, column]

    def same(keys):
        moved = np.repeat(base[:, None], keys.shape[1], axis=1)
        moved[pairs, :, column] = from_ordered(keys, case.X.dtype)
        return labelled_as_start(moved)
    below, above = sectioned(ordered(lower[pairs, column]), ordered(upper[pairs, column]), same)
    lower, upper = base.copy(), base.copy()
    lower[pairs, column], upper[pairs, column] = (from_ordered(keys, case.X.dtype) for keys in (below, above))
    return np.vstack([lower, upper])


def predictable(bundle, rows):
    """Those of `rows` scikit-learn predicts on (a box-cox PowerTransformer raises on values of 0 and less)."""
    try:
        quiet_predict(bundle, rows)
        return rows
    except (ValueError, AttributeError, IndexError):
        return rows[[why_python_gives_none(bundle, row[None]) is None for row in rows]]


def drawn_rows(case, g):
    """The rows drawn for every composition, from `g`: split_rows, out_rows and boundary_rows that Python
    predicts on, drawn in a child (a one-vs-rest's predict crashes at times: see predict_crashes); none where
    scikit-learn's predict or transform raises or crashes there (the case meets it again). An exception of the
    tests' own code raises."""
    def drawn():
        return np.vstack([predictable(case.bundle, np.vstack([split_rows(case, g), out_rows(case, g)])),
                          boundary_rows(case, g)])
    result = in_child(drawn)
    if result[0] == "raised" and lies_in(result[2], OWN_CODE[:1]):
        result[1].add_note(result[3])
        raise result[1]
    return result[1] if result[0] == "returned" else case.X[:0]


# --------------------------------------------------------------------------------------------------------------
# A case's outcome
# --------------------------------------------------------------------------------------------------------------

def assert_refused_by_name(case, refused):
    """A listed refusal that fits the case (assert_listed_refusal: a refusal of its classes names classes of the
    bundle that the type named does not hold) and that the converter's walk foretells: it names a model the fitted
    composition holds, at the place it holds it."""
    owner = f"{type(case.bundle).__name__} cannot export "
    message = str(refused)
    assert message.startswith(owner), message
    assert_listed_refusal(refused, [case.bundle], case.Z.dtype)
    assert_walk_foretells(case.bundle, case.input_type, message[len(owner):])


def outcome(seed, index, added=ROUNDS):
    """"agree" or "refused", or ("skipped", why) where scikit-learn cannot predict the case or its own arithmetic
    leaves no digit at the ceiling on more than 1% of the rows; a fault raises. `added`: as for fitted_case."""
    # threads for a model's n_jobs: loky's worker processes, started in a forked fit and orphaned by its exit,
    # keep the suite's own executor from shutting down when pytest exits
    with threadpool_limits(1), parallel_config(backend="threading"), warnings.catch_warnings():
        warnings.simplefilter("ignore")  # small iteration budgets that do not converge, which is fine here
        case = fitted_case(seed, index, added)
        if predict_crashes(case.bundle, case.Z):
            return "skipped", "scikit-learn's predict crashes on its rows"
        why = why_python_gives_none(case.bundle, case.Z)
        if why:
            return "skipped", why
        try:
            return checked(case)
        except PythonWithoutDigits as without_digits:
            return "skipped", str(without_digits)


def checked(case):
    """The outcome of a fitted case: its refusal, or its graph against Python's predictions."""
    bundle, Z = case.bundle, case.Z
    try:
        onx = converted(bundle, Z)
    except ValueError as refused:
        assert_refused_by_name(case, refused)
        return "refused"
    assert_walk_foretells(bundle, case.input_type, None)
    magnitude = 1.0 if case.labels is not None else np.abs(case.y).max()
    assert_bundle_gives_python_s(bundle, Z, run(onx, Z), magnitude)
    return "agree"


# Cases of other seeds that were faults once, each mended or refused since (or drawn again where LightGBM's fit
# crashed, or found to keep no digit of Python's own at the ceiling on another CPU): they stay so. FOUND's were
# found before the kinds of ADDED were added to the draw, and are drawn without them; FOUND_SINCE's with them,
# without ADDED_LATER's; FOUND_LATER's with both, without ADDED_NEWER's; FOUND_NEWER's with all three, without
# ADDED_NEWEST's; FOUND_NEWEST's with all four.
FOUND = {
    5101: (529, 799),
    5202: (196, 257, 380, 687),
    6101: (27, 44, 193, 223, 249, 520, 725, 858, 968, 980),
    6202: (599, 648, 950),
    6303: (231, 257, 378, 867, 961),
    6404: (107, 138, 246, 527, 649, 840, 844),
    6505: (323, 352, 887),
    6606: (272, 329, 470),
    6707: (14, 72, 249, 333, 513, 796, 890, 956, 969),
    6808: (21, 39, 210, 245, 426, 870),
    6909: (82, 244, 317, 358, 688),
    7010: (0, 185, 192, 309, 335, 424, 479, 521, 608, 624, 633, 646, 748),
    7101: (135, 271),
    7202: (240, 305, 910),
    7303: (97, 170, 256, 617),
    7404: (82, 270, 377, 924),
    7505: (31, 419, 427, 823, 929),
    7606: (129, 232, 686),
    9604: (980,),
    9806: (183,),
    9907: (277,),
    10210: (815,),
    11303: (229, 980),
    11404: (393, 423),
    12101: (143,),
    13303: (38,),
    13808: (246, 711),
    14010: (7, 459),
    15404: (519,),
    16202: (429,),
    16303: (999,),
    16808: (721, 840),
    17404: (197, 452, 966),
    17606: (268,),
    17707: (944,),
    17808: (381,),
    17909: (300,),
    19606: (11,),
    19707: (282,),
    19808: (834,),
    19909: (896,),
    21606: (703, 872),
    21909: (776,),
    22505: (446,),
    25939: (66,),
    26242: (824,),
    26747: (193,),
    28363: (242,),
    28868: (36,),
    29878: (954,),
    31696: (154,),
    32201: (725,),
    33918: (913,),
    34019: (114,),
    34322: (870,),
    34625: (470,),
    34827: (481,),
    35433: (424, 595),
    37756: (497, 539),
    38665: (99,),
    38867: (169,),
    39574: (122,),
    39675: (978,),
    41897: (703,),
    43614: (195,),
    44018: (751,),
    44624: (147,),
    46846: (896,),
    90001: (76, 283),
    90102: (12, 39),
    90203: (166,),
    91607: (222,),
    92607: (298, 551),
    92910: (360,),
    93708: (841,),
    93910: (307,),
    95001: (593,),
    97102: (94,),
    97506: (372,),
    97708: (154,),
    99405: (305,),
    100304: (25,),
}
FOUND_SINCE = {
    110001: (216, 240, 643),
    110102: (266, 485, 747, 936, 998),
    130506: (806,),
    130607: (659,),
    140203: (731,),
    150809: (410,),
    171202: (960,),
    171404: (88, 165, 459, 812),
    171505: (151, 878, 891),
    171606: (287, 451),
}
FOUND_LATER = {
    170002: (180,),
    170003: (83, 285),
    180101: (242,),
    180202: (863,),
    180505: (41,),
    180606: (927,),
    180707: (652, 883),
    180909: (825,),
    190505: (931,),
    190707: (34, 550),
    210101: (89,),
    210202: (342,),
    220303: (561,),
}
FOUND_NEWER = {
    250303: (28, 117, 639),
    250606: (229,),
    260505: (90, 287),
    280202: (664,),
    280303: (320,),
    280505: (896,),
    281010: (757,),
    300202: (982,),
    301010: (739,),
    320808: (639,),
    330202: (921,),
    330404: (301,),
    987101: (16, 23, 200),
    987303: (162,),
}
FOUND_NEWEST = {
    48202: (168,),
    48303: (55, 72),
    48404: (197,),
    610101: (829,),
    610202: (69, 451, 525),
    610303: (947,),
    610505: (80, 106),
    610707: (638,),
    610909: (804,),
    640505: (611,),
    640606: (709,),
    640808: (322, 457),
    641010: (108,),
    650505: (406,),
    660101: (410,),
    660707: (93,),
    660808: (115,),
    660909: (916,),
    670101: (43,),
    670303: (212,),
    680101: (78,),
    681010: (761,),
    700202: (943,),
    700303: (988,),
    700505: (196,),
    700707: (885,),
    700808: (6,),
    710101: (358,),
    710505: (662,),
    720101: (460,),
    731010: (235, 515),
    740707: (567,),
    760101: (421,),
    760808: (621,),
    770404: (909,),
    770808: (252,),
    780303: (318, 874),
}
# how the test of a case found in each round is told from that of the same case drawn now
ROUND_IDS = ("-before", "-before-later", "-before-newer", "-before-newest", "")


def probe_cases():
    drawn = [(SEED, index, ROUNDS) for index in range(CASES)]
    found = [(seed, index, added)
             for added, cases in enumerate((FOUND, FOUND_SINCE, FOUND_LATER, FOUND_NEWER, FOUND_NEWEST))
             for seed, indices in cases.items() for index in indices if (seed, index, added) not in drawn]
    return [pytest.param(seed, index, added, id=f"seed{seed}-case{index:04d}{ROUND_IDS[added]}")
            for seed, index, added in drawn + found]


@pytest.mark.parametrize("seed, index, added", probe_cases())
def test_a_drawn_composition_gives_python_s_predictions_or_is_refused_by_name(seed, index, added):
    result = outcome(seed, index, added)
    if isinstance(result, tuple):
        pytest.skip(result[1])


def test_a_composition_scikit_learn_cannot_predict_with_is_drawn_again():
    X, y = np.arange(20.0).reshape(10, 2), np.arange(10) % 2
    hard = ensemble.VotingClassifier([("tree", tree.DecisionTreeClassifier())], voting="hard")
    soft = ensemble.VotingClassifier([("vote", hard)], voting="soft").fit(X, y)
    assert not composes(soft, X)
    assert composes(hard.fit(X, y), X)


def classes_case(classes, input_type):
    """A case of a bundle around a scaler and a logistic regression, fitted on two columns and `classes`."""
    X = typed(np.random.default_rng(0).normal(size=(60, 2)), input_type)
    y = np.asarray(classes)[(X[:, 0] > 0).astype(int)]
    model = make_pipeline(StandardScaler(), linear_model.LogisticRegression())
    return Case(GroveBundleClassifier(base_ensemble=model).fit(X, y), X, y, X, input_type, "test", "")


THROUGH = "skl2onnx's graph of {} labels through them as {}, which does not hold them".format


@pytest.mark.parametrize("classes, input_type, reason", [
    ([0, 1], "double", THROUGH("LogisticRegression", "int32")),  # int32 holds them
    (np.array([0, 2**31 - 1], np.uint32), "double", THROUGH("LogisticRegression", "int32")),  # so it does
    ([-3.0, 16777216.0], "float", THROUGH("LogisticRegression", "float32")),  # so does float32
    ([-3.0, 1e10], "double", THROUGH("GaussianNB", "int32")),  # a model the bundle does not hold
    ([-3.0, 1e10], "double", THROUGH("StandardScaler", "int32")),  # a model that writes no label
    ([-3.0, 1e10], "double", THROUGH("GroveBundleClassifier", "int32")),  # which labels in Python's dtype
    ([-3.0, 16777217.0], "double", THROUGH("LogisticRegression", "float32")),  # no float32 on double input
    (np.array([0, 1], np.uint64), "double", "they pass int64's range, in which skl2onnx's converters write them"),
    ([0, 1], "double", "Python gives them as float16, which no tensor type of the export holds"),
    ([0, 1], "double", "they are too many"),
])
def test_a_refusal_of_classes_that_do_not_bear_it_is_a_fault(classes, input_type, reason):
    case = classes_case(classes, input_type)
    with pytest.raises(AssertionError):
        assert_refused_by_name(case, ValueError(f"GroveBundleClassifier cannot export its classes: {reason}"))


class CrashingFit:
    def fit(self, X, y):
        os.kill(os.getpid(), signal.SIGSEGV)


def test_a_fit_crashing_outside_lightgbm_and_xgboost_is_a_fault():
    with pytest.raises(RuntimeError, match="the fit crashed outside LightGBM and XGBoost"):
        fits(CrashingFit(), np.zeros((2, 1)), np.zeros(2))


POOL, LIGHTGBM = "/usr/lib/python3.11/multiprocessing/pool.py", str(CRASHING_LIBRARIES[0] / "basic.py")


def thread(path, kind="Thread"):
    """A thread's stack as faulthandler dumps it, its innermost frame in `path`."""
    return f'{kind} 0x00007fb0b0ee36c0 (most recent call first):\n  File "{path}", line 579 in run\n\n'


@pytest.mark.parametrize("dump, where", [
    # a crash in a library's native fit, which marks no thread current, on a thread beside a pool's
    (thread(POOL) + thread(LIGHTGBM) + thread(POOL), LIGHTGBM),
    # the thread marked current crashed, whatever ran beside it
    (thread(LIGHTGBM) + thread(POOL, "Current thread"), POOL),
    (thread(POOL) + thread(LIGHTGBM, "Current thread") + thread(POOL), LIGHTGBM),
    (thread(POOL), POOL),
    ("", ""),
])
def test_a_crash_is_placed_in_the_thread_that_crashed(dump, where):
    assert crashed_in("Fatal Python error: Segmentation fault\n\n" + dump) == where


def fitted_bundle(model, input_type, offset=0.0, classes=False):
    """A case of a bundle around `model` fitted on 300 drawn rows of 3 columns moved by `offset`, in
    `input_type`, with 200 fresh rows: two classes, or values."""
    rng = np.random.default_rng(7)
    X, Z = (typed(rng.normal(size=(n, 3)) * [1.0, 30.0, 0.01] + offset, input_type) for n in (300, 200))
    target = X[:, 0].astype(np.float64) + X[:, 1] / 30
    if classes:
        bundle = GroveBundleClassifier(base_ensemble=model).fit(X, target > np.median(target))
        return Case(bundle, X, target, Z, input_type, "bool", "")
    return Case(GroveBundleRegressor(base_ensemble=model).fit(X, target), X, target, Z, input_type, None, "")


@pytest.mark.parametrize("model, input_type, offset", [
    (make_pipeline(PowerTransformer(), tree.DecisionTreeRegressor(max_depth=4)), "double", 1e3),
    (make_pipeline(PowerTransformer(method="box-cox"), tree.ExtraTreeRegressor(max_depth=4)), "float", 200.0),
    (make_pipeline(StandardScaler(), QuantileTransformer(n_quantiles=50), ensemble.HistGradientBoostingRegressor(
        max_iter=3)), "float", 0.0),
    (make_pipeline(RobustScaler(), XGBRegressor(n_estimators=3, max_depth=3)), "double", -1e4),
    (make_pipeline(MinMaxScaler(), KBinsDiscretizer(4, encode="onehot-dense", quantile_method="averaged_inverted_cdf"),
                   linear_model.Ridge()), "int32", 0.0),
])
def test_split_rows_cross_each_split_behind_steps_between_neighbouring_values(model, input_type, offset):
    """Each split behind steps, read in double and in float32, lies between two drawn rows whose column holds
    neighbouring values of the input type, as Python's own steps hand them on."""
    case = fitted_bundle(model, input_type, offset)
    rows = split_rows(case, np.random.default_rng(0))
    points = [point for point in split_points(case.bundle.base_ensemble_fitted_, crossed_back, crossings)
              if point[1].behind]
    assert points
    for column, crossing in points:
        keys = ordered(rows[:, column])
        read = handed_on(crossing.steps, rows)[:, crossing.read]
        for as_float32 in (False, True):
            left = (read.astype(np.float32).astype(np.float64) if as_float32 else read) <= crossing.threshold
            assert np.isin(keys[left] + 1, keys[~left]).any(), (column, crossing.threshold, as_float32)


@pytest.mark.parametrize("model, input_type", [
    (make_pipeline(StandardScaler(), linear_model.LogisticRegression()), "double"),
    (make_pipeline(PowerTransformer(), neighbors.KNeighborsClassifier()), "float"),
    (tree.DecisionTreeClassifier(max_depth=3), "int64"),
])
def test_boundary_rows_lie_a_unit_of_the_last_place_apart_across_python_s_labels(model, input_type):
    case = fitted_bundle(model, input_type, classes=True)
    lower, upper = np.split(boundary_rows(case, np.random.default_rng(0)), 2)
    assert len(lower) == BOUNDARY_PAIRS
    assert (case.bundle.predict(lower) != case.bundle.predict(upper)).all()
    assert (np.abs(ordered(lower) - ordered(upper)).sum(axis=1) == 1).all()


def outcomes(seed, indices):
    """(index, outcome) of each case of `seed` in `indices`: outcome's, or ("fault", the case or the error of its
    draw, the exception as text)."""
    for index in indices:
        try:
            yield index, outcome(seed, index)
        except Exception as fault:  # noqa: BLE001  (any exception past a refusal is a fault to report)
            yield index, ("fault", described(seed, index), repr(fault))


def tallied(results):
    """Counts of (index, outcome) pairs (agree, refused, skipped, faults), each skip as (index, why) and each fault
    as (index, the case or the error of its draw, the exception)."""
    counts, skips, faults = collections.Counter(), [], []
    for index, result in results:
        kind = result if isinstance(result, str) else result[0]
        counts["faults" if kind == "fault" else kind] += 1
        if kind == "skipped":
            skips.append((index, result[1]))
        elif kind == "fault":
            faults.append((index, *result[1:]))
    return counts, skips, faults


def summary(seed, cases):
    """tallied's counts of a run of `cases` cases of `seed`, its skips and its faults."""
    return tallied(outcomes(seed, range(cases)))


def described(seed, index):
    """The case `index` of `seed` as text, or the error its draw raises."""
    with threadpool_limits(1), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return str(fitted_case(seed, index))
        except Exception as error:  # noqa: BLE001
            return f"its draw raises {error!r}"


def run_seed(seed, first, cases, path):
    """Appends the outcomes of the cases `first` to `cases` of `seed` to `path`, a line of JSON as each ends."""
    with open(path, "a") as lines:
        for index, result in outcomes(seed, range(first, cases)):
            lines.write(json.dumps([index, result]) + "\n")
            lines.flush()


def gate(seeds, cases):
    """summary of `cases` cases of each of `seeds`, each seed in a process of its own, all at once. A case that
    ends its process is a fault, and its seed goes on from the next case in a new process."""
    # spawned: the threads the libraries imported here start are not forked along
    spawn, crashes = multiprocessing.get_context("spawn"), {seed: [] for seed in seeds}
    first = dict.fromkeys(seeds, 0)
    with tempfile.TemporaryDirectory() as folder:
        paths = {seed: pathlib.Path(folder, f"{seed}.jsonl") for seed in seeds}

        def results(seed):
            return [] if not paths[seed].exists() else [json.loads(line) for line in paths[seed].open()]

        while pending := [seed for seed in seeds if first[seed] < cases]:
            processes = {seed: spawn.Process(target=run_seed, args=(seed, first[seed], cases, paths[seed]))
                         for seed in pending}
            for process in processes.values():
                process.start()
            for seed, process in processes.items():
                process.join()
                first[seed] = max([first[seed]] + [index + 1 for index, _ in results(seed)])
                if process.exitcode:
                    crashes[seed].append((first[seed], ("fault", described(seed, first[seed]),
                                                        f"its process ended with exit code {process.exitcode}")))
                    first[seed] += 1
        return {seed: tallied(sorted(results(seed) + crashes[seed], key=lambda pair: pair[0])) for seed in seeds}


def printed(seed, cases, counts, skips, faults):
    """A seed's counts, its skips by why (numbers aside) and each fault with its case."""
    print(f"seed {seed}: {cases} cases, " + ", ".join(f"{counts[key]} {key}"
                                                      for key in ("agree", "refused", "skipped", "faults")))
    whys = collections.defaultdict(list)
    for index, why in skips:
        whys[re.sub(r"[-+]?\d+(\.\d+)?(e[-+]?\d+)?", "#", why)].append(index)
    for why, indices in sorted(whys.items(), key=lambda item: -len(item[1])):
        print(f"  skipped {len(indices)}: {why} (cases {', '.join(map(str, indices))})")
    for index, case, fault in faults:
        print(f"  fault ({seed}, {index}): {fault}\n    {case}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Runs the probe's seeds at once, a process each, and counts them.")
    parser.add_argument("seeds", type=int, nargs="+")
    parser.add_argument("--cases", type=int, default=1000)
    arguments = parser.parse_args()
    tallies = gate(arguments.seeds, arguments.cases)
    for seed, tally in tallies.items():
        printed(seed, arguments.cases, *tally)
    sys.exit(1 if any(tally[0]["faults"] for tally in tallies.values()) else 0)
