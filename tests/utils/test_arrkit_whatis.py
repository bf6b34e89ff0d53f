import datetime
import fractions
import logging

import numpy as np
import pytest

from tabrix.utils import arrkit

pytestmark = pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")

M = arrkit.global_missing_values_reference_list


def obj(*values):
    return np.array(values, dtype=object)


@pytest.mark.parametrize("column, markers, kwargs, expected", [
    (np.array([1.0, 2.5, np.nan]), None, {}, ([], "float_num")),
    (obj("1", "2", "abc"), M, {}, (["abc"], "int_str")),
    (obj("1", "2", "abc", "def"), M, {}, ([], "char_str")),
    (obj("1", "2", "abc", "def"), M, {"use_dtype_str1_flag": False}, (["abc", "def"], "char_str")),
    (obj("1.5", "2", "~"), ["?"], {}, (["~"], "float_str")),
])
def test_worked_cases(column, markers, kwargs, expected):
    assert arrkit.numpy_whatis(column, markers, **kwargs) == expected


@pytest.mark.parametrize("texts, markers, kwargs", [
    (["1", "2", "abc"], M, {}),
    (["1", "2", "abc", "def"], M, {"use_dtype_str1_flag": False}),
    (["1.5", "2", "~"], ["?"], {}),
    (["?", "1", "2", "~", "~x"], M, {}),
    (["x", "-", "12", "3.5", "\u00e9t\u00e9"], ["?"], {"use_dtype_str1_flag": False}),
])
def test_fixed_width_texts_sniff_like_object_texts(texts, markers, kwargs):
    as_objects = arrkit.numpy_whatis(np.array(texts, dtype=object), markers, return_stats_flag=True, **kwargs)
    as_str = arrkit.numpy_whatis(np.array(texts, dtype=str), markers, return_stats_flag=True, **kwargs)
    assert as_str[:2] == as_objects[:2]
    for key in ["dtypes_cnt", "dtypes_weighted_cnt_dict", "weird_new_missing_values_list"]:
        assert as_str[2][key] == as_objects[2][key]


@pytest.mark.parametrize("stop, found", [(False, ["?", "-"]), (True, ["?"])])
def test_marker_search_may_stop_at_the_first_marker(stop, found):
    assert arrkit.numpy_whatis(obj("a", "-", "?", "b"), M, stop) == (found, "char_str")


@pytest.mark.parametrize("column, kwargs, expected", [
    # nulls without markers are neither values nor missing rows
    (np.array([np.nan, np.nan]), {}, ([], "Unknown")),
    (np.array([1.0, 2.5], dtype=np.float32), {}, ([], "float_num")),
    (np.array([1.0, 2.0], dtype=np.float16), {}, ([], "float_int_num")),
    (np.array([[1], [2], [3]]), {}, ([], "int_num")),
    # an int and an integral float do not resolve; the running class is that of the largest
    (obj(1, 2.0), {}, ([], "Unknown")),
    (obj(1, 2.0), {"use_dtype_str1_flag": False}, ([], "float_int_num")),
    (np.array([True, False]), {}, ([], "boolean")),
    (obj(True, False), {}, ([], "boolean")),
    (obj("12", "3.5"), {"use_dtype_str1_flag": False}, ([], "float_str")),
    (obj(datetime.date(2020, 1, 1), datetime.date(2021, 1, 1)), {}, ([], "date_datetime")),
    (np.array(["2020-01-01", "2021-01-01"], dtype="datetime64[ns]"), {}, ([], "date_datetime")),
    (np.array([1, 2], dtype="timedelta64[s]"), {}, ([], "date_datetime")),
    # an unrecognised kind is counted under the class before it: none here
    (obj(1 + 2j), {}, ([], "missing")),
    # an odd text before any typed value is plain text
    (obj("-", "a", "b"), {}, ([], "char_str")),
])
def test_type_classes(column, kwargs, expected):
    assert arrkit.numpy_whatis(column, **kwargs) == expected


def test_all_marker_column_is_missing_and_constant():
    missing, dtype_str, stats = arrkit.numpy_whatis(obj("?", "-", "?"), M, return_stats_flag=True)
    assert (missing, dtype_str) == (["?", "-"], "missing")
    assert stats["dtypes_cnt"]["missing"] == 3
    assert stats["constant_column_flag"] is True


