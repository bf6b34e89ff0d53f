"""Steps that compare what they read with numbers they were fitted with, a Binarizer's threshold and a
KBinsDiscretizer's edges: inside a tree bundle their graphs compare in the type numpy compares in, on every input
type, on rows at each threshold and edge, beside them, beyond the outer edges and at the type's limits, where
Python's bundle gives its predictions."""
import warnings

import numpy as np
import pytest
import scipy.sparse
from sklearn import ensemble, linear_model, naive_bayes, neural_network, svm, tree
from sklearn.base import is_classifier
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import Binarizer, KBinsDiscretizer
from sklearn.tree import DecisionTreeClassifier

from tabrix.onnx_converters.ensembles import grovevote
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import run
from .test_nested_mends import beside
from .test_sklearn_sweep import INPUT_TYPES, assert_bundle_gives_python_s, converted, grid_data
from ..ortrun import assert_listed_refusal

# the model after the step, and the bundle that holds the pipeline
NEXT_MODELS = {
    "Ridge": (Ridge, GroveBundleRegressor),
    "LogisticRegression": (LogisticRegression, GroveBundleClassifier),
    "DecisionTreeClassifier": (lambda: DecisionTreeClassifier(max_depth=6, random_state=0), GroveBundleClassifier),
}


# what column 3 of the data a step is fitted on is made
COLUMN_3 = {
    "": lambda column: column,
    "a constant column": lambda column: np.full_like(column, column[0]),
    # every quantile bin narrower than KBinsDiscretizer keeps: it keeps a single edge, and 0 bins
    "a column of bins too narrow": lambda column: column * 1e-12,
}


def fitted(step, model, input_type, column_3=""):
    """A bundle of [step, model] fitted on the grid data as `input_type`, its column 3 made COLUMN_3[column_3]."""
    X, targets, _ = grid_data(input_type)
    X = X.copy()
    X[:, 3] = COLUMN_3[column_3](X[:, 3])
    make, bundle_class = NEXT_MODELS[model]
    y = targets[3] if bundle_class is GroveBundleClassifier else targets["values"]
    with warnings.catch_warnings():  # a constant column, bins too narrow, a fit short of converging
        warnings.simplefilter("ignore")
        return bundle_class(base_ensemble=make_pipeline(step, make())).fit(X, y)


def limits(dtype, width):
    """Rows at the limits of `dtype`, and at 0."""
    if np.dtype(dtype) == np.bool_:
        return np.array([[False] * width, [True] * width])
    info = np.finfo(dtype) if np.dtype(dtype).kind == "f" else np.iinfo(dtype)
    values = [info.min, info.max, 0] + ([info.tiny, -info.tiny] if np.dtype(dtype).kind == "f" else [])
    return np.array([[value] * width for value in values], dtype=dtype)


def rows_at(at, input_type):
    """The fresh grid rows, the rows `at` (floating numbers) as `input_type`, the values beside them, and the
    type's limits."""
    dtype = INPUT_TYPES[input_type]
    at = (at > 0.5) if np.dtype(dtype) == np.bool_ else at.astype(dtype)
    return np.vstack([grid_data(input_type)[2], at, *beside(at, dtype), limits(dtype, at.shape[1])])


def assert_python_s(bundle, Z):
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), np.abs(grid_data()[1]["values"]).max())


# --------------------------------------------------------------------------------------------------------------
# Binarizer: x > threshold, where skl2onnx's double graph gives 1 at the threshold, and its float32 graph compares
# with the float32 rounding of a double threshold
# --------------------------------------------------------------------------------------------------------------

THRESHOLDS = {
    "0": 0.0,
    "0.5": 0.5,
    # a float32 input is compared with float32(0.1), which it holds
    "0.1": 0.1,
    # a float32 input is compared in double, where float32(0.1) lies above it
    "float64 0.1": np.float64(0.1),
    # integers on it, below 0
    "-3": -3.0,
}


