"""Every regressor and classifier of scikit-learn that skl2onnx converts, as the model of a tree bundle, at its
defaults and at each setting that changes what predict or predict_proba computes, on float32, double, int64,
int32 and bool input: fitted on values on a 0.01 grid and run on fresh rows of that grid, some of them far
outside it, each row of SWEEP gives Python's labels and, within the bound of its family, Python's values, or is
refused by name, as the converter's walk over the model foretells."""
import copy
import functools
import itertools
import math
import re
import warnings
from typing import Callable, NamedTuple

import numpy as np
import scipy.sparse
import pytest
from joblib import parallel_config
from lightgbm import LGBMClassifier, LGBMRegressor
from skl2onnx import to_onnx
from skl2onnx._supported_operators import sklearn_operator_name_map
from sklearn import (
    calibration,
    config_context,
    cross_decomposition,
    discriminant_analysis,
    ensemble,
    gaussian_process,
    linear_model,
    naive_bayes,
    neighbors,
    neural_network,
    svm,
    tree,
)
from sklearn.base import is_classifier
from sklearn.decomposition import PCA
from sklearn.model_selection import TunedThresholdClassifierCV
from sklearn.multiclass import OneVsOneClassifier, OneVsRestClassifier, _predict_binary
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import (Binarizer, FunctionTransformer, MaxAbsScaler, MinMaxScaler, PowerTransformer,
                                   RobustScaler, StandardScaler)
from sklearn.utils import all_estimators
from threadpoolctl import threadpool_limits

from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registers the converters)
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import OPSETS, run
from ..ortrun import assert_listed_refusal, tensor_type

# As the refusals name them.
INPUT_TYPES = {"float": np.float32, "double": np.float64, "int64": np.int64, "int32": np.int32, "bool": np.bool_}
INTEGER_TYPES = [name for name in INPUT_TYPES if name not in ("float", "double")]


@pytest.fixture(autouse=True)
def one_thread():
    """Python's models on one thread: on a busy machine OpenMP's waiting threads make the small fits crawl. A
    model's n_jobs on joblib's threads: loky's worker processes, once a predict starts them, hang the fits the
    probe forks after it, which it then draws again (a case fitted twice in one test was two cases)."""
    with threadpool_limits(1), parallel_config(backend="threading"):
        yield


def grid_rows(rng, n):
    return np.round(rng.normal(size=(n, 4)), 2)


def as_input(X, input_type):
    """Grid values as `input_type`: integers are them times 100, bools their signs."""
    if input_type == "bool":
        return X > 0
    if input_type in INTEGER_TYPES:
        return np.round(X * 100).astype(INPUT_TYPES[input_type])
    return X.astype(INPUT_TYPES[input_type])


@functools.cache
def grid_data(input_type="double"):
    """240 training rows and 1,000 fresh ones on a 0.01 grid, whose values fall on the midpoints that the
    training values leave as thresholds, the first 250 fresh ones then ten times outside the training range and
    the last 5 all zero, both as `input_type`; the target, its positive form for the log links, and 2, 3 and 4
    imbalanced classes cut from it."""
    rng = np.random.default_rng(0)
    X = grid_rows(rng, 240)
    y = X[:, 0] - 0.7 * X[:, 2] + 0.3 * X[:, 1] * X[:, 3] + 0.1 * rng.normal(size=240)
    targets = {"values": y, "positive": np.exp(y / 2), 2: (y > np.median(y)).astype(int),
               3: np.digitize(y, np.quantile(y, [1 / 3, 2 / 3])),
               4: np.digitize(y, np.quantile(y, [0.55, 0.8, 0.95]))}
    fresh = grid_rows(rng, 1000)
    fresh[:250] *= 10
    fresh[-5:] = 0
    X, fresh = as_input(X, input_type), as_input(fresh, input_type)
    # shared by every test through the cache: read-only, where a step of copy=False would fill its cells in place
    for array in (X, fresh, *targets.values()):
        array.setflags(write=False)
    return X, targets, fresh


# Labels by kind, the first n of them for n classes: texts that classes_ sorts out of the order of the cut,
# numbers that are no positions, negative ones, floats (whole: scikit-learn takes others for a continuous target)
# and bools for two classes.
LABELS = {
    "texts": np.array(["no", "yes", "maybe", "later"]),
    "3, 7, 11": np.array([3, 7, 11, 19]),
    "negative": np.array([-7, -3, -1, 2]),
    "floats": np.array([-2.0, 1.0, 3.0, 8.0]),
    "bools": np.array([False, True]),
}
CLASS_COUNTS = (2, 3, 4)


def class_labels(kind, classes):
    """The grid data's `classes` classes as labels of `kind`."""
    return LABELS[kind][grid_data()[1][classes]]


def labels_in_turn(kinds, classes, turn):
    """The label kind among `kinds` that the `turn`th case on `classes` classes takes."""
    fitting = [kind for kind in kinds if len(LABELS[kind]) >= classes]
    return fitting[turn % len(fitting)]


# --------------------------------------------------------------------------------------------------------------
# Bounds. Each side lies within some roundings of the exact value: a bound is units * eps * scale, eps that of
# the graph's element type (which Python's arithmetic shares, or exceeds in precision) and scale the sum of the
# absolute terms the family adds up. Where the graph computes in float32 what Python computes in double, that
# is the graph's fault, not a bound. A model that reads another's values (a pipeline's step, a stacking's final
# model) adds their error moved through its own sensitivity.
# --------------------------------------------------------------------------------------------------------------

def absolute_terms(model, Z):
    """The sum of the absolute terms of the scores `model` adds up, per row of Z, the largest over its outputs:
    |coef * x| + |intercept| of a linear model, the log-likelihood's terms of naive Bayes and of a quadratic
    discriminant."""
    if isinstance(model, linear_model.RANSACRegressor):
        return absolute_terms(model.estimator_, Z)
    # a difference x - mean rounds by eps * (|x| + |mean|), which its square carries, however small the difference
    if isinstance(model, naive_bayes.GaussianNB):
        with np.errstate(divide="ignore", invalid="ignore"):  # a variance of 0, of NaN probabilities: no bound
            spread = ((np.abs(Z[:, None, :]) + np.abs(model.theta_)) ** 2 / model.var_).sum(axis=2) / 2
            constants = np.abs(np.log(2 * np.pi * model.var_)).sum(axis=1) / 2 + np.abs(np.log(model.class_prior_))
            return np.nan_to_num(spread + constants, nan=np.inf).max(axis=1)
    if isinstance(model, discriminant_analysis.QuadraticDiscriminantAnalysis):
        with np.errstate(divide="ignore", invalid="ignore"):  # a degenerate fit's zero scalings: no bound
            spread = np.column_stack([(((np.abs(Z) + np.abs(mean)) @ np.abs(rotation)) ** 2 / scaling).sum(axis=1) for
                                      mean, rotation, scaling in zip(model.means_, model.rotations_, model.scalings_)])
            constants = [np.abs(np.log(scaling)).sum() / 2 for scaling in model.scalings_] + \
                np.abs(np.log(model.priors_))
            return np.nan_to_num(spread / 2 + constants, nan=np.inf).max(axis=1)
    if isinstance(model, naive_bayes.CategoricalNB):
        largest = sum(np.abs(log_prob).max() for log_prob in model.feature_log_prob_)
        return largest + np.abs(model.class_log_prior_).max()
    if isinstance(model, naive_bayes.BernoulliNB):
        absent = np.log1p(-np.exp(model.feature_log_prob_))
        # without binarize it reads the values as they are
        present = (np.abs(Z) if model.binarize is None else Z > model.binarize) @ \
            np.abs(model.feature_log_prob_ - absent).T
        return (present + np.abs(absent).sum(axis=1) + np.abs(model.class_log_prior_)).max(axis=1)
    if hasattr(model, "feature_log_prob_"):  # MultinomialNB, ComplementNB
        return (np.abs(Z) @ np.abs(model.feature_log_prob_).T + np.abs(model.class_log_prior_)).max(axis=1)
    if isinstance(model, cross_decomposition.PLSRegression):  # centred, not scaled: coef_ is scaled already
        Z = np.abs(Z) + np.abs(model._x_mean)
    coef = np.atleast_2d(model.coef_)
    return (np.abs(Z) @ np.abs(coef).T + np.abs(np.ravel(getattr(model, "intercept_", 0.0)))).max(axis=1)


def network_terms(model, Z):
    """The forward pass on absolute values, in units of the roundings each layer carries on: its own sum of
    |weight * input| + |bias|, and the error of its inputs through |weight|. tanh and the logistic bound the
    values they hand on, not the error they pass through (their slope is at most 1)."""
    values = np.abs(Z)
    error = np.zeros_like(values)
    for weights, bias in zip(model.coefs_, model.intercepts_):
        values = values @ np.abs(weights) + np.abs(bias)
        error = error @ np.abs(weights) + values
        if model.activation in ("tanh", "logistic"):
            values = np.minimum(values, 1.0)
    return error.max(axis=1)


def kernel_terms(model, Z):
    """(support vectors + 16) * (sum |dual_coef| * the largest kernel value + |intercept|), times |probA| where
    Platt's sigmoid maps the decision values to probabilities: a float32 sum of one term per support vector,
    each kernel value within a few roundings of its exponent or its powers. An rbf kernel value lies in
    [0, 1]; the others are bounded by (gamma |x| |sv| + |coef0|) ** degree, a linear one by |x| |sv|."""
    if model.kernel == "rbf":
        reach = np.ones(len(Z))
    else:
        gamma, coef0 = (1.0, 0.0) if model.kernel == "linear" else (abs(model._gamma), abs(model.coef0))
        reach = (np.abs(Z) @ np.abs(model.support_vectors_).T * gamma + coef0).max(axis=1, initial=0.0)
        reach = np.maximum(reach, 1) ** (model.degree if model.kernel == "poly" else 1)
    platt = max(1.0, np.abs(getattr(model, "probA_", 0.0)).max(initial=0.0))
    terms = reach * np.abs(model.dual_coef_).sum() + np.abs(model.intercept_).max()
    return (len(model.support_) + 16) * terms * platt


def squared_distances(Z, X, scales, moved=0):
    """Per row and training row, the sum of squares of their columns' differences over the columns' `scales`, in the
    rows' type; with `moved` (1 or -1) double's rounding of it moved further apart or nearer: each difference by two
    units of its columns' magnitudes over the scale (either side may scale them first), then the squares' sum by the
    columns' count and four units more (the squares, a root, a factor and a division after it)."""
    eps = np.finfo(np.float64).eps
    squares = np.zeros((len(Z), len(X)), dtype=Z.dtype)
    for column, scale in enumerate(scales):
        apart = np.abs(np.subtract.outer(Z[:, column], X[:, column])) / scale
        if moved:
            reach = np.add.outer(np.abs(Z[:, column]), np.abs(X[:, column])) / scale
            apart = np.maximum(apart + moved * 2 * eps * reach, 0)
        squares += apart ** 2
    return squares * (1 + moved * (len(scales) + 4) * eps)


def distance_kernel(kernel, squares, sine_moved=0):
    """A kernel part of the rows' distance, from their squared_distances, by scikit-learn's formulas; a periodic
    kernel's sine moved by `sine_moved` times 3 units of 1, beyond onnxruntime's rounding of it (2.2)."""
    dtype, name = squares.dtype, type(kernel).__name__
    parameter = {key: np.asarray(value).astype(dtype) for key, value in kernel.get_params().items()
                 if isinstance(value, (int, float))}
    if name == "RBF" or name == "Matern" and np.isinf(kernel.nu):
        return np.exp(-squares / 2)
    if name == "Matern" and kernel.nu == 0.5:
        return np.exp(-np.sqrt(squares))
    if name == "Matern" and kernel.nu == 1.5:
        scaled = np.sqrt(squares) * np.sqrt(np.asarray(3, dtype=dtype))
        return (1 + scaled) * np.exp(-scaled)
    if name == "RationalQuadratic":
        return (1 + squares / (2 * parameter["alpha"] * parameter["length_scale"] ** 2)) ** -parameter["alpha"]
    if name == "ExpSineSquared":
        sine = np.sin(np.asarray(np.pi, dtype=dtype) / parameter["periodicity"] * np.sqrt(squares))
        sine += sine_moved * 3 * np.finfo(np.float64).eps
        return np.exp(-2 * (sine / parameter["length_scale"]) ** 2)
    raise TypeError(f"no formula for {kernel!r}")


def scales_of(kernel, columns):
    """The length scale of each column that a distance kernel part divides it by: none where it scales its
    function, not the distance."""
    if type(kernel).__name__ in ("RationalQuadratic", "ExpSineSquared"):
        return np.ones(columns)
    return np.broadcast_to(np.asarray(kernel.length_scale, dtype=np.float64), (columns,))


def unit_rows(rows):
    """Rows over their norms, as normalize leaves them: a row of norm below 10 epsilons as it is."""
    norms = np.sqrt((rows ** 2).sum(axis=1, keepdims=True))
    return rows / np.where(norms < 10 * np.finfo(np.float64).eps, 1, norms)


def kernel_in(kernel, Z, X, dtype):
    """A Gaussian process's kernel between rows Z and training rows X, computed in `dtype` by scikit-learn's
    formulas (its distances scipy's, which take no long double): in long double, which holds the rows and the
    parameters exactly and rounds 2**-11 as finely as double, its exact values."""
    name = type(kernel).__name__
    if name in ("Sum", "Product"):
        first, second = (kernel_in(part, Z, X, dtype) for part in (kernel.k1, kernel.k2))
        return first + second if name == "Sum" else first * second
    Z, X = np.asarray(Z).astype(dtype), np.asarray(X).astype(dtype)
    if name == "ConstantKernel":
        return np.full((len(Z), len(X)), kernel.constant_value, dtype=dtype)
    if name == "WhiteKernel":  # between other rows than its own
        return np.zeros((len(Z), len(X)), dtype=dtype)
    if name == "PairwiseKernel":  # the cosine
        return unit_rows(Z) @ unit_rows(X).T
    if name == "DotProduct":
        return Z @ X.T + np.asarray(kernel.sigma_0).astype(dtype) ** 2
    return distance_kernel(kernel, squared_distances(Z, X, scales_of(kernel, Z.shape[1])))


def kernel_with_rounding(kernel, Z, X):
    """Per row and training row, a Gaussian process kernel's exact value (kernel_in, in long double) and how far
    double's rounding of its arithmetic may move it, measured in long double: each part with its intermediate values
    moved either way by their roundings (squared_distances, distance_kernel's sine), and four units of its value,
    exp's and pow's own; a dot product by an epsilon of its terms per column and two more, a cosine's by eight more
    of its unit rows; a sum by its parts' roundings, a product by each factor's times the other's value."""
    name, eps = type(kernel).__name__, np.finfo(np.float64).eps
    if name in ("Sum", "Product"):
        (first, first_s), (second, second_s) = (kernel_with_rounding(part, Z, X) for part in (kernel.k1, kernel.k2))
        if name == "Sum":
            return first + second, first_s + second_s
        value = first * second
        return value, first_s * np.abs(second) + np.abs(first) * second_s + first_s * second_s + eps * np.abs(value)
    exact = kernel_in(kernel, Z, X, np.longdouble)
    Z, X = np.asarray(Z).astype(np.longdouble), np.asarray(X).astype(np.longdouble)
    if name in ("ConstantKernel", "WhiteKernel"):
        return exact, np.zeros_like(exact)
    if name in ("DotProduct", "PairwiseKernel"):
        extra = 8 if name == "PairwiseKernel" else 2
        if name == "PairwiseKernel":
            Z, X = unit_rows(Z), unit_rows(X)
        return exact, (Z.shape[1] + extra) * eps * (np.abs(Z) @ np.abs(X).T) + eps * np.abs(exact)
    scales = scales_of(kernel, Z.shape[1])
    moved = [distance_kernel(kernel, squared_distances(Z, X, scales, apart), sine)
             for apart in (-1, 1) for sine in (-1, 1)]
    if name == "ExpSineSquared":
        # where the distance's rounding spans a turn of the sine, its peak (1) or trough lies between its ends: a
        # distance of 5e16 over a periodicity of 5 rounds by several turns
        ends = [np.sqrt(squared_distances(Z, X, scales, apart)) / kernel.periodicity for apart in (-1, 1)]
        peak, trough = (np.floor(ends[0] - shift) != np.floor(ends[1] - shift) for shift in (0, 0.5))
        moved += [np.where(peak, 1, exact), np.where(trough, np.exp(-2 / np.longdouble(kernel.length_scale) ** 2),
                                                     exact)]
    return exact, np.max([np.abs(value - exact) for value in moved], axis=0) + 4 * eps * np.abs(exact)


def kernel_rounding(model, Z):
    """Per row, in double's epsilons, how far a Gaussian process's values may move by its kernel's rounding in
    double between the row and each training row (kernel_with_rounding), through |alpha| and the targets'
    deviation. Distances of 1.3e6 over a periodicity of 5 left the graph's values 8.8e-7 from Python's, where the
    kernel's largest value bounded their sums' rounding at 5e-10."""
    with np.errstate(all="ignore"):
        rounding = kernel_with_rounding(model.kernel_, Z, model.X_train_)[1].astype(np.float64)
        moved = rounding @ np.abs(np.asarray(model.alpha_, dtype=np.float64)).reshape(rounding.shape[1], -1)
    return np.nan_to_num(moved, nan=np.inf).max(axis=1) * np.max(model._y_train_std) / np.finfo(np.float64).eps


def gaussian_process_terms(model, Z):
    """(training rows + 16) * sum |alpha| * the kernel's largest value, at the row or at a training row itself: one
    term per training row, each a few roundings of that largest value (a fitted constant of 101**2 before a periodic
    kernel gave values 1.8e-12 apart where one of 1 bounded them at 2.6e-13); and the kernel's own rounding in
    double, the graph's type, that the alphas magnify (kernel_rounding)."""
    kernel, X = model.kernel_, model.X_train_
    largest = np.maximum(np.abs(kernel(np.asarray(Z, dtype=np.float64), X)).max(axis=1), np.abs(kernel.diag(X)).max())
    return (len(model.alpha_) + 16) * (np.abs(model.alpha_).sum() * largest + 1) * np.max(model._y_train_std) + \
        kernel_rounding(model, Z)


