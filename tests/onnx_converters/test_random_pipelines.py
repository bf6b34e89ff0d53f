"""Seeded random short pipelines of the exportable steps, on bool, int32, int64, float32 and float64
graph inputs with values near the float32 limits: each is fitted, converted, loaded under onnxruntime
and run on new rows, and gives Python's dtype and values (exactly, but for the bound of a
transcendental function in the last step), or, where a step cannot give Python's type, its
conversion refuses with a ValueError that names the step and that the README lists."""
import re

import numpy as np
import pytest
from sklearn.decomposition import PCA
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer

from tabrix.corvane.transforms import fexaddons, fexbits, fexcore
from tabrix.onnx_converters.corvane import freemap, relay, sel, sieve, unomap  # noqa: F401  (registrations)
from tabrix.onnx_converters.transformers.exportable import (  # noqa: F401
    labelfill, narrowgraph, numfill, truthgraph, unseenfill)
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill, narrowcast, truthnum

from .ortrun import assert_gives_python, assert_listed_refusal, convert, graph_inputs, run_model

# Values a column may draw from besides ordinary ones; NaN only in floating columns.
EXTREMES = {
    np.float64: [1e300, -1e300, 1e-310, 3.5e38, 1.00000001, 1.5e24, 0.0, 1.0],
    np.float32: [3.4e38, -3.4e38, 1e-40, 1.5e24, 0.0, 1.0],
    np.int64: [2**53 + 1, -(2**62), 2**20 + 1, 0, 1],
    np.int32: [2**31 - 1, -(2**31), 2**24 + 1, 0, 1],
    np.bool_: [True, False],
}
# Functions whose graph computes exactly what numpy computes.
EXACT = [np.sqrt, np.square, np.absolute, np.rint, fexbits.cube]
# Functions the graph computes within a bound of numpy: a later step could turn a difference in the
# last bit into any other, so they come only last.
TRANSCENDENTAL = [np.log, np.exp, np.tanh, np.sin, np.cos, np.tan, np.cbrt, fexbits.sigmoid]


def names(width):
    return {"col_names": [f"c{k}" for k in range(width)], "col_dtypes": [np.dtype(np.float64)] * width}


def random_step(rng, width, last):
    """One exportable step for an input of `width` columns, and its fit parameters."""
    kind = rng.choice(["truthnum", "narrowcast", "SelA", "SelC", "Sieve", "NumFill", "LabelFill", "UnseenFill",
                       "UnoMap", "FreeMap", "Relay"] + (["narrowcast"] if last else []))
    if kind == "truthnum":
        return truthnum(), {}
    if kind == "narrowcast":
        return narrowcast(), {}
    if kind == "SelA":
        return fexcore.SelA([0], int(rng.integers(0, width)), "classification"), {}
    if kind == "SelC":
        return fexcore.SelC(sorted(rng.choice(width, int(rng.integers(0, width)), replace=False).tolist())), {}
    if kind == "Sieve" and width > 1:
        significance = rng.choice([0.0, 1.0], width).tolist()
        significance[0] = 0.0
        # PCA sums its products in another order than Python: a later step could turn the last bit
        # into any other difference, so it comes only last
        analyzer = PCA(1) if last and rng.random() < 0.5 else FunctionTransformer()
        return fexcore.Sieve(significance, analyzer=analyzer), {}
    if kind == "NumFill":
        return NumFill(strategy=rng.choice(["mean", "median", "most_frequent"])), {}
    if kind == "LabelFill":
        return LabelFill(strategy=rng.choice(["mean", "most_frequent"])), {}
    if kind == "UnseenFill":
        return UnseenFill(filling_values=float(rng.choice([-1.0, np.nan]))), {}
    if kind == "FreeMap" and width > 1:
        return fexcore.FreeMap(fexaddons.NXOR, "nxor", 2, [["numeric"]] * 2, [[]] * 2, **names(width)), {}
    functions = EXACT + (TRANSCENDENTAL if last else [])
    fun = functions[rng.integers(len(functions))]
    if kind == "Relay":
        inner = fexcore.UnoMap(fun, "f", ["numeric"]).fit(np.ones((2, width)), None, **names(width))
        return fexcore.Relay(inner), names(width)
    return fexcore.UnoMap(fun, "f", ["numeric"], **names(width)), {}