@pytest.mark.parametrize("input_type", INPUT_TYPES)
@pytest.mark.parametrize("model", NEXT_MODELS)
@pytest.mark.parametrize("threshold", THRESHOLDS)
def test_a_binarizer_compares_with_its_threshold_as_numpy(threshold, model, input_type):
    bundle = fitted(Binarizer(threshold=THRESHOLDS[threshold]), model, input_type)
    assert_python_s(bundle, rows_at(np.full((1, 4), THRESHOLDS[threshold]), input_type))


# --------------------------------------------------------------------------------------------------------------
# KBinsDiscretizer: a value's bin is the number of its column's inner edges at or below it, as np.searchsorted
# finds it among them in numpy's common type of the value and the edges, where skl2onnx's graph compares in float32
# --------------------------------------------------------------------------------------------------------------

BINS = {
    "uniform": {"strategy": "uniform"},
    "quantile": {"strategy": "quantile", "quantile_method": "averaged_inverted_cdf"},
    # its edges are fitted values at times
    "quantile inverted_cdf": {"strategy": "quantile", "quantile_method": "inverted_cdf"},
    "kmeans": {"strategy": "kmeans"},
}


def rows_at_the_edges(step):
    """Each inner edge of each column (a column of fewer edges at its first, a column of one bin, whose outer
    edges are infinite, at 0), and rows beyond the outer edges, as floating numbers."""
    inner = [edges[1:-1] if len(edges) > 2 else np.zeros(1) for edges in step.bin_edges_]
    most = max(len(edges) for edges in inner)
    at = np.column_stack([np.r_[edges, np.full(most - len(edges), edges[0])] for edges in inner])
    low, high = (np.array([edges[k] if np.isfinite(edges[k]) else 0.0 for edges in step.bin_edges_])
                 for k in (0, -1))
    return np.vstack([at, low - 1, high + 1, 2 * low - high - 5, 2 * high - low + 5])


def kbins_cases():
    for input_type in INPUT_TYPES:
        cases = [(bins, encode, model, "") for bins in BINS for encode in ("ordinal", "onehot-dense")
                 for model in NEXT_MODELS
                 # numpy's percentiles refuse bools
                 if not (bins.startswith("quantile") and input_type == "bool")]
        # a column of one bin, and one of none (its one-hot encoder refuses the bin 0 it gives)
        cases += [("uniform", encode, "Ridge", "a constant column") for encode in ("ordinal", "onehot-dense")]
        if input_type in ("float", "double"):
            cases += [("quantile", "ordinal", "Ridge", "a column of bins too narrow")]
        for bins, encode, model, column_3 in cases:
            yield pytest.param(bins, encode, model, column_3, input_type,
                               id="-".join(filter(None, (bins, encode, model, column_3, input_type))))


@pytest.mark.parametrize("bins, encode, model, column_3, input_type", list(kbins_cases()))
def test_a_kbins_discretizer_bins_as_numpy(bins, encode, model, column_3, input_type):
    bundle = fitted(KBinsDiscretizer(4, encode=encode, **BINS[bins]), model, input_type, column_3)
    assert_python_s(bundle, rows_at(rows_at_the_edges(bundle.base_ensemble_fitted_.steps[0][1]), input_type))


# --------------------------------------------------------------------------------------------------------------
# KBinsDiscretizer at its default encode=onehot hands the model after it a sparse matrix, where the graph holds
# the dense one-hot: each model the bundle lets read it gives the sparse pipeline's Python answers
# --------------------------------------------------------------------------------------------------------------

def small(cls, **kw):
    return lambda: cls(random_state=0, **kw)


