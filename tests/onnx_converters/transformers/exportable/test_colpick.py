"""ColPick exported: each entry of `columns` picks a whole input, copied by an Identity."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import FloatTensorType, Int64TensorType, StringTensorType

from tabrix.onnx_converters.transformers.exportable import colpick  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import ColPick
from tests.onnx_converters.ortrun import convert, nodes, output_types, run_model

INPUTS = [("a", FloatTensorType([None, 1])), ("b", StringTensorType([None, 1])), ("c", Int64TensorType([None, 1]))]
X = np.array([[1.5, "x", 3], [2.5, "y", 4]], dtype=object)  # one column per input
FEEDS = {"a": X[:, :1].astype(np.float32), "b": X[:, 1:2], "c": X[:, 2:].astype(np.int64)}
KIND = {"a": TensorProto.FLOAT, "b": TensorProto.STRING, "c": TensorProto.INT64}


@pytest.mark.parametrize("columns, picked", [
    (None, "abc"), ([], "abc"), ([2, 0], "ca"), ([-1], "c"), ([1, 1], "bb"),
])
def test_outputs_copy_the_picked_inputs(columns, picked):
    t = ColPick(columns=columns).fit(X)
    model = convert(t, INPUTS)
    outputs = [o.name for o in model.graph.output]
    assert [name.startswith("NUM_SELECTED_" + p) for name, p in zip(outputs, picked)] == [True] * len(picked)
    assert len(set(outputs)) == len(picked)  # a repeated pick gets its own graph name
    assert sorted(n[2][0] for n in nodes(model)) == sorted(picked) and {n[0] for n in nodes(model)} == {"Identity"}
    assert [output_types(model)[o] for o in outputs] == [(KIND[p], [None, 1]) for p in picked]
    got = run_model(model, FEEDS)
    expected = t.transform(X)
    for j, column in enumerate(got):
        assert column.ravel().tolist() == [v.item() if hasattr(v, "item") else v for v in expected[:, j]]


def test_a_position_past_the_inputs_fails_the_conversion():
    with pytest.raises(IndexError):
        convert(ColPick(columns=[3]).fit(X), INPUTS)


@pytest.mark.parametrize("columns, width", [([2, 0], 3), ([-1, -1], 3), ([0, 0], 1), ((1,), None)])
def test_one_input_is_gathered_like_the_python_transform(columns, width):
    W = np.arange(6, dtype=np.float32).reshape(2, 3)[:, : width or 3]
    t = ColPick(columns=columns).fit(W)
    model = convert(t, [("W", FloatTensorType([None, width]))])
    (out,) = [o.name for o in model.graph.output]
    assert nodes(model) == [("Gather", "", ["W", "columns_indices"], [out])]
    assert output_types(model) == {out: (TensorProto.FLOAT, [None, len(columns)])}
    np.testing.assert_array_equal(run_model(model, {"W": W})[0], t.transform(W))


@pytest.mark.parametrize("inputs, columns, error, message", [
    ([("W", FloatTensorType([None, 3]))], [3], IndexError, "ColPick has no column 3 among the 3 columns"),
    (INPUTS[:1] + [("w", FloatTensorType([None, 2]))], [1], ValueError,
     "ColPick cannot export column 1: input 'w' holds 2 columns"),
])
def test_positions_that_cannot_be_exported_fail_the_conversion(inputs, columns, error, message):
    with pytest.raises(error, match=message):
        convert(ColPick(columns=columns), inputs)
