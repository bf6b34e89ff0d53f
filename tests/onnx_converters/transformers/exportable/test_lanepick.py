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
ONE_COLUMN = [("a", FloatTensorType([None, 1])), ("b", StringTensorType([None, 1])), ("c", FloatTensorType([None, 1]))]
ONE_COLUMN_X = np.array([[1.5, "x", 3.0], [2.5, "y", 4.0]], dtype=object)
ONE_COLUMN_FEEDS = {
    "a": ONE_COLUMN_X[:, :1].astype(np.float32), "b": ONE_COLUMN_X[:, 1:2], "c": ONE_COLUMN_X[:, 2:].astype(np.float32)
}


@pytest.mark.parametrize("columns, width", [
    ([4, 0, 0], 5), ([-1, 1], 5), ([1], None),
    ([0, 0], 1),                 # one column picked twice: two columns, as transform gives
    ((3, 1), 5), (np.array([2, 2]), 5),  # any sequence of positions
])
def test_one_input_is_gathered(columns, width):
    X = np.arange(10, dtype=np.float32).reshape(2, 5)[:, : width or 5]
    t = LanePick(columns_indices_list=columns).fit(X)
    model = convert(t, [("X", FloatTensorType([None, width]))])
    (out,) = [o.name for o in model.graph.output]
    assert nodes(model) == [("Gather", "", ["X", "columns_indices"], [out])]
    assert initializers(model) == {"columns_indices": (TensorProto.INT64, [len(columns)], list(columns))}
    assert output_types(model) == {out: (TensorProto.FLOAT, [None, len(columns)])}
    np.testing.assert_array_equal(run_model(model, {"X": X})[0], t.transform(X))


def test_a_position_past_one_input_fails_the_conversion():
    with pytest.raises(ValueError, match="LanePick has no column 5 among the 5 columns"):
        convert(LanePick(columns_indices_list=[0, 5]), [("X", FloatTensorType([None, 5]))])


def test_the_gather_asks_its_name_then_adds_the_indices_then_the_node():
    with recorded_calls() as calls:
        convert(LanePick(columns_indices_list=[4, 0, 0]), [("X", FloatTensorType([None, 5]))])
    assert calls[-3:-1] == [("name", "columns_indices"), ("init", "columns_indices", TensorProto.INT64, [3], [4, 0, 0])]
    assert calls[-1][:3] == ("node", "Gather", ["X", "columns_indices"]) and calls[-1][4]["axis"] == 1


@pytest.mark.parametrize("t", [
    LanePick(columns_indices_list=[]),
    LanePick(columns_indices_list=None),
    LanePick(columns_indices_list=[1], activate_flag=False),
])
def test_one_input_otherwise_passes_through(t):
    model = convert(t, [("X", FloatTensorType([None, 5]))])
    assert [n[0] for n in nodes(model)] == ["Identity"] and initializers(model) == {}
    assert list(output_types(model).values()) == [(TensorProto.FLOAT, [None, 5])]
    np.testing.assert_array_equal(run_model(model, {"X": X})[0], t.transform(X))


@pytest.mark.parametrize("columns, picked", [
    ([2, -3], "ca"),
    ([1, 1], "bb"),
    ((0, 1), "ab"),      # any sequence of positions
    (np.array([2, 0]), "ca"),
])
def test_several_one_column_inputs_are_picked_whole(columns, picked):
    t = LanePick(columns_indices_list=columns).fit(ONE_COLUMN_X)
    model = convert(t, ONE_COLUMN)
    outputs = [o.name for o in model.graph.output]
    assert [o[len("SELECTED_")] for o in outputs] == list(picked) and len(set(outputs)) == len(picked)
    assert sorted(n[2][0] for n in nodes(model)) == sorted(picked) and {n[0] for n in nodes(model)} == {"Identity"}
    got = run_model(model, ONE_COLUMN_FEEDS)
    assert [column.ravel().tolist() for column in got] == t.transform(ONE_COLUMN_X).T.tolist()


@pytest.mark.parametrize("inputs, columns, message", [
    (ONE_COLUMN, [0, 7], "LanePick has no column 7 among the 3 columns"),
    (ONE_COLUMN, [-4], "LanePick has no column -4 among the 3 columns"),
    (THREE, [2], "LanePick cannot export column 2: input 'c' holds 2 columns"),
    (THREE, [0, -1], "LanePick cannot export column -1: input 'c' holds 2 columns"),
    ([("a", FloatTensorType([None, None])), ("b", FloatTensorType([None, 1]))], [1],
     "input 'a' holds an open number of columns"),
    # any str names an input, one UTF-8 cannot encode too
    ([("w\ud800", FloatTensorType([None, 2])), ("b", FloatTensorType([None, 1]))], [0],
     "input 'w\ud800' holds 2 columns"),
])
def test_positions_that_are_not_whole_inputs_fail_the_conversion(inputs, columns, message):
    with pytest.raises(ValueError, match=message):
        convert(LanePick(columns_indices_list=columns), inputs)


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
    assert lanepick.handle_multi_feature_single_input(LanePick([1]), Op([None, 1])) is True
    assert lanepick.handle_multi_feature_single_input(LanePick((1,)), Op([None, None])) is True
    two = Op([None, 1])
    two.inputs = two.inputs * 2
    assert lanepick.handle_multi_feature_single_input(LanePick([1]), two) is False
