"""The custom kernels, run as onnxruntime runs them: one node per graph."""
import hashlib
import inspect
import logging
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from onnx import TensorProto
from onnxruntime_extensions._ocos import Opdef

from tabrix.onnx_converters import nodecraft
from tests.onnx_converters.ortrun import run_node, texts

FLOAT, DOUBLE, STRING = TensorProto.FLOAT, TensorProto.DOUBLE, TensorProto.STRING
nan = np.nan


def md5_number(text):
    return float(int(hashlib.md5(text.encode("utf-8")).hexdigest(), 16))


def test_the_op_types_are_registered_in_order():
    ours = [d.op_type for d in Opdef._odlist.values() if getattr(d.body, "__module__", "") == nodecraft.__name__]
    assert ours == [
        "RemoveWhitespaces", "CompressToHash", "ReplaceFloatValues", "NumParse", "PermuteNumericArrays",
        "ApplyDateAggregations", "CustomFreeMapGroupByMapping_float64", "CustomFreeMapGroupByMapping_float32",
        "CustomMarginCreation_32", "CustomMarginCreation_64", "ReplaceDoubleValues",
    ]
    # The twice-defined kernels: the module name keeps the second definition.
    assert nodecraft.op_freemap_fun_mapping.op_type == "CustomFreeMapGroupByMapping_float32"
    assert nodecraft.op_gbn_multi_create_margin.op_type == "CustomMarginCreation_64"


SIGNATURES = {
    "RemoveWhitespaces": "op_remove_whitespaces(X: 'np.ndarray[str]', misslist: 'np.ndarray[str]') -> 'np.ndarray[str]'",
    "CompressToHash": "op_compress_to_hash(X: 'np.ndarray[str]', misslist: 'np.ndarray[str]')"
                      " -> 'np.ndarray[np.float64]'",
    "ReplaceFloatValues": "op_replace_missing_values_num(X: 'np.ndarray[np.float32]',"
                          " reference_values_list: 'np.ndarray[float]', **kwargs: 'float | str') -> 'np.ndarray[float]'",
    "NumParse": "op_numparse(X: 'np.ndarray[str]', missing_values_reference_list: 'np.ndarray[str]')"
                " -> 'np.ndarray[float]'",
    "PermuteNumericArrays": "op_permute_array_num(X: 'np.ndarray[float]', permutation_indices: 'np.ndarray[np.int64]',"
                            " **kwargs: 'int') -> 'np.ndarray[float]'",
    "ApplyDateAggregations": "op_apply_date_aggregations(X: 'np.ndarray[str]', options: 'np.ndarray[str]',"
                             " **kwargs: 'str') -> 'np.ndarray[np.float64]'",
    "CustomFreeMapGroupByMapping_float64": "op_freemap_fun_mapping(X: 'np.ndarray', aggs: 'np.ndarray') -> 'np.ndarray'",
    "CustomFreeMapGroupByMapping_float32": "op_freemap_fun_mapping(X: 'np.ndarray', aggs: 'np.ndarray') -> 'np.ndarray'",
    "CustomMarginCreation_32": "op_gbn_multi_create_margin(X: 'np.ndarray', base_score: 'np.float64',"
                               " n_classes: 'int') -> 'np.ndarray'",
    "CustomMarginCreation_64": "op_gbn_multi_create_margin(X: 'np.ndarray', base_score: 'np.float64',"
                               " n_classes: 'int') -> 'np.ndarray'",
    "ReplaceDoubleValues": "op_replace_double_values(X: 'np.ndarray[np.float64]',"
                           " reference_values_list: 'np.ndarray[np.float64]', filling_values: 'np.ndarray[np.float64]',"
                           " **kwargs: 'str') -> 'np.ndarray[np.float64]'",
}


def test_kernels_take_their_parameters_with_text_annotations():
    bodies = {d.op_type: d.body for d in Opdef._odlist.values() if d.op_type in SIGNATURES}
    assert {op: f"{b.__name__}{inspect.signature(b)}" for op, b in bodies.items()} == SIGNATURES


def test_remove_whitespaces_keeps_markers_and_alphanumeric_texts():
    X = texts([["a b", "é  ü"], ["ab", "?"], ["?", "-"], ["x-y z", " tab\tbed "]])
    Y = run_node("RemoveWhitespaces", [("X", X), ("misslist", texts(["?", "-"]))], STRING)
    assert Y.tolist() == [["ab", "éü"], ["ab", "?"], ["?", "-"], ["x-yz", "tabbed"]]


