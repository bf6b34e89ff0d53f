import copy
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.tree import DecisionTreeRegressor

from tabrix.transformers.date_time import calendarize
from tabrix.transformers.date_time.calendarize import CalendarOp
from tabrix.transformers.exportable import LanePick
from tabrix.utils import arrkit

from .gaps import MISSING_KINDS, has_pd_na

pytestmark = [pytest.mark.filterwarnings("ignore::DeprecationWarning"),
              pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")]

ONE_DAY = ["2021-01-05 01:02:03", "2021-01-05 04:05:06", "2021-01-05 07:08:09"]


def table(*columns):
    return np.array(list(zip(*columns)), dtype=object)


@pytest.fixture
def one_day():
    """Columns id and when; every date on one day, hours, minutes and seconds differ."""
    return table([1, 2, 3], ONE_DAY)


def seconds32(dates):
    return (pd.to_datetime(dates).asi8 // 10**9).astype(np.float32).astype(float).tolist()


def test_keeps_the_input_width_and_the_changing_new_columns(one_day):
    op = CalendarOp(column_headers_list=["id", "when"]).fit(one_day)
    assert op.date_column_indices == [1] and (op.num_rows, op.num_columns) == (3, 2)
    assert op.lanepick.columns_indices_list == [0, 1, 8, 9, 10]
    Y = op.transform(one_day)
    assert op.new_column_headers_list == ["id", "NewDateFeature_0_FloatTimestamp(when)",
                                          "NewDateFeature_7_Hour(when)", "NewDateFeature_8_Minute(when)",
                                          "NewDateFeature_9_Second(when)"]
    assert op.columns_added_flag is True and all(type(n) is str for n in op.new_column_headers_list)
    assert Y[:, 0].tolist() == [1, 2, 3] and Y[:, 1].tolist() == seconds32(ONE_DAY)
    assert Y[:, 2:].tolist() == [[1, 2, 3], [4, 5, 6], [7, 8, 9]]


def test_without_deletion_the_source_column_stays(one_day):
    op = CalendarOp(column_headers_list=["id", "when"], delete_source_columns=False).fit(one_day)
    Y = op.transform(one_day)
    assert op.new_column_headers_list == ["id", "when", "NewDateFeature_0_FloatTimestamp(when)",
                                          "NewDateFeature_7_Hour(when)", "NewDateFeature_8_Minute(when)",
                                          "NewDateFeature_9_Second(when)"]
    assert Y[:, 1].tolist() == ONE_DAY and Y.shape == (3, 6)


def test_with_deletion_the_first_new_column_stays_even_when_constant():
    X = table([1, 2, 3], ["2021-01-05"] * 3)
    op = CalendarOp(column_headers_list=["id", "when"], options=["Year", "Month", "DayOfMonth"]).fit(X)
    Y = op.transform(X)
    assert Y.tolist() == [[1, 2021], [2, 2021], [3, 2021]]
    # As many names as the input had: the input's own names are reported.
    assert op.new_column_headers_list is op.column_headers_list and op.columns_added_flag is False


def test_the_choice_is_made_in_fit_and_applied_to_every_transform(one_day):
    op = CalendarOp(column_headers_list=["id", "when"]).fit(one_day)
    other = table([7, 8], ["2022-03-01 00:00:00", "2023-04-02 00:00:00"])  # hours, minutes, seconds constant
    Y = op.transform(other)
    assert Y.shape == (2, 5) and Y[:, 2:].tolist() == [[0, 0, 0], [0, 0, 0]]


def test_no_names_keep_every_new_column(one_day):
    op = CalendarOp()
    Y = op.fit_transform(one_day)
    assert Y.shape == (3, 11) and not hasattr(op, "lanepick")
    assert op.new_column_headers_list == [] and op.columns_added_flag is False


def test_given_empty_date_list_skips_detection(one_day, monkeypatch):
    monkeypatch.setattr(calendarize, "DateDatasetDetector", None)  # would fail if called
    op = CalendarOp(date_column_indices=[], column_headers_list=["id", "when"]).fit(one_day)
    assert op.transform(one_day) is one_day
    assert op.new_column_headers_list is op.column_headers_list and op.columns_added_flag is False


def test_inactive(one_day):
    op = CalendarOp(activate_flag=False, column_headers_list=["id", "when"]).fit(one_day)
    assert (op.num_rows, op.num_columns, op.date_column_indices) == (3, 2, None)
    assert op.transform(one_day) is one_day
    with pytest.raises(AssertionError, match="^X should be 2 dimensional but given: 1 dimensions.$"):
        op.transform(one_day[:, 1])


def test_one_date_column_one_option_replaces_in_place(one_day):
    op = CalendarOp(options=["Hour"], column_headers_list=["id", "when"]).fit(one_day)
    assert not hasattr(op, "lanepick")
    assert op.transform(one_day).tolist() == [[1, 1], [2, 4], [3, 7]]
    assert op.columns_added_flag is False


def test_detected_positions_are_parameters(one_day, monkeypatch):
    op = CalendarOp().fit(one_day)
    assert op.get_params()["date_column_indices"] == [1]
    twin = clone(op)
    assert twin.date_column_indices == [1]
    monkeypatch.setattr(calendarize, "DateDatasetDetector", None)
    twin.fit(one_day)  # no second detection


def test_fit_arguments_replace_names_and_markers(one_day):
    markers = ["n/a"]
    op = CalendarOp(column_headers_list=["a", "b"]).fit(one_day, None, ["id", "when"], markers)
    assert op.column_headers_list == ["id", "when"] and op.missing_values_reference_list is markers


def test_constructor_defaults():
    op = CalendarOp()
    assert list(vars(op)) == ["float32_processing_flag", "missing_values_reference_list", "column_headers_list",
                              "columns_added_flag", "options", "delete_source_columns", "activate_flag",
                              "date_column_indices", "new_column_headers_list"]
    assert op.missing_values_reference_list is arrkit.global_missing_values_reference_list
    assert op.options == ["all"] and op.column_headers_list == [] and op.new_column_headers_list == []
    assert CalendarOp().options is not op.options


@pytest.mark.parametrize("make, call, error", [
    (lambda: CalendarOp(), lambda op, X: op.fit(X[:, 1]), IndexError),
    (lambda: CalendarOp(), lambda op, X: op.transform(X[:, 1]), AssertionError),
    (lambda: CalendarOp(date_column_indices=[1], column_headers_list=["id", "when"]),
     lambda op, X: op.transform(X), AttributeError),  # never fitted: no column choice
    (lambda: CalendarOp(date_column_indices=[0]), lambda op, X: op.fit(X), ValueError),  # words are no dates
])
def test_errors(one_day, make, call, error):
    one_day[:, 0] = ["x", "y", "z"]
    with pytest.raises(error):
        call(make(), one_day)


def test_clones_and_pickles_fitted(one_day):
    op = CalendarOp(column_headers_list=["id", "when"]).fit(one_day)
    expected = op.transform(one_day)
    for twin in (pickle.loads(pickle.dumps(op)), copy.deepcopy(op)):
        np.testing.assert_array_equal(twin.transform(one_day), expected)
        assert isinstance(twin.lanepick, LanePick)
    fresh = clone(op)
    assert fresh.get_params() == op.get_params() and not hasattr(fresh, "lanepick")


@pytest.mark.parametrize("names", [None, ["id", "when"]], ids=["unnamed", "named"])
@pytest.mark.parametrize("missing", MISSING_KINDS)
def test_a_missing_date_gives_nan_features_a_model_accepts(missing, names):
    # Every date part differs between the present dates: no new column is dropped as constant.
    X = table([1, 2, 3], ["2023-01-05 10:20:30", missing, "2024-07-01 08:15:45"])
    op = CalendarOp(column_headers_list=names).fit(X)
    Y = op.transform(X)
    assert Y.shape == (3, 11) and not has_pd_na(Y)
    features = Y.astype(float)
    assert np.isnan(features[1, 1:]).all()
    expected = CalendarOp(column_headers_list=names).fit_transform(X[[0, 2]]).astype(float)
    np.testing.assert_array_equal(features[[0, 2]], expected)
    model = DecisionTreeRegressor(random_state=0).fit(Y, [1.0, 2.0, 3.0])  # refuses pd.NA, takes NaN
    assert np.isfinite(model.predict(Y)).all()