SPARSE_READERS = {
    **{name: getattr(linear_model, name) for name in (
        "LinearRegression", "Ridge", "RidgeCV", "Lasso", "LassoCV", "ElasticNet", "ElasticNetCV", "HuberRegressor",
        "QuantileRegressor", "PassiveAggressiveRegressor", "TweedieRegressor", "PoissonRegressor", "GammaRegressor",
        "LogisticRegression", "LogisticRegressionCV", "Perceptron", "RidgeClassifier", "RidgeClassifierCV")},
    "SGDRegressor": small(linear_model.SGDRegressor), "SGDClassifier": small(linear_model.SGDClassifier),
    "LinearSVR": small(svm.LinearSVR), "LinearSVC": small(svm.LinearSVC),
    "MultinomialNB": naive_bayes.MultinomialNB, "ComplementNB": naive_bayes.ComplementNB,
    "MLPRegressor": small(neural_network.MLPRegressor, hidden_layer_sizes=(8,), max_iter=300),
    "MLPClassifier": small(neural_network.MLPClassifier, hidden_layer_sizes=(8,), max_iter=300),
    **{name: small(getattr(tree, name), max_depth=6) for name in (
        "DecisionTreeRegressor", "ExtraTreeRegressor", "DecisionTreeClassifier", "ExtraTreeClassifier")},
    **{name: small(getattr(ensemble, name), n_estimators=5, max_depth=6) for name in (
        "RandomForestRegressor", "ExtraTreesRegressor", "GradientBoostingRegressor", "RandomForestClassifier",
        "ExtraTreesClassifier", "GradientBoostingClassifier")},
    "AdaBoostRegressor": small(ensemble.AdaBoostRegressor, n_estimators=5),
    "AdaBoostClassifier": small(ensemble.AdaBoostClassifier, n_estimators=5),
    "SVR": svm.SVR, "NuSVR": svm.NuSVR, "SVC": svm.SVC, "NuSVC": lambda: svm.NuSVC(nu=0.1),
}


def test_every_model_shown_reading_sparse_bins_is_run_here():
    listed = {name for _, names in grovevote.SPARSE_READERS for name in names}
    assert listed == set(SPARSE_READERS)


def sparse_bins_bundle(name, input_type, encode="onehot"):
    """A bundle of [KBinsDiscretizer at its defaults but `encode`, the model `name`], fitted on the grid data as
    `input_type` (uniform bins on bools, whose percentiles numpy refuses), and the largest target."""
    X, targets, _ = grid_data(input_type)
    model = SPARSE_READERS[name]()
    y = targets[3] if is_classifier(model) else targets["positive" if name.endswith(("nRegressor", "aRegressor"))
                                                        else "values"]
    bins = KBinsDiscretizer(encode=encode, **({"strategy": "uniform"} if input_type == "bool" else {}))
    bundle_class = GroveBundleClassifier if is_classifier(model) else GroveBundleRegressor
    with warnings.catch_warnings():  # a fit short of converging
        warnings.simplefilter("ignore")
        return bundle_class(base_ensemble=make_pipeline(bins, model)).fit(X, y), np.abs(y).max()


@pytest.mark.parametrize("input_type", INPUT_TYPES)
@pytest.mark.parametrize("name", SPARSE_READERS)
def test_a_model_after_sparse_one_hot_bins_gives_python_s_or_its_dense_refusal(name, input_type):
    bundle, magnitude = sparse_bins_bundle(name, input_type)
    bins = bundle.base_ensemble_fitted_.steps[0][1]
    assert scipy.sparse.issparse(bins.transform(grid_data(input_type)[0][:2]))  # what the model reads in Python
    Z = rows_at(rows_at_the_edges(bins), input_type)
    # the model refused at its place on this input whatever the encoding
    dense = sparse_bins_bundle(name, input_type, "onehot-dense")[0]
    try:
        converted(dense, Z)
    except ValueError as refused:
        with pytest.raises(ValueError) as refused_too:
            converted(bundle, Z)
        assert str(refused_too.value) == str(refused)
        assert_listed_refusal(refused_too.value, [bundle], Z.dtype)
        return
    assert_bundle_gives_python_s(bundle, Z, run(converted(bundle, Z), Z), magnitude)
