"""The fill, boolean and float32 steps exported on graph inputs of every element type the export
takes, alone and joined, with values near each type's limits: the graph declares and gives the dtype
Python's `transform` returns for the inputs side by side, with the same values; where Python refuses
the input, the conversion refuses it too, naming the step."""
import numpy as np
import pytest
from onnx import TensorProto

from tabrix.onnx_converters.transformers.exportable import (  # noqa: F401  (registrations)
    labelfill, narrowgraph, numfill, truthgraph, unseenfill)
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill, narrowcast, truthnum
from tests.onnx_converters.ortrun import convert, graph_inputs, output_types, run_model

nan = np.nan
I32, I64 = np.iinfo(np.int32), np.iinfo(np.int64)
# One column per element type. Row 0 is left out of UnseenFill's fit, so its values are unseen,
# except 2**53 + 1, which Python reads as the double 2**53 of row 5. INT64_MIN is what a NaN
# marker becomes as an int64.
COLUMNS = {
    "bool": [True, False, True, True, False, False],
    "int32": [I32.max, I32.min, 0, 7, 7, -1],
    "int64": [2**53 + 1, 2**62, -(2**62), I64.min, I64.max, 2**53],
    "float32": [3.4e38, -3.4e38, 1e-40, nan, 0.1, -0.0],
    "float64": [1e300, 1e-310, nan, 1.00000001, -1e300, 1.0],
}
LAYOUTS = [
    ["bool"], ["int32"], ["int64"], ["float32"], ["float64"],
    ["bool", "int32"], ["int32", "int64"], ["int32", "float32"], ["int64", "float32"], ["int32", "float64"],
    ["bool", "float32"], ["float32", "float64"], ["bool", "int64", "float32"],
]
MARKER = 7  # under a numeric marker a float column holds it where it held NaN


def inputs_of(layout, marker):
    arrays = []
    for name in layout:
        column = np.array(COLUMNS[name], dtype=name)
        if column.dtype.kind == "f" and not np.isnan(marker):
            column = np.where(np.isnan(column), marker, column).astype(name)
        arrays.append(column.reshape(-1, 1))
    return arrays


def unseen_fill(X):
    return UnseenFill(filling_values=-1.5).fit(X[1:])


def label_fill(strategy, marker):
    return lambda X: LabelFill(missing_values=marker, strategy=strategy, fill_value=5).fit(X)


def num_fill(strategy, marker):
    return lambda X: NumFill(missing_values=marker, strategy=strategy, fill_value=5).fit(X)


# name: (the step fitted on X, the missing-value marker of the inputs)
STEPS = {
    "UnseenFill": (unseen_fill, nan),
    **{f"LabelFill {strategy} {marker}": (label_fill(strategy, marker), marker)
       for strategy in ["mean", "median", "most_frequent", "constant"] for marker in [nan, MARKER]},
    "LabelFill off": (lambda X: LabelFill(strategy="mean", activate_flag=False).fit(X), nan),
    **{f"NumFill {strategy} {marker}": (num_fill(strategy, marker), marker)
       for strategy in ["mean", "constant"] for marker in [nan, MARKER]},
    "NumFill off": (lambda X: NumFill(activate_flag=False).fit(X), nan),
    "truthnum": (lambda X: truthnum().fit(X), nan),
    "truthnum off": (lambda X: truthnum(activate_flag=False).fit(X), nan),
    "narrowcast": (lambda X: narrowcast().fit(X), nan),
    "narrowcast off": (lambda X: narrowcast(activate_flag=False).fit(X), nan),
}
# Python's imputer refuses booleans where it keeps the input's type.
REFUSED = {(f"LabelFill {strategy} {marker}", "bool")
           for strategy in ["most_frequent", "constant"] for marker in [nan, MARKER]}
ELEMENTS = {np.dtype(bool): TensorProto.BOOL, np.dtype(np.int32): TensorProto.INT32,
            np.dtype(np.int64): TensorProto.INT64, np.dtype(np.float32): TensorProto.FLOAT,
            np.dtype(np.float64): TensorProto.DOUBLE}


@pytest.mark.parametrize("step, layout", [
    pytest.param(step, layout, id=f"{step}-{'+'.join(layout)}")
    for step in STEPS for layout in LAYOUTS if (step, "+".join(layout)) not in REFUSED
])
def test_graph_declares_and_gives_what_python_gives(step, layout):
    make, marker = STEPS[step]
    arrays = inputs_of(layout, marker)
    X = np.hstack(arrays)
    t = make(X)
    with np.errstate(over="ignore"):  # narrowcast writes 1e300 as inf, in Python as in the graph
        expected = t.transform(X)
    types, feeds = graph_inputs(arrays)
    model = convert(t, types)
    assert output_types(model) == {"variable": (ELEMENTS[expected.dtype], [None, expected.shape[1]])}
    got = run_model(model, feeds)[0]
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("layout", [["bool"], ["bool", "bool"]], ids="+".join)
@pytest.mark.parametrize("step", sorted({s for s, _ in REFUSED}))
def test_booleans_python_refuses_are_refused_by_name(step, layout):
    make, marker = STEPS[step]
    t = make(np.hstack(inputs_of(["int32"] * len(layout), marker)))
    arrays = inputs_of(layout, marker)
    with pytest.raises(ValueError, match="does not support data with dtype bool"):
        t.transform(np.hstack(arrays))
    strategy = t.strategy
    with pytest.raises(ValueError, match=rf"^LabelFill cannot export an input of element type bool: scikit-learn's "
                                         rf"imputer refuses booleans for the strategy '{strategy}'$"):
        convert(t, graph_inputs(arrays)[0])


@pytest.mark.parametrize("dtype", [np.uint8, np.int8])
@pytest.mark.parametrize("owner, step", [
    ("UnseenFill", UnseenFill().fit(np.ones((2, 1)))),
    ("LabelFill", LabelFill().fit(np.ones((2, 1)))),
    ("NumFill", NumFill().fit(np.ones((2, 1)))),
    ("truthnum", truthnum()),
    ("narrowcast", narrowcast()),
])
def test_element_types_the_export_does_not_compute_in_are_refused_by_name(owner, step, dtype):
    name = np.dtype(dtype).name
    with pytest.raises(ValueError, match=rf"^{owner} cannot export an input of element type {name}$"):
        convert(step, graph_inputs([np.ones((2, 1), dtype)])[0])
