import logging
import re

import numpy as np
import pandas as pd
import pytest

from tabrix.corvane.transforms import fexcore

TK = fexcore.TableKit
INTS = ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32", "int64",
        "short", "long", "longlong"]
FLOATS = ["float16", "float32", "float64"]


def test_module_constants_and_logger():
    assert (fexcore.JSON_TYPE_TOKEN, fexcore.JSON_TYPE_FEATURE_VALUE, fexcore.JSON_TYPE_FUNCTION_VALUE,
            fexcore.JSON_FUNCTION_NAME_TOKEN, fexcore.JSON_PARAMETER_TOKEN) == (
        "type", "feature", "function", "functionName", "parameter")
    assert fexcore.logger is logging.getLogger("tabrix")


@pytest.mark.parametrize(
    "names, expected",
    [
        ([], []),
        (["float", "int8"], FLOATS + ["int8"]),
        (["int"], INTS),
        (["integer"], INTS),
        (["numeric", "float"], INTS + FLOATS + FLOATS),
        (["int64"], ["int64"]),
    ],
)
def test_resolve_basic_datatypes(names, expected):
    assert fexcore.resolve_basic_datatypes(names) == expected


def test_dtype_lists_are_new_each_call():
    a = TK.NumericDataTypes()
    a.clear()
    assert TK.NumericDataTypes() == INTS + FLOATS
    with pytest.raises(TypeError):
        fexcore.resolve_basic_datatypes(None)


@pytest.mark.parametrize("dtype", ["float64", "float32", "float16"])
@pytest.mark.parametrize("layout", ["contiguous", "strided", "fortran"])
def test_replace_nan_and_inf_in_place(dtype, layout):
    base = np.array([[1.0, np.nan], [np.inf, -np.inf], [2.0, 3.0]], dtype=dtype)
    if layout == "fortran":
        base = np.asfortranarray(base)
    col = base[:, 0] if layout == "strided" else base
    out = TK.replace_nan_and_inf(col)
    assert out is col and out.dtype == np.dtype(dtype)
    assert np.isfinite(base[:, 0]).all() and base[1, 0] == 0 and base[0, 0] == 1
    if layout != "strided":
        assert base.tolist() == [[1, 0], [0, 0], [2, 3]]


def test_replace_nan_and_inf_leaves_masked_entries_to_numpy():
    # Only the visible NaN/inf count; a NaN hidden under the mask stays in the data.
    col = np.ma.array([np.nan, 1.0, np.inf], mask=[True, False, False])
    assert TK.replace_nan_and_inf(col) is col
    assert np.isnan(col.data[0]) and col.data[1:].tolist() == [1.0, 0.0]
    assert col.mask.tolist() == [True, False, False]


def test_replace_nan_and_inf_other_dtypes():
    ints = np.array([1, 2, 3])
    assert TK.replace_nan_and_inf(ints) is ints and ints.tolist() == [1, 2, 3]
    clean = np.array([1.0, 2.0])
    clean.flags.writeable = False
    assert TK.replace_nan_and_inf(clean) is clean  # nothing to write, so read-only is fine
    with pytest.raises(TypeError):
        TK.replace_nan_and_inf(np.array(["a", None], dtype=object))


@pytest.mark.parametrize(
    "arr, expected",
    [
        (np.zeros((2, 3), dtype="float32"), True),
        (np.zeros((2, 3), dtype="int64"), True),
        (np.zeros((2, 3), dtype="uint8"), True),
        (np.zeros((2, 0)), True),
        (np.zeros((2, 3), dtype=object), False),
        (np.zeros((2, 3), dtype=bool), False),
    ],
)
def test_all_feats_numeric(arr, expected):
    assert TK.all_feats_numeric(arr) is expected


def test_all_feats_numeric_of_a_frame_fails():
    with pytest.raises(Exception):
        TK.all_feats_numeric(pd.DataFrame({"a": [1.0]}))


def test_get_unique_column_name():
    assert TK.get_unique_column_name("a", ["b"]) == "a"
    assert re.fullmatch(r"a-\d", TK.get_unique_column_name("a", ["a", "b"]))
    # Every one-digit suffix taken: the name must grow a second suffix.
    taken = ["a"] + [f"a-{d}" for d in range(10)]
    assert re.fullmatch(r"a-\d-\d", TK.get_unique_column_name("a", taken))


def test_json_descriptions():
    assert list(TK.get_json_for_name(3).items()) == [("featureName", "3"), ("type", "feature")]
    known = {"featureName": "x", "type": "feature"}
    out = TK.build_json_objects(["x", "y"], {"x": known})
    assert out[0] is known and out[1] == {"featureName": "y", "type": "feature"}
    with pytest.raises(AttributeError):
        TK.build_json_objects(["x"], None)
