"""The feature-engineering, ensemble and foreign-estimator converters behind UnoMap, whose output
keeps its float32 or float64 input type: the graph loads under onnxruntime and agrees with Python."""
import numpy as np
import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier, RandomForestRegressor
from sklearn.preprocessing import KBinsDiscretizer
from sklearn.tree import DecisionTreeClassifier
from xgboost import XGBRegressor

from tabrix.corvane.transforms import fexaddons, fexcore
from tabrix.onnx_converters import foreignfit  # noqa: F401  (registrations)
from tabrix.onnx_converters.corvane import freemap, relay, sel, sieve, unomap  # noqa: F401
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .ortrun import behind_unomap

rng = np.random.default_rng(0)
# Squares of eighths, whose roots float32 holds exactly; column 0 has few values, to group by.
X = np.column_stack([rng.integers(0, 4, 60), rng.integers(1, 40, (60, 3)) / 8]) ** 2
Y_TWO = (X[:, 1] > X[:, 2]).astype(int)
Y_THREE = np.array(["a", "b", "c"])[Y_TWO + (X[:, 3] > 1)]
Y_REAL = 2 * X[:, 1] + X[:, 2] - X[:, 3]

# UnoMap(sqrt) keeps every column and appends its root
WIDTH = 2 * X.shape[1]
NAMES = {"col_names": [f"u{j}" for j in range(WIDTH)], "col_dtypes": [np.dtype(np.float64)] * WIDTH}


def free_map(fun, arity):
    return fexcore.FreeMap(fun, "f", arity, [["numeric"]] * arity, [[]] * arity, **NAMES)


def relay_of_log():
    inner = fexcore.UnoMap(np.log, "log", ["numeric"]).fit(np.ones((2, WIDTH)), None, **NAMES)
    return fexcore.Relay(inner)


def trees(cls, **kw):
    return lambda: cls(n_estimators=5, max_depth=3, random_state=0, **kw)


# name: (the step, its target, its fit parameters)
CASES = {
    "UnoMap": (lambda: fexcore.UnoMap(np.log, "log", ["numeric"], **NAMES), None, {}),
    "FreeMap group-by": (lambda: free_map(fexaddons.GroupByMean, 2), None, {}),
    "FreeMap NXOR": (lambda: free_map(fexaddons.NXOR, 2), None, {}),
    # uniform edges, which can fall on a data point: the graph compares in double as Python does
    "FreeMap binning": (lambda: free_map(KBinsDiscretizer(3, encode="ordinal", strategy="uniform"), 1), None, {}),
    "Sieve": (lambda: fexcore.Sieve([1, 0, 1, 0, 0, 1, 0, 0]), None, {}),
    "SelA": (lambda: fexcore.SelA([0], 2, "classification"), Y_TWO, {}),
    "SelB": (lambda: fexcore.SelB([0], 2, "classification", DecisionTreeClassifier(random_state=0)), Y_TWO, {}),
    "SelC": (lambda: fexcore.SelC([1, 6]), Y_TWO, {}),
    "Relay": (relay_of_log, None, NAMES),
    "GroveBundleClassifier two classes": (lambda: GroveBundleClassifier(n_estimators=3), Y_TWO, {}),
    "GroveBundleClassifier three classes": (lambda: GroveBundleClassifier(n_estimators=3), Y_THREE, {}),
    "GroveBundleClassifier delegating": (
        lambda: GroveBundleClassifier(base_ensemble=RandomForestClassifier(7, max_depth=3, random_state=0)), Y_TWO, {}),
    "GroveBundleRegressor": (lambda: GroveBundleRegressor(n_estimators=3), Y_REAL, {}),
    "GroveBundleRegressor delegating": (
        lambda: GroveBundleRegressor(base_ensemble=RandomForestRegressor(5, max_depth=3, random_state=0)), Y_REAL, {}),
    "LGBMClassifier": (lambda: LGBMClassifier(n_estimators=5, verbose=-1, n_jobs=1), Y_THREE, {}),
    "LGBMRegressor": (lambda: LGBMRegressor(n_estimators=5, verbose=-1, n_jobs=1), Y_REAL, {}),
    "XGBRegressor": (lambda: XGBRegressor(n_estimators=5, max_depth=3, n_jobs=1), Y_REAL, {}),
    "GradientBoostingClassifier": (trees(GradientBoostingClassifier), Y_THREE, {}),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("case", list(CASES))
def test_graph_agrees_with_python(case, dtype):
    make, y, fit_params = CASES[case]
    got, expected = behind_unomap(make(), X.astype(dtype), y, **fit_params)
    expected = expected if isinstance(expected, list) else [expected]
    assert len(got) == len(expected)
    for out, want in zip(got, expected):
        if want.dtype.kind == "f":
            # float32 tolerance: the tree operators score in float whatever the input
            np.testing.assert_allclose(np.reshape(out, want.shape), want, rtol=1e-5, atol=1e-6)
        else:
            np.testing.assert_array_equal(out, want)
