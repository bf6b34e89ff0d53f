"""Wringer exported: one custom node per string column, Identity for the rest."""
import hashlib

import numpy as np
import pytest
from onnx import TensorProto
from skl2onnx.common.data_types import FloatTensorType, StringTensorType

from tabrix.onnx_converters.transformers.exportable import wringer  # noqa: F401  (registers the converter)
from tabrix.transformers.exportable import Wringer
from tests.onnx_converters.ortrun import (assert_listed_refusal, convert, initializers, nodes, output_types,
                                          recorded_calls, run_model)

X = np.array(
    [["a b", "1.5", "x  y"], ["?", "2", "c d"], ["ab", "-", "?"], ["déjà vu", "3", "-"]], dtype=object
)
MARKERS = [["?", "-"], [], ["?"]]
TYPES = ["char_str", "float_num", "char_str"]


def columns_as_inputs(X):
    return [(f"c{j}", StringTensorType([None, 1])) for j in range(X.shape[1])]


def run(model, X):
    return run_model(model, {f"c{j}": X[:, j : j + 1] for j in range(X.shape[1])})


def assert_gives_python(model, w):
    expected = w.transform(X)
    for j, got in enumerate(run(model, X)):
        # Values and their Python types as the transform gives them (NaN compared as NaN).
        assert [(type(v), v if v == v else "nan") for v in got.ravel().tolist()] == [
            (type(v), v if v == v else "nan") for v in expected[:, j].tolist()]


@pytest.mark.parametrize("compress_type, node, element", [
    ("string", "RemoveWhitespaces", TensorProto.STRING),
    ("hash", "CompressToHash", TensorProto.DOUBLE),
])
def test_compressed_columns_match_the_python_transform(compress_type, node, element):
    w = Wringer(dtypes_list=TYPES, misslist_list=MARKERS, compress_type=compress_type).fit(X)
    model = convert(w, columns_as_inputs(X))
    assert sorted(nodes(model)) == sorted([
        (node, "ai.onnx.contrib", ["c0", "misslist_0"], ["CS_c0"]),
        ("Identity", "", ["c1"], ["CS_c1"]),
        (node, "ai.onnx.contrib", ["c2", "misslist_2"], ["CS_c2"]),
    ])
    assert initializers(model) == {
        "misslist_0": (TensorProto.STRING, [2], ["?", "-"]),
        "misslist_2": (TensorProto.STRING, [1], ["?"]),
    }
    assert output_types(model) == {
        "CS_c0": (element, [None, 1]), "CS_c1": (TensorProto.STRING, [None, 1]), "CS_c2": (element, [None, 1])
    }
    assert_gives_python(model, w)


# None takes the shared text markers ("?" among them) for every column, in Python and in the graph.
@pytest.mark.parametrize("compress_type", ["string", "hash"])
def test_markers_left_at_none_are_the_shared_text_markers(compress_type):
    w = Wringer(dtypes_list=TYPES, compress_type=compress_type).fit(X)
    assert_gives_python(convert(w, columns_as_inputs(X)), w)


@pytest.mark.parametrize("compress_type, node", [("string", "RemoveWhitespaces"), ("hash", "CompressToHash")])
def test_each_column_asks_its_name_then_adds_its_markers_then_its_node(compress_type, node):
    # Equal marker lists still give each compressed column its own initializer.
    w = Wringer(dtypes_list=TYPES, misslist_list=[["?"], [], ["?"]], compress_type=compress_type).fit(X)
    with recorded_calls() as calls:
        convert(w, columns_as_inputs(X))
    custom = {"op_domain": "ai.onnx.contrib", "op_version": 1}
    assert calls[-7:] == [
        ("name", "misslist_0"), ("init", "misslist_0", TensorProto.STRING, [1], ["?"]),
        ("node", node, ["c0", "misslist_0"], ["CS_c0"], custom),
        ("node", "Identity", ["c1"], ["CS_c1"], {}),
        ("name", "misslist_2"), ("init", "misslist_2", TensorProto.STRING, [1], ["?"]),
        ("node", node, ["c2", "misslist_2"], ["CS_c2"], custom),
    ]


def test_hashes_are_md5_numbers():
    w = Wringer(dtypes_list=["char_str"], misslist_list=[["?"]], compress_type="hash").fit(X[:, :1])
    got = run(convert(w, columns_as_inputs(X[:, :1])), X[:, :1])[0].ravel()
    digest = float(int(hashlib.md5("déjà vu".encode()).hexdigest(), 16))
    assert got[3] == digest and np.isnan(got[1])