class Family(NamedTuple):
    """units: roundings of the graph's and Python's sums and functions; scale(model, Z, magnitude): the sum of
    the absolute terms per row, magnitude being that of the target (1 for probabilities)."""
    units: int
    scale: Callable
    # onnxruntime's tree kernels sum XGBoost's float32 leaves in float32 whatever the input, as XGBoost does but in
    # another order (the graph adds the double leaves of scikit-learn's trees and LightGBM in double: LEAVES_IN_DOUBLE)
    float32_sums: bool = False


def ties_kth_neighbour(model, Z):
    """Rows whose k-th and next nearest training rows lie at the same distance."""
    distances, _ = model.kneighbors(Z, n_neighbors=model.n_neighbors + 1)
    return np.isclose(distances[:, -1], distances[:, -2], rtol=1e-12, atol=0.0)


CHOICES_AT_A_TIE = 10_000  # the most choices among a regressor's tied neighbours tried one by one


def tied_neighbours(model, Z):
    """Per row of Z whose k-th and next nearest training rows tie (ties_kth_neighbour), the targets (a classifier's
    class positions) of the nearer ones and of those at the k-th one's distance, and how many of these the k nearest
    take; None on the others. Through a pipeline's steps."""
    if isinstance(model, Pipeline):
        return tied_neighbours(model[-1], handed_to_last(model, Z))
    ties = [None] * len(Z)
    if not isinstance(model, (neighbors.KNeighborsClassifier, neighbors.KNeighborsRegressor)) or \
            model.weights != "uniform":
        return ties
    k, targets = model.n_neighbors, np.asarray(model._y)
    for row in np.flatnonzero(ties_kth_neighbour(model, Z)):
        distances, index = (found[0] for found in model.kneighbors(Z[row:row + 1], n_neighbors=model.n_samples_fit_))
        tied = np.isclose(distances, distances[k - 1], rtol=1e-12, atol=0.0)
        nearer = index[:k][~tied[:k]]
        ties[row] = targets[nearer], targets[index[tied]], k - len(nearer)
    return ties


def a_choice_giving(model, tie, graph_s, reach):
    """What a choice of the k nearest among a row's tied neighbours (`tie`, tied_neighbours') gives within `reach`
    of the graph's outputs `graph_s` (a regressor's value, a classifier's probabilities), or None: a classifier's
    shares of each class, each class taken from the tied ones at most as often as they hold it; a regressor's
    average, each choice tried, or beyond CHOICES_AT_A_TIE of them, any value between the least and the most a
    choice gives (the 240 training rows a Normalizer puts at distance 1 from a row of zeros)."""
    nearer, among, taken = tie
    k = model.n_neighbors
    if is_classifier(model):
        width = len(model.classes_)
        fixed, held = np.bincount(nearer, minlength=width), np.bincount(among, minlength=width)
        counts = np.round(graph_s * k) - fixed
        shares = (fixed + counts) / k
        fits = (counts >= 0).all() and (counts <= held).all() and counts.sum() == taken and \
            np.abs(shares - graph_s).max() <= reach
        return shares if fits else None
    among = np.ravel(among)
    if math.comb(len(among), taken) <= CHOICES_AT_A_TIE:
        for chosen in itertools.combinations(among, taken):
            value = (np.sum(nearer) + np.sum(chosen)) / k
            if abs(value - graph_s[0]) <= reach:
                return np.array([value])
        return None
    ordered = np.sort(among)
    least, most = ((np.sum(nearer) + np.sum(part)) / k for part in (ordered[:taken], ordered[len(ordered) - taken:]))
    return graph_s if least - reach <= graph_s[0] <= most + reach else None


def chosen_among_tied_neighbours(model, Z, held, got, within):
    """Rows whose k-th nearest neighbour ties, where the graph's outputs (`got`) lie within `within` of what
    another choice among the tied neighbours gives, and not of Python's (`held`: values, or probabilities as
    columns); and Python's outputs, but that choice's on those rows: scikit-learn picks among them in its search's
    order, the graph in its own (a README limit). Nothing else of the graph's is excused there."""
    wide = np.array(held, dtype=np.float64).reshape(len(Z), -1)
    graph_s = np.asarray(got, dtype=np.float64).reshape(wide.shape)
    reach = within + np.spacing(np.abs(graph_s).astype(np.asarray(got).dtype)).max(axis=1)
    chosen, last = np.zeros(len(Z), dtype=bool), model
    while isinstance(last, Pipeline):
        last = last[-1]
    for row, tie in enumerate(tied_neighbours(model, Z)):
        if tie is None or np.abs(graph_s[row] - wide[row]).max() <= reach[row]:
            continue
        choice = a_choice_giving(last, tie, graph_s[row], reach[row])
        if choice is not None:
            chosen[row], wide[row] = True, choice
    return chosen, wide.reshape(np.shape(held)).astype(np.asarray(held).dtype)


def leaf_terms(model, Z):
    """The terms whose sums the graph gives as a classifying tree's probabilities, its leaf's, or a forest's, each
    tree's divided by their number: (terms, rows, classes); None for other models."""
    if isinstance(model, tree.DecisionTreeClassifier):
        return model.predict_proba(Z)[None]
    if isinstance(model, (ensemble.RandomForestClassifier, ensemble.ExtraTreesClassifier)):
        return np.stack([member.predict_proba(Z) / len(model.estimators_) for member in model.estimators_])
    return None


def sum_exactly(terms, dtype):
    """Per row, whether `dtype` holds the terms (terms, rows, columns) and each of their sums exactly, in any order:
    all multiples of the finest power of 2 among them, their absolute sum within the type's digits of it."""
    mantissas, exponents = np.frexp(terms)
    whole = np.ldexp(mantissas, 53).astype(np.int64)  # a double's 53 digits, as an integer
    trailing = np.log2((whole & -whole).astype(np.float64), out=np.full(terms.shape, np.inf), where=whole != 0)
    finest = (exponents - 53 + trailing).min(axis=(0, 2))
    return np.abs(terms).sum(axis=0).max(axis=1) < 2.0 ** (finest + np.finfo(dtype).nmant + 1)


def tree_magnitude(model, Z, magnitude):
    """The target's magnitude; none where the graph adds a tree's or a forest's probabilities from terms whose sums
    float32 holds exactly (leaves of 0, 1/2 and 1 of four trees), where it gives Python's exact values and ties."""
    terms = leaf_terms(model, Z)
    exact = np.zeros(len(Z), dtype=bool) if terms is None else sum_exactly(terms, np.float32)
    return np.where(exact, 0.0, magnitude)


FAMILIES = {
    # sums of a few terms per feature and a constant: each term within a few roundings, of its coefficients in
    # float32 too, the sum within one per term on each side (a product and an addition, in any order: the graph's
    # sum of 4,186 terms lay 17 epsilons of their magnitudes from Python's), and the result's cast; the logistic
    # and the softmax move a probability by no more than the scores, and round it a few times more
    "terms": Family(16, lambda model, Z, magnitude: (absolute_terms(model, Z) + 1) * (1 + np.shape(Z)[1] / 8)),
    # the exp of a linear margin: the margin's error, relative to the value
    "log link": Family(16, lambda model, Z, magnitude: (absolute_terms(model, Z) + 1) * np.abs(model.predict(Z))),
    # a dot product per layer, 8 hidden units at most, and tanh or the logistic between them
    "network": Family(32, lambda model, Z, magnitude: network_terms(model, Z) + 1),
    "kernel": Family(2, lambda model, Z, magnitude: kernel_terms(model, Z)),
    "gaussian process": Family(2, lambda model, Z, magnitude: gaussian_process_terms(model, Z)),
    # a value from the fitted ones (means, medians, leaves of at most 20 trees, probabilities), each within the
    # target's magnitude, summed and weighed
    "trees": Family(64, tree_magnitude, float32_sums=True),
    # averages of a few neighbours' targets or labels; none where the k-th and the next neighbour lie at the same
    # distance, where scikit-learn's pick follows its search order (a README limit): the ceiling holds there, beside
    # what another pick gives (chosen_among_tied_neighbours)
    "neighbours": Family(16, lambda model, Z, magnitude: np.where(ties_kth_neighbour(model, Z), np.inf, magnitude)),
}

# The families whose arithmetic numpy computes in long double, or whose sums kernel_sums and gaussian_process_sums
# do, where Python's rounding is measured: the others' models compute in compiled code, which reads long doubles as
# doubles (measured_rounding would find them exact)
MEASURED = ("terms", "log link", "network", "kernel", "gaussian process")

TREE_LIBRARIES = ("lightgbm", "xgboost")
LOG_LINKS = (linear_model.PoissonRegressor, linear_model.GammaRegressor)


def family_of(model):
    """The family of a model that holds no others."""
    if isinstance(model, (svm.SVC, svm.NuSVC, svm.SVR, svm.NuSVR)):
        return "kernel"
    if isinstance(model, (neural_network.MLPClassifier, neural_network.MLPRegressor)):
        return "network"
    if isinstance(model, (gaussian_process.GaussianProcessClassifier, gaussian_process.GaussianProcessRegressor)):
        return "gaussian process"
    if isinstance(model, (neighbors.KNeighborsClassifier, neighbors.KNeighborsRegressor,
                          neighbors.RadiusNeighborsClassifier, neighbors.RadiusNeighborsRegressor)):
        return "neighbours"
    if isinstance(model, (tree.BaseDecisionTree, ensemble.BaseEnsemble, ensemble.HistGradientBoostingClassifier,
                          ensemble.HistGradientBoostingRegressor)) or \
            type(model).__module__.split(".")[0] in TREE_LIBRARIES:
        return "trees"
    if isinstance(model, LOG_LINKS) or (isinstance(model, linear_model.TweedieRegressor) and (
            model.link == "log" or (model.link == "auto" and model.power > 0))):
        return "log link"
    return "terms"


def graph_type(dtype):
    """The element type of the graph's values: float32 on float32 input, double on any other."""
    return np.dtype(np.float32 if np.dtype(dtype) == np.float32 else np.float64)


LEAVES_IN_DOUBLE = (tree.BaseDecisionTree, ensemble.RandomForestClassifier, ensemble.RandomForestRegressor,
                   ensemble.ExtraTreesClassifier, ensemble.ExtraTreesRegressor, ensemble.GradientBoostingClassifier,
                   ensemble.GradientBoostingRegressor, ensemble.HistGradientBoostingClassifier,
                   ensemble.HistGradientBoostingRegressor, LGBMClassifier, LGBMRegressor)


def family_bound(name, model, Z, dtype, magnitude):
    """The bound of the family `name` on `model`'s values for Z, of input type `dtype`."""
    family = FAMILIES[name]
    float32 = (family.float32_sums and not isinstance(model, LEAVES_IN_DOUBLE)) or computes_in_float32(model)
    eps = np.finfo(np.float32 if float32 else graph_type(dtype)).eps
    return np.broadcast_to(family.units * eps * family.scale(model, Z.astype(np.float64), magnitude), (len(Z),))


def outputs_of(model):
    """What a model hands on, as columns: its probabilities, or its decision values, or a hard vote's shares of
    the votes, or its predictions."""
    for method in ("predict_proba", "decision_function", "predict"):
        if hasattr(model, method):
            if method == "predict" and is_classifier(model):
                return lambda Z: scores_held(model, Z, len(model.classes_))
            return lambda Z: np.asarray(getattr(model, method)(Z), dtype=np.float64).reshape(len(Z), -1)


def outputs_where_defined(outputs, Z, width):
    """outputs(Z), with inf on the rows Python refuses to compute (a step's overflow that the next step rejects as
    infinite), found one by one where it refuses some."""
    try:
        return outputs(Z)
    except ValueError:
        rows = []
        for row in Z:
            try:
                rows.append(outputs(row[None, :])[0])
            except ValueError:
                rows.append(np.full(width, np.inf))
        return np.asarray(rows)


def moved(outputs, Z, error):
    """How far `outputs`(Z) move, per row, where each column j of Z moves by up to error[:, j]: the sum over the
    columns of the largest move either way, doubled for the curvature a first-order move leaves out: an output
    that jumps (a threshold within the error) moves by twice its jump. Inf where a move leaves the finite numbers,
    or what Python computes (a step's error no bound holds); an error that is no finite number (an exact value past
    double's range) moves a column to either end of them. No error moves a value (a missing one, NaN on both
    sides). Python computes in the floating type it is handed: a float32 step's output moved is a float32 value
    too."""
    handed = Z.dtype if np.issubdtype(Z.dtype, np.floating) else np.float64
    Z = np.asarray(Z, dtype=np.float64)
    at = outputs(Z.astype(handed))
    total = np.zeros(len(Z))
    largest = np.finfo(handed).max
    for j in np.flatnonzero(np.any(error > 0, axis=0)):
        beyond = np.isinf(error[:, j])
        overflows = (error[:, j] != 0) & ~beyond & ~np.isfinite(np.abs(Z[:, j]) + error[:, j])
        move = np.where(overflows, np.inf, 0.0)
        for sign in (-1.0, 1.0):
            shifted = Z.copy()
            shifted[:, j] = np.where(beyond, sign * largest, Z[:, j] + sign * np.where(overflows, 0.0, error[:, j]))
            with np.errstate(all="ignore"):
                apart = np.abs(outputs_where_defined(outputs, shifted.astype(handed), at.shape[1]) - at)
                move = np.maximum(move, np.nan_to_num(apart, nan=np.inf).max(axis=1))
        total += move
    return 2 * total


def kernel_span(kernel, Z, X, error):
    """Per row and training row, the least and the largest value a Gaussian process's kernel takes where each
    column j of the row moves by up to error[:, j]: a distance kernel's at the nearest and the farthest distance the
    moves reach, and a periodic one's peak (1) or trough where a turn of its sine lies between them; a dot product's
    by the moves times the training row; a sum's and a product's by their parts' (a cosine's anywhere in [-1, 1])."""
    name = type(kernel).__name__
    if name in ("Sum", "Product"):
        (low, high), (low_2, high_2) = (kernel_span(part, Z, X, error) for part in (kernel.k1, kernel.k2))
        if name == "Sum":
            return low + low_2, high + high_2
        ends = [low * low_2, low * high_2, high * low_2, high * high_2]
        return np.min(ends, axis=0), np.max(ends, axis=0)
    if name in ("ConstantKernel", "WhiteKernel", "DotProduct"):
        value = kernel_in(kernel, Z, X, np.float64)
        reach = error @ np.abs(X).T if name == "DotProduct" else 0.0
        return value - reach, value + reach
    if name == "PairwiseKernel":  # the cosine
        return np.full((len(Z), len(X)), -1.0), np.ones((len(Z), len(X)))
    scales = scales_of(kernel, Z.shape[1])
    gaps = np.abs(Z[:, None, :] - X[None, :, :])
    near, far = (((np.maximum(gaps + sign * error[:, None, :], 0) / scales) ** 2).sum(axis=2) for sign in (-1, 1))
    values = [distance_kernel(kernel, near), distance_kernel(kernel, far)]
    if name == "ExpSineSquared":
        turns = [np.sqrt(squares) / kernel.periodicity for squares in (near, far)]
        peak, trough = (np.floor(turns[0] - shift) != np.floor(turns[1] - shift) for shift in (0, 0.5))
        values += [np.where(peak, 1.0, values[0]), np.where(trough, np.exp(-2 / kernel.length_scale ** 2), values[0])]
    return np.min(values, axis=0), np.max(values, axis=0)


def moved_through(model, Z, error):
    """moved(outputs_of(model), Z, error); for a Gaussian process regressor, the bound of its values' move that the
    span of its kernel gives (kernel_span), through |alpha| and the targets' deviation: its outputs turn within a
    move (a periodic kernel's, with each turn of its sine), where the ends of the move say nothing of the most."""
    if not isinstance(model, gaussian_process.GaussianProcessRegressor):
        return moved(outputs_of(model), Z, error)
    Z = np.asarray(Z, dtype=np.float64)
    value = model.kernel_(Z, model.X_train_)
    low, high = kernel_span(model.kernel_, Z, model.X_train_, error)
    span = np.maximum(high - value, value - low)
    return (span @ np.abs(model.alpha_).reshape(len(model.alpha_), -1) * np.abs(model._y_train_std)).max(axis=1)


# What a step hands on where the graph computes it otherwise than Python (grovevote.STEP_HANDINGS)
ROUNDED_OTHERWISE = "floating numbers computed otherwise"


def step_rounding(step, Z, dtype):
    """Per row and column, how far the graph's output of a pipeline's step on Z may lie from Python's: nothing where
    the graph computes it as Python does (the bundles' table of what steps hand on), else for an affine
    map of n features rounds each term and the sum, n + 4 units of its absolute terms; other maps their output's
    n + 4 units, and 1 more for what they pass through functions."""
    if step == "passthrough" or step is None or \
            not grovevote.step_hands(step, graph_type(dtype) == np.float32).startswith(ROUNDED_OTHERWISE):
        return np.zeros_like(step_output(step, Z), dtype=np.float64)
    X = np.asarray(Z, dtype=np.float64)
    # a step that Python computes in float32 rounds in float32 on either side
    python_s = step_output(step, Z).dtype
    units = (X.shape[1] + 4) * max(np.finfo(graph_type(dtype)).eps, np.finfo(graph_type(python_s)).eps)
    if isinstance(step, StandardScaler):
        return units * (np.abs(X) + np.abs(step.mean_ if step.with_mean else 0.0)) / (step.scale_ if step.with_std
                                                                                     else 1.0)
    if isinstance(step, RobustScaler):
        return units * (np.abs(X) + np.abs(step.center_ if step.with_centering else 0.0)) / (
            step.scale_ if step.with_scaling else 1.0)
    if isinstance(step, MinMaxScaler):
        return units * (np.abs(X) * step.scale_ + np.abs(step.min_))
    if isinstance(step, MaxAbsScaler):
        return units * np.abs(X) / step.scale_
    if isinstance(step, PCA):
        projected = (np.abs(X) + np.abs(step.mean_)) @ np.abs(step.components_).T
        return units * projected / (np.sqrt(step.explained_variance_) if step.whiten else 1.0)
    if isinstance(step, PowerTransformer):
        return units * (np.abs(step.transform(Z)).astype(np.float64) + 1) + powers_rounding(step, X, graph_type(dtype))
    # its output as Python computes it, in the type it is handed
    return units * (np.abs(step.transform(Z)).astype(np.float64) + 1)


