"""Every exportable step converted before `fit`, and on fewer columns than it was fitted on: the
graph gives Python's result, fails on the rows as Python's transform fails on them, or the
conversion refuses, naming the step."""
import re

import numpy as np
import pytest
from onnxruntime.capi.onnxruntime_pybind11_state import Fail, InvalidArgument, RuntimeException
from skl2onnx.common.data_types import DoubleTensorType
from sklearn.base import is_classifier
from sklearn.exceptions import NotFittedError

from tabrix.corvane.transforms import fexcore

from . import test_behind_unomap as models
from .ortrun import convert, fitted_behind_unomap, run_model, session
from .transformers import test_behind_unomap as transformers

# name: (the step, the rows it is fitted on behind UnoMap, its target, its fit parameters)
CASES = {name: (make, models.X, y, fit_params) for name, (make, y, fit_params) in models.CASES.items()}
CASES.update({name: (make, transformers.FIT, None, {}) for name, make in transformers.CASES.items()})


def not_fitted(name):
    return NotFittedError, f"^This {name} instance is not fitted yet"


SELECTOR_UNFITTED = (ValueError, r"^Missing required attribute in transformer <class 'tabrix\.corvane\.transforms\.")

# Before fit: None where the step converts and its graph gives Python's transform, else what is raised.
UNFITTED = {
    "UnoMap": not_fitted("UnoMap"),
    "FreeMap group-by": not_fitted("FreeMap"),
    "FreeMap NXOR": not_fitted("FreeMap"),
    "FreeMap binning": not_fitted("FreeMap"),
    "Sieve": (Exception, r"^Missing column indices - transformer needs to be fitted before transformation\.$"),
    "SelA": SELECTOR_UNFITTED,
    "SelB": SELECTOR_UNFITTED,
    "SelC": None,
    "Relay": not_fitted("UnoMap"),  # a Relay holds a fitted transform: here an unfitted one
    "GroveBundleClassifier two classes": not_fitted("GroveBundleClassifier"),
    "GroveBundleClassifier three classes": not_fitted("GroveBundleClassifier"),
    "GroveBundleClassifier delegating": not_fitted("GroveBundleClassifier"),
    "GroveBundleRegressor": not_fitted("GroveBundleRegressor"),
    "GroveBundleRegressor delegating": not_fitted("GroveBundleRegressor"),
    "LGBMClassifier": not_fitted("LGBMClassifier"),
    "LGBMRegressor": not_fitted("LGBMRegressor"),
    "XGBRegressor": not_fitted("XGBRegressor"),
    "GradientBoostingClassifier": not_fitted("GradientBoostingClassifier"),
    "colpick": None,
    "colpick-all": None,
    "lanepick": None,
    "lanepick-inactive": None,
    "wringer": None,
    "unseenfill": not_fitted("UnseenFill"),
    "numfill": not_fitted("NumFill"),
    "numfill-constant": not_fitted("NumFill"),
    "labelfill": not_fitted("LabelFill"),
    "narrowcast": None,
    "truthnum": None,
    "wordgraph": (ValueError, r"^WordGraph cannot be exported: it is not fitted"),
}