@pytest.mark.parametrize("column, markers, constant, unique", [
    (obj("a", "a", "a"), M, True, False),
    (obj("a", "?", "a"), M, True, False),
    (obj("a", "b", "?"), M, False, True),     # unique among the non-missing rows
    (np.array([7.0]), None, True, True),
    (obj("?", "?"), M, True, True),           # no row left: constant, and 0 values in 0 rows
])
def test_constant_and_unique_flags(column, markers, constant, unique):
    _, _, stats = arrkit.numpy_whatis(column, markers, return_stats_flag=True)
    assert stats["constant_column_flag"] is constant
    assert stats["unique_values_column_flag"] is unique


def test_null_rows_without_markers_are_not_counted():
    _, _, stats = arrkit.numpy_whatis(np.array([np.nan, np.nan]), return_stats_flag=True)
    assert stats["dtypes_cnt"]["missing"] == 0
    assert stats["unique_values_column_flag"] is False
    assert stats["constant_column_flag"] is False


@pytest.mark.parametrize("column, dtype_str, counted_as, count, weighted", [
    (obj(fractions.Fraction(1, 2), fractions.Fraction(1, 2), fractions.Fraction(1, 3)),
     "missing", "missing", 2, 3),
    (obj(1.5, fractions.Fraction(7, 4), fractions.Fraction(7, 4)), "float_num", "float_num", 2, 3),
])
def test_unrecognised_values_take_the_class_before_them(column, dtype_str, counted_as, count, weighted):
    missing, found, stats = arrkit.numpy_whatis(column, return_stats_flag=True)
    assert (missing, found) == ([], dtype_str)
    assert stats["dtypes_cnt"][counted_as] == count
    assert stats["dtypes_weighted_cnt_dict"][counted_as] == weighted


def test_statistics_dictionary():
    column = obj("1", "2", "2", "abc", "?")
    missing, dtype_str, stats = arrkit.numpy_whatis(column, M, return_stats_flag=True)
    assert (missing, dtype_str) == (["?", "abc"], "int_str")
    assert list(stats) == [
        "dtype_str", "missing_values", "unique_values", "unique_values_counts", "missing_mask",
        "dtypes_cnt", "dtypes_weighted_cnt_dict", "weird_new_missing_values_list",
        "unique_values_column_flag", "constant_column_flag", "datetime_column_flag",
        "monotonic_column_flag", "contiguous_column_flag"]
    assert stats["dtype_str"] == "int_str"
    assert stats["missing_values"] is missing
    assert stats["unique_values"].tolist() == ["1", "2", "abc"]
    assert stats["unique_values_counts"].tolist() == [1, 2, 1]
    assert stats["missing_mask"].tolist() == [False, False, False, False, True]
    classes = ["missing", "char_str", "date_str", "date_datetime", "int_str", "float_str",
               "float_num", "float_int_num", "int_num", "boolean", "Unknown"]
    assert list(stats["dtypes_cnt"]) == classes
    assert list(stats["dtypes_weighted_cnt_dict"]) == classes
    nonzero = {k: v for k, v in stats["dtypes_cnt"].items() if v}
    assert nonzero == {"missing": 1, "char_str": 1, "int_str": 2}
    nonzero = {k: v for k, v in stats["dtypes_weighted_cnt_dict"].items() if v}
    assert nonzero == {"missing": 1, "char_str": 1, "int_str": 3}
    assert stats["weird_new_missing_values_list"] == []
    assert stats["unique_values_column_flag"] is False
    assert stats["constant_column_flag"] is False
    assert stats["datetime_column_flag"] is False
    assert stats["monotonic_column_flag"] is False
    assert stats["contiguous_column_flag"] is False


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("column, datetime_flag", [
    (obj("2020-01-01", "2021-06-30"), True),
    (obj("2020-01-01", "abc"), False),
    (np.array(["2020-01-01", "2021-06-30"]), False),  # a fixed-width str dtype is not converted
    (np.array([1.5, 2.5]), False),
])
def test_datetime_flag(column, datetime_flag):
    _, _, stats = arrkit.numpy_whatis(column, return_stats_flag=True)
    assert stats["datetime_column_flag"] is datetime_flag


def test_odd_marker_ends_the_scan():
    column = obj("?", "1", "2", "~", "~x")
    missing, dtype_str, stats = arrkit.numpy_whatis(column, M, return_stats_flag=True)
    assert (missing, dtype_str) == (["?", "~"], "int_str")
    assert stats["weird_new_missing_values_list"] == ["~"]
    # "~x" sorts after the marker and is never looked at
    assert stats["dtypes_cnt"]["char_str"] == 0
    assert stats["dtypes_cnt"]["int_str"] == 2