def powers_rounding(step, X, dtype):
    """How far each of a PowerTransformer's values may move by its powers' rounding in the graph's type `dtype`, as
    model_table.hpp's powers_rounded_past_ceiling measures it about a column's mean, here of each value p: in
    double, 5 units of x^lambda / lambda (numpy's SIMD kernel lies up to 5 from the C library's pow) before the -1
    and the division by lambda (2 - lambda where Yeo-Johnson reflects a negative value), which the graph takes as
    numpy does, each of which may then round to the other neighbour, a unit of |p| each, and 4 units of |p| and
    |log(x^lambda)| of x^lambda / lambda for Box-Cox's expm1, log and their product; in float32, which takes the -1
    and the division in float32 too, 4 units of |p| + 1 / |lambda|; and of |p| + 1 where a log stands for a lambda
    near 0. Standardising divides them by its scale."""
    box_cox = step.method == "box-cox"
    lambdas = np.broadcast_to(step.lambdas_, X.shape)
    by = lambdas if box_cox else np.where(X >= 0, lambdas, 2 - lambdas)
    # as the graph's type rounds it: float32 takes 1 + 2.5e-9 for 1, whose powers double's range holds
    base = (X if box_cox else 1 + np.abs(X)).astype(dtype).astype(np.float64)
    with np.errstate(all="ignore"):
        power = np.power(base, by)
        logs = np.abs(by) < (1e-19 if box_cox else np.spacing(1.0))
        value = np.where(logs, np.abs(np.log(base)), np.abs(power - 1) / np.abs(by))
        product = np.abs(np.log(power)) if box_cox else 0.0
        if dtype == np.float32:
            units = (4 + product) * (value + 1 / np.abs(by))
        else:
            units = 4 * value + product * power / np.abs(by) if box_cox else 5 * power / np.abs(by) + 2 * value
        units = np.where(logs, 4 * (value + 1), units)
        rounding = np.nan_to_num(units * np.finfo(dtype).eps, nan=0.0)
    return rounding / step._scaler.scale_ if step.standardize else rounding


def handed_to_last(pipeline, Z):
    """What a pipeline's steps hand its last one of `Z`, dense."""
    return step_output(pipeline[:-1], Z) if len(pipeline) > 1 else Z


def step_output(step, Z):
    """What `step` hands on of `Z`, a sparse matrix (one-hot bins) as the dense one the graph holds."""
    output = Z if step == "passthrough" or step is None else step.transform(Z)
    return output.toarray() if scipy.sparse.issparse(output) else output


def python_s_step_rounding(step, Z):
    """Per row and column, four times how far Python's output of a pipeline's step on Z lies from the same step's
    output in a wider type: in double where Python computes it in float32, else in long double (a step that cannot
    is taken as exact). A float32 PowerTransformer's powers of 1.7e9 at a column's mean, over a deviation of 4.5e7,
    hand on -6.07e-6 where double hands on -8.04e-6: a linear model's coefficient of 3.6e6 makes that 7 of a
    decision of 22. A PCA's component of columns of 1e15 cancels terms of 7e14 to 0.8, which double leaves 0.04
    from the exact value, where a network's label turns."""
    output = step_output(step, Z)
    if output.dtype == np.float32:
        wider = in_double(step, Z.astype(np.float64))
    else:
        try:
            with np.errstate(all="ignore"):
                wider = np.asarray(step_output(widened(step), Z), dtype=np.longdouble)
        except (TypeError, ValueError, AttributeError):
            return np.zeros(output.shape)
    return 4 * apart_from(output, wider)


def in_double(step, Z):
    """step_output on double rows, where values past double's range stay infinite rather than refused: a
    PowerTransformer's lambda of -4e11 takes (1 + 2.5e-9) ** 4e11 in double, which float32 rounds to 1 ** 4e11."""
    with config_context(assume_finite=True), np.errstate(all="ignore"):
        return step_output(step, Z)


def pipeline_bound(model, Z, dtype, magnitude, family=None, part=None):
    """The last step's bound on what the steps hand it, and each step's rounding moved through what follows: the
    graph's share (step_rounding), or of Python's own rounding, that of the steps it computes in float32
    (python_s_step_rounding)."""
    steps = [step for _, step in model.steps]
    inputs = [Z]
    for step in steps[:-1]:
        inputs.append(step_output(step, inputs[-1]))
    total = bound_of(steps[-1], inputs[-1], dtype, magnitude, family, part)
    for k, step in enumerate(steps[:-1]):
        error = python_s_step_rounding(step, inputs[k]) if part == PYTHON_S else step_rounding(step, inputs[k], dtype)
        if error.any():
            rest = Pipeline([(str(i), s) for i, s in enumerate(steps[k + 1:])]) if k + 2 < len(steps) else steps[-1]
            total = total + moved_through(rest, inputs[k + 1], error)
    return total


def calibrated_scores(model, Z):
    """The scores a calibration calibrates, as columns: the decision function where the model has one, else its
    probabilities, the positive class's alone of two."""
    if hasattr(model, "decision_function"):
        return np.asarray(model.decision_function(Z), dtype=np.float64).reshape(len(Z), -1)
    probabilities = model.predict_proba(Z)
    return probabilities[:, 1:] if probabilities.shape[1] == 2 else probabilities


def calibration_bound(model, Z, dtype, part=None):
    """Each fold's scores' bound moved through its calibrators, and their own rounding (in double in Python);
    the largest."""
    eps = np.finfo(graph_type(dtype)).eps
    bounds = []
    for fold in model.calibrated_classifiers_:
        scores = calibrated_scores(fold.estimator, Z)
        inner = bound_of(fold.estimator, Z, dtype, max(1.0, np.abs(scores).max()), part=part)
        for k, calibrator in enumerate(fold.calibrators):
            column = scores[:, [k if scores.shape[1] > 1 else 0]]
            own = 0.0 if part == PYTHON_S else FAMILIES["terms"].units * eps * (
                1 + np.abs(column[:, 0]) * abs(getattr(calibrator, "a_", 0.0)) + abs(getattr(calibrator, "b_", 0.0)))
            bounds.append(own + moved(lambda s: calibrator.predict(s[:, 0])[:, None], column,
                                      np.broadcast_to(inner[:, None], column.shape)))
    return np.max(bounds, axis=0)


def stacking_bound(model, Z, dtype, magnitude, part=None):
    """The final model's bound on the stacked values, and their bounds (the members') moved through it."""
    blocks = []
    for member, method in zip(model.estimators_, model.stack_method_):
        values = getattr(member, method)(Z)
        width = 1 if values.ndim == 1 or (method == "predict_proba" and values.shape[1] == 2) else values.shape[1]
        scale = 1.0 if method == "predict_proba" else max(magnitude, np.abs(values).max())
        blocks.append(np.repeat(bound_of(member, Z, dtype, scale, part=part)[:, None], width, axis=1))
    if model.passthrough:
        blocks.append(np.zeros(Z.shape))
    stacked = model.transform(Z)
    return bound_of(model.final_estimator_, stacked, dtype, magnitude, part=part) + \
        moved_through(model.final_estimator_, stacked, np.hstack(blocks))


def fitted_model(bundle):
    """The model whose values a fitted bundle gives: its base ensemble, or the bundle itself where it boosts its
    own rounds (and a model that holds bundles, itself)."""
    base = getattr(bundle, "base_ensemble_fitted_", None)
    return bundle if base is None else base


def rounds_bound(model, Z, dtype, magnitude, part=None):
    """A bundle's margin, base_score_ + learning_rate * the sum of its rounds' values: the graph adds it up in its
    element type, rounding the base score, the learning rate, each product and each sum (a probability moves by
    no more than its margin, and rounds a few times more), after each round's own bound; Python adds it up in
    double, its own rounding the rounds' alone."""
    zeros = np.zeros(len(Z))
    rate = abs(model.learning_rate)
    total = rate * sum((bound_of(sub, Z, dtype, magnitude, part=part) for sub in model.ensembles_), zeros)
    if part == PYTHON_S:
        return total
    values = sum((np.abs(sub.predict(Z)) for sub in model.ensembles_), zeros)
    terms = np.abs(model.base_score_).max() + rate * values + 1
    return total + (2 * len(model.ensembles_) + 8) * np.finfo(graph_type(dtype)).eps * terms


def keeps_float32_coefficients(model):
    return np.asarray(getattr(model, "coef_", ())).dtype == np.float32


def computes_in_float32(model):
    """Whether Python computes a model's values in float32: a linear model's float32 coefficients, a network's
    float32 weights."""
    return keeps_float32_coefficients(model) or getattr(model, "coefs_", [np.zeros(0)])[0].dtype == np.float32


def widened(value, seen=None):
    """A copy of a fitted model whose floating arrays, its own and its inner models', are long doubles."""
    seen = {} if seen is None else seen
    if id(value) in seen:
        return seen[id(value)]
    if isinstance(value, np.ndarray):
        return value.astype(np.longdouble) if value.dtype.kind == "f" else value
    if type(value) in (list, tuple):  # a pipeline's steps: a list of (name, step)
        return type(value)(widened(item, seen) for item in value)
    if not hasattr(value, "get_params"):
        return value
    wide = seen[id(value)] = copy.copy(value)
    for name, item in vars(value).items():
        setattr(wide, name, widened(item, seen))
    return wide


def sums_terms(model):
    """Whether a model's values are a linear model's sums of terms, x_j w_j and its intercept."""
    coef = getattr(model, "coef_", None)
    return isinstance(coef, np.ndarray) and coef.dtype.kind == "f" and family_of(model) == "terms"


def dots_spread(model, Z):
    """Per row, how far another order of the dot products x . sv that libsvm takes by BLAS for a linear, poly or
    sigmoid kernel may move an SVM's sums: an epsilon of each dot's absolute terms per column, through the kernel's
    slope and |dual_coef_|. A poly NuSVR whose support vectors share a column at 8.25, on rows of 1e17 there, cancels
    kernel terms of 1e53 to 1e40, and one ulp of one dot moved its value by 1.5e36, past the ceiling's 1.06e36
    (probe seed 330404, case 301): another order gave values 1.26e37 apart."""
    if model.kernel not in ("linear", "poly", "sigmoid"):
        return np.zeros(len(Z))
    Z, vectors = np.asarray(Z, dtype=np.float64), np.asarray(model.support_vectors_, dtype=np.float64)
    gamma = 1.0 if model.kernel == "linear" else abs(model._gamma)
    with np.errstate(all="ignore"):
        slope = model.degree * np.abs(gamma * (Z @ vectors.T) + model.coef0) ** (model.degree - 1) \
            if model.kernel == "poly" else 1.0  # tanh's is at most 1
        moved = slope * gamma * np.finfo(np.float64).eps * Z.shape[1] * (np.abs(Z) @ np.abs(vectors).T)
        spread = moved @ np.abs(np.asarray(model._dual_coef_, dtype=np.float64)).T
    return np.nan_to_num(spread, nan=0.0).max(axis=1)


def process_spread(model, Z, dtype=None):
    """Per row, how far a Gaussian process's sums K(z, x) alpha over its training rows may round in `dtype` (by
    default its alphas'), in any order: an epsilon of their absolute terms per term; with its kernel's own
    rounding in double, the graph's type (kernel_rounding). A constant kernel of 1e5 before alphas of 3e12 that
    cancel left Python's values 20 apart on identical rows, where one row lay 0.35 from the sum in long double and
    the graph's 5.6."""
    Z, X = np.asarray(Z, dtype=np.float64), np.asarray(model.X_train_, dtype=np.float64)
    terms = np.abs(model.kernel_(Z, X)) @ np.abs(np.asarray(model.alpha_, dtype=np.float64)).reshape(len(X), -1)
    return np.finfo(dtype or model.alpha_.dtype).eps * len(X) * terms.max(axis=1) * np.max(model._y_train_std) + \
        np.finfo(np.float64).eps * kernel_rounding(model, Z)


def terms_spread(model, Z, dtype=None):
    """Per row, how far a linear model's sums of terms (x_j w_j, and its intercept) may round in `dtype`, by
    default the type Python adds them in, in any order: an epsilon of their magnitudes' sum per term (half for its
    product, half for its addition). Python's BLAS adds them in its CPU kernel's order: OpenBLAS's kernel for CPUs
    without SSE4 moved a float32 BayesianRidge's values on terms of 3e5 by up to 0.015 where this machine's moved
    them by 2e-4 (probe seed 150809, case 410). A network's layers are such sums, each one's rounding carried
    through the next (network_terms): another CPU's kernels moved a network's double values on columns of 1e15 by
    16. An SVM's dot products likewise (dots_spread), and a Gaussian process's sums over its training rows
    (process_spread). Zero for a model whose values are no such sums. The intercept is added in the type numpy adds
    it in beside the products' sum: an SGDRegressor's float32 products to its double intercepts in double."""
    if family_of(model) == "kernel":
        return dots_spread(model, Z)
    if family_of(model) == "gaussian process":
        return process_spread(model, Z, dtype)
    if family_of(model) == "network":
        eps = np.finfo(dtype or np.result_type(np.asarray(Z).dtype, model.coefs_[0].dtype)).eps
        with np.errstate(all="ignore"):
            return np.nan_to_num(eps * network_terms(model, np.asarray(Z, dtype=np.float64)), nan=0.0)
    if not sums_terms(model):
        return np.zeros(len(Z))
    coef, intercept = model.coef_, getattr(model, "intercept_", 0.0)
    products_type = dtype or np.result_type(np.asarray(Z).dtype, coef.dtype)
    with np.errstate(all="ignore"):
        magnitudes = np.abs(np.asarray(Z, dtype=np.float64)) @ np.abs(np.atleast_2d(coef).astype(np.float64)).T
        intercepts = np.abs(np.ravel(intercept).astype(np.float64))
        spread = np.finfo(products_type).eps * magnitudes * np.shape(Z)[1] + \
            np.finfo(np.result_type(products_type, intercept)).eps * intercepts
    return np.nan_to_num(spread, nan=0.0).max(axis=1)


def kernel_sums(model, Z):
    """A scikit-learn SVM's sums over its support vectors, as libsvm adds them up but in numpy, in the type of its
    arrays and of Z: a classifier's decision value per pair of classes (scikit-learn's order and sign), a regressor's
    value, as columns; of one fitted on sparse rows, its support vectors dense."""
    vectors = model.support_vectors_
    vectors = vectors.toarray() if scipy.sparse.issparse(vectors) else vectors
    if model.kernel == "rbf":
        kernel = np.exp(-model._gamma * ((Z[:, None, :] - vectors[None]) ** 2).sum(axis=2))
    else:
        dot = Z @ vectors.T
        kernel = dot if model.kernel == "linear" else np.tanh(model._gamma * dot + model.coef0) \
            if model.kernel == "sigmoid" else (model._gamma * dot + model.coef0) ** model.degree
    coef, intercept = model._dual_coef_, model._intercept_
    if not is_classifier(model):
        return (kernel @ coef[0] + intercept[0])[:, None]
    starts, n_classes = np.cumsum([0, *model._n_support]), len(model.classes_)
    pairs = []
    for first, second in zip(*np.triu_indices(n_classes, 1)):
        of_first, of_second = slice(starts[first], starts[first + 1]), slice(starts[second], starts[second + 1])
        pairs.append(kernel[:, of_first] @ coef[second - 1, of_first] + kernel[:, of_second] @ coef[first, of_second] +
                     intercept[len(pairs)])
    pairs = np.column_stack(pairs)
    return -pairs if n_classes == 2 else pairs  # scikit-learn flips a binary decision's sign


def gaussian_process_sums(model, Z):
    """A Gaussian process's values as scikit-learn sums them, K(Z, X_train_) @ alpha_ scaled back, in the type of its
    arrays, its kernel's values too (kernel_in)."""
    values = kernel_in(model.kernel_, Z, model.X_train_, model.alpha_.dtype) @ model.alpha_
    return values * model._y_train_std + model._y_train_mean


def apart_from(values, exact):
    """Per entry, how far `values` lie from `exact`, in double at least: 0 where they are equal (infinities of a
    sign) or both NaN, which is no rounding (a QDA's class of zero scaling is NaN in the exact values too)."""
    with np.errstate(invalid="ignore"):  # inf - inf, which the equal ones leave out
        same = (values == exact) | np.isnan(values) & np.isnan(exact)
        wide = np.asarray(values, dtype=np.result_type(values, exact, np.float64))
        return np.where(same, 0.0, np.abs(wide - exact).astype(np.float64))


def measured_rounding(model, Z):
    """Per row, four times how far Python's values of `model` lie from the same computation in long double, which
    its coefficients and Z hold exactly: the decision values where it has them (its probabilities move no more),
    else what it hands on; or, where larger, how far another CPU's order of adding its terms may round them
    (terms_spread). A scikit-learn SVM's sums over its support vectors, which libsvm adds up in double, against
    the same sums in long double (kernel_sums); a Gaussian process's over its training rows likewise
    (gaussian_process_sums). None where the model cannot compute in long double."""
    read = (lambda m: np.asarray(m.decision_function(Z), dtype=np.longdouble).reshape(len(Z), -1)) \
        if hasattr(model, "decision_function") else lambda m: np.asarray(outputs_of(m)(Z), dtype=np.longdouble)
    if family_of(model) == "kernel":
        def read(m):
            if m is not model:
                return kernel_sums(m, np.asarray(Z, dtype=np.longdouble))
            return np.asarray(m._decision_function(Z) if is_classifier(m) else m.predict(Z),
                              dtype=np.longdouble).reshape(len(Z), -1)
    if family_of(model) == "gaussian process":
        def read(m):
            values = m.predict(Z) if m is model else gaussian_process_sums(m, Z)
            return np.asarray(values, dtype=np.longdouble).reshape(len(Z), -1)
    with np.errstate(all="ignore"):
        try:
            python_s, exact = read(model), read(widened(model))
        except (TypeError, ValueError, AttributeError):
            return None
        rounded = apart_from(python_s, exact)
    return np.maximum(4 * np.nan_to_num(rounded, nan=np.inf).max(axis=1), terms_spread(model, Z))


