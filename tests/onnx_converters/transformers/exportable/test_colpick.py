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
