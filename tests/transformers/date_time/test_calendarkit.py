import datetime
import logging

import numpy as np
import pandas as pd
import pytest

from tabrix.transformers.date_time import calendarkit
from tabrix.transformers.date_time.calendarkit import apply_date_aggregations

from .gaps import MISSING_KINDS, has_pd_na

pytestmark = [pytest.mark.filterwarnings("ignore::DeprecationWarning"),
              pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")]

ONE_TIMESTAMP = ["FloatTimestamp", "Year", "Month", "Week", "DayOfYear", "DayOfMonth", "DayOfWeek",
                 "Hour", "Minute", "Second"]
ALL_FOURTEEN = ["Datetime", "DateToFloatTimestamp", "DateToTimestamp", "Timestamp"] + ONE_TIMESTAMP
INVALID_TAIL = "No valid date aggregations were found in options. No transforms are applied"


@pytest.fixture
def frame3():
    """Columns id, when, v."""
    X = np.array([[1, "2021-01-05 10:11:12", "a"],
                  [2, "2022-06-07 13:14:15", "b"],
                  [3, "2023-11-30 16:17:18", "c"]], dtype=object)
    return X, ["id", "when", "v"]


def warnings_of(caplog):
    return [r.msg for r in caplog.records if r.name == "tabrix" and r.levelno == logging.WARNING]


def test_applies_in_vocabulary_order_and_only_the_last_deletes(frame3, caplog):
    X, names = frame3
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        Y, new_names = apply_date_aggregations(X, [1], ["Month", "Year"], column_headers_list=names)
    assert Y.tolist() == [[1, "a", 2021, 1], [2, "b", 2022, 6], [3, "c", 2023, 11]]
    assert new_names == ["id", "v", "NewDateFeature_0_Year(when)", "NewDateFeature_1_Month(when)"]
    assert names == ["id", "when", "v"]  # the caller's list is left alone
    assert warnings_of(caplog) == []


def test_names_number_options_then_date_columns_without_deletion():
    X = np.array([["2021-01-01", 0, "2022-02-02"]], dtype=object)
    Y, names = apply_date_aggregations(X, [0, 2], ["Year", "Month"], False, ["h0", "h1", "h2"])
    assert names == ["h0", "h1", "h2", "NewDateFeature_0_Year(h0)", "NewDateFeature_1_Year(h2)",
                     "NewDateFeature_2_Month(h0)", "NewDateFeature_3_Month(h2)"]
    assert Y.tolist() == [["2021-01-01", 0, "2022-02-02", 2021, 2022, 1, 2]]


@pytest.mark.parametrize("one_timestamp, expected_options", [(True, ONE_TIMESTAMP), (False, ALL_FOURTEEN)])
def test_all_options(frame3, one_timestamp, expected_options):
    X, names = frame3
    Y, new_names = apply_date_aggregations(X, [1], ["all"], column_headers_list=names,
                                           one_timestamp_type_flag=one_timestamp)
    assert new_names[:2] == ["id", "v"]
    assert new_names[2:] == [f"NewDateFeature_{k}_{o}(when)" for k, o in enumerate(expected_options)]
    assert Y.shape == (3, 2 + len(expected_options))
    first = Y[:, 2]
    if one_timestamp:
        seconds = pd.to_datetime(X[:, 1]).asi8 // 10**9
        assert all(type(v) is float for v in first)
        np.testing.assert_array_equal(first.astype(np.float32), seconds.astype(np.float32))
    else:
        assert list(first) == list(pd.to_datetime(X[:, 1]))


def test_float32_flag_off_gives_float64_nanoseconds(frame3):
    X, _ = frame3
    Y, _ = apply_date_aggregations(X, [1], ["FloatTimestamp"], float32_processing_flag=False)
    assert Y[:, 2].tolist() == pd.to_datetime(X[:, 1]).asi8.astype(float).tolist()


def test_one_invalid_option_among_valid_ones_is_reported(frame3, caplog):
    X, names = frame3
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        Y, new_names = apply_date_aggregations(X, [1], ["Year", "Yr"], column_headers_list=names)
    assert warnings_of(caplog) == ["\nYr: Invalid aggregation"]
    assert new_names == ["id", "v", "NewDateFeature_0_Year(when)"]
    assert Y.shape == (3, 3)


@pytest.mark.parametrize("delete, expected_warnings", [
    (True, ["\nYr: Invalid aggregation", "Valid date aggregations:", ALL_FOURTEEN, INVALID_TAIL]),
    (False, []),
])
def test_no_valid_option(frame3, caplog, delete, expected_warnings):
    X, names = frame3
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        Y, new_names = apply_date_aggregations(X, [1], ["Yr"], delete, names)
    assert warnings_of(caplog) == expected_warnings
    assert Y is X
    assert new_names == names and new_names is not names


def test_all_beside_an_unknown_name_warns_nothing(frame3, caplog):
    X, _ = frame3
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        Y, _ = apply_date_aggregations(X, [1], ["all", "Yr"])
    assert warnings_of(caplog) == [] and Y.shape == (3, 12)


def test_a_repeated_option_is_applied_once_and_deletes(frame3):
    X, names = frame3
    Y, new_names = apply_date_aggregations(X, [1], ["Year", "Year"], column_headers_list=names)
    assert new_names == ["id", "v", "NewDateFeature_0_Year(when)"]
    assert Y[:, 2].tolist() == [2021, 2022, 2023]


@pytest.mark.parametrize("indices", [[], None])
def test_no_date_columns_returns_X_itself_even_with_invalid_options(frame3, caplog, indices):
    X, names = frame3
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        Y, new_names = apply_date_aggregations(X, indices, ["Yr"], column_headers_list=names)
    assert Y is X and new_names == names and new_names is not names
    assert warnings_of(caplog) == []


def test_without_X_only_names_are_computed(frame3, monkeypatch):
    X, names = frame3
    expected = apply_date_aggregations(X, [1], ["all"], column_headers_list=names)[1]
    monkeypatch.setattr(calendarkit, "YearExtractTransformer", None)  # would fail if constructed
    assert apply_date_aggregations(None, [1], ["all"], column_headers_list=names) == (None, expected)


@pytest.mark.parametrize("names", [None, []])
def test_without_names_the_names_are_empty(frame3, names):
    X, _ = frame3
    Y, new_names = apply_date_aggregations(X, [1], ["Year", "Month"], column_headers_list=names)
    assert new_names == [] and Y.shape == (3, 4)


def test_integer_column_names():
    X = np.array([[0, 0, 0, "2021-01-01"]], dtype=object)
    _, names = apply_date_aggregations(X, [3], ["Year"], column_headers_list=[0, 1, 2, 3])
    assert names == [0, 1, 2, "NewDateFeature_0_Year(3)"]


@pytest.mark.parametrize("call, error", [
    (lambda X: apply_date_aggregations(X, [1], None), TypeError),                       # options must be a container
    (lambda X: apply_date_aggregations(X, [1], [5]), TypeError),                        # unknown non-text option
    (lambda X: apply_date_aggregations(X, [5], ["Year"], False, ["a", "b", "c"]), IndexError),
    (lambda X: apply_date_aggregations(X, [1], ["Year"], column_headers_list=("a", "b", "c")), AttributeError),
    (lambda X: apply_date_aggregations(X[:, [0, 2]], [1], ["Year"]), ValueError),       # not dates
])
def test_errors(frame3, call, error):
    X, _ = frame3
    with pytest.raises(error):
        call(X)


def test_classes_are_read_from_the_module_at_each_call(frame3, monkeypatch):
    X, _ = frame3
    seen = []

    class Spy:
        def __init__(self, **kwargs):
            seen.append(kwargs)

        def fit_transform(self, X):
            return X

    monkeypatch.setattr(calendarkit, "MonthExtractTransformer", Spy)
    indices = [1]
    apply_date_aggregations(X, indices, ["Month", "Year"])
    assert seen == [{"cols_to_be_transformed": indices, "delete_source_columns": True}]
    assert seen[0]["cols_to_be_transformed"] is indices


def test_module_surface():
    assert calendarkit.__all__ == ["apply_date_aggregations"]
    assert calendarkit.logger is logging.getLogger("tabrix")
    hints = apply_date_aggregations.__annotations__
    assert hints["X"] == (np.ndarray | None) and hints["return"] == calendarkit.Tuple[np.ndarray, calendarkit.List]


ORDER = ["DatetimeExtractTransformer", "DateToFloatTimestampTransformer", "DateToTimestampTransformer",
         "TimestampExtractTransformer", "FloatTimestampExtractTransformer32", "YearExtractTransformer",
         "MonthExtractTransformer", "WeekExtractTransformer", "DayOfYearExtractTransformer", "DayExtractTransformer",
         "DayOfWeekExtractTransformer", "HourExtractTransformer", "MinuteExtractTransformer",
         "SecondExtractTransformer"]


@pytest.mark.parametrize("dates", [
    ["2021-01-01 10:00:00", None, "2022-05-06 07:08:09"],                                # a missing date
    ["2021-06-01 01:00:00+01:00", "2021-06-02 02:00:00+01:00", "2021-06-03 03:00:00+01:00"],  # zone-aware
    [datetime.datetime(2020, 1, 2, 3, 4, 5), pd.Timestamp("2021-02-03 04:05:06"), datetime.date(2022, 3, 4)],
])
@pytest.mark.parametrize("delete", [True, False])
def test_the_aggregation_gives_what_the_classes_give_one_by_one(dates, delete):
    X = np.array([[i, d, "x", d] for i, d in enumerate(dates)], dtype=object)
    Y, _ = apply_date_aggregations(X, [1, 3], ["all"], delete, one_timestamp_type_flag=False)
    Z = X
    for k, name in enumerate(ORDER):
        step = getattr(calendarkit, name)(cols_to_be_transformed=[1, 3], delete_source_columns=delete and k == 13)
        Z = step.fit_transform(Z)
    assert Y.shape == Z.shape
    assert [repr(v) for v in Y.ravel()] == [repr(v) for v in Z.ravel()]  # same values of the same types
    assert not np.shares_memory(Y, X)


@pytest.mark.parametrize("missing", MISSING_KINDS)
def test_a_missing_date_gives_a_row_of_nan(missing):
    X = np.array([[1, "2023-01-05 10:20:30"], [2, missing], [3, "2024-07-01 08:15:45"]], dtype=object)
    Y, names = apply_date_aggregations(X, [1], ["all"], column_headers_list=["id", "when"])
    assert names[4] == "NewDateFeature_3_Week(when)" and not has_pd_na(Y)
    features = Y[:, 1:].astype(float)
    assert np.isnan(features[1]).all()
    without_gap, _ = apply_date_aggregations(X[[0, 2]], [1], ["all"], column_headers_list=["id", "when"])
    np.testing.assert_array_equal(features[[0, 2]], without_gap[:, 1:].astype(float))
    assert features[[0, 2], 3].tolist() == [1, 27]  # the ISO weeks of the present dates