# The parts of a bound: Python's own rounding, and the graph's share beside it
PYTHON_S, GRAPH_S = "Python's", "the graph's"


def bound_of(model, Z, dtype, magnitude, family=None, part=None):
    """Per row, how far the graph's values of `model` on Z may lie from Python's: the family's bound; `family`, that
    of the model (or of a pipeline's last step) where its class does not tell it. Of its `part` PYTHON_S, Python's
    own rounding as measured_rounding finds it (in float32 where the linear models fitted on float32 keep float32
    coefficients, and the networks float32 weights; else in double). Of its part GRAPH_S, the rounding of the graph's
    arithmetic on these rows' terms in the type it computes in, `dtype`'s: a linear model's sums of terms in any
    order (terms_spread), a Gaussian process's likewise, else the same arithmetic measured as Python's. Both parts
    are 0 where Python's arithmetic cannot be measured (trees, neighbours, a model that computes in no long double):
    those rows are compared at the ceiling."""
    if isinstance(model, Pipeline):
        return pipeline_bound(model, Z, dtype, magnitude, family, part)
    if isinstance(model, (GroveBundleClassifier, GroveBundleRegressor)):
        inner = fitted_model(model)
        return rounds_bound(model, Z, dtype, magnitude, part) if inner is model else \
            bound_of(inner, Z, dtype, magnitude, family, part)
    if isinstance(model, (ensemble.BaggingClassifier, ensemble.BaggingRegressor)):
        return np.max([bound_of(m, Z[:, f], dtype, magnitude, part=part) for m, f in
                       zip(model.estimators_, model.estimators_features_)], axis=0)
    if isinstance(model, (OneVsRestClassifier, OneVsOneClassifier, ensemble.VotingClassifier,
                          ensemble.VotingRegressor)):
        return np.max([bound_of(m, Z, dtype, magnitude, part=part) for m in model.estimators_], axis=0)
    if isinstance(model, calibration.CalibratedClassifierCV):
        return calibration_bound(model, Z, dtype, part)
    if isinstance(model, (ensemble.StackingClassifier, ensemble.StackingRegressor)):
        return stacking_bound(model, Z, dtype, magnitude, part)
    family = family or family_of(model)
    if part is None:
        return family_bound(family, model, Z, dtype, magnitude)
    # a family's bound is the worst case of both sides' arithmetic together, 1e3 to 1e6 times what either rounds
    # (a logistic regression's terms of 1.8e11 bound its double decision to 1.25e-3, where Python's lies within 2e-5
    # of the long double one): neither part is read from it
    measured = measured_rounding(model, Z) if family in MEASURED or computes_in_float32(model) else None
    if measured is None:
        return np.zeros(len(Z))
    if part == GRAPH_S and (sums_terms(model) or family == "gaussian process"):
        return terms_spread(model, Z, np.float32 if computes_in_float32(model) else graph_type(dtype))
    return measured


def one_vs_one_s_own_rounding(model, Z):
    """Per row, four times how far a one-vs-one's decision values (a pipeline's last step's) lie from its votes and
    confidences computed in long double from its pairs' decisions: its confidences' own rounding, c / (3 (|c| + 1)),
    which decides a tie of votes where they saturate (pairs' decisions of 1e15 left two classes 1.9e-16 apart, half
    a unit of their values); 0 for other models."""
    if isinstance(model, Pipeline):
        return one_vs_one_s_own_rounding(model[-1], handed_to_last(model, Z))
    if not isinstance(model, OneVsOneClassifier):
        return np.zeros(len(Z))
    n_classes = len(model.classes_)
    votes, sums = np.zeros((len(Z), n_classes)), np.zeros((len(Z), n_classes), dtype=np.longdouble)
    for pair, first, second in zip(model.estimators_, *np.triu_indices(n_classes, 1)):
        confidence = np.asarray(_predict_binary(pair, Z), dtype=np.longdouble)
        sums[:, first] -= confidence
        sums[:, second] += confidence
        second_wins = pair.predict(Z) == 1
        votes[~second_wins, first] += 1
        votes[second_wins, second] += 1
    python_s = model.decision_function(Z).reshape(len(Z), -1)  # of two classes, the second's alone
    exact = (votes + sums / (3 * (np.abs(sums) + 1)))[:, -python_s.shape[1]:]
    return 4 * np.abs(python_s - exact).astype(np.float64).max(axis=1)


def votes_turned_by_python_s_rounding(model, Z, dtype):
    """Rows where a one-vs-one's pair decides within Python's own rounding of 0 (bound_of's PYTHON_S part): its vote,
    and Python's decision values with it, may go either way there (bool rows whose coefficients of +-49.0196 cancel
    to 1.3e-14 voted otherwise alone than in their batch)."""
    if isinstance(model, Pipeline):
        return votes_turned_by_python_s_rounding(model[-1], handed_to_last(model, Z), dtype)
    turned = np.zeros(len(Z), dtype=bool)
    if isinstance(model, OneVsOneClassifier):
        for pair in model.estimators_:
            own = bound_of(pair, Z, dtype, 1.0, part=PYTHON_S)
            turned |= (gap_to_a_tie(pair, Z)[0] <= own) & (own > 0)
    return turned


def bound(row, model, Z, dtype, magnitude):
    return bound_of(model.base_ensemble_fitted_, Z, dtype, magnitude, row.family)


# --------------------------------------------------------------------------------------------------------------
# The assertion: Python's labels, probabilities and values, each row within its bound and never beyond the
# ceiling
# --------------------------------------------------------------------------------------------------------------

def ceiling(dtype):
    """The most any probability may lie from Python's on input of `dtype`, and any value from Python's in units
    of max(1, |value|, the target's magnitude)."""
    return 1e-3 if np.dtype(dtype) == np.float32 else 1e-4


def capped(bound, limit):
    """Each row's bound, never beyond the ceiling's `limit`; the ceiling alone where NaN input leaves the bound
    undefined."""
    return np.fmin(bound, limit)


EXCUSED_SHARE = 0.01  # of a case's rows, whose labels may differ near a tie


def assert_close(got, expected, limit, what):
    """NaN where Python's values are NaN and nowhere else, the other values equal to Python's (infinities of its
    sign) or to them written in the graph's element type (float32 holds nothing beyond 3.4e38), or within each
    row's `limit` beyond a spacing of that type at them (float32 holds nothing finer than 1.4e-45)."""
    np.testing.assert_array_equal(np.isnan(got), np.isnan(expected), err_msg=f"NaN {what} where Python's are none, "
                                                                             "or the reverse")
    with np.errstate(invalid="ignore", over="ignore"):  # inf - inf, which the equal ones leave out
        written = expected.astype(got.dtype)
        same = np.isnan(expected) | (got == expected) | (got == written)
        apart = np.where(same, 0.0, np.abs(got.astype(np.float64) - expected) - np.spacing(np.abs(written)))
    apart = apart.reshape(len(apart), -1).max(axis=1)
    beyond = ~(apart <= limit)
    assert not beyond.any(), f"{beyond.sum()} rows' {what} beyond their bound, e.g. {apart[beyond][:3]} > " \
                             f"{limit[beyond][:3]}"


def gap_to_a_tie(model, Z, labels=None):
    """Per row, how far Python's decision lies from a tie, and the size it is relative to: the top two
    probabilities' difference where it labels by them; the top two decision values', or a single one's distance
    from 0; for scikit-learn's SVMs, which label by the votes of their pairs, the smallest pair's decision value;
    for a hard vote, its members' smallest; for a one-vs-one, the smallest of its pairs' and of its own decision's;
    for a calibration of votes, the smallest of its probabilities' and of its folds' models'; through a pipeline's
    steps and a stacking's stacked values. With `labels` (positions among the classes), of a model that labels by
    its scores, how far the label's score lies beneath their top (score_gap)."""
    if isinstance(model, Pipeline):
        return gap_to_a_tie(model[-1], handed_to_last(model, Z), labels)
    if isinstance(model, ensemble.StackingClassifier):
        return gap_to_a_tie(model.final_estimator_, model.transform(Z), labels)
    if isinstance(model, ensemble.VotingClassifier) and model.voting == "hard":
        return nearest_gap([gap_to_a_tie(member, Z) for member in model.estimators_])
    if isinstance(model, OneVsOneClassifier):
        return one_vs_one_gap(model, Z)
    if calibrates_votes(model):
        return nearest_gap([score_gap(model.predict_proba(Z), None)] +
                           [gap_to_a_tie(fold.estimator, Z) for fold in model.calibrated_classifiers_])
    if isinstance(model, (svm.SVC, svm.NuSVC)) and not (model.break_ties and len(model.classes_) > 2):
        pairs = np.abs(model._decision_function(Z)).reshape(len(Z), -1)
        return pairs.min(axis=1), np.ones(len(Z))
    if hasattr(model, "predict_proba"):
        gap, size = score_gap(model.predict_proba(Z), None, labels)
        # probabilities that round to an exact tie leave the label to a decision function, where it has one
        # (a logistic regression's decisions 1e-24 apart give three probabilities of 1/3); a bagging labels by
        # its average probabilities (and its decision function fails where a model missed a class)
        tied = gap == 0
        if tied.any() and hasattr(model, "decision_function") and not isinstance(model, ensemble.BaggingClassifier):
            gap[tied], size[tied] = (part[tied] for part in score_gap(*decisions(model, Z), labels))
        return gap, size
    if hasattr(model, "decision_function"):
        return score_gap(*decisions(model, Z), labels)
    return np.full(len(Z), np.inf), np.ones(len(Z))


def one_vs_one_gap(model, Z):
    """A one-vs-one's gap_to_a_tie: the nearest of its pairs' and of its own decision's."""
    return nearest_gap([gap_to_a_tie(pair, Z) for pair in model.estimators_] + [score_gap(*decisions(model, Z))])


def nearest_gap(gaps_and_sizes):
    """Per row, the gap to a tie, and its size, of the one of several (gap, size) pairs nearest a tie relative to
    its size, but for exact ties: both sides take those by Python's rule, so they hide no near one beside them."""
    gaps, sizes = (np.column_stack(part) for part in zip(*gaps_and_sizes))
    nearest = np.argmin(np.where(gaps > 0, gaps / sizes, np.finfo(np.float64).max), axis=1)
    rows = np.arange(len(gaps))
    return gaps[rows, nearest], sizes[rows, nearest]


def decisions(model, Z):
    """A model's decision function and the size each row's is relative to."""
    scores = model.decision_function(Z)
    return scores, np.maximum(1.0, np.abs(scores).reshape(len(Z), -1).max(axis=1))


def score_gap(scores, size, labels=None):
    """Per row, the top two scores' difference, or a single one's distance from 0, and its size (1 if None); with
    `labels` (positions), how far the label's score lies beneath the top: a class far beneath it no tie gives."""
    size = np.ones(len(scores)) if size is None else size
    if scores.ndim == 1:
        return np.abs(scores), size
    if labels is not None:
        return scores.max(axis=1) - scores[np.arange(len(scores)), labels], size
    top_two = np.sort(scores, axis=1)[:, -2:]
    return top_two[:, 1] - top_two[:, 0], size


def two_sided(scores):
    """Scores of a column per class, in double: a single decision d as [-d, d], which labels as d does, by the
    first class where d is 0."""
    scores = np.asarray(scores, dtype=np.float64).reshape(len(scores), -1)
    return np.hstack([-scores, scores]) if scores.shape[1] == 1 else scores


def near_a_tie(model, Z, bound, top, scores=None, labels=None, probabilities=True, without_digits=False,
               outcomes=None):
    """Rows whose label may differ from Python's near a tie, by these rules, one function each:
    - a decision within twice its bound, and twice the ceiling `top` relative to its size, of a tie: gap_to_a_tie;
    - with `labels` (the graph's, by position), a label whose score Python puts within that of its top: score_gap;
    - with them, of a model that counts votes, a label its pairs or members near their ties give: tie_outcomes;
    - an exact tie the graph leaves a rounding apart, or with a class beneath it above it: tie_of_roundings;
    - an exact tie the graph's float32 probabilities keep, over the doubles it labels by: hidden_tie;
    - an exact tie only where the row rounds, or keeps no digit (`without_digits`): Reach.exact.
    `scores`: Python's and the graph's probabilities (or decision values, where `probabilities` is False);
    `outcomes`: tie_outcomes, where known, or those the graph's values give (labels_with_their_values). `top` and
    `without_digits` may be one per row."""
    reach = Reach.of_rows(bound, top, without_digits, Z)
    if labels is not None and counts_votes(model):
        outcomes = tie_outcomes(model, Z, reach) if outcomes is None else outcomes
        near = np.array([options[:, label].any() for (_, options), label in zip(outcomes, labels)])
        gap = None
    else:
        gap, size = gap_to_a_tie(model, Z, labels)
        near = ((gap > 0) | reach.without_digits) & (gap <= reach.of(size))
    if scores is None:
        return near
    python_s, graph_s = map(two_sided, scores)
    # as far as the ceiling, which decision values take relative to their size
    within = reach.of(1.0 if probabilities else np.maximum(1.0, np.abs(python_s).max(axis=1)))
    tied = score_gap(python_s, None)[0] == 0
    if gap is not None:
        tied &= gap == 0
    if labels is not None:
        # a label of a tie of roundings is one of the tied classes, as the graph's scores give it
        rows = np.arange(len(Z))
        tied &= (graph_s[rows, labels] == graph_s.max(axis=1)) & \
            (python_s[rows, labels] >= python_s.max(axis=1) - within)
    if not tied.any():
        return near
    float32_over_double = np.asarray(scores[1]).dtype == np.float32 and (
        probabilities or np.asarray(scores[0]).dtype == np.float64)
    hidden = hidden_tie(python_s, graph_s, float32_over_double or (probabilities and labels_by_hidden_decisions(model)))
    exact = reach.without_digits | (rounds_on_row(model, Z) & (within > 0))
    taken = np.searchsorted(model.classes_, model.predict(Z))  # a one-vs-rest takes the last of tied classes
    return near | (tied & exact & (tie_of_roundings(python_s, graph_s, within, taken) | hidden))


def tie_of_roundings(python_s, graph_s, within, taken):
    """Rows whose exact tie of Python's scores the graph's leave with the class Python takes (`taken`, by position)
    below their largest, within `within`, or where another class lies within `within` beneath it: each side rounds
    a function its own way (numpy's exp and onnxruntime's; float32 products of 1.7e10 that BLAS's order cancels to
    exactly 0, and onnxruntime's to 94)."""
    below = graph_s.max(axis=1) - graph_s[np.arange(len(graph_s)), taken]
    largest = python_s.max(axis=1, keepdims=True)
    beneath = largest[:, 0] - np.where(python_s < largest, python_s, -np.inf).max(axis=1)
    return ((below > 0) & (below <= within)) | (beneath <= within)


def hidden_tie(python_s, graph_s, hiding):
    """Rows whose exact tie the graph's probabilities keep, at their top, where they hide (`hiding`) what it labels
    by: float32 ones the doubles (a calibration's expits of 1 - 2**-52 and 1 tie two classes in Python, a rounding
    apart in the graph), a logistic function's the decisions it rounds to 1/2 (a decision of 1e-17 where Python's
    is 0); float32 decision values the doubles Python computes them in (a one-vs-one's votes and confidences of
    3.0284798836393163 tie two classes in Python), and none in the type Python computes them in."""
    below = graph_s.max(axis=1) - graph_s[np.arange(len(graph_s)), python_s.argmax(axis=1)]
    return hiding & (below == 0) & (score_gap(graph_s, None)[0] == 0)


def labels_by_hidden_decisions(model):
    """Whether a classifier labels by decision values of which its probabilities are a function: a one-vs-rest of
    more than two classes by its models' own probabilities, which its normalisation may round to a tie (0.4148644479
    6775795 and one unit less, both 0.14972436154860252)."""
    last = model[-1] if isinstance(model, Pipeline) else model
    if isinstance(last, OneVsRestClassifier):
        return len(last.classes_) > 2
    return hasattr(last, "decision_function") and hasattr(last, "predict_proba")


class PythonWithoutDigits(AssertionError):
    """More than 1% of a case's rows where Python's own arithmetic, measured, leaves no digit at the ceiling, every
    other check passed: data on which no comparison at the ceiling says anything."""


WITHOUT_A_DIGIT = "without a digit at the ceiling in Python's own values"


def python_s_rounding(expected, got, bound, limit, dtype, own_rounding, graph_s_share=None):
    """Rows where Python's own rounding, own_rounding(), leaves its result without a digit at the ceiling (`limit`)
    and the graph's lies beyond it, other than Python's written in the graph's element type (float32 writes 1.8e176
    as inf, which assert_close compares as such): no comparison at the ceiling says anything there. And how far the
    graph's may lie there: Python's own rounding plus the graph's share, graph_s_share(whether Python computes in
    the graph's element type `dtype`), by default the row's bound. The graph's share is its own arithmetic's, never
    Python's: where it computes in float32 what Python computes in double, its float32 rounding is no rounding of
    Python's, and its share there is in double's units of what Python computes in double. Double values of a float32
    graph keep no digit only by what Python rounds itself: its float32 models inside (a vote of one and of a model
    in double), or double sums whose terms dwarf their value."""
    n = len(got)
    with np.errstate(over="ignore"):
        written = got == expected.astype(got.dtype)
    beyond = ~(np.where(written, 0.0, apart_from(got, expected)).reshape(n, -1).max(axis=1) <= limit)
    if not beyond.any():
        return np.zeros(n, dtype=bool), np.zeros(n)
    own = own_rounding()
    left_out = beyond & (own > limit)
    if not left_out.any():
        return left_out, np.zeros(n)
    in_graph_s_type = expected.dtype == np.float32 or dtype == np.float64
    graph_s = bound if graph_s_share is None else graph_s_share(in_graph_s_type)
    reach = own + graph_s
    # an allowance that nothing bounds would excuse any output
    unbounded = left_out & ~np.isfinite(reach)
    assert not unbounded.any(), f"{unbounded.sum()} rows beyond the ceiling whose rounding no measure bounds"
    return left_out, reach