def random_inputs(rng, rows, gaps):
    """Graph inputs: a list of (dtype, array of `rows` rows); with `gaps`, NaN in floating columns."""
    inputs = []
    for _ in range(rng.integers(1, 4)):
        dtype = list(EXTREMES)[rng.integers(len(EXTREMES))]
        columns = rng.integers(1, 3)
        values = rng.integers(-20, 20, (rows, columns)).astype(dtype)
        if np.dtype(dtype).kind == "f":
            values /= 4
        picks = rng.random((rows, columns)) < 0.2
        values[picks] = rng.choice(np.array(EXTREMES[dtype], dtype=dtype), picks.sum())
        if gaps and np.dtype(dtype).kind == "f":
            values[rng.random((rows, columns)) < 0.1] = np.nan
        inputs.append((dtype, values))
    return inputs


def expected_refusals(pipeline, X, inputs):
    """The refusals a pipeline may meet: a UnoMap (or a Relay of one) given a bool array in Python,
    which numpy maps to float16 or int8; SelC first, on several graph inputs one of which is wider
    than a column. Any other refusal is a fault."""
    allowed = []
    for k, (_, step) in enumerate(pipeline.steps):
        with np.errstate(all="ignore"):
            given = pipeline[:k].transform(X) if k else X
        if given.dtype == bool and type(getattr(step, "trobj", step)).__name__ == "UnoMap":
            allowed.append(r"UnoMap cannot export its result: Python gives (float16|int8), which no tensor type of the "
                           r"export holds")
    if isinstance(pipeline[0], fexcore.SelC) and len(inputs) > 1 and any(v.shape[1] > 1 for _, v in inputs):
        allowed.append(r"SelC on several inputs needs one column per input; input 'x\d+' has \d+ columns")
    return allowed


@pytest.mark.parametrize("seed", range(60))
def test_random_pipeline_agrees_or_refuses(seed):
    rng = np.random.default_rng(seed)
    rows = 12
    gaps = rng.random() < 0.5
    inputs = random_inputs(rng, 2 * rows, gaps)
    X = np.hstack([values for _, values in inputs])
    y = np.arange(2 * rows) % 2
    steps, fit_params, width = [], {}, X.shape[1]
    length = int(rng.integers(1, 4))
    for k in range(length):
        if k == 0 and gaps:  # the selectors and the analyzers take no missing values
            step, params = (NumFill(), {}) if rng.random() < 0.5 else (LabelFill(strategy="mean"), {})
        else:
            step, params = random_step(rng, width, k == length - 1)
        steps.append((f"s{k}", step))
        fit_params.update({f"s{k}__{p}": v for p, v in params.items()})
        pipeline = Pipeline(steps)
        try:
            with np.errstate(all="ignore"):
                pipeline.fit(X[:rows], y[:rows], **fit_params)
                expected = pipeline.transform(X[rows:])
        except (ValueError, TypeError, KeyError, np.linalg.LinAlgError):
            pytest.skip("Python cannot fit and run this pipeline")
        width = expected.shape[1]

    types, feeds = graph_inputs([values[rows:] for _, values in inputs])
    try:
        model = convert(pipeline, types)
    except ValueError as refusal:
        assert any(re.fullmatch(p, str(refusal)) for p in expected_refusals(pipeline, X[rows:], inputs)), refusal
        assert_listed_refusal(refusal, [s for _, s in steps], X.dtype, types)
        return
    got = run_model(model, feeds)[0]
    with np.errstate(all="ignore"):
        last_input = pipeline[:-1].transform(X[rows:]) if len(steps) > 1 else X[rows:]
    assert_gives_python(pipeline[-1], last_input, got, expected)