# One column fewer than at fit: None where the graph gives Python's transform, FAILS_ON_THE_ROWS where
# the conversion leaves the positions it reads unchecked and onnxruntime refuses the rows as Python's
# transform refuses them, else the name the refusal starts with.
FAILS_ON_THE_ROWS = "fails on the rows"
NARROWER = {
    "UnoMap": FAILS_ON_THE_ROWS,
    "FreeMap group-by": FAILS_ON_THE_ROWS,
    "FreeMap NXOR": FAILS_ON_THE_ROWS,
    "FreeMap binning": FAILS_ON_THE_ROWS,
    "Sieve": "Sieve",
    "SelA": None,
    "SelB": None,
    "SelC": None,
    "Relay": FAILS_ON_THE_ROWS,
    "GroveBundleClassifier two classes": "GroveBundleClassifier",
    "GroveBundleClassifier three classes": "GroveBundleClassifier",
    "GroveBundleClassifier delegating": "GroveBundleClassifier",
    "GroveBundleRegressor": "GroveBundleRegressor",
    "GroveBundleRegressor delegating": "GroveBundleRegressor",
    "LGBMClassifier": "LGBMClassifier",
    "LGBMRegressor": "LGBMRegressor",
    "XGBRegressor": "XGBRegressor",
    "GradientBoostingClassifier": "GradientBoostingClassifier",
    "colpick": None,
    "colpick-all": None,
    "lanepick": None,
    "lanepick-inactive": None,
    "wringer": "Wringer",
    "unseenfill": "UnseenFill",
    "numfill": "NumFill",
    "numfill-constant": "NumFill",
    "labelfill": "LabelFill",
    "narrowcast": "narrowcast",
    "truthnum": None,
    "wordgraph": None,
}


# the refusal of a step whose width is a setting of its own, where the others' is their fit's
WIDTH_OF_A_SETTING = {"wringer": "Wringer's dtypes_list has {width} entries for {narrower} columns"}
WIDTH_OF_A_FIT = "{name} was fitted on {width} columns, its inputs hold {narrower}"


def test_every_exportable_step_is_in_both_tables():
    assert set(UNFITTED) == set(NARROWER) == set(CASES)


def rows_seen(case):
    """The rows the step sees behind UnoMap, and the pipeline fitted on them."""
    make, X, y, fit_params = CASES[case]
    pipeline = fitted_behind_unomap(make(), X, y, **fit_params)
    return pipeline[0].transform(X), pipeline


def convert_alone(step, width):
    # a classifier keeps skl2onnx's default options: its parser runs on the step as given
    return convert(step, [("X", DoubleTensorType([None, width]))])


def python_result(step, X):
    return step.transform(X) if hasattr(step, "transform") else step.predict(X)


def run_alone(onx, X):
    runner = session(onx)
    return runner.run(None, {runner.get_inputs()[0].name: X})


def assert_gives_python_result(got, expected):
    if expected.dtype == object:  # Wringer's numbers, held as objects, which no tensor holds: the values
        expected = expected.astype(np.float64)
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("case", list(UNFITTED))
def test_an_unfitted_step(case):
    X, _ = rows_seen(case)
    step = fexcore.Relay(fexcore.UnoMap(np.log, "log", ["numeric"])) if case == "Relay" else CASES[case][0]()
    if UNFITTED[case] is None:
        (got,) = run_alone(convert_alone(step, X.shape[1]), X)
        assert_gives_python_result(got, python_result(step, X))
        return
    error, message = UNFITTED[case]
    with pytest.raises(error, match=message):
        convert_alone(step, X.shape[1])


@pytest.mark.parametrize("case", list(NARROWER))
def test_a_step_on_fewer_columns_than_at_fit(case):
    X, pipeline = rows_seen(case)
    step, narrower = pipeline[-1], X[:, :-1]
    if NARROWER[case] is None:
        (got,) = run_alone(convert_alone(step, narrower.shape[1]), narrower)
        assert_gives_python_result(got, python_result(step, narrower))
        return
    if NARROWER[case] == FAILS_ON_THE_ROWS:
        onx = convert_alone(step, narrower.shape[1])
        with pytest.raises(IndexError):
            python_result(step, narrower)
        with pytest.raises((InvalidArgument, Fail, RuntimeException)):
            run_alone(onx, narrower)
        return
    width = X.shape[1]
    refusal = WIDTH_OF_A_SETTING.get(case, WIDTH_OF_A_FIT).format(name=NARROWER[case], width=width, narrower=width - 1)
    with pytest.raises(ValueError, match=f"^{re.escape(refusal)}$"):
        convert_alone(step, width - 1)
    # as Python's transform refuses them
    with pytest.raises((ValueError, IndexError)):
        python_result(step, narrower)