def scores_held(model, Z, width):
    """What a classifier without probabilities gives as output 1, of `width` columns: its decision function, a
    single one as its column, or beside its negation for scikit-learn's SVMs (first), or after a first column
    that mirrors it (for a one-vs-one its complement to one vote); a hard vote's weighted share of its members'
    votes per class."""
    if isinstance(model, Pipeline):
        return scores_held(model[-1], handed_to_last(model, Z), width)
    if isinstance(model, ensemble.StackingClassifier):
        return scores_held(model.final_estimator_, model.transform(Z), width)
    if isinstance(model, ensemble.VotingClassifier):
        weights, votes = vote_weights(model), model.transform(Z).reshape(len(Z), -1)
        shares = np.stack([(votes == k) @ weights for k in range(len(model.classes_))], axis=1)
        return shares / weights.sum()
    decision = model.decision_function(Z)
    if decision.ndim > 1 or width == 1:
        return decision.reshape(len(Z), -1)
    if isinstance(model, (svm.SVC, svm.NuSVC)):
        return np.column_stack([decision, -decision])
    return np.column_stack([float(isinstance(model, OneVsOneClassifier)) - decision, decision])


def vote_weights(model):
    """The weights of a vote's fitted members."""
    return np.ones(len(model.estimators_)) if model.weights is None else \
        np.asarray([w for w, (_, m) in zip(model.weights, model.estimators) if m != "drop"], dtype=np.float64)


def holds_votes(model):
    """Whether a classifier's decision values count votes: a one-vs-one's, scikit-learn's SVMs', a hard vote's."""
    if isinstance(model, Pipeline):
        return holds_votes(model[-1])
    if isinstance(model, ensemble.StackingClassifier):
        return holds_votes(model.final_estimator_)
    return isinstance(model, (OneVsOneClassifier, svm.SVC, svm.NuSVC)) or (
        isinstance(model, ensemble.VotingClassifier) and model.voting == "hard")


def calibrates_votes(model):
    """Whether a calibration's probabilities are of decision values that count votes: they jump where a pair's
    decision crosses 0 (BLAS fuses a row's products of 7e-45 that cancel into a pair's decision of 1e-61 in a batch,
    and leaves them exactly 0 on the row alone, as the graph does)."""
    if isinstance(model, Pipeline):
        return calibrates_votes(model[-1])
    if isinstance(model, ensemble.StackingClassifier):
        return calibrates_votes(model.final_estimator_)
    return isinstance(model, calibration.CalibratedClassifierCV) and any(
        holds_votes(fold.estimator) for fold in model.calibrated_classifiers_)


def stacks_votes(model):
    """Whether a stacking stacks a member's decision values that count votes: they jump by a vote where a pair's
    decision crosses 0 (BLAS fuses a product of a pair's exact tie into its other's rounding, 2.7e-17, where the graph
    gives 0), and move the final estimator's outputs with them."""
    if isinstance(model, Pipeline):
        return stacks_votes(model[-1])
    return isinstance(model, ensemble.StackingClassifier) and any(
        method == "decision_function" and holds_votes(member)
        for member, method in zip(model.estimators_, model.stack_method_))


def averages_votes(model):
    """Whether a soft vote averages probabilities that jump with votes: a calibration's of models that count them
    (calibrates_votes), or such a soft vote's."""
    if isinstance(model, Pipeline):
        return averages_votes(model[-1])
    return isinstance(model, ensemble.VotingClassifier) and model.voting == "soft" and any(
        calibrates_votes(member) or averages_votes(member) for member in model.estimators_)


def counts_votes(model):
    return holds_votes(model) or calibrates_votes(model) or stacks_votes(model) or averages_votes(model)


def rounds_on_row(model, Z):
    """Per row, whether anything `model` computes there may round, so that an exact tie may be one of roundings:
    not a linear model's row of no terms (every x_j w_j exactly 0: its values are its constants), a tree's one leaf,
    or a forest's sums of identical leaves (which any order adds alike); through a pipeline's steps that the graph
    computes as Python does."""
    if isinstance(model, Pipeline):
        rounds = np.zeros(len(Z), dtype=bool)
        for step in model[:-1]:
            rounds |= (step_rounding(step, Z, Z.dtype) > 0).reshape(len(Z), -1).any(axis=1)
            Z = step_output(step, Z)
        return rounds | rounds_on_row(model[-1], Z)
    terms = leaf_terms(model, Z)
    if terms is not None:
        nonzero = terms != 0
        return (np.where(nonzero, terms, -np.inf).max(axis=0) > np.where(nonzero, terms, np.inf).min(axis=0)).any(
            axis=1)
    if sums_terms(model):
        return ((np.asarray(Z) != 0).astype(np.float64) @ (np.atleast_2d(model.coef_) != 0).T.astype(np.float64) >
                0).any(axis=1)
    return np.ones(len(Z), dtype=bool)


class Reach(NamedTuple):
    """How far a tie's roundings reach on each row: twice its bound, and never beyond twice the ceiling `top` times
    the decision's size; on the rows `without_digits`, where Python keeps no digit, an exact tie is a rounding too.
    `rows`: those whose outcomes (tie_outcomes) are read, the others' Python's alone."""
    bound: np.ndarray
    top: np.ndarray
    without_digits: np.ndarray
    rows: np.ndarray
    dtype: np.dtype

    @classmethod
    def of_rows(cls, bound, top, without_digits, Z, rows=True):
        n = len(Z)
        return cls(*(np.broadcast_to(np.asarray(part, dtype=kind), (n,)) for part, kind in (
            (bound, np.float64), (top, np.float64), (without_digits, bool), (rows, bool))), graph_type(Z.dtype))

    def of(self, size, row=None):
        """How far from a tie of `size` (per row, or per row and pair) the rows' roundings reach, or row `row`'s."""
        bound, top = (self.bound, self.top) if row is None else (self.bound[row], self.top[row])
        size = np.asarray(size, dtype=np.float64)
        if row is None and size.ndim == 2:
            bound, top = bound[:, None], top[:, None]
        return 2 * capped(bound, top * size)

    def exact(self, model, Z):
        """Rows where an exact tie of `model` may be one of roundings: its arithmetic rounds there (a bound above
        0, and rounds_on_row), or Python keeps no digit."""
        return self.without_digits | (rounds_on_row(model, Z) & (bound_of(model, Z, self.dtype, 1.0) > 0))


PARTED_PAIRS = 10  # a row lists 3^10 outcomes at most


