import datetime

import numpy as np
import pandas as pd
import pytest

from tabrix.transformers.date_time import clockparts as cp
from tabrix.transformers.small_data_lanesplit import SmallDataLaneSplit

from .gaps import MISSING_KINDS, has_pd_na

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

ALL_CLASSES = [
    "DayExtractTransformer", "HourExtractTransformer", "DayOfWeekExtractTransformer",
    "DayOfYearExtractTransformer", "WeekExtractTransformer", "MonthExtractTransformer",
    "YearExtractTransformer", "SecondExtractTransformer", "MinuteExtractTransformer",
    "DateToFloatTimestampTransformer", "DateToTimestampTransformer", "TimestampExtractTransformer",
    "FloatTimestampExtractTransformer", "DatetimeExtractTransformer", "FloatTimestampExtractTransformer32",
]


def part(name, column):
    """The new column that class `name` appends for a one-column object array."""
    X = np.array(column, dtype=object).reshape(-1, 1)
    out = getattr(cp, name)(cols_to_be_transformed=[0], delete_source_columns=True).fit_transform(X)
    assert out.shape == (len(column), 1)
    return list(out[:, 0])


@pytest.mark.parametrize("name, date, expected", [
    ("WeekExtractTransformer", "2021-01-01", 53),       # ISO week of the previous year
    ("YearExtractTransformer", "2021-01-01", 2021),
    ("DayOfWeekExtractTransformer", "2021-01-01", 4),    # Friday
    ("DayOfYearExtractTransformer", "2024-12-31", 366),  # leap year
    ("DayOfWeekExtractTransformer", "2024-01-01", 0),    # Monday
    ("DayExtractTransformer", "2024-02-29 13:45:07", 29),
    ("MonthExtractTransformer", "2024-02-29 13:45:07", 2),
    ("HourExtractTransformer", "2024-02-29 13:45:07", 13),
    ("MinuteExtractTransformer", "2024-02-29 13:45:07", 45),
    ("SecondExtractTransformer", "2024-02-29 13:45:07", 7),
])
def test_date_fields(name, date, expected):
    assert part(name, [date]) == [expected]


def test_timestamp_forms_of_a_naive_value():
    when = "2021-03-04 05:06:07"
    ns = int(pd.Timestamp(when).value)
    seconds = ns // 10**9
    for name in ("TimestampExtractTransformer", "DateToTimestampTransformer"):
        fn = getattr(cp, name)([0]).function
        out = fn(np.array([when], dtype=object))
        assert out.dtype == np.int64 and out.tolist() == [ns]
    for name in ("FloatTimestampExtractTransformer", "DateToFloatTimestampTransformer"):
        out = getattr(cp, name)([0]).function(np.array([when], dtype=object))
        assert out.dtype == np.float64 and out.tolist() == [float(ns)]
    out = cp.FloatTimestampExtractTransformer32([0]).function(np.array([when], dtype=object))
    assert out.dtype == np.float32
    assert out[0] == np.float32(seconds) and float(out[0]) != seconds  # nearest float32, not exact


def test_float32_seconds_are_multiples_of_128_above_two_to_the_30():
    rng = np.random.default_rng(5)
    seconds = rng.integers(2**30, 2**31, 200)
    dates = pd.to_datetime(seconds, unit="s").astype(str).to_numpy(dtype=object)
    out = cp.FloatTimestampExtractTransformer32([0]).function(dates).to_numpy().astype(np.int64)
    assert np.all(out % 128 == 0)
    assert np.all(np.abs(out - seconds) <= 64)