def test_compress_to_hash_gives_the_digest_as_a_float64_and_nan_for_markers():
    X = texts([["abc", "?"], ["déjà vu", "abc"]])
    Y = run_node("CompressToHash", [("X", X), ("misslist", texts(["?"]))], DOUBLE)
    assert Y.dtype == np.float64 and Y.shape == (2, 2)
    np.testing.assert_array_equal(Y, [[md5_number("abc"), nan], [md5_number("déjà vu"), md5_number("abc")]])


@pytest.mark.parametrize("cells", [
    ["abc", "?", "déjà vu", "", "日本語", "a\tb", "🙂"],
    ["x\x00", "?", "y"],            # numpy's text form drops a trailing NUL
    ["\ud800", "ok", "?"],          # a lone surrogate cannot be encoded
    [1.5, "?", None],                # not texts: numpy's text form of each
])
def test_compress_to_hash_equals_the_column_function(cells):
    from tabrix.utils import arrkit

    X = np.array(cells * 2, dtype=object).reshape(2, -1)
    markers = texts(["?", "日本語"])

    def by_columns():
        Y = np.empty(X.shape)
        for j in range(X.shape[1]):
            Y[:, j] = arrkit.compress_str_column(X[:, j], markers.tolist(), "hash")
        return Y

    try:
        expected = by_columns()
    except UnicodeEncodeError:
        expected = np.full(X.shape, nan)  # the guard's answer
    np.testing.assert_array_equal(nodecraft.op_compress_to_hash(X, markers), expected)


def test_compress_to_hash_goes_through_a_rebound_column_function(monkeypatch):
    monkeypatch.setattr(nodecraft, "compress_str_column", lambda X, misslist, kind: np.full(len(X), 7.0))
    np.testing.assert_array_equal(nodecraft.op_compress_to_hash(texts([["a", "b"]]), texts([])), [[7.0, 7.0]])


@pytest.mark.parametrize(
    "X, table, filling, invert, expected",
    [
        # unknown values replaced, NaN counts as unknown
        ([[1, 5], [3, nan]], [1, 5], -1.0, "True", [[1, 5], [-1, -1]]),
        # ... unless the table knows NaN
        ([[1, 5], [3, nan]], [1, nan], -1.0, "True", [[1, -1], [-1, nan]]),
        # "False" means no inversion: the known values are replaced
        ([[1, 5], [3, nan]], [1, 5], -1.0, "False", [[-1, -1], [3, nan]]),
        ([[1, 5], [3, nan]], [1, nan], 0.0, "0", [[0, 5], [3, 0]]),
        # per-column tables: 7 is known only in column 1, 1 only in column 0;
        # the padding (a row's own last value) changes nothing
        ([[1, 7], [7, 1], [2, 7]], [[1, 2, 2], [7, 7, 7]], -1.0, "True", [[1, 7], [-1, -1], [2, 7]]),
    ],
)
def test_replace_float_values(X, table, filling, invert, expected):
    Y = run_node(
        "ReplaceFloatValues",
        [("X", np.array(X, np.float32)), ("reference_values_list", np.array(table, np.float32))],
        FLOAT, filling_values=filling, invert_flag=invert,
    )
    assert Y.dtype == np.float32
    np.testing.assert_array_equal(Y, np.array(expected, np.float32))


# Values that float32 cannot tell apart from 1.0, 0.0 and inf: the double form compares them as they are.
NEAR = [[1e300, 1.00000001], [1.0, nan], [1e-310, 0.0]]


@pytest.mark.parametrize("table, fill, invert, expected", [
    # a flat table that knows NaN: NaN stays, and 1.00000001 and 0.0 are not 1.0 and 1e-310
    ([1e300, 1.0, 1e-310, nan], np.array(1e300), "True",
     [[1e300, 1e300], [1.0, nan], [1e-310, 1e300]]),
    # without NaN in the table, NaN is filled; the filling value may come as a one-value vector
    ([1e300, 1.0, 1e-310], np.array([1e300]), "True",
     [[1e300, 1e300], [1.0, 1e300], [1e-310, 1e300]]),
    # per column: 1.0 and NaN are known in column 1 only
    ([[1e300, 1e-310, 1e-310], [1.00000001, 1.0, nan]], np.array(-1.0), "True",
     [[1e300, 1.00000001], [-1, nan], [1e-310, -1]]),
    # inversion off: the known values are replaced
    ([1.0, nan], np.array(1e300), "", [[1e300, 1.00000001], [1e300, 1e300], [1e-310, 0.0]]),
])
def test_replace_double_values_compares_and_fills_in_double(table, fill, invert, expected):
    Y = run_node(
        "ReplaceDoubleValues",
        [("X", np.array(NEAR)), ("reference_values_list", np.array(table)), ("filling_values", fill)],
        DOUBLE, invert_flag=invert,
    )
    assert Y.dtype == np.float64
    np.testing.assert_array_equal(Y, expected)