@pytest.mark.parametrize("markers", [["?"], ("?", "", "-", np.nan)])
def test_found_marker_does_not_leak_into_callers_markers(markers):
    before = list(markers)
    first = arrkit.numpy_whatis(obj("1", "2", "~"), markers)
    second = arrkit.numpy_whatis(obj("1", "2", "~"), markers)
    assert first == second == (["~"], "int_str")
    assert list(markers) == before


def test_shared_default_markers_accept_a_found_marker():
    assert arrkit.numpy_whatis(obj("1", "2", "~"), M) == (["~"], "int_str")
    assert len(M) == 4


# Texts where the int()/float() grammar is easy to get wrong.
TRICKY_TEXTS = [" 12 ", "1_000", "1__0", "1e5", "1.5e3", "inf", "-.5", "+7", "0x1A", "1.", ".",
                "nan", "NaN.", "1_000.5", "\u0661\u0662", "\u0661.\u0665", "12\xa0", "\u2003 3 ",
                "9" * 5000, "9" * 5000 + ".5"]


def _python_class(text):
    def parses(convert):
        try:
            convert(text)
            return True
        except ValueError:
            return False
    if parses(int) and "." not in text:
        return "int_str"
    if parses(float) and "." in text:
        return "float_str"
    return "char_str"


@pytest.mark.parametrize("text", TRICKY_TEXTS, ids=lambda t: repr(t[:12]))
@pytest.mark.parametrize("dtype", [object, str])
def test_text_classes_follow_int_and_float(text, dtype):
    column = np.array([text, text], dtype=dtype)
    assert arrkit.numpy_whatis(column) == ([], _python_class(text))


def test_rebinding_isint_changes_the_scan(monkeypatch):
    column = obj("1", "2")
    assert arrkit.numpy_whatis(column)[1] == "int_str"
    monkeypatch.setattr(arrkit, "isint", lambda value: False)
    assert arrkit.numpy_whatis(column)[1] == "char_str"


def test_rebinding_fcplus_changes_the_datetime_flag(monkeypatch):
    seen = []

    class Stub:
        @staticmethod
        def is_column_string_in_datetime_format(column):
            seen.append(list(column))
            return True

    monkeypatch.setattr(arrkit, "FCplus", Stub)
    _, _, stats = arrkit.numpy_whatis(obj("b", "a"), return_stats_flag=True)
    assert stats["datetime_column_flag"] is True
    assert seen == [["a", "b"]]


def test_datetime_test_sees_at_most_fifty_unique_values(monkeypatch):
    seen = []

    class Stub:
        @staticmethod
        def is_column_string_in_datetime_format(column):
            seen.append(len(column))
            return False

    monkeypatch.setattr(arrkit, "FCplus", Stub)
    arrkit.numpy_whatis(np.arange(80.0))
    assert seen == [50]


def test_debug_messages(caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"):
        arrkit.numpy_whatis(np.array(["a", "b"]), debug=True)
    messages = [r.msg for r in caplog.records if str(r.msg).startswith("numpy_whatis()")]
    prefixes = [
        "numpy_whatis(): Starting. Column: ['a' 'b']\n\n",
        "numpy_whatis():Start finding dtype on2 rows",
        "numpy_whatis():Ending finding dtype on2 rows\nelapsed_time: numpy_isin_elapsed_end(s): ",
        "numpy_whatis():Starting checking datetime property  on2 rows",
        "numpy_whatis():Ending checking datetime property  on2 rows\nelapsed_time(s): ",
        "numpy_whatis():Starting checking monotonic property  on 2 rows",
        "numpy_whatis():Ending checking monotonic property on 2 rows\nelapsed_time(s): ",
        "numpy_whatis():Starting checking contiguous property  on 2 rows",
        "numpy_whatis():Ending checking contiguous property on 2 rows\nelapsed_time(s): ",
        "numpy_whatis():Ending_\nelapsed_time(s): ",
    ]
    assert len(messages) == len(prefixes)
    for message, prefix in zip(messages, prefixes):
        assert message.startswith(prefix)
        tail = message[len(prefix):]
        if tail:
            float(tail)


def test_quiet_without_debug(caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"):
        arrkit.numpy_whatis(np.array(["a", "b"]))
    assert not [r for r in caplog.records if str(r.msg).startswith("numpy_whatis()")]


def test_column_without_rows_fails_in_flattening():
    with pytest.raises(IndexError):
        arrkit.numpy_whatis(np.array([], dtype=object))