def test_zone_aware_value_reads_wall_clock_fields_and_utc_stamps():
    when = np.array(["2021-06-01 01:00:00+01:00"], dtype=object)
    utc_midnight = pd.Timestamp("2021-06-01 00:00:00").value
    assert list(cp.HourExtractTransformer([0]).function(when)) == [1]
    assert cp.TimestampExtractTransformer([0]).function(when).tolist() == [utc_midnight]
    seconds32 = cp.FloatTimestampExtractTransformer32([0]).function(when)
    assert seconds32[0] == np.float32(utc_midnight // 10**9 + 3600)


def test_week_is_a_series_labelled_by_dates_but_placed_by_position():
    dates = np.array(["2021-01-01", "2021-01-04"], dtype=object)
    week = cp.WeekExtractTransformer([0]).function(dates)
    assert isinstance(week, pd.Series) and isinstance(week.index, pd.DatetimeIndex)
    X = np.array([[10, "2021-01-01"], [20, "2021-01-04"]], dtype=object)
    assert cp.WeekExtractTransformer([1]).fit_transform(X)[:, 2].tolist() == [53, 1]


def test_datetime_part_keeps_the_parsed_values():
    dates = np.array(["2021-01-01 10:00", "2022-02-02 11:00"], dtype=object)
    parsed = cp.DatetimeExtractTransformer([0]).function(dates)
    pd.testing.assert_index_equal(parsed, pd.to_datetime(dates))
    assert part("DatetimeExtractTransformer", list(dates)) == list(pd.to_datetime(dates))


def test_an_unparseable_value_raises():
    with pytest.raises((ValueError, pd.errors.ParserError)):
        part("YearExtractTransformer", ["2021-01-01", "not a date"])


@pytest.mark.parametrize("delete, expected", [
    (False, [[1, "2021-01-05", "x", "2022-03-01", 2021, 2022], [2, "2023-07-09", "y", "2024-12-31", 2023, 2024]]),
    (True, [[1, "x", 2021, 2022], [2, "y", 2023, 2024]]),
])
def test_new_columns_follow_the_input_one_per_listed_column(delete, expected):
    X = np.array([[1, "2021-01-05", "x", "2022-03-01"], [2, "2023-07-09", "y", "2024-12-31"]], dtype=object)
    out = cp.YearExtractTransformer(cols_to_be_transformed=[1, 3], delete_source_columns=delete).fit_transform(X)
    assert out.tolist() == expected
    assert X.shape == (2, 4)  # the input is left as it was


def test_constructor_forwards_the_function_then_the_callers_arguments(monkeypatch):
    calls = []

    def spy(self, *args, **kwargs):
        calls.append((args, kwargs))

    monkeypatch.setattr(SmallDataLaneSplit, "__init__", spy)
    cp.DayExtractTransformer(cols_to_be_transformed=[3], delete_source_columns=True)
    cp.DayExtractTransformer([3])
    (args1, kwargs1), (args2, kwargs2) = calls
    assert len(args1) == 1 and kwargs1 == {"cols_to_be_transformed": [3], "delete_source_columns": True}
    assert len(args2) == 2 and args2[1] == [3] and kwargs2 == {}
    assert args1[0].__qualname__ == "DayExtractTransformer.__init__.<locals>.<lambda>"


def test_every_object_gets_its_own_function():
    first, second = cp.MonthExtractTransformer([0]), cp.MonthExtractTransformer([0])
    assert first.function is not second.function
    dates = np.array(["2021-05-01"], dtype=object)
    assert list(first.function(dates)) == list(second.function(dates)) == [5]


@pytest.mark.parametrize("name", ALL_CLASSES)
def test_classes_only_define_a_constructor(name):
    cls = getattr(cp, name)
    assert cls.__bases__ == (SmallDataLaneSplit,)
    assert [k for k, v in vars(cls).items() if callable(v)] == ["__init__"]
    assert (cls.__doc__ is not None) is (name == "FloatTimestampExtractTransformer32")


def test_float32_docstring():
    doc = cp.FloatTimestampExtractTransformer32.__doc__
    assert doc.startswith("\n    Transformer that converts datetime-like to float32 Unix timestamps.\n")
    assert "        Positional argument forwarded to 'SmallDataLaneSplit'.\n" in doc
    assert doc.endswith("\n    ")


def test_module_names():
    assert cp.datetime is datetime.datetime and cp.np is np and cp.pd is pd
    assert cp.SmallDataLaneSplit is SmallDataLaneSplit
    assert not hasattr(cp, "__all__") and not hasattr(cp, "logger")


FIELDS = ["DayExtractTransformer", "HourExtractTransformer", "DayOfWeekExtractTransformer",
          "DayOfYearExtractTransformer", "WeekExtractTransformer", "MonthExtractTransformer",
          "YearExtractTransformer", "SecondExtractTransformer", "MinuteExtractTransformer"]


@pytest.mark.parametrize("missing", MISSING_KINDS)
@pytest.mark.parametrize("name", FIELDS)
def test_a_missing_date_gives_nan_and_leaves_the_present_ones_alone(name, missing):
    present = ["2023-01-05 10:20:30", "2024-07-01 08:15:45"]
    function = getattr(cp, name)([0]).function
    with_gap = function(np.array([present[0], missing, present[1]], dtype=object))
    assert with_gap.dtype == np.float64  # as pandas gives every index field of a column with gaps
    expected = [float(v) for v in function(np.array(present, dtype=object))]
    first, gap, last = list(with_gap)
    assert [first, last] == expected and np.isnan(gap)
    out = part(name, [present[0], missing, present[1]])
    assert not has_pd_na(out) and [out[0], out[2]] == expected and np.isnan(out[1])