def test_replace_float_values_called_without_flags():
    X = np.array([[1, 5], [3, nan]], np.float32)
    Y = nodecraft.op_replace_missing_values_num(X, np.array([1, 5], np.float32))
    assert Y.dtype == np.float32
    np.testing.assert_array_equal(Y, [[nan, nan], [3, nan]])


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_replace_values_through_a_rebound_function_still_compares_per_column(monkeypatch, dtype):
    calls = []

    def spy(X, **kwargs):
        calls.append((kwargs["reference_values_list"], float(kwargs["filling_values"])))
        return original(X, **kwargs)

    original = nodecraft.numpy_replace_values
    monkeypatch.setattr(nodecraft, "numpy_replace_values", spy)
    X = np.array([[1, 7], [7, 1]], dtype)
    table = np.array([[1, 1], [7, 7]], dtype)
    if dtype == np.float32:
        Y = nodecraft.op_replace_missing_values_num(X, table, filling_values=-1.0, invert_flag="True")
    else:
        Y = nodecraft.op_replace_double_values(X, table, np.array(-1.0), invert_flag="True")
    assert calls == [([[1.0, 1.0], [7.0, 7.0]], -1.0)]
    assert Y.dtype == dtype
    np.testing.assert_array_equal(Y, [[1, 7], [-1, -1]])


def test_numparse():
    X = texts([["1.5", " -2e3 "], ["?", "inf"], ["abc", ""]])
    Y = run_node("NumParse", [("X", X), ("missing_values_reference_list", texts(["?"]))], FLOAT)
    assert Y.dtype == np.float32
    np.testing.assert_array_equal(Y, np.array([[1.5, -2000], [nan, np.inf], [nan, nan]], np.float32))


@pytest.mark.parametrize(
    "indices, axis, expected",
    [
        ([2, 0, 1], None, [[1, 2, 0], [4, 5, 3]]),  # input column i moves to position p[i]
        ([1, 0], 1, [[3, 4, 5], [0, 1, 2]]),
        ([2, 0, 1], 5, [[0, 1, 2], [3, 4, 5]]),
        ([1, 0], None, [[1, 0], [4, 3]]),  # column 2 dropped
        ([], None, [[0, 1, 2], [3, 4, 5]]),
    ],
)
def test_permute_numeric_arrays(indices, axis, expected):
    X = np.arange(6, dtype=np.float32).reshape(2, 3)
    inputs = [("X", X), ("permutation_indices", np.array(indices, np.int64))]
    Y = run_node("PermuteNumericArrays", inputs, FLOAT, axis=0 if axis is None else axis)
    np.testing.assert_array_equal(Y, expected)
    if axis is None:  # the attribute's default when called directly
        np.testing.assert_array_equal(nodecraft.op_permute_array_num(X, np.array(indices, np.int64)), expected)


DATES = texts([["2021-03-04 05:06:07", "1999-12-31 23:59:58"], ["2020-02-29 00:00:00", "2001-01-01 12:00:00"]])


def test_apply_date_aggregations_year():
    Y = run_node("ApplyDateAggregations", [("X", DATES), ("options", texts(["Year"]))], DOUBLE,
                 one_timestamp_type_flag="True", float32_processing_flag="True")
    assert Y.dtype == np.float64
    np.testing.assert_array_equal(Y, [[2021, 1999], [2020, 2001]])


@pytest.mark.parametrize("one_timestamp, per_column", [("True", 10), ("", 14), ("False", 14), ("1", 10)])
def test_apply_date_aggregations_all(one_timestamp, per_column):
    Y = run_node("ApplyDateAggregations", [("X", DATES), ("options", texts(["all"]))], DOUBLE,
                 one_timestamp_type_flag=one_timestamp, float32_processing_flag="True")
    assert Y.shape == (2, 2 * per_column)
    # Timestamps ("Datetime", the first part) have no float form: NaN, the other parts stay.
    assert np.isnan(Y[:, :2]).all() == (per_column == 14)
    assert np.isfinite(Y[:, 2:]).all()