def test_inactive_copies_every_input_without_reading_the_column_types():
    w = Wringer(dtypes_list=None, activate_flag=False).fit(X)
    types = [("c0", StringTensorType([None, 1])), ("c1", FloatTensorType([None, 2])), ("c2", StringTensorType([None, 1]))]
    model = convert(w, types)
    assert [n[0] for n in nodes(model)] == ["Identity"] * 3
    assert initializers(model) == {}
    assert output_types(model) == {
        "CS_c0": (TensorProto.STRING, [None, 1]), "CS_c1": (TensorProto.FLOAT, [None, 2]),
        "CS_c2": (TensorProto.STRING, [None, 1]),
    }


def test_an_empty_marker_list_is_still_the_second_input():
    w = Wringer(dtypes_list=["char_str"], misslist_list=[[]]).fit(X[:, :1])
    model = convert(w, columns_as_inputs(X[:, :1]))
    assert initializers(model) == {"misslist_0": (TensorProto.STRING, [0], [])}
    assert nodes(model) == [("RemoveWhitespaces", "ai.onnx.contrib", ["c0", "misslist_0"], ["CS_c0"])]
    assert run(model, X[:, :1])[0].ravel().tolist() == ["ab", "?", "ab", "déjàvu"]


# an unfitted Wringer's lists, which it holds for the columns a fit does not count
@pytest.mark.parametrize("types, markers, short", [(["char_str"], [["?"], []], "dtypes_list"),
                                                   (["char_str"] * 2, [["?"]], "misslist_list")],
                         ids=["types", "markers"])
def test_lists_of_another_width_fail_the_conversion_as_they_fail_python(types, markers, short):
    w = Wringer(dtypes_list=types, misslist_list=markers)
    with pytest.raises(ValueError, match=f"^{short} has 1 entries for 2 columns$"):
        w.transform(X[:, :2])
    with pytest.raises(ValueError) as refused:
        convert(w, columns_as_inputs(X[:, :2]))
    assert str(refused.value) == f"Wringer's {short} has 1 entries for 2 columns"
    assert_listed_refusal(refused.value, [w], X.dtype, columns_as_inputs(X[:, :2]))


@pytest.mark.parametrize("types, compress_type, element", [
    (["float_num", "char_str", "char_str"], "string", TensorProto.STRING),
    (["char_str", "char_str", "char_str"], "hash", TensorProto.DOUBLE),
    (["float_num", "float_num", "float_num"], "hash", TensorProto.STRING),
    (None, "hash", TensorProto.STRING),
])
def test_each_column_of_one_wide_input_has_its_own_setting(types, compress_type, element):
    w = Wringer(dtypes_list=types, misslist_list=MARKERS, compress_type=compress_type).fit(X)
    model = convert(w, [("X", StringTensorType([None, 3]))])
    assert output_types(model) == {"CS_X": (element, [None, 3])}
    got = run_model(model, {"X": X})[0]
    expected = w.transform(X)
    assert [[v if v == v else "nan" for v in row] for row in got.tolist()] == [
        [v if v == v else "nan" for v in row] for row in expected.tolist()]
    if types and "float_num" in types and "char_str" in types:
        # Column 0 kept, columns 1 and 2 compressed with their own markers.
        assert sorted(n[2][1] for n in nodes(model) if n[1] == "ai.onnx.contrib") == ["misslist_1", "misslist_2"]


@pytest.mark.parametrize("inputs, types, compress_type, message", [
    ([("X", StringTensorType([None, 3]))], ["float_num", "char_str", "char_str"], "hash",
     "Wringer cannot hash some columns of input 'X' and keep the others"),
    ([("X", FloatTensorType([None, 1]))], ["char_str"], "string",
     "Wringer compresses texts: input 'X' has columns marked \"char_str\" but holds a FloatTensorType"),
    ([("X", StringTensorType([None, None])), ("Y", StringTensorType([None, 1]))], ["char_str"] * 3, "string",
     "Wringer cannot place the columns of input 'X': its number of columns is open"),
])
def test_what_cannot_be_compressed_fails_the_conversion(inputs, types, compress_type, message):
    w = Wringer(dtypes_list=types, misslist_list=MARKERS[:len(types)], compress_type=compress_type)
    with pytest.raises(ValueError, match=message):
        convert(w, inputs)