def vote_changes(flippable, winners, firsts, seconds, n_classes, parted_at_zero):
    """Every change of a row's votes that its pairs near their ties give, each flipped or not (a vote moved from its
    winner to its other class) and, where `parted_at_zero`, at exactly 0, where libsvm's label counts the pair's
    second class and scikit-learn's decision values its first (on rows of at most PARTED_PAIRS pairs near their ties:
    more give too many outcomes to list). `winners`: per pair, the classes its votes for the values and for the label
    take (two rows). As rows of two blocks, the changes of the votes the values count and of those the label counts,
    fewest votes moved first (no change); each change once, however many subsets give it (a block written as one
    integer, its digits the changes plus n_classes - 1)."""
    base = 2 * n_classes - 1
    places = base ** np.arange(n_classes, dtype=np.int64)
    codes = np.full((1, 2), (n_classes - 1) * places.sum())
    near = np.flatnonzero(flippable)
    parted = parted_at_zero and len(near) <= PARTED_PAIRS
    for pair in near:
        first, second = firsts[pair], seconds[pair]
        states = [(first, first), (second, second)] + [(first, second)] * parted
        codes = np.unique((codes[:, None] + places[np.array(states)] - places[winners[:, pair]]).reshape(-1, 2), axis=0)
    changes = (codes[:, :, None] // places % base - (n_classes - 1)).reshape(len(codes), -1).astype(np.float64)
    changes = changes[np.argsort(np.abs(changes).sum(axis=1), kind="stable")]
    return changes[:, :n_classes], changes[:, n_classes:]


def options_near_the_top(scores, reach, exact=False):
    """Per outcome (a row of `scores`), a boolean per class: the first of the largest scores, as scikit-learn takes
    it, and each class `reach` or less beneath them; tied with them only where an exact tie may be one of roundings
    (`exact`, Reach.exact), else both sides take it alike."""
    gap = scores.max(axis=1, keepdims=True) - scores
    options = ((gap > 0) | exact) & (gap <= np.reshape(reach, (-1, 1)))
    options[np.arange(len(scores)), scores.argmax(axis=1)] = True
    return options


def first_of_the_largest(scores):
    return np.arange(scores.shape[1]) == scores.argmax(axis=1)[:, None]


def tie_outcomes(model, Z, reach):
    """Per row, what scikit-learn's own rule gives with each pair, member or fold near its tie (within `reach`, a
    Reach) taken either way, Python's own first: (values, options), values the model's outputs that count votes, a
    row per outcome (None where they are Python's on every one), options a boolean per outcome and class, the labels
    those votes give."""
    if isinstance(model, Pipeline):
        return tie_outcomes(model[-1], handed_to_last(model, Z), reach)
    if stacks_votes(model):
        return stacking_outcomes(model, Z, reach)
    if isinstance(model, ensemble.StackingClassifier):
        return tie_outcomes(model.final_estimator_, model.transform(Z), reach)
    if isinstance(model, (OneVsOneClassifier, svm.SVC, svm.NuSVC)):
        return pair_outcomes(model, Z, reach)
    if isinstance(model, ensemble.VotingClassifier) and model.voting == "hard":
        return vote_outcomes(model, Z, reach)
    if calibrates_votes(model):
        return calibration_outcomes(model, Z, reach)
    if averages_votes(model):
        return soft_vote_outcomes(model, Z, reach)
    return [(None, options[None]) for options in tie_options(model, Z, reach)]


def tie_options(model, Z, reach):
    """Per row, the classes a model that labels by its scores may give near a tie: its label, and each class whose
    gap_to_a_tie lies within reach, an exact one where it may round (Reach.exact)."""
    rows, taken = np.arange(len(Z)), np.searchsorted(model.classes_, model.predict(Z))
    gap, size = (np.column_stack(part) for part in zip(*(gap_to_a_tie(model, Z, np.full(len(Z), k))
                                                         for k in range(len(model.classes_)))))
    tied = gap == 0
    tied[rows, taken] = False
    exact = (reach.exact(model, Z) if tied.any() else reach.without_digits)[:, None]
    options = ((gap > 0) | exact) & (gap <= reach.of(size))
    options[rows, taken] = True
    return options


def pair_outcomes(model, Z, reach):
    """tie_outcomes of scikit-learn's SVMs and a one-vs-one: each change of the votes their pairs near their ties
    give (vote_changes); the decision values from those votes (None where they move with a pair's decision alone: an
    SVM's of two classes, or per pair), and the label scikit-learn gives: an SVM's first most voted (libsvm's), or
    most voted and confident, a one-vs-one's, and any within reach of that."""
    n, n_classes = len(Z), len(model.classes_)
    firsts, seconds = np.triu_indices(n_classes, 1)  # scikit-learn's order of the pairs
    decision = np.asarray(model.decision_function(Z), dtype=np.float64).reshape(n, -1)
    if isinstance(model, OneVsOneClassifier):
        found = [gap_to_a_tie(pair, Z) + (np.where(pair.predict(Z) == 0, first, second),)
                 for pair, first, second in zip(model.estimators_, firsts, seconds)]
        gap, size, winner = (np.column_stack(part) for part in zip(*found))
        winners = np.stack([winner, winner])
        exact = np.column_stack([reach.exact(pair, Z) if (gap[:, k] == 0).any() else reach.without_digits
                                 for k, pair in enumerate(model.estimators_)])
        jumps, by_votes, parted_at_zero = True, False, False
    else:
        pairs = model._decision_function(Z).reshape(n, -1)  # of two classes, positive for the second
        gap, size = np.abs(pairs), np.ones(pairs.shape)
        # the values' votes and libsvm's label part at a pair of exactly 0: the values count its first class
        winners = np.stack([np.where(pairs > 0, 1, 0), np.where(pairs >= 0, 1, 0)]) if n_classes == 2 else \
            np.stack([np.where(pairs < 0, seconds, firsts), np.where(pairs > 0, firsts, seconds)])
        exact = np.repeat(reach.exact(model, Z)[:, None], pairs.shape[1], axis=1)
        # a pair within Python's own rounding of its decision votes by that rounding: either way
        own = bound_of(model, Z, Z.dtype, 1.0, part=PYTHON_S)[:, None]
        size = np.where((own > 0) & (gap <= own), np.inf, size)
        jumps = n_classes > 2 and model.decision_function_shape == "ovr"
        by_votes = not (jumps and model.break_ties)
        parted_at_zero = jumps and by_votes
    flippable = ((gap > 0) & (gap <= reach.of(size))) | ((gap == 0) & exact)
    label_votes = np.stack([(winners[1] == k).sum(axis=1) for k in range(n_classes)], axis=1)
    outcomes = []
    for row in range(n):
        value_changes, label_changes = vote_changes(flippable[row], winners[:, row], firsts, seconds, n_classes,
                                                    parted_at_zero) if reach.rows[row] else \
            (np.zeros((1, n_classes)),) * 2
        # a single decision of two classes is the second's
        values = decision[row] + (value_changes[:, 1:] if n_classes == 2 else value_changes) if jumps else None
        options = first_of_the_largest(label_votes[row] + label_changes) if by_votes or n_classes == 2 else \
            options_near_the_top(values, reach.of(np.maximum(1.0, np.abs(values).max(axis=1)), row))
        outcomes.append((values, options))
    return outcomes


def vote_outcomes(model, Z, reach):
    """tie_outcomes of a hard vote: each member's vote moved to any label its own tie may give (tie_outcomes), the
    weighted shares of the votes, and the label scikit-learn gives from them: the first of a tie, among the classes
    up to the largest voted (numpy's bincount counts no other: votes of weights -1, -2, -1 all for the first class
    leave it -4, the second uncounted)."""
    weights = vote_weights(model)
    n_classes = len(model.classes_)
    taken = [np.searchsorted(member.classes_, member.predict(Z)) for member in model.estimators_]
    choices = [np.array([options.any(axis=0) for _, options in tie_outcomes(member, Z, reach)])
               for member in model.estimators_]
    python_s = np.searchsorted(model.classes_, model.predict(Z))
    held = scores_held(model, Z, n_classes)
    outcomes = []
    for row in range(len(Z)):
        each = [[k[row]] + [c for c in np.flatnonzero(options[row]) if c != k[row]]
                for k, options in zip(taken, choices)] if reach.rows[row] else [[k[row]] for k in taken]
        chosen = np.array(list(itertools.product(*each)), dtype=np.int64)[1:]
        voted = np.column_stack([member.classes_[chosen[:, k]].astype(np.int64)
                                 for k, member in enumerate(model.estimators_)])
        shares = np.zeros((len(chosen), n_classes))
        for k, weight in enumerate(weights):
            np.add.at(shares, (np.arange(len(chosen)), voted[:, k]), weight)
        counted = np.arange(n_classes) <= voted.max(axis=1, keepdims=True)
        outcomes.append((np.vstack([held[row], shares / weights.sum()]),
                         np.vstack([np.arange(n_classes) == python_s[row],
                                    first_of_the_largest(np.where(counted, shares, -np.inf))])))
    return outcomes


def calibrated(fold, decision, n_classes):
    """A calibration fold's probabilities of its model's decision values, as scikit-learn computes them."""
    decision = decision.reshape(len(decision), -1)
    proba = np.zeros((len(decision), n_classes))
    for k, column, calibrator in zip(np.searchsorted(fold.classes, fold.estimator.classes_), decision.T,
                                     fold.calibrators):
        proba[:, k + (n_classes == 2)] = calibrator.predict(column)
    if n_classes == 2:
        proba[:, 0] = 1.0 - proba[:, 1]
    else:
        total = proba.sum(axis=1, keepdims=True)
        proba = np.divide(proba, total, out=np.full_like(proba, 1 / n_classes), where=total != 0)
    proba[(1.0 < proba) & (proba <= 1.0 + 1e-5)] = 1.0
    return proba


OUTCOMES_OF_FOLDS = 20000  # the most combinations of its folds' outcomes a calibration's row is compared with


def combinations(sizes):
    """The first OUTCOMES_OF_FOLDS combinations of an outcome of each of several models (of `sizes` outcomes each,
    Python's first, the least moved next), as rows of their positions, Python's own left out: those of the least
    summed positions first, so that a few pairs of one fold turned come before every fold's pairs turned at once."""
    def summing_to(total, sizes):
        if len(sizes) == 1:
            yield (total,)
            return
        most_of_the_rest = sum(sizes[1:]) - len(sizes) + 1
        for first in range(max(0, total - most_of_the_rest), min(total, sizes[0] - 1) + 1):
            for rest in summing_to(total - first, sizes[1:]):
                yield (first,) + rest
    every = itertools.chain.from_iterable(summing_to(total, sizes) for total in range(sum(sizes) - len(sizes) + 1))
    return np.array(list(itertools.islice(every, 1, OUTCOMES_OF_FOLDS)), dtype=np.int64).reshape(-1, len(sizes))


def averaged_outcomes(model, Z, reach, moved_parts, weights=None):
    """tie_outcomes of a model that averages the probabilities of parts which move at their ties: Python's own,
    then per row the (weighted) average of each combination of the parts' outcomes (combinations), moved_parts(row)
    giving each part's probabilities at its outcomes (Python's first), or None where none moves there; the label of
    the largest, and any within reach of it: a tie of Python's too, where it may be one of roundings (three folds'
    probabilities of the second class sum to 1.5 + 2.1e-16 exactly, whose average Python rounds to 0.5 and labels by
    the first class, the graph by the second)."""
    python_s = model.predict_proba(Z)
    exact = reach.exact(model, Z) if (score_gap(python_s, None)[0] == 0).any() else reach.without_digits
    outcomes = []
    for row in range(len(Z)):
        values = python_s[row][None]
        probabilities = moved_parts(row) if reach.rows[row] else None
        if probabilities is not None:
            chosen = combinations([len(p) for p in probabilities])
            values = np.vstack([values, np.average([p[chosen[:, k]] for k, p in enumerate(probabilities)], axis=0,
                                                   weights=weights)])
        outcomes.append((values, options_near_the_top(values, reach.of(1.0, row), exact[row])))
    return outcomes


def calibration_outcomes(model, Z, reach):
    """tie_outcomes of a calibration of models that count votes: each fold's decision values as its model's pairs
    near their ties give them (tie_outcomes), through its calibrators, averaged (averaged_outcomes)."""
    n_classes = len(model.classes_)
    folds = [(fold, calibrated_scores(fold.estimator, Z), tie_outcomes(fold.estimator, Z, reach))
             for fold in model.calibrated_classifiers_]

    def moved_parts(row):
        if not any(moved[row][0] is not None and len(moved[row][0]) > 1 for _, _, moved in folds):
            return None
        return [calibrated(fold, scores[row][None] if moved[row][0] is None else moved[row][0], n_classes)
                for fold, scores, moved in folds]
    return averaged_outcomes(model, Z, reach, moved_parts)


def soft_vote_outcomes(model, Z, reach):
    """tie_outcomes of a soft vote of members whose probabilities jump with votes (averages_votes): each such
    member's probabilities as its ties give them (tie_outcomes), the others' Python's, weighed as scikit-learn
    averages them (averaged_outcomes)."""
    members = [(member.predict_proba(Z), tie_outcomes(member, Z, reach)
                if calibrates_votes(member) or averages_votes(member) else None) for member in model.estimators_]

    def moved_parts(row):
        if not any(moved is not None and len(moved[row][0]) > 1 for _, moved in members):
            return None
        return [held[row][None] if moved is None else moved[row][0] for held, moved in members]
    return averaged_outcomes(model, Z, reach, moved_parts, vote_weights(model))


def stacking_outcomes(model, Z, reach):
    """tie_outcomes of a stacking of members whose decision values count votes: the final estimator's own, then its
    outputs (probabilities, or what scores_held holds) on the stacked values with those members' moved as their pairs
    near their ties give them (tie_outcomes; combinations), passthrough columns kept; the label of the largest of
    each, and any within reach of it."""
    stacked, final = model.transform(Z), model.final_estimator_
    n_classes = len(model.classes_)
    held = final.predict_proba if hasattr(model, "predict_proba") else lambda S: scores_held(final, S, n_classes)
    # the final's own moved values, where they are what the stacking gives (no SVM's decisions beside probabilities)
    kept = not hasattr(model, "predict_proba") or calibrates_votes(final)
    python_s, own = held(stacked), [(values if kept else None, options)
                                    for values, options in tie_outcomes(final, stacked, reach)]
    widths = model._n_feature_outs  # of each member's stacked values, as transform lays them out
    members = [(slice(end - width, end), tie_outcomes(member, Z, reach))
               for member, method, width, end in zip(model.estimators_, model.stack_method_, widths, np.cumsum(widths))
               if method == "decision_function" and holds_votes(member)]
    outcomes = []
    for row, (values, options) in enumerate(own):
        if reach.rows[row] and any(moved[row][0] is not None and len(moved[row][0]) > 1 for _, moved in members):
            each = [moved[row][0] if moved[row][0] is not None else stacked[row][columns][None]
                    for columns, moved in members]
            chosen = combinations([len(v) for v in each])
            rows = np.repeat(stacked[row][None], len(chosen), axis=0)
            for k, ((columns, _), v) in enumerate(zip(members, each)):
                rows[:, columns] = v[chosen[:, k]]
            moved_s = held(rows)
            kept_values = python_s[row][None] if values is None else values
            values = np.vstack([kept_values, moved_s])
            options = np.vstack([options[:len(kept_values)], options_near_the_top(
                moved_s, reach.of(np.maximum(1.0, np.abs(moved_s).max(axis=1)), row))])
        outcomes.append((values, options))
    return outcomes


def lie_at(got, values, within):
    """Per row, whether the outputs `got` lie within `within` of `values`, or are them where they are no finite
    number (a hard vote's shares over weights that sum to 0)."""
    return (apart_from(got, values) <= within).all(axis=1)


def outcomes_at(values, got, within):
    """Per outcome of a row's tie (a row of `values`), whether the row's outputs in the graph (`got`) lie at its
    values (lie_at): a one-vs-one's single decision d held as [1 - d, d]."""
    if values.shape[1] == 1 and len(got) == 2:
        values = np.hstack([1 - values, values])
    return lie_at(got, values, within)


def moved_by_a_tie(outcomes, got, within, labels=None):
    """Rows whose outputs in the graph (`got`) lie within `within` of those of a tie's outcome other than Python's
    (tie_outcomes), which gives the graph's label there (`labels`, by position), where given."""
    got = np.asarray(got, dtype=np.float64)
    moved = np.zeros(len(got), dtype=bool)
    for row, (values, options) in enumerate(outcomes):
        if values is not None and len(values) > 1:
            near = outcomes_at(values[1:], got[row], within[row])
            moved[row] = (near & (True if labels is None else options[1:, labels[row]])).any()
    return moved


def labels_with_their_values(outcomes, got, within):
    """tie_outcomes with each outcome's labels kept only where the graph's outputs (`got`) give its values, within
    `within`: a label a tie can give comes with the values that give it. Every outcome's where the graph's lie at
    none (compared with Python's, they fail there) or where the values are Python's on every one (None)."""
    got = np.asarray(got, dtype=np.float64)
    kept = []
    for row, (values, options) in enumerate(outcomes):
        if values is not None:
            at = outcomes_at(values, got[row], within[row])
            options = options & at[:, None] if at.any() else options
        kept.append((values, options))
    return kept


def assert_few(rows, what, n, error=AssertionError):
    if rows.sum() > EXCUSED_SHARE * n:
        raise error(f"{rows.sum()} of {n} rows {what}, beyond {EXCUSED_SHARE:.0%} of them")


def allowance(model, Z, expected, got, bound, limit, magnitude):
    """Per row, how far the graph's values of `model` on Z may lie from Python's, which every excuse reads: the
    row's bound, never beyond the ceiling's `limit`; on python_s_rounding's rows, where Python's own arithmetic,
    measured, keeps no digit at the ceiling, Python's own rounding and the graph's share beside it (bound_of's
    parts, in double's units where Python computes in double and the graph does not), however far. And those
    rows."""
    left_out, reach = python_s_rounding(
        expected, got, bound, limit, graph_type(Z.dtype), lambda: bound_of(model, Z, Z.dtype, magnitude, part=PYTHON_S),
        lambda in_graph_s_type: bound_of(model, Z, Z.dtype if in_graph_s_type else np.float64, magnitude,
                                         part=GRAPH_S))
    return left_out, np.where(left_out, reach, capped(bound, limit))


def assert_holds_on_any_digits(bundle, outputs, expected, held, what, top):
    """What the graph's outputs hold however few digits Python's own arithmetic keeps: labels among the classes,
    probabilities in [0, 1] where Python's are, whose rows sum to 1 as nearly as Python's do, within `top` (the
    ceiling, or per row, where Python's own rounding passes it, the sum of the allowances: naive Bayes'
    log-likelihoods of 2e13 leave Python's rows 1e-3 from 1, and the graph's otherwise; a one-vs-rest whose models
    all give 0 leaves a row at 0, a bagging's members that miss a class leave its column short), and values finite
    where Python's are (written in the graph's element type, which holds no float32 beyond 3.4e38)."""
    got = outputs[-1]
    if len(outputs) == 2:
        foreign = ~np.isin(outputs[0], np.asarray(bundle.classes_).astype(expected.dtype))
        assert not foreign.any(), f"{foreign.sum()} labels among no classes, e.g. {outputs[0][foreign][:3]}"
    with np.errstate(over="ignore"):
        finite = np.isfinite(held.astype(got.dtype)).reshape(len(got), -1)
    lost = finite & ~np.isfinite(got).reshape(finite.shape)
    assert not lost.any(), f"{lost.any(axis=1).sum()} rows' {what} not finite where Python's are, e.g. " \
                           f"{got[lost.any(axis=1)][:3]}"
    if what != "probabilities":
        return
    rows = finite.all(axis=1)
    # a soft vote of negative weights averages Python's own probabilities beyond [0, 1]
    python_s_inside = ((held >= 0) & (held <= 1)).reshape(len(got), -1).all(axis=1)
    outside = rows & python_s_inside & ((got < 0) | (got > 1)).any(axis=1)
    assert not outside.any(), f"{outside.sum()} rows' probabilities outside [0, 1], e.g. {got[outside][:3]}"
    off_one = np.abs(got.astype(np.float64).sum(axis=1) - 1)
    unsummed = rows & ~(off_one <= np.abs(held.sum(axis=1) - 1) + top)
    assert not unsummed.any(), f"{unsummed.sum()} rows' probabilities not summing to 1, e.g. {got[unsummed][:3]}"


def assert_gives_python_s(bundle, Z, outputs, bound_for, magnitude):
    """The graph's outputs on Z are Python's: as many as Python's; its labels, of the same shape and dtype (texts
    as objects), but on at most 1% of the rows where Python's decision lies within the bound of a tie
    (near_a_tie), of a model that counts votes with the values of a tie's outcome that gives them
    (labels_with_their_values); its probabilities (or, for a classifier without them, what it holds there:
    scores_held, but for votes off on those rows), and a regressor's values, in the graph's element type, within
    bound_for(magnitude) per row and never beyond the ceiling; NaN exactly where Python's. `magnitude` is that
    of a regressor's target, 1 that of probabilities. A row where Python's own arithmetic leaves no digit at the
    ceiling (python_s_rounding) is compared within Python's own rounding plus the graph's share (allowance), its
    label as Python's but within that of a tie; beyond 1% of such rows, once every row agrees so and what holds on
    any digits holds (assert_holds_on_any_digits), the case says nothing: PythonWithoutDigits. A row whose k-th
    nearest neighbour ties gives Python's outputs or another choice's among the tied neighbours, and its label
    (chosen_among_tied_neighbours)."""
    dtype, top, n = graph_type(Z.dtype), ceiling(Z.dtype), len(Z)
    model = fitted_model(bundle)
    if not is_classifier(bundle):
        assert len(outputs) == 1, f"{len(outputs)} outputs for a regressor's one"
        expected = bundle.predict(Z)
        assert outputs[0].dtype == dtype and outputs[0].shape == (n, 1)
        assert_holds_on_any_digits(bundle, outputs, expected, expected, "values", top)
        bound = bound_for(magnitude)
        limit = top * np.maximum.reduce([np.ones(n), np.abs(np.nan_to_num(expected)), np.full(n, magnitude)])
        left_out, within = allowance(model, Z, expected, outputs[0][:, 0], bound, limit, magnitude)
        _, expected = chosen_among_tied_neighbours(model, Z, expected, outputs[0][:, 0], within)
        assert_close(outputs[0][:, 0], expected, within, "values")
        assert_few(left_out, WITHOUT_A_DIGIT, n, PythonWithoutDigits)
        return
    assert len(outputs) == 2, f"{len(outputs)} outputs for a classifier's two"
    expected = bundle.predict(Z)
    if expected.dtype.kind == "U":  # onnxruntime gives texts as objects
        expected = expected.astype(object)
    assert outputs[0].dtype == expected.dtype and outputs[0].shape == expected.shape
    if hasattr(model, "predict_proba"):
        held, what, limit = bundle.predict_proba(Z), "probabilities", np.full(n, top)
    else:
        held, what = scores_held(model, Z, outputs[1].shape[1]), "decision values"
        limit = top * np.maximum(1.0, np.abs(held).max(axis=1))
    assert outputs[1].dtype == dtype and outputs[1].shape == held.shape, \
        f"output 1 is {outputs[1].dtype} {outputs[1].shape}, Python's {held.dtype} {held.shape}"
    bound = bound_for(1.0)
    left_out, within = allowance(model, Z, held, outputs[1], bound, limit, 1.0)
    # a pair's vote that Python's own rounding may turn keeps no digit of its decision values where the graph's turn
    left_out |= votes_turned_by_python_s_rounding(model, Z, Z.dtype) & ~(np.abs(outputs[1] - held).max(axis=1) <=
                                                                         limit)
    chosen, held = chosen_among_tied_neighbours(model, Z, held, outputs[1], within)
    expected[chosen] = np.asarray(bundle.classes_)[held[chosen].argmax(axis=1)]
    assert_holds_on_any_digits(bundle, outputs, expected, held, what,
                               np.where(left_out, held.shape[1] * within, top))
    classes = np.asarray(bundle.classes_)
    labels = np.searchsorted(classes, outputs[0].astype(classes.dtype))  # the graph's, by their positions
    # where Python's own arithmetic leaves no digit at the ceiling, a tie lies as far as its rounding reaches
    off, agree = outputs[0] != expected, lie_at(outputs[1], held, within[:, None])
    # where a one-vs-one's confidences' own rounding decides a tie of its votes, Python's label keeps no digit
    own = one_vs_one_s_own_rounding(model, Z) if what == "decision values" else np.zeros(n)
    left_out |= off & (own > 0) & (score_gap(held, None, labels)[0] <= 2 * own)
    # where a pair's vote may move at its tie, a row is compared with the votes that move gives
    votes_moved = (what == "decision values" and holds_votes(model)) or calibrates_votes(model) or \
        stacks_votes(model) or averages_votes(model)
    reach = Reach.of_rows(np.where(left_out, within, bound), np.where(left_out, np.inf, top), left_out, Z,
                          off | (~agree & votes_moved))
    outcomes = tie_outcomes(model, Z, reach) if counts_votes(model) else None
    near = near_a_tie(model, Z, reach.bound, reach.top, (held, outputs[1]), labels, what == "probabilities", left_out,
                      None if outcomes is None else labels_with_their_values(outcomes, outputs[1], within))
    beyond = off & ~near
    assert not beyond.any(), f"{beyond.sum()} labels off away from a tie, e.g. {outputs[0][beyond][:3]} for " \
                             f"{expected[beyond][:3]}"
    moved = ~agree & moved_by_a_tie(outcomes, outputs[1], within, labels) if votes_moved else np.zeros(n, dtype=bool)
    compared = ~moved
    assert_few((off | moved) & ~left_out, "off near a tie", n)
    assert_close(outputs[1][compared], held[compared], within[compared], what)
    assert_few(left_out, WITHOUT_A_DIGIT, n, PythonWithoutDigits)


# --------------------------------------------------------------------------------------------------------------
# The sweep
# --------------------------------------------------------------------------------------------------------------

class Row(NamedTuple):
    make: Callable
    family: str
    refused: dict = {}  # input type -> the refusal after "<bundle> cannot export "; see refusal_on
    classes: tuple = CLASS_COUNTS  # for a classifier: its numbers of classes
    labels: tuple = tuple(LABELS)  # for a classifier: the kinds of label its cases take in turn
    target: str = "values"  # for a regressor


def assert_bundle_gives_python_s(bundle, Z, outputs, magnitude=1.0):
    """assert_gives_python_s within the bounds of the fitted bundle's models (bound_of)."""
    assert_gives_python_s(bundle, Z, outputs, lambda scale: bound_of(bundle, Z, Z.dtype, scale), magnitude)


def on(types, message):
    return dict.fromkeys(types.split(), message)


def refusal_on(row, input_type):
    """The refusal `row` expects on `input_type`: integers and bools, which the graph hands its models as
    doubles, meet its refusal on double input unless it names one of their own."""
    if input_type in row.refused or input_type in ("float", "double"):
        return row.refused.get(input_type)
    refusal = row.refused.get("double")
    return refusal and refusal.replace(" on double input", f" on {input_type} input")


def placed(message):
    """A refusal of the model named first, as the bundle's model unless the message names another place."""
    if re.search(" as (the|a) ", message.split(":")[0]):
        return message
    name, rest = re.match(r"(\w+)(.*)", message).groups()
    return f"{name} as the bundle's model{rest}"


MIXED = "{} on double input: skl2onnx's converter for it mixes float and double"
NO_INTERCEPT = ("{} with fit_intercept=False on double input: skl2onnx's converter for it reads the intercept "
                "as an array")
NEIGHBOURS_IN_FLOAT32 = ("{} on float input: skl2onnx's graph computes the distances in float32, where neighbours "
                         "at different distances tie")
WEIGHTED_NEIGHBOURS = "{} with weights=distance: skl2onnx's converter weighs every neighbour alike"
OTHER_METRIC = ("{} with a metric other than euclidean: skl2onnx's graph picks other neighbours than scikit-learn "
                "among those at an equal distance")
EQUAL_DISTANCES = ("{} on {} input: neighbours at an equal distance are the rule there, and skl2onnx's graph picks "
                   "other ones among them than scikit-learn")
AT_THE_RADIUS = ("{}: a neighbour at the radius falls inside it or not as the distances round, which differs in "
                 "the graph")
def float32_coefficients(name):
    """The refusal of a cross-validated least-angle fit, which keeps float32 coefficients for int32 and bool data."""
    return {input_type: f"{name} with float32 coefficients on {input_type} input: Python predicts in float32 with "
                        "them, where the graph computes in double" for input_type in ("int32", "bool")}
LOG_LINK = ("{} with a log link on float input: skl2onnx's graph takes the exp of its float32 margin, which "
            "overflows float32 or loses digits, where Python computes in double")
INIT_ESTIMATOR = "{} with an estimator as init: skl2onnx's converter for it starts from a constant prediction only"
NOT_THERE = "the bundle converts only the models its table shows agreeing there"
ONE_SCORE = "skl2onnx's graph takes its one score column for a probability"
TWO_CLASS_STACK = ("StackingClassifier with stack_method=decision_function and two classes: skl2onnx's graph stacks "
                   "two score columns of a model where scikit-learn stacks one")


def small_tree(cls):
    return cls(max_depth=3, random_state=0)


def tree_regressor():
    return small_tree(tree.DecisionTreeRegressor)


def tree_classifier():
    return small_tree(tree.DecisionTreeClassifier)


def mlp(cls, **kw):
    return cls(hidden_layer_sizes=(8,), max_iter=50, random_state=0, **kw)


def knn_rows(cls):
    name = cls.__name__
    both = "float double"
    return {
        name: Row(cls, "neighbours", {"float": NEIGHBOURS_IN_FLOAT32.format(name),
                                      **{t: EQUAL_DISTANCES.format(name, t) for t in INTEGER_TYPES}}),
        f"{name} weights=distance": Row(lambda: cls(weights="distance"), "neighbours",
                                        on(both, WEIGHTED_NEIGHBOURS.format(name))),
        f"{name} p=1": Row(lambda: cls(p=1), "neighbours", on(both, OTHER_METRIC.format(name))),
    }


def radius_rows(cls, **settings):
    name = cls.__name__
    refused = on("float double", AT_THE_RADIUS.format(name))
    return {f"{name}{suffix}": Row(lambda kw=kw: cls(radius=3.0, **kw, **settings), "neighbours", refused)
            for suffix, kw in {"": {}, " weights=distance": {"weights": "distance"}}.items()}


def categorical_row(cls):
    # categories from the signs
    return Row(lambda: make_pipeline(Binarizer(), cls(max_iter=10, categorical_features=[0, 1, 2, 3])), "trees", on(
        "float double", f"{cls.__name__} as a pipeline's step with categorical_features: skl2onnx's converter for it "
                        "drops the categorical splits"))


REGRESSORS = {
    "ARDRegression": Row(linear_model.ARDRegression, "terms"),
    "AdaBoostRegressor": Row(lambda: ensemble.AdaBoostRegressor(n_estimators=5, random_state=0), "trees"),
    "AdaBoostRegressor of Ridge": Row(lambda: ensemble.AdaBoostRegressor(
        linear_model.Ridge(), n_estimators=5, random_state=0), "terms", on(
        "float double", f"AdaBoostRegressor with an estimator other than a tree model: {NOT_THERE}")),
    "BaggingRegressor": Row(lambda: ensemble.BaggingRegressor(n_estimators=3, random_state=0), "trees"),
    "BaggingRegressor of Ridge, max_features=2": Row(
        lambda: ensemble.BaggingRegressor(linear_model.Ridge(), n_estimators=3, max_features=2, random_state=0),
        "terms"),
    # every column: the pipeline reads the width it was fitted on
    "BaggingRegressor of PCA and Ridge": Row(lambda: ensemble.BaggingRegressor(
        make_pipeline(PCA(2), linear_model.Ridge()), n_estimators=3, random_state=0), "terms"),
    "BaggingRegressor of PCA and Ridge, max_features=2": Row(lambda: ensemble.BaggingRegressor(
        make_pipeline(PCA(2), linear_model.Ridge()), n_estimators=3, max_features=2, random_state=0), "terms"),
    "BayesianRidge": Row(linear_model.BayesianRidge, "terms"),
    "DecisionTreeRegressor": Row(lambda: tree.DecisionTreeRegressor(max_depth=5, random_state=0), "trees"),
    "ElasticNet": Row(lambda: linear_model.ElasticNet(alpha=0.1), "terms"),
    "ElasticNet fit_intercept=False": Row(lambda: linear_model.ElasticNet(alpha=0.1, fit_intercept=False), "terms",
                                          on("double", NO_INTERCEPT.format("ElasticNet"))),
    "ElasticNetCV": Row(lambda: linear_model.ElasticNetCV(cv=3, n_alphas=5), "terms"),
    "ExtraTreeRegressor": Row(lambda: tree.ExtraTreeRegressor(max_depth=5, random_state=0), "trees"),
    "ExtraTreesRegressor": Row(lambda: ensemble.ExtraTreesRegressor(n_estimators=5, max_depth=5, random_state=0),
                               "trees"),
    "GammaRegressor": Row(linear_model.GammaRegressor, "log link", on("float", LOG_LINK.format("GammaRegressor")),
                          target="positive"),
    "GaussianProcessRegressor": Row(gaussian_process.GaussianProcessRegressor, "gaussian process", on(
        "float", "GaussianProcessRegressor on float input: skl2onnx's graph computes its kernel in float32, far "
                 "from Python's double")),
    "GradientBoostingRegressor": Row(lambda: ensemble.GradientBoostingRegressor(n_estimators=10, random_state=0),
                                     "trees"),
    "GradientBoostingRegressor learning_rate=1e38": Row(lambda: ensemble.GradientBoostingRegressor(
        n_estimators=5, learning_rate=1e38, random_state=0), "trees"),
    "GradientBoostingRegressor init=Ridge": Row(
        lambda: ensemble.GradientBoostingRegressor(n_estimators=10, init=linear_model.Ridge(), random_state=0), "trees",
        on("float double", INIT_ESTIMATOR.format("GradientBoostingRegressor"))),
    "GradientBoostingRegressor init=zero": Row(
        lambda: ensemble.GradientBoostingRegressor(n_estimators=10, init="zero", random_state=0), "trees"),
    "HistGradientBoostingRegressor": Row(lambda: ensemble.HistGradientBoostingRegressor(max_iter=10), "trees"),
    "HistGradientBoostingRegressor loss=poisson": Row(
        lambda: ensemble.HistGradientBoostingRegressor(max_iter=10, loss="poisson"), "trees", target="positive"),
    "HistGradientBoostingRegressor categorical_features": categorical_row(ensemble.HistGradientBoostingRegressor),
    "HuberRegressor": Row(linear_model.HuberRegressor, "terms"),
    **knn_rows(neighbors.KNeighborsRegressor),
    "Lars": Row(linear_model.Lars, "terms"),
    "LarsCV": Row(lambda: linear_model.LarsCV(cv=3), "terms", float32_coefficients("LarsCV")),
    "Lasso": Row(lambda: linear_model.Lasso(alpha=0.1), "terms"),
    "LassoCV": Row(lambda: linear_model.LassoCV(cv=3, n_alphas=5), "terms"),
    "LassoLars": Row(lambda: linear_model.LassoLars(alpha=0.01), "terms"),
    "LassoLarsCV": Row(lambda: linear_model.LassoLarsCV(cv=3), "terms", float32_coefficients("LassoLarsCV")),
    "LassoLarsIC": Row(linear_model.LassoLarsIC, "terms"),
    "LinearRegression": Row(linear_model.LinearRegression, "terms"),
    "LinearRegression fit_intercept=False": Row(lambda: linear_model.LinearRegression(fit_intercept=False), "terms",
                                                on("double", NO_INTERCEPT.format("LinearRegression"))),
    "LinearSVR": Row(svm.LinearSVR, "terms"),
    "MLPRegressor": Row(lambda: mlp(neural_network.MLPRegressor), "network"),
    **{f"MLPRegressor activation={activation}": Row(
        lambda activation=activation: mlp(neural_network.MLPRegressor, activation=activation), "network")
       for activation in ("tanh", "logistic", "identity")},
    "MLPRegressor early_stopping": Row(lambda: mlp(neural_network.MLPRegressor, early_stopping=True), "network"),
    "NuSVR": Row(svm.NuSVR, "kernel"),
    "OrthogonalMatchingPursuit": Row(linear_model.OrthogonalMatchingPursuit, "terms"),
    "OrthogonalMatchingPursuitCV": Row(lambda: linear_model.OrthogonalMatchingPursuitCV(cv=3), "terms",
                                       float32_coefficients("OrthogonalMatchingPursuitCV")),
    "PLSRegression": Row(cross_decomposition.PLSRegression, "terms"),
    "PLSRegression scale=False": Row(lambda: cross_decomposition.PLSRegression(scale=False), "terms"),
    "PassiveAggressiveRegressor": Row(lambda: linear_model.PassiveAggressiveRegressor(random_state=0), "terms"),
    "PoissonRegressor": Row(linear_model.PoissonRegressor, "log link",
                            on("float", LOG_LINK.format("PoissonRegressor")), target="positive"),
    "QuantileRegressor": Row(lambda: linear_model.QuantileRegressor(alpha=0.0), "terms"),
    "RANSACRegressor": Row(lambda: linear_model.RANSACRegressor(random_state=0), "terms"),
    "RANSACRegressor of Ridge": Row(
        lambda: linear_model.RANSACRegressor(linear_model.Ridge(), min_samples=0.5, random_state=0), "terms",
        on("float double", f"RANSACRegressor with an estimator other than LinearRegression: {NOT_THERE}")),
    **radius_rows(neighbors.RadiusNeighborsRegressor),
    "RandomForestRegressor": Row(lambda: ensemble.RandomForestRegressor(n_estimators=5, max_depth=5, random_state=0),
                                 "trees"),
    "Ridge": Row(linear_model.Ridge, "terms"),
    "Ridge fit_intercept=False": Row(lambda: linear_model.Ridge(fit_intercept=False), "terms",
                                     on("double", NO_INTERCEPT.format("Ridge"))),
    "RidgeCV": Row(linear_model.RidgeCV, "terms"),
    "SGDRegressor": Row(lambda: linear_model.SGDRegressor(random_state=0), "terms"),
    **{f"SVR kernel={kernel}": Row(lambda kernel=kernel: svm.SVR(kernel=kernel), "kernel")
       for kernel in ("rbf", "linear", "poly", "sigmoid")},
    "StackingRegressor": Row(lambda: ensemble.StackingRegressor(
        [("tree", tree_regressor()), ("ridge", linear_model.Ridge())], cv=3), "trees"),
    "StackingRegressor passthrough": Row(lambda: ensemble.StackingRegressor(
        [("tree", tree_regressor()), ("ridge", linear_model.Ridge())], cv=3, passthrough=True), "trees"),
    "TheilSenRegressor": Row(lambda: linear_model.TheilSenRegressor(random_state=0, max_subpopulation=100), "terms"),
    "TweedieRegressor": Row(linear_model.TweedieRegressor, "terms"),
    "TweedieRegressor link=log": Row(lambda: linear_model.TweedieRegressor(power=1.5, link="log"), "log link",
                                     on("float", LOG_LINK.format("TweedieRegressor")), target="positive"),
    "VotingRegressor": Row(lambda: ensemble.VotingRegressor(
        [("tree", tree_regressor()), ("ridge", linear_model.Ridge())]), "trees"),
    # a refused model is refused wherever it is nested
    "VotingRegressor of KNeighborsRegressor weights=distance": Row(lambda: ensemble.VotingRegressor(
        [("ridge", linear_model.Ridge()), ("neighbours", neighbors.KNeighborsRegressor(weights="distance"))]),
        "neighbours", on("float double", f"KNeighborsRegressor as a vote's member: {NOT_THERE}")),
    **{f"VotingRegressor weights as a {form}, one model dropped": Row(
        lambda weights=weights: ensemble.VotingRegressor(
            [("tree", tree_regressor()), ("dropped", "drop"), ("ridge", linear_model.Ridge())], weights=weights),
        "trees") for form, weights in {"list": [1, 5, 2], "numpy array": np.array([1, 5, 2])}.items()},
}

CLASSIFIERS = {
    "AdaBoostClassifier": Row(lambda: ensemble.AdaBoostClassifier(n_estimators=5, random_state=0), "trees",
                              on("double", MIXED.format("AdaBoostClassifier")),
                              labels=tuple(kind for kind in LABELS if kind != "bools")),
    "AdaBoostClassifier on bool classes": Row(lambda: ensemble.AdaBoostClassifier(n_estimators=5, random_state=0),
                                              "trees", {
        "float": "AdaBoostClassifier with bool classes: skl2onnx's converter for it writes its classes as texts",
        "double": MIXED.format("AdaBoostClassifier")}, classes=(2,), labels=("bools",)),
    "AdaBoostClassifier of LogisticRegression": Row(lambda: ensemble.AdaBoostClassifier(
        linear_model.LogisticRegression(), n_estimators=5, random_state=0), "terms", {
        "float": f"AdaBoostClassifier with an estimator other than a tree model: {NOT_THERE}",
        "double": MIXED.format("AdaBoostClassifier")}),
    "BaggingClassifier": Row(lambda: ensemble.BaggingClassifier(n_estimators=3, random_state=0), "trees"),
    "BaggingClassifier n_jobs=2": Row(lambda: ensemble.BaggingClassifier(n_estimators=3, n_jobs=2, random_state=0),
                                      "trees", on("float double", (
        "BaggingClassifier with n_jobs other than 1: Python adds its models' probabilities in one partial sum a "
        "job, whose split follows the machine's cores")), classes=(3,)),
    "BaggingClassifier of FunctionTransformer and LogisticRegression, bootstrap_features": Row(
        lambda: ensemble.BaggingClassifier(make_pipeline(FunctionTransformer(), linear_model.LogisticRegression()),
                                           n_estimators=3, bootstrap_features=True, random_state=0), "terms"),
    "BaggingClassifier of LogisticRegression": Row(lambda: ensemble.BaggingClassifier(
        linear_model.LogisticRegression(), n_estimators=3, random_state=0), "terms"),
    "BaggingClassifier of SGDClassifier": Row(lambda: ensemble.BaggingClassifier(
        linear_model.SGDClassifier(random_state=0), n_estimators=3, random_state=0), "terms", on(
        "float double", f"SGDClassifier as the model inside a bagging: {NOT_THERE}")),
    "BernoulliNB": Row(naive_bayes.BernoulliNB, "terms", on(
        "double", "BernoulliNB on double input: skl2onnx's double graph for it takes log(1.000000001 - p) for "
                  "log(1 - p)")),
    # categories from the signs
    "CategoricalNB": Row(lambda: make_pipeline(Binarizer(), naive_bayes.CategoricalNB()), "terms"),
    # counts must be positive at fit
    "ComplementNB": Row(lambda: make_pipeline(MinMaxScaler(), naive_bayes.ComplementNB()), "terms"),
    "MultinomialNB": Row(lambda: make_pipeline(MinMaxScaler(), naive_bayes.MultinomialNB()), "terms"),
    "GaussianNB": Row(naive_bayes.GaussianNB, "terms"),
    "CalibratedClassifierCV": Row(lambda: calibration.CalibratedClassifierCV(
        linear_model.LogisticRegression(), cv=3), "terms"),
    "CalibratedClassifierCV method=isotonic": Row(lambda: calibration.CalibratedClassifierCV(
        linear_model.LogisticRegression(), cv=3, method="isotonic"), "terms", on(
        "float double", "CalibratedClassifierCV with method=isotonic: skl2onnx's graph takes the nearest step where "
                        "scikit-learn interpolates between steps")),
    # 62 to 487 of 1,000 labels off, probabilities by up to 0.88, on float32 and double alike
    "CalibratedClassifierCV of a bagging of pipelines": Row(lambda: calibration.CalibratedClassifierCV(
        ensemble.BaggingClassifier(make_pipeline(StandardScaler(), linear_model.LogisticRegression()),
                                   n_estimators=3, random_state=0), cv=3), "terms", on(
        "float double", "BaggingClassifier as the model inside a calibration with pipelines as its models: "
                        "skl2onnx's graph calibrates other scores than scikit-learn's there")),
    "CalibratedClassifierCV of GradientBoostingClassifier init=LogisticRegression": Row(
        lambda: calibration.CalibratedClassifierCV(ensemble.GradientBoostingClassifier(
            n_estimators=10, init=linear_model.LogisticRegression(), random_state=0), cv=3), "trees", on(
            "float double", INIT_ESTIMATOR.format("GradientBoostingClassifier as the model inside a calibration")),
        classes=(3,)),
    "DecisionTreeClassifier": Row(lambda: tree.DecisionTreeClassifier(max_depth=5, random_state=0), "trees"),
    "DecisionTreeClassifier class_weight=balanced": Row(lambda: tree.DecisionTreeClassifier(
        max_depth=5, class_weight="balanced", random_state=0), "trees"),
    "ExtraTreeClassifier": Row(lambda: tree.ExtraTreeClassifier(max_depth=5, random_state=0), "trees"),
    "ExtraTreesClassifier": Row(lambda: ensemble.ExtraTreesClassifier(n_estimators=5, max_depth=5, random_state=0),
                                "trees"),
    "RandomForestClassifier": Row(lambda: ensemble.RandomForestClassifier(
        n_estimators=5, max_depth=5, random_state=0), "trees"),
    "GradientBoostingClassifier": Row(lambda: ensemble.GradientBoostingClassifier(n_estimators=10, random_state=0),
                                      "trees"),
    "GradientBoostingClassifier loss=exponential": Row(lambda: ensemble.GradientBoostingClassifier(
        n_estimators=10, loss="exponential", random_state=0), "trees", on(
        "float double", "GradientBoostingClassifier with loss=exponential: skl2onnx's converter for it writes the "
                        "log-loss's probabilities only"), classes=(2,)),
    "GradientBoostingClassifier learning_rate=1e38": Row(lambda: ensemble.GradientBoostingClassifier(
        n_estimators=5, learning_rate=1e38, random_state=0), "trees"),
    "GradientBoostingClassifier init=LogisticRegression": Row(lambda: ensemble.GradientBoostingClassifier(
        n_estimators=10, init=linear_model.LogisticRegression(), random_state=0), "trees",
        on("float double", INIT_ESTIMATOR.format("GradientBoostingClassifier"))),
    "HistGradientBoostingClassifier": Row(lambda: ensemble.HistGradientBoostingClassifier(max_iter=10), "trees"),
    "HistGradientBoostingClassifier categorical_features": categorical_row(ensemble.HistGradientBoostingClassifier),
    **{name: Row(make, "gaussian process", on(
        "float double", f"GaussianProcessClassifier as {place}: onnxruntime cannot load skl2onnx's graph for it "
                        "(com.microsoft:Solve), nor skl2onnx write one for more than two classes"))
       for name, make in {
           "GaussianProcessClassifier": gaussian_process.GaussianProcessClassifier,
           "BaggingClassifier of GaussianProcessClassifier": lambda: ensemble.BaggingClassifier(
               gaussian_process.GaussianProcessClassifier(), n_estimators=2, random_state=0)}.items()
       for place in ["the model inside a bagging" if name.startswith("Bagging") else "the bundle's model"]},
    **knn_rows(neighbors.KNeighborsClassifier),
    # a label for the fresh rows far from every training row, which Python refuses to label otherwise
    **radius_rows(neighbors.RadiusNeighborsClassifier, outlier_label="most_frequent"),
    "LinearDiscriminantAnalysis": Row(discriminant_analysis.LinearDiscriminantAnalysis, "terms", classes=(3, 4)),
    **{f"LinearDiscriminantAnalysis solver={solver}, two classes": Row(
        lambda solver=solver: discriminant_analysis.LinearDiscriminantAnalysis(solver=solver), "terms", on(
            "float double", "LinearDiscriminantAnalysis with two classes: skl2onnx's graph for two classes gives "
                            "other probabilities than its predict_proba"), classes=(2,))
       for solver in ("svd", "lsqr")},
    "QuadraticDiscriminantAnalysis": Row(discriminant_analysis.QuadraticDiscriminantAnalysis, "terms"),
    "LinearSVC": Row(svm.LinearSVC, "terms"),
    "LogisticRegression": Row(linear_model.LogisticRegression, "terms"),
    "LogisticRegression solver=liblinear": Row(lambda: linear_model.LogisticRegression(solver="liblinear"), "terms"),
    "LogisticRegression class_weight=balanced": Row(
        lambda: linear_model.LogisticRegression(class_weight="balanced"), "terms"),
    "LogisticRegression fit_intercept=False": Row(
        lambda: linear_model.LogisticRegression(fit_intercept=False), "terms"),
    "LogisticRegressionCV": Row(lambda: linear_model.LogisticRegressionCV(cv=3, Cs=3), "terms"),
    "MLPClassifier": Row(lambda: mlp(neural_network.MLPClassifier), "network"),
    "MLPClassifier early_stopping": Row(lambda: mlp(neural_network.MLPClassifier, early_stopping=True), "network"),
    # nu=0.5 is infeasible for the 4 imbalanced classes
    "NuSVC": Row(svm.NuSVC, "kernel", classes=(2, 3)),
    "SVC": Row(svm.SVC, "kernel"),
    "SVC probability=True": Row(lambda: svm.SVC(probability=True, random_state=0), "kernel"),
    "SVC decision_function_shape=ovo": Row(lambda: svm.SVC(decision_function_shape="ovo"), "kernel"),
    "SVC kernel=linear": Row(lambda: svm.SVC(kernel="linear"), "kernel"),
    **{f"{cls.__name__} break_ties=True": Row(lambda cls=cls: cls(break_ties=True), "kernel", on(
        "float double", f"{cls.__name__} with break_ties=True and more than two classes: skl2onnx's graph labels by "
                        "the votes, where scikit-learn breaks their ties by the decision function"),
        classes=(3, 4) if cls is svm.SVC else (3,))
       for cls in (svm.SVC, svm.NuSVC)},
    "OneVsOneClassifier": Row(lambda: OneVsOneClassifier(linear_model.LogisticRegression()), "terms"),
    "OneVsRestClassifier": Row(lambda: OneVsRestClassifier(tree_classifier()), "trees"),
    "OneVsRestClassifier of LogisticRegression": Row(
        lambda: OneVsRestClassifier(linear_model.LogisticRegression()), "terms", on(
            "float double", "OneVsRestClassifier with a model with decision_function: scikit-learn ranks its "
                            "decision values, skl2onnx's graph what it writes for them, probabilities that "
                            "saturate or scores that differ")),
    "PassiveAggressiveClassifier": Row(lambda: linear_model.PassiveAggressiveClassifier(random_state=0), "terms"),
    "Perceptron": Row(lambda: linear_model.Perceptron(random_state=0), "terms"),
    "RidgeClassifier": Row(linear_model.RidgeClassifier, "terms"),
    "RidgeClassifierCV": Row(linear_model.RidgeClassifierCV, "terms"),
    "SGDClassifier loss=hinge": Row(lambda: linear_model.SGDClassifier(random_state=0), "terms"),
    "SGDClassifier loss=log_loss": Row(lambda: linear_model.SGDClassifier(loss="log_loss", random_state=0), "terms",
                                       classes=(2,)),
    "SGDClassifier loss=log_loss, more than two classes": Row(
        lambda: linear_model.SGDClassifier(loss="log_loss", random_state=0), "terms", on(
            "float double", "SGDClassifier with loss=log_loss and more than two classes: skl2onnx's graph labels by "
                            "its probabilities, which saturate and tie far from the training rows, where Python "
                            "takes the arg-max of the decision function"), classes=(3, 4)),
    "SGDClassifier loss=modified_huber": Row(
        lambda: linear_model.SGDClassifier(loss="modified_huber", random_state=0), "terms", classes=(2,)),
    "SGDClassifier loss=modified_huber, more than two classes": Row(
        lambda: linear_model.SGDClassifier(loss="modified_huber", random_state=0), "terms", on(
            "float double", "SGDClassifier with loss=modified_huber and more than two classes: where the clipped "
                            "probabilities tie, skl2onnx's graph labels the first of them, Python the arg-max of "
                            "the decision function"), classes=(3, 4)),
    "StackingClassifier": Row(lambda: ensemble.StackingClassifier(
        [("tree", tree_classifier()), ("logistic", linear_model.LogisticRegression())], cv=3), "trees"),
    "StackingClassifier stack_method=decision_function": Row(lambda: ensemble.StackingClassifier(
        [("regularised", linear_model.LogisticRegression(C=0.1)), ("logistic", linear_model.LogisticRegression())],
        cv=3, stack_method="decision_function"), "terms", on("float double", TWO_CLASS_STACK), classes=(2,)),
    "StackingClassifier stack_method=decision_function, more than two classes": Row(
        lambda: ensemble.StackingClassifier(
            [("regularised", linear_model.LogisticRegression(C=0.1)), ("logistic", linear_model.LogisticRegression())],
            cv=3, stack_method="decision_function"), "terms", classes=(3, 4)),
    "TunedThresholdClassifierCV": Row(lambda: TunedThresholdClassifierCV(linear_model.LogisticRegression(), cv=3),
                                      "terms", on("float double", "TunedThresholdClassifierCV: skl2onnx's converter "
                                                                   "ignores the tuned threshold"), classes=(2,)),
    "VotingClassifier voting=hard": Row(lambda: ensemble.VotingClassifier(
        [("tree", tree_classifier()), ("logistic", linear_model.LogisticRegression()),
         ("bayes", naive_bayes.GaussianNB())], flatten_transform=False), "trees"),
    "VotingClassifier voting=soft": Row(lambda: ensemble.VotingClassifier(
        [("tree", tree_classifier()), ("logistic", linear_model.LogisticRegression())], voting="soft",
        flatten_transform=False), "trees"),
    "VotingClassifier voting=soft, weights as a numpy array, one model dropped": Row(
        lambda: ensemble.VotingClassifier(
            [("tree", tree_classifier()), ("dropped", "drop"), ("logistic", linear_model.LogisticRegression())],
            voting="soft", flatten_transform=False, weights=np.array([1, 5, 2])), "trees"),
    "VotingClassifier voting=hard of SVC": Row(lambda: ensemble.VotingClassifier(
        [("svc", svm.SVC()), ("soft svc", svm.SVC(C=0.5))], flatten_transform=False), "kernel",
        on("float double", f"SVC as a hard vote's member: {NOT_THERE}")),
    "VotingClassifier voting=hard of RidgeClassifierCV, two classes": Row(lambda: ensemble.VotingClassifier(
        [("ridge", linear_model.RidgeClassifierCV()), ("logistic", linear_model.LogisticRegression())],
        flatten_transform=False), "terms", on(
            "float double", f"RidgeClassifierCV as a hard vote's member with two classes: {ONE_SCORE}"),
        classes=(2,)),
    "VotingClassifier voting=hard of RidgeClassifierCV, more than two classes": Row(lambda: ensemble.VotingClassifier(
        [("ridge", linear_model.RidgeClassifierCV()), ("logistic", linear_model.LogisticRegression())],
        flatten_transform=False), "terms", classes=(3, 4)),
    "OneVsRestClassifier of a scaled tree": Row(
        lambda: OneVsRestClassifier(make_pipeline(StandardScaler(), tree_classifier())), "trees"),
}

SWEEP = {**REGRESSORS, **CLASSIFIERS}

# Converted by skl2onnx, but fitted on several targets, which a bundle does not take.
SEVERAL_TARGETS = {"MultiOutputClassifier", "MultiOutputRegressor", "MultiTaskElasticNet", "MultiTaskElasticNetCV",
                   "MultiTaskLasso", "MultiTaskLassoCV"}


def swept_class(make):
    """The class a row sweeps: its model, or the last step of its pipeline."""
    model = make()
    return type(model[-1] if isinstance(model, Pipeline) else model)


def fitted(bundle, X, y):
    """`bundle` fitted on X and y, or what scikit-learn raised, where it cannot fit its model on them."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # small iteration budgets that do not converge, which is fine here
        try:
            return bundle.fit(X, y)
        except (ValueError, AttributeError, TypeError, ZeroDivisionError, NotImplementedError) as error:
            return error


def why_python_gives_none(bundle, Z):
    """Why scikit-learn gives no predictions with a case's bundle (or what its fit raised) on Z, or None."""
    if isinstance(bundle, Exception):
        return f"scikit-learn cannot fit it: {bundle!r}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            bundle.predict(Z)
        except (ValueError, AttributeError, IndexError) as error:  # CategoricalNB on a category it never saw
            return f"scikit-learn cannot predict with it: {error!r}"
    return None


@functools.cache
def why_no_predictions(bundle, input_type):
    """why_python_gives_none for a case on its fresh rows as `input_type`: its own test and the table's ask."""
    return why_python_gives_none(bundle, grid_data(input_type)[2])


@functools.cache
def fitted_bundle(name, classes, labels, input_type):
    """The bundle of SWEEP's row `name` fitted on the grid data as `input_type`, on `classes` classes as labels
    of kind `labels` for a classifier."""
    row = SWEEP[name]
    X, targets, _ = grid_data(input_type)
    bundle = (GroveBundleClassifier if classes else GroveBundleRegressor)(base_ensemble=row.make())
    return fitted(bundle, X, class_labels(labels, classes) if classes else targets[row.target])


def sweep_cases():
    """Each row on each of its numbers of classes, with its label kinds in turn, on float32, double and an
    integer or bool type in turn."""
    turn = itertools.count()
    for name, row in SWEEP.items():
        for classes in row.classes if name in CLASSIFIERS else (None,):
            k = next(turn)
            labels = classes and labels_in_turn(row.labels, classes, k)
            for input_type in ("float", "double", INTEGER_TYPES[k % len(INTEGER_TYPES)]):
                suffix = f"-{classes} classes, {labels}" if classes else ""
                yield pytest.param(name, classes, labels, input_type, id=f"{name}{suffix}-{input_type}")


def converted(bundle, Z):
    options = {id(bundle): {"zipmap": False}} if is_classifier(bundle) else None
    return to_onnx(bundle, Z[:1], target_opset=OPSETS, options=options)


# --------------------------------------------------------------------------------------------------------------
# The converter's walk: what it refuses, where, before it converts
# --------------------------------------------------------------------------------------------------------------

def walk(bundle, input_type):
    """(model, place, row of the table, refusal) for every model the bundle's model holds at every place, as
    the converter checks them on `input_type` input."""
    return grovevote.walk_model(bundle.base_ensemble_fitted_, np.dtype(INPUT_TYPES[input_type]))


# A refusal of the bundle's classes, which it finds on its label's way once its models' graphs are written.
CLASSES_REFUSAL = "its classes: "


def assert_walk_foretells(bundle, input_type, refusal):
    """The walk refuses first what the conversion refused (`refusal`, after "<bundle> cannot export "), unless the
    conversion refused the bundle's classes first; where it converted, the walk refuses nothing and finds each
    model at a place the table lists for it."""
    if refusal is not None and refusal.startswith(CLASSES_REFUSAL):
        return
    visits = walk(bundle, input_type)
    refusals = [refused for *_, refused in visits if refused is not None]
    first = refusals[0] if refusals else None
    assert first == refusal, f"the walk refuses {first}, the conversion {refusal}"
    unlisted = [(type(model).__name__, place) for model, place, row, _ in visits if row is None]
    assert refusal is not None or not unlisted, f"converted at places the table does not list: {unlisted}"


def checked_once(check):
    """`check` of a case, run once per case however many tests ask: what it returned, or what it raised, raised
    again. The table's test asks which cases converted and agreed."""
    outcomes = {}

    @functools.wraps(check)
    def once(*case):
        if case not in outcomes:
            try:
                outcomes[case] = True, check(*case)
            except (Exception, pytest.fail.Exception) as fault:  # noqa: BLE001  (raised again, at each call)
                outcomes[case] = False, fault
        returned, outcome = outcomes[case]
        if not returned:
            raise outcome
        return outcome
    return once


@checked_once
def sweep_outcome(name, classes, labels, input_type):
    """"refused" or "agreed" for a case of the sweep that Python predicts with; a fault raises."""
    row = SWEEP[name]
    bundle = fitted_bundle(name, classes, labels, input_type)
    Z = grid_data(input_type)[2]
    refusal = refusal_on(row, input_type)
    if refusal is not None:
        with pytest.raises(ValueError) as refused:
            converted(bundle, Z)
        assert str(refused.value) == f"{type(bundle).__name__} cannot export {placed(refusal)}"
        assert_listed_refusal(refused.value, [bundle], Z.dtype)
        assert_walk_foretells(bundle, input_type, placed(refusal))
        return "refused"
    outputs = run(converted(bundle, Z), Z)
    assert_walk_foretells(bundle, input_type, None)
    assert_gives_python_s(bundle, Z, outputs,
                          lambda magnitude: bound(row, bundle, Z, Z.dtype, magnitude),
                          np.abs(grid_data()[1][row.target]).max())
    return "agreed"


@pytest.mark.parametrize("name, classes, labels, input_type", list(sweep_cases()))
def test_each_model_gives_python_s_predictions_or_is_refused_by_name(name, classes, labels, input_type):
    why = why_no_predictions(fitted_bundle(name, classes, labels, input_type), input_type)
    if why:
        pytest.skip(why)
    sweep_outcome(name, classes, labels, input_type)


def test_the_sweep_walks_every_model_skl2onnx_converts():
    swept = {swept_class(row.make).__name__ for row in SWEEP.values()} | SEVERAL_TARGETS
    converted = {name for kind in ("regressor", "classifier") for name, cls in all_estimators(type_filter=kind)
                 if cls in sklearn_operator_name_map}
    assert converted <= swept, f"not in the sweep: {sorted(converted - swept)}"


# --------------------------------------------------------------------------------------------------------------
# Refusals checked against their case
# --------------------------------------------------------------------------------------------------------------

def scaled_logistic(classes, input_type="double"):
    """A bundle of a scaled LogisticRegression fitted on the grid data as `input_type`, its 3 classes `classes`."""
    X, targets, _ = grid_data(input_type)
    return GroveBundleClassifier(base_ensemble=make_pipeline(StandardScaler(), linear_model.LogisticRegression())) \
        .fit(X, np.asarray(classes)[targets[3]])


# Refusals the README lists, after "GroveBundleClassifier ", each of a bundle of a scaled LogisticRegression fitted on
# 4 columns of doubles with 3 classes, on double input, none of which fits that case: the classes fit int32 and have
# a tensor type, the input is double and numbers, it holds no forest and no split, its label is the logistic
# regression's, its fit has 4 columns and 3 classes, its result is int64
THROUGH_INT32 = ("cannot export its classes: skl2onnx's graph of {} labels through them as int32, which does not hold "
                 "them")
REFUSALS_BESIDE_THE_CASE = {
    "classes that fit int32": ([0, 1, 2], THROUGH_INT32.format("LogisticRegression")),
    "another element type": ([0, 1, 2], "cannot export an input of element type float"),
    "text inputs": ([0, 1, 2], "cannot export text inputs: it reads numbers"),
    "leaves of no forest": ([0, 1, 2], "cannot export its probabilities: its 5 leaves are more than float32 numbers "
                                       "them exactly"),
    "splits of no tree": ([0, 1, 2], "cannot export its double splits: they need ai.onnx.ml opset 3"),
    "a label the scaler does not write": ([0, 1, 2**40], THROUGH_INT32.format("StandardScaler")),
    "a label the bundle writes in Python's dtype": ([0, 1, 2**40], THROUGH_INT32.format("GroveBundleClassifier")),
    "a dtype a tensor type holds": ([0, 1, 2], "cannot export its classes: Python gives them as int64, which no tensor "
                                               "type of the export holds"),
    "the element type it computes on": ([0, 1, 2], "cannot export an input of element type double"),
    "columns it was not fitted on": ([0, 1, 2], "was fitted on 9 columns, its inputs hold 4"),
    "one class": ([0, 1, 2], "cannot export a classifier fitted on one class: LightGBM gives it the probabilities of "
                             "two classes"),
    "a result Python does not give": ([0, 1, 2], "cannot export its result: Python gives float16, which no tensor type "
                                                 "of the export holds"),
}


@pytest.mark.parametrize("classes, refusal", REFUSALS_BESIDE_THE_CASE.values(), ids=REFUSALS_BESIDE_THE_CASE)
def test_a_listed_refusal_that_does_not_fit_its_case_fails(classes, refusal):
    bundle = scaled_logistic(classes)
    with pytest.raises(AssertionError, match="^(?!not a refusal)"):  # a refusal the README lists
        assert_listed_refusal(ValueError(f"GroveBundleClassifier {refusal}"), [bundle], np.float64)


def test_refusals_of_each_kind_fit_their_case():
    beyond_int32 = scaled_logistic([0, 1, 2**40])
    with pytest.raises(ValueError, match="labels through them as int32") as refused:
        converted(beyond_int32, grid_data("double")[2])
    assert_listed_refusal(refused.value, [beyond_int32], np.float64)
    bundle = scaled_logistic([0, 1, 2])
    for initial_type, dtype in [(tensor_type(np.uint8), np.uint8), (tensor_type(object), object)]:
        with pytest.raises(ValueError, match="cannot export (an input of element type uint8|text inputs)") as refused:
            to_onnx(bundle, initial_types=[("x", initial_type([None, 4]))], target_opset=OPSETS)
        assert_listed_refusal(refused.value, [bundle], np.dtype(dtype))
    X, targets, _ = grid_data("double")
    splitting = GroveBundleClassifier(base_ensemble=ensemble.HistGradientBoostingClassifier(max_iter=3)) \
        .fit(X, targets[3])
    opsets = {"": 17, "ai.onnx.ml": 2}
    with pytest.raises(ValueError, match="its double splits") as refused:
        to_onnx(splitting, X[:1], target_opset=opsets, options={id(splitting): {"zipmap": False}})
    assert_listed_refusal(refused.value, [splitting.base_ensemble_fitted_], np.float64, opsets=opsets)
