"""LanePick exported: a Gather over one wide input, or whole inputs copied by Identities."""
import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import FloatTensorType, StringTensorType

from tabrix.onnx_converters.transformers.exportable import lanepick
from tabrix.transformers.exportable import LanePick
from tests.onnx_converters.ortrun import convert, initializers, nodes, output_types, recorded_calls, run_model

X = np.arange(10, dtype=np.float32).reshape(2, 5)
THREE = [("a", FloatTensorType([None, 1])), ("b", StringTensorType([None, 1])), ("c", FloatTensorType([None, 2]))]


@pytest.mark.parametrize("columns, width", [([4, 0, 0], 5), ([-1, 1], 5), ([1], None)])
def test_one_wide_input_is_gathered(columns, width):
    t = LanePick(columns_indices_list=columns).fit(X)
    model = convert(t, [("X", FloatTensorType([None, width]))])
    (out,) = [o.name for o in model.graph.output]
    assert nodes(model) == [("Gather", "", ["X", "columns_indices"], [out])]
    assert initializers(model) == {"columns_indices": (TensorProto.INT64, [len(columns)], columns)}
    assert output_types(model) == {out: (TensorProto.FLOAT, [None, len(columns)])}
    np.testing.assert_array_equal(run_model(model, {"X": X})[0], t.transform(X))


def test_the_gather_asks_its_name_then_adds_the_indices_then_the_node():
    with recorded_calls() as calls:
        convert(LanePick(columns_indices_list=[4, 0, 0]), [("X", FloatTensorType([None, 5]))])
    assert calls[-3:-1] == [("name", "columns_indices"), ("init", "columns_indices", TensorProto.INT64, [3], [4, 0, 0])]
    assert calls[-1][:3] == ("node", "Gather", ["X", "columns_indices"]) and calls[-1][4]["axis"] == 1


@pytest.mark.parametrize("t", [
    LanePick(columns_indices_list=[0, 0]),   # one column: nothing to gather
    LanePick(columns_indices_list=[]),
    LanePick(columns_indices_list=None),
    LanePick(columns_indices_list=[1], activate_flag=False),
])
def test_one_input_otherwise_passes_through(t):
    width = 1 if t.columns_indices_list == [0, 0] else 5
    model = convert(t, [("X", FloatTensorType([None, width]))])
    assert [n[0] for n in nodes(model)] == ["Identity"] and initializers(model) == {}
    assert list(output_types(model).values()) == [(TensorProto.FLOAT, [None, width])]


@pytest.mark.parametrize("columns, picked", [
    ([2, -3], "ca"),
    ([1, 1], "bb"),
    ([0, 3], "abc"),     # out of range: pass-through, no error
    ([-4], "abc"),
    ((0, 1), "abc"),     # not a list: pass-through
])
def test_several_inputs_are_picked_whole(columns, picked):
    model = convert(LanePick(columns_indices_list=columns), THREE)
    outputs = [o.name for o in model.graph.output]
    assert [o[len("SELECTED_")] for o in outputs] == list(picked) and len(set(outputs)) == len(picked)
    assert sorted(n[2][0] for n in nodes(model)) == sorted(picked) and {n[0] for n in nodes(model)} == {"Identity"}


def test_inactive_with_several_inputs_copies_each():
    model = convert(LanePick(columns_indices_list=[2], activate_flag=False), THREE)
    assert [o.name for o in model.graph.output] == ["SELECTED_a", "SELECTED_b", "SELECTED_c"]
    assert output_types(model)["SELECTED_c"] == (TensorProto.FLOAT, [None, 2])


def test_the_gather_predicate_answers_like_python_and():
    class Op:
        def __init__(self, shape):
            self.inputs = [type("V", (), {"type": FloatTensorType(shape)})()]

    assert lanepick.handle_multi_feature_single_input(LanePick([1], activate_flag=0), Op([None, 3])) == 0
    assert lanepick.handle_multi_feature_single_input(LanePick(None), Op([None, 3])) is None
    assert lanepick.handle_multi_feature_single_input(LanePick([1]), Op([None, 1])) is False
    assert lanepick.handle_multi_feature_single_input(LanePick([1]), Op([None, None])) is True
