import logging
import random

import numpy as np
import pandas as pd
import pytest

from tabrix.utils.tablekit import TableKit

NUMERIC = ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16",
           "int32", "int64", "short", "long", "longlong", "float16", "float32", "float64"]


@pytest.mark.parametrize("word, expected", [
    ("numeric", NUMERIC),
    ("float", NUMERIC[14:]),
    ("int", NUMERIC[:14]),
    ("integer", NUMERIC[:14]),
    ("Numeric", ["Numeric"]),
    ("object", ["object"]),
])
def test_get_basic_types(word, expected):
    assert TableKit.get_basic_types(word) == expected


def test_basic_types_keep_an_unknown_word_itself():
    word = ("not", "a", "string")
    assert TableKit.get_basic_types(word)[0] is word


def test_every_call_returns_a_new_list():
    first, second = TableKit.NumericDataTypes(), TableKit.NumericDataTypes()
    first.append("x")
    assert first is not second and len(second) == 17


def test_replace_nan_and_inf():
    clean = pd.Series([1.0, 2.0])
    assert TableKit.replace_nan_and_inf(clean) is clean

    only_nan = pd.Series([np.nan, 1.0])
    replaced = TableKit.replace_nan_and_inf(only_nan)
    assert replaced is not only_nan and replaced.tolist() == [0.0, 1.0]
    assert np.isnan(only_nan[0])  # the caller's column is untouched

    both_infs = pd.Series([np.inf, -np.inf, 3.0])
    assert TableKit.replace_nan_and_inf(both_infs).tolist() == [0.0, 0.0, 3.0]


@pytest.mark.parametrize("frame, expected", [
    (pd.DataFrame(), True),
    (pd.DataFrame({"b": [True]}), False),
    (pd.DataFrame({"a": np.int64([1]), "b": np.float32([1]), "c": np.uint8([1])}), True),
    (pd.DataFrame({"s": ["x"]}), False),
    (pd.DataFrame({"d": pd.to_datetime(["2020-01-01"])}), False),
])
def test_all_feats_numeric(frame, expected):
    assert TableKit.all_feats_numeric(frame) is expected


def test_all_feats_numeric_logs_and_reraises_on_duplicate_columns(caplog):
    frame = pd.DataFrame([[1, 2]], columns=["a", "a"])
    with caplog.at_level(logging.DEBUG, logger="tabrix"), pytest.raises(AttributeError):
        TableKit.all_feats_numeric(frame)
    levels = [(r.levelno, r.msg) for r in caplog.records]
    assert levels[0] == (logging.ERROR, "")
    assert caplog.records[0].exc_info is not None
    assert levels[1][0] == logging.DEBUG and levels[1][1] is frame.columns
    assert levels[2][0] == logging.DEBUG and isinstance(levels[2][1], pd.DataFrame)


def test_get_unique_column_name_appends_digits_until_free():
    assert TableKit.get_unique_column_name("age", []) == "age"
    proposed = "age"
    assert TableKit.get_unique_column_name(proposed, {"b"}) is proposed

    random.seed(7)
    once = TableKit.get_unique_column_name("age", ["age"])
    assert once[:4] == "age-" and once[4:].isdigit() and len(once) == 5

    random.seed(7)
    first_digit = str(random.randint(0, 9))
    random.seed(7)
    twice = TableKit.get_unique_column_name("age", ["age", "age-" + first_digit])
    assert twice.startswith("age-" + first_digit + "-") and len(twice) == 7


def test_get_unique_column_name_accepts_any_iterable():
    assert TableKit.get_unique_column_name("a", iter(["b", "c"])) == "a"


def test_get_unique_column_name_fails_only_on_a_clash():
    assert TableKit.get_unique_column_name(5, []) == 5
    with pytest.raises(TypeError):
        TableKit.get_unique_column_name(5, [5])
