"""Every exportable step on graph inputs of float32, float64 and int64, alone and joined, with values
near the float32 limits: the graph loads under onnxruntime and gives Python's values, joining its
inputs without narrowing them and keeping double values double."""
import numpy as np
import pytest
from sklearn.preprocessing import FunctionTransformer

from tabrix.corvane.transforms import fexcore
from tabrix.onnx_converters.corvane import relay, sel, sieve, unomap  # noqa: F401  (registrations)
from tabrix.onnx_converters.transformers.exportable import (  # noqa: F401
    labelfill, narrowgraph, numfill, truthgraph, unseenfill)
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill, narrowcast, truthnum

from .ortrun import convert, graph_inputs, run_model

# Fitted on the first column of each pair, run on the second: unseen values within float32 rounding
# of seen ones (1e-310 of 0.0, 1.00000001 of 1.0), values float32 cannot hold, and exact integers
# that float32 and double cannot hold.
VALUES = {
    "float64": ([0.0, 1.0, 1e300, -2.5, 3.4e38, 1466.3, 1.5e24, 7.0],
                [1e-310, 1.00000001, 1e300, -2.5, 3.5e38, 1466.3, 1.5e24, 0.0]),
    "float32": ([0.0, 1.0, 3.4e38, -2.5, 1e-40, 1466.3, 1.5e24, 7.0],
                [1e-40, 1.0, -3.4e38, -2.5, 3.4e38, 1466.3, 2.0, 0.0]),
    "int64": ([0, 1, 2**53 + 1, -3, 1466, 2**40, 5, 7],
              [2**53 + 1, 1, 9, -3, 2**62, 2**40, 5, 0]),
}
Y = np.array([0, 1] * 4)

# The graph inputs: (element type, columns) each.
INPUTS = {
    "float32": [("float32", 2)],
    "float64": [("float64", 2)],
    "int64": [("int64", 2)],
    "int64 + float64": [("int64", 1), ("float64", 1)],
    "float32 + float64": [("float32", 1), ("float64", 1)],
    "float64 + float64": [("float64", 1), ("float64", 1)],
    "float64 + int64 + float32": [("float64", 1), ("int64", 1), ("float32", 1)],
}


def arrays(inputs, which, gaps):
    """One array per input; column j holds the values shifted by j rows. With `gaps`, a NaN in
    every floating column."""
    out, j = [], 0
    for dtype, width in inputs:
        columns = []
        for _ in range(width):
            column = np.roll(np.array(VALUES[dtype][which], dtype=dtype), j)
            if gaps and dtype != "int64":
                column[(3 + j) % len(column)] = np.nan
            columns.append(column)
            j += 1
        out.append(np.column_stack(columns))
    return out


def names(width):
    return {"col_names": [f"c{k}" for k in range(width)], "col_dtypes": [np.dtype(np.float64)] * width}


def uno(fun):
    return lambda width: fexcore.UnoMap(fun, fun.__name__, ["numeric"], **names(width))


def relay_of_sqrt(width):
    inner = uno(np.sqrt)(width).fit(np.ones((2, width)), None)
    return fexcore.Relay(inner)


# name: (the step for a width, whether it needs missing values, whether it needs a target, and
# whether it appends computed columns, which keep every input column)
STEPS = {
    "truthnum": (lambda w: truthnum(), False, False, False),
    "narrowcast": (lambda w: narrowcast(), False, False, False),
    "SelA": (lambda w: fexcore.SelA([0], 1, "classification"), False, True, False),
    "SelC": (lambda w: fexcore.SelC([1]), False, False, False),
    "Sieve": (lambda w: fexcore.Sieve([1.0] * (w - 1) + [0.0], analyzer=FunctionTransformer()), False, False, False),
    "NumFill": (lambda w: NumFill(), True, False, False),
    "NumFill constant": (lambda w: NumFill(strategy="constant", fill_value=-7.5), True, False, False),
    "LabelFill": (lambda w: LabelFill(), True, False, False),
    "UnseenFill": (lambda w: UnseenFill(filling_values=-1), False, False, False),
    "UnoMap sqrt": (uno(np.sqrt), False, False, True),
    "UnoMap cos": (uno(np.cos), False, False, True),
    "UnoMap tan": (uno(np.tan), False, False, True),
    "Relay of UnoMap": (relay_of_sqrt, False, False, True),
}


@pytest.mark.parametrize("inputs", list(INPUTS))
@pytest.mark.parametrize("step_name", list(STEPS))
def test_graph_joins_and_keeps_values_as_python(step_name, inputs):
    make, gaps, supervised, computes = STEPS[step_name]
    spec = INPUTS[inputs]
    width = sum(w for _, w in spec)
    train, new = (arrays(spec, which, gaps) for which in (0, 1))
    X_train, X_new = np.hstack(train), np.hstack(new)
    step = make(width)
    with np.errstate(all="ignore"):
        step.fit(X_train, Y if supervised else None, **(names(width) if isinstance(step, fexcore.Relay) else {}))
        expected = step.transform(X_new)
    types, feeds = graph_inputs(new)
    got = run_model(convert(step, types), feeds)[0]

    assert got.shape == expected.shape
    if expected.dtype == np.float64 and any(dtype == "float64" for dtype, _ in spec):
        assert got.dtype == np.float64  # double stays double
    uno_map = getattr(step, "trobj", step)
    if not computes or (X_new.dtype == np.float64 and uno_map.fun not in (np.cos, np.tan)):
        np.testing.assert_array_equal(got, expected)
        return
    # Python's UnoMap computes in float32 on float32 input, and onnxruntime has no double cos or
    # tan: those new values agree to float32 precision where float32 holds the argument closely;
    # the input columns stay exact
    np.testing.assert_array_equal(got[:, :width], expected[:, :width])
    arguments = X_new[:, uno_map.colids_].astype(np.float64)
    small = np.abs(arguments) < 1e3
    np.testing.assert_allclose(got[:, width:][small], expected[:, width:][small], rtol=1e-5, atol=1e-5)