def test_apply_date_aggregations_without_a_valid_option_answers_nan():
    Y = run_node("ApplyDateAggregations", [("X", DATES), ("options", texts(["Nope"]))], DOUBLE,
                 one_timestamp_type_flag="True", float32_processing_flag="True")
    assert Y.shape == (2, 2) and np.isnan(Y).all()


AGGS = [[1, 10], [3, 30], [5, 50]]


@pytest.mark.parametrize("op_type, dtype, element", [
    ("CustomFreeMapGroupByMapping_float64", np.float64, DOUBLE),
    ("CustomFreeMapGroupByMapping_float32", np.float32, FLOAT),
])
def test_group_by_mapping(op_type, dtype, element, caplog):
    X = np.array([[1, 3], [5, 1], [3, 5]], dtype)
    Y = run_node(op_type, [("X", X), ("aggs", np.array(AGGS, dtype))], element)
    assert Y.dtype == dtype
    np.testing.assert_array_equal(Y, [[10, 30], [50, 10], [30, 50]])
    # Values that are no key (between keys, below, above, NaN) have no aggregate. A served graph meets
    # them batch after batch: nothing is logged.
    X = np.array([2, 4.5, 0, 6, nan, 1], dtype)
    with caplog.at_level(logging.DEBUG, logger="tabrix"):
        Y = run_node(op_type, [("X", X), ("aggs", np.array(AGGS, dtype))], element)
    np.testing.assert_array_equal(Y, [nan, nan, nan, nan, nan, 10])
    assert caplog.records == []
    # NaN finds the group of the missing keys, where the table has one.
    X = np.array([nan, 3, 2, nan], dtype)
    Y = run_node(op_type, [("X", X), ("aggs", np.array(AGGS + [[nan, 70], [nan, 80]], dtype))], element)
    np.testing.assert_array_equal(Y, [70, 30, nan, 70])
    # A thousand keys: -0.0 finds the key 0.0, and a value between two keys still finds none.
    keys = np.arange(-500, 500, dtype=dtype) * 0.5
    X = np.array([-0.0, 0.0, -250, 249.5, 0.25], dtype)
    Y = run_node(op_type, [("X", X), ("aggs", np.stack([keys, 2 * keys + 1], axis=1))], element)
    np.testing.assert_array_equal(Y, [1, 1, -499, 500, nan])


@pytest.mark.parametrize("op_type, dtype, element, base_score, n_classes, row", [
    ("CustomMarginCreation_32", np.float32, FLOAT, [0.5], 1, [0.5]),
    ("CustomMarginCreation_64", np.float64, DOUBLE, [0.1, 0.2, 0.7], 3, [0.1, 0.2, 0.7]),
    ("CustomMarginCreation_64", np.float64, DOUBLE, [0.25], 2, [0.25, 0.25]),
])
def test_margin_creation(op_type, dtype, element, base_score, n_classes, row):
    X = np.zeros((4, 7), dtype)
    inputs = [("X", X), ("base_score", np.array(base_score, dtype)), ("n_classes", np.array([n_classes], np.int64))]
    Y = run_node(op_type, inputs, element)
    assert Y.dtype == dtype and Y.shape == (4, n_classes)
    np.testing.assert_array_equal(Y, np.tile(np.array(row, dtype), (4, 1)))


CHILD = textwrap.dedent("""
    import numpy as np
    from onnx import TensorProto
    from tests.onnx_converters.ortrun import run_node, texts
    # one-dimensional texts: the kernels read a second dimension
    print(run_node("NumParse", [("X", texts(["1", "2"])), ("missing_values_reference_list", texts(["?"]))],
                   TensorProto.FLOAT).tolist())
    base = np.array([0.1, 0.2], np.float32)  # cannot fill rows of 3 classes
    print(run_node("CustomMarginCreation_32", [("X", np.zeros((2, 1), np.float32)), ("base_score", base),
                   ("n_classes", np.array([3], np.int64))], TensorProto.FLOAT).tolist())
    print(run_node("RemoveWhitespaces", [("X", texts(["a b"])), ("misslist", texts([]))], TensorProto.STRING).tolist())
""")


def test_a_failing_kernel_answers_nan_and_logs_instead_of_ending_the_process():
    done = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:3] == ["[nan, nan]", "[[nan, nan, nan], [nan, nan, nan]]", "['nan']"]
    assert "NumParse cannot compute its output (IndexError" in done.stderr
    assert "CustomMarginCreation_32 cannot compute its output (ValueError" in done.stderr
