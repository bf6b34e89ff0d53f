"""Every exportable step on graph inputs of each element type (bool, int32, int64, float32,
float64) and their joins, with values near each type's limits: the graph declares the dtype of
Python's result and gives its values (exactly, or within the bound named for a transcendental
function), or, in the few cases named, the conversion refuses with a ValueError that names the step,
as the README lists."""
import numpy as np
import pandas as pd
import pytest
from onnx.helper import tensor_dtype_to_np_dtype
from sklearn.preprocessing import FunctionTransformer

from tabrix.corvane.transforms import fexaddons, fexbits, fexcore
from tabrix.onnx_converters.corvane import freemap, relay, sel, sieve, unomap  # noqa: F401  (registrations)
from tabrix.onnx_converters.transformers.exportable import (  # noqa: F401
    labelfill, narrowgraph, numfill, truthgraph, unseenfill)
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill, narrowcast, truthnum

from .ortrun import assert_gives_python, assert_listed_refusal, convert, graph_inputs, run_model

I32, I64 = np.iinfo(np.int32), np.iinfo(np.int64)
# Fitted on the first row of each pair, run on the second: unseen values within float32 rounding
# of seen ones (1e-310 of 0.0, 1.00000001 of 1.0), values float32 cannot hold, exact integers that
# float32 and double cannot hold, and each integer type's ends.
VALUES = {
    "bool": ([False, True, True, False, True, False, False, True],
             [True, True, False, False, True, True, False, False]),
    "int32": ([0, 1, I32.max, -3, I32.min, 2**24 + 1, 5, 7],
              [I32.max, 1, 9, -3, I32.min, 2**24 + 1, 5, 0]),
    "int64": ([0, 1, 2**53 + 1, -3, 2**62, I64.min, 5, 7],
              [2**53 + 1, 1, 9, -3, -(2**62), I64.max, 5, 0]),
    "float32": ([0.0, 1.0, 3.4e38, -2.5, 1e-40, 1466.3, 1.5e24, 7.0],
                [1e-40, 1.0, -3.4e38, -2.5, 3.4e38, 1466.3, 2.0, 0.0]),
    "float64": ([0.0, 1.0, 1e300, -2.5, 3.4e38, 1466.3, 1.5e24, 7.0],
                [1e-310, 1.00000001, 1e300, -2.5, 3.5e38, 1466.3, 1.5e24, 0.0]),
}
Y = np.array([0, 1] * 4)

# The graph inputs: (element type, columns) each.
INPUTS = {
    "bool": [("bool", 2)],
    "int32": [("int32", 2)],
    "int64": [("int64", 2)],
    "float32": [("float32", 2)],
    "float64": [("float64", 2)],
    "bool + int32": [("bool", 1), ("int32", 1)],
    "int32 + float32": [("int32", 1), ("float32", 1)],
    "int64 + float64": [("int64", 1), ("float64", 1)],
    "float32 + float64": [("float32", 1), ("float64", 1)],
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
            if gaps and column.dtype.kind == "f":
                column[(3 + j) % len(column)] = np.nan
            columns.append(column)
            j += 1
        out.append(np.column_stack(columns))
    return out


def names(width):
    return {"col_names": [f"c{k}" for k in range(width)], "col_dtypes": [np.dtype(np.float64)] * width}


def uno(fun):
    return lambda width: fexcore.UnoMap(fun, fun.__name__, ["numeric"], **names(width))


def free(fun, name):
    return lambda width: fexcore.FreeMap(fun, name, 2, [["numeric"]] * 2, [[]] * 2, **names(width))


def relay_of(fun):
    def make(width):
        return fexcore.Relay(uno(fun)(width).fit(np.ones((2, width)), None))
    return make


class Step:
    """A row of the table: how to make the step for a width, whether it takes missing values,
    whether it needs a target, and whether it runs on the rows it was fitted on (a group-by key it
    did not see makes Python raise)."""

    def __init__(self, make, gaps=False, supervised=False, same_rows=False):
        self.make, self.gaps, self.supervised, self.same_rows = make, gaps, supervised, same_rows


STEPS = {
    "truthnum": Step(lambda w: truthnum()),
    "narrowcast": Step(lambda w: narrowcast()),
    "SelA": Step(lambda w: fexcore.SelA([0], 1, "classification"), supervised=True),
    "SelC": Step(lambda w: fexcore.SelC([1])),
    "Sieve": Step(lambda w: fexcore.Sieve([1.0] * (w - 1) + [0.0], analyzer=FunctionTransformer())),
    "NumFill": Step(lambda w: NumFill(), gaps=True),
    "NumFill constant": Step(lambda w: NumFill(strategy="constant", fill_value=-7.5), gaps=True),
    "LabelFill mean": Step(lambda w: LabelFill(strategy="mean"), gaps=True),
    "LabelFill most_frequent": Step(lambda w: LabelFill(), gaps=True),
    "LabelFill constant": Step(lambda w: LabelFill(strategy="constant", fill_value=3), gaps=True),
    "UnseenFill": Step(lambda w: UnseenFill(filling_values=-1)),
    "UnoMap sqrt": Step(uno(np.sqrt)),
    "UnoMap square": Step(uno(np.square)),
    "UnoMap cube": Step(uno(fexbits.cube)),
    "UnoMap absolute": Step(uno(np.absolute)),
    "UnoMap exp": Step(uno(np.exp)),
    "UnoMap cos": Step(uno(np.cos)),
    "UnoMap tan": Step(uno(np.tan)),
    "FreeMap nxor": Step(free(fexaddons.NXOR, "nxor")),
    "FreeMap groupbymean": Step(free(fexaddons.GroupByMean, "groupbymean"), same_rows=True),
    "Relay of UnoMap square": Step(relay_of(np.square)),
}


# The only cases refused: numpy maps a bool column to a type no tensor holds.
REFUSED = {(step, "bool"): result for step, result in [
    ("UnoMap sqrt", "float16"), ("UnoMap square", "int8"), ("UnoMap exp", "float16"), ("UnoMap cos", "float16"),
    ("UnoMap tan", "float16"), ("Relay of UnoMap square", "int8")]}


@pytest.mark.parametrize("inputs", list(INPUTS))
@pytest.mark.parametrize("step_name", list(STEPS))
def test_graph_gives_python_dtype_and_values(step_name, inputs):
    row = STEPS[step_name]
    spec = INPUTS[inputs]
    width = sum(w for _, w in spec)
    train, new = (arrays(spec, which, row.gaps) for which in (0, 1))
    if row.same_rows:
        new = train
    X_train, X_new = np.hstack(train), np.hstack(new)
    step = row.make(width)
    try:
        with np.errstate(all="ignore"):
            step.fit(X_train, Y if row.supervised else None, **(names(width) if isinstance(step, fexcore.Relay) else {}))
            expected = step.transform(X_new)
    except (ValueError, TypeError, pd.errors.IndexingError) as error:
        pytest.skip(f"Python refuses this input: {error!r}")
    types, feeds = graph_inputs(new)
    if (step_name, inputs) in REFUSED:
        with pytest.raises(ValueError, match=f"^UnoMap cannot export its result: Python gives "
                                             f"{REFUSED[step_name, inputs]}, ") as refusal:
            convert(step, types)
        assert_listed_refusal(refusal.value, [step], X_new.dtype)
        return
    model = convert(step, types)
    (declared,) = [tensor_dtype_to_np_dtype(o.type.tensor_type.elem_type) for o in model.graph.output]
    got = run_model(model, feeds)[0]

    assert declared == expected.dtype
    assert_gives_python(step, X_new, got, expected)
