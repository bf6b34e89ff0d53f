import logging

import numpy as np
import pytest

from tabrix.utils import arrkit

M = arrkit.global_missing_values_reference_list


def test_markers_hold_numpys_own_nan():
    assert isinstance(M, tuple)
    assert M[:3] == ("?", "", "-")
    assert M[3] is np.nan
    assert "" in M and np.nan in M
    assert float("nan") not in M  # any other NaN object compares unequal


def test_module_namespace():
    import collections
    import hashlib
    import traceback

    import pandas as pd
    import six

    from tabrix.utils import colprobe

    assert arrkit.np is np and arrkit.pd is pd and arrkit.six is six
    assert arrkit.FC is colprobe
    assert arrkit.Counter is collections.Counter
    assert arrkit.hashlib is hashlib and arrkit.traceback is traceback
    assert arrkit.logger is logging.getLogger("tabrix")
    assert arrkit.AlphaNumeric == (int | float | str)


@pytest.mark.parametrize("name, annotations", [
    ("numpy_truthnum", {"X": "np.array", "missing_values_reference_list": "list"}),
    ("get_unique_values", {"y": "np.ndarray"}),
])
def test_annotations_are_kept_as_texts(name, annotations):
    assert getattr(arrkit, name).__annotations__ == annotations


@pytest.mark.parametrize("variable, default, expected", [
    (None, [1], [1]),
    (0, 5, 0),
    (None, None, None),
    ("", "x", ""),
    (False, True, False),
])
def test_set_value_or_default(variable, default, expected):
    assert arrkit.setValueOrDefault(variable, default) == expected


def test_set_value_or_default_returns_the_object_itself():
    value = []
    assert arrkit.setValueOrDefault(value, [1]) is value


@pytest.mark.parametrize("exception_type, raised", [
    ("Exception", Exception),
    ("FileNotFoundError", FileNotFoundError),
    ("ValueError", ValueError),
    ("TypeError", TypeError),
    ("KeyError", Exception),
    ("valueerror", Exception),
    (TypeError, Exception),
])
def test_raise_picks_the_class_by_exact_name(exception_type, raised):
    with pytest.raises(Exception) as info:
        arrkit.Velt_raise_exception("boom", exception_type=exception_type, logger_error_flag=False)
    assert type(info.value) is raised
    assert info.value.args == ("boom",)


def test_raise_default_message_is_logged(caplog):
    with caplog.at_level(logging.ERROR, logger="tabrix"):
        with pytest.raises(Exception) as info:
            arrkit.Velt_raise_exception()
    assert type(info.value) is Exception
    assert info.value.args == ("Exception raised!\n",)
    assert [(r.name, r.levelno, r.msg) for r in caplog.records] == [("tabrix", logging.ERROR, "Exception raised!\n")]


def test_raise_without_logging(caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"):
        with pytest.raises(TypeError, match="^bad type$"):
            arrkit.Velt_raise_exception(error_message="bad type", exception_type="TypeError", logger_error_flag=False)
    assert caplog.records == []


def test_raise_appends_the_traceback_of_a_given_exception(caplog):
    try:
        1 / 0
    except ZeroDivisionError as caught:
        error = caught
    with caplog.at_level(logging.ERROR, logger="tabrix"):
        with pytest.raises(Exception) as info:
            arrkit.Velt_raise_exception("context: ", exception_obj=error, exception_trace_flag=True)
    message = info.value.args[0]
    assert message.startswith("context: Traceback (most recent call last):\n")
    assert message.endswith("ZeroDivisionError: division by zero\n\nExiting ...")
    assert caplog.records[0].msg == message


def test_raise_ignores_the_trace_flag_without_an_exception():
    with pytest.raises(Exception) as info:
        arrkit.Velt_raise_exception("plain", exception_trace_flag=True, logger_error_flag=False)
    assert info.value.args == ("plain",)


def test_raise_with_a_non_text_message_and_a_traceback_fails_before_logging(caplog):
    with caplog.at_level(logging.ERROR, logger="tabrix"):
        with pytest.raises(TypeError):
            arrkit.Velt_raise_exception(5, exception_obj=ValueError("x"), exception_trace_flag=True)
    assert caplog.records == []


def test_functions_reach_each_other_through_the_module(monkeypatch):
    column = np.array(["1.5", "2", "x"], dtype=object)
    monkeypatch.setattr(arrkit, "isfloat", lambda value: value == "2")
    np.testing.assert_array_equal(arrkit.numpy_numparse(column), [np.nan, 2.0, np.nan])
    monkeypatch.setattr(arrkit, "indicator_mask", lambda reference, l: np.ones(len(l), dtype=bool))
    assert arrkit.numpy_isin(column, ["nothing"]).all()
