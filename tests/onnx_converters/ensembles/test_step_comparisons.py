"""Steps that compare what they read with numbers they were fitted with, a Binarizer's threshold: inside a tree
bundle their graphs compare in the type numpy compares in, on every input type, on rows at each threshold, beside
them and at the type's limits, where Python's bundle gives its predictions."""
import warnings

import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import Binarizer
from sklearn.tree import DecisionTreeClassifier

from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import run
from .test_nested_mends import beside
from .test_sklearn_sweep import INPUT_TYPES, assert_bundle_gives_python_s, converted, grid_data

# the model after the step, and the bundle that holds the pipeline
NEXT_MODELS = {
    "Ridge": (Ridge, GroveBundleRegressor),
    "LogisticRegression": (LogisticRegression, GroveBundleClassifier),
    "DecisionTreeClassifier": (lambda: DecisionTreeClassifier(max_depth=6, random_state=0), GroveBundleClassifier),
}


def fitted(step, model, input_type):
    """A bundle of [step, model] fitted on the grid data as `input_type`."""
    X, targets, _ = grid_data(input_type)
    make, bundle_class = NEXT_MODELS[model]
    y = targets[3] if bundle_class is GroveBundleClassifier else targets["values"]
    with warnings.catch_warnings():  # a fit short of converging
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
